import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { deferred, settle } from './screen-harness';
import { clock, defaultThemeName, PushDialog, PushSuccessDialog, SIGN_IN_AGAIN, type PreflightResult } from '../src/workspace/PushDialog';
import type { Project } from '../src/lib/types';

const backend = fakeBackend();
const project: Project = { id: 'p1', name: 'aurora-coffee', path: '/p', storeDomain: 'aurora-coffee.myshopify.com', createdAt: 1 };
const ok = { items: [{ id: 'check', status: 'ok' as const, text: 'Theme Check found nothing new' }], blocked: false };
const theme = (id: number, name: string) => ({ id, name, role: 'unpublished', previewUrl: null, editorUrl: null });
const preflight = (extra: Partial<PreflightResult> = {}): PreflightResult => ({
  unpublished: ok,
  share: ok,
  live: ok,
  existing: ok,
  themes: [],
  files: 231,
  liveTheme: { id: 1, name: 'Dawn', role: 'live', previewUrl: null, editorUrl: null } as PreflightResult['liveTheme'],
  editorChanges: [],
  ...extra,
});

beforeEach(() => {
  backend.reset();
  backend.on('deploy_history', []);
});
afterEach(() => vi.useRealTimers());

function dialog(props: Partial<Parameters<typeof PushDialog>[0]> = {}) {
  const handlers = { onClose: vi.fn(), onPushed: vi.fn(), onPublished: vi.fn() };
  render(<PushDialog project={project} initial="unpublished" publishTarget={null} {...handlers} {...props} />);
  return handlers;
}
const primary = () => document.querySelector('.qm-push-dialog .qm-button.primary') as HTMLButtonElement;

describe('deploy words', () => {
  it('names the theme with the date, cutting the project name to keep 50 characters', () => {
    const day = new Date(2026, 9, 21);
    expect(defaultThemeName('aurora-coffee', day)).toBe('aurora-coffee (Oct 21)');
    const long = defaultThemeName('x'.repeat(45), day);
    expect(long).toHaveLength(50);
    expect(long.endsWith(' (Oct 21)')).toBe(true);
  });

  it.each([
    [7, '0:07'],
    [62, '1:02'],
    [600.4, '10:00'],
  ])('%d seconds read %s', (s, text) => expect(clock(s)).toBe(text));
});

