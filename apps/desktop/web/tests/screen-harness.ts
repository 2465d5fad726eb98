// Shared by the screen tests: the fake back end with its answers settled
// under fake timers too, and a switch for the reduced-motion preference.
import { act } from '@testing-library/react';
import { vi } from 'vitest';

// Lets pending answers, channel messages and effects run; under fake timers
// it also moves the clock by `ms`.
export async function settle(ms = 0) {
  await act(async () => {
    if (vi.isFakeTimers()) {
      await vi.advanceTimersByTimeAsync(ms);
      for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
    } else {
      for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, ms));
    }
  });
}

// Moves the fake clock in steps, so that timers set by each re-render run.
export async function advance(total: number, step = 100) {
  for (let passed = 0; passed < total; passed += step) await settle(Math.min(step, total - passed));
}

export function preferReducedMotion(reduced: boolean) {
  window.matchMedia = ((query: string) => ({
    matches: reduced && query.includes('reduce'),
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  })) as unknown as typeof window.matchMedia;
}

// A promise the test settles by hand.
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A failure to answer later: rejected only when the command is called.
export class Rejection {
  constructor(readonly reason: unknown) {}
}

// Answers a command from a list, one answer per call.
export function answersInTurn(answers: unknown[]) {
  return () => {
    const next = answers.shift();
    return next instanceof Rejection ? Promise.reject(next.reason) : next;
  };
}
