// The commands the dispatcher answers itself: app_info, frontend_log,
// store_save_password and section_templates_list, and app_quit, the
// merchant's answer to the quit question.
#include <iostream>

#include "app/config.h"
#include "app/quit.h"
#include "commands/app_commands.h"
#include "commands/dispatch.h"
#include "commands/services.h"
#include "quillmere/agent/planning/playbooks.h"
#include "quillmere/agent/planning/section_templates.h"
#include "quillmere/client/account.h"
#include "quillmere/client/secrets.h"
#include "quillmere/shopify/store_domain.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::desktop {

Json app_info_json(std::string_view version) {
  Json info = Json::object();
  info["platform"] = kPlatform;
  info["version"] = std::string(version);
  return info;
}

std::string frontend_log_line(std::string_view message) {
  // The cut to the character limit is made on the message as it came, and the invalid bytes are
  // replaced afterwards in what remains.
  return "[webview] " + text::to_valid_utf8(text::take_chars(message, kFrontendLogChars)) + "\n";
}

std::optional<std::string> theme_access_password_error(std::string_view password) {
  // The three checks share this one sentence, so the merchant isn't told which of them failed.
  auto refuse = [] {
    return std::optional<std::string>("Paste the password from the Theme Access app (it starts with " +
                                      std::string(kThemeAccessPrefix) + ").");
  };
  // Sizes are in bytes: from the 7 of the prefix up to 200.
  if (password.size() < kThemeAccessPrefix.size() || password.size() > kMaxThemeAccessBytes) return refuse();
  if (!password.starts_with(kThemeAccessPrefix)) return refuse();
  // Compares plain ASCII ranges, independent of the locale. The bytes of a non-ASCII character are
  // 0x80 or above and are refused, as is a space inside the password; spaces at the ends have to
  // be trimmed by the caller.
  for (unsigned char c : password) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return refuse();
  }
  return std::nullopt;
}

// Domain and password are both checked before the store is touched, so a refusal leaves an earlier
// saved password as it was. With both wrong, the domain's error is the one reported.
Status store_save_password(client::SecretStore& store, std::string_view domain, std::string_view password) {
  auto normalized = shopify::normalize_store_domain(domain);
  if (!normalized) return fail(shopify::shopify_error_message(normalized.error()));
  const std::string_view trimmed = text::trim(password);
  if (auto refusal = theme_access_password_error(trimmed)) return fail(*refusal);
  // The key is built from the normalised domain, so spellings that normalise alike share one
  // entry, and a later save replaces the earlier one. Code reading the password back has to
  // normalise the domain in the same way.
  if (auto saved = store.set("theme-access:" + *normalized, trimmed); !saved)
    return fail("secret store: " + saved.error().text);
  return {};
}

Json section_templates_json(const std::filesystem::path& project_folder) {
  namespace fs = std::filesystem;
  // Depends on the theme as a whole, so it is worked out once and repeated in each entry.
  // Templates are listed even when the theme can't use them, with `usable` false.
  const bool usable = agent::planning::theme_style(project_folder) == agent::planning::ThemeStyle::Sections;
  Json list = Json::array();
  for (const auto& row : agent::planning::SECTION_TEMPLATES) {
    Json tags = Json::array();
    for (auto tag : row.tags) tags.push_back(std::string(tag));
    Json keywords = Json::array();
    for (auto keyword : row.keywords) {
      while (keyword.starts_with('=')) keyword.remove_prefix(1);
      // The leading "=" marks are stripped from the loop's own view, so "=sale" goes out as "sale"
      // while the table keeps its mark.
      keywords.push_back(std::string(keyword));
    }
    // With an error_code the look-up reports failure here instead of throwing. symlink_status
    // looks at the link itself, so a link whose target is gone still counts as installed.
    std::error_code error;
    // Any entry counts, a folder too; a failed look-up counts as absent.
    const bool installed =
        fs::symlink_status(project_folder / agent::planning::section_template_path(row), error).type() !=
            fs::file_type::not_found &&
        !error;
    Json entry = Json::object();
    entry["id"] = std::string(row.id);
    entry["title"] = std::string(row.title);
    entry["description"] = std::string(row.description);
    entry["category"] = std::string(row.category);
    entry["tags"] = std::move(tags);
    entry["keywords"] = std::move(keywords);
    entry["installed"] = installed;
    entry["usable"] = usable;
    list.push_back(std::move(entry));
  }
  return list;
}

namespace {

struct FrontendLogArgs {
  arg::Text<"message"> message;
};
struct QuitArgs {
  arg::Bool<"proceed"> proceed;
};
struct SavePasswordArgs {
  arg::Text<"domain"> domain;
  arg::Text<"password"> password;
};
struct TemplatesArgs {
  arg::ProjectId project_id;
};

}  // namespace

// These commands run on the main thread, so work added to a handler holds up the interface for as
// long as it takes.
std::vector<Command> app_commands() {
  constexpr Runs M = Runs::MainThread;
  return {
      command("app_info", M, {},
              [](Call& call, const NoArgs&) -> Outcome {
                auto context = call.app().state<AppContext>();
                // The version comes from the AppContext when one is registered, and from the
                // client library's program_version otherwise.
                return app_info_json(context ? context->version : client::program_version());
              }),
      command("frontend_log", M, {},
              [](Call& call, const FrontendLogArgs& args) -> Outcome {
                const auto& services = command_services(call);
                // Lines go to the configured diagnostics stream, or to standard error without one.
                // The flush puts each line out at once, so it isn't left in a buffer if the
                // program ends abruptly.
                std::ostream& out = services.diagnostics ? *services.diagnostics : std::cerr;
                out << frontend_log_line(*args.message) << std::flush;
                return Json(nullptr);
              }),
      command("app_quit", M, {},
              [](Call& call, const QuitArgs& args) -> Outcome {
                // The merchant's answer to the quit or update question; without an
                // open question, going ahead quits the same clean way.
                auto guard = call.app().state<QuitGuard>();
                // A true result means the guard has dealt with the answer, so the command returns
                // without calling quit_cleanly itself. With no question open and `proceed` false,
                // nothing happens.
                if (guard && guard->answer(*args.proceed)) return Json(nullptr);
                if (*args.proceed) quit_cleanly(call.app());
                return Json(nullptr);
              }),
      command("store_save_password", M, {},
              [](Call& call, const SavePasswordArgs& args) -> Outcome {
                const auto& services = command_services(call);
                auto store = services.file_secrets();
                // Checked before the dereference below; without an open store the command fails
                // before it looks at the domain or password.
                if (!store) return fail("secret store: no secret store is open");
                auto saved = store_save_password(*store, *args.domain, *args.password);
                if (!saved) return fail(saved.error());
                return Json(nullptr);
              }),
      command("section_templates_list", M, {},
              [](Call& call, const TemplatesArgs& args) -> Outcome {
                // The folder is found from the project id on the program's side; a failed look-up
                // is passed on, so the template list is built only for a folder that was found.
                auto folder = project_dir(command_services(call), *args.project_id);
                if (!folder) return fail(folder.error());
                return section_templates_json(*folder);
              }),
  };
}

}  // namespace quillmere::desktop
