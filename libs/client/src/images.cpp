/*
 * Searches stock photos through the service and reports the use of a chosen one. A search reply is
 * parsed by ReplySax, which builds the JSON tree and watches for repeated members on the way, and
 * then read_photo turns each element into a StockPhoto. One bad photo fails the whole search. The
 * two public functions first get an access token and turn any ApiError into a sentence, while
 * read_image_search needs only a status and a body.
 */
#include "quillmere/client/images.h"

#include <set>

#include "quillmere/client/account.h"
#include "quillmere/text/json.h"

namespace quillmere::client {
namespace {

using Json = nlohmann::json;

// The members a photo is read by, in the record's order.
constexpr std::string_view kPhotoMembers[] = {"id",     "source", "alt",          "width",
                                              "height", "url",    "photographer", "profileUrl"};

bool is_photo_member(std::string_view key) {
  for (auto m : kPhotoMembers) {
    if (m == key) return true;
  }
  return false;
}

// Builds the DOM and stops at a member that the reply's records read and that
// stands twice in its object: the DOM would keep only the last. Members that
// aren't read may repeat, as they are skipped anyway. Depth 1 is the reply,
// depth 3 a photo inside its "photos" array.
class ReplySax final : public nlohmann::json_sax<Json> {
 public:
  // The DOM parser writes into result by reference, so the value must outlive this object. With
  // exceptions off, a syntax error comes back as false instead of being thrown.
  explicit ReplySax(Json& result) : dom_(result, /*allow_exceptions=*/false) {}

  bool null() override { return dom_.null(); }
  bool boolean(bool v) override { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) override { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return dom_.number_float(v, s); }
  bool string(string_t& v) override { return dom_.string(v); }
  bool binary(binary_t& v) override { return dom_.binary(v); }

  bool start_object(std::size_t n) override {
    if (!enter()) return false;
    // in_photos_array() looks at the enclosing frames, so it has to be evaluated before this
    // object's own frame is added, as it is in the argument here.
    frames_.push_back({true, in_photos_array(), {}, {}});
    return dom_.start_object(n);
  }
  bool start_array(std::size_t n) override {
    if (!enter()) return false;
    frames_.push_back({false, false, {}, {}});
    return dom_.start_array(n);
  }
  bool end_object() override {
    leave();
    return dom_.end_object();
  }
  bool end_array() override {
    leave();
    return dom_.end_array();
  }
  bool key(string_t& k) override {
    // A key comes only inside an object, whose start has pushed a frame, so back() is valid.
    Frame& frame = frames_.back();
    frame.last_key = k;
    // Each object has its own seen set, so two photos may both have an "id", but
    // {"photos":[{"id":"1","id":"2"}]} stops at the second one. Objects nested inside a photo
    // aren't marked as photos, and their members may repeat.
    const bool watched = (frames_.size() == 1 && k == "photos") || (frame.photo && is_photo_member(k));
    if (watched && !frame.seen.insert(k).second) {
      error_ = "duplicate member \"" + k + "\"";
      return false;
    }
    return dom_.key(k);
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) override {
    // Keeps a message that is already set, so the first cause is the one reported.
    if (error_.empty()) error_ = e.what();
    return dom_.parse_error(position, token, e);
  }

  const std::string& error() const { return error_; }

 private:
  // One open object or array. frames_ holds them from the outermost inwards, so its size is the
  // current depth.
  struct Frame {
    bool object;
    bool photo;  // an element of the reply's "photos" array
    std::set<std::string> seen;
    std::string last_key;
  };

