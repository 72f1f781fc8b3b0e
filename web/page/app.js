// The page: files and folders chosen or dropped are converted in a Worker
// (converter.js), one row per song; each song is read once into a model
// (song.js) that the piano roll, the player bar, the channel key and the
// WAV files use; "Download all" puts every song in one zip.
import { Converter } from './converter.js';
import { FmBank, isFmBank, showFmBanks } from './fm_bank.js';
import { FmRenderer, FmSoundPlayer, fmEvenGainOf, renderFmWav } from './fm_player.js';
import { chosenFiles, droppedFiles } from './folders.js';
import { GM_NAMES } from './gm.js';
import { FADE, MAX_EVENTS } from './loops.js';
import { drawRoll, channelColour, rollScale } from './roll.js';
import { forSynth } from './song.js';
import { savedBank, saveBank, settings } from './store.js';
import { Bank, MAX_RENDER_SECONDS, Player, evenGainOf, renderWav } from './synth.js';
import { wavBlob } from './wav.js';

const $ = (id) => document.getElementById(id);
const status = $('status');
const rows = $('rows');
const converter = new Converter();
const bank = new Bank((url) => converter.download(url));  // read in the Worker, handed over
// The sounds to choose from: a player, its bank and its WAV files.
const fmRenderer = new FmRenderer();
const fmBank = new FmBank((bytes) => fmRenderer.ask({ check: bytes }));
const sounds = {
  soundfont: { player: new Player(), bank, renderWav, evenGainOf },
  fm: { player: new FmSoundPlayer(fmRenderer), bank: fmBank, renderWav: renderFmWav, evenGainOf: fmEvenGainOf },
};
let sound = null;  // the one chosen (chooseSound)
let player = null;  // its player
const songs = [];  // in the list's order: { title, name, sequence, count, kind, row, model, played, ... }
let selected = null;  // the song in the viewer
let current = null;  // the song in the player bar
let playAll = false;
let fading = false;
let view = { zoom: 1, from: 0 };
const muted = new Set();
const soloed = new Set();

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

// Lets the page handle input between the steps of showing a big song.
const nextTask = () => new Promise((resolve) => setTimeout(resolve));
// And lets it lay out and paint what is new first, so that the roll's own
// layout and drawing come in a task of their own; a hidden page paints
// nothing, and waits no more than 0.1 s.
const nextFrame = () => new Promise((resolve) => {
  requestAnimationFrame(() => setTimeout(resolve));
  setTimeout(resolve, 100);
});

// 65.2 -> "1:05".
export const clock = (seconds) => {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
};

// 1234567 -> "1,234,567", without Intl: the first toLocaleString of a page
// loads its locale data and holds up the page for 0.2 s.
const grouped = (n) => String(n).replace(/\B(?=(\d{3})+$)/g, ',');

// song.xmi -> song.mid (or .wav); song-2.mid for its sequence 2 (the third);
// song (game speed).mid with a note.
function outputName(fileName, sequence, extension = 'mid', note = '') {
  const base = fileName.replace(/\.[^.]*$/, '') || fileName;
  return `${base}${sequence > 0 ? `-${sequence}` : ''}${note ? ` (${note})` : ''}.${extension}`;
}

const TARGETS = {
  0: 'General MIDI',
  1: 'perhaps the MT-32 (channels 2–10, channel 1 silent)',
  2: 'the MT-32',
};
const FOR_MT32 = 2;

function choice(className, label, options, chosen) {
  const select = element('select', { className },
    ...options.map(([value, text]) => element('option', { value, textContent: text, selected: value === chosen })));
  return element('label', {}, `${label} `, select);
}

// `url` is the converter's, freed through it.
function downloadLink(kind, name, url, text = `Download ${name}`) {
  return element('a', { href: url, download: name,
    textContent: text, dataset: { kind } });
}

