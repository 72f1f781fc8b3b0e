// consumer.mjs from CommonJS: require() of the package, as Node 20.19+ and
// 22.12+ allow. Usage: node consumer.cjs SONG.xmi SONG.mid
const { readFileSync, writeFileSync } = require('node:fs');
const { load } = require('varnook');

const [input, output] = process.argv.slice(2);
load().then((varnook) => {
  const { midi, warnings } = varnook.convert(readFileSync(input));
  writeFileSync(output, midi);
  warnings.forEach((warning) => console.warn(`${input}: ${warning}`));
});
