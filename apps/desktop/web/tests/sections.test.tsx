import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { settle } from './screen-harness';
import { libraryPage, matchTemplates, SectionsPanel, toggleFilter, type SectionTemplate } from '../src/workspace/SectionsPanel';

const backend = fakeBackend();
beforeEach(() => backend.reset());

const template = (id: string, title: string, extra: Partial<SectionTemplate> = {}): SectionTemplate => ({
  id,
  title,
  description: '',
  category: 'Social proof',
  tags: [],
  keywords: [],
  installed: false,
  usable: true,
  ...extra,
});
const spotlight = template('testimonial-spotlight', 'Testimonial spotlight', { description: 'One big quote', tags: ['photos', 'text'], keywords: ['customer photo'] });
const logos = template('logo-list', 'Logo list', { category: 'Story', description: 'Press logos', tags: ['text'] });
const tote = template('product-spotlight', 'Product spotlight', { category: 'Products', tags: ['photos', 'products'], installed: true });
const all = [spotlight, logos, tote];

describe('matching sections', () => {
  it.each([
    ['quote photo', ['testimonial-spotlight']],
    ['PHOTO quote', ['testimonial-spotlight']],
    ['quotes', []],
    ['', ['testimonial-spotlight', 'logo-list', 'product-spotlight']],
    ['story', ['logo-list']],
  ])('%j finds %j', (text, ids) => expect(matchTemplates(all, text, []).map((t) => t.id)).toEqual(ids));

  it.each([
    [['photos'], ['testimonial-spotlight', 'product-spotlight']],
    [['no-photos'], ['logo-list']],
    [['photos', 'products'], ['product-spotlight']],
    [['installed'], ['product-spotlight']],
  ] as const)('filters %j keep %j', (filters, ids) => expect(matchTemplates(all, '', [...filters]).map((t) => t.id)).toEqual(ids));

  it('turns the photo filters off against each other', () => {
    expect(toggleFilter(['photos', 'products'], 'no-photos')).toEqual(['products', 'no-photos']);
    expect(toggleFilter(['no-photos'], 'no-photos')).toEqual([]);
  });

  it.each([
    ['/', 'home page'],
    ['/collections/summer', 'collection page'],
    ['/account/login', 'this page'],
    ['/products/x?variant=1', 'product page'],
  ])('on %s the page is %j', (path, page) => expect(libraryPage(path)).toBe(page));
});

describe('SectionsPanel', () => {
  it('asks the chat for the page the preview shows, and offers to build what isn\u2019t there', async () => {
    backend.on('section_templates_list', all);
    const onAsk = vi.fn();
    render(<SectionsPanel projectId="p1" onAsk={onAsk} onClose={vi.fn()} />);
    expect(screen.getByText('Loading sections…')).toBeTruthy();
    await settle();
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual(['Social proof', 'Story', 'Products']);
    backend.emit('preview:loaded', { path: '/collections/summer' });
    await settle();
    fireEvent.click(screen.getAllByRole('button', { name: 'Use this section' })[1]);
    expect(onAsk).toHaveBeenLastCalledWith('Add the Logo list section from the section library to the collection page.');
    backend.emit('preview:loaded', { path: '/' });
    await settle();
    fireEvent.change(screen.getByLabelText('Search sections'), { target: { value: ' gift wrap ' } });
    expect(screen.getByText('No section matches "gift wrap".')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Ask Quillmere AI to build it' }));
    expect(onAsk).toHaveBeenLastCalledWith('Build a new section for the home page: gift wrap.');
    fireEvent.click(screen.getByRole('button', { name: 'Clear search and filters' }));
    expect(screen.getByText('3 sections')).toBeTruthy();
  });

  it('counts matches per tab while narrowing, and warns when nothing fits the theme', async () => {
    backend.on('section_templates_list', all.map((t) => ({ ...t, usable: false })));
    render(<SectionsPanel projectId="p1" onAsk={vi.fn()} onClose={vi.fn()} />);
    await settle();
    expect(screen.getByText('These are made for Dawn-style themes. For your theme, ask Quillmere AI to build one.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Uses photos' }));
    const tabs = screen.getByRole('navigation', { name: 'Section categories' });
    expect([...tabs.querySelectorAll('button')].map((b) => [b.textContent, b.className.includes('empty')])).toEqual([
      ['All 2', false],
      ['Social proof 1', false],
      ['Selling 0', true],
      ['Story 0', true],
      ['Media 0', true],
      ['Products 1', false],
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'No photos needed' }));
    expect(screen.getByRole('button', { name: 'Uses photos' }).getAttribute('aria-pressed')).toBe('false');
    expect(screen.getByText('1 section')).toBeTruthy();
  });

  it('shows a failed load without a leading "Error: "', async () => {
    backend.on('section_templates_list', () => Promise.reject('Error: unknown project'));
    render(<SectionsPanel projectId="p1" onAsk={vi.fn()} onClose={vi.fn()} />);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('unknown project');
    expect(screen.getByText('Loading sections…')).toBeTruthy();
  });
});
