// Renders the guard's cases with liquidjs the way a storefront would, for the
// browser proof: settings, snippets and objects answer with what an attacker
// would have put there (a "<", a scheme's first half, another website), and
// Shopify's filters and tags get small stand-ins that make the markup Shopify
// makes.
// Usage: node render_cases.js <cases.json> <out.json>; cases is
// [{"id": text, "template": text}], out is {id: html} (a case that doesn't
// render maps to null).
'use strict';
const fs = require('fs');
const path = require('path');
const { Liquid } = require(path.join(process.env.LIQUIDJS_DIR || '.', 'node_modules/liquidjs'));

const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const snippets = { 'lt.liquid': '<', 'gt.liquid': '>' };
const engine = new Liquid({
  templates: snippets, extname: '.liquid', strictFilters: false, strictVariables: false, ownPropertyOnly: false,
});

const CDN = 'https://cdn.shopify.com/s/files/1/0000/0001';
const attr = (v) => String(v ?? '').replace(/&/g, '&amp;').replace(/"/g, '&quot;');
const keywords = (args) => args.filter(Array.isArray);
const attrs = (args) => keywords(args).map(([k, v]) => ` ${k}="${attr(v)}"`).join('');

engine.registerFilter('asset_url', (name) => `//cdn.shopify.com/s/files/1/0000/0001/t/1/assets/${name}`);
for (const name of ['file_url', 'shopify_asset_url', 'global_asset_url']) {
  engine.registerFilter(name, (file) => `${CDN}/files/${file}`);
}
for (const name of ['image_url', 'img_url', 'asset_img_url', 'file_img_url', 'product_img_url']) {
  engine.registerFilter(name, (image) => `${CDN}/files/${image && image.src ? image.src : 'image.png'}`);
}
engine.registerFilter('image_tag', (url, ...args) => `<img src="${attr(url)}"${attrs(args)}>`);
engine.registerFilter('img_tag', (url) => `<img src="${attr(url)}">`);
engine.registerFilter('stylesheet_tag', (url) => `<link href="${attr(url)}" rel="stylesheet" type="text/css" media="all">`);
engine.registerFilter('script_tag', (url) => `<script src="${attr(url)}" type="text/javascript"></script>`);
engine.registerFilter('preload_tag', (url) => `<link href="${attr(url)}" rel="preload">`);
engine.registerFilter('link_to', (text, url) => `<a href="${attr(url)}">${text}</a>`);
engine.registerFilter('t', (key) => String(key));
engine.registerFilter('money', (v) => `$${v}`);
engine.registerFilter('base64_decode', (v) => Buffer.from(String(v), 'base64').toString('utf8'));
engine.registerFilter('url_decode', (v) => decodeURIComponent(String(v).replace(/\+/g, ' ')));

// Tags whose body Shopify handles itself: the body up to the end tag.
function parseBody(name) {
  return function parse(token, remain) {
    this.tpls = [];
    const stream = this.liquid.parser.parseStream(remain);
    stream.on('tag:end' + name, () => stream.stop()).on('template', (t) => this.tpls.push(t)).on('end', () => {
      throw new Error(`tag ${token.getText()} not closed`);
    });
    stream.start();
  };
}
const dropped = (name) => ({ parse: parseBody(name), * render() {} });
const wrapped = (name, open, close) => ({
  parse: parseBody(name),
  * render(ctx, emitter) {
    emitter.write(open);
    yield this.liquid.renderer.renderTemplates(this.tpls, ctx, emitter);
    emitter.write(close);
  },
});
engine.registerTag('schema', dropped('schema'));
engine.registerTag('javascript', wrapped('javascript', '<script>', '</script>'));
engine.registerTag('stylesheet', wrapped('stylesheet', '<style>', '</style>'));
engine.registerTag('style', wrapped('style', '<style data-shopify>', '</style>'));
engine.registerTag('form', wrapped('form', '<form method="post" action="/cart/add">', '</form>'));
engine.registerTag('paginate', wrapped('paginate', '', ''));
for (const name of ['section', 'sections', 'content_for']) {
  engine.registerTag(name, { parse() {}, * render() {} });
}

// Whatever a template reads: the values an attacker would choose. A name says
// which half of an attack it is; anything else is another website's address.
const hostile = (name) => {
  if (name === 'lt') return '<';
  if (name === 'gt') return '>';
  if (name === 's' || name === 'scheme') return 'javascript';
  if (name === 'shopify_attributes') return 'data-shopify-editor-block="1"';
  if (name.endsWith('width') || name.endsWith('height') || name.startsWith('padding') || name === 'size') return 100;
  return '//evil.example/x';
};
const object = () =>
  new Proxy({}, {
    get(target, key) {
      if (typeof key !== 'string') return undefined;
      if (key === 'settings' || key === 'blocks') return object();
      if (key === 'id') return 'case';
      if (key === 'src') return 'image.png';
      return hostile(key);
    },
    has() { return true; },
  });
const scope = new Proxy({ forloop: { first: true } }, {
  get(target, key) {
    if (typeof key !== 'string') return undefined;
    if (key in target) return target[key];
    if (['settings', 'section', 'block', 'product', 'shop', 'collection', 'card_product', 'image', 'link'].includes(key)) {
      return object();
    }
    if (key === 'routes') return { root_url: '/', cart_url: '/cart', account_login_url: '/account/login' };
    return hostile(key);
  },
  has(target, key) { return typeof key === 'string'; },
});

(async () => {
  const out = {};
  for (const c of cases) {
    try {
      out[c.id] = await engine.parseAndRender(c.template, scope);
    } catch (err) {
      out[c.id] = null;
      process.stderr.write(`${c.id}: ${err && err.message ? err.message : err}\n`);
    }
  }
  fs.writeFileSync(process.argv[3], JSON.stringify(out));
})();
