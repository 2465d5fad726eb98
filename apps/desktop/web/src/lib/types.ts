// Every answer, event payload and channel message the interface receives from
// the back end, as zod schemas. Answers are checked before a screen sees them,
// and the same schemas run over the back end's golden files in the tests, so
// the two sides can't drift apart unnoticed.
import { z } from 'zod';

const text = z.string();
const whole = z.number().int();
const nullableText = text.nullable();

export const AppInfo = z.object({ platform: z.enum(['windows', 'macos', 'linux']), version: text });
export type AppInfo = z.infer<typeof AppInfo>;

export const AccountStatus = z.object({
  signedIn: z.boolean(),
  lastError: nullableText.optional().transform((v) => v ?? null),
  userId: nullableText.optional(),
  portalUrl: nullableText.optional(),
});
export type AccountStatus = z.infer<typeof AccountStatus>;

export const RuntimeStatus = z.object({
  ready: z.boolean(),
  supported: z.boolean(),
  nodeVersion: text,
  shopifyCliVersion: text,
});
export type RuntimeStatus = z.infer<typeof RuntimeStatus>;

export const ToolStatus = z.object({
  id: text,
  name: text,
  purpose: text,
  state: z.enum(['ready', 'missing', 'outdated']),
  version: nullableText,
  path: nullableText,
  minimum: nullableText,
  install: z.array(text),
});
export type ToolStatus = z.infer<typeof ToolStatus>;

export const Project = z.object({
  id: text,
  name: text,
  path: text,
  storeDomain: nullableText,
  createdAt: z.number(),
});
export type Project = z.infer<typeof Project>;

export const StoreChange = z.object({ projectId: text, request: text, at: z.number(), undone: z.boolean() });
export const StoreCard = z.object({
  id: text,
  theme: nullableText,
  editedAt: z.number().nullable(),
  lastChange: nullableText,
  changes: z.array(StoreChange),
  thumbnail: nullableText,
});
export const StoresOverview = z.object({ cards: z.array(StoreCard), recent: z.array(StoreChange) });
export type StoresOverview = z.infer<typeof StoresOverview>;

export const StoreTheme = z.looseObject({ id: z.number(), name: text, role: text });
export type StoreTheme = z.infer<typeof StoreTheme>;

export const CreditBalance = z.object({ monthly: z.number(), packs: z.number(), total: z.number() });
export type CreditBalance = z.infer<typeof CreditBalance>;

export const AccountOverview = z.object({
  email: text,
  balance: CreditBalance,
  allowance: z.number().nullable(),
  usage: z.array(z.object({ day: z.number(), credits: z.number() })),
  packs: z.array(
    z.object({ id: text, credits: z.number(), priceUsd: z.number(), label: text, note: nullableText.optional() }),
  ),
});
export type AccountOverview = z.infer<typeof AccountOverview>;

export const UpdateOffer = z
  .object({ version: text, currentVersion: text, notes: text, date: nullableText })
  .nullable();
export type UpdateOffer = z.infer<typeof UpdateOffer>;

// Channel messages.
export const InstallProgress = z.discriminatedUnion('step', [
  z.object({ step: z.literal('download'), done: z.number(), total: z.number() }),
  z.object({ step: z.literal('install') }),
  z.object({ step: z.literal('done') }),
]);
export type InstallProgress = z.infer<typeof InstallProgress>;

export const PtyEvent = z.discriminatedUnion('type', [
  z.object({ type: z.literal('data'), data: text }),
  z.object({ type: z.literal('exit'), code: whole.nullable() }),
]);
export type PtyEvent = z.infer<typeof PtyEvent>;

export const UpdateProgress = z.discriminatedUnion('type', [
  z.object({ type: z.literal('started'), total: z.number().nullable() }),
  z.object({ type: z.literal('progress'), downloaded: z.number(), total: z.number().nullable() }),
  z.object({ type: z.literal('installing') }),
]);
export type UpdateProgress = z.infer<typeof UpdateProgress>;

const PlanEntry = z.object({ id: text, part: text, status: z.enum(['open', 'done', 'blocked']), note: nullableText });
export const AgentEvent = z.discriminatedUnion('type', [
  z.object({
    type: z.literal('brief'),
    brief: z.object({ goal: text, location: text, doneWhen: z.array(text), assumptions: z.array(text) }),
  }),
  z.object({ type: z.literal('plan'), items: z.array(PlanEntry), estimate: z.number().nullable() }),
  z.object({ type: z.literal('plan_item'), id: text, status: z.enum(['open', 'done', 'blocked']), note: nullableText }),
  z.object({ type: z.literal('text_delta'), text }),
  z.object({ type: z.literal('message'), text }),
  z.object({ type: z.literal('tool_use'), id: text, name: text, summary: text }),
  z.object({ type: z.literal('tool_result'), id: text, ok: z.boolean() }),
  z.object({ type: z.literal('retry'), attempt: whole, delayMs: whole }),
  z.object({ type: z.literal('done'), ok: z.boolean(), text, durationMs: whole.nullable(), turns: whole.nullable() }),
  z.object({
    type: z.literal('checkpoint'),
    sha: text,
    files: z.array(z.object({ path: text, added: whole, removed: whole })),
  }),
  z.object({ type: z.literal('credits'), step: z.number(), turn: z.number(), balance: whole }),
  z.object({
    type: z.literal('approval'),
    requestId: text,
    tool: text,
    title: text,
    path: text,
    before: text,
    after: text,
    risky: z.boolean(),
  }),
  z.object({
    type: z.literal('question'),
    requestId: text,
    question: text,
    options: z.array(z.object({ label: text, description: text })),
  }),
  z.object({ type: z.literal('failed'), message: text }),
  z.object({
    type: z.literal('glance'),
    before: nullableText,
    after: text,
    phone: nullableText,
    verdict: nullableText,
    missing: z.array(text),
  }),
]);
export type AgentEvent = z.infer<typeof AgentEvent>;

