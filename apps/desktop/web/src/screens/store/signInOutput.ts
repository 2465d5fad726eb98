// Reading the Shopify CLI's sign-in as it prints it in a terminal: the store
// field's text, the terminal output made plain, and what the sign-in needs
// from it (the verification code, the link, the account choices).

export const STORE_DOMAIN_ENDING = '.myshopify.com';
const ADMIN_HOST = 'admin.shopify.com';
const ACCOUNTS_HOST = 'accounts.shopify.com';

// What a change of the store field leaves in it: a pasted address becomes the
// store's handle; anything else stays exactly as typed.
export function storeFieldText(text: string): string {
  const trimmed = text.trim();
  const lower = trimmed.toLowerCase();
  if (!trimmed.includes('/') && !trimmed.includes(':') && !lower.includes(STORE_DOMAIN_ENDING)) return text;
  const rest = trimmed.replace(/^[A-Za-z]+:\/\//, '');
  const admin = new RegExp(`^${ADMIN_HOST.replace(/\./g, '\\.')}/store/([A-Za-z0-9-]+)`, 'i').exec(rest);
  if (admin) return admin[1].toLowerCase();
  const host = rest.split(/[/?#]/, 1)[0];
  const store = new RegExp(`^([A-Za-z0-9-]+)${STORE_DOMAIN_ENDING.replace(/\./g, '\\.')}$`, 'i').exec(host);
  return store ? store[1].toLowerCase() : host.toLowerCase();
}

// The output with terminal control sequences removed: cursor moves forward
// become blanks, cursor positions line breaks.
export function cleanTerminalOutput(raw: string): string {
  return raw
    .replace(/\x1b\][^\x07]*\x07/g, '')
    .replace(/\x1b\[(\d*)C/g, (_, count: string) => ' '.repeat(Math.min(200, Number(count) || 1)))
    .replace(/\x1b\[\d*(?:;\d*)?[Hf]/g, '\n')
    .replace(/\x1b\[[\d;?]*[A-Za-z]/g, '')
    .replace(/\r/g, '');
}

export interface SignInReading {
  code: string | null;
  link: string | null;
  choices: string[] | null;
}

const POINTERS = /^[>❯›\s]+/;

// What the sign-in shows, from the cleaned output of the attempt so far.
export function readSignInOutput(clean: string): SignInReading {
  const codeMatch = /verification\s+code:\s*([A-Za-z0-9]{4}-[A-Za-z0-9]{4})/i.exec(clean);
  const code = codeMatch ? codeMatch[1] : null;
  const linkMatch = new RegExp(`https://${ACCOUNTS_HOST.replace(/\./g, '\\.')}[^\\s]*`).exec(clean);
  const link = linkMatch ? linkMatch[0] : null;
  let choices: string[] | null = null;
  const at = clean.lastIndexOf('Which account');
  if (!code && at >= 0) {
    const seen = new Set<string>();
    choices = [];
    for (const raw of clean.slice(at).split('\n').slice(1)) {
      const line = raw.replace(POINTERS, '').trim();
      if (!line || line.startsWith('?')) continue;
      if (/press|navigate|[↑↓]/i.test(line)) continue;
      if (seen.has(line)) continue;
      seen.add(line);
      choices.push(line);
      if (choices.length === 8) break;
    }
  }
  return { code, link, choices };
}

// The CLI waiting for a key press ("Press any key to open…").
export function asksForKey(clean: string): boolean {
  return /press\s+any\s+key/i.test(clean);
}
