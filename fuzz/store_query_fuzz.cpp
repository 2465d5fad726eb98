// The store query check, the gate in front of every store data query.
#include <algorithm>

#include "fuzz_support.h"
#include "quillmere/agent/store_query.h"

namespace {

using namespace quillmere::agent;

// The depth of the deepest selection set below these fields (theirs is 0).
std::size_t set_depth(const std::vector<StoreQueryField>& fields) {
  std::size_t deepest = 0;
  for (const auto& field : fields)
    if (!field.children.empty()) deepest = std::max(deepest, 1 + set_depth(field.children));
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto query = quillmere::fuzz::as_text(data, size);
  const auto fields = check_store_query(query);
  if (!fields) {
    FUZZ_CHECK(!fields.error().empty(), query);
    return 0;
  }
  FUZZ_CHECK(!fields->empty(), query);
  FUZZ_CHECK(set_depth(*fields) <= STORE_QUERY_MAX_DEPTH, query);
  return 0;
}
