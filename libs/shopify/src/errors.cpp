/*
 * Turns a Shopify error into the sentence shown for it. The error is a variant, and std::visit
 * calls the lambda that fits the kind it holds; a kind that no lambda accepts doesn't compile.
 */
#include "quillmere/shopify/errors.h"

#include "quillmere/shopify/store_domain.h"

namespace quillmere::shopify {

namespace {

// Joins several lambdas into one callable by inheriting from each and exposing its call operator,
// so that overload resolution picks one by argument type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string shopify_error_message(const ShopifyError& error) {
  return std::visit(Overloaded{
                        [](const InvalidProjectName&) -> std::string {
                          return "Project names use lowercase letters, numbers and dashes (max 63).";
                        },
                        [](const InvalidStore&) -> std::string {
                          const std::string ending(STORE_DOMAIN_ENDING);
                          return "Enter the store's " + ending.substr(1) + " domain, e.g. your-store" + ending;
                        },
                        [](const FolderExists& e) -> std::string {
                          return "A folder named " + e.name + " already exists. Choose another project name.";
                        },
                        [](const CommandFailed& e) -> std::string { return e.command + " failed: " + e.message; },
                        [](const Other& e) -> std::string { return e.error.message(); },
                    },
                    error);
}

}  // namespace quillmere::shopify
