import { act } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { boot, NO_BRIDGE_MESSAGE } from '../src/boot';
import { installErrorReporting } from '../src/lib/errors';
import { accountClient, appClient } from '../src/lib/clients';
import { mockClients } from '../src/dev/mocks';
import { preloadScreens } from '../src/app/AppRoot';

// No bridge in this file: the page runs as it would in a plain browser.
describe('without the desktop bridge', () => {
  it('a release page says it can\u2019t connect, and logs it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const root = document.createElement('div');
    await boot(root, null);
    expect(root.querySelector('[role="alert"]')!.textContent).toBe(NO_BRIDGE_MESSAGE);
    expect(error).toHaveBeenCalledWith(expect.stringContaining('bridge is missing'));
    // The desktop clients stay in place and refuse, rather than answer with samples.
    await expect(accountClient.status()).rejects.toThrow('bridge');
    error.mockRestore();
  });

  it('a development page walks through the mocks', async () => {
    installErrorReporting();
    // The later screens' code, fetched here as the page fetches it after its first paint.
    await preloadScreens();
    const root = document.createElement('div');
    document.body.append(root);
    const stop = await act(() => boot(root, async () => mockClients()));
    await act(() => new Promise((r) => setTimeout(r, 600)));
    expect(await appClient.info()).toMatchObject({ version: 'dev' });
    expect(root.textContent).toContain('Getting Quillmere ready');
    // Taken down before the file ends: sample answers still on their way must
    // find no screen to update once the page's window is gone.
    act(() => stop?.());
  });
});
