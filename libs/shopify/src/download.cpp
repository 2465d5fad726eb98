/*
 * Fetches a file into memory over HTTPS and returns it only when its SHA-256 matches the expected
 * hex. The stream handler fills in the status, the declared length and the body while the transfer
 * runs. The checks after it read those variables to tell an unreachable server, a refused request,
 * an oversized file and a broken transfer apart.
 */
#include "quillmere/shopify/download.h"

#include <charconv>
#include <iostream>

#include "quillmere/http/client.h"
#include "quillmere/http/status.h"
#include "quillmere/shopify/digest.h"
#include "quillmere/shopify/startup.h"

namespace quillmere::shopify {

namespace {

// The exact length a reply declares; 0 when it declares none (or nonsense).
std::uint64_t declared_length(const http::ResponseHead& head) {
  const auto value = head.header("Content-Length");
  if (!value || value->empty()) return 0;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  // The whole value must be a number: "12a" parses as 12 but stops early, so it counts as
  // undeclared.
  if (error != std::errc() || end != value->data() + value->size()) return 0;
  return length;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The transfer's own text (a curl message that may carry addresses) goes to
// the log; the merchant reads a sentence to act on.
std::string logged(std::string_view address, const std::string& detail, std::string_view sentence) {
  std::cerr << "[download] " << address.substr(0, address.find('?')) << ": " << detail << std::endl;
  return std::string(sentence);
}

}  // namespace

Result<std::string> download_verified(std::string_view address, std::string_view expected_sha256,
                                      const DownloadOptions& options) {
  http::ClientOptions client_options;
  client_options.user_agent = options.user_agent.empty() ? download_user_agent() : options.user_agent;
  client_options.timeout = options.limit;
  client_options.https_only = true;
  client_options.max_redirects = MAX_DOWNLOAD_REDIRECTS;
  client_options.ca_file = options.ca_file;
  const http::Client client(client_options);

  std::optional<long> status;
  std::uint64_t total = 0;
  std::string body;
  std::string too_big;
  http::StreamHandler handler;
  handler.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    if (!is_success(head.status)) return false;
    total = declared_length(head);
    // The declared length only sizes the buffer. The limit is enforced in on_data on the bytes
    // that arrive, since a reply may declare no length.
    if (total <= options.max_bytes) body.reserve(total);
    return true;
  };
  handler.on_data = [&](std::string_view chunk) {
    if (body.size() + chunk.size() > options.max_bytes) {
      too_big = "the file is larger than the limit of " + std::to_string(options.max_bytes) + " bytes";
      return false;
    }
    body.append(chunk);
    if (options.on_progress) options.on_progress(body.size(), total);
    return true;
  };

  const auto head = client.stream({"GET", std::string(address), {}, {}, {}}, handler);
  if (!status) return fail(logged(address, head.error(), DOWNLOAD_UNREACHABLE));
  // Tested before the transfer's own error, so that a 404 is reported by its status and not as an
  // interruption.
  if (!is_success(*status)) return fail("Couldn't download (" + http::describe_status(*status) + ")");
  if (!head && !too_big.empty()) return fail("The download was interrupted: " + too_big);
  if (!head) return fail(logged(address, head.error(), DOWNLOAD_INTERRUPTED));

  // The comparison is by text and hex_encode writes lowercase, so the expected digest must be
  // lowercase too.
  if (hex_encode(sha256(body)) != expected_sha256) return fail(std::string(DOWNLOAD_MISMATCH));
  return body;
}

}  // namespace quillmere::shopify
