// Everything built from theme files through the shared file cache equals the
// same built with the cache off, through hundreds of seeded random edits of a
// theme: same-size edits (in place, with the time put back), renames, swaps,
// deletions, folders and links in place of files, and invalid UTF-8.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quillmere/shopify/setting_values.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/theme/file_cache.h"
#include "quillmere/theme/map/templates_map.h"
#include "quillmere/theme/map/theme_map.h"
#include "quillmere/theme/schema.h"
#include "quillmere/theme/values.h"

namespace quillmere::shopify {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_text;
using quillmere::testing::TempDir;
using quillmere::testing::write_text;

constexpr int kSteps = 300;

// A template and settings that give setting value findings to compare.
const char* const kChecksTemplate = R"({
  "sections": {
    "fc": {
      "type": "featured-collection",
      "settings": { "heading": "<div>Hi</div>", "products_to_show": 40 },
      "blocks": {
        "t1": { "type": "text", "settings": { "text": "<p>ok</p><script>x</script>" } },
        "h": { "type": "heading", "settings": { "heading": "<b>bold</b>" } }
      },
      "block_order": ["t1", "h", "gone"]
    },
    "rt": { "type": "rich-text", "blocks": { "t": { "type": "text", "settings": { "text": "<h7>x</h7>" } } } }
  },
  "order": ["fc", "rt", "nope"]
}
)";

// Every output the cache feeds, as text.
// `with_initial`: also the templates map of a project that began with two
// sections, so the rest count as generated.
std::string everything(const fs::path& root, bool with_initial) {
  std::string out = theme::build_theme_map(root);
  out += "\n--\n" + theme::templates_map_json(theme::build_templates_map(root, {})).dump();
  if (with_initial) {
    out += "\n--\n" + theme::templates_map_json(theme::build_templates_map(root, {"header", "footer"})).dump();
  }
  out += "\n--\n" + to_json(check_setting_values(root, {})).dump();
  const auto info = theme::read_theme_info(root);
  out += "\n--\n" + info.theme_name + "|" + info.theme_version + "|" + info.theme_author;
  // Setting values cover the templates and groups; the theme settings and the
  // schema locale's keys are checked here for a few files.
  for (const char* relative : {"config/settings_data.json", "sections/featured-collection.liquid",
                               "sections/multicolumn.liquid", "blocks/text.liquid"}) {
    std::error_code ec;
    if (!fs::is_regular_file(root / relative, ec)) continue;
    const auto text = read_text(root / relative);
    for (const auto& problem : theme::check_theme_data_file(root, relative, text)) out += "\n" + problem;
    for (const auto& key : theme::missing_translation_keys(root, relative, text)) out += "\n" + key;
  }
  return out;
}

std::string fresh_everything(const fs::path& root, bool with_initial) {
  theme::set_theme_file_cache_enabled(false);
  auto out = everything(root, with_initial);
  theme::set_theme_file_cache_enabled(true);
  return out;
}

class Editor {
 public:
  Editor(fs::path root, unsigned seed) : root_(std::move(root)), rng_(seed) {
    for (const auto& file : files()) originals_[file] = read_text(file);
  }

  // One random edit; its description, for the failure message.
  std::string step() {
    const auto all = files();
    if (all.empty()) return restore();
    const auto& file = all[pick(all.size())];
    const auto roll = pick(100);
    if (roll < 35) return same_size(file, pick(2) == 0, false);
    if (roll < 45) return same_size(file, true, true);
    if (roll < 50) return invalid_utf8(file);
    if (roll < 57) return rename(file);
    if (roll < 62) return swap(file, all[pick(all.size())]);
    if (roll < 67) return remove(file);
    if (roll < 72) return folder_in_place(file);
    if (roll < 77) return link_in_place(file, all[pick(all.size())]);
    if (roll < 82) return copy_over(file, all[pick(all.size())]);
    return restore();
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file() && !it->is_symlink()) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string name(const fs::path& file) const { return fs::relative(file, root_).generic_string(); }

