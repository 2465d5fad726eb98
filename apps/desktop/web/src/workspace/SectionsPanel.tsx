// The section library: ready-made sections the agent can add, searched and
// filtered, each turned into a request to the chat.
import { useEffect, useState } from 'react';
import { Search, X } from 'lucide-react';
import { previewClient, sectionTemplatesClient } from '../lib/clients';
import { errorText } from '../lib/errors';
import { templateForPath } from '../lib/themePaths';

export interface SectionTemplate {
  id: string;
  title: string;
  description: string;
  category: string;
  tags: string[];
  keywords: string[];
  installed: boolean;
  usable: boolean;
}

export const CATEGORIES = ['Social proof', 'Selling', 'Story', 'Media', 'Products'] as const;

export const FILTERS = [
  { id: 'photos', label: 'Uses photos', passes: (t: SectionTemplate) => t.tags.includes('photos') },
  { id: 'no-photos', label: 'No photos needed', passes: (t: SectionTemplate) => !t.tags.includes('photos') },
  { id: 'products', label: 'Shows products', passes: (t: SectionTemplate) => t.tags.includes('products') },
  { id: 'interactive', label: 'Interactive', passes: (t: SectionTemplate) => t.tags.includes('interactive') },
  { id: 'installed', label: 'In your theme', passes: (t: SectionTemplate) => t.installed },
] as const;
export type FilterId = (typeof FILTERS)[number]['id'];

const LIBRARY_PAGE_NAMES: Record<string, string> = {
  index: 'Home page',
  product: 'Product page',
  collection: 'Collection page',
  'list-collections': 'Collections list',
  page: 'Page',
  'page.contact': 'Contact page',
  blog: 'Blog',
  article: 'Blog post',
  cart: 'Cart',
  search: 'Search page',
};

// The page requests name, in lower case: "home page", "this page".
export function libraryPage(path: string): string {
  const key = templateForPath(path.split('?')[0]) ?? 'index';
  return (LIBRARY_PAGE_NAMES[key] ?? 'this page').toLowerCase();
}

export function matchTemplates(templates: SectionTemplate[], text: string, filters: FilterId[]): SectionTemplate[] {
  const words = text.toLowerCase().split(/\s+/).filter(Boolean);
  const active = FILTERS.filter((f) => filters.includes(f.id));
  return templates.filter((t) => {
    const haystack = [t.title, t.description, t.category, ...t.keywords].join(' ').toLowerCase();
    return words.every((w) => haystack.includes(w)) && active.every((f) => f.passes(t));
  });
}

export function toggleFilter(filters: FilterId[], id: FilterId): FilterId[] {
  if (filters.includes(id)) return filters.filter((f) => f !== id);
  const exclusive: Partial<Record<FilterId, FilterId>> = { photos: 'no-photos', 'no-photos': 'photos' };
  return [...filters.filter((f) => f !== exclusive[id]), id];
}

