// Every key the interface keeps in the web view's local storage. A missing
// key, unreadable JSON or an unavailable store yields the default; a failed
// write is ignored.

function store(): Storage | null {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function readText(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // Full or unavailable: the value simply isn't kept.
  }
}

function readJson(key: string): unknown {
  const raw = readText(key);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw);
  } catch {
    return undefined;
  }
}

export const CREDITS_KEY = 'quillmere.bar.credits';
export const CHAT_WIDTH_KEY = 'quillmere:chat-width';
export const agentOptionsKey = (projectId: string) => `quillmere:agent-options:${projectId}`;
export const lastChatKey = (projectId: string) => `quillmere:last-chat:${projectId}`;

export interface BarCredits {
  total: number;
  monthly: number;
}

export function readBarCredits(): BarCredits | null {
  const value = readJson(CREDITS_KEY) as Partial<BarCredits> | undefined;
  if (!value || typeof value !== 'object') return null;
  if (typeof value.total !== 'number' || typeof value.monthly !== 'number') return null;
  if (!Number.isFinite(value.total) || !Number.isFinite(value.monthly)) return null;
  return { total: value.total, monthly: value.monthly };
}

export function writeBarCredits(credits: BarCredits): void {
  writeText(CREDITS_KEY, JSON.stringify({ total: credits.total, monthly: credits.monthly }));
}

export const DEFAULT_CHAT_WIDTH = 400;
export const MIN_CHAT_WIDTH = 320;
// The room the rest of the workspace keeps beside the chat column.
export const CHAT_WIDTH_RESERVE = 412;

export function clampChatWidth(width: number, windowWidth: number): number {
  const max = Math.max(MIN_CHAT_WIDTH, windowWidth - CHAT_WIDTH_RESERVE);
  return Math.round(Math.min(max, Math.max(MIN_CHAT_WIDTH, width)));
}

export function readChatWidth(windowWidth: number = typeof window !== 'undefined' ? window.innerWidth : 1440): number {
  const raw = readText(CHAT_WIDTH_KEY);
  if (raw === null || raw.trim() === '') return DEFAULT_CHAT_WIDTH;
  const value = Number(raw);
  if (!Number.isFinite(value) || value <= 0) return DEFAULT_CHAT_WIDTH;
  return clampChatWidth(value, windowWidth);
}

export function writeChatWidth(width: number): void {
  writeText(CHAT_WIDTH_KEY, String(Math.round(width)));
}

export type Permissions = 'supervised' | 'accept_edits';

export interface AgentOptions {
  aiModel: string;
  aiEffort: 'low';
  permissions: Permissions;
}

export const DEFAULT_AGENT_OPTIONS: AgentOptions = { aiModel: 'everyday', aiEffort: 'low', permissions: 'accept_edits' };

// The AI levels a stored `aiModel` may name as it is.
export const AI_LEVEL_IDS = ['everyday', 'detailed', 'expert'] as const;

export function normaliseAiModel(value: unknown): string {
  if (typeof value !== 'string') return 'everyday';
  if ((AI_LEVEL_IDS as readonly string[]).includes(value)) return value;
  const family = value.split('@')[0];
  if (family === 'opus') return 'expert';
  if (family === 'sonnet' || family === 'gpt-sol') return 'detailed';
  return 'everyday';
}

export function normalisePermissions(value: unknown): Permissions {
  return value === 'supervised' ? 'supervised' : 'accept_edits';
}

export function readAgentOptions(projectId: string): AgentOptions {
  const value = readJson(agentOptionsKey(projectId));
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { ...DEFAULT_AGENT_OPTIONS };
  const stored = value as Record<string, unknown>;
  // A plain level id the service added stays, so that its choice survives a
  // restart; model specs of older versions map to a built-in level.
  const plainId =
    typeof stored.aiModel === 'string' && /^[a-z0-9][a-z0-9_-]{0,63}$/.test(stored.aiModel) && !['opus', 'sonnet', 'gpt-sol'].includes(stored.aiModel);
  return {
    aiModel: plainId ? (stored.aiModel as string) : normaliseAiModel(stored.aiModel),
    aiEffort: 'low',
    permissions: normalisePermissions(stored.permissions),
  };
}

export function writeAgentOptions(projectId: string, options: AgentOptions): void {
  writeText(agentOptionsKey(projectId), JSON.stringify(options));
}

export function readLastChat(projectId: string): string | null {
  const value = readText(lastChatKey(projectId));
  return value === null || value === '' ? null : value;
}

export function writeLastChat(projectId: string, chatId: string): void {
  writeText(lastChatKey(projectId), chatId);
}
