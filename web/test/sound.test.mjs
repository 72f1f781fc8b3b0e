// The page's sound in a real headless Chromium (Debian's): Play through the
// SoundFont synthesizer, the bank fetched once files are chosen, the
// playhead, Pause and Stop, the player bar and Play all; WAV files of a song
// with a loop for ever and of one without, at even loudness; Download all;
// a bank of the visitor's and one that is not a bank. Saves the screenshot
// doc/web-page.png. The figures of the README come from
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
import { execFileSync } from 'node:child_process';
import { forRendering, writeSong } from '../page/loops.js';
import { integratedLoudness } from '../page/loudness.js';
import { openPage, problemsOf, reselect } from './chromium.mjs';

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
  ({ server, context, page } = await openPage(pageDir, work, { speakers: true, acceptDownloads: true }));
});

afterEach(() => assert.deepEqual(page.problems.splice(0), [], 'errors on the page'));

after(async () => {
  await context?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

const rowOf = (file, song = 1) => page.locator(`li.row[data-file="${path.basename(file)}"][data-song="${song}"]`).last();

// Chooses files and waits for the list to take them all.
async function choose(files, on = page) {
  const listed = await on.evaluate(() => Number(document.body.dataset.listed ?? 0));
  await on.setInputFiles('#files', files);
  await on.waitForFunction((before) => Number(document.body.dataset.listed ?? 0) > before, listed);
}
const seekValue = () => page.locator('#seek').evaluate((seek) => Number(seek.value));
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

test('Play, from the keyboard, sounds within 5 s of the bank loaded on choosing files; the playhead moves; Pause resumes where it was; Stop silences at once; the loop for ever loops', async () => {
  assert.equal(bankRequests(), 0, 'the bank with the page');
  assert.equal(server.requests.some((r) => r.includes('spessasynth')), false, 'the synthesizer with the page');
  const loaded = [...new Set(server.requests)].map((r) => (r.endsWith('/') ? `${r}index.html` : r));
  const gzipped = loaded.reduce((sum, r) => sum + gzipSync(readFileSync(path.join(pageDir, r)), { level: 9 }).length, 0);
  assert.ok(gzipped <= 450 * 1024, `${gzipped} bytes gzipped with the page`);
  await choose([looped, plain]);
  for (const end = Date.now() + 10000; bankRequests() === 0 && Date.now() < end;) await page.waitForTimeout(50);
  assert.equal(bankRequests(), 1, 'the bank once files are chosen');
  await rowOf(looped).locator('h2 .title').click();

  await page.locator('#play').focus();
  await page.keyboard.press('Enter');
  const level = await peakLevel(5);
  assert.ok(level > -50, `level ${level} dBFS`);
  assert.equal(bankRequests(), 1);
  assert.equal(await page.title(), 'ail2sandbox__menu.xmi — varnook');
  assert.equal(await page.evaluate(() => navigator.mediaSession.metadata.title), 'ail2sandbox__menu.xmi');
  assert.match(await page.locator('#clock').textContent(), /^0:0\d \/ 0:3[6-9]$/);
  // The loop for ever is drawn, and the playhead moves over the roll.
  const playhead = page.locator('#playhead');
  await playhead.waitFor();
  const first = await playhead.evaluate((p) => p.offsetLeft);
  await page.waitForTimeout(1500);
  assert.ok((await playhead.evaluate((p) => p.offsetLeft)) > first, 'the playhead moved');
  await page.setViewportSize({ width: 1000, height: 1150 });  // the player bar and the list too
  await page.evaluate(() => scrollTo(0, 0));
  await page.screenshot({ path: path.join(root, 'doc/web-page.png') });
  await page.setViewportSize({ width: 1000, height: 900 });

  // Space, away from any control, pauses and plays on from there.
  await page.locator('h1').click();
  await page.keyboard.press('Space');
  await page.waitForTimeout(300);
  assert.equal(await page.locator('#play').textContent(), 'Play');
  assert.ok((await page.evaluate(() => window.level())) < -80, 'silent while paused');
  const paused = await seekValue();
  await page.waitForTimeout(500);
  // Space again, and the position it plays on from, taken in the page as it does.
  const resumed = await page.evaluate(() => {
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    return Number(document.getElementById('seek').value);
  });
  assert.equal(await page.locator('#play').textContent(), 'Pause');
  assert.ok(resumed - paused >= 0 && resumed - paused < 0.1, `paused at ${paused} s, playing on from ${resumed} s`);
  assert.ok((await peakLevel(5)) > -50, 'sounds again');
  assert.ok((await seekValue()) > resumed, 'and goes on');

  await page.locator('#stop').click();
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

// LUFS of a WAV's samples, by the page's measure (web/test/page.test.mjs checks it on a sine).
function lufs(samples) {
  const left = Float32Array.from({ length: samples.length / 2 }, (_, i) => samples[2 * i] / 32768);
  const right = Float32Array.from({ length: samples.length / 2 }, (_, i) => samples[2 * i + 1] / 32768);
  return integratedLoudness([left, right], 44100);
}
const peak = (samples) => samples.reduce((a, s) => Math.max(a, Math.abs(s)), 0) / 32768;

test('even loudness: two real songs 3.7 LU apart come out within 1 LU of -16 LUFS, peaks at -1 dBFS or below; off, they keep their own', async () => {
  const measured = {};
  for (const even of [false, true]) {
    if ((await page.locator('#even').isChecked()) !== even) await page.locator('#even').click();
    for (const file of [looped, plain]) measured[`${path.basename(file)} ${even}`] = readWav((await saveWav(file, 0)).bytes).samples;
  }
  const [loopedOff, plainOff] = [lufs(measured['ail2sandbox__menu.xmi false']), lufs(measured['ail2sandbox__vol.xmi false'])];
  // The two furthest apart of the corpus's short songs: -17.1 and -20.8 LUFS.
  assert.ok(Math.abs(loopedOff - plainOff) > 3, `${loopedOff} and ${plainOff} LUFS as rendered`);
  for (const file of ['ail2sandbox__menu.xmi', 'ail2sandbox__vol.xmi']) {
    const samples = measured[`${file} true`];
    assert.ok(Math.abs(lufs(samples) + 16) < 1, `${file}: ${lufs(samples)} LUFS`);
    assert.ok(peak(samples) <= 10 ** (-1 / 20) + 1e-4, `${file}: peak ${peak(samples)}`);
  }
});

test('a song played before its WAV exists plays at the gain of its WAV, within 1 dB, once a quick rendering finds it', async () => {
  const fresh = await context.newPage();
  fresh.problems = problemsOf(fresh);
  await fresh.goto(server.url);
  await fresh.waitForSelector('body[data-ready]');
  await fresh.locator('#even').check();
  await fresh.locator('#extra-loops').selectOption('1');
  await choose(looped, fresh);
  await fresh.locator('#play').click();
  const gainIn = async (selector) => {
    await fresh.waitForFunction((s) => /gain -?[\d.]+ dB/.test(document.querySelector(s).textContent), selector, { timeout: 120000 });
    return Number((await fresh.locator(selector).textContent()).match(/gain (-?[\d.]+) dB/)[1]);
  };
  const played = await gainIn('#sound');
  assert.match(await fresh.locator('#sound').textContent(), /^Playing ail2sandbox__menu\.xmi with .*, at even loudness/);
  await fresh.locator('#stop').click();
  await fresh.locator('li.row button.save-wav').click();
  const saved = await gainIn('li.row .render-note');
  assert.ok(Math.abs(played - saved) < 1, `played at ${played} dB, saved at ${saved} dB`);
  assert.deepEqual(fresh.problems, []);
  await fresh.close();
});

test('Download all: one zip that Python opens, MIDI files deflated and as the library gives them, WAVs stored, with their title and loop, and songs.csv', async () => {
  await page.locator('#extra-loops').selectOption('0');
  await page.locator('#zip-wav').check();
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 240000 }), page.locator('#download-all').click()]);
  assert.equal(download.suggestedFilename(), 'songs.zip');
  const zip = path.join(work, 'songs.zip');
  writeFileSync(zip, readFileSync(await download.path()));
  const listing = JSON.parse(execFileSync('/usr/bin/python3', ['-c', `import base64, csv, io, json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
out = {i.filename: {'deflated': i.compress_type == zipfile.ZIP_DEFLATED, 'data': base64.b64encode(z.read(i)).decode()
       if not i.filename.endswith('.wav') else base64.b64encode(z.read(i)[:256] + z.read(i)[-256:]).decode()} for i in z.infolist()}
out['rows'] = list(csv.reader(io.StringIO(z.read('songs.csv').decode())))
print(json.dumps(out))`, zip], { maxBuffer: 1 << 28 }).toString());
  const midiNames = ['ail2sandbox__menu.mid', 'ail2sandbox__vol.mid'];
  for (const [name, file] of [[midiNames[0], looped], [midiNames[1], plain]]) {
    assert.equal(listing[name].deflated, true, name);
    assert.ok(Buffer.from(listing[name].data, 'base64').equals(Buffer.from(converted[file])), `${name}: the library's bytes at game speed`);
    const wav = listing[name.replace('.mid', '.wav')];
    assert.equal(wav.deflated, false, `${name}: the WAV stored`);
  }
  const rows = listing.rows;
  assert.deepEqual(rows[0].slice(0, 7), ['file', 'song', 'length', 'instruments', 'voices', 'loop', 'warnings']);
  assert.deepEqual(rows.slice(1).map((r) => r[7]).filter((n) => midiNames.includes(n)), midiNames);
  assert.equal(rows.length - 1, await page.locator('li.row').count(), 'a line a song');
  // The looped song's smpl chunk, at the end of its WAV, gives the loop in samples.
  const tail = Buffer.from(listing['ail2sandbox__menu.wav'].data, 'base64').subarray(256);
  const at = tail.indexOf('smpl');
  assert.ok(at >= 0, 'a smpl chunk');
  const [start, end] = [tail.readUInt32LE(at + 8 + 44), tail.readUInt32LE(at + 8 + 48)];
  const loop = forRendering(converted[looped], 0).loop;
  assert.ok(Math.abs(start / 44100 - loop.start) < 0.01 && Math.abs((end + 1) / 44100 - loop.end) < 0.01,
    `loop ${start}-${end} for ${loop.start}-${loop.end} s`);
  assert.ok(tail.includes('INAM'), 'its title');
  await page.locator('#zip-wav').uncheck();
});

