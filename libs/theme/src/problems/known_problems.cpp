// The problems a theme came with, as project onboarding wrote them.
#include <array>

#include "quillmere/files/files.h"
#include "quillmere/text/json.h"
#include "quillmere/theme/problems.h"

namespace quillmere::theme {
namespace {

constexpr std::size_t MAX_FILE_BYTES = 8388608;

using nlohmann::json;

// An element is {"path", "check", "message"} (other members ignored) or
// ["path", "check", "message"].
std::optional<KnownProblem> read_problem(const json& element) {
  std::array<const json*, 3> fields{};
  if (element.is_object()) {
    const std::array<const char*, 3> names = {"path", "check", "message"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto it = element.find(names[i]);
      fields[i] = it == element.end() ? nullptr : &*it;
    }
  } else if (element.is_array() && element.size() == 3) {
    for (std::size_t i = 0; i < 3; ++i) fields[i] = &element[i];
  }
  for (const auto* field : fields) {
    if (!field || !field->is_string()) return std::nullopt;
  }
  return KnownProblem{fields[0]->get<std::string>(), fields[1]->get<std::string>(), fields[2]->get<std::string>()};
}

}  // namespace

std::vector<KnownProblem> load_known_problems(const std::filesystem::path& project_folder) {
  // Never through a link, never waiting on a FIFO, and bounded: the file is
  // the project's own.
  const auto text = files::read_regular_file(project_folder / ".quillmere" / "known-problems.json", MAX_FILE_BYTES);
  if (!text) return {};
  // A member given twice makes the whole file invalid, as any other flaw does.
  const auto document = text::parse_json(*text, {.duplicates = text::Duplicates::Reject});
  if (!document || !document->is_array()) return {};
  std::vector<KnownProblem> problems;
  for (const auto& element : *document) {
    auto problem = read_problem(element);
    if (!problem) return {};
    problems.push_back(std::move(*problem));
  }
  return problems;
}

}  // namespace quillmere::theme
