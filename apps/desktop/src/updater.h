#pragma once
// The outcome of the last update check, kept until an install takes it.
#include <mutex>
#include <optional>
#include <string>

namespace quillmere::desktop {

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string date;
  std::string download_url;
  std::string signature;
};

class PendingUpdate {
 public:
  std::optional<UpdateOffer> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(offer_, std::nullopt);
  }
  void put(std::optional<UpdateOffer> offer) {
    std::lock_guard lock(mutex_);
    offer_ = std::move(offer);
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return !offer_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<UpdateOffer> offer_;
};

}  // namespace quillmere::desktop
