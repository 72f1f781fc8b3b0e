// The web page in a real headless Chromium (Debian's), driven by
// playwright-core: files and folders chosen through the page's inputs, each
// song's row against the native command, the messages, the piano roll and
// its channel key, names kept as text under the page's
// Content-Security-Policy, keyboard, axe-core and phone width. Sound, the
// player bar and Download all are tested in sound.test.mjs.
//
// Environment as for node.test.mjs, and CHROMIUM (default /usr/bin/chromium).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { openPage, reselect } from './chromium.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const fromRoot = (variable, fallback) => path.resolve(root, process.env[variable] ?? fallback);
const command = path.join(fromRoot('VARNOOK_NATIVE', 'build'), 'varnook');
const library = path.join(fromRoot('VARNOOK_NATIVE', 'build'), 'libvarnook.so.1');
const pageDir = path.join(fromRoot('VARNOOK_WASM', 'build-wasm'), 'page');
const corpus = fromRoot('VARNOOK_CORPUS', '../shared/corpus');
const tune = path.join(root, 'examples/tune.xmi');
const collection = path.join(corpus, 'hypersonicdrivers__AIL2_14_DEMO.XMI');  // three sequences
const damaged = path.join(corpus, 'adplug__xmi-2-trunc.xmi');                 // converts with warnings
const notXmi = path.join(corpus, 'ail2sandbox__menu.mid');

const work = mkdtempSync(path.join(tmpdir(), 'varnook-browser-'));
let server;
let context;
let page;

before(async () => {
  ({ server, context, page } = await openPage(pageDir, work, { timeout: 10000 }));
});

afterEach(() => assert.deepEqual(page.problems.splice(0), [], 'errors on the page'));

