// The page's sound in a real headless Chromium (Debian's): Play through the
// SoundFont synthesizer, the bank fetched on the first Play only, the
// playhead, Stop; WAV files of a song with a loop for ever and of one
// without; a bank of the visitor's and one that is not a bank. Saves the
// screenshot doc/web-page.png. The figures of the README come from
// bench/web_sound_bench.mjs.
//
// Environment: VARNOOK_WASM (default build-wasm), VARNOOK_CORPUS (default
// ../shared/corpus), CHROMIUM (default /usr/bin/chromium).
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { forRendering } from '../page/loops.js';
import { launchWithProfile, listenToSpeakers, problemsOf } from './chromium.mjs';
import { serve } from './serve.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const fromRoot = (variable, fallback) => path.resolve(root, process.env[variable] ?? fallback);
const pageDir = path.join(fromRoot('VARNOOK_WASM', 'build-wasm'), 'page');
const corpus = fromRoot('VARNOOK_CORPUS', '../shared/corpus');
const looped = path.join(corpus, 'ail2sandbox__menu.xmi');  // a loop for ever, 0.69 s to 36.18 s
const plain = path.join(corpus, 'ail2sandbox__vol.xmi');    // no loop, 4.9 s
const otherBank = '/usr/share/sounds/sf3/FluidR3Mono_GM.sf3';

const work = mkdtempSync(path.join(tmpdir(), 'varnook-sound-'));
let server;
let context;
let page;

before(async () => {
  server = await serve(pageDir);
  context = await launchWithProfile(path.join(work, 'profile'),
    { acceptDownloads: true, viewport: { width: 1000, height: 900 } });
  await context.addInitScript(listenToSpeakers);
  page = await context.newPage();
  page.setDefaultTimeout(60000);
  page.problems = problemsOf(page);
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready]');
});

afterEach(() => assert.deepEqual(page.problems.splice(0), [], 'errors on the page'));

after(async () => {
  await context?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

const rowOf = (file) => page.locator(`li.row[data-file="${path.basename(file)}"]`).last();
const bankRequests = () => server.requests.filter((r) => r.startsWith('/soundfont/')).length;

// The level reached within `seconds`, polled.
async function peakLevel(seconds) {
  let best = -Infinity;
  for (const end = Date.now() + seconds * 1000; Date.now() < end;) {
    best = Math.max(best, await page.evaluate(() => window.level()));
    if (best > -50) break;
    await page.waitForTimeout(20);
  }
  return best;
}

test('Play, from the keyboard, fetches the bank and sounds within 5 s; the playhead moves; Stop silences at once; the loop for ever loops', async () => {
  await page.setInputFiles('#files', [looped, plain]);
  await rowOf(looped).locator('h2 button').click();
  assert.equal(bankRequests(), 0, 'the bank before Play');
  assert.equal(server.requests.some((r) => r.includes('spessasynth')), false, 'the synthesizer before Play');
  const loaded = [...new Set(server.requests)].map((r) => (r.endsWith('/') ? `${r}index.html` : r));
  const gzipped = loaded.reduce((sum, r) => sum + gzipSync(readFileSync(path.join(pageDir, r)), { level: 9 }).length, 0);
  assert.ok(gzipped <= 450 * 1024, `${gzipped} bytes gzipped before Play`);

  await page.locator('#play').focus();
  await page.keyboard.press('Enter');
  const level = await peakLevel(5);
  assert.ok(level > -50, `level ${level} dBFS`);
  assert.equal(bankRequests(), 1);
  // The loop for ever is drawn, and the playhead moves over the roll.
  const playhead = page.locator('#playhead');
  await playhead.waitFor();
  const first = await playhead.evaluate((p) => p.offsetLeft);
  await page.waitForTimeout(1500);
  assert.ok((await playhead.evaluate((p) => p.offsetLeft)) > first, 'the playhead moved');
  await page.screenshot({ path: path.join(root, 'doc/web-page.png'), fullPage: true });

  assert.equal(await page.evaluate(() => document.activeElement.id), 'stop');
  await page.keyboard.press('Enter');
  await page.waitForTimeout(300);
  assert.ok((await page.evaluate(() => window.level())) < -80, 'silent after Stop');
  assert.equal(await playhead.isHidden(), true);
  assert.equal(await page.locator('#play').isEnabled(), true);

  // A click on the roll plays from there: the playhead starts near the middle.
  const box = await page.locator('#roll').boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await playhead.waitFor();
  const left = await playhead.evaluate((p) => p.offsetLeft);
  assert.ok(Math.abs(left - box.width / 2) < box.width / 10, `playhead at ${left} of ${box.width}`);
  // Played from a second before the end of the loop for ever, the song goes back to the loop's start.
  await page.mouse.click(box.x + box.width * (35.2 / 36.2), box.y + box.height / 2);
  await page.waitForFunction((width) => {
    const playhead = document.getElementById('playhead');
    return !playhead.hidden && playhead.offsetLeft < width / 10;
  }, box.width, { timeout: 5000 });
  await page.locator('#stop').click();
  assert.equal(bankRequests(), 1, 'the bank once');
});

// Saves a row's WAV through the keyboard; returns its name and bytes.
async function saveWav(file, extra) {
  await page.locator('#extra-loops').selectOption(String(extra));
  const button = rowOf(file).locator('button.save-wav');
  await button.focus();
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 120000 }), page.keyboard.press('Enter')]);
  return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
}

