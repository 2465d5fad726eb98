#pragma once
// Ready-made help offered to a request before the model starts: a section of
// the built-in library installed into the theme, and a built-in playbook. Each
// is shown to the merchant as a tool card and handed to the model as a note.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/agent/planning/section_templates.h"
#include "quillmere/protocol/agent_event.h"

namespace quillmere::agent::planning {

// A change that waits for the merchant before it is made, described as the
// tool call it stands for (so the tool framework's approval can title and show
// it like that call): the tool's name and its arguments.
struct ChangeApproval {
  std::string tool;
  nlohmann::json arguments;
};

// Answers true when the merchant allowed the change; false when they declined
// or the approval was abandoned.
using ApproveChange = std::function<bool(const ChangeApproval&)>;

// What the checks need to know about a template this request wrote.
struct InstalledTemplate {
  std::string path;          // "sections/qm-<id>.liquid"
  std::string section_type;  // "qm-<id>"
};

struct TemplateOffer {
  const SectionTemplate* section = nullptr;
  std::optional<InstalledTemplate> installed;  // set only when this request wrote the file
  std::string note;                            // for the conversation, "[Quillmere] A tested section…"
};

// Offers the library section that fits the prompt, on a sections theme and
// for a request that isn't big. A missing section file is installed first:
// when `approve` is set (a permission mode that reserves every change for the
// merchant) the merchant is asked first, as for a write_file of that path; a
// refusal, or a write that fails, drops the offer. An existing file is left
// unchanged and still offered. Sends the "Section template" card.
std::optional<TemplateOffer> offer_section_template(const std::filesystem::path& project_path,
                                                    std::string_view prompt, bool big_request,
                                                    const ApproveChange& approve, protocol::EventSink& sink);

// Offers the playbook that fits the prompt, for a request that isn't big: sends
// the "Playbook" card and answers the note for the conversation.
std::optional<std::string> offer_playbook(const std::filesystem::path& project_path, std::string_view prompt,
                                          bool big_request, protocol::EventSink& sink);

}  // namespace quillmere::agent::planning