  // Whether the value starting now is an element of the top-level "photos".
  bool in_photos_array() const { return frames_.size() == 2 && !frames_[1].object && frames_[0].last_key == "photos"; }
  bool enter() {
    // Runs before the push, so kMaxJsonDepth open levels are allowed and one more is refused. This
    // matches the limit that the text functions share.
    if (frames_.size() >= static_cast<std::size_t>(text::kMaxJsonDepth)) {
      error_ = "the JSON nests more than " + std::to_string(text::kMaxJsonDepth) + " levels deep";
      return false;
    }
    return true;
  }
  void leave() {
    if (!frames_.empty()) frames_.pop_back();
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<Frame> frames_;
  std::string error_;
};

ApiError decode_error(std::string text) { return ApiError::decode(std::move(text)); }

// index counts from 0 and appears in the message as written in code, as in photos[0]: missing
// member "url".
ApiResult<std::string> text_member(const Json& photo, const char* name, std::size_t index) {
  const auto it = photo.find(name);
  if (it == photo.end())
    return std::unexpected(decode_error("photos[" + std::to_string(index) + "]: missing member \"" + name + "\""));
  if (!it->is_string()) {
    return std::unexpected(decode_error("photos[" + std::to_string(index) + "]: \"" + name + "\" isn't a string"));
  }
  return it->get<std::string>();
}

ApiResult<std::uint32_t> size_member(const Json& photo, const char* name, std::size_t index) {
  const auto it = photo.find(name);
  if (it == photo.end())
    return std::unexpected(decode_error("photos[" + std::to_string(index) + "]: missing member \"" + name + "\""));
  const auto value = text::as_u64(*it);
  // The range is checked before the cast, as 4294967296 would otherwise become 0.
  if (!value || *value > 0xFFFFFFFFu) {
    return std::unexpected(decode_error("photos[" + std::to_string(index) + "]: \"" + name +
                                        "\" isn't a whole number from 0 to 4294967295"));
  }
  return static_cast<std::uint32_t>(*value);
}

// Members are read one at a time and the first failure returns, so the error names the earliest
// wrong member in this order.
ApiResult<protocol::StockPhoto> read_photo(const Json& photo, std::size_t index) {
  if (!photo.is_object()) return std::unexpected(decode_error("photos[" + std::to_string(index) + "] isn't an object"));
  protocol::StockPhoto out;
  auto id = text_member(photo, "id", index);
  if (!id) return std::unexpected(id.error());
  out.id = std::move(*id);
  if (const auto it = photo.find("source"); it != photo.end()) {
    // Optional: "unsplash" when it isn't there; a value of another type is wrong.
    if (!it->is_string()) {
      return std::unexpected(decode_error("photos[" + std::to_string(index) + "]: \"source\" isn't a string"));
    }
    out.source = it->get<std::string>();
  }
  auto alt = text_member(photo, "alt", index);
  if (!alt) return std::unexpected(alt.error());
  out.alt = std::move(*alt);
  auto width = size_member(photo, "width", index);
  if (!width) return std::unexpected(width.error());
  out.width = *width;
  auto height = size_member(photo, "height", index);
  if (!height) return std::unexpected(height.error());
  out.height = *height;
  auto url = text_member(photo, "url", index);
  if (!url) return std::unexpected(url.error());
  out.url = std::move(*url);
  auto photographer = text_member(photo, "photographer", index);
  if (!photographer) return std::unexpected(photographer.error());
  out.photographer = std::move(*photographer);
  auto profile = text_member(photo, "profileUrl", index);
  if (!profile) return std::unexpected(profile.error());
  out.profile_url = std::move(*profile);
  return out;
}

}  // namespace

ApiResult<std::vector<protocol::StockPhoto>> read_image_search(long status, std::string_view body) {
  if (status < 200 || status > 299) {
    return std::unexpected(parse_api_error(static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535)), body));
  }
  // The SAX parser is called directly below, so the byte check has to be made here, on the body as
  // it came.
  if (auto strict = text::check_strict_json_bytes(body); !strict) return std::unexpected(decode_error(strict.error()));
  // An empty body reads as null, which isn't the reply's object.
  const std::string_view text = body.empty() ? std::string_view("null") : body;
  Json value;
  ReplySax sax(value);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  // After a stop in ReplySax, value may hold a partly built tree, so the result of the parse is
  // tested before value is used.
  if (!ok || value.is_discarded()) {
    return std::unexpected(decode_error(sax.error().empty() ? "the text is not JSON" : sax.error()));
  }
  if (!value.is_object()) return std::unexpected(decode_error("expected a JSON object"));
  const auto photos = value.find("photos");
  if (photos == value.end()) return std::unexpected(decode_error("missing member \"photos\""));
  if (!photos->is_array()) return std::unexpected(decode_error("\"photos\" isn't an array"));
  std::vector<protocol::StockPhoto> out;
  // photos is known to be an array here, so size() is the number of elements; an empty one gives
  // an empty list.
  out.reserve(photos->size());
  for (std::size_t i = 0; i < photos->size(); ++i) {
    auto photo = read_photo((*photos)[i], i);
    if (!photo) return std::unexpected(photo.error());
    out.push_back(std::move(*photo));
  }
  return out;
}

Result<std::vector<protocol::StockPhoto>> search_images(const Account& account, std::string_view query,
                                                        std::optional<std::string_view> orientation) {
  auto token = valid_access_token(account);
  if (!token) return fail(token.error());
  auto built = api_post(account, "/ai/images/search", *token);
  Json body = {{"query", query}};
  // Without an orientation the member is left out of the request altogether, not sent as null.
  if (orientation) body["orientation"] = *orientation;
  set_json_body(built, body);
  auto reply = built.client->send(built.request);
  // This function sends the request itself, so it also has to wrap a transport failure, which logs
  // it.
  if (!reply) return fail(api_error_message(ApiError::network(reply.error())));
  auto photos = read_image_search(reply->status, reply->body);
  if (!photos) return fail(api_error_message(photos.error()));
  return std::move(*photos);
}

// Returns the service's JSON answer unchanged, which is null when a successful reply has no body.
Result<nlohmann::json> report_image_use(const Account& account, std::string_view photo_id) {
  auto token = valid_access_token(account);
  if (!token) return fail(token.error());
  auto built = api_post(account, "/ai/images/use", *token);
  // The inner pair of a name and a value makes this a JSON object with one member, not an array.
  set_json_body(built, {{"id", photo_id}});
  // await_api_json covers sending, the status check and decoding, so its error may be of any kind
  // that api_error_message words.
  auto reply = await_api_json(built);
  if (!reply) return fail(api_error_message(reply.error()));
  return std::move(*reply);
}

}  // namespace quillmere::client
