import { Fragment, type ReactNode } from 'react';
import { parseInline, parseMarkdown, type Inline } from './markdown';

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

export function MarkdownText({ text }: { text: string }) {
  return (
    <div className="qm-markdown qm-selectable">
      {parseMarkdown(text).map((block, i) => {
        switch (block.kind) {
          case 'h':
            return (
              <p key={i} className={`qm-md-h${block.level}`} role="heading" aria-level={block.level}>
                {renderInline(block.text)}
              </p>
            );
          case 'ul':
            return <ul key={i}>{block.items.map((item, j) => <li key={j}>{renderInline(item)}</li>)}</ul>;
          case 'ol':
            return <ol key={i}>{block.items.map((item, j) => <li key={j}>{renderInline(item)}</li>)}</ol>;
          case 'code':
            return <pre key={i}><code>{block.text}</code></pre>;
          case 'p':
            return <p key={i}>{renderInline(block.text.replace(/\n/g, ' '))}</p>;
        }
      })}
    </div>
  );
}
