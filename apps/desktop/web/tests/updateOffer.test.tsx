import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { answersInTurn, deferred, Rejection, settle } from './screen-harness';
import { UPDATE_CHECK_MS, UpdateOffer, updatePercent } from '../src/screens/update/UpdateOffer';
import { overlayCount } from '../src/lib/overlay';

const backend = fakeBackend();
const offer = (version: string) => ({ version, currentVersion: '0.1.34', notes: 'Faster previews.', date: null });

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

function checks(...answers: unknown[]) {
  backend.on('update_check', answersInTurn(answers));
}

describe('UpdateOffer', () => {
  it.each([
    [{ type: 'progress', downloaded: 9_200_000, total: 18_400_000 }, 50],
    [{ type: 'progress', downloaded: 5, total: 0 }, null],
    [{ type: 'progress', downloaded: 5, total: null }, null],
    [{ type: 'progress', downloaded: 30, total: 20 }, 100],
    [{ type: 'started', total: 100 }, null],
  ] as const)('percent of %j is %j', (progress, percent) => expect(updatePercent(progress)).toBe(percent));

  it('checks every six hours: null hides, a new version unfolds, the same stays folded', async () => {
    checks(offer('0.2.0'), offer('0.2.0'), offer('0.3.0'), null);
    render(<UpdateOffer />);
    await settle();
    expect(screen.getByRole('dialog', { name: 'Update Quillmere' }).textContent).toContain('Quillmere 0.2.0 is ready');
    expect(screen.getByText('You have 0.1.34.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(screen.getByRole('button', { name: 'Update to 0.2.0' })).toBeTruthy();
    await settle(UPDATE_CHECK_MS);
    expect(screen.getByRole('button', { name: 'Update to 0.2.0' })).toBeTruthy();
    await settle(UPDATE_CHECK_MS);
    expect(screen.getByRole('dialog').textContent).toContain('Quillmere 0.3.0 is ready');
    await settle(UPDATE_CHECK_MS);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.calls('update_check')).toHaveLength(4);
  });

  it('a failed check only warns and keeps the offer', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    checks(offer('0.2.0'), new Rejection('offline'));
    render(<UpdateOffer docked />);
    await settle();
    await settle(UPDATE_CHECK_MS);
    expect(warn).toHaveBeenCalledWith('update check failed', 'offline');
    expect(screen.getByRole('status').textContent).toContain('Quillmere 0.2.0 is ready.');
    expect(backend.calls('frontend_log')).toHaveLength(0);
    warn.mockRestore();
  });

  it('shows the download, then the failure with Try again', async () => {
    checks(offer('0.2.0'));
    const install = deferred();
    backend.on('update_install', () => install.promise);
    render(<UpdateOffer docked />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    await settle();
    const channel = (backend.calls('update_install')[0].args.onEvent as { __channel__: number }).__channel__;
    backend.channel(channel, 0, { type: 'started', total: null });
    await settle();
    expect(screen.getByRole('status').textContent).toContain('Downloading…');
    backend.channel(channel, 1, { type: 'progress', downloaded: 9_200_000, total: 18_400_000 });
    await settle();
    expect(screen.getByRole('status').textContent).toContain('Downloading 50%');
    expect(screen.queryByRole('button')).toBeNull();
    install.reject('Error: No update to install \u2014 check again.');
    await settle();
    expect(screen.getByRole('status').textContent).toContain("The update didn't install: No update to install \u2014 check again.");
    expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();
  });

  it('the floating card fills 5 % until the size is known', async () => {
    checks(offer('0.2.0'));
    backend.on('update_install', () => new Promise(() => {}));
    render(<UpdateOffer />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    await settle();
    const channel = (backend.calls('update_install')[0].args.onEvent as { __channel__: number }).__channel__;
    backend.channel(channel, 0, { type: 'started', total: null });
    await settle();
    expect((document.querySelector('.qm-progress > span') as HTMLElement).style.width).toBe('5%');
    backend.channel(channel, 1, { type: 'installing' });
    await settle();
    expect((document.querySelector('.qm-progress > span') as HTMLElement).style.width).toBe('100%');
    expect(screen.getByText('Installing. Quillmere restarts in a moment…')).toBeTruthy();
  });

  it('the floating card holds the preview away until folded, and a failed download reads as one', async () => {
    checks(offer('0.2.0'));
    backend.on('update_install', () => Promise.reject('Download request failed with status: 404 Not Found'));
    render(<UpdateOffer />);
    await settle();
    expect(overlayCount()).toBe(1);
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe("The update didn't install: the download didn't work. Check your internet connection and try again.");
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    await settle();
    expect(overlayCount()).toBe(0);
  });
});
