import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { answersInTurn, settle } from './screen-harness';
import { homeRelativeTime } from '../src/lib/format';
import { OPEN_ACCOUNT_EVENT } from '../src/lib/accountPanel';
import { CREDITS_KEY } from '../src/lib/storage';
import { orderStores, pillState, StoresHome } from '../src/screens/home/StoresHome';
import type { Project, StoresOverview } from '../src/lib/types';

const backend = fakeBackend();
const NOW = Date.UTC(2026, 9, 31, 12, 0, 0);
const now = NOW / 1000;

const older: Project = { id: 'old', name: 'aurora-coffee', path: '/p/a', storeDomain: 'aurora-coffee.myshopify.com', createdAt: now - 86_400 * 30 };
const newer: Project = { id: 'new', name: 'birch-tea', path: '/p/b', storeDomain: null, createdAt: now - 86_400 };
const card = (id: string, editedAt: number | null, changes: StoresOverview['cards'][number]['changes'] = []) => ({
  id,
  theme: 'Dawn',
  editedAt,
  lastChange: null,
  changes,
  thumbnail: null,
});

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers({ now: NOW });
  backend.on('ai_credits', { monthly: 120, packs: 0, total: 120 });
  backend.on('account_overview', { email: 'a@b.c', balance: { monthly: 120, packs: 0, total: 120 }, allowance: 150, usage: [], packs: [] });
  backend.on('sign_out', { signedIn: false, lastError: null });
});
afterEach(() => vi.useRealTimers());

function home(projects: Project[], overview: StoresOverview | null, onOpen = vi.fn(), onNew = vi.fn()) {
  render(<StoresHome projects={projects} overview={overview} version="0.1.34" onOpen={onOpen} onNew={onNew} />);
  return { onOpen, onNew };
}

describe('home page order and times', () => {
  it.each([
    [30, 'just now'],
    [90, '1 min ago'],
    [3600, '1 hour ago'],
    [7200 + 59, '2 hours ago'],
    [36 * 3600, 'yesterday'],
    [3 * 86_400, '3 days ago'],
    [-50, 'just now'],
  ])('%d seconds ago reads %j', (ago, text) => expect(homeRelativeTime(now - ago, NOW)).toBe(text));

  it('shows a date from seven days on', () => {
    expect(homeRelativeTime(now - 10 * 86_400, NOW)).toBe(new Date((now - 10 * 86_400) * 1000).toLocaleDateString(undefined, { month: 'short', day: 'numeric' }));
  });

  it('orders by the last edit, else the creation, keeping ties in list order', () => {
    const overview = { cards: [card('old', now - 3600)], recent: [] };
    expect(orderStores([newer, older], overview).map((p) => p.id)).toEqual(['old', 'new']);
    expect(orderStores([newer, older], null).map((p) => p.id)).toEqual(['new', 'old']);
    const twin = { ...newer, id: 'twin' };
    expect(orderStores([newer, twin], null).map((p) => p.id)).toEqual(['new', 'twin']);
  });

  it.each([
    [29, 'low'],
    [0, 'out'],
    [-3, 'out'],
    [30, null],
  ])('a balance of %d marks the pill %j', (total, state) => expect(pillState(total)).toBe(state));
});

