/*
 * Answers three commands from the page and decides which pages may call commands. The handler
 * picks by command name and replies through the call's responder, at once for the quick ones and
 * from a spawned task for the account. The access check is a separate function object that either
 * passes a call or gives the text of its refusal.
 */
#include "app/interim_commands.h"

#include <iostream>

#include "app/config.h"
#include "app/url_parts.h"
#include "quillmere/async/pool.h"
#include "quillmere/client/status.h"
#include "quillmere/protocol/account.h"
#include "quillmere/text/utf8.h"

namespace quillmere::desktop {

namespace {

std::string missing_key(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " + key;
}

}  // namespace

// True means that the command was recognised and its reply is taken care of, even if that reply is
// a rejection; false leaves the responder untouched.
bool interim_command_handler(shell::App& app, shell::Invocation& call) {
  if (call.command == "app_info") {
    auto context = app.state<AppContext>();
    call.responder.resolve(shell::Json{{"platform", "linux"}, {"version", context ? context->version : ""}});
    return true;
  }
  if (call.command == "frontend_log") {
    auto message = call.args.find("message");
    if (message == call.args.end()) {
      call.responder.reject(missing_key(call.command, "message"));
      return true;
    }
    if (!message->is_string()) {
      call.responder.reject("invalid args `message` for command `frontend_log`: expected a string");
      return true;
    }
    const std::string text = message->get<std::string>();
    // The text comes from the page, so its length is capped at 2000 before it reaches the log.
    std::cerr << "[webview] " << text::to_valid_utf8(text::take_chars(text, 2000)) << std::endl;
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.command == "account_status") {
    auto account = app.state<client::Account>();
    // The task may run after this function has returned, so it captures its own responder and not
    // the reference to the call. An absent account is rejected inside the task.
    async::spawn([account, responder = call.responder] {
      if (!account) {
        responder.reject("the account isn't ready");
        return;
      }
      const auto status = client::read_account_status(*account);
      responder.resolve(shell::Json::parse(protocol::account_status_to_json(status)));
    });
    return true;
  }
  return false;
}

shell::AccessCheck interim_access_check(std::optional<std::string> dev_server) {
  // The server's address is captured by value because the check outlives this call. An empty
  // answer allows the command; a page or server address that can't be parsed never matches.
  return [dev_server](const shell::Invocation& call) -> std::optional<std::string> {
    if (call.origin.local) return std::nullopt;
    if (dev_server) {
      auto page = url_scheme_host(call.origin.url);
      auto dev = url_scheme_host(*dev_server);
      if (page && dev && page->scheme == dev->scheme && page->host == dev->host && page->port == dev->port)
        return std::nullopt;
    }
    return "Command " + call.command + " not allowed by ACL";
  };
}

}  // namespace quillmere::desktop
