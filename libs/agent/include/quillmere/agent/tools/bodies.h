#pragma once
// The two tables of the tools' bodies, which each tool's registry row names:
// the host tools, which reach outside the theme or wait for the merchant, and
// the theme tools that the dispatcher runs. A body left unbound answers that
// its tool isn't available; tests bind fakes here.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillmere/agent/approvals.h"
#include "quillmere/agent/host.h"
#include "quillmere/agent/stock.h"
#include "quillmere/agent/tools/output.h"
#include "quillmere/agent/tools/registry.h"
#include "quillmere/agent/turn/context.h"
#include "quillmere/async/result.h"
#include "quillmere/protocol/agent_event.h"
#include "quillmere/workspace/attachments.h"

namespace quillmere::agent::tools {

using Path = std::filesystem::path;
using Json = nlohmann::json;

struct HostToolBodies {
  // Reads and changes the request's found photos and changed paths, and asks
  // the merchant itself in supervised mode before it writes theme files.
  std::function<ToolOutput(TurnContext& turn, const Json& arguments, std::uint64_t now)> use_image;
  std::function<ToolOutput(AgentHost& host, const Json& arguments, FoundPhotos& found_photos)> find_image;
  std::function<ToolOutput(const Path& project_folder, const Json& arguments, std::uint64_t now)> remember;
  // The question waits in `approvals` under the turn's project, until the
  // turn's stop flag is set.
  std::function<ToolOutput(const Json& arguments, PendingApprovals& approvals, std::string_view project_id,
                           protocol::EventSink& sink, const std::atomic<bool>* stop)>
      ask_user;
  std::function<ToolOutput(const Path& project_folder, const Json& arguments,
                           std::span<const workspace::Attachment> attachments)>
      save_image;
  std::function<ToolOutput(AgentHost& host, const Json& arguments)> search_docs;
  std::function<ToolOutput(AgentHost& host, TurnContext& turn, const Json& arguments,
                           PendingPictures& pending_pictures)>
      view_preview;
  std::function<ToolOutput(AgentHost& host, const Json& arguments)> read_store_data;
};

struct ThemeToolBodies {
  ThemeToolBody list_files;
  ThemeToolBody read_file;
  ThemeToolBody search;
  ThemeToolBody find_setting;
  ThemeToolBody find_labels;
  ThemeToolBody edit_file;
  ThemeToolBody set_translations;
  ThemeToolBody add_section;
  ThemeToolBody update_settings;
  ThemeToolBody write_file;
  ThemeToolBody delete_file;
  ThemeToolBody theme_check;  // reads no arguments
};

struct ToolBodies {
  HostToolBodies host;
  ThemeToolBodies theme;
};

// The bodies as the program binds them.
const ToolBodies& builtin_tool_bodies();

// What a call of a tool whose body isn't bound answers.
ToolOutput unavailable_tool_output(std::string_view name);

}  // namespace quillmere::agent::tools
