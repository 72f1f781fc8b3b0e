// Converts one XMI file twice in one WebAssembly instance of the npm package
// and prints the two conversion times (file reading aside) as JSON.
// Usage: node wasm_convert.mjs PACKAGE_DIR FILE
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';

const [packageDir, file] = process.argv.slice(2);
const { load } = await import(pathToFileURL(path.resolve(packageDir, 'index.js')));
const varnook = await load();
const bytes = readFileSync(file);
const seconds = [];
let size = 0;
for (let call = 0; call < 2; call++) {
  const start = performance.now();
  size = varnook.convert(bytes).midi.length;
  seconds.push((performance.now() - start) / 1000);
}
console.log(JSON.stringify({ first: seconds[0], second: seconds[1], size }));
