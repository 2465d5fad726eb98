#pragma once
// AgentHost: the agent's one way to everything outside the theme folder. The
// desktop application implements it; tests use a fake. Operations join as the
// tools that need them are built (model requests, searches, store data, the
// preview).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/async/result.h"
#include "quillmere/protocol/stock_photo.h"

namespace quillmere::agent {

// A picture of the store preview, for the model's next message.
struct Picture {
  std::string mime;    // such as "image/png"
  std::string base64;  // the image bytes in standard base64
};

// The pictures that tools of a step took, attached after the step's calls.
using PendingPictures = std::vector<Picture>;

class AgentHost {
 public:
  virtual ~AgentHost() = default;

  // Empties the turn's steering inbox: the texts the merchant sent since the
  // last call, in the order they arrived; empty when nothing arrived. Never
  // waits for anything but the inbox's lock.
  virtual std::vector<std::string> take_steering() = 0;

  // Stock photos: the service's image search (photos in its order, or the
  // client's error sentence), the report of the photo placed (its outcome is
  // dropped), and the download of a Pixabay photo (download_pixabay_image).
  virtual Result<std::vector<protocol::StockPhoto>> find_images(std::string_view query,
                                                                std::optional<std::string_view> orientation) = 0;
  virtual void use_image(std::string_view photo_id) = 0;
  virtual Result<std::string> download_image(std::string_view address) = 0;
};

}  // namespace quillmere::agent
