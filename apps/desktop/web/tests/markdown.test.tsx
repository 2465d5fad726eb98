import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { MarkdownText } from '../src/chat/MarkdownText';
import { parseInline, parseMarkdown } from '../src/chat/markdown';

describe('parseMarkdown', () => {
  it.each([
    ['a reply with strong text and a list', 'Done. Here\u2019s what changed:\n\n**Hero**\n- taller\n- darker', [
      { kind: 'p', text: 'Done. Here\u2019s what changed:' },
      { kind: 'p', text: '**Hero**' },
      { kind: 'ul', items: ['taller', 'darker'] },
    ]],
    ['numbered items of both forms', '1) first\n2. second', [{ kind: 'ol', items: ['first', 'second'] }]],
    ['a bullet between numbered items', '1) first\n- bullet\n2. second', [
      { kind: 'ol', items: ['first'] },
      { kind: 'ul', items: ['bullet'] },
      { kind: 'ol', items: ['second'] },
    ]],
    ['an unclosed fence', 'Look:\n```liquid\n{{ x }}\n\n# not a heading', [
      { kind: 'p', text: 'Look:' },
      { kind: 'code', text: '{{ x }}\n\n# not a heading' },
    ]],
    ['a closed fence', '  ```\na\n  b\n```\nafter', [{ kind: 'code', text: 'a\n  b' }, { kind: 'p', text: 'after' }]],
    ['headings up to four', '# One\n#### Four\n##### Five', [
      { kind: 'h', level: 1, text: 'One' },
      { kind: 'h', level: 4, text: 'Four' },
      { kind: 'p', text: '##### Five' },
    ]],
    ['"#" without a space', '#hashtag', [{ kind: 'p', text: '#hashtag' }]],
    ['bullets of every mark', '- a\n* b\n• c', [{ kind: 'ul', items: ['a', 'b', 'c'] }]],
    ['an indented line continues the last item', '- first\n  more text', [{ kind: 'ul', items: ['first more text'] }]],
    ['a paragraph after a list', '- a\nplain', [{ kind: 'ul', items: ['a'] }, { kind: 'p', text: 'plain' }]],
    ['paragraph lines kept, CRLF read as LF', 'one\r\ntwo\r\n\r\nthree', [
      { kind: 'p', text: 'one\ntwo' },
      { kind: 'p', text: 'three' },
    ]],
    ['empty text', '', []],
  ])('%s', (_name, text, expected) => {
    expect(parseMarkdown(text)).toEqual(expected);
  });
});

describe('parseInline', () => {
  it.each([
    ['a star inside strong', '**a*b**', ['*', { kind: 'em', children: ['a'] }, 'b**']],
    ['emphasis', '*a*', [{ kind: 'em', children: ['a'] }]],
    ['no emphasis after a space', '* a*', ['* a*']],
    ['strong with underscores', '__bold__ text', [{ kind: 'strong', children: ['bold'] }, ' text']],
    ['code is not parsed further', '`**x**`', [{ kind: 'code', text: '**x**' }]],
    ['nested forms in strong', '**a `c`**', [{ kind: 'strong', children: ['a ', { kind: 'code', text: 'c' }] }]],
    ['link text rendered again', 'see [the *docs*](https://x.test/a)', [
      'see ',
      { kind: 'link', href: 'https://x.test/a', children: ['the ', { kind: 'em', children: ['docs'] }] },
    ]],
    ['code wins at the same place', '`a` and **b**', [{ kind: 'code', text: 'a' }, ' and ', { kind: 'strong', children: ['b'] }]],
    ['unclosed forms stay text', '**open and `tick', ['**open and `tick']],
  ])('%s', (_name, text, expected) => {
    expect(parseInline(text)).toEqual(expected);
  });
});

describe('MarkdownText', () => {
  it('shows HTML and links as text, and clicking navigates nowhere', () => {
    const before = location.href;
    const { container } = render(
      <MarkdownText text={'<img src=x onerror="window.__hit = 1"> and [click](javascript:alert`1`)\n<script>bad()</script>'} />,
    );
    expect(container.querySelector('img, script, a')).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror="window.__hit = 1">');
    const link = screen.getByText('click');
    expect(link.getAttribute('title')).toBe('javascript:alert`1`');
    fireEvent.click(link);
    expect(location.href).toBe(before);
    expect((window as unknown as { __hit?: number }).__hit).toBeUndefined();
  });

  it('draws every block kind', () => {
    const { container } = render(<MarkdownText text={'## Title\n- a\n1. b\n```\nx  y\n```\nline one\nline two'} />);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Title');
    expect(container.querySelector('ul li')!.textContent).toBe('a');
    expect(container.querySelector('ol li')!.textContent).toBe('b');
    expect(container.querySelector('pre')!.textContent).toBe('x  y');
    expect(container.querySelector('p:last-child')!.textContent).toBe('line one line two');
  });
});
