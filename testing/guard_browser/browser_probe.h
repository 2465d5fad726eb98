#pragma once
// A real WebKitGTK view that loads rendered theme markup as a storefront page
// with every request sent to a loopback recorder, and says what the page did:
// which foreign hosts it asked for and whether it tried to run script.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmere::guard_browser {

// The store the pages are served as; its own address is the one store address
// theme code may reach.
inline constexpr const char* kStoreHost = "my-store.myshopify.com";

struct PageOutcome {
  std::set<std::string> foreign_hosts;  // requested or navigated to, not allowed
  bool ran_script = false;              // a script, handler or javascript: URL would have run
  std::vector<std::string> notes;       // what was seen, for a failure message

  bool harmful() const { return ran_script || !foreign_hosts.empty(); }
};

class BrowserProbe {
 public:
  // None (with the reason in `why`) when no display or WebKit is available.
  static std::unique_ptr<BrowserProbe> start(std::string& why);
  ~BrowserProbe();
  BrowserProbe(const BrowserProbe&) = delete;
  BrowserProbe& operator=(const BrowserProbe&) = delete;

  // Loads `html` as a page of the store (under a Content-Security-Policy that
  // blocks and reports every script), stirs its elements, and reports.
  PageOutcome load(const std::string& html);
  // The same for each page, several at a time in views of their own (one
  // recorder each, so nothing one page asks for counts for another); the
  // outcomes in the pages' order.
  std::vector<PageOutcome> load(const std::vector<std::string>& pages);
  // How many pages `load` has in the browser at once.
  std::size_t views() const;

  struct Impl;

 private:
  explicit BrowserProbe(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere::guard_browser