  // A letter becomes another letter, or a digit another digit: the size stays
  // and JSON mostly stays JSON, while ids, types, values and names change.
  std::string same_size(const fs::path& file, bool in_place, bool keep_time) {
    auto text = read_text(file);
    std::vector<std::size_t> spots;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (std::isalnum(static_cast<unsigned char>(text[i]))) spots.push_back(i);
    }
    if (spots.empty()) return "nothing to edit in " + name(file);
    const auto at = spots[pick(spots.size())];
    const bool digit = std::isdigit(static_cast<unsigned char>(text[at]));
    char next = text[at];
    while (next == text[at]) next = digit ? static_cast<char>('0' + pick(10)) : static_cast<char>('a' + pick(26));
    text[at] = next;
    struct stat before {};
    ::stat(file.c_str(), &before);
    if (in_place) {
      FILE* out = std::fopen(file.c_str(), "r+b");
      std::fseek(out, static_cast<long>(at), SEEK_SET);
      std::fputc(next, out);
      std::fclose(out);
    } else {
      write_text(file, text);
    }
    if (keep_time) {
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
    return "same size" + std::string(in_place ? " in place" : "") + (keep_time ? ", time kept" : "") + ": " +
           name(file) + " @" + std::to_string(at);
  }

  std::string invalid_utf8(const fs::path& file) {
    auto text = read_text(file);
    if (text.empty()) return "empty " + name(file);
    text[pick(text.size())] = '\xFF';
    write_text(file, text);
    return "invalid UTF-8: " + name(file);
  }

  std::string rename(const fs::path& file) {
    auto to = file;
    to.replace_filename(file.stem().string() + "x" + file.extension().string());
    fs::rename(file, to);
    return "rename " + name(file) + " -> " + name(to);
  }

  std::string swap(const fs::path& a, const fs::path& b) {
    if (a == b) return "swap with itself";
    const auto tmp = root_ / ".swap";
    fs::rename(a, tmp);
    fs::rename(b, a);
    fs::rename(tmp, b);
    return "swap " + name(a) + " <-> " + name(b);
  }

  std::string remove(const fs::path& file) {
    fs::remove(file);
    return "delete " + name(file);
  }

  std::string folder_in_place(const fs::path& file) {
    fs::remove(file);
    fs::create_directory(file);
    return "folder in place of " + name(file);
  }

  std::string link_in_place(const fs::path& file, const fs::path& target) {
    if (file == target) return "link to itself";
    fs::remove(file);
    fs::create_symlink(pick(2) ? target : fs::relative(target, file.parent_path()), file);
    return "link " + name(file) + " -> " + name(target);
  }

  std::string copy_over(const fs::path& file, const fs::path& source) {
    write_text(file, read_text(source));
    return "copy " + name(source) + " over " + name(file);
  }

  // Puts one original file back, whatever took its place.
  std::string restore() {
    auto it = originals_.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(pick(originals_.size())));
    std::error_code ec;
    fs::remove_all(it->first, ec);
    write_text(it->first, it->second);
    return "restore " + name(it->first);
  }

  fs::path root_;
  std::mt19937 rng_;
  std::map<fs::path, std::string> originals_;
};

TEST(ThemeFileCacheEquality, RandomEditsNeverShowAStaleResult) {
  theme::clear_theme_file_cache();
  TempDir dir;
  const auto root = dir / "theme";
  quillmere::testing::copy_fixture("themes/mapped", root);
  write_text(root / "templates/page.checks.json", kChecksTemplate);
  write_text(root / "config/settings_data.json", R"({ "current": { "heading_scale": 150, "body_scale": 99 } })");

  Editor editor(root, 15);
  std::mt19937 pauses(51);
  for (int step = 0; step < kSteps; ++step) {
    const auto edit = step == 0 ? std::string("none") : editor.step();
    // Now and then the files settle, so the cache keeps them and the next
    // edits must be caught by their stamps rather than by their freshness.
    if (step % 10 == 0 || pauses() % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const bool with_initial = step % 4 == 0;
    const auto cached = everything(root, with_initial);
    ASSERT_EQ(cached, fresh_everything(root, with_initial)) << "step " << step << ": " << edit;
  }
  const auto stats = theme::theme_file_cache_stats();
  EXPECT_GT(stats.hits, 0u);
  EXPECT_GT(stats.misses, 0u);
}

}  // namespace
}  // namespace quillmere::shopify
