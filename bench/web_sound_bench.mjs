// Times the page's sound in Debian's headless Chromium, the page served from
// 127.0.0.1:
// - first sound: a fresh browser (empty cache) per round opens the page and
//   chooses ail2sandbox__menu.xmi, and the row's Play is pressed as soon as
//   it can be; the time from the choice until what reaches the speakers is
//   above -50 dBFS (an AnalyserNode, polled every 10 ms); then, after Stop,
//   Play again to sound;
// - render speed: the corpus song whose WAV file is longest, saved as WAV
//   (the bank already loaded), song length / time from the press to the file;
// - the gzipped sizes (-9, file by file) of what the page loads when opened,
//   and of what choosing files and the first Play add.
//
// Usage: node bench/web_sound_bench.mjs [WASM_BUILD_DIR] [CORPUS] [--rounds N]
import { readdirSync, readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
// With playwright-core as web/ installs it (npm ci there).
import { launchWithProfile, listenToSpeakers, problemsOf } from '../web/test/chromium.mjs';
import { serve } from '../web/test/serve.mjs';

const args = process.argv.slice(2);
const roundsAt = args.indexOf('--rounds');
const rounds = roundsAt >= 0 ? Number(args.splice(roundsAt, 2)[1]) : 3;
const [wasmBuild = 'build-wasm', corpus = '../shared/corpus'] = args;
const pageDir = path.resolve(wasmBuild, 'page');
const menu = path.join(corpus, 'ail2sandbox__menu.xmi');
const songs = readdirSync(corpus).filter((f) => /\.xmi$/i.test(f)).map((f) => path.join(corpus, f));

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const gzipped = (files) => files.reduce((sum, f) => sum + gzipSync(readFileSync(path.join(pageDir, f)), { level: 9 }).length, 0);
const unique = (requests) => [...new Set(requests)].map((r) => (r.endsWith('/') ? `${r}index.html` : r));

async function browser(profile) {
  const context = await launchWithProfile(profile, { acceptDownloads: true });
  await context.addInitScript(listenToSpeakers);
  return context;
}

// Presses Play in the page and resolves, in the page, when the sound is above -50 dBFS.
const playToSound = (page) => page.evaluate(() => new Promise((resolve) => {
  const pressed = performance.now();
  document.getElementById('play').click();
  const poll = setInterval(() => {
    if (window.level() > -50) {
      clearInterval(poll);
      resolve((performance.now() - pressed) / 1000);
    }
  }, 10);
}));

const server = await serve(pageDir);
const work = mkdtempSync(path.join(tmpdir(), 'varnook-sound-bench-'));
try {
  const times = [];
  const firstSound = [];
  let before = [];
  let firstPlay = [];
  let silent = 0;  // rounds whose first Play gave no sound in 30 s
  for (let round = 0; round < rounds; round++) {
    const context = await browser(path.join(work, `profile-${round}-${silent}`));
    const page = await context.newPage();
    const problems = problemsOf(page);
    server.requests.length = 0;
    await page.goto(server.url);
    await page.waitForSelector('body[data-ready]');
    before = unique(server.requests);
    const seen = server.requests.length;
    const chosen = Date.now();
    await page.setInputFiles('#files', menu);
    await page.locator('li.row .play-row:not([disabled])').waitFor();
    await page.locator('li.row .play-row').click();
    try {
      await page.waitForFunction(() => window.level() > -50, null, { polling: 10, timeout: 30000 });
    } catch {
      // Told, with what the page said, and the round run again in a fresh
      // browser; a second silence in the run ends it.
      const said = await page.locator('#sound').textContent();
      console.error(`round ${round + 1}: no sound 30 s after Play; the page said "${said}"` +
        `${problems.length ? `; errors: ${problems.join(' | ')}` : ''}`);
      await context.close();
      if (++silent > 1) throw new Error('the first Play gave no sound twice');
      round--;
      continue;
    }
    firstSound.push((Date.now() - chosen) / 1000);
    await page.locator('#stop').click();
    await page.waitForTimeout(300);
    times.push(await playToSound(page));
    firstPlay = unique(server.requests.slice(seen));
    await page.locator('#stop').click();

    if (round === rounds - 1) {
      // The song whose WAV is longest, by the page's own converter and loops.
      const lengths = await page.evaluate(async (files) => {
        const { load } = await import('./varnook/index.js');
        const { forRendering } = await import('./loops.js');
        const varnook = await load();
        return files.map(([name, data]) => {
          try {
            return [name, forRendering(varnook.convert(new Uint8Array(data), 0).midi, 1).length];
          } catch {
            return [name, 0];
          }
        });
      }, songs.map((f) => [f, [...readFileSync(f)]]));
      const [longest, seconds] = lengths.reduce((a, b) => (b[1] > a[1] ? b : a));
      await page.setInputFiles('#files', longest);
      const button = page.locator(`li.row[data-file="${path.basename(longest)}"] button.save-wav`).first();
      await button.waitFor();
      const started = Date.now();
      const [download] = await Promise.all([page.waitForEvent('download', { timeout: 600000 }), button.click()]);
      await download.path();
      const took = (Date.now() - started) / 1000;
      console.log(`render: ${path.basename(longest)}, ${seconds.toFixed(1)} s of WAV in ${took.toFixed(1)} s: ` +
        `${(seconds / took).toFixed(1)} times real time`);
    }
    await context.close();
  }
  console.log(`Play again to sound, all loaded (median of ${rounds}): ${median(times).toFixed(2)} s ` +
    `(${times.map((t) => t.toFixed(2)).join(', ')})`);
  console.log(`Choosing a file to its first sound, fresh page, its row's Play pressed at once (median of ${rounds}): ${median(firstSound).toFixed(2)} s ` +
    `(${firstSound.map((t) => t.toFixed(2)).join(', ')})`);
  if (silent) console.log(`rounds whose first Play gave no sound in 30 s, run again: ${silent}`);
  console.log(`the page when opened: ${before.length} files, ${(gzipped(before) / 1024).toFixed(1)} KB gzipped`);
  for (const file of firstPlay) console.log(`  choosing files and the first Play add ${file}: ${(gzipped([file]) / 1024).toFixed(1)} KB gzipped`);
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}