// Event payloads.
export const SetupProgress = z.object({ step: text, label: text, status: text, detail: nullableText, ms: z.number().nullable() });
export type SetupProgress = z.infer<typeof SetupProgress>;
export const PaymentDone = z.object({ kind: text, back: z.boolean() });
// The back end asks before it quits or updates while work runs.
export const QuitRequested = z.object({ action: z.enum(['quit', 'update']), message: text });
export type QuitRequested = z.infer<typeof QuitRequested>;
export const ThemeDevReady = z.object({ projectId: text, url: text });
export const ThemeDevNeedsPassword = z.object({ projectId: text });
export const PickedElement = z.object({ kind: text, tag: text, selector: text, text });
export const InspectorSelect = z.object({ sectionId: nullableText, path: text, element: PickedElement.nullable() });
export type InspectorSelect = z.infer<typeof InspectorSelect>;
export const InspectorCancel = z.null();
export const PreviewLoaded = z.object({ path: text });
// What stands in for the native preview while the agent reads the page away from the window.
export const PreviewStill = z.object({ picture: nullableText });
export const StoreDataNeeded = z.object({ store: text });

// The workspace's answers.
export const Level = z.object({ id: text, label: text, hint: text, spec: text, cost: text });
export type Level = z.infer<typeof Level>;
export const ChatHead = z.object({ id: text, title: text, updatedAt: z.number() });
export type ChatHead = z.infer<typeof ChatHead>;
export const StoreSummary = z.object({ name: text, sells: nullableText }).nullable();
export const StoreIdea = z.object({ title: text, why: text, prompt: text });
export const Note = z.object({
  id: text,
  text,
  kind: z.enum(['preference', 'brand', 'built']),
  by: z.enum(['you', 'ai']),
  at: z.number(),
});
export type Note = z.infer<typeof Note>;
export const StoreNotes = z.object({ brief: text, notes: z.array(Note) });
export type StoreNotes = z.infer<typeof StoreNotes>;
export const ThemeCheckReport = z.looseObject({
  offenses: z.array(
    z.looseObject({
      path: text,
      check: text,
      severity: text,
      line: z.number(),
      endLine: z.number().nullable().optional(),
      message: text,
      snippet: z.array(z.object({ line: z.number(), text, hit: z.boolean() })).default([]),
      known: z.boolean(),
    }),
  ),
  errors: z.number(),
  knownErrors: z.number(),
  warnings: z.number(),
  suggestions: z.number(),
  filesChecked: z.number().optional(),
});
export type ThemeCheckReport = z.infer<typeof ThemeCheckReport>;
const OutlineFile = z.looseObject({
  file: text,
  key: text,
  name: text,
  sections: z.array(z.looseObject({ id: text, kind: text, name: text })),
});
export const SectionsOutline = z.looseObject({ templates: z.array(OutlineFile), groups: z.array(OutlineFile) });
export const SectionTemplate = z.object({
  id: text,
  title: text,
  description: text,
  category: text,
  tags: z.array(text),
  keywords: z.array(text),
  installed: z.boolean(),
  usable: z.boolean(),
});
export const DeployTheme = z.object({ id: z.number(), name: text, role: text, previewUrl: nullableText, editorUrl: nullableText });
const PreflightCheck = z.object({
  items: z.array(z.object({ id: text, status: z.enum(['ok', 'warn', 'block']), text })),
  blocked: z.boolean(),
});
export const PreflightResult = z.object({
  unpublished: PreflightCheck,
  share: PreflightCheck,
  live: PreflightCheck,
  existing: PreflightCheck,
  themes: z.array(DeployTheme),
  files: z.number(),
  liveTheme: DeployTheme.nullable(),
  editorChanges: z.array(text),
});
export const PushResult = z.object({ theme: DeployTheme, published: z.boolean(), files: z.number(), ms: z.number(), sha: text, warning: text.optional() });
export const DeployRecord = z.object({ destination: text, themeId: z.number(), themeName: text, sha: text, at: z.number() });
export const HistoryEntry = z.object({ sha: text, subject: text, at: z.number(), files: z.number(), undone: z.boolean() });
export const SteerAnswer = z.boolean();
export const PublishAnswer = z.object({ warning: text }).nullable();
export const PullAnswer = z.object({ brought: z.array(text), conflicts: z.array(text) });
export const StoreDataStatus = z.object({ connected: z.boolean(), by: nullableText });
export const PreviewPage = z.object({ template: text, label: text, path: text });
export type PreviewPage = z.infer<typeof PreviewPage>;
// A chat's stored items are the interface's own free-form records; the chat
// panel reads each one and drops what it doesn't know. They arrive parsed from
// JSON, so walking every value again (a long chat holds tens of thousands)
// would only delay its first paint.
export const ChatItems = z.array(z.unknown()).nullable();

// Answers that only say the command succeeded.
export const NullAnswer = z.null().or(z.undefined()).transform(() => null);
export const TextAnswer = text;
export const NumberAnswer = z.number();
