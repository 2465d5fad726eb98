// Archive extraction: whatever the bytes, nothing lands outside the target
// folder, and only folders and regular files are made there.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "fuzz_support.h"
#include "quillmere/shopify/archive.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;

// One scratch folder per process, in memory where the system has it.
const fs::path& scratch() {
  static const fs::path root = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base ? std::string(base) : fs::exists("/dev/shm") ? "/dev/shm" : "/tmp");
    pattern += "/qm-archive-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return fs::path(pattern);
  }();
  return root;
}

// The target sits a few folders down, so that a name climbing out of it
// by a few levels still lands inside the scratch folder, where it is seen.
void check_unpacked(const fs::path& target) {
  const auto chain = target.lexically_relative(scratch());
  for (const auto& entry : fs::recursive_directory_iterator(scratch())) {
    const auto status = entry.symlink_status();
    FUZZ_CHECK(fs::is_directory(status) || fs::is_regular_file(status), entry.path().string());
    const auto relative = entry.path().lexically_relative(scratch());
    const auto [in_chain, in_relative] = std::mismatch(chain.begin(), chain.end(), relative.begin(), relative.end());
    // Either a folder on the way to the target, or something inside it.
    FUZZ_CHECK(in_relative == relative.end() || in_chain == chain.end(), entry.path().string());
  }
}

void extract(std::string_view bytes, bool zip) {
  const fs::path top = scratch() / "a";
  const fs::path target = top / "b" / "c" / "target";
  std::error_code ignored;
  fs::remove_all(top, ignored);
  fs::create_directories(target.parent_path());
  (void)(zip ? shopify::extract_zip(bytes, target) : shopify::extract_tar_gz(bytes, target));
  check_unpacked(target);
  fs::remove_all(top, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::as_text(data, size);
  if (bytes.starts_with("\x1f\x8b")) {
    extract(bytes, false);
  } else {
    extract(bytes, true);
  }
  // Names alone: whatever is kept stays inside.
  for (const auto name : fuzz::split(bytes.substr(0, 512), '\n')) {
    const auto place = shopify::safe_archive_path(name);
    if (!place || !*place) continue;
    FUZZ_CHECK((*place)->is_relative() && !(*place)->empty(), name);
    for (const auto& part : **place) FUZZ_CHECK(part != ".." && part != "." && !part.empty(), name);
  }
  return 0;
}