// A 16-bit PCM WAV's format and samples.
function readWav(bytes) {
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.toString('latin1', 8, 12), 'WAVE');
  let at = 12;
  let format;
  for (;;) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') format = { pcm: bytes.readUInt16LE(at + 8), channels: bytes.readUInt16LE(at + 10),
      rate: bytes.readUInt32LE(at + 12), bits: bytes.readUInt16LE(at + 22) };
    if (id === 'data') return { ...format, samples: new Int16Array(bytes.buffer.slice(bytes.byteOffset + at + 8, bytes.byteOffset + at + 8 + size)) };
    at += 8 + size;
  }
}

function measure(samples) {
  let sum = 0;
  let full = 0;
  for (const s of samples) {
    sum += (s / 32768) ** 2;
    if (s >= 32767 || s <= -32768) full++;
  }
  return { dbfs: 10 * Math.log10(sum / samples.length), fullShare: full / samples.length };
}

const converted = {};  // the page's MIDI file of each song
const expectedLength = (file, extra) => forRendering(converted[file], extra).length;

test('WAV files: PCM 16-bit stereo 44.1 kHz, the song with its loop again and a fade or with a tail, loud but not clipped', async () => {
  // The page's own MIDI files at the game's speed, which it renders by
  // default, for the lengths that the WAV files should have.
  for (const file of [looped, plain]) {
    const [download] = await Promise.all([page.waitForEvent('download'),
      rowOf(file).locator('a[data-kind=game-speed]').click()]);
    converted[file] = new Uint8Array(readFileSync(await download.path()));
  }
  const lengths = {};
  for (const [file, extra, name] of [[plain, 1, 'ail2sandbox__vol.wav'], [looped, 0, 'ail2sandbox__menu.wav'],
    [looped, 1, 'ail2sandbox__menu.wav']]) {
    const { name: saved, bytes } = await saveWav(file, extra);
    assert.equal(saved, name);
    const wav = readWav(bytes);
    assert.deepEqual([wav.pcm, wav.channels, wav.rate, wav.bits], [1, 2, 44100, 16], name);
    const seconds = wav.samples.length / 2 / 44100;
    lengths[`${name} ${extra}`] = seconds;
    assert.ok(Math.abs(seconds - expectedLength(file, extra)) < 0.5, `${name}, ${extra} more: ${seconds} s`);
    const { dbfs, fullShare } = measure(wav.samples);
    assert.ok(dbfs > -45, `${name}: ${dbfs} dBFS`);
    assert.ok(fullShare < 0.001, `${name}: ${fullShare} at full scale`);
  }
  // Loops 0 and 1 differ by the loop's length, 0.69 s to 36.18 s at division
  // 97, and 97/90 of that at the game's speed.
  const difference = lengths['ail2sandbox__menu.wav 1'] - lengths['ail2sandbox__menu.wav 0'];
  assert.ok(Math.abs(difference - ((36.178 - 0.688) * 97) / 90) < 0.5, `${difference} s`);
  assert.equal(await rowOf(looped).locator('button.save-wav').isEnabled(), true);
});

