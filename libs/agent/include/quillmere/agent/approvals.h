#pragma once
// Waiting for the merchant: the permission mode of a turn, the shared table of
// calls that wait for an answer, and the approval of one change.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/async/future.h"
#include "quillmere/protocol/agent_event.h"
#include "quillmere/protocol/decision.h"

namespace quillmere::agent {

// What a turn asks before a change. Whatever the mode, a change the risk
// assessment objects to asks too.
enum class ApprovalMode : std::uint8_t {
  supervised = 0,    // every change asks
  accept_edits = 1,  // only deletions ask
  auto_ = 2,         // "auto": the mode asks for nothing
  full_access = 3,   // the mode asks for nothing
};

// Request ids are this prefix and a fresh random token (46 characters).
inline constexpr std::string_view REQUEST_ID_PREFIX = "ai-";
// What a call answers once the merchant pressed Stop; it never runs.
inline constexpr std::string_view STOPPED_TEXT = "Stopped.";
// How often a wait for the merchant looks at the stop flag.
inline constexpr std::chrono::milliseconds ANSWER_STOP_POLL{50};
// Put between an approval's title and the risk verdict.
inline constexpr std::string_view RISK_TITLE_SEPARATOR = ". Check this first: ";

// Request id -> the one-shot channel on which its call waits for a Decision,
// each entry tagged with its turn's project. The lock is held for one map
// operation only, never across a wait; answers are sent after take() returns.
class PendingApprovals {
 public:
  using Sender = async::OneShotSender<protocol::Decision>;

  // Stores the sender; one already under the same id is dropped.
  void insert(std::string request_id, std::string project_id, Sender sender);

  // Removes the entry and hands its sender to the caller; none when there is
  // no such entry (answered already, dropped, or never made).
  std::optional<Sender> take(std::string_view request_id);

  // Drops every entry, whatever its project: each waiting call sees its
  // channel closed.
  void drop_all();

  // Drops the entries of one project's turn; others keep waiting.
  void drop_project(std::string_view project_id);

  bool contains(std::string_view request_id) const;
  std::size_t size() const;

 private:
  struct Entry {
    std::string project_id;
    Sender sender;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// A call's registered wait: its request id and the receiving end.
struct PendingAnswer {
  std::string request_id;
  async::OneShotReceiver<protocol::Decision> receiver;
};

// Makes a fresh request id and stores its channel in the table, so that an
// answer can arrive as soon as the event that asks for it is out.
PendingAnswer open_pending_answer(PendingApprovals& approvals, std::string_view project_id);

// Whether the stop flag, when there is one, is set.
inline bool stop_requested(const std::atomic<bool>* stop) { return stop && stop->load(); }

// Waits for the answer to a registered call. None when the channel was
// dropped, or as soon as `stop` is set: the entry is then taken out, so a
// Stop ends the wait even when it came before the interrupt dropped the
// project's waiting calls.
std::optional<protocol::Decision> wait_for_answer(PendingApprovals& approvals, PendingAnswer& pending,
                                                  const std::atomic<bool>* stop);

// What the merchant is shown for one change.
struct ApprovalRequest {
  std::string tool;  // the tool's display name
  std::string title;
  std::string path;
  std::string before;
  std::string after;
  std::optional<std::string> verdict;  // why the change is risky, if it is
};

// Asks the merchant to approve one change and waits, without a time limit
// but until `stop` is set, for the answer: registers the request, sends the
// `approval` event (a verdict is appended to the title and marks it risky),
// then waits. True only for "allow": "deny", a typed answer, a channel
// dropped by an interrupt and a Stop all decline the change. Once `stop` is
// set no card is sent at all.
bool ask_approval(PendingApprovals& approvals, std::string_view project_id, protocol::EventSink& sink,
                  const ApprovalRequest& request, const std::atomic<bool>* stop = nullptr);

}  // namespace quillmere::agent
