#pragma once
// The deep-link service: links of the application's own schemes among a
// launch's arguments. The links the program was started with are kept for the
// setup hook to ask for; links a later launch hands over are announced to the
// listeners as new links (the "deep-link://new-url" event, a list of links).
//
// Linux form: the system starts the program with the link as an argument
// through a desktop entry for x-scheme-handler/<scheme> (`Exec=... %u`), which
// the run command installs with xdg-mime; a link opened while the program runs
// reaches it through the single-instance hand-over.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/async/result.h"

namespace quillmere::shell {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

class DeepLinks {
 public:
  using Listener = std::function<void(const std::vector<std::string>& links)>;

  // `schemes` in lower case; `start_args` as the program got them (its path first).
  DeepLinks(std::vector<std::string> schemes, std::vector<std::string> start_args);

  // Whether `text` is a link of one of the schemes (scheme letters compared
  // without regard to case, followed by ":").
  bool is_link(std::string_view text) const;
  // The link of a launch: its one argument besides the program path, when
  // that is a link; none for any other launch.
  std::vector<std::string> links_in(const std::vector<std::string>& args) const;

  // The links the program was started with.
  Result<std::vector<std::string>> current() const;
  void listen(Listener listener);
  // A later launch's arguments: its links, if any, go to every listener as one event.
  void handle_cli_arguments(const std::vector<std::string>& args);

 private:
  std::vector<std::string> schemes_;
  std::vector<std::string> start_links_;
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
};

}  // namespace quillmere::shell