test('Play all moves on to the next song by itself; the clock and the media session follow; the end is told', async () => {
  const fresh = await context.newPage();
  fresh.problems = problemsOf(fresh);
  await fresh.goto(server.url);
  await fresh.waitForSelector('body[data-ready]');
  await choose([plain, path.join(root, 'examples/tune.xmi')], fresh);
  await fresh.locator('#play-all').click();
  await fresh.waitForFunction(() => document.getElementById('now').textContent === 'ail2sandbox__vol.xmi');
  await fresh.waitForFunction(() => /^0:0[1-4] \/ 0:0[45]$/.test(document.getElementById('clock').textContent));
  await fresh.waitForFunction(() => navigator.mediaSession.metadata?.title === 'tune.xmi', null, { timeout: 20000 });
  assert.equal(await fresh.locator('#now').textContent(), 'tune.xmi');
  await fresh.waitForFunction(() => document.getElementById('sound').textContent === 'tune.xmi has ended.', null, { timeout: 30000 });
  assert.equal(await fresh.locator('#play').textContent(), 'Play');
  assert.equal(await fresh.title(), 'varnook: XMI music to MIDI files');
  assert.deepEqual(fresh.problems, []);
  await fresh.close();
});

test('Play all plays a loop for ever the chosen number of times, fades it out over 8 s and moves on', async () => {
  // A loop for ever of 1 s (192 ticks at 96 a quarter, 120 beats a minute) around an organ's note.
  const loop = path.join(work, '0loop.mid');
  writeFileSync(loop, writeSong(96, [[0, 0xc0, 16], [0, 0xb0, 116, 0], [0, 0x90, 60, 100], [190, 0x80, 60, 0], [192, 0xb0, 117, 127]]
    .map(([tick, ...bytes]) => ({ tick, bytes: Uint8Array.from(bytes) }))));
  const fresh = await context.newPage();
  fresh.problems = problemsOf(fresh);
  // Ramps to silence, as the page's player asks the audio graph for them.
  await fresh.addInitScript(() => {
    window.fades = [];
    const ramp = AudioParam.prototype.linearRampToValueAtTime;
    AudioParam.prototype.linearRampToValueAtTime = function (value, time) {
      if (value === 0 && window.audioContext) window.fades.push({ at: performance.now(), seconds: time - window.audioContext.currentTime });
      return ramp.call(this, value, time);
    };
    const resume = AudioContext.prototype.resume;
    AudioContext.prototype.resume = function () {
      window.audioContext = this;
      return resume.call(this);
    };
  });
  await fresh.goto(server.url);
  await fresh.waitForSelector('body[data-ready]');
  await fresh.locator('#extra-loops').selectOption('2');
  await choose([loop, plain], fresh);
  await fresh.evaluate(() => new MutationObserver(() => {
    const text = document.getElementById('sound').textContent;
    if (text.startsWith('Playing 0loop.mid')) window.playingAt ??= performance.now();
    if (text.startsWith('Playing ail2sandbox__vol.xmi')) window.nextAt ??= performance.now();
  }).observe(document.getElementById('sound'), { childList: true, characterData: true, subtree: true }));
  await fresh.locator('#play-all').click();
  await fresh.waitForFunction(() => window.fades.length > 0, null, { timeout: 20000 });
  const levels = [];
  for (const after of [1000, 6000]) {
    await fresh.waitForFunction((ms) => performance.now() > window.fades[0].at + ms, after, { timeout: 20000 });
    levels.push(await fresh.evaluate(() => window.level()));
  }
  await fresh.waitForFunction(() => window.nextAt, null, { timeout: 20000 });
  const { playingAt, nextAt, fades: [fade] } = await fresh.evaluate(() => ({ playingAt: window.playingAt, nextAt: window.nextAt, fades: window.fades }));
  const passes = (fade.at - playingAt) / 1000;
  assert.ok(Math.abs(passes - 3) < 0.5, `faded after ${passes} s: the loop once and twice more`);
  assert.ok(Math.abs(fade.seconds - 8) < 0.1, `a fade of ${fade.seconds} s`);
  assert.ok(levels[0] > -50 && levels[0] - levels[1] > 6, `${levels[0]} dBFS a second into the fade, ${levels[1]} dBFS 6 s in`);
  const moved = (nextAt - fade.at) / 1000;
  assert.ok(moved > 7.5 && moved < 9.5, `the next song ${moved} s after the fade began`);
  assert.equal(await fresh.locator('#now').textContent(), 'ail2sandbox__vol.xmi');
  assert.deepEqual(fresh.problems, []);
  await fresh.close();
});

