// Development mode's workspace stand-ins: terminals that echo, a preview that
// reports its page loads, canned deploy checks and results, a canned Theme
// Check report and outline, and the sixteen section templates.
const params = new URLSearchParams(typeof location !== 'undefined' ? location.search : '');
const delay = <T,>(value: T, ms: number) => new Promise<T>((resolve) => setTimeout(() => resolve(value), ms));
const fail = (message: string, ms: number) => new Promise<never>((_, reject) => setTimeout(() => reject(message), ms));

type PtyHandler = (event: { type: 'data'; data: string } | { type: 'exit'; code: number | null }) => void;

export function mockTerminals() {
  let nextId = 1;
  const handlers = new Map<number, PtyHandler>();
  return {
    spawn: (_projectId: string, kind: string, _cols: number, _rows: number, onEvent: PtyHandler) => {
      const id = nextId++;
      handlers.set(id, onEvent);
      setTimeout(() => {
        if (kind === 'theme_dev') onEvent({ type: 'data', data: 'Syncing theme #1 on sample-goods.myshopify.com\r\n  Preview your theme: http://127.0.0.1:9292\r\n' });
        else onEvent({ type: 'data', data: 'mock shell \u2014 type to echo\r\n$ ' });
      }, 50);
      return Promise.resolve(id);
    },
    write: (id: number, data: string) => {
      handlers.get(id)?.({ type: 'data', data: data.replace(/\r/g, '\r\n$ ') });
      return Promise.resolve(null);
    },
    resize: () => Promise.resolve(null),
    ack: () => Promise.resolve(null),
    kill: (id: number) => {
      handlers.get(id)?.({ type: 'exit', code: 0 });
      handlers.delete(id);
      return Promise.resolve(null);
    },
  };
}

export const MOCK_PAGES = [
  { template: 'index', label: 'Home', path: '/' },
  { template: 'product', label: 'Product', path: '/products/bag' },
  { template: 'collection', label: 'Collection', path: '/collections/all' },
  { template: 'cart', label: 'Cart', path: '/cart' },
  { template: 'search', label: 'Search', path: '/search?q=a' },
];

export function mockPreview() {
  const loaded = new Set<(p: { path: string }) => void>();
  return {
    pages: () => Promise.resolve(MOCK_PAGES),
    navigate: (path: string) => {
      loaded.forEach((l) => l({ path }));
      return Promise.resolve(null);
    },
    onLoaded: (handler: (p: { path: string }) => void) => {
      loaded.add(handler);
      return () => loaded.delete(handler);
    },
  };
}

const check = (items: { id: string; status: 'ok' | 'warn' | 'block'; text: string }[]) => ({ items, blocked: items.some((i) => i.status === 'block') });

export function mockDeploy() {
  const situation = params.get('push');
  const themes = [
    { id: 40, name: 'Summer sale', role: 'unpublished', previewUrl: 'https://sample-goods.myshopify.com/?preview_theme_id=40', editorUrl: null },
    { id: 12, name: 'Sample Goods (Oct 21)', role: 'unpublished', previewUrl: null, editorUrl: null },
  ];
  const theCheck = situation === 'blocked' ? { id: 'check', status: 'block' as const, text: 'Theme Check found 2 new errors' } : { id: 'check', status: 'ok' as const, text: 'Theme Check found nothing new' };
  const editor = situation === 'ours' ? [{ id: 'editor', status: 'warn' as const, text: '2 files were changed in the theme editor' }] : [];
  const all = [theCheck, { id: 'store', status: 'ok' as const, text: 'Signed in to sample-goods.myshopify.com' }, ...editor];
  return {
    preflight: () =>
      delay(
        {
          unpublished: check(all),
          share: check(all),
          live: check(all),
          existing: check(all),
          themes,
          files: 231,
          liveTheme: { id: 1, name: 'Dawn', role: 'live', previewUrl: null, editorUrl: null },
          editorChanges: situation === 'ours' ? ['sections/footer-group.json', 'config/settings_data.json'] : [],
        } as Record<string, unknown>,
        1200,
      ),
    push: (_p: string, destination: string, name: string, _c: string | null, themeId?: number | null) =>
      situation === 'fail'
        ? fail('Shopify reported errors: sections/hero.liquid: Liquid syntax error', 2500)
        : delay(
            {
              theme: { id: themeId ?? 77, name, role: destination === 'live' ? 'live' : 'unpublished', previewUrl: 'https://sample-goods.myshopify.com/?preview_theme_id=77', editorUrl: 'https://admin.shopify.com/store/sample-goods/themes/77/editor' },
              published: destination === 'live',
              files: 231,
              ms: 2500,
              sha: 'abc1234',
            },
            2500,
          ),
    publish: () => delay(null, 1200),
    pullEditor: () => delay({ brought: ['sections/footer-group.json', 'config/settings_data.json'], conflicts: [] as string[] }, 900),
  };
}

