#pragma once
// What both shells share of the bridge: reading a page's message, answering
// the shell's own event and window commands, the access check, handing the
// rest to the command handler, and the event listeners of every page.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "quillmere/shell/shell.h"

namespace quillmere::shell {

// One page of one web view: a web view's generation counts its committed
// pages, so that an answer meant for an earlier page is dropped.
struct PageRef {
  std::uint64_t view = 0;
  std::uint64_t generation = 0;
};

struct PageLink;

class BridgeCore {
 public:
  // Evaluates a script in the page if the web view still shows it (main thread).
  using Deliver = std::function<void(PageRef page, const std::string& script)>;
  // Hands a channel message (its JSON text) to the page, where the shell has
  // a way that carries it as data rather than inside a script (main thread).
  using DeliverChannel =
      std::function<void(PageRef page, std::uint64_t channel, std::uint64_t index, const std::string& json)>;
  using Probe = std::function<void(const std::string& name)>;

  BridgeCore(Shell& shell, Deliver deliver, DeliverChannel deliver_channel = {});
  ~BridgeCore();
  BridgeCore(const BridgeCore&) = delete;
  BridgeCore& operator=(const BridgeCore&) = delete;

  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
  void set_access_check(AccessCheck check) { access_ = std::move(check); }
  void set_probe(Probe probe) { probe_ = std::move(probe); }

  // One message from a page (main thread). `origin` is the shell's reading of
  // the calling web view, taken when the message arrived.
  void on_message(WebView& view, PageRef page, const CallOrigin& origin, std::string_view text);
  // A web view committed a new page or went away: its listeners go.
  void forget_view(std::uint64_t view);
  // Delivers an event to the listening pages whose web view or window label is `target`.
  void emit_to(const std::string& target, const std::string& event, const Json& payload);

  // Whether `url` is served by the shell's own scheme on its local host.
  static bool is_local_url(std::string_view scheme, std::string_view url);

 private:
  struct Listener {
    PageRef page;
    std::string webview_label;
    std::string window_label;
    std::string event;
    std::uint64_t handler = 0;
  };

  Responder make_responder(PageRef page, std::uint64_t id, const std::string& command);
  std::function<Result<Channel>(const Json&)> channel_maker(PageRef page);
  bool shell_command(WebView& view, PageRef page, Invocation& call);

  Shell& shell_;
  std::shared_ptr<PageLink> link_;
  CommandHandler handler_;
  AccessCheck access_;
  Probe probe_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace quillmere::shell
