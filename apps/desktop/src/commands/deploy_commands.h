#pragma once
// The deploy commands: the checks before a deploy, the push, publishing,
// bringing in theme editor changes, the history and store links. The bodies
// are plain functions over the command services, so tests call them directly
// as well as through the dispatcher.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/agent_state.h"
#include "commands/dispatch.h"
#include "commands/services.h"
#include "quillmere/async/result.h"
#include "quillmere/shopify/deploy/store_themes.h"
#include "quillmere/shopify/theme_check.h"

namespace quillmere::desktop {

// Theme Check as the deploy commands run it: on the services' search path,
// stopped with the deploy's runs.
shopify::ThemeCheckOptions deploy_theme_check_options(const CommandServices& services);

inline constexpr std::string_view LINK_NOT_ON_STORE = "That link isn't on this project's store.";

// Holds a project in RunningTurns for a whole push or pull, released when it
// goes away; unless something else holds the project already.
class DeployClaim {
 public:
  DeployClaim(std::shared_ptr<RunningTurns> running, std::string project_id);

  // Whether this push or pull holds the project.
  bool held() const { return hold_.held(); }
  // When it doesn't: the sentence that says what holds the project instead.
  std::string busy_text() const;

 private:
  std::shared_ptr<RunningTurns> running_;  // kept alive for the hold
  ProjectHold hold_;
};

struct PushRequest {
  std::string project_id;
  std::string destination;
  std::string name;
  std::optional<std::string> confirm;
  std::optional<std::uint64_t> theme_id;
};

// The warning a push or publish answers when the theme reached the store but
// its record couldn't be saved; `error` is the save's failure text.
std::string deploy_not_recorded_text(const std::string& error);

// The answers: a push {theme, published, files, ms, sha, warning when given},
// a publish {warning} or null, a pull {brought, conflicts}.
Json push_answer_json(const shopify::StoreTheme& theme, bool published, std::uint64_t files, std::int64_t ms,
                      const std::string& sha, const std::optional<std::string>& warning);
Json publish_answer_json(const std::optional<std::string>& warning);
Json pull_answer_json(const std::vector<std::string>& brought, const std::vector<std::string>& conflicts);

Outcome deploy_open(const CommandServices& services, const std::string& project_id, const std::string& url);
Outcome deploy_preflight(const CommandServices& services, const std::string& project_id);
Outcome deploy_push(const CommandServices& services, std::shared_ptr<RunningTurns> running, const PushRequest& request);
Outcome deploy_publish(const CommandServices& services, const std::string& project_id, std::uint64_t theme_id,
                       const std::optional<std::string>& confirm);
Outcome deploy_pull_editor(const CommandServices& services, std::shared_ptr<RunningTurns> running,
                           const std::string& project_id);

}  // namespace quillmere::desktop
