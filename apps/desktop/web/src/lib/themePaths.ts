// Store paths and theme files in the merchant's words: which template a
// storefront path shows, and what a theme file is called.

// The template key a storefront path is drawn with, or null.
export function templateForPath(path: string): string | null {
  let clean = path.split('?')[0].replace(/\/+$/, '');
  if (clean === '') clean = '/';
  if (clean === '/') return 'index';
  const segments = clean.split('/').filter((s) => s !== '');
  const [first, second, third] = segments;
  switch (first) {
    case 'products':
      return 'product';
    case 'collections':
      return second !== undefined ? 'collection' : 'list-collections';
    case 'pages':
      return second === 'contact' ? 'page.contact' : 'page';
    case 'blogs':
      return third !== undefined ? 'article' : 'blog';
    case 'cart':
      return 'cart';
    case 'search':
      return 'search';
    case 'account':
      return `customers/${second ?? 'account'}`;
    default:
      return null;
  }
}

// The preview bar's names of pages by template key.
export const PAGE_NAMES: Record<string, string> = {
  index: 'Home',
  product: 'Product',
  collection: 'Collection',
  'list-collections': 'All collections',
  cart: 'Cart',
  search: 'Search',
  blog: 'Blog',
  article: 'Blog post',
  page: 'Page',
  'page.contact': 'Contact',
};

function pretty(word: string): string {
  const spaced = word.replace(/[-_.]+/g, ' ').trim();
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

// A theme file as the merchant would name it: "the Image banner section".
export function describeThemePath(path: string): string {
  const clean = path.startsWith('./') ? path.slice(2) : path;
  const slash = clean.indexOf('/');
  const folder = slash < 0 ? clean : clean.slice(0, slash);
  const rest = slash < 0 ? clean : clean.slice(slash + 1);
  const dot = rest.lastIndexOf('.');
  const base = dot < 0 ? rest : rest.slice(0, dot);
  switch (folder) {
    case 'config':
      if (base === 'settings_data') return 'the theme settings';
      if (base === 'settings_schema') return 'the theme settings options';
      return clean;
    case 'templates':
      return base === 'index' ? 'the Home page layout' : `the ${pretty(base)} page layout`;
    case 'sections':
      return base.endsWith('-group') ? `the ${pretty(base.slice(0, -'-group'.length))} area` : `the ${pretty(base)} section`;
    case 'blocks':
      return `the ${pretty(base)} block`;
    case 'snippets':
      return `the ${pretty(base)} snippet`;
    case 'layout':
      return `the ${pretty(base)} layout`;
    case 'locales':
      return base.endsWith('.schema') ? 'the editor labels' : 'the store text';
    case 'assets':
      return rest;
    default:
      return clean;
  }
}
