// Speed of the chat's text tools: the line diff at its cell limit (two
// 632-line theme files with scattered edits) and Markdown with rendering of a
// 2,000-line reply beside `marked`. Runs as a test file only when
// QM_WEB_BENCH is set (bench/web_bench.cpp does so); with QM_BENCH_OUT set, the
// two theme files and the timings (results.json, mean milliseconds) are
// written there, for GNU diff to run on the same pair.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { marked } from 'marked';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterAll, describe, it } from 'vitest';
import { MarkdownText } from '../src/chat/MarkdownText';
import { lineDiff } from '../src/chat/diff';
import { parseInline, parseMarkdown } from '../src/chat/markdown';

function themeFile(lines: number): string[] {
  const out: string[] = [];
  for (let i = 0; out.length < lines; i++) {
    out.push(`{%- comment -%} block ${i} {%- endcomment -%}`);
    out.push(`<div class="section-${i % 17} page-width">`);
    out.push(`  {{ section.settings.heading_${i % 23} | escape }}`);
    out.push(`  <p class="rte">{{ block.settings.text_${i % 11} }}</p>`);
    out.push('</div>');
  }
  return out.slice(0, lines);
}

const before = themeFile(632);
const after = [...before];
// Scattered edits: a changed line every 40, an insertion every 90, a removal every 130.
for (let i = after.length - 1; i >= 0; i--) {
  if (i % 130 === 7) after.splice(i, 1);
  else if (i % 90 === 5) after.splice(i, 0, `  <span>inserted ${i}</span>`);
  else if (i % 40 === 3) after[i] = `${after[i]} <!-- edited -->`;
}
while (after.length > 632) after.pop();
const beforeText = before.join('\n');
const afterText = after.join('\n');

if (process.env.QM_BENCH_OUT) {
  mkdirSync(process.env.QM_BENCH_OUT, { recursive: true });
  writeFileSync(path.join(process.env.QM_BENCH_OUT, 'before.liquid'), `${beforeText}\n`);
  writeFileSync(path.join(process.env.QM_BENCH_OUT, 'after.liquid'), `${afterText}\n`);
}

function reply(lines: number): string {
  const parts = [
    '## What changed',
    'I made the **hero banner** taller and moved the `heading` setting *above* the [button](https://example.test/docs).',
    '- The image now fills the width',
    '- The text sits on a darker overlay',
    '1. Open the theme editor',
    '2) Pick the hero section',
    '```liquid',
    '{{ section.settings.heading | escape }}',
    '```',
    '',
  ];
  const out: string[] = [];
  for (let i = 0; out.length < lines; i++) out.push(parts[i % parts.length]);
  return out.join('\n');
}
const replyText = reply(2000);

const results: Record<string, { meanMs: number; runs: number }> = {};

// Warm up, then time whole runs for about a second.
function measure(name: string, fn: () => void) {
  for (let i = 0; i < 20; i++) fn();
  let runs = 0;
  const start = performance.now();
  while (performance.now() - start < 1000 || runs < 20) {
    fn();
    runs++;
  }
  results[name] = { meanMs: (performance.now() - start) / runs, runs };
  console.log(`[bench] ${name}: ${results[name].meanMs.toFixed(3)} ms (${runs} runs)`);
}

afterAll(() => {
  if (process.env.QM_BENCH_OUT) writeFileSync(path.join(process.env.QM_BENCH_OUT, 'results.json'), JSON.stringify(results, null, 2));
});

describe('line diff', () => {
  it('lineDiff 632 x 632', () => measure('lineDiff', () => lineDiff(beforeText, afterText)));
});

describe('markdown', () => {
  it('parseMarkdown with rendering', () => measure('markdown', () => renderToStaticMarkup(<MarkdownText text={replyText} />)));
  it('parseMarkdown without rendering', () =>
    measure('markdownParse', () => {
      for (const block of parseMarkdown(replyText)) {
        if (block.kind === 'ul' || block.kind === 'ol') block.items.forEach(parseInline);
        else if (block.kind !== 'code') parseInline(block.text);
      }
    }));
  it('marked', () => measure('marked', () => marked.parse(replyText)));
});
