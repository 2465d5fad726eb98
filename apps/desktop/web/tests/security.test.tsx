import { fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ChatTimeline, type TimelineProps } from '../src/chat/Timeline';
import type { ChatItem } from '../src/chat/items';
import { timelineProps } from './chat-harness';

// Markup and script that a model's reply, a tool's answer or a store page
// (through a picked element or a file's text) could carry into the chat.
const HOSTILE = [
  '<img src=x onerror="window.__pwned = 1">',
  '<script>window.__pwned = 1</script>',
  '[open](javascript:window.__pwned=1)',
  '<a href="javascript:window.__pwned=1">link</a>',
  '<iframe src="javascript:window.__pwned=1"></iframe>',
  '<svg onload="window.__pwned=1"></svg>',
  '<div style="background:url(javascript:window.__pwned=1)">x</div>',
].join(' ');

function everyKind(text: string): ChatItem[] {
  return [
    { kind: 'user', text, context: text, attachments: [{ key: 'a1', name: text, kind: 'text' }] },
    { kind: 'assistant', text: `## ${text}\n- ${text}\n1. ${text}\n\`\`\`\n${text}\n\`\`\`\n**${text}** ${text}`, streaming: false },
    { kind: 'assistant', text, streaming: true },
    { kind: 'tool', id: 't1', name: text, summary: text, ok: false, ask: { requestId: 'r0', answer: null } },
    { kind: 'note', tone: 'danger', text },
    { kind: 'paused', text: `Paused ${text}` },
    { kind: 'approval', requestId: 'r1', tool: 'write_file', title: text, path: `sections/${text}.liquid`, before: text, after: `${text}\n${text}`, risky: true, answer: null },
    { kind: 'question', requestId: 'r2', question: text, options: [{ label: text, description: text }], answer: null },
    { kind: 'brief', brief: { goal: text, location: text, doneWhen: [text], assumptions: [text] } },
    { kind: 'plan', items: [{ id: 'p1', part: text, status: 'blocked', note: text }], estimate: 3 },
    { kind: 'glance', before: null, after: 'data:image/png;base64,iVBORw0KGgo=', phone: null, verdict: text, missing: [text] },
    { kind: 'checkpoint', sha: 'abc1234', files: [{ path: text, added: 1, removed: 1 }], undone: false, credits: 1 },
    { kind: 'feedback', request: text, reply: text, credits: 1, sent: false },
  ];
}

function props(items: ChatItem[]): TimelineProps {
  return timelineProps(items, { projectName: HOSTILE, startedAt: Date.now(), store: { name: HOSTILE, sells: HOSTILE }, ideas: [{ title: HOSTILE, why: HOSTILE, prompt: HOSTILE }] });
}
const pwned = () => (window as unknown as { __pwned?: number }).__pwned;

afterEach(() => {
  delete (window as unknown as { __pwned?: number }).__pwned;
});

describe('no script from a reply or a page runs in the main window', () => {
  it.each([
    ['every kind of chat item', everyKind(HOSTILE)],
    ['an empty chat with the store and ideas', []],
  ])('%s shows the markup as text and runs none of it', (_name, items) => {
    const before = location.href;
    const { container } = render(<ChatTimeline {...props(items)} />);

    expect(container.querySelector('script, iframe, object, embed, svg[onload]')).toBeNull();
    for (const element of Array.from(container.querySelectorAll('*'))) {
      for (const attribute of Array.from(element.attributes)) {
        // Handlers come from React, never from text: no attribute names one,
        // and no address or style carries a script.
        expect(attribute.name.startsWith('on'), `${element.tagName} ${attribute.name}`).toBe(false);
        if (['href', 'src', 'action', 'formaction', 'style', 'xlink:href'].includes(attribute.name)) {
          expect(attribute.value.toLowerCase(), `${element.tagName} ${attribute.name}`).not.toContain('javascript:');
        }
      }
    }
    if (items.length > 0) expect(container.textContent).toContain('<script>window.__pwned = 1</script>');

    // Whatever the merchant clicks, nothing of it runs and the page stays.
    for (const element of Array.from(container.querySelectorAll('button, a, span, img, summary'))) {
      fireEvent.click(element);
    }
    expect(pwned()).toBeUndefined();
    expect(location.href).toBe(before);
  });
});
