// Times the page's list in Debian's headless Chromium, the page served from
// 127.0.0.1:
// - a folder of 100 files (the corpus's XMI files again and again, with some
//   other files among them) chosen through the folder input: the time from
//   the choice until the list is full;
// - a 50 MB XMI file (50 text events of 1 MB among 5,000 notes) chosen: the
//   page's main-thread tasks over 50 ms (a long-task observer) from the
//   choice until its row is full (its links made), and in the 3 s after;
// - "Download all" of 20 songs with their WAV files: the time from the
//   press to the zip, and the peak resident memory of the browser's
//   processes (and this one) while it is built, above what they held before.
//
// Usage: node bench/web_list_bench.mjs [WASM_BUILD_DIR] [CORPUS] [--rounds N] [--only list|big|zip]
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
// With playwright-core as web/ installs it (npm ci there).
import { launch } from '../web/test/chromium.mjs';
import { serve } from '../web/test/serve.mjs';

const args = process.argv.slice(2);
const roundsAt = args.indexOf('--rounds');
const rounds = roundsAt >= 0 ? Number(args.splice(roundsAt, 2)[1]) : 3;
const onlyAt = args.indexOf('--only');
const only = onlyAt >= 0 ? args.splice(onlyAt, 2)[1] : null;
const runs = (part) => only === null || only === part;
const [wasmBuild = 'build-wasm', corpus = '../shared/corpus'] = args;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Resident memory of a process and its descendants, in bytes.
function treeRss(pid) {
  const table = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,rss=']).toString().trim().split('\n')
    .map((line) => line.trim().split(/\s+/).map(Number));
  const inTree = new Set([pid]);
  for (let grown = true; grown;) {
    grown = false;
    for (const [p, parent] of table) if (inTree.has(parent) && !inTree.has(p)) { inTree.add(p); grown = true; }
  }
  return table.filter(([p]) => inTree.has(p)).reduce((sum, [, , rss]) => sum + rss * 1024, 0);
}

const work = mkdtempSync(path.join(tmpdir(), 'varnook-list-bench-'));
const xmi = readdirSync(corpus).filter((f) => /\.xmi$/i.test(f)).map((f) => path.join(corpus, f));
const folder = path.join(work, 'GAME');
for (let n = 0; n < 100; n++) {
  const sub = path.join(folder, `DISC${n % 4}`);
  mkdirSync(sub, { recursive: true });
  if (n % 10 === 9) writeFileSync(path.join(sub, `README${n}.TXT`), 'not music\n');
  else copyFileSync(xmi[n % xmi.length], path.join(sub, `SONG${n}.XMI`));
}
const server = await serve(path.resolve(wasmBuild, 'page'));
try {
  const listTimes = [];
  for (let round = 0; runs('list') && round < rounds; round++) {
    const browser = await launch();
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.waitForSelector('body[data-ready]');
    const started = Date.now();
    await page.setInputFiles('#folder', folder);
    await page.waitForSelector('body[data-listed]', { timeout: 600000 });
    listTimes.push((Date.now() - started) / 1000);
    if (round === rounds - 1) console.log(`folder: ${await page.locator('#status').textContent()}`);
    await browser.close();
  }
  if (runs('list')) console.log(`a folder of 100 files to a full list (median of ${rounds}): ${median(listTimes).toFixed(2)} s ` +
    `(${listTimes.map((t) => t.toFixed(2)).join(', ')})`);

  const parts = [Buffer.from('EVNT'), Buffer.alloc(4)];
  for (let n = 0; n < 50; n++) {
    const text = Buffer.alloc(1 << 20, 0x61);
    parts.push(Buffer.from([0xff, 0x01, 0x80 | (text.length >> 14), 0x80 | ((text.length >> 7) & 0x7f), text.length & 0x7f]), text);
    for (let k = 0; k < 100; k++) parts.push(Buffer.from([0x90, 48 + (k % 24), 100, 10, 10]));
  }
  parts.push(Buffer.from([0xff, 0x2f, 0x00]));
  const big = Buffer.concat(parts);
  big.writeUInt32BE(big.length - 8, 4);
  writeFileSync(path.join(work, 'big.xmi'), big);
  for (let round = 0; runs('big') && round < rounds; round++) {
    const browser = await launch();
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.waitForSelector('body[data-ready]');
    await page.evaluate(() => {
      window.longTasks = [];
      new PerformanceObserver((list) => window.longTasks.push(...list.getEntries()))
        .observe({ type: 'longtask' });
      new MutationObserver(() => { window.listedAt ??= document.body.dataset.listed && performance.now(); })
        .observe(document.body, { attributes: true });
    });
    const started = Date.now();
    await page.setInputFiles('#files', path.join(work, 'big.xmi'));
    await page.waitForSelector('body[data-listed]', { timeout: 600000 });
    const took = (Date.now() - started) / 1000;
    await page.waitForTimeout(3000);
    const [during, after] = await page.evaluate(() => [window.longTasks.filter((t) => t.startTime < window.listedAt),
      window.longTasks.filter((t) => t.startTime >= window.listedAt)].map((tasks) => tasks.map((t) => Math.round(t.duration))));
    const listed = (ms) => (ms.length ? `${ms.join(', ')} ms` : 'none');
    console.log(`a 50 MB file: listed in ${took.toFixed(1)} s; main-thread tasks over 50 ms while it converts: ` +
      `${listed(during)}; in the 3 s after: ${listed(after)}`);
    await browser.close();
  }

  if (runs('zip')) {
    // 20 songs: the two short songs of the corpus, ten times each.
    const songs = path.join(work, 'twenty');
    mkdirSync(songs);
    for (let n = 0; n < 20; n++) copyFileSync(path.join(corpus, n % 2 ? 'ail2sandbox__vol.xmi' : 'ail2sandbox__menu.xmi'),
      path.join(songs, `SONG${String(n).padStart(2, '0')}.XMI`));
    const browser = await launch();
    const page = await browser.newPage({ acceptDownloads: true });
    await page.goto(server.url);
    await page.waitForSelector('body[data-ready]');
    await page.setInputFiles('#folder', songs);
    await page.waitForSelector('body[data-listed]');
    await page.locator('#extra-loops').selectOption('1');
    await page.locator('#zip-wav').check();
    const pid = process.pid;  // Chromium runs as this process's child
    const base = treeRss(pid);
    let peak = base;
    const sampler = setInterval(() => { peak = Math.max(peak, treeRss(pid)); }, 200);
    const started = Date.now();
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 1200000 }), page.locator('#download-all').click()]);
    const took = (Date.now() - started) / 1000;
    clearInterval(sampler);
    const zip = path.join(work, 'songs.zip');
    await download.saveAs(zip);
    const size = Number(execFileSync('stat', ['-c', '%s', zip]).toString());
    console.log(`Download all, 20 songs with WAVs: ${(size / 2 ** 20).toFixed(1)} MB in ${took.toFixed(1)} s; ` +
      `browser memory ${(base / 2 ** 20).toFixed(0)} MB before, peak ${(peak / 2 ** 20).toFixed(0)} MB ` +
      `(+${((peak - base) / 2 ** 20).toFixed(0)} MB)`);
    await browser.close();
  }
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}
