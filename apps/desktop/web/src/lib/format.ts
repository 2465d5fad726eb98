// Numbers and times as the screens before the workspace show them.

const wholeCredits = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

// Whole credits (rounded down) with US-English thousands separators: 1,390.
export function creditCount(value: number): string {
  return wholeCredits.format(Math.floor(value));
}

// "$" and the amount, with two decimals only when it isn't whole: $5, $4.50.
export function price(usd: number): string {
  return Number.isInteger(usd) ? `$${usd}` : `$${usd.toFixed(2)}`;
}

// Bytes as whole megabytes of 1,000,000 bytes: 49,963,763 → "50 MB".
export function megabytes(bytes: number): string {
  return `${Math.round(bytes / 1_000_000)} MB`;
}

// A sentence ends with ".", "!" or "?"; a "." is added otherwise.
export function asSentence(text: string): string {
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

// How long ago a moment (seconds since the epoch) was, as the home page says
// it: "just now", "5 min ago", "1 hour ago", "yesterday", "3 days ago", then
// the short date in the system's locale.
export function homeRelativeTime(at: number, nowMs: number = Date.now()): string {
  const elapsed = Math.max(0, Math.floor(nowMs / 1000 - at));
  if (elapsed < 60) return 'just now';
  if (elapsed < 3600) return `${Math.floor(elapsed / 60)} min ago`;
  if (elapsed < 86_400) {
    const hours = Math.floor(elapsed / 3600);
    return `${hours} hour${hours === 1 ? '' : 's'} ago`;
  }
  const days = Math.floor(elapsed / 86_400);
  if (days === 1) return 'yesterday';
  if (days < 7) return `${days} days ago`;
  return new Date(at * 1000).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}
