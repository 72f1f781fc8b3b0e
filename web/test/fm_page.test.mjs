// The page's FM sound (AdLib, OPL3) in Debian's headless Chromium: nothing
// of it loads before it is chosen; chosen, Play sounds; its WAV is the
// song's length and not the SoundFont's; a bank among the chosen files is
// offered by name and used, and the timbres it lacks are told; a file that
// is not a bank is refused with the module's reason and the bank stays; the
// choice is remembered. Underruns over a minute of playing:
// bench/web_fm_bench.mjs.
//
// Environment: VARNOOK_WASM (default build-wasm), VARNOOK_CORPUS (default
// ../shared/corpus), CHROMIUM (default /usr/bin/chromium).
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { forRendering } from '../page/loops.js';
import { openPage } from './chromium.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const fromRoot = (variable, fallback) => path.resolve(root, process.env[variable] ?? fallback);
const pageDir = path.join(fromRoot('VARNOOK_WASM', 'build-wasm'), 'page');
const corpus = fromRoot('VARNOOK_CORPUS', '../shared/corpus');
const song = path.join(corpus, 'ail2sandbox__vol.xmi');  // no loop, 4.9 s, one quiet note
const looped = path.join(corpus, 'ail2sandbox__menu.xmi');  // a loop for ever, for Play

const work = mkdtempSync(path.join(tmpdir(), 'varnook-fm-page-'));
let server;
let context;
let page;

// A timbre library (.AD) with every patch of bank 0 the same two-operator
// timbre, a bright square-ish one unlike any of GENMIDI.
function adBank() {
  const timbre = [14, 0, 0, 0x21, 0x00, 0xf0, 0x0f, 0x02, 0x00, 0x21, 0x00, 0xf0, 0x0f, 0x03];
  const header = 6 * 128 + 2;
  const bytes = Buffer.alloc(header + 128 * timbre.length);
  for (let patch = 0; patch < 128; patch++) {
    bytes[6 * patch] = patch;
    bytes[6 * patch + 1] = 0;
    bytes.writeUInt32LE(header + patch * timbre.length, 6 * patch + 2);
    Buffer.from(timbre).copy(bytes, header + patch * timbre.length);
  }
  bytes.writeUInt16LE(0xffff, 6 * 128);
  return bytes;
}
const bankFile = path.join(work, 'GAMESND.AD');
writeFileSync(bankFile, adBank());
const notBank = path.join(work, 'BROKEN.OPL');
writeFileSync(notBank, Buffer.from('not a timbre library'));

before(async () => {
  ({ server, context, page } = await openPage(pageDir, work, { speakers: true, acceptDownloads: true }));
});

afterEach(() => assert.deepEqual(page.problems.splice(0), [], 'errors on the page'));

after(async () => {
  await context?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

const fmRequests = () => server.requests.filter((r) => r.startsWith('/opl/') || r.startsWith('/fm_worker')).length;

async function choose(selector, files) {
  const listed = await page.evaluate(() => Number(document.body.dataset.listed ?? 0));
  await page.setInputFiles(selector, files);
  if (selector === '#files') {
    await page.waitForFunction((before) => Number(document.body.dataset.listed ?? 0) > before, listed);
  }
}

const rowOf = (file) => page.locator(`li.row[data-file="${path.basename(file)}"]`);

async function saveWav(file = song) {
  const button = rowOf(file).locator('button.save-wav');
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 120000 }), button.click()]);
  return readFileSync(await download.path());
}

// A 16-bit PCM WAV's format and samples.
function readWav(bytes) {
  let at = 12;
  let format;
  for (;;) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') format = { pcm: bytes.readUInt16LE(at + 8), channels: bytes.readUInt16LE(at + 10),
      rate: bytes.readUInt32LE(at + 12), bits: bytes.readUInt16LE(at + 22) };
    if (id === 'data') return { ...format, samples: bytes.subarray(at + 8, at + 8 + size) };
    at += 8 + size;
  }
}

const fmBankText = () => page.locator('#fm-bank option:checked').textContent();

let soundFontWav;
let genmidiWav;
let playedGain;

// The gain a note tells, once it tells one.
async function gainIn(selector, pattern = /gain (-?[\d.]+) dB/) {
  await page.waitForFunction(([s, p]) => new RegExp(p).test(document.querySelector(s)?.textContent ?? ''),
    [selector, pattern.source], { timeout: 120000 });
  return Number((await page.locator(selector).first().textContent()).match(pattern)[1]);
}

