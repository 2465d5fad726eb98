/*
 * Builds the list of store pages the preview offers, filling in a real product and collection
 * where the dev server supplies them. preview_pages polls until the server has a base address or
 * the time runs out, then sampled_pages reads both samples in parallel and preview_page_list puts
 * the list together. Missing samples don't fail the request: the list falls back to fixed paths.
 * The blocking overload waits for the callback one.
 */
#include "preview/pages.h"

#include "quillmere/async/call_and_wait.h"
#include "quillmere/async/pool.h"
#include "quillmere/async/timers.h"
#include "quillmere/http/url.h"
#include "quillmere/text/json.h"

namespace quillmere::desktop {

namespace {

// With the gap below this bounds the wait for the server's address: 40 × 250 ms = 10 seconds.
constexpr int kServerReads = 40;
constexpr std::chrono::milliseconds kServerReadGap{250};
// One product and five collections are small; a bigger body is no sample.
constexpr std::size_t kMaxSampleBytes = 4 * 1024 * 1024;

}  // namespace

// Without a product its entry is left out, giving nine pages instead of ten, while a missing
// collection falls back to "/collections/all".
std::vector<PreviewPage> preview_page_list(const std::optional<std::string>& product,
                                           const std::optional<std::string>& collection) {
  std::vector<PreviewPage> pages;
  pages.push_back({"index", "Home", "/"});
  if (product) pages.push_back({"product", "Product", "/products/" + *product});
  pages.push_back({"collection", "Collection", "/collections/" + collection.value_or("all")});
  pages.push_back({"list-collections", "All collections", "/collections"});
  pages.push_back({"cart", "Cart", "/cart"});
  pages.push_back({"search", "Search", "/search?q=a"});
  pages.push_back({"blog", "Blog", "/blogs/news"});
  pages.push_back({"page.contact", "Contact", "/pages/contact"});
  pages.push_back({"404", "404 page", "/quillmere-404-preview"});
  pages.push_back({"password", "Password page", "/password"});
  return pages;
}

Json preview_pages_json(const std::vector<PreviewPage>& pages) {
  Json out = Json::array();
  for (const auto& page : pages) {
    Json entry = Json::object();
    entry["template"] = page.template_name;
    entry["label"] = page.label;
    entry["path"] = page.path;
    out.push_back(std::move(entry));
  }
  return out;
}

// A bad address, a failed request and unexpected JSON all give no value, so callers can't tell
// them apart. Entries without a text handle are skipped: [{"handle": null}, {"handle": "shoes"}]
// gives "shoes".
std::optional<std::string> fetch_preview_samples(const http::Client& client, const Result<std::string>& address,
                                                 const std::string& key) {
  if (!address) return std::nullopt;
  http::Request request;
  request.url = *address;
  request.set_header("Accept", "application/json");
  auto response = client.send(request);
  if (!response) return std::nullopt;
  auto document = text::parse_json(response->body);
  if (!document || !document->is_object()) return std::nullopt;
  auto list = document->find(key);
  if (list == document->end() || !list->is_array()) return std::nullopt;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    auto handle = entry.find("handle");
    if (handle != entry.end() && handle->is_string()) return handle->get<std::string>();
  }
  return std::nullopt;
}

namespace {

Result<Json> sampled_pages(const std::string& base, std::chrono::milliseconds timeout) {
  http::ClientOptions options;
  options.timeout = timeout;
  // The base may be a plain http address, which an https-only client would refuse.
  options.https_only = false;
  options.max_body_bytes = kMaxSampleBytes;
  std::shared_ptr<http::Client> client;
  // An exception from the constructor becomes an error value, so the caller still gets to hand an
  // answer to `done`.
  try {
    client = std::make_shared<http::Client>(options);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  const Result<std::string> products = http::resolve_url(base, "/products.json?limit=1");
  const Result<std::string> collections = http::resolve_url(base, "/collections.json?limit=5");
  // Both reads at once: this job reads the collections while another reads the product.
  auto product_job =
      async::run_blocking([client, products] { return fetch_preview_samples(*client, products, "products"); });
  auto collection = fetch_preview_samples(*client, collections, "collections");
  // Waits for the other job, which was started before the collections were read, so the total time
  // is about that of the slower read. The result has two layers: the job's own outcome, and inside
  // it the handle that may be missing.
  auto product = product_job.get();
  return preview_pages_json(preview_page_list(product ? *product : std::nullopt, collection));
}

}  // namespace

void preview_pages(shell::App& app, std::function<void(Result<Json>)> done) {
  const PreviewRuntime& runtime = preview_runtime(app);
  auto server = app.state<PreviewServer>();
  async::Poll poll;
  // Without a server this stays false, so the poll runs to its limit before the fallback list is
  // given.
  poll.probe = [server] { return server && server->base_url(); };
  poll.clock = runtime.clock;
  poll.limit = kServerReads * kServerReadGap;
  poll.gap = kServerReadGap;
  poll.pause = runtime.pause;
  // The timeout is copied into the callback, which runs after this function may have returned. The
  // poll's own outcome is ignored: the address is read again, and that reading alone decides
  // between samples and fallback.
  async::poll_until(std::move(poll), [server, timeout = runtime.sample_timeout, done = std::move(done)](bool) {
    const auto base = server ? server->base_url() : std::nullopt;
    if (!base) return done(preview_pages_json(preview_page_list(std::nullopt, std::nullopt)));
    done(sampled_pages(*base, timeout));  // on the blocking pool, where the poll ends
  });
}

// Blocks the calling thread until the callback form answers; if no answer comes, the result is the
// closing error.
Result<Json> preview_pages(shell::App& app) {
  return async::await_answer<Result<Json>>(
             [&app](std::function<void(Result<Json>)> done) { preview_pages(app, std::move(done)); })
      .value_or(fail("the application is closing"));
}

}  // namespace quillmere::desktop