test('the speed choice changes the WAV\'s length by 97/90, the instruments choice its sound', async () => {
  const at = async (speed) => {
    await reselect(page, rowOf(looped), 'select.speed', speed);
    return readWav((await saveWav(looped, 0)).bytes).samples.length / 2 / 44100;
  };
  const [game, midi] = [await at('game'), await at('midi')];
  // The song without its loop again, 36.18 s at 97 and 38.99 s at 90, and the same tail.
  assert.ok(Math.abs(game - midi - (36.178 * 97) / 90 + 36.178) < 0.3, `${game} s and ${midi} s`);
  await reselect(page, rowOf(looped), 'select.speed', 'game');

  // A bass line on the MT-32's part 1 with its acoustic bass (preset 65,
  // General MIDI's soprano sax) and a hi-hat on its rhythm part.
  const notes = [];
  for (const key of [0x28, 0x2b, 0x2d, 0x2f, 0x28, 0x2b]) notes.push(0x91, key, 0x60, 0x3c, 0x99, 0x2c, 0x60, 0x10, 0x3c);
  const events = [0xf0, 0x07, 0x41, 0x10, 0x16, 0x12, 0x7f, 0x01, 0xf7, 0xc1, 0x40, ...notes, 0xff, 0x2f, 0x00];
  const song = path.join(work, 'bassline.xmi');
  writeFileSync(song, Uint8Array.from([...Buffer.from('EVNT'), 0, 0, 0, events.length, ...events]));
  await choose(song);
  const instruments = rowOf(song).locator('select.instruments');
  assert.equal(await instruments.inputValue(), 'mt32');
  const mapped = readWav((await saveWav(song, 0)).bytes).samples;
  await reselect(page, rowOf(song), 'select.instruments', 'gm');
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
  await rowOf(plain).locator('h2 .title').click();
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
  await rowOf(looped).locator('h2 .title').click();
  await page.locator('#roll').focus();
  await page.keyboard.press('ArrowRight');
  await page.locator('#playhead').waitFor();
  assert.ok((await peakLevel(10)) > -50, 'plays from the arrow key');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'roll');
  await page.locator('#stop').click();
});

