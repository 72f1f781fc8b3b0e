// The page: files chosen or dropped are converted here by the WebAssembly
// library, one row each; the selected conversion is read back with a MIDI
// library, drawn as a piano roll with its loops, played through a SoundFont
// synthesizer and saved as WAV.
import { load, Target, VarnookError } from './varnook/index.js';
import { loopsOf, readSong } from './loops.js';
import { drawRoll, rollScale } from './roll.js';
import { Bank, MAX_RENDER_SECONDS, Player, renderWav } from './synth.js';

const $ = (id) => document.getElementById(id);
const status = $('status');
const rows = $('rows');
const player = new Player();
const bank = new Bank();
let selected = null;  // { row, midi, bytes, loops } shown in the viewer
let varnook = null;

// An element with properties, attributes (names with a dash), data and children.
function element(tag, properties = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(properties)) {
    if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key.includes('-')) node.setAttribute(key, value);
    else node[key] = value;
  }
  node.append(...children);
  return node;
}

// song.xmi -> song.mid (or .wav); song-2.mid for its sequence 2 (the third);
// song (game speed).mid with a note.
function outputName(fileName, sequence, extension = 'mid', note = '') {
  const base = fileName.replace(/\.[^.]*$/, '') || fileName;
  return `${base}${sequence > 0 ? `-${sequence}` : ''}${note ? ` (${note})` : ''}.${extension}`;
}

const TARGETS = {
  [Target.GENERAL_MIDI]: 'General MIDI',
  [Target.PERHAPS_MT32]: 'perhaps the MT-32 (channels 2–10, channel 1 silent)',
  [Target.FOR_MT32]: 'the MT-32',
};

function choice(className, label, options, chosen) {
  const select = element('select', { className },
    ...options.map(([value, text]) => element('option', { value, textContent: text, selected: value === chosen })));
  return element('label', {}, `${label} `, select);
}

function downloadLink(kind, name, midi, text = `Download ${name}`) {
  return element('a', { href: URL.createObjectURL(new Blob([midi], { type: 'audio/midi' })), download: name,
    textContent: text, dataset: { kind } });
}

function figure(label, field, value) {
  return element('div', {}, element('dt', { textContent: label }), element('dd', { textContent: value, dataset: { field } }));
}

