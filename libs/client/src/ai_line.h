#pragma once
// A quick first reading of one line of a streamed model reply: only the
// top-level members that decide what the line is, without building a DOM
// for every small "delta" line.
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/async/result.h"

namespace quillmere::client::detail {

struct LineHead {
  bool is_object = false;
  // The top-level members of these names when they are strings (the later of
  // a repeated member counts, as in the DOM).
  std::optional<std::string> type;
  std::optional<std::string> text;
  std::optional<std::string> error;
  std::optional<std::string> message;
};

// The line read as one JSON value; the error is the JSON reader's message.
Result<LineHead> read_line_head(std::string_view line);

}  // namespace quillmere::client::detail