test('the FM sound loads only once chosen; chosen, Play sounds within 5 s', async () => {
  await choose('#files', [song, looped]);
  soundFontWav = await saveWav();
  assert.equal(fmRequests(), 0, 'nothing of the FM sound before it is chosen');
  await page.locator('#sound-choice').selectOption('fm');
  assert.equal(await page.locator('#fm-settings').isVisible(), true);
  assert.equal(await page.locator('#soundfont-settings').isVisible(), false);
  assert.equal(await fmBankText(), 'GENMIDI (Freedoom), the default');

  await rowOf(looped).locator('.play-row').click();
  let level = -Infinity;
  for (const end = Date.now() + 5000; level <= -50 && Date.now() < end; await page.waitForTimeout(20)) {
    level = Math.max(level, await page.evaluate(() => window.level()));
  }
  assert.ok(level > -50, `level ${level} dBFS`);
  // Played before its WAV exists: its even-loudness gain comes from a quick rendering.
  playedGain = await gainIn('#sound', /with GENMIDI \(Freedoom\), at even loudness \(gain (-?[\d.]+) dB\)\.$/);
  await page.locator('#stop').click();
});

test('its WAV is 16-bit PCM of the song\'s length, unlike the SoundFont\'s', async () => {
  genmidiWav = await saveWav();
  const [download] = await Promise.all([page.waitForEvent('download'),
    rowOf(song).locator('a[data-kind=game-speed]').click()]);
  const seconds = forRendering(new Uint8Array(readFileSync(await download.path())), 1).length;
  const wav = readWav(genmidiWav);
  assert.deepEqual([wav.pcm, wav.channels, wav.rate, wav.bits], [1, 2, 44100, 16]);
  assert.equal(wav.samples.length / 4, Math.ceil(seconds * 44100));
  assert.notDeepEqual(wav.samples, readWav(soundFontWav).samples);
  assert.match(await rowOf(song).locator('.render-note').textContent(), /at even loudness/);
  await saveWav(looped);
  const savedGain = await gainIn(`li.row[data-file="${path.basename(looped)}"] .render-note`);
  assert.ok(Math.abs(savedGain - playedGain) <= 1, `played at ${playedGain} dB, saved at ${savedGain} dB`);
});

test('a bank among the chosen files is offered by name and used; one that is not a bank is refused and the bank stays', async () => {
  await choose('#files', [bankFile]);
  await page.waitForFunction(() => document.querySelector('#fm-bank option:checked')?.textContent.startsWith('GAMESND'));
  assert.equal(await fmBankText(), 'GAMESND.AD, from your files');
  const own = readWav(await saveWav()).samples;
  assert.match(await rowOf(song).locator('.render-note').textContent(), /^Saved [^;]*\.$/);
  assert.notDeepEqual(own, readWav(genmidiWav).samples, 'the bank is used');
  // Its drums are not in the bank: silent as in the game, and the row says
  // which; filled in from the default bank when asked.
  const silent = readWav(await saveWav(looped)).samples;
  assert.match(await rowOf(looped).locator('.render-note').textContent(),
    /; timbres not in the bank \(bank:patch\), silent as in the game: 127:\d+(, 127:\d+)*\.$/);
  await page.locator('#fm-fill').check();
  assert.notDeepEqual(readWav(await saveWav(looped)).samples, silent, 'the drums filled in');
  assert.match(await rowOf(looped).locator('.render-note').textContent(),
    /; timbres not in the bank \(bank:patch\), played from another: 127:\d+(, 127:\d+)*\.$/);
  await page.locator('#fm-fill').uncheck();

  await choose('#fm-bank-file', [notBank]);
  const error = page.locator('#bank-error');
  await error.waitFor();
  assert.match(await error.textContent(), /^BROKEN\.OPL is not an FM bank that can be read \(bank: .+\); still using GAMESND\.AD\.$/);
  assert.equal(await fmBankText(), 'GAMESND.AD, from your files');
  assert.deepEqual(readWav(await saveWav()).samples, own, 'the same bank plays');
});

test('the FM sound is remembered on the next visit, and still loads only once used', async () => {
  const before = fmRequests();
  await page.reload();
  await page.waitForSelector('body[data-ready]');
  assert.equal(await page.locator('#sound-choice').inputValue(), 'fm');
  assert.equal(await page.locator('#fm-settings').isVisible(), true);
  assert.equal(fmRequests(), before, 'nothing of it with the page');
});
