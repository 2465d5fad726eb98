import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { answersInTurn, deferred, Rejection, settle } from './screen-harness';
import { cleanTerminalOutput, readSignInOutput, storeFieldText } from '../src/screens/store/signInOutput';
import { ShopifySignIn, StoreConnectScreen, StoreConnectStep } from '../src/screens/store/StoreConnect';
import type { Project } from '../src/lib/types';

const backend = fakeBackend();
const ESC = '\x1b';

beforeEach(() => {
  backend.reset();
  backend.on('store_normalize', (args: { input: string }) => args.input.toLowerCase());
});

describe('reading the store field', () => {
  it.each([
    ['Aurora-Coffee', 'Aurora-Coffee'],
    ['  my store ', '  my store '],
    ['https://admin.shopify.com/store/Aurora-Coffee/settings/general', 'aurora-coffee'],
    ['admin.shopify.com/store/aurora-coffee', 'aurora-coffee'],
    ['https://Aurora-Coffee.myshopify.com/products/x?y=1', 'aurora-coffee'],
    ['aurora-coffee.MYSHOPIFY.com', 'aurora-coffee'],
    ['https://www.aurora.com/shop#top', 'www.aurora.com'],
    ['aurora:coffee', 'aurora:coffee'],
  ])('%j becomes %j', (typed, kept) => expect(storeFieldText(typed)).toBe(kept));
});

describe('reading the CLI sign-in', () => {
  it.each([
    ['title: OSC', `${ESC}]0;Shopify${'\x07'}Hello`, 'Hello'],
    ['cursor forward', `a${ESC}[3Cb${ESC}[Cc${ESC}[0Cd`, 'a   b c d'],
    ['cursor forward capped at 200', `a${ESC}[999Cb`, `a${' '.repeat(200)}b`],
    ['cursor positions', `one${ESC}[2;1Htwo${ESC}[Hthree${ESC}[5fx`, 'one\ntwo\nthree\nx'],
    ['colours and modes', `${ESC}[1;32mgreen${ESC}[0m ${ESC}[?25lhidden`, 'green hidden'],
    ['carriage returns', 'a\r\nb\r', 'a\nb'],
  ])('cleans %s', (_what, raw, clean) => expect(cleanTerminalOutput(raw)).toBe(clean));

  it.each([
    ['User verification code: ABCD-EFGH', 'ABCD-EFGH'],
    ['user VERIFICATION   code:abcd-1234 more', 'abcd-1234'],
    ['verification code: ABC-DEFG', null],
  ])('reads the code in %j', (text, code) => expect(readSignInOutput(text).code).toBe(code));

  it('reads the link and the account choices, dropping prompts, hints and repeats', () => {
    const text = [
      'Which account would you like to use?',
      '? Which account would you like to use?',
      '❯ anna@example.com',
      '  bob@example.com',
      '  anna@example.com',
      '›  Log in with a different account',
      'Press ↑↓ arrows to select, enter to confirm',
      'navigate with tab',
      ...Array.from({ length: 10 }, (_, i) => `x${i}@example.com`),
      'Open https://accounts.shopify.com/activate?code=1 to continue',
    ].join('\n');
    const reading = readSignInOutput(text);
    expect(reading.choices).toEqual(['anna@example.com', 'bob@example.com', 'Log in with a different account', 'x0@example.com', 'x1@example.com', 'x2@example.com', 'x3@example.com', 'x4@example.com']);
    expect(reading.link).toBe('https://accounts.shopify.com/activate?code=1');
    expect(readSignInOutput(`${text}\nverification code: ABCD-EFGH`).choices).toBeNull();
  });
});

// The sign-in's channel, the way the back end sends it.
function terminal() {
  let index = 0;
  const channel = () => (backend.calls('store_auth_spawn').at(-1)!.args.onEvent as { __channel__: number }).__channel__;
  return {
    data: async (data: string) => {
      backend.channel(channel(), index++, { type: 'data', data });
      await settle();
    },
    exit: async (code: number) => {
      backend.channel(channel(), index++, { type: 'exit', code });
      await settle();
    },
  };
}

const writes = () => backend.calls('pty_write').map((c) => c.args.data);