const offense = (severity: string, known: boolean, path: string, line: number, check: string, message: string) => ({
  path,
  check,
  severity,
  line,
  endLine: line,
  message,
  snippet: [{ line, text: '{{ product.title | escape }', hit: true }],
  known,
});

export function mockThemeCheck() {
  const which = params.get('check');
  const offenses =
    which === 'clean'
      ? []
      : which === 'imported'
        ? [offense('error', true, 'sections/header.liquid', 12, 'LiquidHTMLSyntaxError', 'Missing closing tag'), offense('error', true, 'snippets/price.liquid', 4, 'UndefinedObject', 'Unknown object')]
        : [
            offense('error', false, 'sections/image-banner.liquid', 18, 'LiquidHTMLSyntaxError', "Unclosed '{{'"),
            offense('error', true, 'snippets/price.liquid', 4, 'UndefinedObject', 'Unknown object: price_old'),
            offense('warning', false, 'sections/footer.liquid', 40, 'ImgWidthAndHeight', 'Missing width and height attributes'),
            offense('warning', false, 'templates/product.json', 1, 'ValidSchema', 'Setting label is long'),
            offense('info', false, 'layout/theme.liquid', 9, 'RemoteAsset', 'Prefer a local asset'),
            offense('info', false, 'assets/base.css', 120, 'AssetSizeCSS', 'Large stylesheet'),
          ];
  const count = (s: string, known: boolean) => offenses.filter((o) => o.severity === s && o.known === known).length;
  return {
    themeCheck: () =>
      delay({ offenses, errors: count('error', false), knownErrors: count('error', true), warnings: count('warning', false), suggestions: count('info', false), filesChecked: 64 } as unknown, 900),
    sectionsOutline: () =>
      delay(
        {
          templates: [{ file: 'templates/index.json', key: 'index', name: 'Home page', sections: [{ id: 'image_banner', kind: 'image-banner', name: 'Image banner' }, { id: 'featured', kind: 'featured-collection', name: 'Featured collection' }] }],
          groups: [{ file: 'sections/header-group.json', key: 'header-group', name: 'Header', sections: [{ id: 'header', kind: 'header', name: 'Header' }] }],
          library: [],
        } as unknown,
        150,
      ),
  };
}

const TEMPLATE_ROWS: [string, string, string, string[]][] = [
  ['testimonials', 'Testimonials', 'Social proof', ['text']],
  ['comparison-table', 'Comparison table', 'Selling', ['text']],
  ['logo-list', 'Logo list', 'Social proof', ['photos']],
  ['before-after', 'Before and after', 'Media', ['photos', 'interactive']],
  ['testimonial-spotlight', 'Testimonial spotlight', 'Social proof', ['photos', 'text']],
  ['stats-row', 'Stats row', 'Story', ['text']],
  ['usp-icons', 'Reasons to buy', 'Selling', ['text']],
  ['promo-banner', 'Promo banner', 'Selling', ['text', 'interactive']],
  ['newsletter-split', 'Newsletter with photo', 'Selling', ['photos', 'interactive']],
  ['steps', 'How it works', 'Story', ['text']],
  ['image-feature-list', 'Image with features', 'Story', ['photos', 'text']],
  ['timeline', 'Timeline', 'Story', ['text']],
  ['video-text', 'Video with text', 'Media', ['photos']],
  ['lookbook-grid', 'Lookbook grid', 'Media', ['photos']],
  ['shop-the-look', 'Shop the look', 'Products', ['photos', 'products']],
  ['product-spotlight', 'Product spotlight', 'Products', ['photos', 'products']],
];

export function mockSectionTemplates() {
  return TEMPLATE_ROWS.map(([id, title, category, tags]) => ({
    id,
    title,
    description: `A ready-made ${title.toLowerCase()} section.`,
    category,
    tags,
    keywords: id === 'testimonials' ? ['customer reviews section', 'customer quotes'] : [],
    installed: id === 'testimonials',
    usable: true,
  })) as unknown[];
}
