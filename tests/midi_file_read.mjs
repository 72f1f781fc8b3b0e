// Opens every .mid file of a folder with npm's midi-file (the parser under
// @tonejs/midi) and prints one JSON line per file: its name and the error,
// if any. A RangeError is midi-file's own call stack on a very long event
// (it builds a text from all its bytes at once), marked as such.
//
// Usage: node midi_file_read.mjs NODE_MODULES_DIR FOLDER
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const [modules, folder] = process.argv.slice(2);
const require = createRequire(path.resolve(modules, 'package.json'));
const { parseMidi } = require('midi-file');

for (const name of fs.readdirSync(folder).filter((n) => n.endsWith('.mid')).sort()) {
  let error = null;
  let stack = false;
  try {
    parseMidi(fs.readFileSync(path.join(folder, name)));
  } catch (e) {
    error = String(e);
    stack = e instanceof RangeError;
  }
  console.log(JSON.stringify({ name, error, stack }));
}