test('the bank and the settings are remembered on the next visit; a bank that fails to download says so in the page', async () => {
  const fresh = await context.newPage();
  await fresh.goto(server.url);
  await fresh.waitForSelector('body[data-ready]');
  assert.equal(await fresh.locator('#bank-name').textContent(), 'FluidR3Mono_GM.sf3');
  assert.equal(await fresh.locator('#extra-loops').inputValue(), await page.locator('#extra-loops').inputValue());
  await fresh.evaluate(() => new Promise((resolve) => { indexedDB.deleteDatabase('varnook').onsuccess = resolve; }));
  await fresh.route('**/soundfont/**', (route) => route.fulfill({ status: 404, body: 'gone' }));
  await fresh.reload();
  await fresh.waitForSelector('body[data-ready]');
  assert.equal(await fresh.locator('#bank-name').textContent(), 'TimGM6mb');
  await choose(plain, fresh);
  await fresh.locator('#play').click();
  await fresh.waitForFunction(() => document.getElementById('sound').textContent.startsWith('Cannot play'));
  assert.match(await fresh.locator('#sound').textContent(), /^Cannot play: the SoundFont .*TimGM6mb\.sf2 could not be downloaded \(HTTP 404\)$/);
  assert.equal(await fresh.locator('#play').isEnabled(), true);
  await fresh.close();
});
