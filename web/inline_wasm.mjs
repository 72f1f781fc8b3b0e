// Writes the module as a JavaScript module, for the package to carry inline:
// gzipped, then in base64, it takes a third less room than the .wasm file
// itself and gzips again to within 1% of it.
// Usage: node inline_wasm.mjs varnook.wasm varnook.wasm.js
import { readFileSync, writeFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';

const [input, output] = process.argv.slice(2);
const base64 = gzipSync(readFileSync(input), { level: 9 }).toString('base64');
writeFileSync(output, `// varnook.wasm, gzipped, in base64.\nexport default '${base64}';\n`);
