// The page: files chosen or dropped are converted here by the WebAssembly
// library, one row each; the selected conversion is read back with a MIDI
// library, drawn as a piano roll and played by a small synthesizer.
import { load, VarnookError } from './varnook/index.js';
import { drawRoll } from './roll.js';
import { Player } from './synth.js';

const $ = (id) => document.getElementById(id);
const status = $('status');
const rows = $('rows');
const player = new Player();
let selected = null;  // { row, midi } shown in the viewer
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

// song.xmi -> song.mid; song-2.mid for its sequence 2 (the third).
function midiName(fileName, sequence) {
  const base = fileName.replace(/\.[^.]*$/, '') || fileName;
  return `${base}${sequence > 0 ? `-${sequence}` : ''}.mid`;
}

function figure(label, field, value) {
  return element('div', {}, element('dt', { textContent: label }), element('dd', { textContent: value, dataset: { field } }));
}

// Fills a row's body with sequence `sequence` of its file.
function showSequence(row, file, bytes, count, sequence) {
  const body = row.querySelector('.body');
  const chooserFocused = document.activeElement?.tagName === 'SELECT' && row.contains(document.activeElement);
  const { midi, warnings, instruments, voices } = varnook.convert(bytes, sequence);
  const previous = row.querySelector('a[download]');
  if (previous) URL.revokeObjectURL(previous.href);
  let sequences = String(count);
  if (count > 1) {
    sequences = element('select', { 'aria-label': `Sequence of ${file.name}, from 0` },
      ...Array.from({ length: count }, (_, n) => element('option', { value: n, textContent: String(n), selected: n === sequence })));
    sequences.addEventListener('change', () => showSequence(row, file, bytes, count, Number(sequences.value)));
  }
  const name = midiName(file.name, sequence);
  const link = element('a', { href: URL.createObjectURL(new Blob([midi], { type: 'audio/midi' })), download: name,
    textContent: `Download ${name}` });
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
      figure('Warnings', 'warnings', String(warnings.length))),
    list, link);
  row.querySelector('h2 button').onclick = () => select(row, `${file.name}, sequence ${sequence}`, midi);
  if (selected === null || selected.row === row) select(row, `${file.name}, sequence ${sequence}`, midi);
  if (chooserFocused) body.querySelector('select').focus();  // the new chooser, for the keyboard
}

function select(row, title, bytes) {
  player.stop();
  selected?.row.classList.remove('selected');
  row.classList.add('selected');
  const midi = new globalThis.Midi(bytes);  // a standard reader opens what was just made
  selected = { row, midi };
  $('viewer').hidden = false;
  $('viewer-title').textContent = title;
  $('length').textContent = `${midi.duration.toFixed(1)} s`;
  drawRoll($('roll'), midi);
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

$('play').addEventListener('click', () => {
  if (selected === null) return;
  $('play').disabled = true;
  $('stop').disabled = false;
  player.play(selected.midi, () => {
    $('play').disabled = false;
    $('stop').disabled = true;
  });
  $('stop').focus();
});
$('stop').addEventListener('click', () => {
  player.stop();
  $('play').focus();
});
addEventListener('resize', () => selected && drawRoll($('roll'), selected.midi));

try {
  varnook = await load();
  status.textContent = `Ready (varnook ${varnook.version}).`;
  document.body.dataset.ready = '';
} catch (error) {
  status.textContent = `The converter could not be loaded: ${error.message}`;
}
