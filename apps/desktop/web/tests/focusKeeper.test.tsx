import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { installFocusKeeper } from '../src/lib/focusKeeper';

let stop: (() => void) | null = null;
afterEach(() => {
  stop?.();
  stop = null;
});

function Card() {
  const [answered, setAnswered] = useState(false);
  const [saving, setSaving] = useState(false);
  return (
    <>
      <button type="button">Elsewhere</button>
      <section>
        <button type="button">Show the change</button>
        {!answered && (
          <button type="button" onClick={() => setAnswered(true)}>
            Allow
          </button>
        )}
      </section>
      <button type="button" disabled={saving} onClick={() => setSaving(true)}>
        Save
      </button>
      <button type="button" onClick={() => setSaving(false)}>
        Done saving
      </button>
    </>
  );
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 5)));

describe('focus keeper', () => {
  it('moves the focus to what is left of a card whose button went away, and back to a button once it is usable again', async () => {
    stop = installFocusKeeper();
    render(<Card />);
    const allow = screen.getByRole('button', { name: 'Allow' });
    allow.focus();
    fireEvent.click(allow);
    await settle();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Show the change' }));
    const save = screen.getByRole('button', { name: 'Save' });
    save.focus();
    fireEvent.click(save);
    act(() => save.blur());
    await settle();
    act(() => screen.getByRole('button', { name: 'Done saving' }).click());
    await settle();
    expect(document.activeElement).toBe(save);
  });

  it('leaves the page alone when the merchant moved away from a control that is still there', async () => {
    stop = installFocusKeeper();
    render(<Card />);
    const elsewhere = screen.getByRole('button', { name: 'Elsewhere' });
    elsewhere.focus();
    act(() => elsewhere.blur());
    fireEvent.click(screen.getByRole('button', { name: 'Allow' }));
    await settle();
    expect(document.activeElement).toBe(document.body);
  });
});
