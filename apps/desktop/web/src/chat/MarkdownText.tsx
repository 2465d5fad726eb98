import { Fragment, memo, useMemo, type ReactNode } from 'react';
import { parseInline, parseMarkdown, type Block, type Inline } from './markdown';

function renderNodes(nodes: Inline[]): ReactNode[] {
  return nodes.map((node, i) => {
    if (typeof node === 'string') return <Fragment key={i}>{node}</Fragment>;
    switch (node.kind) {
      case 'code':
        return <code key={i}>{node.text}</code>;
      case 'strong':
        return <strong key={i}>{renderNodes(node.children)}</strong>;
      case 'em':
        return <em key={i}>{renderNodes(node.children)}</em>;
      case 'link':
        // Shown, never followed: the address is only a tooltip.
        return (
          <span key={i} className="qm-md-link" title={node.href}>
            {renderNodes(node.children)}
          </span>
        );
    }
  });
}

// A text with its inline forms rendered (plain texts and inline elements).
export function renderInline(text: string): ReactNode[] {
  return renderNodes(parseInline(text));
}

function sameBlock(a: Block, b: Block): boolean {
  if (a === b) return true;
  if (a.kind !== b.kind) return false;
  if ((a.kind === 'ul' || a.kind === 'ol') && (b.kind === 'ul' || b.kind === 'ol')) return a.items.length === b.items.length && a.items.every((item, i) => item === b.items[i]);
  if (a.kind === 'h' && b.kind === 'h') return a.level === b.level && a.text === b.text;
  return (a as { text: string }).text === (b as { text: string }).text;
}

// One block, drawn again only when its own text changed: a reply that grows
// while it streams redraws its last block, not the ones above it.
const MarkdownBlock = memo(
  function MarkdownBlock({ block }: { block: Block }) {
    switch (block.kind) {
      case 'h':
        return (
          <p className={`qm-md-h${block.level}`} role="heading" aria-level={block.level}>
            {renderInline(block.text)}
          </p>
        );
      case 'ul':
        return <ul>{block.items.map((item, j) => <li key={j}>{renderInline(item)}</li>)}</ul>;
      case 'ol':
        return <ol>{block.items.map((item, j) => <li key={j}>{renderInline(item)}</li>)}</ol>;
      case 'code':
        return <pre><code>{block.text}</code></pre>;
      case 'p':
        return <p>{renderInline(block.text.replace(/\n/g, ' '))}</p>;
    }
  },
  (a, b) => sameBlock(a.block, b.block),
);

// Parsed once per text: a card drawn again for another reason (or a delta to
// another reply) doesn't read this reply again.
export const MarkdownText = memo(function MarkdownText({ text }: { text: string }) {
  const blocks = useMemo(() => parseMarkdown(text), [text]);
  return (
    <div className="qm-markdown qm-selectable">
      {blocks.map((block, i) => (
        <MarkdownBlock key={i} block={block} />
      ))}
    </div>
  );
});