after(async () => {
  await context?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

// Where each tag "EVNT" starts, found as the command finds its tag.
function tagPositions(data) {
  const positions = [];
  let at = 0;
  for (;;) {
    while (at < data.length && data[at] !== 0x45) at++;
    if (at >= data.length) return positions;
    const start = at++;
    let matched = true;
    for (const letter of [0x56, 0x4e, 0x54]) {
      const hit = at < data.length && data[at] === letter;
      at++;
      if (!hit) {
        matched = false;
        break;
      }
    }
    if (matched) positions.push(start);
  }
}

// The native command on sequence n of a file: on the file from its tag on,
// with the warnings' positions counted from the start of the whole file.
// Sequence n of a file as the native library converts it with options.
const nativeMidi = (file, options, n = 0) => Buffer.from(JSON.parse(execFileSync('python3',
  [path.join(root, 'web/test/native.py'), library, '--options', String(options), file])).files[0].conversions[n].midi,
'base64');

function commandOutput(file, n) {
  const data = readFileSync(file);
  const from = n === 0 ? 0 : tagPositions(data)[n];
  const input = path.join(work, 'cut.xmi');
  const output = path.join(work, 'cut.mid');
  writeFileSync(input, data.subarray(from));
  const run = spawnSync(command, [input, output], { encoding: 'latin1' });
  assert.equal(run.status, 0, run.stderr);
  const figure = (label) => Number(new RegExp(`${label}\\s*(\\d+)`).exec(run.stdout)[1]);
  return {
    midi: readFileSync(output),
    size: figure('Size of MID-File:'),
    instruments: figure('Number of instruments:'),
    voices: figure('of voices at a time:'),
    // Not the note on the sequences that follow, which the page lists as sequences.
    warnings: run.stderr.split('\n')
      .filter((line) => line !== '' && !/ holds \d+ sequences; the MIDI file holds the first\./.test(line))
      .map((line) => line.replace(/pos: (\d+)/, (_, at) => `pos: ${Number(at) + from}`)),
  };
}

const rowOf = (file, song = 1) => page.locator(`li.row[data-file="${path.basename(file)}"][data-song="${song}"]`).last();
const titles = () => page.locator('li.row h2 .title').allTextContents();

async function checkRow(file, n, name) {
  const row = rowOf(file, n + 1);
  const expected = commandOutput(file, n);
  const field = async (f) => (await row.locator(`[data-field=${f}]`).textContent()).replace(/[^0-9]/g, '');
  assert.equal(Number(await field('size')), expected.size, `${name}: MIDI size`);
  assert.equal(Number(await field('instruments')), expected.instruments, `${name}: instruments`);
  assert.equal(Number(await field('voices')), expected.voices, `${name}: voices`);
  assert.deepEqual(await row.locator('.warnings li').allTextContents(), expected.warnings, `${name}: warnings`);
  const plain = await downloaded(row, 'midi');
  assert.equal(plain.name, name);
  assert.ok(plain.bytes.equals(expected.midi), `${name}: the download's bytes`);
  // At the game's speed: the library's game-speed bytes.
  const game = await downloaded(row, 'game-speed');
  assert.equal(game.name, name.replace(/\.mid$/, ' (game speed).mid'));
  assert.ok(game.bytes.equals(nativeMidi(file, 1, n)), `${name}: the game speed download's bytes`);
}

// A row's download of one kind: its name and bytes.
// Headless Chromium now and then lets a click on a download link pass
// without a download when many come one after another; a second click is
// given the chance before the test fails.
async function downloaded(row, kind) {
  const link = row.locator(`a[data-kind=${kind}]`);
  let download;
  for (let attempt = 0; !download && attempt < 2; attempt++)
    [download] = await Promise.all([page.waitForEvent('download', { timeout: 5000 }).catch(() => null), link.click()]);
  assert.ok(download, `a download from the ${kind} link`);
  return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
}

// Chooses files (or a folder) and waits for the list to take them all.
async function choose(selector, files) {
  const listed = await page.evaluate(() => Number(document.body.dataset.listed ?? 0));
  await page.setInputFiles(selector, files);
  await page.waitForFunction((before) => Number(document.body.dataset.listed ?? 0) > before, listed);
}

test('files are told by their content: every song of a collection in a row of its own, numbered from 1; the messages', async () => {
  const empty = path.join(work, 'empty.xmi');
  const text = path.join(work, 'notes.txt');
  const silent = path.join(work, 'silent.xmi');  // a sequence with no notes
  writeFileSync(empty, '');
  writeFileSync(text, 'A text file, passed over quietly.\n');
  writeFileSync(silent, Uint8Array.from([...Buffer.from('EVNT'), 0, 0, 0, 4, 0x10, 0xff, 0x2f, 0x00]));
  await choose('#files', [tune, collection, damaged, empty, notXmi, text, silent]);
  assert.deepEqual(await titles(), ['adplug__xmi-2-trunc.xmi', 'ail2sandbox__menu.mid', 'empty.xmi',
    ...[1, 2, 3].map((n) => `hypersonicdrivers__AIL2_14_DEMO.XMI — song ${n} of 3`), 'silent.xmi', 'tune.xmi']);
  assert.equal(await page.locator('#status').textContent(), '8 songs from 7 files; 1 other file passed over.');
  assert.equal(await rowOf(empty).locator('.body').textContent(), 'Empty file');
  // A MIDI file is played and offered as it is.
  assert.match(await rowOf(notXmi).locator('.note').first().textContent(), /^This is already a MIDI file/);
  assert.equal(await rowOf(notXmi).locator('.play-row').isEnabled(), true);
  assert.ok((await downloaded(rowOf(notXmi), 'midi')).bytes.equals(readFileSync(notXmi)));
  // No notes: nothing to play or save, and the row says why.
  assert.match(await rowOf(silent).locator('.body').textContent(), /This song has no notes/);
  assert.equal(await rowOf(silent).locator('.play-row').isEnabled(), false);
  assert.equal(await rowOf(silent).locator('button.save-wav').isEnabled(), false);

  await checkRow(tune, 0, 'tune.mid');
  await checkRow(damaged, 0, 'adplug__xmi-2-trunc.mid');
  assert.ok((await rowOf(damaged).locator('.warnings li').count()) > 0);
  for (const [n, name] of [[0, 'hypersonicdrivers__AIL2_14_DEMO.mid'], [1, 'hypersonicdrivers__AIL2_14_DEMO-1.mid'],
    [2, 'hypersonicdrivers__AIL2_14_DEMO-2.mid']])
    await checkRow(collection, n, name);
});

test('a chosen folder gives the files of its subfolders; Remove and Clear empty the list', async () => {
  const game = path.join(work, 'GAME');
  mkdirSync(path.join(game, 'MUSIC', 'EXTRA'), { recursive: true });
  cpSync(collection, path.join(game, 'MUSIC', 'DEMO.XMI'));
  cpSync(tune, path.join(game, 'MUSIC', 'EXTRA', 'SONG.DAT'));  // XMI by its content, not its name
  writeFileSync(path.join(game, 'GAME.EXE'), 'MZ');
  await page.locator('#clear').click();
  assert.equal(await page.locator('li.row').count(), 0);
  await choose('#folder', game);
  assert.deepEqual(await titles(), [1, 2, 3].map((n) => `DEMO.XMI — song ${n} of 3`).concat('SONG.DAT'));
  assert.match(await page.locator('#status').textContent(), /^4 songs from 3 files; 1 other file passed over\.$/);
  await page.locator('li.row[data-file="SONG.DAT"] .remove').click();
  assert.equal(await page.locator('li.row').count(), 3);
  await page.locator('#clear').click();
  assert.equal(await page.locator('li.row').count(), 0);
  await choose('#files', [tune, collection]);
});

test('the piano roll is drawn from the selected song, with a key of its channels', async () => {
  await rowOf(collection).locator('h2 .title').click();
  assert.equal(await page.locator('#viewer-title').textContent(), 'hypersonicdrivers__AIL2_14_DEMO.XMI — song 1 of 3');
  assert.ok((await page.locator('#key li').count()) > 0);
  assert.match(await page.locator('#key li').first().textContent(), /^\d+: \S/);
  // Coloured note pixels, not only the grey grid.
  const colouredPixels = () => page.locator('#roll').evaluate((canvas) => {
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let count = 0;
    for (let i = 0; i < data.length; i += 4)
      if (data[i + 3] > 0 && Math.max(data[i], data[i + 1], data[i + 2]) - Math.min(data[i], data[i + 1], data[i + 2]) > 80)
        count++;
    return count;
  });
  const coloured = await colouredPixels();
  assert.ok(coloured > 500, `${coloured} coloured pixels`);
  // Solo on one channel greys the others out; pressed again, all are back.
  const solo = page.locator('#key li').first().getByRole('button', { name: /^Solo/ });
  await solo.click();
  assert.equal(await solo.getAttribute('aria-pressed'), 'true');
  const soloed = await colouredPixels();
  assert.ok(soloed > 0 && soloed < coloured, `${soloed} of ${coloured} coloured pixels with one channel alone`);
  await page.locator('#key li').first().getByRole('button', { name: /^Solo/ }).click();
  assert.equal(await colouredPixels(), coloured);
});

test('with the keyboard: a row\'s title selects it; a chooser that converts again keeps the focus', async () => {
  await rowOf(tune).locator('h2 .title').focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#viewer-title').textContent(), 'tune.xmi');
  const speed = rowOf(tune).locator('select.speed');
  await speed.focus();
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.activeElement?.className === 'speed');
  assert.equal(await speed.inputValue(), 'midi');
  await speed.selectOption('game');
});

test('names, warnings and text stay text under the page\'s Content-Security-Policy', async () => {
  const hostile = path.join(work, '<img src=x onerror=alert(1)>.xmi');
  cpSync(tune, hostile);
  let dialogs = 0;
  page.on('dialog', (dialog) => { dialogs++; dialog.dismiss(); });
  await choose('#files', hostile);
  assert.ok((await titles()).includes(path.basename(hostile)));
  await page.locator('li.row h2 .title', { hasText: '<img' }).click();
  assert.equal(await page.locator('#viewer-title').textContent(), path.basename(hostile));
  assert.equal(await page.locator('main img').count(), 0);
  assert.equal(dialogs, 0);
  const policy = await page.locator('meta[http-equiv=Content-Security-Policy]').getAttribute('content');
  assert.match(policy, /default-src 'none'/);
  assert.doesNotMatch(policy, /unsafe-inline|https?:/);
  // An inline script is refused.
  const ran = await page.evaluate(() => {
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true';
    document.body.append(script);
    return window.inlineRan === true;
  });
  assert.equal(ran, false);
  page.problems.splice(0);  // the refusal is reported as a console error
});

test('the song row tells a song for the MT-32, maps it by default, and offers the library\'s bytes for General MIDI', async () => {
  // A reset sent to the MT-32, a bass (MT-32 preset 65), pan and a hi-hat on the rhythm part.
  const events = [0xf0, 0x07, 0x41, 0x10, 0x16, 0x12, 0x7f, 0x01, 0xf7, 0xc1, 0x40, 0xb1, 0x0a, 0x20,
    0x91, 0x28, 0x40, 0x10, 0x99, 0x2c, 0x50, 0x08, 0xff, 0x2f, 0x00];
  const mt32 = path.join(work, 'mt32.xmi');
  writeFileSync(mt32, Uint8Array.from([...Buffer.from('EVNT'), 0, 0, 0, events.length, ...events]));
  const perhaps = path.join(corpus, 'ail32sandbox__spkrdemo.xmi');  // channels 2-10, channel 1 silent
  await choose('#files', [mt32, perhaps]);

  const row = rowOf(mt32);
  assert.equal(await row.locator('[data-field=target]').textContent(), 'the MT-32');
  assert.equal(await row.locator('select.instruments').inputValue(), 'mt32');
  assert.equal(await row.locator('select.speed').inputValue(), 'game');
  let gm = await downloaded(row, 'general-midi');
  assert.equal(gm.name, 'mt32 (game speed, General MIDI).mid');
  assert.ok(gm.bytes.equals(nativeMidi(mt32, 3)), 'game speed and General MIDI as the library gives them');
  await reselect(page, row, 'select.speed', 'midi');
  gm = await downloaded(row, 'general-midi');
  assert.equal(gm.name, 'mt32 (General MIDI).mid');
  assert.ok(gm.bytes.equals(nativeMidi(mt32, 2)), 'General MIDI as the library gives it');
  await reselect(page, row, 'select.instruments', 'gm');
  assert.equal(await row.locator('a[data-kind=general-midi]').count(), 0);
  assert.equal(await row.locator('select.speed').inputValue(), 'midi', 'the speed chosen stays');

  // A hint is never acted on alone; a song for General MIDI shows it.
  assert.match(await rowOf(perhaps).locator('[data-field=target]').textContent(), /^perhaps the MT-32/);
  assert.equal(await rowOf(perhaps).locator('select.instruments').inputValue(), 'gm');
  assert.equal(await rowOf(tune).locator('[data-field=target]').textContent(), 'General MIDI');
});

test('a file dropped on the page converts like a chosen one', async () => {
  const bytes = [...readFileSync(tune)];
  const listed = await page.evaluate(() => Number(document.body.dataset.listed));
  await page.evaluate((data) => {
    const files = new DataTransfer();
    files.items.add(new File([new Uint8Array(data)], 'dropped.xmi'));
    document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer: files, bubbles: true, cancelable: true }));
  }, bytes);
  await page.waitForFunction((before) => Number(document.body.dataset.listed) > before, listed);
  const row = page.locator('li.row[data-file="dropped.xmi"]');
  assert.equal(await row.locator('a[data-kind=midi]').getAttribute('download'), 'dropped.mid');
  assert.equal(await row.locator('[data-field=size]').textContent(), `${commandOutput(tune, 0).size} bytes`);
});