// Fills a row's body with sequence `sequence` of its file, played at the
// game's speed unless chosen otherwise, and with the MT-32's instruments
// mapped to General MIDI by default for a song for the MT-32.
function showSequence(row, file, bytes, count, sequence, chosen = {}) {
  const body = row.querySelector('.body');
  const focused = document.activeElement?.tagName === 'SELECT' && row.contains(document.activeElement)
    ? document.activeElement.className : null;
  const { midi, warnings, instruments, voices } = varnook.convert(bytes, sequence);
  const target = varnook.target(midi);
  const gameSpeed = chosen.gameSpeed ?? true;
  const mt32ToGm = chosen.mt32ToGm ?? target === Target.FOR_MT32;
  const atGameSpeed = varnook.convert(bytes, sequence, { gameSpeed: true }).midi;
  const played = mt32ToGm ? varnook.convert(bytes, sequence, { gameSpeed, mt32ToGm }).midi
    : gameSpeed ? atGameSpeed : midi;
  for (const previous of row.querySelectorAll('a[download]')) URL.revokeObjectURL(previous.href);
  let sequences = String(count);
  if (count > 1) {
    sequences = element('select', { className: 'sequence', 'aria-label': `Sequence of ${file.name}, from 0` },
      ...Array.from({ length: count }, (_, n) => element('option', { value: n, textContent: String(n), selected: n === sequence })));
    sequences.addEventListener('change', () => showSequence(row, file, bytes, count, Number(sequences.value), { gameSpeed }));
  }
  const name = outputName(file.name, sequence);
  const links = [downloadLink('midi', name, midi),
    downloadLink('game-speed', outputName(file.name, sequence, 'mid', 'game speed'), atGameSpeed)];
  if (mt32ToGm) {
    const gmName = outputName(file.name, sequence, 'mid', gameSpeed ? 'game speed, General MIDI' : 'General MIDI');
    links.push(downloadLink('general-midi', gmName, played, `MIDI for General MIDI players: ${gmName}`));
  }
  const choices = element('div', { className: 'choices' },
    choice('speed', 'Speed:', [['game', 'as the game played it'], ['midi', 'as the MIDI file']], gameSpeed ? 'game' : 'midi'),
    choice('instruments', 'Instruments:', [['gm', 'General MIDI (as written)'], ['mt32', 'MT-32, mapped to General MIDI']],
      mt32ToGm ? 'mt32' : 'gm'));
  choices.addEventListener('change', () => showSequence(row, file, bytes, count, sequence, {
    gameSpeed: choices.querySelector('.speed').value === 'game',
    mt32ToGm: choices.querySelector('.instruments').value === 'mt32' }));
  const list = warnings.length
    ? element('ul', { className: 'warnings', 'aria-label': 'Warnings' }, ...warnings.map((w) => element('li', { textContent: w })))
    : element('p', { className: 'no-warnings', textContent: 'No warnings.' });
  body.replaceChildren(
    element('dl', { className: 'figures' },
      count > 1 ? element('div', {}, element('dt', { textContent: `Sequence (of ${count})` }), element('dd', {}, sequences))
        : figure('Sequences', 'sequences', sequences),
      figure('MIDI size', 'size', `${midi.length.toLocaleString('en')} bytes`),
      figure('Instruments', 'instruments', String(instruments)),
      figure('Voices', 'voices', String(voices)),
      figure('Warnings', 'warnings', String(warnings.length)),
      figure('Written for', 'target', TARGETS[target])),
    list, choices, element('div', { className: 'downloads' }, ...links),
    renderControl(outputName(file.name, sequence, 'wav'), played));
  row.querySelector('h2 button').onclick = () => select(row, `${file.name}, sequence ${sequence}`, played);
  if (selected === null || selected.row === row) select(row, `${file.name}, sequence ${sequence}`, played);
  if (focused) body.querySelector(`select.${focused}`)?.focus();  // the new chooser, for the keyboard
}

// Save as WAV, a progress bar and what came of it; one rendering at a time.
function renderControl(name, midi) {
  const button = element('button', { type: 'button', className: 'save-wav', textContent: `Save ${name}` });
  const progress = element('progress', { max: 1, value: 0, hidden: true, 'aria-label': `Rendering ${name}` });
  const note = element('span', { className: 'render-note', role: 'status' });
  button.addEventListener('click', async () => {
    if (button.disabled) return;
    button.disabled = true;
    progress.hidden = false;
    progress.value = 0;
    note.textContent = `Rendering with ${bank.name}…`;
    try {
      const { wav, seconds, scaled, truncated } = await renderWav(midi, bank, Number($('extra-loops').value),
        (done) => { progress.value = done; });
      const url = URL.createObjectURL(wav);
      element('a', { href: url, download: name }).click();
      setTimeout(() => URL.revokeObjectURL(url), 60_000);
      note.textContent = `Saved ${name}: ${seconds.toFixed(1)} s${scaled < 1 ? `, scaled to ${(scaled * 100).toFixed(0)} % so as not to clip` : ''}` +
        `${truncated ? `, cut short: its loops would play longer than ${MAX_RENDER_SECONDS / 60} minutes` : ''}.`;
    } catch (error) {
      note.textContent = `Not rendered: ${error.message ?? error}`;
    } finally {
      button.disabled = false;
      progress.hidden = true;
      if (document.activeElement === document.body) button.focus();  // where the keyboard left it
    }
  });
  return element('div', { className: 'render' }, button, progress, note);
}

