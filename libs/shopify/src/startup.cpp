/*
 * Keeps the runtime folder and the download user agent in one process-wide cell, filled by
 * record_toolchain_values and read by the two getters, which until then fall back to no folder and
 * a plain "Quillmere".
 */
#include "quillmere/shopify/startup.h"

#include "quillmere/shopify/once_value.h"

namespace quillmere::shopify {

namespace {

struct ToolchainValues {
  fs::path runtime_root;
  std::string user_agent;
};

OnceValue<ToolchainValues>& recorded() {
  static OnceValue<ToolchainValues> cell;
  return cell;
}

}  // namespace

bool record_toolchain_values(const fs::path& app_data_dir, std::string_view program_version) {
  return recorded().set({app_data_dir / "runtime", "Quillmere/" + std::string(program_version)});
}

std::optional<fs::path> runtime_root() {
  if (const auto* values = recorded().get()) return values->runtime_root;
  return std::nullopt;
}

std::string download_user_agent() {
  if (const auto* values = recorded().get()) return values->user_agent;
  return "Quillmere";
}

}  // namespace quillmere::shopify