function figure(label, field, value) {
  return element('div', {}, element('dt', { textContent: label }), element('dd', { textContent: value, dataset: { field } }));
}

// The muted channels: those muted, or all but the soloed ones.
function silenced(model) {
  if (soloed.size === 0) return new Set(muted);
  return new Set(model.channels.map((c) => c.channel).filter((c) => !soloed.has(c) || muted.has(c)));
}

// --- Rows ------------------------------------------------------------------

function rowFor(entry) {
  const playButton = element('button', { type: 'button', className: 'play-row', textContent: 'Play',
    'aria-label': `Play ${entry.title}` });
  playButton.addEventListener('click', () => playSong(entry, 0));
  const titleButton = element('button', { type: 'button', className: 'title', textContent: entry.title,
    title: 'Show its piano roll' });
  titleButton.addEventListener('click', () => select(entry));
  const remove = element('button', { type: 'button', className: 'remove', textContent: 'Remove',
    'aria-label': `Remove ${entry.title}` });
  remove.addEventListener('click', () => removeSong(entry));
  entry.row = element('li', { className: 'row', dataset: { file: entry.name, song: String(entry.sequence + 1) } },
    element('h2', {}, playButton, titleButton, remove), element('div', { className: 'body' }));
  rows.append(entry.row);
  return entry.row;
}

function message(entry, text, className = 'note') {
  entry.row.querySelector('.body').replaceChildren(element('p', { className, textContent: text }));
}

// The song's model as the converter read it from its played bytes; a song
// that cannot be drawn or played still keeps its conversion.
function modelOf(entry, { model = null, modelError = null }) {
  entry.model = model;
  entry.modelError = modelError;
  const playable = model !== null && model.notes.length > 0;
  entry.row.querySelector('.play-row').disabled = !playable;
  return playable;
}

