// Shared by the chat's tests: a fresh chat store and back end whose requests
// run until the test finishes them, and the timeline's props with every
// operation a mock.
import { vi } from 'vitest';
import type { FakeBackend } from './bridge-harness';
import { deferred } from './screen-harness';
import { chatStore } from '../src/chat/chatStore';
import type { TimelineProps } from '../src/chat/Timeline';
import type { ChatItem } from '../src/chat/items';

export interface RunningSend {
  args: Record<string, unknown>;
  finish: ReturnType<typeof deferred>;
}

// Every `agent_send` lands in `sends` and runs until its `finish` settles.
export function freshChat(backend: FakeBackend, sends: RunningSend[], stored: ChatItem[] | null = null) {
  chatStore.reset();
  backend.reset();
  localStorage.clear();
  sends.length = 0;
  backend.on('ai_credits', { monthly: 100, packs: 0, total: 100 });
  backend.on('chat_list', []);
  backend.on('chat_load', stored);
  backend.on('agent_send', (args: Record<string, unknown>) => {
    const finish = deferred();
    sends.push({ args, finish });
    return finish.promise;
  });
}

export function timelineProps(items: ChatItem[], more: Partial<TimelineProps> = {}): TimelineProps {
  return {
    projectId: 'p1',
    projectName: 'aurora',
    items,
    busy: false,
    startedAt: 0,
    runCredits: 0,
    store: null,
    ideas: [],
    pickStarter: vi.fn(),
    sendMessage: vi.fn(),
    viewImage: vi.fn(),
    answerRequest: vi.fn(),
    undo: vi.fn(),
    sendFeedback: vi.fn(async () => {}),
    dismissFeedback: vi.fn(),
    ...more,
  };
}
