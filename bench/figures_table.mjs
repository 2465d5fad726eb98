// Reads the benchmark results bench/figures.sh collected and prints the one
// table (Markdown): measure, ours, peer, comparison, aim, met, under a
// heading naming the run.
//   node figures_table.mjs <results folder> <machine> <note> <commit>
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';

const [folder, machine, note, commit] = process.argv.slice(2);

const read = (name) => {
  const file = path.join(folder, name);
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
};

// One benchmark's entry in Google Benchmark's JSON: the median of repetitions
// when there are any, else the single run; null when it failed or is missing.
function run(results, prefix) {
  if (!results) return null;
  const found = results.benchmarks.filter((b) => (b.run_name ?? b.name) === prefix || (b.run_name ?? b.name).startsWith(`${prefix}/`));
  const chosen = found.find((b) => b.aggregate_name === 'median') ?? found.find((b) => b.run_type !== 'aggregate');
  if (!chosen || chosen.error_occurred) return null;
  return chosen;
}

const toMs = (b) => (b ? b.real_time * { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 }[b.time_unit] : null);
const ms = (x) => (x === null || x === undefined ? '–' : x >= 100 ? `${x.toFixed(0)} ms` : x >= 1 ? `${x.toFixed(1)} ms` : `${(x * 1000).toFixed(0)} µs`);
const times = (x) => (x === null ? '–' : x >= 100 ? `${Math.round(x).toLocaleString('en')}×` : `${x.toFixed(2)}×`);
const rate = (x) => (x === null || x === undefined ? '–' : `${x.toFixed(1)} MiB/s`);
const mb = (x) => (x === null || x === undefined ? '–' : `${x.toFixed(0)} MB`);
const div = (a, b) => (a === null || b === null || a === undefined || b === undefined || b === 0 ? null : a / b);

const rows = [];
// `met` is true, false or null (not measured).
const row = (measure, ours, peer, comparison, aim, met) => rows.push({ measure, ours, peer, comparison, aim, met });

const start = run(read('window_start.json'), 'BM_WindowColdStart');
const appMs = start?.app_ms ?? null;
const bareMs = start?.bare_ms ?? null;
const startRatio = div(appMs, bareMs);
row('Start-up to the first screen painted (median of 10; the bare page padded to the size of ours)', ms(appMs), `${ms(bareMs)} bare WebKitGTK window`, times(startRatio), '≤ 1.10×', startRatio === null ? null : startRatio <= 1.1);
const treeBeyond = start?.app_group_pss_mb !== undefined ? start.app_group_pss_mb - start.bare_group_pss_mb : null;
// A difference in megabytes with its sign: a window below the bare one reads −32 MB.
const signedMb = (x) => `${x >= 0 ? '+' : '−'}${Math.abs(x).toFixed(0)} MB`;
row('Memory at idle, the window with its WebKit processes (PSS, 3 s after first paint)', mb(start?.app_group_pss_mb), `${mb(start?.bare_group_pss_mb)} bare window`, treeBeyond === null ? '–' : signedMb(treeBeyond), '< +60 MB', treeBeyond === null ? null : treeBeyond < 60);
const beyond = start ? start.app_rss_mb - start.bare_rss_mb : null;
row('Resident memory at idle, main process alone', mb(start?.app_rss_mb), `${mb(start?.bare_rss_mb)} bare window`, beyond === null ? '–' : signedMb(beyond), '< +60 MB', beyond === null ? null : beyond < 60);