describe('ShopifySignIn', () => {
  it('answers "press any key" once, chooses an account once, and reports the check', async () => {
    backend.on('store_auth_spawn', 7);
    backend.on('store_check', null);
    const onConnected = vi.fn();
    render(<ShopifySignIn store="aurora.myshopify.com" onConnected={onConnected} onCancel={vi.fn()} />);
    await settle();
    expect(backend.calls('store_auth_spawn')[0].args).toMatchObject({ store: 'aurora.myshopify.com', cols: 120, rows: 40 });
    const term = terminal();
    await term.data(`Press${ESC}[1Cany key to open the login page`);
    await term.data('\nPress any key again');
    expect(writes()).toEqual(['\r']);
    await term.data('\nWhich account would you like to use?\n> anna@example.com\n  Log in with a different account\n');
    const choices = screen.getAllByRole('button').filter((b) => b.className === 'qm-choice');
    expect(choices.map((b) => b.textContent)).toEqual(['anna@example.com', 'Log in with a different account']);
    expect(choices[1].querySelector('.lucide-plus')).toBeTruthy();
    fireEvent.click(choices[1]);
    await settle();
    expect(writes()).toEqual(['\r', `${ESC}[B\r`]);
    await term.data('\nWhich account would you like to use?\n> anna@example.com\n');
    expect(screen.queryByText('Which Shopify account should Quillmere use?')).toBeNull();
    await term.data('\nUser verification code: WXYZ-1234\nhttps://accounts.shopify.com/activate-with-code?x=1 ');
    expect(screen.getByText('WXYZ-1234')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open the page again' }));
    await term.exit(0);
    expect(onConnected).toHaveBeenCalledTimes(1);
    expect(backend.calls('open_shopify_login').map((c) => c.args.url)).toEqual(['https://accounts.shopify.com/activate-with-code?x=1']);
  });

  it.each([
    [0, 'Shopify CLI timed out'],
    [1, "Sign-in didn't finish. Try again, or use a Theme Access password instead."],
  ])('after an exit with code %d and a failing check shows %j, and Try again starts anew', async (code, text) => {
    backend.on('store_auth_spawn', answersInTurn([3, 4]));
    backend.on('store_check', () => Promise.reject('Error: Shopify CLI timed out'));
    render(<ShopifySignIn store="aurora.myshopify.com" onConnected={vi.fn()} onCancel={vi.fn()} />);
    await settle();
    await terminal().exit(code);
    expect(screen.getAllByRole('alert')[0].textContent).toBe(text);
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await settle();
    expect(backend.calls('store_auth_spawn')).toHaveLength(2);
    expect(screen.getByText('Connecting to Shopify…')).toBeTruthy();
  });

  it('stops a terminal whose id arrives after cancelling, and ignores its output', async () => {
    const id = deferred<number>();
    backend.on('store_auth_spawn', () => id.promise);
    const view = render(<ShopifySignIn store="aurora.myshopify.com" onConnected={vi.fn()} onCancel={vi.fn()} />);
    await settle();
    view.unmount();
    id.resolve(12);
    await settle();
    expect(backend.calls('pty_kill').map((c) => c.args.id)).toEqual([12]);
  });

  it('takes a Theme Access password when the sign-in fails, refusing a wrong one with the back end\u2019s words', async () => {
    backend.on('store_auth_spawn', 3);
    backend.on('store_check', () => Promise.reject('Error: Shopify CLI timed out'));
    backend.on('store_themes', [{ id: 1, name: 'Dawn', role: 'live' }]);
    backend.on('store_save_password', (args: { password: string }) =>
      args.password.startsWith('shptka_') ? null : Promise.reject('Paste the password from the Theme Access app (it starts with shptka_).'),
    );
    const onConnected = vi.fn();
    render(<ShopifySignIn store="aurora.myshopify.com" onConnected={onConnected} onCancel={vi.fn()} />);
    await settle();
    await terminal().exit(1);
    const field = screen.getByLabelText('Theme Access password');
    fireEvent.change(field, { target: { value: 'hunter2' } });
    fireEvent.click(screen.getByRole('button', { name: 'Use password' }));
    await settle();
    expect(screen.getByText('Paste the password from the Theme Access app (it starts with shptka_).')).toBeTruthy();
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'shptka_abc123' } });
    fireEvent.submit(field.closest('form')!);
    await settle();
    expect(backend.calls('store_save_password').at(-1)!.args).toEqual({ domain: 'aurora.myshopify.com', password: 'shptka_abc123' });
    // Tried on the store through the saved password.
    expect(backend.calls('store_themes').map((c) => c.args)).toEqual([{ store: 'aurora.myshopify.com' }]);
    expect(onConnected).toHaveBeenCalledTimes(1);
  });

  it('shows the CLI missing as its failure', async () => {
    backend.on('store_auth_spawn', () => Promise.reject('Error: Shopify CLI not found on PATH'));
    render(<ShopifySignIn store="aurora.myshopify.com" onConnected={vi.fn()} onCancel={vi.fn()} />);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Shopify CLI not found on PATH');
  });
});

