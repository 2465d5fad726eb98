#pragma once
// The tool calls waiting for the merchant's decision: request id to the
// sending end of a one-shot answer. (Its home is the agent library; it lives
// here until the agent's approval flow lands there.)
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "quillmere/async/future.h"

namespace quillmere::desktop {

class PendingApprovals {
 public:
  using Sender = async::OneShotSender<nlohmann::json>;

  void insert(const std::string& request_id, Sender sender) {
    std::lock_guard lock(mutex_);
    waiting_.insert_or_assign(request_id, std::move(sender));
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return waiting_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Sender> waiting_;
};

}  // namespace quillmere::desktop
