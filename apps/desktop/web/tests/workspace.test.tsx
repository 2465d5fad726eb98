import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { deferred, settle } from './screen-harness';
import { focused, held, typers, writeControl, written } from './xterm-fake';
import { exitLine, TerminalHost, TerminalPanel } from '../src/workspace/TerminalPanel';
import { healthChip, previewChip, Workspace } from '../src/workspace/Workspace';
import { CHAT_WIDTH_KEY, readChatWidth } from '../src/lib/storage';
import { openAccountPanel } from '../src/lib/accountPanel';
import { AccountPanelHost } from '../src/screens/account/AccountPanel';
import type { Project } from '../src/lib/types';
import { chatStore } from '../src/chat/chatStore';

vi.mock('@xterm/xterm', () => import('./xterm-fake'));
vi.mock('@xterm/addon-fit', () => import('./xterm-fake'));
vi.mock('@xterm/xterm/css/xterm.css', () => ({}));

const backend = fakeBackend();
const project: Project = { id: 'p1', name: 'aurora', path: '/p', storeDomain: 'aurora.myshopify.com', createdAt: 1 };
const cleanReport = { offenses: [], errors: 0, knownErrors: 0, warnings: 0, suggestions: 0, filesChecked: 3 };

beforeEach(() => {
  chatStore.reset();
  backend.reset();
  localStorage.clear();
  written.length = 0;
  focused.length = 0;
  held.length = 0;
  writeControl.hold = false;
  backend.on('theme_check', cleanReport);
  backend.on('sections_outline', { templates: [], groups: [] });
  backend.on('pty_spawn', (args: { kind: { kind: string } }) => (args.kind.kind === 'shell' ? 1 : 2));
});
afterEach(() => vi.useRealTimers());

// Longer than a frame, and than the wait for one that doesn't come.
const FRAME = 100;
const spawns = (kind: string) => backend.calls('pty_spawn').filter((c) => (c.args.kind as { kind: string }).kind === kind);
const channelOf = (call: { args: Record<string, unknown> }) => (call.args.onEvent as { __channel__: number }).__channel__;
const chipText = () => document.querySelector('.qm-workspace-header .qm-chip')!.textContent;

describe('chips and widths', () => {
  it.each([
    [100, 1440, 320],
    [2000, 1440, 1028],
    [500, 1440, 500],
  ])('a saved width of %d in a %d window opens at %d', (saved, windowWidth, width) => {
    localStorage.setItem(CHAT_WIDTH_KEY, String(saved));
    expect(readChatWidth(windowWidth)).toBe(width);
  });
  it.each(['abc', '0', ''])('a saved %j opens at 400', (saved) => {
    localStorage.setItem(CHAT_WIDTH_KEY, saved);
    expect(readChatWidth(1440)).toBe(400);
  });

  it.each([
    ['http://127.0.0.1:9292', false, false, 'Preview on'],
    [null, true, true, 'Needs store password'],
    [null, true, false, 'Starting preview'],
    [null, false, true, 'Preview off'],
  ])('preview chip for %j, running %s, password %s', (url, running, password, text) => expect(previewChip(url, running, password)).toBe(text));

  it.each([
    [null, true, 'Checking theme'],
    [{ ...cleanReport, errors: 1 }, false, '1 theme problem'],
    [{ ...cleanReport, errors: 3 }, true, '3 theme problems'],
    [{ ...cleanReport, knownErrors: 4 }, false, 'Theme healthy'],
    [null, false, 'Theme healthy'],
  ])('health chip %#', (report, checking, text) => expect(healthChip(report, checking)).toBe(text));
});

