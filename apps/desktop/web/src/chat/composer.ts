// What the composer offers and checks: AI levels, permission modes, section
// ideas, the options kept per project, and files made into attachments.
import { normaliseAiModel, readAgentOptions, writeAgentOptions, type AgentOptions } from '../lib/storage';

export interface Level {
  id: string;
  label: string;
  hint: string;
  spec: string;
  cost: string;
}

// The levels of the model catalog this build ships (packages/catalog), used
// until ai_levels answers.
export const BUILT_IN_LEVELS: Level[] = [
  { id: 'everyday', label: 'Everyday', hint: 'Quick edits, text and settings', spec: 'sonnet@medium', cost: 'about 4\u201311 credits a change' },
  { id: 'detailed', label: 'Detailed', hint: 'Careful design work and new sections', spec: 'sonnet@high', cost: 'about 26 credits a change' },
  { id: 'expert', label: 'Expert', hint: 'Redesigns and tricky problems', spec: 'opus@medium', cost: 'about 22 credits a change' },
];

export const PERMISSION_MODES = [
  { id: 'accept_edits', label: 'Auto', hint: 'Makes changes for you, and asks only before removing a file. You can undo any change.' },
  { id: 'supervised', label: 'Ask', hint: 'Shows each change and waits for your OK.' },
] as const;

export const SECTION_IDEAS = [
  { label: 'Change the text', text: 'Change the text to: ' },
  { label: 'Change colors', text: 'Change the colors to ' },
  { label: 'Change the layout', text: 'Change the layout so that ' },
  { label: 'Change the image', text: 'Change the image to ' },
  { label: 'Hide on mobile', text: 'Hide this section on mobile.' },
  { label: 'Remove it', text: 'Remove this section from the page.' },
] as const;

export const levelForModel = normaliseAiModel;

// The level the picker shows, which is also the one sent: the chosen id when
// the list has it (a level the service added, too), else its built-in match.
export function currentLevel(levels: Level[], options: AgentOptions): Level {
  const id = levelForModel(options.aiModel);
  return levels.find((l) => l.id === options.aiModel) ?? levels.find((l) => l.id === id) ?? levels[0] ?? BUILT_IN_LEVELS[0];
}

export const loadAgentOptions = readAgentOptions;

export function chooseOptions(projectId: string, options: AgentOptions, change: Partial<AgentOptions>): AgentOptions {
  const next = { ...options, ...change };
  writeAgentOptions(projectId, next);
  return next;
}

// Attachments.
export const MAX_FILES = 6;
export const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];
export const MAX_IMAGE_BYTES = 41_943_040;
export const MAX_SENT_BYTES = 5_242_880;
export const SHRINK_SIDES = [2560, 2048, 1600];
export const PREVIEW_SIDE = 1568;
export const PREVIEW_FILE_BYTES = 1_048_576;
export const THUMB_SIDE = 160;
export const TEXT_EXTENSIONS = ['liquid', 'json', 'css', 'scss', 'js', 'ts', 'txt', 'md', 'csv', 'svg', 'html', 'htm', 'xml', 'yml', 'yaml'];
export const MAX_TEXT_BYTES = 200_000;
export const FILE_PICKER_ACCEPT = [...IMAGE_TYPES, ...TEXT_EXTENSIONS.map((e) => `.${e}`)].join(',');

export interface PendingAttachment {
  key: string;
  name: string;
  kind: 'image' | 'text';
  mime: string;
  data: string;
  preview?: string;
  thumb?: string;
  size: number;
}

// Decoding and re-encoding pictures; the page's canvas does it for real.
export interface PictureCodec {
  decode(dataUrl: string): Promise<{ width: number; height: number }>;
  // A JPEG (base64, no data-URL head) of the picture drawn on white with its
  // longest side at most `side` (never enlarged).
  jpeg(dataUrl: string, side: number, quality: number): Promise<string>;
}

export const canvasCodec: PictureCodec = {
  decode: (dataUrl) =>
    new Promise((resolve, reject) => {
      const image = new Image();
      image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
      image.onerror = () => reject(new Error('not an image'));
      image.src = dataUrl;
    }),
  jpeg: async (dataUrl, side, quality) => {
    const image = new Image();
    await new Promise<void>((resolve, reject) => {
      image.onload = () => resolve();
      image.onerror = () => reject(new Error('not an image'));
      image.src = dataUrl;
    });
    const longest = Math.max(image.naturalWidth, image.naturalHeight);
    const scale = Math.min(1, side / longest);
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(image.naturalWidth * scale));
    canvas.height = Math.max(1, Math.round(image.naturalHeight * scale));
    const context = canvas.getContext('2d')!;
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL('image/jpeg', quality).replace(/^data:image\/jpeg;base64,/, '');
  },
};

