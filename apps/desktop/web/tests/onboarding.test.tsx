import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { advance, deferred, settle } from './screen-harness';
import { followsNameRule, freeName, nameFieldText, Onboarding, stepDuration, ThemePicker } from '../src/screens/onboarding/Onboarding';
import type { Project, StoreTheme } from '../src/lib/types';

const backend = fakeBackend();
const ready = { ready: true, supported: true, nodeVersion: '22.23.3', shopifyCliVersion: '3.80.1' };
const project: Project = { id: 'p1', name: 'aurora-coffee', path: '/p/aurora-coffee', storeDomain: 'aurora-coffee.myshopify.com', createdAt: 1 };
const theme = (id: number, role = 'unpublished', name = `Theme ${id}`): StoreTheme => ({ id, name, role, previewUrl: '', editorUrl: '' });

beforeEach(() => {
  backend.reset();
  backend.on('runtime_status', ready);
  backend.on('store_normalize', (args: { input: string }) => args.input.toLowerCase());
  backend.on('store_check', null);
});
afterEach(() => vi.useRealTimers());

const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));
const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;

// Walks from the toolchain step to step 2, with the store or skipping it.
async function toThemeStep(store: string | null) {
  render(<Onboarding onDone={vi.fn()} />);
  await settle();
  click('Continue');
  await settle();
  if (store === null) {
    click('Skip for now');
  } else {
    fireEvent.change(screen.getByPlaceholderText('your-store'), { target: { value: store } });
    click(/Sign in with Shopify/);
    await settle();
    click('Continue');
  }
  await settle();
}

describe('project names', () => {
  it.each([
    ['My Store', 'my-store'],
    ['a  b\tc', 'a-b-c'],
    ['my_store', 'my_store'],
  ])('typing %j leaves %j', (typed, kept) => expect(nameFieldText(typed)).toBe(kept));

  it.each([
    ['my-store', true],
    ['9lives', true],
    ['-store', false],
    ['my_store', false],
    ['a'.repeat(63), true],
    ['a'.repeat(64), false],
    ['', false],
  ])('%j follows the rule: %s', (name, ok) => expect(followsNameRule(name)).toBe(ok));

  it.each([
    ['aurora', [], 'aurora'],
    ['aurora', ['aurora', 'aurora-2'], 'aurora-3'],
    ['a'.repeat(63), ['a'.repeat(63)], 'a'.repeat(61) + '-2'],
    ['', ['x'], ''],
  ])('the free name for %j beside %j is %j', (base, taken, free) => expect(freeName(base, taken)).toBe(free));

  it.each([
    [1234, '1.2s'],
    [0, '0.0s'],
    [45_060, '45.1s'],
  ])('%d ms reads %s', (ms, text) => expect(stepDuration(ms)).toBe(text));
});

describe('ThemePicker', () => {
  it.each([
    [6, 'Show 2 more themes'],
    [5, 'Show 1 more theme'],
  ])('with %d themes offers %j', async (count, label) => {
    backend.on('store_themes', Array.from({ length: count }, (_, i) => theme(i + 1)));
    const onChoose = vi.fn();
    render(<ThemePicker store="s.myshopify.com" chosen={null} onChoose={onChoose} onLoaded={vi.fn()} />);
    await settle();
    expect(document.querySelectorAll('.qm-theme-option')).toHaveLength(4 + 1);
    click(label);
    expect(document.querySelectorAll('.qm-theme-option')).toHaveLength(count + 1);
    // No live theme: Dawn is preselected.
    expect(onChoose).toHaveBeenCalledWith(null);
  });

  it('preselects the live theme, and drops an answer for a store it no longer shows', async () => {
    const first = deferred();
    backend.on('store_themes', (args: { store: string }) => (args.store === 'a.myshopify.com' ? first.promise : [theme(2, 'live', 'Dawn')]));
    const onChoose = vi.fn();
    const view = render(<ThemePicker store="a.myshopify.com" chosen={null} onChoose={onChoose} onLoaded={vi.fn()} />);
    await settle();
    view.rerender(<ThemePicker store="b.myshopify.com" chosen={null} onChoose={onChoose} onLoaded={vi.fn()} />);
    await settle();
    first.resolve([theme(1, 'live', 'Old')]);
    await settle();
    expect(onChoose.mock.calls.map(([t]) => t?.name ?? null)).toEqual(['Dawn']);
    expect(screen.queryByText('Old')).toBeNull();
  });

  it('offers Dawn with the error when the themes can\u2019t be read', async () => {
    backend.on('store_themes', () => Promise.reject('Error: Shopify CLI timed out'));
    const onLoaded = vi.fn();
    render(<ThemePicker store="s.myshopify.com" chosen={null} onChoose={vi.fn()} onLoaded={onLoaded} />);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe("Couldn't load your store's themes, so you can start from Dawn for now. Shopify CLI timed out");
    expect(screen.getByText('Start fresh with Dawn')).toBeTruthy();
    expect(onLoaded).toHaveBeenCalled();
  });
});