const probe = read('app_probe.json');
row('Home page painted → first project open, composer taking input', ms(probe?.composer_ready_ms), `${ms(bareMs)} bare window start`, probe ? `field in the page at ${ms(probe.composer_inserted_ms)}, first painted at ${ms(probe.composer_shown_ms)}; main thread busy at most ${ms(probe.composer_main_thread_longest_ms)} at a stretch` : '–', '≤ 250 ms, busy ≤ 50 ms', probe ? probe.composer_ready_ms <= 250 && probe.composer_main_thread_longest_ms <= 50 : null);
const chatRatio = div(probe?.chat_open_ms, probe?.chat_static_ms);
row('Stored chat of 1,000 mixed items opened to its last item laid out (median of 5)', ms(probe?.chat_open_ms), `${ms(probe?.chat_static_ms)} same markup as static HTML`, times(chatRatio), '≤ 100 ms, ≤ 1×', probe ? probe.chat_open_ms <= 100 && chatRatio <= 1 : null);
row(`A key typed in that chat's composer, to the frame that shows it (median of ${probe?.chat_keys ?? 0})`, ms(probe?.chat_key_median_ms), `${ms(probe?.chat_key_empty_median_ms)} in an empty chat`, probe?.chat_keys ? `worst ${ms(probe.chat_key_max_ms)}` : '–', '≤ 16 ms', probe?.chat_keys ? probe.chat_key_median_ms <= 16 : null);
row(`A reply of ${(probe?.chat_stream_deltas ?? 2000).toLocaleString('en')} streamed deltas into that chat, longest frame`, ms(probe?.chat_stream_longest_frame_ms), `${ms(probe?.chat_stream_empty_longest_frame_ms)} into an empty chat`, probe?.chat_stream_frames ? `${probe.chat_stream_frames} frames in ${ms(probe.chat_stream_ms)}, ${probe.chat_stream_frames_over_50_ms} over 50 ms` : '–', '≤ 50 ms', probe?.chat_stream_longest_frame_ms === undefined || probe === null ? null : probe.chat_stream_longest_frame_ms <= 50);

const checkpoints = read('checkpoints.json');
for (const [operation, measure, peer] of [
  ['Request', 'Request checkpoint', 'git status, add, commit, diff --numstat'],
  ['StatusCommit', 'Checkpoint cycle (working state, then commit all)', 'git status, add, commit'],
]) {
  for (const [files, aim] of [[600, 5], [5000, 3]]) {
    for (const changed of [1, 10, 100]) {
      const ours = toMs(run(checkpoints, `BM_${operation}_Quillmere/files:${files}/changed:${changed}`));
      const git = toMs(run(checkpoints, `BM_${operation}_GitCli/files:${files}/changed:${changed}`));
      const faster = div(git, ours);
      row(`${measure}, ${files.toLocaleString('en')} files, ${changed} changed (median of 5)`, ms(ours), `${ms(git)} ${peer}`, `${times(faster)} faster`, `≥ ${aim}× faster`, faster === null ? null : faster >= aim);
    }
  }
}

const check = read('theme_check.json');
const hit = toMs(run(check, 'BM_Hit/files:600'));
const cli = toMs(run(check, 'BM_RealCli/files:600'));
const hitFaster = div(cli, hit);
row('Theme Check cache hit, 600 files', ms(hit), `${ms(cli)} one real \`shopify theme check\``, `${times(hitFaster)} faster`, '≥ 5,000× faster', hitFaster === null ? null : hitFaster >= 5000);

const reading = read('reading.json');
const many = toMs(run(reading, 'BM_SearchManyMatches'));
const manyGit = toMs(run(reading, 'BM_GitGrepManyMatches'));
row('`search`, 60+ matches in 2,000 files (stops early)', ms(many), `${ms(manyGit)} git grep -i -n -F`, times(div(many, manyGit)), 'faster (< 1×)', many === null || manyGit === null ? null : many < manyGit);
const none = toMs(run(reading, 'BM_SearchNoMatch'));
const noneGit = toMs(run(reading, 'BM_GitGrepNoMatch'));
const scan = div(none, noneGit);
row('`search`, no match in 2,000 files (full scan)', ms(none), `${ms(noneGit)} git grep -i -n -F`, times(scan), '≤ 2×', scan === null ? null : scan <= 2);

