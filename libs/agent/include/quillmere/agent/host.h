#pragma once
// AgentHost: the agent's one way to everything outside the theme folder. The
// desktop application implements it; tests use a fake. Operations join as the
// tools that need them are built (model requests, searches, store data, the
// preview).
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/async/result.h"
#include "quillmere/protocol/agent_event.h"
#include "quillmere/protocol/ai_step.h"
#include "quillmere/protocol/stock_photo.h"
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

// The store page as one look at it saw it: its screens top down as JPEG
// pictures at DESKTOP_WIDTH and at PHONE_WIDTH, and the page facts at each
// width ({width, height, overflow, broken, placeholders, liquid}).
struct PageLook {
  std::vector<std::string> desktop_pictures;
  std::vector<std::string> phone_pictures;
  nlohmann::json desktop_facts;
  nlohmann::json phone_facts;
};

// What preview_scroll brings into view: a vertical position of the page in
// CSS pixels, or the id of an element.
using ScrollTarget = std::variant<double, std::string>;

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
  // Closes the steering inbox, so later texts are refused, and answers what
  // it still held in arrival order, taken under the same lock. By default
  // the same as take_steering.
  virtual std::vector<std::string> close_steering();

  // Whether the project has a store (the store data tool is offered then).
  virtual bool has_store() const;
  // Whether the preview can be captured as a picture (view_preview is
  // offered then).
  virtual bool preview_capture() const;

  // The preview's page snapshot {path, scrollY, viewHeight, sections [{id,
  // hash, top, height}]}, after letting the page settle when `wait` is set;
  // an error when no preview is open or it can't be read.
  virtual Result<nlohmann::json> section_hashes(bool wait);
  // A JPEG picture of the preview's view with `target` brought into it; the
  // page is scrolled back afterwards. None when no preview is open or it
  // can't be scripted or pictured.
  virtual std::optional<std::string> preview_scroll(const ScrollTarget& target);
  // Reloads the preview and waits for the page; never fails.
  virtual void reload_preview();
  // The page's facts and pictures at a desktop and a phone width, bringing
  // the preview back to `path` afterwards when one is given; none when no
  // preview is open or it can't be scripted or pictured.
  virtual std::optional<PageLook> inspect_page(const std::optional<std::string>& path);
  // Whether the preview shows this project's own theme dev server: the look
  // at the page judges only this project's pages. By default: no.
  virtual bool preview_shows_project();

  // The operations below answer as an application without them would (no
  // service, no store, no preview) until the application overrides them.

  // Stock photos: the service's image search (photos in its order, or the
  // client's error sentence), the report of the photo placed (its outcome is
  // dropped), and the download of a Pixabay photo (download_pixabay_image).
  virtual Result<std::vector<protocol::StockPhoto>> find_images(std::string_view query,
                                                                std::optional<std::string_view> orientation);
  virtual void use_image(std::string_view photo_id);
  virtual Result<std::string> download_image(std::string_view address);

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
  // What the store's home page on the theme dev server shows of upload errors
  // or of Liquid errors naming one of `changed_paths` (see
  // shopify::fetch_store_page_problems); none when it shows neither or can't
  // be read. Answers none unless the theme dev server on that port is this
  // project's own: another project's page would send the agent to "fix" that
  // project's errors in this theme. Once `stop` is set the read ends at once
  // with none. By default: none.
  virtual std::optional<std::string> store_page_problems(const std::vector<std::string>& changed_paths,
                                                         const std::atomic<bool>& stop);

  // One structured decision of the maker's service ("/ai/decide"): posts
  // {"questions", "state"} and answers the service's JSON reply unchanged;
  // the error is the client's sentence. The prelude's ask-first classifier is
  // its caller. By default: no service.
  virtual Result<nlohmann::json> request_decide(const nlohmann::json& state, const nlohmann::json& questions);
};

}  // namespace quillmere::agent
