// Renders a Liquid template with liquidjs and small stand-ins for Shopify's
// image_url, image_tag and asset_url filters.
// Usage: node render.js <job.json>, where the job is
// {"template": text, "snippets": {name: text}, "context": {...}}; the output
// goes to standard output.
'use strict';
const fs = require('fs');
const path = require('path');
const { Liquid } = require(path.join(process.env.LIQUIDJS_DIR || '.', 'node_modules/liquidjs'));

const job = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const templates = {};
for (const [name, text] of Object.entries(job.snippets || {})) templates[name + '.liquid'] = text;
const engine = new Liquid({ templates, extname: '.liquid', strictFilters: true });

// Keyword arguments arrive as [name, value] pairs.
const keywords = (args) => args.filter(Array.isArray);
const escapeAttr = (v) => String(v ?? '').replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

engine.registerFilter('image_url', (image, ...args) => {
  const width = keywords(args).find(([k]) => k === 'width');
  return `https://cdn.test/${image && image.src}?width=${width ? width[1] : ''}`;
});
engine.registerFilter('image_tag', (url, ...args) => {
  const attrs = keywords(args).map(([k, v]) => ` ${k}="${escapeAttr(v)}"`).join('');
  return `<img src="${escapeAttr(url)}"${attrs}>`;
});
engine.registerFilter('asset_url', (name) => `//cdn.test/assets/${name}`);

engine.parseAndRender(job.template, job.context || {}).then(
  (out) => process.stdout.write(out),
  (err) => {
    process.stderr.write(String(err && err.message ? err.message : err) + '\n');
    process.exit(1);
  },
);