describe('TerminalHost', () => {
  it('writes the exit faintly and drops keys typed before the id', async () => {
    const id = deferred<number>();
    backend.on('pty_spawn', () => id.promise);
    const onExit = vi.fn();
    render(<TerminalHost projectId="p1" kind="shell" onExit={onExit} />);
    await settle();
    typers.at(-1)!('early');
    id.resolve(4);
    await settle();
    typers.at(-1)!('ls\r');
    await settle();
    expect(backend.calls('pty_write').map((c) => c.args)).toEqual([{ id: 4, data: 'ls\r' }]);
    backend.channel(channelOf(backend.calls('pty_spawn')[0]), 0, { type: 'data', data: 'hello' });
    backend.channel(channelOf(backend.calls('pty_spawn')[0]), 1, { type: 'exit', code: 1 });
    await settle();
    expect(written).toEqual(['hello', '\r\n\x1b[2m[process exited with code 1]\x1b[0m\r\n']);
    expect(exitLine(null)).toBe('\r\n\x1b[2m[process exited]\x1b[0m\r\n');
    expect(onExit).toHaveBeenCalledWith(1);
  });

  it('writes the output in order and acknowledges what the emulator took, also from before the id', async () => {
    const id = deferred<number>();
    backend.on('pty_spawn', () => id.promise);
    render(<TerminalHost projectId="p1" kind="shell" />);
    await settle();
    const channel = channelOf(backend.calls('pty_spawn')[0]);
    backend.channel(channel, 0, { type: 'data', data: 'one ' });
    backend.channel(channel, 1, { type: 'data', data: 'two ' });
    backend.channel(channel, 2, { type: 'data', data: 'th\u{1F600}' });
    await settle(100);
    expect(written).toEqual(['one two th\u{1F600}']);
    expect(backend.calls('pty_ack')).toHaveLength(0);
    id.resolve(4);
    await settle();
    // What the page counts: UTF-16 code units, the emoji two of them.
    expect(backend.calls('pty_ack').map((c) => c.args)).toEqual([{ id: 4, chars: 12 }]);
  });

  it('joins a frame\u2019s output into one write and acknowledges it once written', async () => {
    render(<TerminalHost projectId="p1" kind="shell" />);
    await settle();
    const channel = channelOf(backend.calls('pty_spawn')[0]);
    writeControl.hold = true;
    backend.channel(channel, 0, { type: 'data', data: 'a'.repeat(70000) });
    backend.channel(channel, 1, { type: 'data', data: 'b'.repeat(30000) });
    await settle(100);
    expect(written).toEqual(['a'.repeat(70000) + 'b'.repeat(30000)]);
    const acks = () => backend.calls('pty_ack').map((c) => c.args.chars);
    expect(acks()).toEqual([]);
    while (held.length) held.shift()!();
    await settle();
    expect(acks()).toEqual([100000]);
  });

  it('shows input the terminal couldn\u2019t keep in red, and sends no keys after the exit', async () => {
    backend.on('pty_write', () => Promise.reject('terminal not reading input'));
    render(<TerminalHost projectId="p1" kind="shell" />);
    await settle();
    typers.at(-1)!('x'.repeat(100));
    await settle();
    expect(written).toEqual(['\x1b[31m\r\nterminal not reading input\x1b[0m\r\n']);
    backend.channel(channelOf(backend.calls('pty_spawn')[0]), 0, { type: 'exit', code: 0 });
    await settle();
    typers.at(-1)!('y');
    await settle();
    expect(backend.calls('pty_write')).toHaveLength(1);
  });

  it('kills a terminal whose id arrives after teardown, writing nothing', async () => {
    const id = deferred<number>();
    backend.on('pty_spawn', () => id.promise);
    const view = render(<TerminalHost projectId="p1" kind="theme_dev" />);
    await settle();
    view.unmount();
    id.resolve(9);
    await settle();
    expect(backend.calls('pty_kill').map((c) => c.args.id)).toEqual([9]);
    expect(written).toEqual([]);
  });

  it('switches tabs without restarting either terminal', async () => {
    const onTab = vi.fn();
    const view = render(<TerminalPanel hidden={false} tab="theme_dev" onTab={onTab} onHide={vi.fn()} projectId="p1" devRunning devRun={0} onDevExit={vi.fn()} />);
    await settle();
    view.rerender(<TerminalPanel hidden={false} tab="shell" onTab={onTab} onHide={vi.fn()} projectId="p1" devRunning devRun={0} onDevExit={vi.fn()} />);
    await settle();
    expect(backend.calls('pty_spawn')).toHaveLength(2);
    expect(backend.calls('pty_kill')).toHaveLength(0);
    expect(spawns('shell')[0].args).toMatchObject({ projectId: 'p1', cols: 80, rows: 24 });
  });
});

