#pragma once
// AgentHost: the agent's one way to everything outside the theme folder. The
// desktop application implements it; tests use a fake. Operations join as the
// tools that need them are built (model requests, searches, store data, the
// preview).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/protocol/docs.h"
#include "quillmere/shopify/store_data.h"

namespace quillmere::agent {

// A picture of the store preview, for the model's next message.
struct Picture {
  std::string mime;    // such as "image/png"
  std::string base64;  // the image bytes in standard base64
};

// The pictures that tools of a step took, attached after the step's calls.
using PendingPictures = std::vector<Picture>;

class Preview;  // preview.h

class AgentHost {
 public:
  virtual ~AgentHost() = default;

  // Empties the turn's steering inbox: the texts the merchant sent since the
  // last call, in the order they arrived; empty when nothing arrived. Never
  // waits for anything but the inbox's lock.
  virtual std::vector<std::string> take_steering() = 0;

  // The operations below answer as an application without them would (no
  // service, no store, no preview) until the application overrides them.

  // Searches Shopify's developer documentation through the maker's service
  // ("/ai/docs"); the error is the service client's sentence.
  virtual Result<std::vector<protocol::DocsResult>> search_docs(std::string_view query);
  // Runs a checked store data query for the turn's project through the
  // Shopify CLI (shopify::query_store with the project's store domain).
  virtual shopify::StoreQueryOutcome query_store(std::string_view query,
                                                 const std::optional<nlohmann::json>& variables);
  // Emits an application event to the window "main"; a failure to deliver is
  // ignored.
  virtual void emit_app_event(std::string_view event, const nlohmann::ordered_json& payload);
  // The store preview, as the look tool and the post-change checks reach it.
  virtual Preview& preview();
};

}  // namespace quillmere::agent
