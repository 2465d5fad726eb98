#pragma once
// A new project's folder, made from a creation request in four reported steps:
// the theme (Shopify's Dawn archive, or a copy of a store theme pulled through
// the Shopify CLI), the undo history with the theme as its first checkpoint,
// Theme Check with the problems a copied theme came with, and the project's
// settings files as a second checkpoint.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/project_records.h"
#include "commands/services.h"
#include "quillmere/async/clock.h"
#include "quillmere/shopify/cli.h"
#include "quillmere/shopify/download.h"
#include "quillmere/shopify/errors.h"
#include "quillmere/shopify/search_path.h"
#include "quillmere/shopify/theme_check.h"
#include "quillmere/workspace/projects.h"

namespace quillmere::desktop {

namespace fs = std::filesystem;

// The settings project creation runs with in this program: the built-in ones,
// except that test and try-out builds (QM_SERVICE_OVERRIDE) let the
// environment's QUILLMERE_DAWN_ARCHIVE_URL and QUILLMERE_DAWN_ARCHIVE_SHA256
// replace the archive's address and digest (the download is still https only
// and still checked by the digest) and, for such an archive, trust
// QUILLMERE_SERVICE_CA_FILE's authority as the service client does there.
// Release builds never read these variables.
extern const bool DAWN_ARCHIVE_FROM_ENVIRONMENT;
OnboardingSettings onboarding_settings_from_build();
// The same from any environment (a variable's value, or null when unset).
OnboardingSettings onboarding_settings_from_environment(const std::function<const char*(const char*)>& environment);

// Where each report goes (the `setup:progress` event); it never fails the step.
using ProgressSink = std::function<void(const SetupProgress&)>;

struct Onboarded {
  workspace::Project project;
  std::optional<CopiedTheme> copied;  // only for a copied store theme
};

using OnboardingResult = std::expected<Onboarded, shopify::ShopifyError>;

// The first checkpoint's message: "Dawn 16.0.0", or "Copied “<name>” from your store".
std::string theme_origin(const CreateRequest& request);

// A step's work answers its detail (nothing for most steps) or its error.
using StepResult = std::expected<std::optional<std::string>, shopify::ShopifyError>;

// Reports running, runs `work`, then reports done with its detail and whole
// milliseconds since the running report, or failed with the error's text.
StepResult run_step(const ProgressSink& report, const async::Clock& clock, std::string_view step,
                    const std::string& label, const std::function<StepResult()>& work);

// Checks the request (name, store, theme to copy) without reporting, creates
// the project folder `<projects folder>/<name>` exclusively (an existing one:
// FolderExists), then runs the four steps, the first failure ending the run.
// A failure in the first step removes the folder (except an unpacked Dawn
// without layout/theme.liquid); later failures leave it as far as it got.
// The services give the Dawn archive and the limits (`onboarding`), the CLI's
// search context and the clock the steps are timed by.
OnboardingResult run_onboarding(const ProgressSink& report, const fs::path& projects_folder,
                                std::optional<std::string> theme_access_password, const CreateRequest& request,
                                std::uint64_t created_at, const CommandServices& services);

}  // namespace quillmere::desktop