function select(row, title, bytes) {
  stopPlaying();
  selected?.row.classList.remove('selected');
  row.classList.add('selected');
  const midi = new globalThis.Midi(bytes);  // a standard reader opens what was just made
  selected = { row, midi, bytes, loops: loopsOf(readSong(bytes)) };
  $('viewer').hidden = false;
  $('viewer-title').textContent = title;
  $('length').textContent = `${midi.duration.toFixed(1)} s`;
  drawRoll($('roll'), midi, selected.loops);
}

async function addFile(file) {
  const row = element('li', { className: 'row', dataset: { file: file.name } },
    element('h2', {}, element('button', { type: 'button', textContent: file.name, title: 'Show its piano roll' })),
    element('div', { className: 'body' }));
  rows.append(row);
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const count = varnook.countSequences(bytes);
    showSequence(row, file, bytes, count, 0);
  } catch (error) {
    row.classList.add('failed');
    row.querySelector('.body').replaceChildren(element('p', { className: 'error', role: 'alert',
      textContent: `Not converted: ${error instanceof VarnookError ? error.message : error}` }));
  }
}

async function addFiles(files) {
  if (varnook === null) return;
  for (const file of files) await addFile(file);
  status.textContent = `${rows.children.length} file${rows.children.length === 1 ? '' : 's'}.`;
}

$('files').addEventListener('change', async (event) => {
  await addFiles([...event.target.files]);
  event.target.value = '';  // the same file may be chosen again
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  addFiles([...event.dataTransfer.files]);
});

// The playhead follows the song while it plays.
function followPlayhead() {
  const at = player.position();
  const playhead = $('playhead');
  playhead.hidden = at === null;
  if (at === null || selected === null) return;
  playhead.style.left = `${rollScale($('roll').clientWidth, selected.midi.duration).x(at) - 1}px`;
  requestAnimationFrame(followPlayhead);
}

function stopPlaying() {
  player.stop();
  $('playhead').hidden = true;
}

function showStopped() {
  $('play').disabled = false;
  $('stop').disabled = true;
}

// Plays the selected song from `from` seconds; called in a click handler.
async function playFrom(from) {
  if (selected === null) return;
  player.wake();  // inside the click: browsers start sound only from a user's gesture
  $('play').disabled = true;
  $('stop').disabled = false;
  $('sound').textContent = 'Loading the synthesizer…';
  try {
    if (!(await player.play(selected.bytes, bank, from, showStopped))) return;
    $('sound').textContent = `Playing with ${bank.name}.`;
    requestAnimationFrame(followPlayhead);
  } catch (error) {
    stopPlaying();
    showStopped();
    $('sound').textContent = `Cannot play: ${error.message ?? error}`;
  }
}

$('play').addEventListener('click', () => {
  playFrom(0);
  $('stop').focus();
});
$('roll').addEventListener('click', (event) => {
  if (selected === null) return;
  playFrom(rollScale($('roll').clientWidth, selected.midi.duration).seconds(event.offsetX));
});
$('roll').addEventListener('keydown', (event) => {
  const step = { ArrowLeft: -5, ArrowRight: 5 }[event.key];
  if (selected === null || step === undefined) return;
  event.preventDefault();
  playFrom(Math.min(selected.midi.duration, Math.max(0, (player.position() ?? 0) + step)));
});
$('stop').addEventListener('click', () => {
  stopPlaying();
  $('sound').textContent = '';
  $('play').focus();
});
$('bank').addEventListener('change', async (event) => {
  const [file] = event.target.files;
  event.target.value = '';
  if (!file) return;
  $('bank-error').hidden = true;
  try {
    await bank.choose(file);
    $('bank-name').textContent = bank.name;
  } catch (error) {
    $('bank-error').textContent = `${error.message ?? error}; still using ${bank.name}.`;
    $('bank-error').hidden = false;
  }
});
addEventListener('resize', () => selected && drawRoll($('roll'), selected.midi, selected.loops));

try {
  varnook = await load();
  status.textContent = `Ready (varnook ${varnook.version}).`;
  document.body.dataset.ready = '';
} catch (error) {
  status.textContent = `The converter could not be loaded: ${error.message}`;
}
