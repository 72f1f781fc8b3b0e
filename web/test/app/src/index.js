// An app as a new user writes it, bundled as it is by each bundler in
// bundlers.test.mjs: it imports the package and converts what it is given.
import { load } from 'varnook';

const varnook = load();
window.convert = async (xmi) => Array.from((await varnook).convert(new Uint8Array(xmi)).midi);
// The message of a load() from an address, or '' when the module loaded.
window.loadFrom = (wasm) => load({ wasm }).then(() => '', (error) => error.message);