test('the speed choice changes the WAV\'s length by 97/90, the instruments choice its sound', async () => {
  const at = async (speed) => {
    await rowOf(looped).locator('select.speed').selectOption(speed);
    return readWav((await saveWav(looped, 0)).bytes).samples.length / 2 / 44100;
  };
  const [game, midi] = [await at('game'), await at('midi')];
  // The song without its loop again, 36.18 s at 97 and 38.99 s at 90, and the same tail.
  assert.ok(Math.abs(game - midi - (36.178 * 97) / 90 + 36.178) < 0.3, `${game} s and ${midi} s`);
  await rowOf(looped).locator('select.speed').selectOption('game');

  // A bass line on the MT-32's part 1 with its acoustic bass (preset 65,
  // General MIDI's soprano sax) and a hi-hat on its rhythm part.
  const notes = [];
  for (const key of [0x28, 0x2b, 0x2d, 0x2f, 0x28, 0x2b]) notes.push(0x91, key, 0x60, 0x3c, 0x99, 0x2c, 0x60, 0x10, 0x3c);
  const events = [0xf0, 0x07, 0x41, 0x10, 0x16, 0x12, 0x7f, 0x01, 0xf7, 0xc1, 0x40, ...notes, 0xff, 0x2f, 0x00];
  const song = path.join(work, 'bassline.xmi');
  writeFileSync(song, Uint8Array.from([...Buffer.from('EVNT'), 0, 0, 0, events.length, ...events]));
  await page.setInputFiles('#files', song);
  const instruments = rowOf(song).locator('select.instruments');
  assert.equal(await instruments.inputValue(), 'mt32');
  const mapped = readWav((await saveWav(song, 0)).bytes).samples;
  await instruments.selectOption('gm');
  const written = readWav((await saveWav(song, 0)).bytes).samples;
  assert.ok(Math.abs(mapped.length - written.length) < 44100 * 2 * 0.1, `${mapped.length} and ${written.length} samples`);
  let differing = 0;
  for (let i = 0; i < Math.min(mapped.length, written.length); i++) if (Math.abs(mapped[i] - written[i]) > 64) differing++;
  assert.ok(differing > mapped.length / 10, `${differing} of ${mapped.length} samples differ`);
  assert.ok(measure(mapped).dbfs > -45 && measure(written).dbfs > -45, 'both sound');
});

test('a second press while rendering starts no second rendering; the progress bar shows', async () => {
  const button = rowOf(looped).locator('button.save-wav');
  await page.locator('#extra-loops').selectOption('0');
  const downloads = [];
  page.on('download', (d) => downloads.push(d));
  await button.click();
  await rowOf(looped).locator('progress').waitFor();
  assert.equal(await button.isDisabled(), true);
  await button.click({ force: true });
  await page.waitForFunction((row) => !row.querySelector('button.save-wav').disabled, await rowOf(looped).elementHandle(),
    { timeout: 120000 });
  await page.waitForTimeout(500);
  assert.equal(downloads.length, 1);
});

test('a bank of the visitor\'s is used for the next WAV; a text file as bank gives a message and Play still plays', async () => {
  const before = readWav((await saveWav(plain, 1)).bytes).samples;
  await page.setInputFiles('#bank', otherBank);
  await page.waitForFunction(() => document.getElementById('bank-name').textContent === 'FluidR3Mono_GM.sf3');
  const after = readWav((await saveWav(plain, 1)).bytes).samples;
  let differing = 0;
  for (let i = 0; i < Math.min(before.length, after.length); i++) if (Math.abs(before[i] - after[i]) > 64) differing++;
  assert.ok(differing > before.length / 10, `${differing} of ${before.length} samples differ`);

  const text = path.join(work, 'notes.sf2');
  writeFileSync(text, 'These are not the instruments you are looking for.\n');
  await page.setInputFiles('#bank', text);
  const message = page.locator('#bank-error');
  await message.waitFor();
  assert.equal(await message.textContent(), 'notes.sf2 is not a SoundFont or DLS file; still using FluidR3Mono_GM.sf3.');
  await rowOf(plain).locator('h2 button').click();
  await page.locator('#play').click();
  assert.ok((await peakLevel(10)) > -50, 'plays after the wrong bank');
  await page.locator('#stop').click();
});

test('every new control is reachable with Tab; on the roll, the right arrow key plays', async () => {
  const wanted = ['play', 'bank', 'extra-loops', 'roll'];
  await page.locator('h1').click();
  const reached = new Set();
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press('Tab');
    reached.add(await page.evaluate(() => document.activeElement.id || document.activeElement.className));
  }
  for (const id of [...wanted, 'save-wav']) assert.ok(reached.has(id), `${id} not reached: ${[...reached]}`);
  await rowOf(looped).locator('h2 button').click();
  await page.locator('#roll').focus();
  await page.keyboard.press('ArrowRight');
  await page.locator('#playhead').waitFor();
  assert.ok((await peakLevel(10)) > -50, 'plays from the arrow key');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'roll');
  await page.locator('#stop').click();
});

test('a bank that fails to download says so in the page', async () => {
  const fresh = await context.newPage();
  await fresh.route('**/soundfont/**', (route) => route.fulfill({ status: 404, body: 'gone' }));
  await fresh.goto(server.url);
  await fresh.waitForSelector('body[data-ready]');
  await fresh.setInputFiles('#files', plain);
  await fresh.locator('#play').click();
  await fresh.waitForFunction(() => document.getElementById('sound').textContent.startsWith('Cannot play'));
  assert.match(await fresh.locator('#sound').textContent(), /^Cannot play: the SoundFont .*TimGM6mb\.sf2 could not be downloaded \(HTTP 404\)$/);
  assert.equal(await fresh.locator('#play').isEnabled(), true);
  await fresh.close();
});
