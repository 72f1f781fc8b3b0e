// Run where the packed package is installed: converts an XMI file as the
// package's README shows. Usage: node consumer.mjs SONG.xmi SONG.mid
import { readFile, writeFile } from 'node:fs/promises';
import { load } from 'varnook';

const [input, output] = process.argv.slice(2);
const varnook = await load();
const { midi, warnings } = varnook.convert(await readFile(input));
await writeFile(output, midi);
warnings.forEach((warning) => console.warn(`${input}: ${warning}`));
