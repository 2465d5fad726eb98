#include <charconv>

#include "quillmere/http/client.h"
#include "quillmere/http/status.h"
#include "quillmere/shopify/digest.h"
#include "toolchain_steps.h"

namespace quillmere::shopify::detail {
namespace {

// The exact length a reply declares; 0 when it declares none (or nonsense).
std::uint64_t declared_length(const http::ResponseHead& head) {
  const auto value = head.header("Content-Length");
  if (!value || value->empty()) return 0;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (error != std::errc() || end != value->data() + value->size()) return 0;
  return length;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

Result<std::string> download_node(const ToolchainSettings& settings, InstallChannel& channel) {
  http::ClientOptions options;
  options.user_agent = settings.user_agent;
  options.timeout = settings.download_limit;
  // Release sites answer from a mirror: up to ten redirects are followed,
  // each hop https only. The digest below decides whatever the hops were.
  options.https_only = true;
  options.max_redirects = MAX_DOWNLOAD_REDIRECTS;
  options.ca_file = settings.ca_file;
  const http::Client client(options);

  std::optional<long> status;
  std::uint64_t total = 0;
  std::string body;
  std::string too_big;
  http::StreamHandler handler;
  handler.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    if (!is_success(head.status)) return false;
    total = declared_length(head);
    if (total <= settings.max_archive_bytes) body.reserve(total);
    return true;
  };
  handler.on_data = [&](std::string_view chunk) {
    if (body.size() + chunk.size() > settings.max_archive_bytes) {
      too_big = "the file is larger than the limit of " + std::to_string(settings.max_archive_bytes) + " bytes";
      return false;
    }
    body.append(chunk);
    channel.send({InstallProgress::Step::Download, body.size(), total});
    return true;
  };

  const auto head = client.stream({"GET", node_download_url(settings.download_base), {}, {}, {}}, handler);
  if (!status) return fail("Couldn't download: " + head.error());
  if (!is_success(*status)) return fail("Couldn't download (" + http::describe_status(*status) + ")");
  if (!head) return fail("The download was interrupted: " + (too_big.empty() ? head.error() : too_big));

  const Sha256 digest = sha256(body);
  if (hex_encode(digest) != settings.archive_sha256) {
    return fail("The download didn't match the expected file, so it wasn't used. Try again.");
  }
  return body;
}

}  // namespace quillmere::shopify::detail
