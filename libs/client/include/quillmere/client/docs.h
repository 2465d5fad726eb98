#pragma once
// The documentation search of the maker's service: POST "/ai/docs" {"query"}
// answered by {"results": [{"title", "url", "content"}]}.
#include <string_view>
#include <vector>

#include "quillmere/async/result.h"
#include "quillmere/client/api.h"
#include "quillmere/protocol/docs.h"

namespace quillmere::client {

class Account;

// Reads a successful reply strictly: an object whose `results` is an array of
// objects, each with the three members as strings; other members are ignored
// and a member given twice is refused.
ApiResult<std::vector<protocol::DocsResult>> read_docs_results(long status, std::string_view body);

// Sends `query` as it is (the caller trims it). Every failure (not signed in,
// network, a refused or unreadable reply) is the client's sentence.
Result<std::vector<protocol::DocsResult>> search_docs(const Account& account, std::string_view query);

}  // namespace quillmere::client
