import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, flush } from './bridge-harness';
import { errorText, installErrorReporting } from '../src/lib/errors';

const backend = fakeBackend();
const logged = () => backend.calls('frontend_log').map((c) => c.args.message);

beforeAll(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  installErrorReporting();
});
beforeEach(() => backend.reset());

describe('error reporting', () => {
  it('sends a page error with its place', () => {
    window.dispatchEvent(new ErrorEvent('error', { message: 'boom', filename: 'qmapp://localhost/assets/index.js', lineno: 3, colno: 14 }));
    expect(logged()).toEqual(['boom at qmapp://localhost/assets/index.js:3:14']);
  });

  it('sends an unhandled rejection', () => {
    const event = new Event('unhandledrejection') as Event & { reason: unknown };
    Object.defineProperty(event, 'reason', { value: new Error('nope') });
    window.dispatchEvent(event);
    expect(logged()).toEqual(['unhandled rejection: nope']);
  });

  it.each([
    ['a text and an error object', ['text', new Error('message')], 'text message'],
    ['a start-up failure', ['projects_list failed', 'Quillmere couldn\u2019t read your projects.'], 'projects_list failed Quillmere couldn\u2019t read your projects.'],
    ['numbers and null', ['count', 3, null], 'count 3 null'],
  ])('sends a console error of %s', (_name, args, expected) => {
    console.error(...args);
    expect(logged()).toEqual([expected]);
  });

  it('leaves warnings alone', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    console.warn('careful');
    expect(logged()).toEqual([]);
    warn.mockRestore();
  });

  it('never loops when the log itself fails', async () => {
    backend.on('frontend_log', () => Promise.reject('log failed'));
    console.error('first');
    await flush();
    await flush();
    expect(logged()).toEqual(['first']);
  });

  it('turns errors into text without a leading "Error: "', () => {
    expect(errorText(new Error('plain'))).toBe('plain');
    expect(errorText('Error: from a string')).toBe('from a string');
    expect(errorText('A sentence.')).toBe('A sentence.');
  });
});
