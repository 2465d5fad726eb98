#pragma once
// The steering inbox of a running turn: what the merchant typed while the
// agent worked, waiting for the turn's next step. Shared by the command that
// appends to it and by the turn's host, which empties it.
#include <mutex>
#include <string>
#include <vector>

namespace quillmere::agent {

class SteeringInbox {
 public:
  // Adds one text at the end.
  void append(std::string text);

  // Moves every text out, in the order they arrived, leaving the inbox empty.
  // Holds the lock only for the swap, so a text that arrives meanwhile waits
  // for the next take.
  std::vector<std::string> take_all();

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace quillmere::agent
