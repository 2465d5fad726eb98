// Command round trips and interface file serving.
//
// 1. `app_info` from the page through the bridge, the access check and the
//    dispatch, beside the same bridge answering a call with no check and no
//    dispatch (the in-memory shell, so only our own work is measured). Aim:
//    within 1.2x of the bare echo.
// 2. The entry page and its script served from the Brotli table, beside the
//    same files kept uncompressed. Aim: within 1.1x.
//
// Run: build/release/bench/qm_bench_dispatch
#include <benchmark/benchmark.h>

#include <map>

#include "app/access.h"
#include "app/config.h"
#include "app/embedded.h"
#include "commands/dispatch.h"
#include "page.h"
#include "quillmere/shell/fake_shell.h"

namespace {

using namespace quillmere;

bench::Page page_with(bool dispatch) {
  return bench::Page([dispatch](shell::Builder& builder) {
    if (dispatch) {
      builder.invoke_handler(desktop::dispatch_command)
          .access_check(desktop::command_access_check(desktop::access_rules(), std::nullopt));
    } else {
      builder.invoke_handler([](shell::App&, shell::Invocation& call) {
        call.responder.resolve(shell::Json::object());
        return true;
      });
    }
  });
}

void round_trips(benchmark::State& state, bool dispatch) {
  bench::Page page = page_with(dispatch);
  page.within([&] {
    auto& view = *page.shell->fake_webview("main");
    for (auto _ : state) {
      const auto id = view.call("app_info");
      page.shell->drain();
      if (!view.answer(id)) state.SkipWithError("no answer");
      view.deliveries.clear();
    }
  });
}

void BM_AppInfoThroughAccessAndDispatch(benchmark::State& state) { round_trips(state, true); }
void BM_BareBridgeEcho(benchmark::State& state) { round_trips(state, false); }
BENCHMARK(BM_AppInfoThroughAccessAndDispatch);
BENCHMARK(BM_BareBridgeEcho);

const char* kPaths[] = {"/", "/assets/placeholder.js"};

void BM_ServeFromBrotliTable(benchmark::State& state) {
  const auto assets = desktop::interface_assets();
  const auto csp = desktop::csp_directives();
  for (auto _ : state)
    for (const char* path : kPaths) benchmark::DoNotOptimize(desktop::serve_embedded_file(assets, path, csp));
}

void BM_ServeUncompressed(benchmark::State& state) {
  const auto assets = desktop::interface_assets();
  const auto csp = desktop::csp_directives();
  std::map<std::string, std::string, std::less<>> plain;
  for (const auto& file : assets.files) plain.emplace(std::string(file.path), *desktop::decompress(file));
  for (auto _ : state) {
    for (const char* path : kPaths) {
      // The same lookup and policy, with the bytes copied instead of decompressed.
      auto served = desktop::serve_embedded_file(desktop::EmbeddedAssets{}, path, csp);
      const std::string key = std::string_view(path) == "/" ? "/index.html" : path;
      desktop::ServedFile file{key, desktop::content_type_for(key), plain.find(key)->second, std::nullopt};
      if (key.ends_with(".html")) file.csp = desktop::csp_header(csp, {});
      benchmark::DoNotOptimize(served);
      benchmark::DoNotOptimize(file);
    }
  }
}
BENCHMARK(BM_ServeFromBrotliTable);
BENCHMARK(BM_ServeUncompressed);

}  // namespace

BENCHMARK_MAIN();
