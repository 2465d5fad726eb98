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

// A scratch folder for one input, in memory where the system has it. The
// target sits a few folders down, so that a name climbing out of it by a few
// levels still lands inside the scratch folder, where it is seen.
class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = base ? std::string(base) : fs::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    pattern += "/qm-archive-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    fs::create_directories(target().parent_path());
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  fs::path target() const { return root_ / "a" / "b" / "c" / "target"; }

  // Only folders and regular files, each on the way to the target or inside it.
  void check() const {
    const auto chain = target().lexically_relative(root_);
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      const auto status = entry.symlink_status();
      FUZZ_CHECK(fs::is_directory(status) || fs::is_regular_file(status), entry.path().string());
      const auto relative = entry.path().lexically_relative(root_);
      const auto [in_chain, in_relative] = std::mismatch(chain.begin(), chain.end(), relative.begin(), relative.end());
      FUZZ_CHECK(in_relative == relative.end() || in_chain == chain.end(), entry.path().string());
    }
  }

 private:
  fs::path root_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::as_text(data, size);
  {
    Scratch scratch;
    (void)(bytes.starts_with("\x1f\x8b") ? shopify::extract_tar_gz(bytes, scratch.target())
                                         : shopify::extract_zip(bytes, scratch.target()));
    scratch.check();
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
