// The application's processes as the bench scripts read them from /proc: the
// main process (the one running the given binary) and the WebKit web
// processes under it, with their resident memory.
import { readFileSync, readdirSync, readlinkSync, realpathSync } from 'node:fs';

const stat = (pid) => {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return { ppid: Number(fields[1]), started: Number(fields[19]) };
};

export const residentMb = (pid) => {
  const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
  return match ? Number(match[1]) / 1024 : 0;
};

// {app, web: [pids, the interface's first]} or null while it doesn't run.
export function processesOf(binary) {
  const exe = realpathSync(binary);
  const all = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      all.push({ pid: Number(name), exe: readlinkSync(`/proc/${name}/exe`), ...stat(name) });
    } catch (_) { /* gone, or not ours to read */ }
  }
  const app = all.find((p) => p.exe === exe);
  if (!app) return null;
  const byPid = new Map(all.map((p) => [p.pid, p]));
  const under = (p) => {
    for (let q = p; q; q = byPid.get(q.ppid)) if (q.pid === app.pid) return true;
    return false;
  };
  // The interface's web process starts with the window; a preview's later.
  const web = all.filter((p) => p.exe.endsWith('/WebKitWebProcess') && under(p)).sort((a, b) => a.started - b.started);
  return { app: app.pid, web: web.map((p) => p.pid) };
}

// Resident memory of the main process and of each web process, in MB.
export function memoryOf(binary) {
  const found = processesOf(binary);
  if (!found) return null;
  const web = found.web.map((pid) => { try { return residentMb(pid); } catch (_) { return 0; } });
  return { app_mb: residentMb(found.app), interface_web_mb: web[0] ?? null, web_mb: web, web_pids: found.web };
}

// A process's memory from /proc/<pid>/smaps_rollup, in MB: resident,
// proportional, and the resident part that is anonymous (heaps) or file-backed.
export function smapsMb(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    const mb = (value) => Math.round(value / 102.4) / 10;
    return { rss: mb(kb('Rss')), pss: mb(kb('Pss')), anonymous: mb(kb('Anonymous')), file: mb(kb('Rss') - kb('Anonymous')) };
  } catch (_) {
    return null;
  }
}
