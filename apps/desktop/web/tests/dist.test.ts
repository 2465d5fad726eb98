// The release build: exactly the files the program embeds, and nothing of
// the development mode inside them.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const dist = process.env.QM_WEB_DIST_DIR;

function files(dir: string, base = ''): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(path.join(dir, e.name), `${base}/${e.name}`) : [`${base}/${e.name}`],
  );
}

describe.skipIf(!dist)('release bundle', () => {
  const all = dist ? files(dist).sort() : [];
  const hash = '[A-Za-z0-9_-]{8}';

  const scripts = all.filter((f) => f.endsWith('.js'));
  const entry = scripts.find((f) => new RegExp(`^/assets/index-${hash}\\.js$`).test(f));

  it('holds the entry page, the scripts, one stylesheet and 22 fonts', () => {
    expect(all).toHaveLength(1 + scripts.length + 1 + 22);
    expect(all).toContain('/index.html');
    expect(scripts.filter((f) => new RegExp(`^/assets/index-${hash}\\.js$`).test(f))).toHaveLength(1);
    for (const f of scripts) expect(f).toMatch(new RegExp(`^/assets/[A-Za-z0-9-]+-${hash}\\.js$`));
    expect(all.filter((f) => new RegExp(`^/assets/index-${hash}\\.css$`).test(f))).toHaveLength(1);
    const fonts = all.filter((f) => new RegExp(`^/assets/[a-z-]+-[a-z0-9-]+-\\d{3}-(normal|italic)-${hash}\\.woff2?$`).test(f));
    expect(fonts).toHaveLength(22);
    const stem = (f: string) => f.replace(new RegExp(`^/assets/(.*)-${hash}\\.(woff2?)$`), '$1.$2');
    expect(fonts.map(stem).sort()).toEqual([
      'geist-mono-cyrillic-400-normal.woff', 'geist-mono-cyrillic-400-normal.woff2',
      'geist-mono-latin-400-normal.woff', 'geist-mono-latin-400-normal.woff2',
      'geist-mono-latin-ext-400-normal.woff', 'geist-mono-latin-ext-400-normal.woff2',
      'geist-mono-symbols2-400-normal.woff', 'geist-mono-vietnamese-400-normal.woff',
      'geist-sans-latin-400-normal.woff', 'geist-sans-latin-400-normal.woff2',
      'geist-sans-latin-500-normal.woff', 'geist-sans-latin-500-normal.woff2',
      'geist-sans-latin-600-normal.woff', 'geist-sans-latin-600-normal.woff2',
      'instrument-serif-latin-400-italic.woff', 'instrument-serif-latin-400-italic.woff2',
      'instrument-serif-latin-400-normal.woff', 'instrument-serif-latin-400-normal.woff2',
      'instrument-serif-latin-ext-400-italic.woff', 'instrument-serif-latin-ext-400-italic.woff2',
      'instrument-serif-latin-ext-400-normal.woff', 'instrument-serif-latin-ext-400-normal.woff2',
    ]);
  });

  it('has an entry page without inline script or style', () => {
    const html = readFileSync(path.join(dist!, 'index.html'), 'utf8');
    expect(html).toMatch(/^<!doctype html>/i);
    expect(html).toContain('<html lang="en">');
    expect(html).toContain('<title>Quillmere</title>');
    expect(html).toMatch(new RegExp(`<script type="module" crossorigin src="/assets/index-${hash}\\.js"></script>`));
    expect(html).toMatch(new RegExp(`<link rel="stylesheet" crossorigin href="/assets/index-${hash}\\.css">`));
    expect(html).toContain('<div id="root"></div>');
    expect(html).not.toMatch(/<script(?![^>]*src=)[^>]*>/);
    expect(html).not.toContain('<style');
  });

  it('preloads the three Geist Sans files every screen\u2019s text uses, after the stylesheet', () => {
    const html = readFileSync(path.join(dist!, 'index.html'), 'utf8');
    const preloads = [...html.matchAll(/<link rel="preload" href="([^"]+)" as="font" type="font\/woff2" crossorigin="">/g)].map((m) => m[1]);
    expect(preloads.map((f) => f.replace(new RegExp(`-${hash}\\.woff2$`), ''))).toEqual(
      [400, 500, 600].map((weight) => `/assets/geist-sans-latin-${weight}-normal`),
    );
    for (const file of preloads) expect(all).toContain(file);
    expect(html.indexOf('rel="preload"')).toBeGreaterThan(html.indexOf('rel="stylesheet"'));
  });

  it('carries no development mocks or sample data', () => {
    for (const file of scripts) {
      const script = readFileSync(path.join(dist!, file), 'utf8');
      for (const sample of ['Sample Goods', 'sample-goods.myshopify.com', 'sample-challenge', 'qm:preview-ready', 'That code didn']) {
        expect(script, `${file}: ${sample}`).not.toContain(sample);
      }
    }
    expect(readFileSync(path.join(dist!, entry!), 'utf8')).toContain('Quit and reopen Quillmere.');
  });

  it('starts the home page without the workspace, whose code comes in a file of its own', () => {
    const start = readFileSync(path.join(dist!, entry!), 'utf8');
    expect(start).toContain('Your stores');
    // The terminal's emulator and the composer belong to the workspace.
    for (const later of ['xterm-rows', 'aria-label":`Message`']) expect(start, later).not.toContain(later);
    const workspace = scripts.find((f) => f.startsWith('/assets/Workspace-'));
    expect(workspace).toBeTruthy();
    expect(readFileSync(path.join(dist!, workspace!), 'utf8')).toContain('xterm-rows');
  });

  it('loads nothing from outside its own origin', () => {
    const css = readFileSync(path.join(dist!, all.find((f) => f.endsWith('.css'))!), 'utf8');
    const urls = [...css.matchAll(/url\(([^)]*)\)/g)].map((m) => m[1].replace(/["']/g, ''));
    expect(urls.length).toBe(22);
    for (const url of urls) expect(url).toMatch(/^\/assets\//);
    for (const name of ['--qm-bg-app:#0a0a0c', '.qm-label-xs']) expect(css.replace(/\s/g, '')).toContain(name);
  });
});
