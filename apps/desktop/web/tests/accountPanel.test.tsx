import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { answersInTurn, deferred, settle } from './screen-harness';
import { openAccountPanel, OPEN_ACCOUNT_EVENT } from '../src/lib/accountPanel';
import { price } from '../src/lib/format';
import { AccountPanelHost, usageChart } from '../src/screens/account/AccountPanel';

const backend = fakeBackend();
const DAY = 86_400;
const NOW = Date.UTC(2026, 11, 17, 15, 0, 0);
const today = Math.floor(NOW / 1000 / DAY) * DAY;

const overview = (total = 0, extra: Record<string, unknown> = {}) => ({
  email: 'anna@example.com',
  balance: { monthly: 0, packs: total, total },
  allowance: 150,
  usage: [],
  packs: [
    { id: 'p500', credits: 500, priceUsd: 18, label: '500 credits', note: 'Best value' },
    { id: 'p100', credits: 100, priceUsd: 4.5, label: '100 credits' },
  ],
  ...extra,
});

beforeEach(() => {
  backend.reset();
  backend.on('account_overview', overview());
});

async function open(part: string) {
  const before = document.createElement('button');
  before.textContent = 'before';
  document.body.append(before);
  before.focus();
  render(<AccountPanelHost account={{ signedIn: true, lastError: null }} />);
  await settle();
  act(() => window.dispatchEvent(new CustomEvent(OPEN_ACCOUNT_EVENT, { detail: part })));
  await settle();
  return before;
}

describe('usage chart and prices', () => {
  it('draws 30 bars at 2 % without use', () => {
    const chart = usageChart([], NOW);
    expect(chart.bars).toHaveLength(30);
    expect(chart.bars.every((b) => b.height === 2)).toBe(true);
    expect(chart.sum).toBe(0);
  });

  it('gives a small day 8 %, keeps the later entry of a day and drops days outside the 30', () => {
    const usage = [
      { day: today, credits: 20 },
      { day: today - DAY, credits: 1 },
      { day: today - 2 * DAY + 3600, credits: 5 },
      { day: today - 2 * DAY, credits: 20 },
      { day: today - 30 * DAY, credits: 999 },
    ];
    const chart = usageChart(usage, NOW);
    expect(chart.bars.slice(-3).map((b) => b.height)).toEqual([100, 8, 100]);
    expect(chart.sum).toBe(41);
  });

  it.each([
    [18, '$18'],
    [4.5, '$4.50'],
    [12.99, '$12.99'],
  ])('price %d reads %s', (usd, text) => expect(price(usd)).toBe(text));
});

describe('AccountPanelHost', () => {
  it('opens on credits with focus on Close, and closes on Escape giving focus back', async () => {
    const before = await open('credits');
    const dialog = screen.getByRole('dialog', { name: 'Your account' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));
    expect(screen.getByRole('button', { name: 'Credits' }).getAttribute('aria-current')).toBe('page');
    expect(dialog.querySelector('.qm-usage')!.getAttribute('aria-label')).toBe('0 credits used in 30 days');
    expect(screen.getByText('$18, added to your balance. Best value')).toBeTruthy();
    expect(screen.getByText('$4.50, added to your balance')).toBeTruthy();
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(before);
    before.remove();
  });

  it('an unknown part opens with no tab marked and the Account content', async () => {
    await open('billing');
    expect(screen.getByText('Signed in as anna@example.com')).toBeTruthy();
    for (const tab of ['Credits', 'Account']) expect(screen.getByRole('button', { name: tab }).getAttribute('aria-current')).toBeNull();
  });

  it('turns on deletion on the trimmed lower-case match and sends the address as typed', async () => {
    backend.on('account_delete', { signedIn: false, lastError: null });
    await open('data');
    const field = screen.getByLabelText('Your email, to confirm');
    const remove = () => screen.getByRole('button', { name: 'Delete account' }) as HTMLButtonElement;
    expect(screen.getByText('Type your email to turn on Delete account.')).toBeTruthy();
    fireEvent.change(field, { target: { value: 'anna@' } });
    expect(screen.getByText("That doesn't match your email yet.")).toBeTruthy();
    expect(remove().disabled).toBe(true);
    fireEvent.change(field, { target: { value: 'Anna@Example.com ' } });
    expect(remove().disabled).toBe(false);
    fireEvent.click(remove());
    await settle();
    expect(backend.calls('account_delete').map((c) => c.args.confirm)).toEqual(['Anna@Example.com ']);
  });

  it('shows an action\u2019s notice or error and reloads the overview after success', async () => {
    backend.on('account_export', '/home/a/Downloads/quillmere-account.json');
    await open('data');
    fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    await settle();
    expect(screen.getByRole('status').textContent).toContain('Saved to Downloads as quillmere-account.json.');
    expect(backend.calls('account_overview')).toHaveLength(2);
    backend.on('account_export', () => Promise.reject('Error: The downloads folder is full.'));
    fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('The downloads folder is full.');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('keeps the older overview on show until the new one arrives', async () => {
    await open('credits');
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    const later = deferred();
    backend.on('account_overview', () => later.promise);
    act(() => openAccountPanel('credits'));
    await settle();
    expect(document.querySelector('.qm-balance-number')!.textContent).toBe('0');
    later.resolve(overview(1390));
    await settle();
    expect(document.querySelector('.qm-balance-number')!.textContent).toBe('1,390');
  });

  it.each([
    [{ kind: 'credits', back: false }, 'Thanks! The credits are in your balance.', true],
    [{ kind: 'credits', back: true }, null, false],
    [{ kind: 'plan', back: false }, null, true],
  ])('after payment:done %j the notice is %j', async (payload, notice, afterCheckout) => {
    await open('credits');
    backend.on('account_buy_credits', null);
    fireEvent.click(screen.getAllByRole('button', { name: /^Buy / })[0]);
    await settle();
    expect(screen.getByRole('status').textContent).toContain('Finish paying in the window that opened.');
    backend.emit('payment:done', payload);
    await settle();
    expect(screen.queryByRole('status')?.textContent.trim() ?? null).toBe(notice);
    expect(backend.calls('account_overview').at(-1)!.args).toEqual({ afterCheckout });
  });

  it('the out-of-credits dialog turns into \u201cYou\u2019re all set\u201d once the balance grows', async () => {
    backend.on('account_overview', answersInTurn([overview(0), overview(0), overview(500)]));
    backend.on('account_buy_credits', null);
    await open('limit');
    expect(screen.getByRole('heading', { name: "You're out of credits" })).toBeTruthy();
    expect(screen.getByText('Payments are handled by Polar in a secure window.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Buy 500 credits' }));
    await settle();
    expect(screen.getByText("Finish paying in the window that opened. This updates when you're done.")).toBeTruthy();
    backend.emit('payment:done', { kind: 'credits', back: false });
    await settle();
    expect(screen.getByRole('heading', { name: "You're all set" })).toBeTruthy();
    expect(screen.getByText('500 credits are ready. Pick up where you left off.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Back to chat' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
