#pragma once
// AgentHost: the agent's one way to everything outside the theme folder. The
// desktop application implements it; tests use a fake. Operations join as the
// tools that need them are built (model requests, searches, store data, the
// preview).
#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/protocol/agent_event.h"
#include "quillmere/protocol/ai_step.h"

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

  // The turn loop's operations. Each has a default so that a host made for
  // one tool's tests needs none of them.

  // One streamed model step: `body` as the service takes it; the reply's text
  // goes to `sink` as text_delta events while it streams. `stop` is looked at
  // while the reply is awaited (at least every 50 ms); once it is set the
  // step ends at once with an error. Errors are the sentences the merchant
  // reads ("Quillmere is busy right now. ..."). By default: no model.
  virtual Result<protocol::AiStep> chat(const nlohmann::json& body, protocol::EventSink& sink,
                                        const std::atomic<bool>& stop);

  // Empties the steering inbox like take_steering, but when it finds the
  // inbox empty closes it under the same lock, so nothing can arrive that
  // the ending turn would never read. By default the same as take_steering.
  virtual std::vector<std::string> take_steering_or_close();
  // Closes the steering inbox: later texts are refused. By default nothing.
  virtual void close_steering();

  // Whether the project has a store (the store data tool is offered then).
  virtual bool has_store() const;
  // Whether the preview can be captured as a picture (view_preview is
  // offered then).
  virtual bool preview_capture() const;

  // The preview's page snapshot {path, scrollY, viewHeight, sections [{id,
  // hash, top, height}]}; an error when no preview is open or it can't be read.
  virtual Result<nlohmann::json> section_hashes();
  // Scrolls the preview to `position` (window.scrollTo); answers the script's
  // result text, or an error when no preview is open or it can't be read.
  virtual Result<std::string> preview_scroll(double position);
};

}  // namespace quillmere::agent
