import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { advance, deferred, preferReducedMotion, settle } from './screen-harness';
import { codeDigits, SignInScreen } from '../src/screens/signin/SignInScreen';
import { SHOWCASE_SCENES } from '../src/screens/signin/Showcase';

const backend = fakeBackend();

beforeEach(() => {
  backend.reset();
  preferReducedMotion(false);
  vi.useFakeTimers();
  backend.on('account_code_start', 'challenge-1');
});
afterEach(() => vi.useRealTimers());

async function toCodeStage(address = '  anna@example.com ') {
  fireEvent.change(screen.getByLabelText('Email'), { target: { value: address } });
  fireEvent.click(screen.getByRole('button', { name: 'Email me a code' }));
  await settle();
}

const codeField = () => screen.getByLabelText('6-digit code') as HTMLInputElement;

describe('SignInScreen', () => {
  it.each([
    ['12 34-56', '123456'],
    ['abc1234567', '123456'],
    ['12', '12'],
    ['', ''],
  ])('keeps the digits of %j', (typed, kept) => expect(codeDigits(typed)).toBe(kept));

  it('sends the address trimmed and shows it trimmed', async () => {
    render(<SignInScreen lastError={null} />);
    await toCodeStage();
    expect(backend.calls('account_code_start').map((c) => c.args)).toEqual([{ email: 'anna@example.com' }]);
    expect(screen.getByText('anna@example.com', { selector: 'strong' })).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Check your email' })).toBeTruthy();
  });

  it('verifies a pasted code once, not again while busy', async () => {
    const verify = deferred();
    backend.on('account_code_verify', () => verify.promise);
    render(<SignInScreen lastError={null} />);
    await toCodeStage();
    fireEvent.change(codeField(), { target: { value: '12 34-56' } });
    expect(codeField().value).toBe('123456');
    await settle();
    fireEvent.change(codeField(), { target: { value: '123456' } });
    fireEvent.click(screen.getByRole('button', { name: 'Signing in…' }));
    await settle();
    expect(backend.calls('account_code_verify').map((c) => c.args)).toEqual([{ challengeId: 'challenge-1', code: '123456' }]);
    verify.resolve({ signedIn: true, lastError: null });
    await settle();
  });

  it('counts the resend down from 30 seconds', async () => {
    render(<SignInScreen lastError={null} />);
    await toCodeStage();
    const resend = () => screen.getByRole('button', { name: /^Send a new code/ }) as HTMLButtonElement;
    expect(resend().textContent).toBe('Send a new code in 30s');
    expect(resend().disabled).toBe(true);
    await settle(1000);
    expect(resend().textContent).toBe('Send a new code in 29s');
    await advance(29_000, 1000);
    expect(resend().textContent).toBe('Send a new code');
    expect(resend().disabled).toBe(false);
  });

  it('shows the local error over the account\u2019s, and keeps the stage', async () => {
    backend.on('account_code_verify', () => Promise.reject('That code didn\u2019t work.'));
    render(<SignInScreen lastError="Quillmere couldn't save your sign-in." />);
    expect(screen.getByRole('alert').textContent).toBe("Quillmere couldn't save your sign-in.");
    await toCodeStage();
    fireEvent.change(codeField(), { target: { value: '654321' } });
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('That code didn\u2019t work.');
    expect(screen.getByRole('heading', { name: 'Check your email' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Use a different email' }));
    expect(screen.getByRole('alert').textContent).toBe("Quillmere couldn't save your sign-in.");
    // An e-mail field drops the blanks itself; the typed address is still there.
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('anna@example.com');
  });

  it('waits for the browser only after sign_in succeeded, and returns to the stage before', async () => {
    backend.on('sign_in', () => Promise.reject('Error: no browser'));
    render(<SignInScreen lastError={null} />);
    await toCodeStage();
    fireEvent.click(screen.getByRole('button', { name: 'Sign in with your browser instead' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('no browser');
    expect(screen.queryByText('Finish signing in in your browser')).toBeNull();

    backend.on('sign_in', null);
    fireEvent.click(screen.getByRole('button', { name: 'Sign in with your browser instead' }));
    await settle();
    expect(screen.getByText('Finish signing in in your browser')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Sign in with your browser instead' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Use a code instead' }));
    expect(screen.getByRole('heading', { name: 'Check your email' })).toBeTruthy();
  });

  it('plays the showcase scene by scene, and stands still on the first scene with reduced motion', async () => {
    render(<SignInScreen lastError={null} />);
    const film = () => document.querySelector('.qm-showcase')!;
    const first = SHOWCASE_SCENES[0];
    // A little past the scene's end: each step's timer starts when it renders.
    await advance(first.request.length * 32 + 450 + 700 + 500 + 400, 16);
    expect(film().textContent).toContain('Saved, 2 credits');
    expect(film().textContent).toContain('Autumn blend is here');
    await advance(2600);
    expect(film().getAttribute('data-scene')).toBe('1');
    // The first scene's change stays on the store while the second plays.
    expect(film().textContent).toContain('Autumn blend is here');

    document.body.innerHTML = '';
    preferReducedMotion(true);
    render(<SignInScreen lastError={null} />);
    expect(film().textContent).toContain('Saved, 2 credits');
    await advance(10_000, 1000);
    expect(film().getAttribute('data-scene')).toBe('0');
    expect(film().textContent).toContain(first.request);
  });
});