describe('StoresHome', () => {
  it('features the store edited last, with its changes', async () => {
    const overview = {
      cards: [card('old', now - 3600, [
        { projectId: 'old', request: 'Add a video hero', at: now - 90, undone: false },
        { projectId: 'old', request: 'Change the header', at: now - 3 * 86_400, undone: true },
      ]), card('new', null)],
      recent: [],
    };
    const { onOpen, onNew } = home([newer, older], overview);
    await settle();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('aurora-coffee');
    expect(screen.getByText('Edited 1 hour ago')).toBeTruthy();
    expect(document.querySelector('.qm-changes')!.textContent).toBe('Add a video hero 1 min agoChange the header 3 days ago, undone');
    expect(screen.getByRole('heading', { name: 'Other stores 1' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open aurora-coffee' }));
    fireEvent.click(screen.getByRole('button', { name: /^birch-tea/ }));
    fireEvent.click(screen.getByRole('button', { name: /Start another store/ }));
    expect(onOpen.mock.calls.map(([p]) => p.id)).toEqual(['old', 'new']);
    expect(onNew).toHaveBeenCalledTimes(1);
  });

  it('without an overview: sketches, no changes, and "Another store?" for one project', async () => {
    home([newer], null);
    await settle();
    expect(screen.getByText("No AI changes yet. Open the store and describe what you'd like to change.")).toBeTruthy();
    expect(screen.getByText('No store connected yet')).toBeTruthy();
    expect(document.querySelector('.qm-store-sketch')!.textContent).toBe('B');
    expect(screen.getByRole('heading', { name: 'Another store?' })).toBeTruthy();
    expect(document.querySelectorAll('.qm-store-card')).toHaveLength(1);
  });

  it('shows the stored balance first, then asks, and asks again a second after a payment', async () => {
    localStorage.setItem(CREDITS_KEY, JSON.stringify({ total: 29, monthly: 29 }));
    backend.on('ai_credits', answersInTurn([{ monthly: 0, packs: 0, total: 0 }, { monthly: 0, packs: 500, total: 500 }]));
    home([older], null);
    const pill = () => document.querySelector('.qm-credit-pill')!;
    expect(pill().textContent).toBe('29 credits');
    expect(pill().getAttribute('data-state')).toBe('low');
    await settle();
    expect(pill().getAttribute('data-state')).toBe('out');
    backend.emit('payment:done', { kind: 'credits', back: true });
    await settle(2000);
    expect(backend.calls('ai_credits')).toHaveLength(1);
    backend.emit('payment:done', { kind: 'credits', back: false });
    await settle(999);
    expect(backend.calls('ai_credits')).toHaveLength(1);
    await settle(1);
    expect(pill().textContent).toBe('500 credits');
    expect(JSON.parse(localStorage.getItem(CREDITS_KEY)!)).toEqual({ total: 500, monthly: 0 });
    expect(pill().getAttribute('title')).toBe('0 of 150 monthly credits left. Click to see usage or buy more.');
  });

  it('stands a placeholder in for an unknown balance, and keeps it on failure', async () => {
    backend.on('ai_credits', () => Promise.reject('offline'));
    home([older], null);
    await settle();
    expect(document.querySelector('.qm-credit-pill.placeholder')!.getAttribute('aria-hidden')).toBe('true');
  });

  it('the account menu opens the panel, signs out at once and closes on Escape or an outside press', async () => {
    const opened: string[] = [];
    const listener = (event: Event) => opened.push((event as CustomEvent).detail);
    window.addEventListener(OPEN_ACCOUNT_EVENT, listener);
    home([older], null);
    await settle();
    const toggle = screen.getByRole('button', { name: 'Account' });
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByText('Quillmere 0.1.34')).toBeTruthy();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Credits and usage' }));
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(toggle);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(toggle);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(toggle);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Your account' }));
    fireEvent.click(toggle);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sign out' }));
    await settle();
    expect(opened).toEqual(['credits', 'data']);
    expect(backend.calls('sign_out')).toHaveLength(1);
    window.removeEventListener(OPEN_ACCOUNT_EVENT, listener);
  });

  it('the account menu walks with the arrow keys and gives focus back on Escape', async () => {
    home([older], null);
    await settle();
    const toggle = screen.getByRole('button', { name: 'Account' });
    toggle.focus();
    fireEvent.keyDown(toggle, { key: 'ArrowDown' });
    await settle();
    const items = screen.getAllByRole('menuitem');
    expect(document.activeElement).toBe(items[0]);
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(items.at(-1));
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(items[0]);
    fireEvent.keyDown(document.activeElement!, { key: 'End' });
    expect(document.activeElement).toBe(items.at(-1));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(toggle);
  });
});
