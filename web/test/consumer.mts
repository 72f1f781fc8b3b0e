// Type-checked (tsc --strict) where the packed package is installed: the
// declarations that ship with it describe its interface.
import { load, Status, Target, VarnookError, type Conversion, type Varnook } from 'varnook';

const varnook: Varnook = await load();
const conversion: Conversion = varnook.convert(new Uint8Array(0), 1);
const midi: Uint8Array = conversion.midi;
const lines: string[] = conversion.warnings;
const figures: number = conversion.instruments + conversion.voices + varnook.countSequences(midi);
const version: string = varnook.version;
try {
  varnook.convert(midi);
} catch (error) {
  if (error instanceof VarnookError && error.status === Status.NO_EVENT_DATA) console.log(error.message, lines, figures, version);
}
// @ts-expect-error: the data must be bytes
varnook.convert('song.xmi');
// @ts-expect-error: Status is read-only
Status.OK = 1;
// The options, after the sequence or in its place, and target().
const atGameSpeed: Conversion = varnook.convert(midi, { gameSpeed: true });
const mapped: Conversion = varnook.convert(midi, 0, { gameSpeed: false, mt32ToGm: true });
const forMt32: boolean = varnook.target(atGameSpeed.midi) === Target.FOR_MT32;
console.log(mapped.voices, forMt32);
// @ts-expect-error: no such option
varnook.convert(midi, { speed: 90 });