describe('PushDialog', () => {
  it('a push refused for the sign-in offers to sign in here, not a CLI command', async () => {
    backend.on('deploy_preflight', preflight());
    backend.on('deploy_push', () => Promise.reject('Error: You are not authorized to access this store. Run `shopify auth logout` and try again.'));
    backend.on('store_auth_spawn', () => new Promise(() => {}));
    dialog();
    await settle();
    fireEvent.click(primary());
    await settle(20);
    expect(screen.getByRole('alert').textContent).toBe(SIGN_IN_AGAIN);
    expect(screen.queryByText(/auth logout/)).toBeNull();
    const signIn = screen.getByRole('button', { name: 'Sign in with Shopify' });
    expect(document.activeElement).toBe(signIn);
    fireEvent.click(signIn);
    await settle();
    expect(backend.calls('store_auth_spawn')).toHaveLength(1);
  });

  it('takes the focus, closes on Escape wherever focus is, but not while a push runs', async () => {
    backend.on('deploy_preflight', preflight());
    const push = deferred();
    backend.on('deploy_push', () => push.promise);
    const { onClose } = dialog();
    await settle();
    const box = screen.getByRole('dialog');
    expect(box.contains(document.activeElement)).toBe(true);
    (document.activeElement as HTMLElement).blur();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(primary());
    await settle();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('goes live only once the handle is typed, sending it as typed', async () => {
    backend.on('deploy_preflight', preflight());
    backend.on('deploy_push', { theme: theme(5, 'x'), published: true, files: 1, ms: 1, sha: 'a' });
    const { onPushed } = dialog();
    await settle();
    fireEvent.click(screen.getByRole('radio', { name: /Publish to your live store/ }));
    fireEvent.click(primary());
    expect(screen.getByText(/becomes what customers see on aurora-coffee.myshopify.com. The current live theme \u201cDawn\u201d stays/)).toBeTruthy();
    const publish = () => screen.getByRole('button', { name: 'Publish to live store' }) as HTMLButtonElement;
    expect(publish().disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Store handle'), { target: { value: ' aurora-coffee ' } });
    expect(publish().disabled).toBe(false);
    fireEvent.click(publish());
    await settle();
    expect(backend.calls('deploy_push')[0].args).toMatchObject({ destination: 'live', confirm: ' aurora-coffee ', themeId: null });
    expect(onPushed).toHaveBeenCalledWith(expect.objectContaining({ published: true }), 'live');
  });

  it('keeps the button off while the live check is blocked, and Check again shows the spinner', async () => {
    backend.on('deploy_preflight', preflight({ live: { items: [{ id: 'check', status: 'block', text: '2 new errors' }], blocked: true } }));
    dialog();
    await settle();
    fireEvent.click(screen.getByRole('radio', { name: /Publish to your live store/ }));
    expect(primary().disabled).toBe(true);
    expect(screen.getByText('see Theme health')).toBeTruthy();
    backend.on('deploy_preflight', () => new Promise(() => {}));
    fireEvent.click(screen.getByRole('button', { name: 'Check again' }));
    await settle();
    expect(screen.getByText('Checking your theme and store…')).toBeTruthy();
  });

  it('becomes usable after 30 s without checks, with an empty file count', async () => {
    vi.useFakeTimers();
    backend.on('deploy_preflight', () => new Promise(() => {}));
    backend.on('deploy_push', () => new Promise(() => {}));
    const { onClose } = dialog({ initial: 'share' });
    await settle();
    expect(primary().textContent!.trim()).toBe('Checking…');
    await settle(30_000);
    expect(screen.getByText('The checks are taking a while. You can send it anyway.')).toBeTruthy();
    expect(primary().textContent).toBe('Save & copy link');
    fireEvent.click(primary());
    await settle();
    expect(document.querySelector('.qm-push-running p')!.textContent).toBe(`Uploading  files to \u201c${defaultThemeName('aurora-coffee')}\u201d…`);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('preselects the theme it sent last for "Send to Shopify" only', async () => {
    backend.on('deploy_preflight', preflight({ themes: [theme(40, 'Summer'), theme(12, 'Spring')] }));
    backend.on('deploy_history', [
      { destination: 'unpublished', themeId: 99, themeName: 'Gone', sha: 'a', at: 3 },
      { destination: 'unpublished', themeId: 12, themeName: 'Spring', sha: 'b', at: 2 },
    ]);
    dialog();
    await settle();
    const picker = () => screen.getByLabelText('Save as') as HTMLSelectElement;
    expect(picker().selectedOptions[0].textContent).toBe('Replace \u201cSpring\u201d');
    expect(primary().textContent).toBe('Replace saved theme');
    cleanup();
    dialog({ initial: 'share' });
    await settle();
    expect(picker().selectedOptions[0].textContent).toBe(`A new theme, \u201c${defaultThemeName('aurora-coffee')}\u201d`);
  });

  it('a publish target starts at confirm without checks, and Escape there closes', async () => {
    const { onClose, onPublished } = dialog({ initial: 'live', publishTarget: { themeId: 12, themeName: 'Spring' } });
    await settle();
    expect(backend.calls('deploy_preflight')).toHaveLength(0);
    expect(screen.getByRole('heading', { name: 'Publish \u201cSpring\u201d' })).toBeTruthy();
    const publish = deferred();
    backend.on('deploy_publish', () => publish.promise);
    fireEvent.change(screen.getByLabelText('Store handle'), { target: { value: 'aurora-coffee' } });
    fireEvent.keyDown(screen.getByLabelText('Store handle'), { key: 'Enter' });
    await settle();
    expect(screen.getByText('Publishing…')).toBeTruthy();
    publish.reject('Error: Only themes pushed from this project can be published here.');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Only themes pushed from this project can be published here.');
    expect(onPublished).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
  });

  it('brings theme editor changes in and checks again', async () => {
    const editor = { items: [{ id: 'editor', status: 'warn' as const, text: '2 files changed in the theme editor' }], blocked: false };
    backend.on('deploy_preflight', preflight({ unpublished: editor, editorChanges: ['a', 'b'] }));
    backend.on('deploy_pull_editor', { brought: ['sections/footer-group.json'], conflicts: ['templates/index.json'] });
    dialog();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Bring them in' }));
    await settle();
    expect(screen.getByText('Brought in 1 file')).toBeTruthy();
    expect(backend.calls('deploy_preflight')).toHaveLength(2);
  });
});

describe('PushSuccessDialog', () => {
  it("shows the warning of a deploy that reached the store but wasn't recorded", () => {
    const warning = "Your theme is on the store, but Quillmere couldn't add it to this project's deploy history (No space left on device), so it may not be offered here later.";
    render(
      <PushSuccessDialog
        projectId="p1"
        store="aurora-coffee.myshopify.com"
        result={{ theme: theme(5, 'Spring'), published: true, files: 1, ms: 1, sha: 'a', warning }}
        copied={false}
        onPublish={() => {}}
        onClose={() => {}}
      />,
    );
    expect(screen.getByText('Your theme is live!', { selector: 'h2' })).toBeTruthy();
    expect(screen.getByText(warning)).toBeTruthy();
  });
});
