// axe-core over the chat and the deploy dialog as they render here (the
// end-to-end flows run it in the real window, with colours and layout).
import { render } from '@testing-library/react';
import axe from 'axe-core';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { settle } from './screen-harness';
import { ChatPanel } from '../src/chat/ChatPanel';
import { chatStore } from '../src/chat/chatStore';
import { lastChatKey } from '../src/lib/storage';
import { PushDialog } from '../src/workspace/PushDialog';

const backend = fakeBackend();
beforeEach(() => {
  chatStore.reset();
  backend.reset();
  localStorage.clear();
});

// Serious and critical violations, each with the start of the elements it found.
async function violations(root: Element) {
  const result = await axe.run(root, { rules: { 'color-contrast': { enabled: false } } });
  expect(result.passes.length, 'axe ran its rules').toBeGreaterThan(5);
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.html.slice(0, 120)).join(' | ')}`);
}

describe('accessibility', () => {
  it('a chat with its steps, answers and a change has no serious violation', async () => {
    localStorage.setItem(lastChatKey('p1'), 'chat-aaaaaaaa');
    backend.on('ai_credits', { monthly: 1, packs: 0, total: 100 });
    backend.on('chat_list', [{ id: 'chat-aaaaaaaa', title: 'Hero', updatedAt: 1 }]);
    backend.on('chat_load', [
      { kind: 'user', text: 'Add a video hero' },
      { kind: 'tool', id: 't1', name: 'Edit', summary: 'sections/hero.liquid', ok: true },
      { kind: 'approval', requestId: 'r', tool: 'Edit', title: 'Change the hero', path: 'p', before: 'a', after: 'b', risky: false, answer: 'allow' },
      { kind: 'question', requestId: 'q', question: 'Which colour?', options: [{ label: 'Gold', description: 'Warm' }], answer: 'Gold' },
      { kind: 'assistant', text: 'Done.', streaming: false },
      { kind: 'checkpoint', sha: 'abc1', files: [{ path: 'sections/hero.liquid', added: 1, removed: 0 }], undone: false },
    ]);
    const { container } = render(
      <ChatPanel projectId="p1" storeName="aurora" storeDomain="aurora.myshopify.com" request={null} context={null} onClearContext={vi.fn()} onCheckpoint={vi.fn()} onOverlay={vi.fn()} />,
    );
    await settle();
    expect(await violations(container)).toEqual([]);
  });

  it('the deploy dialog has no serious violation', async () => {
    const checks = { items: [{ id: 'check', status: 'ok', text: 'Theme Check found nothing new' }], blocked: false };
    backend.on('deploy_preflight', { unpublished: checks, share: checks, live: checks, existing: checks, themes: [], files: 3, liveTheme: null, editorChanges: [] });
    backend.on('deploy_history', []);
    render(
      <PushDialog
        project={{ id: 'p1', name: 'aurora', path: '/p', storeDomain: 'aurora.myshopify.com', createdAt: 1 }}
        initial="unpublished"
        publishTarget={null}
        onClose={vi.fn()}
        onPushed={vi.fn()}
        onPublished={vi.fn()}
      />,
    );
    await settle();
    expect(await violations(document.body)).toEqual([]);
  });
});