const realView = probe ? div(probe.terminal_mib_s, probe.tmux_mib_s) : null;
row(`Terminal, ${Math.round(probe?.stream_mib ?? 64)} MiB mixed UTF-8 into the shown terminal panel of the real window`, rate(probe?.terminal_mib_s), `${rate(probe?.tmux_mib_s)} tmux`, times(realView), '≥ 1×', realView === null ? null : realView >= 1);
row(`Clicks answered (painted) during that stream, worst of ${probe?.clicks ?? 0}`, ms(probe?.click_max_ms), '–', '–', '≤ 50 ms', probe && probe.clicks > 0 ? probe.click_max_ms <= 50 : null);
const growth = (from, to) => (from === undefined || to === undefined || from === null || to === null ? null : to - from);
const appGrowth = growth(probe?.yes_app_10s_mb, probe?.yes_app_60s_mb);
const webGrowth = growth(probe?.yes_web_10s_mb, probe?.yes_web_60s_mb);
row('Resident memory while `yes` runs a minute in the shown terminal panel, at 10 s → 60 s (main process; web process)',
  appGrowth === null ? '–' : `${mb(probe.yes_app_10s_mb)} → ${mb(probe.yes_app_60s_mb)}; ${mb(probe.yes_web_10s_mb)} → ${mb(probe.yes_web_60s_mb)}`, '–',
  appGrowth === null || webGrowth === null ? '–' : `${signedMb(appGrowth)}; ${signedMb(webGrowth)}`, 'flat (each ≤ +10 MB)',
  appGrowth === null || webGrowth === null ? null : appGrowth <= 10 && webGrowth <= 10);
const terminal = read('terminal.json');
const ptyRun = run(terminal, 'BM_QuillmereTerminal');
const tmuxRun = run(terminal, 'BM_TmuxDetachedCat');
const ptyRate = ptyRun ? ptyRun.bytes_per_second / (1 << 20) : null;
const tmuxRate = tmuxRun ? tmuxRun.bytes_per_second / (1 << 20) : null;
const backEnd = div(ptyRate, tmuxRate);
row('Terminal back end alone, 64 MiB to the channel (median of 5)', rate(ptyRate), `${rate(tmuxRate)} tmux`, times(backEnd), '≥ 1×', backEnd === null ? null : backEnd >= 1);

const events = read('agent_events.json');
const sent = toMs(run(events, 'BM_SendAgentEvent'));
const dumped = toMs(run(events, 'BM_NlohmannDump'));
const eventsRatio = div(sent, dumped);
row('A request\'s events written to the channel, 100,000 of a realistic mix (median of 5)', ms(sent), `${ms(dumped)} nlohmann::json dump of the same objects`, times(eventsRatio), '≤ 1.2×', eventsRatio === null ? null : eventsRatio <= 1.2);

const loop = read('turn_loop.json');
const turn = toMs(run(loop, 'BM_TurnLoop40Steps'));
const bodies = toMs(run(loop, 'BM_Bare40Bodies'));
const perStep = turn === null || bodies === null ? null : (turn - bodies) / 40;
row('40-step request, loop overhead per step', ms(perStep), `${ms(bodies === null ? null : bodies / 40)} building one bare body`, '–', '< 1 ms', perStep === null ? null : perStep < 1);

// The long session runs only when asked (it takes an hour); an earlier
// result in the folder is shown with its date.
const long = read('long_session.json');
const longDate = long ? statSync(path.join(folder, 'long_session.json')).mtime.toISOString().slice(0, 16).replace('T', ' ') : null;
row(`Web process back at idle after a long session (${long ? `${long.minutes} min, ${long.requests} requests in ${long.chats} chats, each reloading the preview; ended ${longDate} UTC` : 'an hour of requests and previews'})`,
  mb(long?.after?.interface_web_mb), `${mb(long?.idle?.interface_web_mb)} at idle before it`, long?.ratio ? times(long.ratio) : '–', '≤ 1.20×', long?.ratio ? long.ratio <= 1.2 : null);

const cell = (text) => String(text).replaceAll('|', '\\|');
// One run's section of bench/figures.md; figures.sh puts it above the
// earlier runs, so every figure stays with the machine it ran on.
const now = new Date().toISOString();
const lines = [
  `## ${now.slice(0, 10)} ${now.slice(11, 16)} UTC, commit ${commit}`,
  '',
  `Taken by \`bench/figures.sh\` at commit ${commit}, release build.`,
  `Machine: ${machine}.${note ? ` ${note}` : ''}`,
  '',
  '| Measure | Ours | Peer | Comparison | Aim | Met |',
  '|---|---|---|---|---|---|',
  ...rows.map((r) => `| ${[r.measure, r.ours, r.peer, r.comparison, r.aim, r.met === null ? 'not measured' : r.met ? 'yes' : 'no'].map(cell).join(' | ')} |`),
  '',
];
process.stdout.write(lines.join('\n'));
