#include "app/deep_link_handler.h"

#include <iostream>

#include "quillmere/http/url.h"

namespace quillmere::desktop {

std::string deep_link_log_form(const std::string& link) {
  if (!http::url_scheme(link)) return "unparseable";
  return http::url_without_query(link);
}

void on_deep_link_url(shell::App& app, const std::string& link) {
  std::cout << "[deep-link] received " << deep_link_log_form(link) << std::endl;
  if (auto completion = app.state<DeepLinkCompletion>(); completion && completion->complete)
    completion->complete(app, link);
}

}  // namespace quillmere::desktop
