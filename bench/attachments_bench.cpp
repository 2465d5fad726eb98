// The attachment check on the largest message the interface can send: six
// pictures of 5 MiB, each with a 1.5 MiB preview, as base64. Beside it, in the
// same run, coreutils' `base64 -d` and `base64 -w0` over the same bytes (one
// run per picture and per preview, as files). The check decodes strictly,
// sniffs the type and encodes again, so it does the work of both commands.
// Aim: faster than the two commands.
//
// Run: build/release/bench/qm_bench_attachments
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "commands/agent_commands.h"
#include "quillmere/testing/sandbox.h"
#include "quillmere/text/base64.h"

namespace {

namespace fs = std::filesystem;
using quillmere::testing::run_command;
using quillmere::testing::TempDir;
using quillmere::workspace::Attachment;
using quillmere::workspace::AttachmentKind;

constexpr std::size_t kPictureBytes = 5 * 1024 * 1024;
constexpr std::size_t kPreviewBytes = 1536 * 1024;
constexpr int kPictures = 6;

// A PNG signature followed by pseudo-random bytes (incompressible, like a photo).
std::string picture(unsigned seed, std::size_t size) {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes.reserve(size);
  while (bytes.size() < size) {
    seed = seed * 1664525u + 1013904223u;
    bytes.push_back(static_cast<char>(seed >> 24));
  }
  return bytes;
}

struct Message {
  TempDir dir;
  std::vector<Attachment> attachments;
  std::vector<std::string> raw_files;      // the decoded bytes, for base64 -w0
  std::vector<std::string> encoded_files;  // the base64 texts, for base64 -d

  Message() {
    for (int i = 0; i < kPictures; ++i) {
      const auto full = picture(static_cast<unsigned>(i) * 2 + 1, kPictureBytes);
      const auto small = picture(static_cast<unsigned>(i) * 2 + 2, kPreviewBytes);
      attachments.push_back(Attachment{"photo-" + std::to_string(i) + ".png", AttachmentKind::Image, "image/png",
                                       quillmere::text::base64_encode(full), quillmere::text::base64_encode(small),
                                       {}});
      for (const auto* bytes : {&full, &small}) {
        const auto index = std::to_string(raw_files.size());
        const fs::path raw = dir.path() / ("raw-" + index);
        const fs::path encoded = dir.path() / ("b64-" + index);
        quillmere::testing::write_text(raw, *bytes);
        quillmere::testing::write_text(encoded, quillmere::text::base64_encode(*bytes));
        raw_files.push_back(raw.string());
        encoded_files.push_back(encoded.string());
      }
    }
  }
};

Message& message() {
  static Message shared;
  return shared;
}

void BM_CheckAttachments(benchmark::State& state) {
  auto& m = message();
  for (auto _ : state) {
    state.PauseTiming();
    auto list = m.attachments;  // the command owns the list it checks
    state.ResumeTiming();
    auto checked = quillmere::desktop::check_attachments(std::move(list));
    if (!checked) state.SkipWithError(checked.error().c_str());
    benchmark::DoNotOptimize(checked);
  }
  state.SetBytesProcessed(state.iterations() * kPictures * static_cast<std::int64_t>(kPictureBytes + kPreviewBytes));
}

void run_each(benchmark::State& state, const std::vector<std::string>& flags, const std::vector<std::string>& files) {
  for (auto _ : state) {
    for (const auto& file : files) {
      auto argv = flags;
      argv.push_back(file);
      auto result = run_command(argv);
      if (result.exit_code != 0) state.SkipWithError("base64 failed");
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetBytesProcessed(state.iterations() * kPictures * static_cast<std::int64_t>(kPictureBytes + kPreviewBytes));
}

void BM_Base64Decode_Coreutils(benchmark::State& state) { run_each(state, {"base64", "-d"}, message().encoded_files); }
void BM_Base64Encode_Coreutils(benchmark::State& state) { run_each(state, {"base64", "-w0"}, message().raw_files); }

BENCHMARK(BM_CheckAttachments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Base64Decode_Coreutils)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Base64Encode_Coreutils)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
