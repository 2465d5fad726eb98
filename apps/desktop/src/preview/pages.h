#pragma once
// The preview bar's list of typical store pages, with a real product and
// collection read from the dev server when it answers.
#include <optional>
#include <string>

#include "preview/server.h"
#include "quillmere/http/client.h"

namespace quillmere::desktop {

// {template, label, path}, members in that order.
struct PreviewPage {
  std::string template_name;
  std::string label;
  std::string path;
};

std::vector<PreviewPage> preview_page_list(const std::optional<std::string>& product,
                                           const std::optional<std::string>& collection);
Json preview_pages_json(const std::vector<PreviewPage>& pages);

// The `handle` of the first object in the document's array `key` whose
// handle is a text; none on any failure (no reply, not JSON, no such entry).
std::optional<std::string> fetch_preview_samples(const http::Client& client, const Result<std::string>& address,
                                                 const std::string& key);

// Waits up to about 10 s for the dev server's address (timer pauses, no
// thread held), then reads one product and five collections from it at once
// on the blocking pool, and hands the list to `done`. Never fails for the dev
// server's sake. The form without `done` waits for it.
void preview_pages(shell::App& app, std::function<void(Result<Json>)> done);
Result<Json> preview_pages(shell::App& app);

}  // namespace quillmere::desktop