// Converts a row's song as chosen (game speed by default, the MT-32's
// instruments mapped to General MIDI by default for a song for the MT-32)
// and fills its row.
async function showSong(entry, chosen = {}) {
  const { row } = entry;
  const body = row.querySelector('.body');
  const focused = document.activeElement?.tagName === 'SELECT' && row.contains(document.activeElement)
    ? document.activeElement.className : null;
  const plain = await converter.convert(entry.file, entry.sequence);
  const gameSpeed = chosen.gameSpeed ?? true;
  const mt32ToGm = chosen.mt32ToGm ?? plain.target === FOR_MT32;
  const atGameSpeed = await converter.convert(entry.file, entry.sequence, { gameSpeed: true }, !mt32ToGm && gameSpeed);
  const chosenOne = mt32ToGm ? await converter.convert(entry.file, entry.sequence, { gameSpeed, mt32ToGm }, true)
    : gameSpeed ? atGameSpeed : await converter.convert(entry.file, entry.sequence, {}, true);
  const played = chosenOne.midi;  // the only MIDI file whose bytes the page holds
  const linked = [plain, atGameSpeed, ...(mt32ToGm ? [chosenOne] : [])];
  if (!linked.includes(chosenOne)) converter.forget(chosenOne.link);
  if (!songs.includes(entry)) {  // removed meanwhile
    linked.forEach((conversion) => converter.forget(conversion.link));
    return;
  }
  Object.assign(entry, { played, converted: true, warnings: plain.warnings, instruments: plain.instruments,
    voices: plain.voices, gameSpeed, mt32ToGm });
  const playable = modelOf(entry, chosenOne);
  await nextTask();
  for (const previous of row.querySelectorAll('a[download]')) converter.revoke(previous.href);
  const choices = element('div', { className: 'choices' },
    choice('speed', 'Speed:', [['game', 'as the game played it'], ['midi', 'as the MIDI file']], gameSpeed ? 'game' : 'midi'),
    choice('instruments', 'Instruments:', [['gm', 'General MIDI (as written)'], ['mt32', 'MT-32, mapped to General MIDI']],
      mt32ToGm ? 'mt32' : 'gm'));
  choices.addEventListener('change', () => showSong(entry, {
    gameSpeed: choices.querySelector('.speed').value === 'game',
    mt32ToGm: choices.querySelector('.instruments').value === 'mt32' }));
  const downloads = element('div', { className: 'downloads' });
  const { warnings } = plain;
  const list = warnings.length
    ? element('ul', { className: 'warnings', 'aria-label': 'Warnings' }, ...warnings.map((w) => element('li', { textContent: w })))
    : element('p', { className: 'no-warnings', textContent: 'No warnings.' });
  const why = !playable ? [element('p', { className: 'note', textContent: entry.model
    ? 'This song has no notes: there is nothing to play or save as WAV.'
    : `It cannot be drawn or played: ${entry.modelError}` })] : [];
  body.replaceChildren(
    element('dl', { className: 'figures' },
      figure('Length', 'length', entry.model ? clock(entry.model.duration) : '–'),
      figure('MIDI size', 'size', `${grouped(plain.size)} bytes`),
      figure('Instruments', 'instruments', String(plain.instruments)),
      figure('Voices', 'voices', String(plain.voices)),
      figure('Warnings', 'warnings', String(warnings.length)),
      figure('Written for', 'target', TARGETS[plain.target])),
    list, ...why, choices, downloads, renderControl(entry, playable));
  if (focused) body.querySelector(`select.${focused}`)?.focus();  // the new chooser, for the keyboard
  if (selected === null || selected === entry) {
    await nextFrame();
    if (selected === null || selected === entry) select(entry);
  }
  // The links last: making a big one's Blob keeps the browser busy, and the
  // page would wait on it to lay out the row and the roll.
  const [midiUrl, gameSpeedUrl, gmUrl] = await Promise.all(linked.map((conversion) => converter.link(conversion.link)));
  if (!downloads.isConnected) {  // removed or shown again meanwhile
    [midiUrl, gameSpeedUrl, gmUrl].forEach((url) => url && converter.revoke(url));
    return;
  }
  const { name, sequence } = entry;
  downloads.append(downloadLink('midi', outputName(name, sequence), midiUrl),
    downloadLink('game-speed', outputName(name, sequence, 'mid', 'game speed'), gameSpeedUrl));
  if (mt32ToGm) {
    const gmName = outputName(name, sequence, 'mid', gameSpeed ? 'game speed, General MIDI' : 'General MIDI');
    downloads.append(downloadLink('general-midi', gmName, gmUrl, `MIDI for General MIDI players: ${gmName}`));
  }
  row.dataset.shown = String(Number(row.dataset.shown ?? 0) + 1);  // times filled, for tests
}

// A MIDI file is listed and played as it is.
function showMidi(entry, { midi, url, ...read }) {
  entry.played = midi;
  entry.converted = true;
  entry.warnings = [];
  const playable = modelOf(entry, read);
  entry.row.querySelector('.body').replaceChildren(
    element('p', { className: 'note', textContent: 'This is already a MIDI file: it is played and listed as it is, without conversion.' }),
    element('dl', { className: 'figures' }, figure('Length', 'length', entry.model ? clock(entry.model.duration) : '–')),
    ...(playable ? [] : [element('p', { className: 'note', textContent: entry.model ? 'This song has no notes.' : `It cannot be read: ${entry.modelError}` })]),
    element('div', { className: 'downloads' }, downloadLink('midi', entry.name, url)),
    renderControl(entry, playable));
  if (selected === null) select(entry);
}

