#pragma once
// What the service's HTTP status codes mean to its clients.

namespace quillmere::client {

// A 2xx answer.
inline bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace quillmere::client