function Drawing({ id }: { id: string }) {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => <i key={i} className="qm-d-line" />);
  const photo = <i className="qm-d-photo" />;
  switch (id) {
    case 'testimonials':
      return (
        <>
          <b>What our customers say</b>
          <div className="qm-d-row">
            {[0, 1, 2].map((i) => (
              <div key={i} className="qm-d-card">
                <small>★★★★★</small>
                {lines(2)}
                <small>Customer name</small>
              </div>
            ))}
          </div>
        </>
      );
    case 'comparison-table':
      return (
        <>
          <b>Why choose us</b>
          <div className="qm-d-table">
            <span /> <small>Us</small> <small>Others</small>
            {['Organic cotton', 'Free returns', 'Made to last'].map((row) => (
              <span key={row} className="qm-d-table-row">
                <small>{row}</small> <small>✓</small> <small>✕</small>
              </span>
            ))}
          </div>
        </>
      );
    case 'logo-list':
      return (
        <>
          <small>As seen in</small>
          <div className="qm-d-row qm-d-marks">
            <em>VOGUE</em> <em>Wired</em> <em>ELLE</em> <em>Kinfolk</em>
          </div>
        </>
      );
    case 'before-after':
      return (
        <>
          <b>See the difference</b>
          <div className="qm-d-row">
            <div className="qm-d-half">Before</div>
            <i className="qm-d-handle" />
            <div className="qm-d-half">After</div>
          </div>
        </>
      );
    case 'testimonial-spotlight':
      return (
        <div className="qm-d-row">
          {photo}
          <div>
            <b>“</b>
            <p>Best purchase I made all year.</p>
            <small>Maya R., verified buyer</small>
          </div>
        </div>
      );
    case 'stats-row':
      return (
        <>
          <b>Loved by people like you</b>
          <div className="qm-d-row">
            <span>
              <b>40k+</b> <small>customers</small>
            </span>
            <span>
              <b>4.9</b> <small>average rating</small>
            </span>
            <span>
              <b>12</b> <small>years making</small>
            </span>
          </div>
        </>
      );
    case 'usp-icons':
      return (
        <>
          <b>Why shop with us</b>
          <div className="qm-d-row">
            <small>◎ Free shipping</small> <small>↺ Easy returns</small> <small>🔒 Secure checkout</small>
          </div>
        </>
      );
    case 'promo-banner':
      return (
        <>
          <small>Limited time</small>
          <b>20% off everything</b>
          <span className="qm-d-row">
            <code>SPRING20</code> <small>Copy</small>
          </span>
        </>
      );
    case 'newsletter-split':
      return (
        <div className="qm-d-row">
          {photo}
          <div>
            <b>Join the list</b>
            {lines(2)}
            <span className="qm-d-field">Your email</span> <small>Subscribe</small>
          </div>
        </div>
      );
    case 'steps':
      return (
        <>
          <b>How it works</b>
          <div className="qm-d-row">
            {['Choose', 'Order', 'Enjoy'].map((step, i) => (
              <span key={step}>
                <small>0{i + 1}</small> {step}
              </span>
            ))}
          </div>
        </>
      );
    case 'image-feature-list':
      return (
        <div className="qm-d-row">
          {photo}
          <div>
            <b>Made to last</b>
            <small>✓ Organic cotton</small>
            <small>✓ Stitched by hand</small>
            <small>✓ Free repairs</small>
          </div>
        </div>
      );
    case 'timeline':
      return (
        <>
          <b>Our story</b>
          <div className="qm-d-timeline">
            <small className="left">2015</small>
            <small className="right">2019</small>
            <small className="left">2024</small>
          </div>
        </>
      );
    case 'video-text':
      return (
        <div className="qm-d-row">
          <i className="qm-d-photo play">▶</i>
          <div>
            <b>See how it's made</b>
            {lines(2)}
            <small>Learn more</small>
          </div>
        </div>
      );
    case 'lookbook-grid':
      return (
        <div className="qm-d-lookbook">
          <i className="qm-d-photo big" />
          {[0, 1, 2, 3].map((i) => (
            <i key={i} className="qm-d-photo" />
          ))}
        </div>
      );
    case 'shop-the-look':
      return (
        <div className="qm-d-row">
          <i className="qm-d-photo">
            <small>1</small> <small>2</small>
          </i>
          <div>
            <b>Shop the look</b>
            <small>Linen shirt</small>
            <small>Canvas tote</small>
          </div>
        </div>
      );
    case 'product-spotlight':
      return (
        <div className="qm-d-row">
          <i className="qm-d-photo">
            <small>Bestseller</small>
          </i>
          <div>
            <b>The Everyday Tote</b>
            <span>
              $48 <s>$64</s>
            </span>
            <small>Shop now</small>
          </div>
        </div>
      );
    default:
      return null;
  }
}