function readAs(file: File, how: 'dataUrl' | 'text'): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    if (how === 'dataUrl') reader.readAsDataURL(file);
    else reader.readAsText(file);
  });
}

let counter = 0;
const nextKey = () => `${Date.now()}-${++counter}`;

const attachmentName = (file: File) => file.name || (file.type.startsWith('image/') ? 'pasted-image.png' : 'attachment.txt');
const extensionOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
};

// Why a file can't be attached, from its type and size alone: such a file is
// refused at once and never takes one of the message's places.
export function attachmentProblem(file: File): string | null {
  const name = attachmentName(file);
  if (IMAGE_TYPES.includes(file.type)) {
    if (file.size > MAX_IMAGE_BYTES) return `${name} is larger than 40 MB.`;
    if (file.type === 'image/gif' && file.size > MAX_SENT_BYTES) return `${name}: GIFs can be at most 5 MB.`;
    return null;
  }
  if (TEXT_EXTENSIONS.includes(extensionOf(name)) || file.type.startsWith('text/')) {
    return file.size > MAX_TEXT_BYTES ? `${name} is larger than 200 KB.` : null;
  }
  return `${name}: only images (PNG, JPEG, GIF, WebP) and text files can be attached.`;
}

export async function prepareAttachment(file: File, codec: PictureCodec = canvasCodec): Promise<PendingAttachment> {
  const name = attachmentName(file);
  const problem = attachmentProblem(file);
  if (problem) throw problem;
  if (IMAGE_TYPES.includes(file.type)) {
    const dataUrl = await readAs(file, 'dataUrl');
    const picture = await codec.decode(dataUrl).catch(() => {
      throw 'not an image';
    });
    const longest = Math.max(picture.width, picture.height);
    const thumb = `data:image/jpeg;base64,${await codec.jpeg(dataUrl, THUMB_SIDE, 0.7)}`;
    const preview = async () => (longest > PREVIEW_SIDE ? await codec.jpeg(dataUrl, PREVIEW_SIDE, 0.85) : undefined);
    if (file.size > MAX_SENT_BYTES) {
      for (const side of SHRINK_SIDES) {
        const data = await codec.jpeg(dataUrl, side, 0.85);
        if (data.length * 0.75 <= MAX_SENT_BYTES) {
          const shown = await preview();
          return {
            key: nextKey(),
            name: /\.[A-Za-z0-9]+$/.test(name) ? name.replace(/\.[A-Za-z0-9]+$/, '.jpg') : `${name}.jpg`,
            kind: 'image',
            mime: 'image/jpeg',
            data,
            ...(shown ? { preview: shown } : {}),
            thumb,
            size: Math.round(data.length * 0.75),
          };
        }
      }
      throw `${name} is too large to attach. Try a smaller screenshot.`;
    }
    const wantsPreview = file.type !== 'image/gif' && (longest > PREVIEW_SIDE || file.size > PREVIEW_FILE_BYTES);
    const shown = wantsPreview ? await codec.jpeg(dataUrl, PREVIEW_SIDE, 0.85) : undefined;
    return {
      key: nextKey(),
      name,
      kind: 'image',
      mime: file.type,
      data: dataUrl.slice(dataUrl.indexOf(',') + 1),
      ...(shown ? { preview: shown } : {}),
      thumb,
      size: file.size,
    };
  }
  return { key: nextKey(), name, kind: 'text', mime: 'text/plain', data: await readAs(file, 'text'), size: file.size };
}

// Chat list words and ids.
export function relativeAge(t: number, nowMs: number = Date.now()): string {
  const a = Math.max(0, Math.floor(nowMs / 1000 - t));
  if (a < 60) return 'just now';
  if (a < 3600) return `${Math.floor(a / 60)}m ago`;
  if (a < 86_400) return `${Math.floor(a / 3600)}h ago`;
  if (a < 604_800) return `${Math.floor(a / 86_400)}d ago`;
  return new Date(t * 1000).toLocaleDateString();
}

export function newChatId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const random = Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return `chat-${Date.now().toString(36)}-${random}`;
}
