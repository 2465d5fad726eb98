import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { answersInTurn, deferred, Rejection, settle } from './screen-harness';
import { progressValue, setupFailureText, SetupGate, ToolchainSetup } from '../src/screens/setup/ToolchainSetup';
import { ToolchainStep } from '../src/screens/onboarding/Onboarding';
import type { RuntimeStatus, ToolStatus } from '../src/lib/types';

const backend = fakeBackend();
const ready: RuntimeStatus = { ready: true, supported: true, nodeVersion: '22.23.3', shopifyCliVersion: '3.80.1' };
const missing: RuntimeStatus = { ...ready, ready: false };
const unsupported: RuntimeStatus = { ...ready, ready: false, supported: false };

beforeEach(() => backend.reset());

// Answers runtime_status from a list, one answer per call.
function statuses(...answers: (RuntimeStatus | Rejection)[]) {
  backend.on('runtime_status', answersInTurn(answers));
}

describe('ToolchainSetup', () => {
  it.each([
    [{ kind: 'download', done: 0, total: 0 }, 0],
    [{ kind: 'download', done: 12_500_000, total: 50_000_000 }, 25],
    [{ kind: 'download', done: 60, total: 50 }, 100],
    [{ kind: 'install' }, 100],
    [{ kind: 'checking' }, 0],
  ] as const)('progress of %j is %d', (phase, value) => expect(progressValue(phase)).toBe(value));

  it.each([
    ["Error: The app's data folder isn't available", "The app's data folder isn't available."],
    ['  Try again?  ', 'Try again?'],
    ['Stop!', 'Stop!'],
    ['Done.', 'Done.'],
  ])('failure %j reads %j', (error, text) => expect(setupFailureText(error)).toBe(text));

  it('reports a ready toolchain at once, installing nothing', async () => {
    statuses(ready);
    const onStatus = vi.fn();
    render(<ToolchainSetup onStatus={onStatus} />);
    await settle();
    expect(screen.getByText('The Shopify tools are ready')).toBeTruthy();
    expect(screen.getByText('Shopify CLI 3.80.1, Node.js 22.23.3')).toBeTruthy();
    expect(onStatus).toHaveBeenCalledWith(ready);
    expect(backend.calls('runtime_install')).toHaveLength(0);
  });

  it('shows the download in megabytes, then the install, then ready', async () => {
    statuses(missing, ready);
    const install = deferred();
    backend.on('runtime_install', () => install.promise);
    const onStatus = vi.fn();
    render(<ToolchainSetup onStatus={onStatus} />);
    await settle();
    const channel = (backend.calls('runtime_install')[0].args.onEvent as { __channel__: number }).__channel__;
    const bar = () => screen.getByRole('progressbar');
    expect(screen.getByText('Downloading the Shopify tools')).toBeTruthy();
    expect(bar().getAttribute('aria-valuenow')).toBe('0');
    expect(document.querySelector('.qm-setup-bytes')).toBeNull();
    backend.channel(channel, 0, { step: 'download', done: 24_981_881, total: 49_963_763 });
    await settle();
    expect(document.querySelector('.qm-setup-bytes')!.textContent).toBe('25 MB / 50 MB');
    expect(bar().getAttribute('aria-valuenow')).toBe('50');
    backend.channel(channel, 1, { step: 'install' });
    await settle();
    expect(screen.getByText('Installing the Shopify tools')).toBeTruthy();
    expect(bar().className).toContain('moving');
    install.resolve(null);
    await settle();
    expect(onStatus).toHaveBeenCalledWith(ready);
  });

  it('fails when the install leaves the toolchain not ready, and tries again', async () => {
    statuses(missing, missing, new Rejection("Error: The app's data folder isn't available"));
    const onStatus = vi.fn();
    render(<ToolchainSetup onStatus={onStatus} />);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(
      "Quillmere couldn't set up the Shopify tools: Setup didn't finish. Check your internet connection and try again.",
    );
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(
      "Quillmere couldn't set up the Shopify tools: The app's data folder isn't available. Check your internet connection and try again.",
    );
    expect(backend.calls('runtime_status')).toHaveLength(3);
    expect(onStatus).not.toHaveBeenCalled();
  });

  it('the gate ends with the ready status', async () => {
    statuses(ready);
    const onStatus = vi.fn();
    render(<SetupGate onStatus={onStatus} />);
    expect(screen.getByRole('heading', { name: 'Getting Quillmere ready' })).toBeTruthy();
    await settle();
    expect(onStatus).toHaveBeenCalledWith(ready);
  });
});

describe('ToolchainStep on a system it can\u2019t install on', () => {
  const node: ToolStatus = { id: 'node', name: 'Node.js', purpose: 'Runs the Shopify tools', state: 'ready', version: '22.1.0', path: '/usr/bin/node', minimum: '20.10', install: [] };
  const cli: ToolStatus = {
    id: 'shopify',
    name: 'Shopify CLI',
    purpose: 'Previews and publishes',
    state: 'missing',
    version: null,
    path: null,
    minimum: '3.60',
    install: ['npm install -g @shopify/cli'],
  };

  it('lists the tools with badges and install lines, and continues once all are ready', async () => {
    statuses(unsupported);
    const lists = [[node, cli], [node, { ...cli, state: 'outdated', version: '3.1.0' }], [node, { ...cli, state: 'ready', version: '3.80.1' }]];
    backend.on('env_check', () => lists.shift());
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const onNext = vi.fn();
    render(<ToolchainStep onNext={onNext} />);
    await settle();
    const next = () => screen.getByRole('button', { name: 'Continue' }) as HTMLButtonElement;
    expect(screen.queryByText('The Shopify tools are ready')).toBeNull();
    expect(screen.getByText('Missing').className).toContain('danger');
    expect(screen.getByText('not found')).toBeTruthy();
    expect(screen.getByText('Install Shopify CLI')).toBeTruthy();
    expect(screen.getByText('$ npm install -g @shopify/cli')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    expect(writeText).toHaveBeenCalledWith('npm install -g @shopify/cli');
    expect(next().disabled).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: 'Re-check' }));
    await settle();
    expect(screen.getByText('Needs 3.60+').className).toContain('warning');
    expect(next().disabled).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: 'Re-check' }));
    await settle();
    expect(next().disabled).toBe(false);
    fireEvent.click(next());
    expect(onNext).toHaveBeenCalledTimes(1);
  });
});
