/*
 * Gives the model a head start on smaller requests, either with a ready section file placed in the
 * project or with a playbook to follow. Both offers depend on the prompt and the theme's style,
 * show the merchant a finished card, and return text for the model. Big requests get neither.
 */
#include "quillmere/agent/planning/offers.h"

#include "quillmere/agent/project_files.h"
#include "quillmere/agent/planning/playbooks.h"
#include "quillmere/files/files.h"

namespace quillmere::agent::planning {
namespace {

namespace fs = std::filesystem;

// Both events carry the same id so the result closes the card the first one opened. The id is
// copied into the first and moved into the second, so their order matters here.
void send_card(protocol::EventSink& sink, std::string id, std::string name, std::string_view summary) {
  sink.emit(protocol::ToolUseEvent{id, std::move(name), std::string(summary)});
  sink.emit(protocol::ToolResultEvent{std::move(id), true});
}

// Writes the body at the template's path without following a link there or at
// the sections folder, so the write can't land outside the project.
bool write_template(const fs::path& project_path, const std::string& relative, const std::string& body) {
  // The link test has to come before create_directories, which accepts a link to a folder as an
  // existing folder. symlink_status looks at the link itself instead of its target.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(project_path / "sections", ec))) return false;
  fs::create_directories(project_path / "sections", ec);
  if (ec) return false;
  return files::write_file_no_follow(project_path / relative, body, fs::perms(0644)).has_value();
}

}  // namespace

// A file already at the template's path is left untouched: no approval, no write, and installed
// stays unset, yet the card and note still go out. A refused approval or failed write ends with no
// offer and no card.
std::optional<TemplateOffer> offer_section_template(const fs::path& project_path, std::string_view prompt,
                                                    bool big_request, const ApproveChange& approve,
                                                    protocol::EventSink& sink) {
  if (big_request) return std::nullopt;
  const auto* section = choose_section_template(prompt);
  if (!section || theme_style(project_path) != ThemeStyle::Sections) return std::nullopt;

  TemplateOffer offer;
  offer.section = section;
  const auto relative = section_template_path(*section);
  std::error_code ec;
  // exists() follows a link: a dangling one counts as no file, and the write
  // below refuses it.
  if (!fs::exists(project_path / relative, ec)) {
    // When the settings can't be read, the color schemes are adapted against empty text instead of
    // giving up the offer.
    std::string settings_data;
    if (auto text = read_project_file(project_path / "config" / "settings_data.json")) settings_data = std::move(*text);
    const auto body = adapt_color_schemes(section->body(), settings_data);
    // With no approve callback set, the write goes ahead unasked. The approval shows the adapted
    // body, the same text that is then written.
    if (approve && !approve(ChangeApproval{"write_file", {{"path", relative}, {"content", body}}})) {
      return std::nullopt;
    }
    if (!write_template(project_path, relative, body)) return std::nullopt;
    offer.installed = InstalledTemplate{relative, section_template_type(*section)};
  }
  send_card(sink, "template-" + std::string(section->id), "Section template", section->title);
  offer.note = section_template_note(*section, prompt);
  return offer;
}

// Writes nothing to the project, so it needs no approval.
std::optional<std::string> offer_playbook(const fs::path& project_path, std::string_view prompt, bool big_request,
                                          protocol::EventSink& sink) {
  if (big_request) return std::nullopt;
  const auto playbook = select_playbook(prompt, theme_style(project_path));
  if (!playbook) return std::nullopt;
  send_card(sink, "playbook-" + playbook->guide.id, "Playbook", playbook->guide.title);
  return playbook_note(*playbook);
}

}  // namespace quillmere::agent::planning
