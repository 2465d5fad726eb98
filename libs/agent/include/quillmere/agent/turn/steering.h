#pragma once
// The steering inbox of a running turn: what the merchant typed while the
// agent worked, waiting for the turn's next step. Shared by the command that
// appends to it and by the turn's host, which empties it. The turn closes it
// as it ends, so a text that arrives too late is refused rather than lost:
// the command then answers that no turn took it, and the interface keeps it.
#include <mutex>
#include <string>
#include <vector>

namespace quillmere::agent {

class SteeringInbox {
 public:
  // Adds one text at the end; false (and nothing added) once the inbox is
  // closed.
  bool append(std::string text);

  // Moves every text out, in the order they arrived, leaving the inbox empty.
  // Holds the lock only for the swap, so a text that arrives meanwhile waits
  // for the next take.
  std::vector<std::string> take_all();

  // As take_all, but when the inbox is empty it is closed under the same
  // lock: the ending turn's last look and the closing are one step.
  std::vector<std::string> take_all_or_close();

  // Refuses every later text and moves out what the inbox still held, in
  // one step under the lock: a text is either answered here or refused.
  std::vector<std::string> close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  bool closed_ = false;
};

}  // namespace quillmere::agent
