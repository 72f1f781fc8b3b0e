// The packed npm package in an app bundled by Vite, webpack and esbuild,
// each with nothing configured for the package, and in Vite's dev server:
// each app, served from 127.0.0.1 and opened in headless Chromium, converts
// the example to the command's bytes. The bundlers are web/'s own (npm ci).
//
// Environment as for browser.test.mjs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import esbuild from 'esbuild';
import * as vite from 'vite';
import webpack from 'webpack';
import { launch, problemsOf } from './chromium.mjs';
import { serve } from './serve.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const fromRoot = (variable, fallback) => path.resolve(root, process.env[variable] ?? fallback);
const command = path.join(fromRoot('VARNOOK_NATIVE', 'build'), 'varnook');
const packageDir = path.join(fromRoot('VARNOOK_WASM', 'build-wasm'), 'package');
const tune = path.join(root, 'examples/tune.xmi');

const work = mkdtempSync(path.join(tmpdir(), 'varnook-bundlers-'));
const app = path.join(work, 'app');
let browser;
let expected;

// The app of web/test/app, with the package installed from its tarball as a
// user installs it.
before(async () => {
  cpSync(path.join(root, 'web/test/app'), app, { recursive: true });
  writeFileSync(path.join(app, 'package.json'), '{ "name": "app", "private": true, "type": "module" }\n');
  const [{ filename }] = JSON.parse(execFileSync('npm', ['pack', packageDir, '--pack-destination', work, '--json'],
    { stdio: ['ignore', 'pipe', 'ignore'] }));
  execFileSync('npm', ['install', '--no-audit', '--no-fund', '--silent', path.join(work, filename)],
    { cwd: app, stdio: 'inherit' });
  execFileSync(command, [tune, path.join(work, 'command.mid')], { stdio: 'ignore' });
  expected = [...readFileSync(path.join(work, 'command.mid'))];
  browser = await launch();
});

after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

// Opens url, converts the example there and checks the bytes; no errors on
// the way. Gives the page for more.
async function convertsTheExample(url) {
  const page = await browser.newPage();
  const problems = problemsOf(page);
  await page.goto(url);
  await page.waitForFunction(() => window.convert);
  const midi = await page.evaluate((xmi) => window.convert(xmi), [...readFileSync(tune)]);
  assert.deepEqual(midi, expected, `${url}: the example's bytes`);
  assert.deepEqual(problems, [], `${url}: errors on the page`);
  return page;
}

// Serves a bundler's output folder and converts the example there.
async function servedConvertsTheExample(folder) {
  const server = await serve(folder);
  try {
    await (await convertsTheExample(server.url)).close();
  } finally {
    server.close();
  }
}

// The app's page for a bundler that makes only the script.
const pageFor = (script) => `<!doctype html>\n<link rel="icon" href="data:,">\n${script}\n`;

test('Vite', async () => {
  const warnings = [];
  const logger = vite.createLogger('warn');
  logger.warn = (message) => warnings.push(message);
  await vite.build({ root: app, configFile: false, logLevel: 'warn', customLogger: logger,
    build: { outDir: 'dist-vite' } });
  assert.deepEqual(warnings, []);
  await servedConvertsTheExample(path.join(app, 'dist-vite'));
});

test("Vite's dev server, and the message for a page served in place of the module", async () => {
  const server = await vite.createServer({ root: app, configFile: false, logLevel: 'error',
    server: { host: '127.0.0.1', port: 0 } });
  await server.listen();
  try {
    const url = server.resolvedUrls.local[0];
    const page = await convertsTheExample(url);
    // The dev server answers a missing file with the app's page.
    assert.equal(await page.evaluate(() => window.loadFrom('/missing/varnook.wasm')),
      `varnook: ${new URL('/missing/varnook.wasm', url)}: not a WebAssembly module (it does not start with \\0asm)`);
    assert.equal(await page.evaluate(() => window.loadFrom('/node_modules/varnook/varnook.wasm')), '');
    await page.close();
  } finally {
    await server.close();
  }
});

test('webpack 5', async () => {
  const outDir = path.join(app, 'dist-webpack');
  // What webpack does with no configuration file, in production mode.
  const compiler = webpack({ context: app, mode: 'production', output: { path: outDir } });
  const stats = await new Promise((resolve, reject) =>
    compiler.run((error, result) => (error ? reject(error) : compiler.close(() => resolve(result)))));
  const { errors, warnings } = stats.toJson({ all: false, errors: true, warnings: true });
  assert.deepEqual([...errors, ...warnings].map((problem) => problem.message), []);
  writeFileSync(path.join(outDir, 'index.html'), pageFor('<script src="main.js"></script>'));
  await servedConvertsTheExample(outDir);
});

test('esbuild', async () => {
  const outDir = path.join(app, 'dist-esbuild');
  const { errors, warnings } = await esbuild.build({ entryPoints: [path.join(app, 'src/index.js')],
    bundle: true, format: 'esm', outdir: outDir, logLevel: 'silent' });
  assert.deepEqual([...errors, ...warnings], []);
  writeFileSync(path.join(outDir, 'index.html'), pageFor('<script type="module" src="index.js"></script>'));
  await servedConvertsTheExample(outDir);
});
