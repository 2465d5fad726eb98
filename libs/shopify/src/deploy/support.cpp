/*
 * Measures the theme's folders, downloads the JSON files that the theme editor manages into a
 * private temporary folder, and publishes a theme. Both CLI commands go through run_deploy_cli and
 * return an error whether the run gave no output at all or ended without success. A successful
 * download leaves its folder for the caller to remove; a failed one removes it here.
 */
#include "quillmere/shopify/deploy/support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "quillmere/files/files.h"
#include "quillmere/shopify/deploy/cli_lines.h"
#include "quillmere/text/utf8.h"
#include "quillmere/workspace/random_token.h"

namespace quillmere::shopify {
namespace {

std::string relative_text(const fs::path& file, const fs::path& root) {
  auto relative = file.lexically_relative(root);
  // lexically_relative gives an empty path when there is no relative form; the full path is used
  // then.
  if (relative.empty()) relative = file;
  return text::to_valid_utf8(relative.generic_string());
}

// A new folder only this user can enter: the temporary folder is shared by
// every user of the machine, so an existing name is never reused.
Result<fs::path> make_pull_folder(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(ec.message());
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path folder = root / (std::string(PULL_FOLDER_PREFIX) + workspace::random_token().substr(0, 12));
    // mkdir fails with EEXIST if the name is taken, even by a link, so success proves the folder
    // is new. Only that error is worth another random name; others end the attempts at once.
    if (::mkdir(folder.c_str(), 0700) == 0) {
      ::chmod(folder.c_str(), 0700);  // whatever the umask
      return folder;
    }
    if (errno != EEXIST) return fail(files::system_message(errno));
  }
  return fail(files::system_message(EEXIST));
}

}  // namespace

ThemeFileSnapshot snapshot_theme_files(const fs::path& theme_folder) {
  ThemeFileSnapshot snapshot;
  for (std::string_view name : THEME_FOLDERS) {
    std::vector<fs::path> pending{theme_folder / name};
    while (!pending.empty()) {
      // Taken out of the vector before the loop, because pushing subfolders may move its elements.
      const fs::path folder = std::move(pending.back());
      pending.pop_back();
      std::error_code ec;
      fs::directory_iterator it(folder, ec);
      // A theme folder that doesn't exist or can't be opened adds nothing.
      if (ec) continue;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        const auto& path = it->path();
        struct stat st {};
        // lstat doesn't follow links, so a link to a folder counts as a file and can't lead the
        // walk into a loop.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          pending.push_back(path);
          continue;
        }
        ++snapshot.file_count;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size > LARGE_THEME_FILE_BYTES) snapshot.large_files.emplace_back(relative_text(path, theme_folder), size);
      }
    }
  }
  // Directory order isn't fixed, so sorting by path keeps the list the same from run to run.
  std::sort(snapshot.large_files.begin(), snapshot.large_files.end());
  return snapshot;
}

Result<fs::path> pull_editor_files(const fs::path& project_folder, std::uint64_t theme_id, const StoreAccess& access,
                                   const DeployCliSettings& settings) {
  std::error_code ec;
  const fs::path root = settings.temp_root ? *settings.temp_root : fs::temp_directory_path(ec);
  // Only temp_directory_path can have set ec here; a given temp_root leaves it clear.
  if (ec) return fail(ec.message());
  auto folder = make_pull_folder(root);
  if (!folder) return folder;

  auto output = run_deploy_cli(access, project_folder,
                               {"theme", "pull", "--no-color", "--nodelete", "--theme", std::to_string(theme_id),
                                "--store", access.store_domain, "--path", text::to_valid_utf8(folder->string()),
                                // Customer-account templates are named on their own: only a
                                // fallback of the CLI's matcher takes them for templates/*.json.
                                "--only", "templates/*.json", "--only", "templates/customers/*.json", "--only",
                                "sections/*.json", "--only", "config/settings_data.json"},
                               cli_limit::theme_pull_editor, settings);
  std::string error;
  if (!output) {
    error = output.error();
  } else if (!output->success) {
    error = cli_failure_message(*output);
  } else {
    return folder;
  }
  // ec isn't looked at, so the caller gets the CLI's error even if the removal fails too.
  fs::remove_all(*folder, ec);  // nothing the caller could use is left behind
  return fail(std::move(error));
}

Status publish_theme(const fs::path& project_folder, std::uint64_t theme_id, const StoreAccess& access,
                     const DeployCliSettings& settings) {
  // --force skips the CLI's confirmation prompt, so the run doesn't stop to wait for an answer.
  auto output = run_deploy_cli(access, project_folder,
                               {"theme", "publish", "--force", "--no-color", "--theme", std::to_string(theme_id),
                                "--store", access.store_domain},
                               cli_limit::theme_publish, settings);
  if (!output) return fail(output.error());
  if (!output->success) return fail(cli_failure_message(*output));
  return {};
}

}  // namespace quillmere::shopify
