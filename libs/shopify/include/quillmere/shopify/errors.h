#pragma once
// The error of the Shopify layer; its display is the sentence the merchant reads.
#include <string>
#include <system_error>
#include <variant>

namespace quillmere::shopify {

struct InvalidProjectName {};
struct InvalidStore {};
struct FolderExists {
  std::string name;
};
struct CommandFailed {
  std::string command;  // the step, in a few words
  std::string message;
};
// An operating-system input/output error.
struct Other {
  std::error_code error;
};

using ShopifyError = std::variant<InvalidProjectName, InvalidStore, FolderExists, CommandFailed, Other>;

std::string shopify_error_message(const ShopifyError& error);

}  // namespace quillmere::shopify