describe('Workspace', () => {
  const open = async (p: Project = project) => {
    const view = render(
      <>
        <Workspace project={p} platform="linux" onClose={vi.fn()} onConnect={vi.fn()} />
        <AccountPanelHost account={{ signedIn: true, lastError: null }} />
      </>,
    );
    // The preview and the terminal panel come a frame after the workspace is
    // drawn, and the terminals start a frame after that.
    await settle(vi.isFakeTimers() ? FRAME : 0);
    await settle(vi.isFakeTimers() ? FRAME : 0);
    return view;
  };

  it('draws the composer first, the preview and the terminal panel in the frames after it', async () => {
    vi.useFakeTimers();
    render(<Workspace project={project} platform="linux" onClose={vi.fn()} onConnect={vi.fn()} />);
    expect(screen.getByLabelText('Message')).toBeTruthy();
    expect(document.querySelector('.qm-terminal-panel')).toBeNull();
    expect(screen.queryByText('Connecting to your store\u2026')).toBeNull();
    expect(backend.calls('pty_spawn')).toHaveLength(0);
    await settle(FRAME);
    expect(document.querySelector('.qm-terminal-panel')).not.toBeNull();
    expect(screen.getByText('Connecting to your store\u2026')).toBeTruthy();
    await settle(FRAME);
    expect(spawns('theme_dev')).toHaveLength(1);
    expect(spawns('shell')).toHaveLength(1);
  });

  it('takes only its own project\u2019s events, and restarts a stopped server at most twice', async () => {
    vi.useFakeTimers();
    await open();
    expect(chipText()).toBe('Starting preview');
    backend.emit('theme-dev:ready', { projectId: 'other', url: 'http://127.0.0.1:9999' });
    await settle();
    expect(chipText()).toBe('Starting preview');
    backend.emit('theme-dev:ready', { projectId: 'p1', url: 'http://127.0.0.1:9292' });
    await settle();
    expect(chipText()).toBe('Preview on');
    fireEvent.click(screen.getByRole('button', { name: 'Restart preview' }));
    // A new terminal starts a frame after it is drawn.
    await settle(300);
    await settle(FRAME);
    expect(spawns('theme_dev')).toHaveLength(2);
    for (let stop = 0; stop < 3; stop++) {
      const call = spawns('theme_dev').at(-1)!;
      backend.channel(channelOf(call), 0, { type: 'exit', code: 1 });
      await settle(2000);
      await settle(FRAME);
    }
    expect(spawns('theme_dev')).toHaveLength(4);
    expect(chipText()).toBe('Preview off');
  });

  it('says why the preview is off when the theme dev server can\u2019t start, and starts afresh', async () => {
    const busy = 'Another program (nginx) is using the connection the preview needs, so the preview can\u2019t start. Close it, then start the preview again.';
    backend.on('pty_spawn', (args: { kind: { kind: string } }) => (args.kind.kind === 'shell' ? 1 : Promise.reject(busy)));
    await open();
    expect(chipText()).toBe('Preview off');
    expect(screen.getByRole('alert').textContent).toBe(busy);
    expect(spawns('theme_dev')).toHaveLength(1);
    backend.on('pty_spawn', (args: { kind: { kind: string } }) => (args.kind.kind === 'shell' ? 1 : 2));
    fireEvent.click(screen.getByRole('button', { name: 'Start preview' }));
    await settle();
    expect(chipText()).toBe('Starting preview');
    expect(screen.queryByText(busy)).toBeNull();
  });

  it('saves a thumbnail 3 s after the home page loads, and a product page cancels it', async () => {
    vi.useFakeTimers();
    await open();
    backend.emit('preview:loaded', { path: '/?preview_theme_id=1' });
    await settle(3000);
    expect(backend.calls('store_thumbnail_save')).toHaveLength(1);
    backend.emit('preview:loaded', { path: '/' });
    await settle(1000);
    backend.emit('preview:loaded', { path: '/products/x' });
    await settle(5000);
    expect(backend.calls('store_thumbnail_save')).toHaveLength(1);
  });

  it('the rail\u2019s Terminal control and Ctrl+` show and hide the panel, from any view', async () => {
    await open();
    const panel = () => document.querySelector<HTMLElement>('.qm-terminal-panel')!;
    expect(panel().hidden).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Show terminal' }));
    await settle();
    expect(panel().hidden).toBe(false);
    expect(focused).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Hide terminal', pressed: true }).title).toBe('Hide terminal (Ctrl+`)');
    fireEvent.keyDown(window, { key: '`', code: 'Backquote', ctrlKey: true });
    await settle();
    expect(panel().hidden).toBe(true);
    // From another view the shortcut brings the agent view back with the panel.
    fireEvent.click(screen.getByRole('button', { name: 'History' }));
    await settle();
    fireEvent.keyDown(window, { key: '`', code: 'Backquote', ctrlKey: true });
    await settle();
    expect(panel().hidden).toBe(false);
    expect(screen.getByRole('button', { name: 'Quillmere AI & preview' }).getAttribute('aria-current')).toBe('page');
    // The panel's own button hides it; a plain backquote or another modifier does nothing.
    const hides = screen.getAllByRole('button', { name: 'Hide terminal' });
    fireEvent.click(hides.find((b) => b.closest('.qm-terminal-panel'))!);
    await settle();
    expect(panel().hidden).toBe(true);
    fireEvent.keyDown(window, { key: '`', code: 'Backquote' });
    fireEvent.keyDown(window, { key: '`', code: 'Backquote', ctrlKey: true, altKey: true });
    await settle();
    expect(panel().hidden).toBe(true);
    expect(spawns('shell')).toHaveLength(1);
  });

  it('without a store: no deploy buttons and no theme dev terminal', async () => {
    await open({ ...project, storeDomain: null });
    expect(screen.queryByRole('button', { name: 'Send to Shopify' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Share preview' })).toBeNull();
    expect(spawns('theme_dev')).toHaveLength(0);
    expect(spawns('shell')).toHaveLength(1);
    expect(screen.getByText('Connect a store to preview it')).toBeTruthy();
  });

  it('places the preview, parks it under the account panel and closes it for the deploy dialog', async () => {
    backend.on('deploy_preflight', () => new Promise(() => {}));
    backend.on('account_overview', () => new Promise(() => {}));
    await open();
    backend.emit('theme-dev:ready', { projectId: 'p1', url: 'http://127.0.0.1:9292' });
    await settle();
    const opened = backend.calls('preview_open');
    expect(opened).toHaveLength(1);
    expect(opened[0].args).toMatchObject({ url: 'http://127.0.0.1:9292', bounds: { desktopWidth: 1280 } });
    fireEvent.click(screen.getByRole('button', { name: 'Mobile' }));
    await settle();
    expect(backend.calls('preview_set_bounds').at(-1)!.args.bounds).not.toHaveProperty('desktopWidth');
    act(() => openAccountPanel('credits'));
    await settle();
    expect(backend.calls('preview_set_bounds').at(-1)!.args.bounds).toEqual({ x: -10000, y: 0, width: 1, height: 1 });
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await settle();
    expect(backend.calls('preview_set_bounds').at(-1)!.args.bounds).not.toEqual({ x: -10000, y: 0, width: 1, height: 1 });
    expect(backend.calls('preview_open')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Send to Shopify' }));
    await settle();
    expect(backend.calls('preview_close')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(backend.calls('preview_open').map((c) => c.args.url)).toEqual(['http://127.0.0.1:9292', 'http://127.0.0.1:9292']);
  });

  it('shows the still picture the back end sends while the preview is away, and nothing after', async () => {
    await open();
    backend.emit('theme-dev:ready', { projectId: 'p1', url: 'http://127.0.0.1:9292' });
    await settle();
    const still = () => document.querySelector<HTMLImageElement>('.qm-preview-slot .qm-preview-still');
    expect(still()).toBeNull();
    backend.emit('preview:still', { picture: 'data:image/jpeg;base64,QUJD' });
    await settle();
    expect(still()?.getAttribute('src')).toBe('data:image/jpeg;base64,QUJD');
    // The merchant's own preview stays where it was: nothing here moves it.
    const placed = backend.calls('preview_set_bounds').length;
    backend.emit('preview:still', { picture: null });
    await settle();
    expect(still()).toBeNull();
    expect(backend.calls('preview_set_bounds')).toHaveLength(placed);
  });

  it('drags the chat edge to the clamp and saves it; arrows, Shift and double-click', async () => {
    Object.defineProperty(window, 'innerWidth', { value: 1440, configurable: true });
    await open();
    const handle = screen.getByRole('separator', { name: 'Resize chat' });
    fireEvent.pointerDown(handle, { clientX: 400, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientX: 2400, pointerId: 1 });
    expect(handle.getAttribute('aria-valuenow')).toBe('1028');
    expect(localStorage.getItem(CHAT_WIDTH_KEY)).toBeNull();
    fireEvent.pointerUp(handle, { pointerId: 1 });
    expect(localStorage.getItem(CHAT_WIDTH_KEY)).toBe('1028');
    fireEvent.doubleClick(handle);
    expect(localStorage.getItem(CHAT_WIDTH_KEY)).toBe('400');
    fireEvent.keyDown(handle, { key: 'ArrowLeft' });
    expect(handle.getAttribute('aria-valuenow')).toBe('384');
    fireEvent.keyDown(handle, { key: 'ArrowRight', shiftKey: true });
    expect(localStorage.getItem(CHAT_WIDTH_KEY)).toBe('448');
    Object.defineProperty(window, 'innerWidth', { value: 700, configurable: true });
    act(() => window.dispatchEvent(new Event('resize')));
    expect(handle.getAttribute('aria-valuenow')).toBe('320');
    expect(localStorage.getItem(CHAT_WIDTH_KEY)).toBe('448');
  });

  it('turns a pick into the chat\u2019s context and re-marks the section after each load', async () => {
    backend.on('sections_outline', {
      templates: [{ file: 'templates/index.json', key: 'index', name: 'Home page', sections: [{ id: 'banner', kind: 'image-banner', name: 'Image banner' }] }],
      groups: [],
    });
    await open();
    backend.emit('theme-dev:ready', { projectId: 'p1', url: 'http://127.0.0.1:9292' });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /Select to edit/ }));
    await settle();
    expect(backend.calls('preview_inspect').at(-1)!.args).toEqual({ on: true, labels: { banner: 'Image banner' } });
    backend.emit('inspector:select', { sectionId: 'template--1__banner', path: '/', element: { kind: 'Heading', tag: 'h2', selector: 'h2', text: 'Hi' } });
    await settle();
    expect(screen.getByText(/Editing: Heading in Image banner/)).toBeTruthy();
    expect(backend.calls('preview_inspect').at(-1)!.args.on).toBe(false);
    backend.emit('preview:loaded', { path: '/cart' });
    await settle();
    expect(backend.calls('preview_mark').at(-1)!.args).toEqual({ sectionId: 'template--1__banner' });
    fireEvent.click(screen.getByRole('button', { name: 'Remove section context' }));
    await settle();
    expect(backend.calls('preview_mark').at(-1)!.args).toEqual({ sectionId: null });
  });

  it('opens the section library at the page the preview shows', async () => {
    backend.on('section_templates_list', [
      { id: 'logo-list', title: 'Logo list', description: '', category: 'Story', tags: [], keywords: [], installed: false, usable: true },
    ]);
    await open();
    backend.emit('preview:loaded', { path: '/products/tote' });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Section library' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Use this section' }));
    await settle();
    expect(backend.calls('agent_send').at(-1)!.args.prompt).toBe('Add the Logo list section from the section library to the product page.');
  });

  it('shows the later of two overlapping theme checks, whichever lands first', async () => {
    const first = deferred();
    const second = deferred();
    const answers = [first.promise, second.promise];
    backend.on('theme_check', () => answers.shift());
    backend.on('agent_send', () => new Promise(() => {}));
    await open();
    // A change made while the first check still runs starts a second one.
    fireEvent.change(screen.getByLabelText('Message'), { target: { value: 'Add a banner' } });
    fireEvent.keyDown(screen.getByLabelText('Message'), { key: 'Enter' });
    await settle();
    const channel = channelOf(backend.calls('agent_send')[0]);
    backend.channel(channel, 0, { type: 'checkpoint', sha: 'abc1', files: [{ path: 'sections/a.liquid', added: 1, removed: 0 }] });
    await settle();
    expect(backend.calls('theme_check')).toHaveLength(2);
    second.resolve({ ...cleanReport, errors: 2 });
    await settle();
    first.resolve({ ...cleanReport, errors: 0 });
    await settle();
    expect(screen.getByText('2 theme problems')).toBeTruthy();
    expect(screen.queryByText('Theme healthy')).toBeNull();
  });
});
