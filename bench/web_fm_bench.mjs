// Times the FM sound's WAV rendering in Debian's headless Chromium: a page
// served from 127.0.0.1 loads the FM module (opl/varnook-opl.js, through the
// page's fm.js) and the converter, converts the song, and renders it to a
// WAV at 44,100 Hz with the default bank, as the page's WAV does. Prints
// song length / rendering time (best of the rounds, the module loaded).
// The built page serves when it carries the FM module; else a folder holds
// web/page/fm.js beside the build's opl/ and converter.
//
// Usage: node bench/web_fm_bench.mjs [WASM_BUILD_DIR] [SONG.xmi] [--rounds N]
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
} finally {
  await browser.close();
  server.close();
  if (staged) rmSync(staged, { recursive: true, force: true });
}
