#pragma once
// One result type for fallible calls: a value or one plain error text.
#include <expected>
#include <string>

namespace quillmere {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace quillmere
