// The agent's steps and the timeline's words for them.
import { describeThemePath } from '../lib/themePaths';
import type { ChatItem } from './items';

export type ToolItem = Extract<ChatItem, { kind: 'tool' }>;
export type StepState = 'waiting' | 'declined' | 'found' | 'failed' | 'running' | 'done';

export const CHECK_FINDINGS: Record<string, string> = {
  'page-': 'Found a problem on the store page',
  'gate-': 'Theme Check found problems in the changed files',
  'look-': 'Found something to fix on the page',
};
const findingOf = (id: string) => Object.keys(CHECK_FINDINGS).find((prefix) => id.startsWith(prefix));

export function stepState(step: ToolItem): StepState {
  if (step.ask && step.ask.answer === null && step.ok === null) return 'waiting';
  if (step.ask?.answer === 'deny') return 'declined';
  if (step.ok === false && findingOf(step.id)) return 'found';
  if (step.ok === false) return 'failed';
  if (step.ok === null) return 'running';
  return 'done';
}

export function stepDescription(step: Pick<ToolItem, 'name' | 'summary'>): string {
  const summary = step.summary ?? '';
  const p = summary ? describeThemePath(summary) : '';
  switch (step.name) {
    case 'Read':
      return `Looked at ${p}`;
    case 'Grep':
      return `Searched the theme for \u201c${summary}\u201d`;
    case 'Glob':
      return "Looked through the theme's files";
    case 'Edit':
      return `Changed ${p}`;
    case 'Write':
      return `Wrote ${p}`;
    case 'Delete':
      return `Deleted ${p}`;
    case 'Theme Check':
      return 'Checked the theme for problems';
    case 'Shopify docs':
      return `Read Shopify's docs on \u201c${summary}\u201d`;
    case 'Preview':
      return summary && summary !== 'current page' ? `Looked at the preview of ${summary}` : 'Looked at the preview';
    case 'Note':
      return `Saved a store note: \u201c${summary}\u201d`;
    default:
      return `${step.name} ${summary}`.trim();
  }
}

const VERBS: Record<string, string> = {
  Looked: 'look',
  Searched: 'search',
  Changed: 'change',
  Wrote: 'write',
  Deleted: 'delete',
  Checked: 'check',
  Read: 'read',
  Saved: 'save',
};

export function asVerbPhrase(description: string): string {
  const space = description.indexOf(' ');
  const first = space < 0 ? description : description.slice(0, space);
  const rest = space < 0 ? '' : description.slice(space);
  const verb = VERBS[first] ?? first.charAt(0).toLowerCase() + first.slice(1);
  return verb + rest;
}

// A change still under way reads as one: "Changed" only once it was written.
const UNDER_WAY: Record<string, string> = { Changed: 'Changing', Wrote: 'Writing', Deleted: 'Deleting' };

export function stepText(step: ToolItem): string {
  const state = stepState(step);
  if (state === 'found') return CHECK_FINDINGS[findingOf(step.id)!];
  const description = stepDescription(step);
  if (state === 'running' && ['Edit', 'Write', 'Delete'].includes(step.name)) {
    const space = description.indexOf(' ');
    return UNDER_WAY[description.slice(0, space)] + description.slice(space);
  }
  if (state === 'waiting') return `Waiting for your OK: ${asVerbPhrase(description)}`;
  // A change that failed wasn't made: it never reads as done.
  if (state === 'failed' && CHANGES.has(step.name)) return `Couldn't ${asVerbPhrase(description)}`;
  if (state === 'declined') return `Didn't ${asVerbPhrase(description)} (you declined)`;
  return description;
}