describe('StoreConnectStep', () => {
  const field = () => screen.getByLabelText('Your store') as HTMLInputElement;
  const signIn = () => screen.getByRole('button', { name: /Sign in with Shopify|Checking…|Waiting for Shopify…/ }) as HTMLButtonElement;

  it('asks for a name, refuses what normalising refuses, and adds the ending to a bare handle', async () => {
    backend.on('store_normalize', answersInTurn([new Rejection('bad'), 'aurora-coffee.myshopify.com']));
    backend.on('store_check', null);
    const onNext = vi.fn();
    render(<StoreConnectStep onNext={onNext} onBack={vi.fn()} />);
    fireEvent.click(signIn());
    await settle();
    expect(screen.getByRole('alert').textContent).toBe("Type your store's name first.");
    expect(backend.calls('store_normalize')).toHaveLength(0);
    fireEvent.change(field(), { target: { value: 'no such' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await settle();
    expect(screen.getByRole('alert').textContent).toBe("That doesn't look like a Shopify store. Use the name from your admin's address, like your-store.");
    fireEvent.change(field(), { target: { value: 'Aurora-Coffee' } });
    expect(field().value).toBe('Aurora-Coffee');
    fireEvent.click(signIn());
    await settle();
    expect(backend.calls('store_normalize').map((c) => c.args.input)).toEqual(['no such.myshopify.com', 'Aurora-Coffee.myshopify.com']);
    expect(screen.getByText('aurora-coffee.myshopify.com')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(onNext).toHaveBeenCalledWith('aurora-coffee.myshopify.com');
  });

  it('keeps every typed character, cuts a pasted address to the name, and reads a typed address on connect', async () => {
    backend.on('store_check', null);
    render(<StoreConnectStep onNext={vi.fn()} onBack={vi.fn()} />);
    const address = 'https://admin.shopify.com/store/Aurora-Coffee';
    for (let end = 1; end <= address.length; end++) fireEvent.change(field(), { target: { value: address.slice(0, end) } });
    expect(field().value).toBe(address);
    fireEvent.click(signIn());
    await settle();
    expect(backend.calls('store_normalize').map((c) => c.args.input)).toEqual(['aurora-coffee.myshopify.com']);
    cleanup();
    render(<StoreConnectStep onNext={vi.fn()} onBack={vi.fn()} />);
    fireEvent.paste(field());
    fireEvent.change(field(), { target: { value: 'https://Aurora-Coffee.myshopify.com/products/x' } });
    expect(field().value).toBe('aurora-coffee');
    fireEvent.change(field(), { target: { value: 'aurora-coffee/' } });
    expect(field().value).toBe('aurora-coffee/');
  });

  it('signs in with Shopify when the check fails, whatever the reason', async () => {
    backend.on('store_check', answersInTurn([new Rejection('not signed in'), null]));
    backend.on('store_auth_spawn', 5);
    render(<StoreConnectStep onNext={vi.fn()} onBack={vi.fn()} />);
    fireEvent.change(field(), { target: { value: 'aurora.myshopify.com' } });
    fireEvent.click(signIn());
    await settle();
    expect(signIn().textContent).toContain('Waiting for Shopify…');
    expect(signIn().disabled).toBe(true);
    expect(field().disabled).toBe(true);
    expect(screen.getByText('Connecting to Shopify…')).toBeTruthy();
    await terminal().exit(0);
    expect(screen.getByText('Signed in on this computer')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Skip for now' })).toBeNull();
  });
});

describe('StoreConnectScreen', () => {
  const project: Project = { id: 'p1', name: 'aurora', path: '/p/a', storeDomain: null, createdAt: 1 };

  it('keeps the screen with the sentence when the store can\u2019t be saved, and Continue tries again', async () => {
    backend.on('store_check', null);
    const updated = { ...project, storeDomain: 'aurora.myshopify.com' };
    backend.on('project_set_store', answersInTurn([new Rejection('Error: projects.json is read-only'), updated]));
    const onConnected = vi.fn();
    const onCancel = vi.fn();
    render(<StoreConnectScreen project={project} onConnected={onConnected} onCancel={onCancel} />);
    expect(screen.queryByRole('button', { name: 'Skip for now' })).toBeNull();
    fireEvent.change(screen.getByLabelText('Your store'), { target: { value: 'aurora' } });
    fireEvent.click(screen.getByRole('button', { name: /Sign in with Shopify/ }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('projects.json is read-only');
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await settle();
    expect(onConnected).toHaveBeenCalledWith(updated);
    expect(backend.calls('project_set_store').map((c) => c.args)).toEqual([
      { projectId: 'p1', store: 'aurora.myshopify.com' },
      { projectId: 'p1', store: 'aurora.myshopify.com' },
    ]);
  });
});