// `startPath`: the page the preview shows as the library opens.
export function SectionsPanel({ projectId, startPath = '/', onAsk, onClose }: { projectId: string; startPath?: string; onAsk: (text: string) => void; onClose: () => void }) {
  const [templates, setTemplates] = useState<SectionTemplate[] | null>(null);
  const [path, setPath] = useState(startPath);
  const [error, setError] = useState<string | null>(null);
  const [tab, setTab] = useState<string>('All');
  const [search, setSearch] = useState('');
  const [filters, setFilters] = useState<FilterId[]>([]);

  useEffect(() => {
    let live = true;
    sectionTemplatesClient.list(projectId).then(
      (list) => live && setTemplates(list),
      (failure: unknown) => live && setError(errorText(failure)),
    );
    const unlisten = previewClient.onLoaded(({ path: loaded }) => setPath(loaded));
    return () => {
      live = false;
      unlisten();
    };
  }, [projectId]);

  const page = libraryPage(path);
  const narrowing = search.trim() !== '' || filters.length > 0;
  const matches = templates ? matchTemplates(templates, search, filters) : [];
  const inTab = (name: string) => (name === 'All' ? matches : matches.filter((t) => t.category === name));
  const shown = inTab(tab);
  const clear = () => {
    setSearch('');
    setFilters([]);
  };
  const card = (t: SectionTemplate) => (
    <li key={t.id} className="qm-section-card">
      <div className="qm-drawing-frame" aria-hidden="true">
        <Drawing id={t.id} />
      </div>
      <p className="qm-body-md-medium">
        {t.title} {t.installed && <span className="qm-badge success">In your theme</span>}
      </p>
      <p className="qm-body-xs qm-muted">{t.description}</p>
      <button type="button" className="qm-button" onClick={() => onAsk(`Add the ${t.title} section from the section library to the ${page}.`)}>
        Use this section
      </button>
    </li>
  );

  return (
    <aside className="qm-sections-panel" aria-label="Section library">
      <header className="qm-row">
        <h2 className="qm-heading-h3">Sections</h2>
        <span className="qm-spacer" />
        <button type="button" className="qm-icon-button" aria-label="Close the section library" onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      <p className="qm-body-sm qm-muted">Tested sections that fit your theme. Pick one and Quillmere AI adds it with your words.</p>
      {templates && templates.length > 0 && templates.every((t) => !t.usable) && (
        <p className="qm-notice qm-body-sm">These are made for Dawn-style themes. For your theme, ask Quillmere AI to build one.</p>
      )}
      <label className="qm-search">
        <Search size={14} aria-hidden="true" />
        <input placeholder="Search sections" aria-label="Search sections" value={search} onChange={(event) => setSearch(event.target.value)} />
      </label>
      <div className="qm-row qm-filters">
        {FILTERS.map((f) => (
          <button key={f.id} type="button" className="qm-chip" aria-pressed={filters.includes(f.id)} onClick={() => setFilters((all) => toggleFilter(all, f.id))}>
            {f.label}
          </button>
        ))}
      </div>
      <nav className="qm-tabs" aria-label="Section categories">
        {['All', ...CATEGORIES].map((name) => {
          const count = inTab(name).length;
          return (
            <button
              key={name}
              type="button"
              className={`qm-tab${narrowing && count === 0 ? ' empty' : ''}`}
              aria-current={tab === name ? 'page' : undefined}
              onClick={() => setTab(name)}
            >
              {name}
              {narrowing && <span className="qm-count"> {count}</span>}
            </button>
          );
        })}
      </nav>
      {error && (
        <p role="alert" className="qm-error qm-body-sm">
          {error}
        </p>
      )}
      {templates === null ? (
        <p className="qm-body-sm qm-muted">Loading sections…</p>
      ) : shown.length === 0 ? (
        <div className="qm-empty">
          <p className="qm-body-sm">{search.trim() ? `No section matches "${search.trim()}".` : 'No section matches these filters.'}</p>
          {narrowing && (
            <button type="button" className="qm-link" onClick={clear}>
              Clear search and filters
            </button>
          )}
          {search.trim() && (
            <button type="button" className="qm-button primary" onClick={() => onAsk(`Build a new section for the ${page}: ${search.trim()}.`)}>
              Ask Quillmere AI to build it
            </button>
          )}
        </div>
      ) : (
        <>
          <p className="qm-row qm-body-xs qm-muted">
            {shown.length} {shown.length === 1 ? 'section' : 'sections'}
            {narrowing && (
              <button type="button" className="qm-link" onClick={clear}>
                Clear
              </button>
            )}
          </p>
          {tab === 'All' && !narrowing ? (
            CATEGORIES.filter((c) => shown.some((t) => t.category === c)).map((c) => (
              <section key={c}>
                <h3 className="qm-label-xs qm-muted">{c}</h3>
                <ul className="qm-section-grid">{shown.filter((t) => t.category === c).map(card)}</ul>
              </section>
            ))
          ) : (
            <ul className="qm-section-grid">{shown.map(card)}</ul>
          )}
        </>
      )}
    </aside>
  );
}
