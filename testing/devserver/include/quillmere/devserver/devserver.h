#pragma once
// A stand-in for the theme dev server on 127.0.0.1: every path answers a
// storefront page whose sections carry Shopify's markup (a header group, the
// template's sections, a footer group), and the store's JSON pages list the
// products and collections a test gives. Modes make it answer badly or slowly.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::testing {

enum class DevServerMode {
  Normal,
  Error,    // every request: status 500 with an HTML page
  NotJson,  // the JSON pages answer status 200 with HTML
  Slow,     // every request waits `delay` before its answer
};

// One request as the server saw it: path with query, and when it came and went.
struct DevServerRequest {
  std::string target;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point finished;
};

class DevServer {
 public:
  // Port 0: any free port. Throws std::runtime_error when it can't listen.
  explicit DevServer(std::uint16_t port = 0);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  void set_mode(DevServerMode mode);
  void set_delay(std::chrono::milliseconds delay);
  // The arrays under "products" and "collections"; defaults name a bag and
  // two collections.
  void set_products(nlohmann::json products);
  void set_collections(nlohmann::json collections);
  // Serves `html` at exactly `path` (without query) instead of the generated page.
  void set_page(const std::string& path, std::string html);

  std::vector<DevServerRequest> requests() const;

  // The generated page for a path: sections "shopify-section-sections--1234__header",
  // "shopify-section-template--123456__main" (a heading with a span, text, a
  // link to another store path, a button link, a card, an image, an icon) and
  // "shopify-section-sections--1234__footer" with a link to `foreign_origin`.
  static std::string storefront_page(const std::string& path, const std::string& foreign_origin);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillmere::testing
