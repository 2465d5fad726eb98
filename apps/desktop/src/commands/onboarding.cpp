/*
 * Turns a creation request into a project folder on disk. run_onboarding checks the request, makes
 * the folder and passes four pieces of work through run_step, which reports their start, outcome
 * and duration; the first error ends the run. FolderOfThisRun owns the folder from its creation
 * until keep(), so a return in between takes the folder away again. The order of the steps
 * matters: the theme must be on disk before the first commit, that commit's id is read before a
 * second one moves the head, and the last commit comes after the check step has written its file.
 */
#include "commands/onboarding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillmere/shopify/archive.h"
#include "quillmere/shopify/deploy/cli_lines.h"
#include "quillmere/shopify/store_domain.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"
#include "quillmere/workspace/git.h"

#ifndef QM_DAWN_ARCHIVE_URL
#define QM_DAWN_ARCHIVE_URL ""
#endif
#ifndef QM_DAWN_ARCHIVE_SHA256
#define QM_DAWN_ARCHIVE_SHA256 ""
#endif

namespace quillmere::desktop {

const std::string_view DAWN_ARCHIVE_URL = QM_DAWN_ARCHIVE_URL;
const std::string_view DAWN_ARCHIVE_SHA256 = QM_DAWN_ARCHIVE_SHA256;
#if defined(QM_SERVICE_OVERRIDE) && QM_SERVICE_OVERRIDE
const bool DAWN_ARCHIVE_FROM_ENVIRONMENT = true;
#else
const bool DAWN_ARCHIVE_FROM_ENVIRONMENT = false;
#endif

namespace {

using shopify::CommandFailed;
using shopify::ShopifyError;

constexpr std::string_view CLONE_DAWN_COMMAND = "Download Dawn";
constexpr std::string_view COPY_COMMAND = "Copy your theme";
constexpr std::string_view GIT_STEP = "Set up undo history";
constexpr std::string_view CHECK_STEP = "Check the theme";
constexpr std::string_view CONTEXT_STEP = "Save project settings";
constexpr std::string_view SETTINGS_CHECKPOINT = "Add Quillmere project settings";
constexpr std::string_view THEME_LAYOUT = "layout/theme.liquid";

// The result converts to both StepResult and OnboardingResult, so the step helpers and
// run_onboarding can return it directly.
std::unexpected<ShopifyError> failed(std::string_view command, std::string message) {
  return std::unexpected<ShopifyError>(CommandFailed{std::string(command), std::move(message)});
}

std::unexpected<ShopifyError> io_error(std::error_code error) {
  return std::unexpected<ShopifyError>(shopify::Other{error});
}

// Call this straight after the failing system call: a later call such as close() may overwrite
// errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// 1 to 63 bytes of a-z, 0-9 and "-", beginning with a letter or digit.
bool valid_project_name(std::string_view name) {
  // The empty test comes first because front() on an empty view is undefined. "my-shop" passes,
  // "-shop" and "My-shop" don't. With no "/" or "." allowed, the name appended to the projects
  // folder is always a direct child of it.
  if (name.empty() || name.size() > 63 || name.front() == '-') return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// The folder made here and now, or FolderExists when anything already has
// its name: two creations of one name can't both take it, and the one that
// lost never removes the winner's folder.
std::expected<void, ShopifyError> create_project_folder(const fs::path& folder, const std::string& name) {
  // mkdir tests and creates in one call, so there is no gap between the two. EEXIST also covers a
  // plain file or a link of that name, not just a folder.
  if (::mkdir(folder.c_str(), 0755) == 0) return {};
  if (errno == EEXIST) return std::unexpected<ShopifyError>(shopify::FolderExists{name});
  return io_error(last_error());
}

// Writes the whole file in place, never through a link at its path.
std::error_code write_whole_file(const fs::path& file, std::string_view bytes) {
  // O_TRUNC empties an older file first, so a shorter text leaves no tail of the old one.
  // O_NOFOLLOW makes the open fail when the file itself is a link.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  std::error_code error;
  std::size_t done = 0;
  // write() may take fewer bytes than asked: of 10 bytes with 6 written, the next round starts at
  // offset 6 with 4 left. Empty input skips the loop and leaves an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal arrived before anything was written, so the same range is tried again.
      if (errno == EINTR) continue;
      error = last_error();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The descriptor is closed after a failed write too, and a close error counts only when there is
  // no earlier one, so the first cause is what gets reported.
  if (::close(fd) != 0 && !error) error = last_error();
  return error;
}

// The project folder this run made, removed again unless the run finishes: a
// folder left by a failed creation isn't listed anywhere and would keep its
// name from ever being used again.
class FolderOfThisRun {
 public:
  explicit FolderOfThisRun(fs::path folder) : folder_(std::move(folder)) {}
  // Not copyable: a second owner would remove the folder when it went out of scope, even after
  // keep() on the first.
  FolderOfThisRun(const FolderOfThisRun&) = delete;
  FolderOfThisRun& operator=(const FolderOfThisRun&) = delete;
  ~FolderOfThisRun() {
    // An empty path is the sign that keep() has released the folder.
    if (folder_.empty()) return;
    // The overload with an error code is used because a destructor must not throw; a folder that
    // can't be removed stays without a report.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  void keep() { folder_.clear(); }

 private:
  fs::path folder_;
};

std::string plural(std::uint64_t count) { return count == 1 ? "" : "s"; }

// The "check" step's detail.
std::string check_summary(std::uint64_t errors, std::uint64_t known) {
  // The counts are unsigned, so the comparison keeps the subtraction from wrapping round. With 5
  // errors and 3 known the text is "2 problems to fix before publishing"; with 3 and 3 it speaks
  // of 3 older problems.
  const std::uint64_t to_fix = errors > known ? errors - known : 0;
  if (to_fix > 0) return std::to_string(to_fix) + " problem" + plural(to_fix) + " to fix before publishing";
  if (known == 0) return "No problems found";
  return std::to_string(known) + " older problem" + plural(known) + " came with the theme. They won't block publishing";
}

std::string known_problems_text(const std::vector<theme::KnownProblem>& problems) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& problem : problems) {
    list.push_back({{"path", problem.path}, {"check", problem.check}, {"message", problem.message}});
  }
  // Indented by two spaces. The replace handler puts U+FFFD in place of invalid UTF-8, where the
  // default handler would throw on a message or path that holds some.
  return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

StepResult clone_dawn(const fs::path& folder, const OnboardingSettings& settings) {
  // Download and unpacking share one exit through this lambda, so the error of either is turned
  // into a step error in a single place below.
  auto unpacked = [&]() -> Status {
    auto archive =
        shopify::download_verified(settings.dawn_archive_url, settings.dawn_archive_sha256, settings.download);
    if (!archive) return fail(archive.error());
    auto job = shopify::spawn_extract_tar_gz(std::move(*archive), folder).get();
    // Two results are checked here: the job's own, and then the status it carries.
    if (!job) return fail(job.error());
    return *job;
  }();
  if (!unpacked) return failed(CLONE_DAWN_COMMAND, unpacked.error());
  std::error_code error;
  const bool has_layout = fs::exists(folder / THEME_LAYOUT, error);
  // exists() also answers false when the lookup itself fails, so the error is tested first and
  // isn't mistaken for a missing layout file.
  if (error) return io_error(error);
  if (!has_layout) return failed(CLONE_DAWN_COMMAND, "layout/theme.liquid missing after download");
  return std::nullopt;
}

StepResult copy_theme(const fs::path& folder, const SourceTheme& theme, const std::string& store,
                      const std::optional<std::string>& password, const CommandServices& services) {
  // The folder exists already: it was created exclusively before the steps.
  const shopify::CliRun run{
      folder,
      {"theme", "pull", "--no-color", "--theme", std::to_string(theme.id), "--store", store, "--path", folder.string()},
      password,
      services.onboarding.pull_limit,
      {}};
  // Stays empty only on success. It is filled in three cases: the CLI gave no output to judge, it
  // ran without success, or it claimed success but left no layout file.
  std::optional<std::string> message;
  auto output = shopify::run_shopify_cli(run, services.cli());
  if (!output) {
    message = output.error();
  } else if (!output->success) {
    message = shopify::cli_failure_message(*output);
  } else {
    std::error_code error;
    if (!fs::exists(folder / THEME_LAYOUT, error) || error) message = "The copy is missing layout/theme.liquid";
  }
  if (message) return failed(COPY_COMMAND, *message);
  return std::nullopt;
}

}  // namespace

OnboardingSettings onboarding_settings_from_environment(const std::function<const char*(const char*)>& environment) {
  const auto value = [&](const char* name) -> std::optional<std::string> {
    const char* text = environment(name);
    // A variable set to the empty string counts as unset, so it can't blank out a built-in value.
    if (!text || !*text) return std::nullopt;
    return std::string(text);
  };
  OnboardingSettings settings;
  if (auto sha256 = value("QUILLMERE_DAWN_ARCHIVE_SHA256")) settings.dawn_archive_sha256 = std::move(*sha256);
  if (auto url = value("QUILLMERE_DAWN_ARCHIVE_URL")) {
    settings.dawn_archive_url = std::move(*url);
    // The stand-in archive sits beside the loopback service, under its
    // authority; the real one keeps the system's.
    if (auto ca = value("QUILLMERE_SERVICE_CA_FILE")) settings.download.ca_file = fs::path(*ca);
  }
  return settings;
}

OnboardingSettings onboarding_settings_from_build() {
#if defined(QM_SERVICE_OVERRIDE) && QM_SERVICE_OVERRIDE
  return onboarding_settings_from_environment([](const char* name) { return std::getenv(name); });
#else
  // Each setting keeps its member default.
  return {};
#endif
}

std::string theme_origin(const CreateRequest& request) {
  if (request.source_theme) return "Copied \u201c" + request.source_theme->name + "\u201d from your store";
  return "Dawn " + std::string(DAWN_VERSION);
}

StepResult run_step(const ProgressSink& report, const async::Clock& clock, std::string_view step,
                    const std::string& label, const std::function<StepResult()>& work) {
  const std::string id(step);
  // Sent before the clock is read, so time spent in the sink isn't counted as the step's own.
  report({id, label, SetupStatus::Running, std::nullopt, std::nullopt});
  const auto started = clock.now();
  StepResult result = work();
  if (!result) {
    // The error's text takes the place of the detail, and a failed step carries no duration.
    report({id, label, SetupStatus::Failed, shopify::shopify_error_message(result.error()), std::nullopt});
    return result;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
  // A clock that went backwards gives a negative span; it is raised to 0, since the cast to
  // unsigned would make it a huge number.
  report(
      {id, label, SetupStatus::Done, *result, static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0))});
  return result;
}

OnboardingResult run_onboarding(const ProgressSink& report, const fs::path& projects_folder,
                                std::optional<std::string> theme_access_password, const CreateRequest& request,
                                std::uint64_t created_at, const CommandServices& services) {
  // Checks before any report.
  if (!valid_project_name(request.name)) return std::unexpected<ShopifyError>(shopify::InvalidProjectName{});
  // Holds the normalized domain; the CLI call, the settings file and the project record all use
  // this form and not the text as sent.
  std::optional<std::string> store;
  if (request.store_domain) {
    auto domain = shopify::normalize_store_domain(*request.store_domain);
    if (!domain) return std::unexpected(domain.error());
    store = std::move(*domain);
  }
  if (request.source_theme) {
    // Also what makes the later *store valid: past this check, a request with a source theme has a
    // store.
    if (!store) return failed(COPY_COMMAND, "Connect the store first");
    const auto& role = request.source_theme->role;
    if (role != "live" && role != "unpublished") {
      return failed(COPY_COMMAND, "Only the live theme or an unpublished theme can be copied");
    }
  }
  std::error_code error;
  // An existing projects folder is no error here. It has to come before canonical(), which fails
  // on a path that doesn't exist.
  fs::create_directories(projects_folder, error);
  if (error) return io_error(error);
  const fs::path parent = fs::canonical(projects_folder, error);
  if (error) return io_error(error);
  const fs::path folder = parent / request.name;
  if (auto created = create_project_folder(folder, request.name); !created) {
    return std::unexpected(created.error());
  }
  // Declared only after the creation succeeded, so a folder that was there before is never
  // removed. From here each return before keep() deletes the new one.
  FolderOfThisRun made(folder);

  const async::Clock& clock = *services.clock;
  const bool copy = request.source_theme.has_value();
  const std::string clone_label =
      copy ? "Copy \u201c" + request.source_theme->name + "\u201d from your store" : "Download Shopify's Dawn theme";
  auto cloned = run_step(report, clock, "clone", clone_label, [&]() -> StepResult {
    if (copy) return copy_theme(folder, *request.source_theme, *store, theme_access_password, services);
    return clone_dawn(folder, services.onboarding);
  });
  if (!cloned) return std::unexpected(cloned.error());
  const std::string origin = theme_origin(request);

  // Filled inside the step because a step's result has room only for its detail text; used at the
  // end for a copied theme.
  std::string first_checkpoint;
  auto history = run_step(report, clock, "git", std::string(GIT_STEP), [&]() -> StepResult {
    if (auto opened = workspace::open_or_init(folder).get(); !opened) return failed(GIT_STEP, opened.error());
    if (auto committed = workspace::commit_all(folder, origin).get(); !committed) {
      return failed(GIT_STEP, committed.error());
    }
    // Read now, while the head is still the theme's own commit: the last step commits again.
    auto head = workspace::head_id(folder).get();
    if (!head) return failed(GIT_STEP, head.error());
    first_checkpoint = std::move(*head);
    return std::nullopt;
  });
  if (!history) return std::unexpected(history.error());

  auto checked = run_step(report, clock, "check", std::string(CHECK_STEP), [&]() -> StepResult {
    shopify::ThemeCheckOptions options;
    options.context = services.cli();
    options.limit = services.onboarding.theme_check_limit;
    auto result = shopify::run_theme_check(folder, options).get();
    if (!result) return failed(CHECK_STEP, result.error());
    std::vector<theme::KnownProblem> known;
    // Only a copied theme brings older problems. For Dawn the list stays empty, so the summary
    // counts each error as one to fix.
    if (copy) {
      for (const auto& offense : result->offenses) {
        // Offenses of lower severity are left out, as the summary compares this list with the
        // count of errors.
        if (offense.severity == theme::Severity::error) known.push_back({offense.path, offense.check, offense.message});
      }
    }
    if (!known.empty()) {
      std::error_code io;
      fs::create_directories(folder / ".quillmere", io);
      if (io) return io_error(io);
      if (auto written = write_whole_file(folder / ".quillmere/known-problems.json", known_problems_text(known))) {
        return io_error(written);
      }
    }
    // Errors found in the theme don't fail the step; they only shape its detail. Failing is kept
    // for a check that couldn't run or a file that couldn't be written.
    return check_summary(result->errors, known.size());
  });
  if (!checked) return std::unexpected(checked.error());

  auto saved = run_step(report, clock, "context", std::string(CONTEXT_STEP), [&]() -> StepResult {
    // A view into the request's own text, which outlives the step. A brief of nothing but blanks
    // counts as none and gets no file.
    const std::string_view brief = request.brief ? text::trim(*request.brief) : std::string_view();
    if (!brief.empty()) {
      std::error_code io;
      fs::create_directories(folder / ".quillmere", io);
      if (io) return io_error(io);
      if (auto written = write_whole_file(folder / ".quillmere/brief.md", brief)) return io_error(written);
    }
    if (store) {
      // For the store "my-shop.myshopify.com" the second line reads store =
      // "my-shop.myshopify.com". The value is put between the quotes without escaping, so it must
      // be the normalized domain.
      const std::string toml = "[environments.default]\nstore = \"" + *store + "\"\n";
      if (auto written = write_whole_file(folder / "shopify.theme.toml", toml)) return io_error(written);
    }
    if (auto committed = workspace::commit_all(folder, std::string(SETTINGS_CHECKPOINT)).get(); !committed) {
      return failed(CONTEXT_STEP, committed.error());
    }
    return std::nullopt;
  });
  if (!saved) return std::unexpected(saved.error());

  // Nothing below returns an error, so the finished folder can be released here.
  made.keep();
  Onboarded done;
  // The id joins name and creation time: "my-shop" made at 1700 becomes "my-shop-1700". The path
  // is made valid UTF-8 because it is later put into JSON, which can't be written out with other
  // bytes.
  done.project = workspace::Project{request.name + "-" + std::to_string(created_at), request.name,
                                    text::to_valid_utf8(folder.string()), store, created_at};
  if (copy) {
    done.copied =
        CopiedTheme{request.source_theme->name, request.source_theme->role, request.source_theme->id, first_checkpoint};
  }
  return done;
}

}  // namespace quillmere::desktop