describe('Onboarding', () => {
  it('without a store: "Name your theme", an empty name and storeDomain null, a blank brief as null', async () => {
    backend.on('project_create', project);
    await toThemeStep(null);
    expect(screen.getByRole('heading', { name: 'Name your theme' })).toBeTruthy();
    const name = screen.getByLabelText('Name in Quillmere') as HTMLInputElement;
    expect(name.value).toBe('');
    expect(button('Create theme').disabled).toBe(true);
    fireEvent.change(name, { target: { value: 'my_store' } });
    expect(screen.getByRole('alert').textContent).toBe('Use lowercase letters, numbers and dashes, like aurora-coffee.');
    fireEvent.change(name, { target: { value: 'My Store' } });
    fireEvent.blur(screen.getByLabelText('Name in Quillmere'));
    expect(screen.getByText('my-store', { selector: 'strong' })).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText(/Specialty coffee/), { target: { value: '   ' } });
    click('Create theme');
    await settle();
    expect(backend.calls('project_create').map((c) => c.args.request)).toEqual([
      { name: 'my-store', storeDomain: null, brief: null, sourceTheme: null },
    ]);
  });

  it('with a store: the handle as name, the live theme, then the rows and Continue focused once ready', async () => {
    backend.on('store_themes', [theme(7, 'unpublished', 'Sale'), theme(9, 'live', 'Aurora live')]);
    const create = deferred();
    backend.on('project_create', () => create.promise);
    await toThemeStep('Aurora-Coffee');
    expect(backend.calls('store_normalize').map((c) => c.args.input)).toEqual(['Aurora-Coffee.myshopify.com']);
    expect(screen.getByRole('heading', { name: 'Choose your theme' })).toBeTruthy();
    expect(screen.getByText('aurora-coffee', { selector: 'strong' })).toBeTruthy();
    // The drawing names the page's own choices, the chosen one marked.
    expect([...document.querySelectorAll('.qm-drawing-theme')].map((d) => d.textContent)).toEqual(['Sale', 'Aurora live', 'Start fresh with Dawn']);
    expect(document.querySelector('.qm-drawing-theme.current')!.textContent).toBe('Aurora live');
    click('Use this theme');
    await settle();
    const request = backend.calls('project_create')[0].args.request as { sourceTheme: { id: number } };
    expect(request.sourceTheme.id).toBe(9);
    expect(screen.getByText('Copy \u201cAurora live\u201d from your store')).toBeTruthy();
    backend.emit('setup:progress', { step: 'clone', label: 'Copying Aurora live', status: 'done', detail: '231 files', ms: 1234 });
    backend.emit('setup:progress', { step: 'git', label: 'Undo history', status: 'running', detail: null, ms: null });
    await settle();
    expect(document.querySelector('[data-step="clone"]')!.textContent).toContain('1.2s');
    expect(document.querySelector('[data-step="git"]')!.getAttribute('data-status')).toBe('running');
    expect(button('Continue').disabled).toBe(true);
    create.resolve(project);
    await settle();
    expect(screen.getByRole('heading', { name: 'aurora-coffee is ready' })).toBeTruthy();
    expect(document.activeElement).toBe(button('Continue'));
  });

  it("suggests a name no project's folder has, and checks a typed name as it is shown", async () => {
    backend.on('projects_list', [project]);
    backend.on('store_themes', [theme(9, 'live', 'Aurora live')]);
    await toThemeStep('aurora-coffee');
    expect(screen.getByText('aurora-coffee-2', { selector: 'strong' })).toBeTruthy();
    click('Rename');
    fireEvent.change(screen.getByLabelText('Name in Quillmere'), { target: { value: 'aurora-coffee' } });
    expect(screen.getByRole('alert').textContent).toBe('A folder named aurora-coffee already exists. Choose another project name.');
    expect(button('Use this theme').disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Name in Quillmere'), { target: { value: 'aurora-coffee-two' } });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(button('Use this theme').disabled).toBe(false);
  });

  it('shows "Still copying…" from 45 s, and going back after a failure starts step 2 afresh', async () => {
    backend.on('store_themes', [theme(9, 'live', 'Aurora live')]);
    const create = deferred();
    backend.on('project_create', () => create.promise);
    await toThemeStep('aurora-coffee');
    vi.useFakeTimers();
    click('Rename');
    fireEvent.change(screen.getByLabelText('Name in Quillmere'), { target: { value: 'renamed' } });
    click('Use this theme');
    await settle();
    backend.emit('setup:progress', { step: 'clone', label: 'Copying', status: 'running', detail: null, ms: null });
    await advance(40_000, 1000);
    expect(document.querySelector('[data-step="clone"] .qm-setup-time')!.textContent).toMatch(/^(39|40)s$/);
    expect(screen.queryByText('Big themes take a little longer. Still copying…')).toBeNull();
    await advance(6000, 1000);
    expect(screen.getByText('Big themes take a little longer. Still copying…')).toBeTruthy();
    backend.emit('setup:progress', { step: 'clone', label: 'Copying', status: 'failed', detail: 'The store refused', ms: null });
    create.reject('Only the live theme or an unpublished theme can be copied');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Only the live theme or an unpublished theme can be copied');
    expect(document.querySelector('[data-step="clone"]')!.getAttribute('data-status')).toBe('failed');
    click('Back');
    await settle();
    expect(screen.getByText('aurora-coffee', { selector: 'strong' })).toBeTruthy();
    expect((screen.getByPlaceholderText(/Specialty coffee/) as HTMLTextAreaElement).value).toBe('');
    expect((document.querySelector('.qm-theme-option input') as HTMLInputElement).checked).toBe(true);
  });
});
