// "Download all": every song's MIDI file (the speed and instruments chosen
// in its row), a WAV of each if asked, and songs.csv, in one zip; a progress
// bar and Cancel. Loaded on the first click. `render(song, onProgress)` makes
// a song's WAV: { pieces } (an iterable of the file's bytes, as wav.js's
// wavPieces gives them), so that another sound can stand in.
import { MAX_ZIP_BYTES, ZipBuilder, csv } from './zip.js';

const $ = (id) => document.getElementById(id);
const WAV_BYTES_PER_SECOND = 44100 * 4;
let cancelled = false;
$('zip-cancel').addEventListener('click', () => { cancelled = true; });

// The MIDI file's name in the zip and what the row's choices made of it.
function midiOf(song, outputName) {
  if (song.kind === 'midi') return { name: song.name, bytes: song.played, how: 'as it is' };
  const how = [song.gameSpeed ? 'game speed' : 'as the MIDI file', ...(song.mt32ToGm ? ['MT-32 mapped to General MIDI'] : [])];
  return { name: outputName(song.name, song.sequence), bytes: song.played, how: how.join('; ') };
}

export async function downloadAll(songs, { withWav, render, outputName, clock, element }) {
  const note = $('zip-note');
  const progress = $('zip-progress');
  const playable = (s) => s.model && s.model.notes.length > 0;
  if (withWav) {
    const estimate = songs.filter(playable).reduce((n, s) => n + (s.model.duration + 10) * WAV_BYTES_PER_SECOND, 0);
    if (estimate > MAX_ZIP_BYTES && !confirm(`The WAV files would make a zip of about ${(estimate / 2 ** 30).toFixed(1)} GB, ` +
      'more than 2 GB, which some tools cannot open. Build it all the same?')) return;
  }
  cancelled = false;
  $('download-all').disabled = true;
  $('zip-cancel').hidden = false;
  progress.hidden = false;
  progress.max = songs.length;
  const started = performance.now();
  const zip = new ZipBuilder();
  const table = [['file', 'song', 'length', 'instruments', 'voices', 'loop', 'warnings', 'midi', 'played as']];
  const used = new Set();
  try {
    for (const [n, song] of songs.entries()) {
      if (cancelled) {
        note.textContent = 'Download all: cancelled.';
        return;
      }
      progress.value = n;
      note.textContent = `Adding ${n + 1} of ${songs.length}: ${song.title}…`;
      const midi = midiOf(song, outputName);
      let name = midi.name;
      for (let k = 2; used.has(name.toLowerCase()); k++) name = midi.name.replace(/(\.[^.]*)?$/, ` (${k})$1`);
      used.add(name.toLowerCase());
      await zip.add(name, midi.bytes);
      if (withWav && playable(song)) {
        // Straight from the rendering into the zip, a second at a time.
        const { pieces } = await render(song, () => {});
        await zip.add(name.replace(/\.[^.]*$/, '.wav'), pieces, { store: true });
      }
      const loop = song.model?.loops.find((l) => l.count === 0);
      table.push([song.path, song.sequence + 1, song.model ? clock(song.model.duration) : '', song.instruments ?? '',
        song.voices ?? '', loop ? `${loop.start.toFixed(3)}-${loop.end.toFixed(3)} s` : '',
        (song.warnings ?? []).join(' | '), name, midi.how]);
    }
    await zip.addText('songs.csv', csv(table));
    const blob = zip.finish();
    const url = URL.createObjectURL(blob);
    element('a', { href: url, download: 'songs.zip' }).click();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
    note.textContent = `Saved songs.zip: ${songs.length} songs, ${(blob.size / 2 ** 20).toFixed(1)} MB in ` +
      `${((performance.now() - started) / 1000).toFixed(1)} s.`;
  } catch (error) {
    note.textContent = `No zip: ${error.message ?? error}`;
  } finally {
    progress.hidden = true;
    $('zip-cancel').hidden = true;
    $('download-all').disabled = false;
  }
}
