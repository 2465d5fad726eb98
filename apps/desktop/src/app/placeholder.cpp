/*
 * Serves a small built-in page made of three constant texts: markup, script and style. The markup
 * loads the other two by path, and the script then fills the markup's elements with what it gets
 * through the bridge. The element ids and the two asset paths tie the texts together, so a rename
 * has to be made in each of them.
 */
#include "app/placeholder.h"

namespace quillmere::desktop {

namespace {

// Script and style are linked, not inline, so a policy that allows only 'self' lets them load
// without a hash. A module script runs after the document is parsed, so the elements it looks up
// already exist.
constexpr const char* kIndexHtml = R"HTML(<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>Quillmere</title>
    <script type="module" crossorigin src="/assets/placeholder.js"></script>
    <link rel="stylesheet" crossorigin href="/assets/placeholder.css" />
  </head>
  <body>
    <div id="root">
      <header class="titlebar" data-quillmere-drag-region>
        <span class="brand" data-quillmere-drag-region>Quillmere</span>
        <span class="spacer" data-quillmere-drag-region></span>
        <button id="minimize" aria-label="Minimize">—</button>
        <button id="maximize" aria-label="Maximize">☐</button>
        <button id="close" aria-label="Close">✕</button>
      </header>
      <main>
        <h1>Quillmere</h1>
        <p class="lead">Build your Shopify theme by talking to your own AI agent.</p>
        <dl>
          <dt>Version</dt><dd id="version">…</dd>
          <dt>Account</dt><dd id="account">…</dd>
        </dl>
        <p id="status" class="status">Starting…</p>
      </main>
    </div>
  </body>
</html>
)HTML";

// The account listener is registered before the status is requested, so a change in between is
// still shown. The "Ready" line needs both requests to succeed; the first failure replaces it with
// the error and is also sent to the log, where the empty catch keeps a second failure quiet.
// Values are set as textContent, so markup in them isn't interpreted. A signed-out status with
// lastError "expired" reads "Signed out — expired".
constexpr const char* kScript = R"JS(const bridge = window.__QUILLMERE__;
const show = (id, text) => { document.getElementById(id).textContent = text; };
const describeAccount = (status) =>
  status.signedIn ? 'Signed in' : (status.lastError ? 'Signed out — ' + status.lastError : 'Signed out');

if (!bridge) {
  show('status', 'The desktop bridge is missing.');
} else {
  document.getElementById('minimize').addEventListener('click', () => bridge.window.minimize());
  document.getElementById('maximize').addEventListener('click', () => bridge.window.toggleMaximize());
  document.getElementById('close').addEventListener('click', () => bridge.window.close());
  bridge.listen('account:changed', (event) => show('account', describeAccount(event.payload)));
  Promise.all([
    bridge.invoke('app_info').then((info) => show('version', info.version + ' (' + info.platform + ')')),
    bridge.invoke('account_status').then((status) => show('account', describeAccount(status))),
  ]).then(
    () => show('status', 'Ready. The full interface comes with a later build.'),
    (error) => {
      show('status', String(error));
      bridge.invoke('frontend_log', { message: 'start-up failed: ' + String(error) }).catch(() => {});
    });
}
)JS";

// The root is a full-height column: the title bar keeps its 36 pixels and the automatic margins
// centre the main part in the rest. The spacer takes the bar's free width, which pushes the
// buttons to the right edge.
constexpr const char* kStyle = R"CSS(:root { color-scheme: dark; }
html, body { margin: 0; height: 100%; background: #0A0A0C; color: #E8E8EA;
  font: 15px/1.5 system-ui, sans-serif; }
#root { display: flex; flex-direction: column; height: 100%; }
.titlebar { display: flex; align-items: center; height: 36px; padding: 0 8px; background: #121216;
  user-select: none; border-bottom: 1px solid #1E1E24; }
.brand { font-weight: 600; padding-left: 6px; }
.spacer { flex: 1; align-self: stretch; }
.titlebar button { width: 36px; height: 28px; border: 0; background: transparent; color: inherit; cursor: pointer; }
.titlebar button:hover { background: #24242C; }
#close:hover { background: #C0392B; }
main { margin: auto; max-width: 560px; padding: 32px; }
h1 { font-size: 40px; margin: 0 0 8px; font-weight: 600; letter-spacing: -0.02em; }
.lead { color: #A0A0AA; margin: 0 0 24px; }
dl { display: grid; grid-template-columns: 120px 1fr; gap: 8px 16px; margin: 0 0 24px; }
dt { color: #7A7A86; }
dd { margin: 0; }
.status { color: #7FD1A8; }
)CSS";

}  // namespace

// The paths are compared exactly, and anything else gets the entry page with status 200, so an
// unknown asset path returns HTML and not an error. Only that page carries the policy, which the
// caller passes in as finished header text.
shell::Shell::Response serve_placeholder(const std::string& path, const std::string& csp) {
  if (path == "/assets/placeholder.js") return {200, "text/javascript", kScript, {}};
  if (path == "/assets/placeholder.css") return {200, "text/css", kStyle, {}};
  return {200, "text/html", kIndexHtml, {{"Content-Security-Policy", csp}}};
}

}  // namespace quillmere::desktop
