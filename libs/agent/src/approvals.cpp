/*
 * Holds the questions that wait for the merchant in a table guarded by one mutex, and lets a
 * thread block until its own question is settled. open_pending_answer stores the sending half of a
 * oneshot channel under a fresh id and gives the caller the receiving half; take moves a sender
 * out of the table so a decision can be sent through it. ask_approval joins these steps with the
 * event that shows the question. An entry that is dropped instead ends its wait with no decision,
 * which counts as a refusal.
 */
#include "quillmere/agent/approvals.h"

#include <utility>
#include <vector>

#include "quillmere/workspace/random_token.h"

namespace quillmere::agent {

void PendingApprovals::insert(std::string request_id, std::string project_id, Sender sender) {
  Entry replaced;  // closed after the lock is released
  std::lock_guard lock(mutex_);
  auto& entry = entries_[std::move(request_id)];
  // An id already in the table gets the new sender; the old one is moved out, so its waiter ends
  // unanswered.
  replaced = std::exchange(entry, Entry{std::move(project_id), std::move(sender)});
}

std::optional<PendingApprovals::Sender> PendingApprovals::take(std::string_view request_id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(request_id);
  if (it == entries_.end()) return std::nullopt;
  Sender sender = std::move(it->second.sender);
  entries_.erase(it);
  return sender;
}

void PendingApprovals::drop_all() {
  // The senders are destroyed when the function ends, after the inner scope has freed the mutex,
  // so a waiter they wake can call take at once.
  std::map<std::string, Entry, std::less<>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
  }
}

void PendingApprovals::drop_project(std::string_view project_id) {
  // Declared before the lock, so it is destroyed after the lock is released.
  std::vector<Entry> dropped;
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.project_id == project_id) {
      dropped.push_back(std::move(it->second));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

bool PendingApprovals::contains(std::string_view request_id) const {
  std::lock_guard lock(mutex_);
  return entries_.find(request_id) != entries_.end();
}

std::size_t PendingApprovals::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

PendingAnswer open_pending_answer(PendingApprovals& approvals, std::string_view project_id) {
  std::string request_id = std::string(REQUEST_ID_PREFIX) + workspace::random_token();
  auto [sender, receiver] = async::oneshot<protocol::Decision>();
  approvals.insert(request_id, std::string(project_id), std::move(sender));
  return PendingAnswer{std::move(request_id), std::move(receiver)};
}

std::optional<protocol::Decision> wait_for_answer(PendingApprovals& approvals, PendingAnswer& pending,
                                                  const std::atomic<bool>* stop) {
  if (!stop) return pending.receiver.recv();
  while (!stop->load()) {
    // Waiting in slices of ANSWER_STOP_POLL lets the loop look at the stop flag between them.
    if (auto decision = pending.receiver.recv_for(ANSWER_STOP_POLL)) return decision;
    if (pending.receiver.ready()) return std::nullopt;  // dropped unanswered
  }
  (void)approvals.take(pending.request_id);
  return std::nullopt;
}

bool ask_approval(PendingApprovals& approvals, std::string_view project_id, protocol::EventSink& sink,
                  const ApprovalRequest& request, const std::atomic<bool>* stop) {
  // Registered before the flag is read: an interrupt sets the flag before it
  // drops the project's waiting calls, so either this sees the flag or the
  // drop sees this entry.
  PendingAnswer pending = open_pending_answer(approvals, project_id);
  if (stop_requested(stop)) {
    (void)approvals.take(pending.request_id);
    return false;
  }
  protocol::ApprovalEvent event{pending.request_id, request.tool,  request.title, request.path,
                                request.before,     request.after, false};
  if (request.verdict) {
    event.title += RISK_TITLE_SEPARATOR;
    event.title += *request.verdict;
    event.risky = true;
  }
  sink.emit(event);
  const auto decision = wait_for_answer(approvals, pending, stop);
  // Only an explicit "allow" lets the change run: a typed answer such as
  // "no, don't" must never count as consent.
  return decision && decision->kind == protocol::Decision::Kind::allow;
}

}  // namespace quillmere::agent
