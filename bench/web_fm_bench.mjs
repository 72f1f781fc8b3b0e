// Times the FM sound's WAV rendering in Debian's headless Chromium: a page
// served from 127.0.0.1 loads the FM module (opl/varnook-opl.js, through the
// page's fm.js) and the converter, converts the song, and renders it to a
// WAV at 44,100 Hz with the default bank, as the page's WAV does. Prints
// song length / rendering time (best of the rounds, the module loaded).
// The built page serves when it carries the FM module; else a folder holds
// web/page/fm.js beside the build's opl/ and converter.
//
// With --play SECONDS (and the built page), the page itself then plays a
// song with a loop for ever (LOOPED.xmi) on the FM sound for that long, and
// the worklet's underruns are counted: render quanta that found too few
// samples; and the time from the first Play's click to the first sound.
//
// Usage: node bench/web_fm_bench.mjs [WASM_BUILD_DIR] [SONG.xmi] [--rounds N]
//          [--play SECONDS] [--looped LOOPED.xmi]
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
// With playwright-core as web/ installs it (npm ci there).
import { launch } from '../web/test/chromium.mjs';
import { serve } from '../web/test/serve.mjs';

const args = process.argv.slice(2);
const roundsAt = args.indexOf('--rounds');
const rounds = roundsAt >= 0 ? Number(args.splice(roundsAt, 2)[1]) : 3;
const playAt = args.indexOf('--play');
const playSeconds = playAt >= 0 ? Number(args.splice(playAt, 2)[1]) : 0;
const loopedAt = args.indexOf('--looped');
const looped = loopedAt >= 0 ? args.splice(loopedAt, 2)[1] : '../shared/corpus/ail2sandbox__menu.xmi';
const [wasmBuild = 'build-wasm', song = '../shared/corpus/ail2sandbox__shuga.xmi'] = args;

let pageDir = path.resolve(wasmBuild, 'page');
let staged = null;
if (!existsSync(path.join(pageDir, 'fm.js')) || !existsSync(path.join(pageDir, 'opl'))) {
  staged = mkdtempSync(path.join(tmpdir(), 'varnook-fm-bench-'));
  cpSync(fileURLToPath(new URL('../web/page/fm.js', import.meta.url)), path.join(staged, 'fm.js'));
  cpSync(path.resolve(wasmBuild, 'opl'), path.join(staged, 'opl'), { recursive: true });
  cpSync(path.join(pageDir, 'varnook'), path.join(staged, 'varnook'), { recursive: true });
  writeFileSync(path.join(staged, 'index.html'), '<!doctype html><title>FM benchmark</title>\n');
  pageDir = staged;
}

const server = await serve(pageDir);
const browser = await launch();
try {
  const page = await browser.newPage();
  await page.goto(server.url);
  const result = await page.evaluate(async ({ xmi, rounds }) => {
    const { load } = await import('./varnook/index.js');
    const { loadFm, fmWav } = await import('./fm.js');
    const varnook = await load();
    const fm = await loadFm();
    const { midi } = varnook.convert(new Uint8Array(xmi), 0);
    let best = Infinity;
    let bytes = 0;
    for (let round = 0; round < rounds; round++) {
      const started = performance.now();
      bytes = fmWav(fm, midi, null, 44100, 1).wav.length;
      best = Math.min(best, (performance.now() - started) / 1000);
    }
    return { seconds: (bytes - 44) / 4 / 44100, best };
  }, { xmi: [...readFileSync(song)], rounds });
  console.log(`${path.basename(song)}: ${result.seconds.toFixed(1)} s of WAV in ${result.best.toFixed(2)} s in ` +
    `Chromium: ${(result.seconds / result.best).toFixed(0)} times real time (best of ${rounds})`);
  if (playSeconds > 0) {
    if (staged) throw new Error(`${wasmBuild}/page has no FM sound: build the page first`);
    console.log(await playOnPage(browser, path.resolve(looped), playSeconds));
  }
} finally {
  await browser.close();
  server.close();
  if (staged) rmSync(staged, { recursive: true, force: true });
}

// Plays the song on the page's FM sound for `seconds` and reads the
// worklet's reports (its node's port, listened to from outside).
async function playOnPage(browser, file, seconds) {
  const context = await browser.newContext();
  await context.addInitScript(() => {
    const Original = AudioWorkletNode;
    window.fmReport = null;
    window.AudioWorkletNode = class extends Original {
      constructor(...args) {
        super(...args);
        if (args[1] === 'varnook-fm') this.port.addEventListener('message', ({ data }) => { window.fmReport = data; });
      }
    };
  });
  const page = await context.newPage();
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready]');
  await page.locator('#sound-choice').selectOption('fm');
  await page.setInputFiles('#files', [file]);
  await page.waitForFunction(() => Number(document.body.dataset.listed ?? 0) > 0);
  const clicked = Date.now();
  await page.locator('#play').click();
  await page.waitForFunction(() => window.fmReport?.played > 0, null, { polling: 10 });
  const firstSound = (Date.now() - clicked) / 1000;
  const started = await page.evaluate(() => window.fmReport);
  await page.waitForTimeout(seconds * 1000);
  const ended = await page.evaluate(() => window.fmReport);
  await context.close();
  const quanta = Math.round((ended.played - started.played) / 128);
  return `${path.basename(file)} played for ${seconds} s on the FM sound: ${ended.underruns - started.underruns} ` +
    `underruns in ${quanta} render quanta (${((ended.played - started.played) / 44100).toFixed(1)} s of sound); ` +
    `the first Play sounded ${firstSound.toFixed(2)} s after the click`;
}
