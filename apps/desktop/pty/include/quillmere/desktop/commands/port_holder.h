#pragma once
// Who holds a local TCP port, for the sentence the merchant reads when the
// theme dev server's port is taken by another program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::desktop {

// The command name of a process listening on TCP `port` (IPv4 or IPv6, any
// local address), as `proc` (the proc file system) tells it; none when no
// listener is found or its owner can't be read, as another user's process
// can't. Reads files only; never connects.
std::optional<std::string> local_port_holder(std::uint16_t port, const std::filesystem::path& proc = "/proc");

// The sentence for a theme dev server that can't start because another
// program holds its port; names the program when `holder` is known. It never
// carries the address itself: the merchant can act on a program's name, not
// on a port number.
std::string busy_port_text(const std::optional<std::string>& holder);

}  // namespace quillmere::desktop