const CHANGES = new Set(['Edit', 'Write', 'Delete']);
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function groupTitle(steps: ToolItem[]): string {
  const states = steps.map(stepState);
  const waiting = states.indexOf('waiting');
  if (waiting >= 0) return stepText(steps[waiting]);
  const running = states.indexOf('running');
  if (running >= 0) return stepText(steps[running]);
  if (states.every((s) => s === 'found')) return stepText(steps[0]);
  const changes = steps.filter((step, i) => CHANGES.has(step.name) && states[i] !== 'declined' && states[i] !== 'failed').length;
  if (changes > 0) return `Made ${plural(changes, 'change', 'changes')} in ${plural(steps.length, 'step', 'steps')}`;
  return `Looked into it in ${plural(steps.length, 'step', 'steps')}`;
}

export function groupBadges(steps: ToolItem[]): string[] {
  const states = steps.map(stepState);
  const count = (s: StepState) => states.filter((x) => x === s).length;
  const badges: string[] = [];
  const found = count('found');
  if (found > 0 && found < steps.length) badges.push(`Found ${found === 1 ? 'a problem' : `${found} problems`} to fix`);
  if (count('declined') > 0) badges.push(`${count('declined')} declined`);
  if (count('failed') > 0) badges.push(`${count('failed')} didn't work`);
  return badges;
}

const LIVE_LABELS: Record<string, string> = {
  Read: 'Reading',
  Grep: 'Searching',
  Glob: 'Looking through files',
  Edit: 'Editing',
  Write: 'Writing',
  'Theme Check': 'Checking the theme',
  'Shopify docs': 'Checking Shopify docs',
  Preview: 'Looking at the preview',
  Delete: 'Deleting',
};
const WITH_FILE = new Set(['Read', 'Edit', 'Write', 'Delete']);

export function liveStatus(items: ChatItem[]): string {
  if (items.some((i) => i.kind === 'approval' && i.answer === null)) return 'Waiting for your approval';
  if (items.some((i) => i.kind === 'question' && i.answer === null)) return 'Waiting for your answer';
  const last = items.at(-1);
  if (last?.kind === 'tool' && last.ok === null) {
    const label = LIVE_LABELS[last.name] ?? 'Working';
    const file = last.summary.split('/').at(-1) ?? '';
    return WITH_FILE.has(last.name) && file ? `${label} ${file}` : label;
  }
  if (last?.kind === 'assistant' && last.streaming) return 'Writing a reply';
  return 'Thinking';
}

// "59s", "1m 02s".
export function elapsedText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${String(seconds % 60).padStart(2, '0')}s`;
}

export interface Starter {
  icon: 'sparkles' | 'layers' | 'pencil' | 'phone';
  label: string;
  prompt: string;
}

export function starterPrompts(summary: { name: string; sells: string | null } | null, projectName: string | null): Starter[] {
  const n = summary?.name || projectName || 'my store';
  const s = summary?.sells || null;
  return [
    {
      icon: 'sparkles',
      label: "Match my brand's look",
      prompt: `Restyle the theme so it fits ${n}${s ? `, a store that sells ${s}` : ''}: colors, fonts and spacing that suit the brand. Keep it clean and easy to shop.`,
    },
    {
      icon: 'layers',
      label: s ? `Design a home page that sells ${s}` : 'Design my home page',
      prompt: `Redesign my home page so it sells ${s ?? 'our products'} better: a strong first screen, featured products and clear reasons to buy.`,
    },
    {
      icon: 'pencil',
      label: "Write my store's copy",
      prompt: `Rewrite the home page text for ${n} in a warm, specific voice about ${s ? `our ${s}` : 'what we sell'}.`,
    },
    {
      icon: 'phone',
      label: 'Polish my product pages',
      prompt: 'Make the product page cleaner: bigger images, a clearer price and an add-to-cart button that stays visible on phones.',
    },
  ];
}

export function fixRequestText(missing: string[]): string {
  return `After your last change, a look at the page found this isn't right yet:\n${missing.map((m) => `- ${m}`).join('\n')}\nPlease fix it.`;
}

// A paused request's text without its instruction to send \u201ccontinue\u201d.
export function pausedText(text: string): string {
  return text.replace(/ ?(?:Get more credits, then )?(?:Send|send) \u201ccontinue\u201d[^.]*\./, '').trim();
}