// Save as WAV, a progress bar and what came of it.
function renderControl(entry, playable) {
  const name = outputName(entry.name, entry.sequence, 'wav');
  const button = element('button', { type: 'button', className: 'save-wav', textContent: `Save ${name}`, disabled: !playable });
  const progress = element('progress', { max: 1, value: 0, hidden: true, 'aria-label': `Rendering ${name}` });
  const note = element('span', { className: 'render-note', role: 'status' });
  button.addEventListener('click', async () => {
    if (button.disabled) return;
    button.disabled = true;
    progress.hidden = false;
    progress.value = 0;
    note.textContent = `Rendering with ${sound.bank.name}…`;
    try {
      const { pieces, seconds, gain, truncated, cutAt = null, missing = [] } =
        await render(entry, (done) => { progress.value = done; });
      const url = URL.createObjectURL(wavBlob(pieces));
      element('a', { href: url, download: name }).click();
      setTimeout(() => URL.revokeObjectURL(url), 60_000);
      const level = $('even').checked ? atEvenLoudness(gain)
        : gain < 1 ? `, scaled to ${(gain * 100).toFixed(0)} % so as not to clip` : '';
      note.textContent = `Saved ${name}: ${seconds.toFixed(1)} s${level}` +
        `${cutAt !== null ? `, song cut at ${grouped(MAX_EVENTS)} events, at ${clock(cutAt)}`
          : truncated ? `, cut short: its loops would play longer than ${MAX_RENDER_SECONDS / 60} minutes` : ''}` +
        `${missing.length ? `; timbres not in the bank (bank:patch), ${fmBank.fillMissing ? 'played from another' : 'silent as in the game'}: ` +
          `${missing.map((p) => p.join(':')).join(', ')}` : ''}.`;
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

// A song's WAV as the settings and the channel key say, as synth.js's
// renderWav gives it; its gain is kept for playing it at the same loudness.
async function render(entry, onProgress) {
  const result = await sound.renderWav(forSynth(entry.model.song, silenced(entry.model)), sound.bank,
    { extraLoops: Number($('extra-loops').value), even: $('even').checked, title: entry.title }, onProgress);
  if ($('even').checked) entry.evenGain = result.gain;
  return result;
}

function removeSong(entry) {
  const index = songs.indexOf(entry);
  if (index < 0) return;
  if (current === entry) stopPlaying();
  songs.splice(index, 1);
  for (const link of entry.row.querySelectorAll('a[download]')) converter.revoke(link.href);
  entry.row.remove();
  if (entry.file !== undefined && !songs.some((s) => s.file === entry.file)) converter.close(entry.file);
  if (selected === entry) {
    selected = null;
    const next = songs[index] ?? songs[index - 1];
    if (next?.model) select(next);
    else $('viewer').hidden = true;
  }
  showCount();
  (songs[index] ?? songs[index - 1])?.row.querySelector('.title').focus();
}

$('clear').addEventListener('click', () => {
  for (const entry of [...songs]) removeSong(entry);
  filesRead = skipped = 0;
  status.textContent = 'The list is empty.';
  $('files').focus();
});

// --- Taking files ------------------------------------------------------------

let skipped = 0;  // files that are neither XMI nor MIDI nor empty
let filesRead = 0;

function showCount() {
  const n = songs.length;
  status.textContent = `${n} song${n === 1 ? '' : 's'} from ${filesRead} file${filesRead === 1 ? '' : 's'}` +
    `${skipped ? `; ${skipped} other file${skipped === 1 ? '' : 's'} passed over` : ''}.`;
  $('list-actions').hidden = n === 0;
}

async function addFile({ file, path }) {
  const name = file.name;
  if (isFmBank(name)) {
    fmBank.offer(file);
    return;
  }
  const base = { name, path, sequence: 0, count: 1, title: name };
  let answer;
  try {
    answer = await converter.open(file);
  } catch (error) {
    const entry = { ...base, kind: 'failed' };
    songs.push(entry);
    rowFor(entry).classList.add('failed');
    message(entry, `Not converted: ${error.message}`, 'error');
    entry.row.querySelector('.play-row').disabled = true;
    return;
  }
  if (answer.kind === 'other') {
    skipped++;
    return;
  }
  if (answer.kind === 'empty') {
    const entry = { ...base, kind: 'empty' };
    songs.push(entry);
    rowFor(entry);
    message(entry, 'Empty file');
    entry.row.querySelector('.play-row').disabled = true;
    return;
  }
  if (answer.kind === 'midi') {
    const entry = { ...base, kind: 'midi' };
    songs.push(entry);
    rowFor(entry);
    showMidi(entry, answer);
    return;
  }
  const { count } = answer;
  const entries = Array.from({ length: count }, (_, sequence) => ({ ...base, kind: 'xmi', file: answer.file, sequence, count,
    title: count > 1 ? `${name} — song ${sequence + 1} of ${count}` : name }));
  for (const entry of entries) {
    songs.push(entry);
    rowFor(entry);
  }
  for (const entry of entries) {
    try {
      await showSong(entry);
    } catch (error) {
      entry.row.classList.add('failed');
      message(entry, `Not converted: ${error.message ?? error}`, 'error');
      entry.row.querySelector('.play-row').disabled = true;
    }
  }
}

async function addFiles(files) {
  if (files.length === 0) return;
  sound.bank.bytes().catch(() => {});  // the first Play then sounds at once
  $('taking').hidden = false;
  $('taking').max = files.length;
  for (const [n, file] of files.entries()) {
    $('taking').value = n;
    status.textContent = `Converting ${n + 1} of ${files.length} files…`;
    await addFile(file);
    filesRead++;
  }
  $('taking').hidden = true;
  showCount();
  document.body.dataset.listed = String(Number(document.body.dataset.listed ?? 0) + 1);  // batches taken, for tests
}

// The synthesizer warms up (its code, its audio context, its worklet) at the
// first sign that the visitor means to play: a pointer over, or focus on, a
// control that plays. Each of those steps holds up the page for 0.1 to 0.3 s
// at once; done when files were chosen, they stalled a list still filling.
const PLAYS = '.play-row, #player, #roll, #play-all';
for (const type of ['pointerover', 'pointerdown', 'focusin']) {
  document.addEventListener(type, (event) => {
    if (songs.length && event.target.closest?.(PLAYS)) player.preload(sound.bank);
  });
}

$('files').addEventListener('change', async (event) => {
  const files = chosenFiles(event.target);
  event.target.value = '';  // the same file may be chosen again
  await addFiles(files);
});
$('folder').addEventListener('change', async (event) => {
  const files = chosenFiles(event.target);
  event.target.value = '';
  await addFiles(files);
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  await addFiles(await droppedFiles(event.dataTransfer));
});

// --- The viewer: roll and channel key ---------------------------------------

function select(entry) {
  if (!entry.model) return;
  selected?.row.classList.remove('selected');
  entry.row.classList.add('selected');
  if (selected !== entry) {  // a new song: the whole of it, every channel sounding
    view = { zoom: 1, from: 0 };
    muted.clear();
    soloed.clear();
  }
  selected = entry;
  $('viewer').hidden = false;
  $('viewer-title').textContent = entry.title;
  $('length').textContent = clock(entry.model.duration);
  showKey();
  draw();
}

function draw() {
  if (!selected?.model) return;
  const span = selected.model.duration / view.zoom;
  drawRoll($('roll'), selected.model, { from: view.from, span, muted: silenced(selected.model) });
}

function showKey() {
  const { model } = selected;
  const toggle = (set, channel, label) => {
    const button = element('button', { type: 'button', textContent: label, 'aria-pressed': String(set.has(channel)),
      'aria-label': `${label} channel ${channel + 1}` });
    button.addEventListener('click', () => {
      if (set.has(channel)) set.delete(channel);
      else set.add(channel);
      showKey();
      draw();
      if (current === selected && player.position() !== null && !player.paused) playSong(current, player.position());
    });
    return button;
  };
  $('key').replaceChildren(...model.channels.map(({ channel, programs }) => {
    const instrument = channel === 9 ? 'Drums' : programs.length ? [...new Set(programs)].map((p) => GM_NAMES[p]).join(', then ')
      : GM_NAMES[0];
    return element('li', {},
      element('span', { className: 'swatch', 'aria-hidden': 'true' }),
      element('span', { className: 'channel', textContent: `${channel + 1}: ${instrument}` }),
      toggle(muted, channel, 'Mute'), toggle(soloed, channel, 'Solo'));
  }));
  [...$('key').querySelectorAll('.swatch')].forEach((swatch, n) => {
    swatch.style.background = channelColour(model.channels[n].channel);
  });
}

function zoom(factor) {
  if (!selected) return;
  const span = selected.model.duration / view.zoom;
  const middle = view.from + span / 2;
  view.zoom = Math.min(64, Math.max(1, view.zoom * factor));
  const newSpan = selected.model.duration / view.zoom;
  view.from = Math.min(Math.max(0, middle - newSpan / 2), selected.model.duration - newSpan);
  draw();
}
$('zoom-in').addEventListener('click', () => zoom(2));
$('zoom-out').addEventListener('click', () => zoom(0.5));

// --- The player bar ----------------------------------------------------------

const playable = (entry) => entry.model !== null && entry.model !== undefined && entry.model.notes.length > 0;

function showPlaying(isPlaying) {
  $('play').textContent = isPlaying ? 'Pause' : 'Play';
  $('stop').disabled = !isPlaying && player.position() === null;
  if ('mediaSession' in navigator) navigator.mediaSession.playbackState = isPlaying ? 'playing' : 'paused';
}

function ended() {
  showPlaying(false);
  $('playhead').hidden = true;
  if (playAll && current) {
    const next = songs.slice(songs.indexOf(current) + 1).find(playable);
    if (next) {
      playSong(next, 0);
      return;
    }
    playAll = false;
  }
  if (current) $('sound').textContent = `${current.title} has ended.`;
  document.title = BASE_TITLE;
}

const BASE_TITLE = document.title;

// Plays a song from `from` seconds; called in a click handler or from the
// end of the song before it.
async function playSong(entry, from) {
  if (!playable(entry)) return;
  player.wake();  // inside the click: browsers start sound only from a user's gesture
  current = entry;
  fading = false;
  if (selected !== entry) select(entry);
  $('now').textContent = entry.title;
  $('seek').max = String(entry.model.duration);
  $('seek').value = String(from);
  $('clock').textContent = `${clock(from)} / ${clock(entry.model.duration)}`;
  $('sound').textContent = 'Loading the synthesizer…';
  showPlaying(true);
  document.title = `${entry.title} — varnook`;
  if ('mediaSession' in navigator) {
    navigator.mediaSession.metadata = new MediaMetadata({ title: entry.title, artist: 'varnook', album: entry.path });
  }
  const even = $('even').checked;
  try {
    const started = await player.play(forSynth(entry.model.song, silenced(entry.model)), sound.bank, from, ended,
      { loops: playAll ? Number($('extra-loops').value) + Math.ceil(FADE / loopLength(entry)) + 1 : Infinity,
        gain: even ? entry.evenGain ?? 1 : 1 });
    if (!started) return;
    $('sound').textContent = playingNote(entry);
    requestAnimationFrame(follow);
    if (even && entry.evenGain === undefined) applyEvenGain(entry);
  } catch (error) {
    stopPlaying();
    $('sound').textContent = `Cannot play: ${error.message ?? error}`;
  }
}

const atEvenLoudness = (gain) => `, at even loudness (gain ${(20 * Math.log10(gain)).toFixed(1)} dB)`;
const playingNote = (entry) => `Playing ${entry.title} with ${sound.bank.name}` +
  `${$('even').checked && entry.evenGain !== undefined ? atEvenLoudness(entry.evenGain) : ''}.`;

// A song played before its WAV was made: its even-loudness gain from a quick
// rendering, applied as soon as it is known, while it plays.
async function applyEvenGain(entry) {
  entry.measuring ??= sound.evenGainOf(forSynth(entry.model.song, silenced(entry.model)), sound.bank,
    Number($('extra-loops').value));
  try {
    entry.evenGain ??= await entry.measuring;
  } catch {
    return;  // played as it is
  } finally {
    entry.measuring = undefined;
  }
  if (current !== entry || !$('even').checked) return;
  player.setGain(entry.evenGain);
  if (!player.paused) $('sound').textContent = playingNote(entry);
}

const foreverLoop = (entry) => entry.model.loops.find((l) => l.count === 0);
const loopLength = (entry) => {
  const loop = foreverLoop(entry);
  return loop ? Math.max(0.1, loop.end - loop.start) : 1;
};

function stopPlaying() {
  playAll = false;
  player.stop();
  $('playhead').hidden = true;
  showPlaying(false);
  document.title = BASE_TITLE;
}

// The clock, the seek bar and the playhead follow the song; Play all fades
// a loop for ever out after the WAV's number of passes and moves on.
function follow() {
  const at = player.position();
  if (at === null || !current) return;
  $('clock').textContent = `${clock(at)} / ${clock(current.model.duration)}`;
  if (document.activeElement !== $('seek')) $('seek').value = String(at);
  if (playAll && !fading && foreverLoop(current)) {
    const loop = player.plan.loop;
    if (loop && player.elapsed() >= loop.end + Number($('extra-loops').value) * (loop.end - loop.start)) {
      fading = true;
      player.fadeOut(FADE);
      const fadingSong = current;
      setTimeout(() => { if (current === fadingSong && fading) { player.stop(); } }, FADE * 1000);
    }
  }
  if (current === selected) {
    const span = current.model.duration / view.zoom;
    if (view.zoom > 1 && (at < view.from || at > view.from + span)) {
      view.from = Math.min(at, current.model.duration - span);
      draw();
    }
    const playhead = $('playhead');
    playhead.hidden = false;
    playhead.style.left = `${rollScale($('roll').clientWidth, span, view.from).x(at) - 1}px`;
  }
  requestAnimationFrame(follow);
}

function togglePlay() {
  if (player.position() !== null && !player.paused) {
    player.pause();
    showPlaying(false);
    $('sound').textContent = `Paused ${current.title}.`;
  } else if (player.position() !== null && current) {
    player.wake();
    player.resume();
    $('seek').value = String(player.position());  // where it plays on from, shown at once
    showPlaying(true);
    $('sound').textContent = playingNote(current);
    requestAnimationFrame(follow);
  } else {
    const entry = current ?? selected ?? songs.find(playable);
    if (entry) playSong(entry, 0);
  }
}

function step(by) {
  const list = songs.filter(playable);
  const at = list.indexOf(current ?? selected);
  const next = list[at + by];
  if (next) playSong(next, 0);
}

$('play').addEventListener('click', togglePlay);
$('stop').addEventListener('click', () => {
  stopPlaying();
  $('sound').textContent = '';
  $('play').focus();
});
$('previous').addEventListener('click', () => step(-1));
$('next').addEventListener('click', () => step(1));
$('play-all').addEventListener('click', () => {
  const first = songs.find(playable);
  if (!first) return;
  playAll = true;
  playSong(first, 0);
});
$('seek').addEventListener('change', () => {
  const to = Number($('seek').value);
  if (player.position() !== null) player.seek(to);
  else if (current) playSong(current, to);
});
$('volume').value = String(settings.get('volume', 1));
$('volume').addEventListener('input', () => {
  player.setVolume(Number($('volume').value));
  settings.set('volume', Number($('volume').value));
});
document.addEventListener('keydown', (event) => {
  if (event.key !== ' ' || event.target.closest('button, input, select, textarea, a, [contenteditable]')) return;
  event.preventDefault();
  togglePlay();
});
if ('mediaSession' in navigator) {
  navigator.mediaSession.setActionHandler('play', togglePlay);
  navigator.mediaSession.setActionHandler('pause', togglePlay);
  navigator.mediaSession.setActionHandler('previoustrack', () => step(-1));
  navigator.mediaSession.setActionHandler('nexttrack', () => step(1));
}

$('roll').addEventListener('click', (event) => {
  if (!selected) return;
  playSong(selected, rollScale($('roll').clientWidth, selected.model.duration / view.zoom, view.from).seconds(event.offsetX));
});
$('roll').addEventListener('keydown', (event) => {
  const by = { ArrowLeft: -5, ArrowRight: 5 }[event.key];
  if (!selected || by === undefined) return;
  event.preventDefault();
  playSong(selected, Math.min(selected.model.duration, Math.max(0, (player.position() ?? 0) + by)));
});
addEventListener('resize', draw);

// --- Settings and the bank ---------------------------------------------------

$('extra-loops').value = String(settings.get('extraLoops', 1));
$('extra-loops').addEventListener('change', () => settings.set('extraLoops', Number($('extra-loops').value)));
$('even').checked = settings.get('even', true);
$('even').addEventListener('change', () => settings.set('even', $('even').checked));
$('fm-fill').checked = fmBank.fillMissing = settings.get('fmFill', false);
$('fm-fill').addEventListener('change', () => settings.set('fmFill', fmBank.fillMissing = $('fm-fill').checked));

async function useBank(file) {
  await bank.choose(file);
  $('bank-name').textContent = bank.name;
}
$('bank').addEventListener('change', async (event) => {
  const [file] = event.target.files;
  event.target.value = '';
  if (!file) return;
  $('bank-error').hidden = true;
  try {
    await useBank(file);
    await saveBank(bank.name, await bank.bytes()).catch(() => {});  // remembered if the browser lets it
  } catch (error) {
    $('bank-error').textContent = `${error.message ?? error}; still using ${bank.name}.`;
    $('bank-error').hidden = false;
  }
});

// The sound chosen: its settings shown, its bank in use; a song's loudness
// is measured again for it.
function chooseSound(name) {
  sound = sounds[name];
  player = sound.player;
  player.setVolume(Number($('volume').value));
  fmBank.active = sound === sounds.fm;
  if (fmBank.active) fmBank.settle().catch(() => {});
  $('sound-choice').value = name;
  $('soundfont-settings').hidden = sound !== sounds.soundfont;
  $('fm-settings').hidden = sound !== sounds.fm;
  for (const entry of songs) delete entry.evenGain;
}
const showBanks = showFmBanks(fmBank, { select: $('fm-bank'), input: $('fm-bank-file'), error: $('bank-error') });
fmBank.onChange = (problem) => {
  showBanks(problem);
  for (const entry of songs) delete entry.evenGain;  // measured with another bank
};
const remembered = settings.get('sound', 'soundfont');
chooseSound(Object.hasOwn(sounds, remembered) ? remembered : 'soundfont');
$('sound-choice').addEventListener('change', () => {
  stopPlaying();
  $('sound').textContent = '';
  $('bank-error').hidden = true;
  chooseSound($('sound-choice').value);
  settings.set('sound', $('sound-choice').value);
});

// --- Download all ------------------------------------------------------------

$('download-all').addEventListener('click', async () => {
  const { downloadAll } = await import('./download_all.js');
  await downloadAll(songs.filter((s) => s.converted), { withWav: $('zip-wav').checked, render, outputName, clock, element });
});

try {
  const saved = await savedBank();
  if (saved) await useBank({ name: saved.name, arrayBuffer: async () => saved.bytes }).catch(() => {});
  const version = await converter.ready();
  status.textContent = `Ready (varnook ${version}).`;
  document.body.dataset.ready = '';
} catch (error) {
  status.textContent = `The converter could not be loaded: ${error.message}`;
}
