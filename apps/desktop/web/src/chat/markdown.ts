// The few Markdown forms the agent writes. Everything else is plain text:
// no HTML is interpreted and links are never followed.

export type Block =
  | { kind: 'p'; text: string }
  | { kind: 'h'; level: 1 | 2 | 3 | 4; text: string }
  | { kind: 'ul'; items: string[] }
  | { kind: 'ol'; items: string[] }
  | { kind: 'code'; text: string };

const FENCE = /^\s*```/;
const HEADING = /^(#{1,4})\s+(.*)$/;
const BULLET = /^\s*[-*•]\s+(.*)$/;
const NUMBERED = /^\s*\d+[.)]\s+(.*)$/;
const CONTINUATION = /^\s{2,}\S/;

export function parseMarkdown(text: string): Block[] {
  const lines = text.replace(/\r\n/g, '\n').split('\n');
  const blocks: Block[] = [];
  let paragraph: string[] = [];
  const close = () => {
    if (paragraph.length > 0) blocks.push({ kind: 'p', text: paragraph.join('\n') });
    paragraph = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (FENCE.test(line)) {
      close();
      const code: string[] = [];
      i++;
      while (i < lines.length && !FENCE.test(lines[i])) code.push(lines[i++]);
      blocks.push({ kind: 'code', text: code.join('\n') });
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      close();
      blocks.push({ kind: 'h', level: heading[1].length as 1 | 2 | 3 | 4, text: heading[2] });
      continue;
    }
    const bullet = BULLET.exec(line);
    const numbered = bullet ? null : NUMBERED.exec(line);
    if (bullet || numbered) {
      close();
      const kind = bullet ? 'ul' : 'ol';
      const item = (bullet ?? numbered)![1];
      const last = blocks[blocks.length - 1];
      if (last && last.kind === kind) last.items.push(item);
      else blocks.push({ kind, items: [item] });
      continue;
    }
    if (line.trim() === '') {
      close();
      continue;
    }
    const last = blocks[blocks.length - 1];
    if (paragraph.length === 0 && CONTINUATION.test(line) && last && (last.kind === 'ul' || last.kind === 'ol')) {
      last.items[last.items.length - 1] += ` ${line.trim()}`;
      continue;
    }
    paragraph.push(line);
  }
  close();
  return blocks;
}

export type Inline =
  | string
  | { kind: 'code'; text: string }
  | { kind: 'strong'; children: Inline[] }
  | { kind: 'em'; children: Inline[] }
  | { kind: 'link'; href: string; children: Inline[] };

// The inline forms in order of precedence at one position.
const FORMS: { re: RegExp; make: (m: RegExpExecArray) => Inline }[] = [
  { re: /`([^`]+)`/y, make: (m) => ({ kind: 'code', text: m[1] }) },
  { re: /\*\*([^*]+)\*\*/y, make: (m) => ({ kind: 'strong', children: parseInline(m[1]) }) },
  { re: /__([^_]+)__/y, make: (m) => ({ kind: 'strong', children: parseInline(m[1]) }) },
  { re: /\*([^*\s][^*]*)\*/y, make: (m) => ({ kind: 'em', children: parseInline(m[1]) }) },
  { re: /\[([^\]]+)\]\(([^)]+)\)/y, make: (m) => ({ kind: 'link', href: m[2], children: parseInline(m[1]) }) },
];
const STARTS = new Set(['`', '*', '_', '[']);

// The inline structure of a text: plain runs and the forms found in it.
export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  let i = 0;
  while (i < text.length) {
    if (STARTS.has(text[i])) {
      let matched: Inline | null = null;
      let length = 0;
      for (const form of FORMS) {
        form.re.lastIndex = i;
        const m = form.re.exec(text);
        if (m) {
          matched = form.make(m);
          length = m[0].length;
          break;
        }
      }
      if (matched) {
        if (plain) out.push(plain);
        plain = '';
        out.push(matched);
        i += length;
        continue;
      }
    }
    plain += text[i];
    i += 1;
  }
  if (plain) out.push(plain);
  return out;
}
