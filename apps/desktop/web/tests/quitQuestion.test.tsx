import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { settle } from './screen-harness';
import { QuitQuestion } from '../src/app/QuitQuestion';

const backend = fakeBackend();

beforeEach(() => backend.reset());

describe('QuitQuestion', () => {
  it.each([
    ['quit', 'Quit Quillmere?', 'Quit anyway', false, 'Keep working'],
    ['quit', 'Quit Quillmere?', 'Quit anyway', true, 'Quit anyway'],
    ['update', 'Update Quillmere now?', 'Update anyway', true, 'Update anyway'],
  ] as const)('asks before a %s and sends the answer (%s, %s, proceed %s)', async (action, title, go, proceed, click) => {
    backend.on('app_quit', null);
    render(<QuitQuestion />);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => backend.emit('app:quit-requested', { action, message: 'A request is still running. Quit anyway?' }));
    const dialog = screen.getByRole('dialog', { name: title });
    expect(dialog.textContent).toContain('A request is still running.');
    expect(screen.getByRole('button', { name: go })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: click }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.calls('app_quit').map((c) => c.args)).toEqual([{ proceed }]);
  });

  it('Escape keeps working', async () => {
    backend.on('app_quit', null);
    render(<QuitQuestion />);
    await settle();
    act(() => backend.emit('app:quit-requested', { action: 'quit', message: 'A theme is still on its way to Shopify.' }));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await settle();
    expect(backend.calls('app_quit').map((c) => c.args)).toEqual([{ proceed: false }]);
  });
});