test('every control is reached by Tab and named, axe-core finds nothing, and a phone-wide window needs no sideways scrolling', async () => {
  await page.locator('h1').click();  // where the next Tab starts from
  const reached = [];
  for (let i = 0; i < 400; i++) {
    await page.keyboard.press('Tab');
    const id = await page.evaluate(() => document.activeElement.id || document.activeElement.className);
    if (reached.includes(id) && id === reached[0]) break;
    reached.push(id);
  }
  assert.equal(reached[0], 'files');
  for (const id of ['folder', 'bank', 'extra-loops', 'even', 'zoom-in', 'zoom-out', 'roll', 'play-all', 'download-all',
    'zip-wav', 'clear', 'play-row', 'title', 'remove', 'previous', 'play', 'next', 'seek', 'volume'])
    assert.ok(reached.includes(id), `${id} is reached by Tab`);
  await page.evaluate(readFileSync(path.join(root, 'web/node_modules/axe-core/axe.min.js'), 'utf8'));
  const { violations } = await page.evaluate(() => globalThis.axe.run());
  assert.deepEqual(violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(' ')}`), []);
  for (const width of [390, 360]) {
    await page.setViewportSize({ width, height: 740 });
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), `no sideways scrolling at ${width} px`);
    const bar = await page.locator('#player').boundingBox();
    assert.ok(bar.y + bar.height <= 740 && bar.y > 300, 'the player bar stays in view at the bottom');
  }
  await page.setViewportSize({ width: 1000, height: 900 });
});
