// Debian's Chromium as the page's tests and benchmark drive it: headless,
// through playwright-core (no browser is downloaded), away from the network
// but for the servers on 127.0.0.1. CHROMIUM overrides /usr/bin/chromium.
import path from 'node:path';
import { chromium } from 'playwright-core';
import { serve } from './serve.mjs';

const executablePath = process.env.CHROMIUM ?? '/usr/bin/chromium';
const args = ['--no-sandbox', '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// A browser without a profile of its own.
export const launch = () => chromium.launch({ executablePath, args });

// A browser with its profile (and so its cache) in the folder `profile`.
export const launchWithProfile = (profile, options = {}) =>
  chromium.launchPersistentContext(profile, { executablePath, headless: true, args, ...options });

// The page in `dir`, served on 127.0.0.1 and opened, once ready, in a
// browser whose profile is in `work`; its errors gather in page.problems.
export async function openPage(dir, work, { speakers = false, timeout = 60000, ...options } = {}) {
  const server = await serve(dir);
  const context = await launchWithProfile(path.join(work, 'profile'),
    { viewport: { width: 1000, height: 900 }, ...options });
  if (speakers) await context.addInitScript(listenToSpeakers);
  const page = await context.newPage();
  page.setDefaultTimeout(timeout);
  page.problems = problemsOf(page);
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready]');
  return { server, context, page };
}

// The page's uncaught errors and console errors, as they come.
export function problemsOf(page) {
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => message.type() === 'error' && problems.push(message.text()));
  return problems;
}

// For context.addInitScript: an AnalyserNode (window.analyser) listens to
// whatever reaches a live context's speakers, and window.level() gives the
// RMS of its last 2048 samples in dBFS (-Infinity before any sound).
export function listenToSpeakers() {
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (target, ...rest) {
    const result = connect.call(this, target, ...rest);
    if (target instanceof AudioDestinationNode && target.context instanceof AudioContext) {
      window.analyser ??= target.context.createAnalyser();
      connect.call(this, window.analyser);
    }
    return result;
  };
  window.level = () => {
    if (!window.analyser) return -Infinity;
    const samples = new Float32Array(2048);
    window.analyser.getFloatTimeDomainData(samples);
    return 10 * Math.log10(samples.reduce((sum, s) => sum + s * s, 0) / samples.length);
  };
}

// Changes a song row's choice and waits until the page has filled the row
// anew (its data-shown count goes up): the conversions behind it are not
// instant.
export async function reselect(page, row, selector, value) {
  if (await row.locator(selector).inputValue() === value) return;  // no change, nothing to wait for
  const before = Number(await row.getAttribute('data-shown'));
  await row.locator(selector).selectOption(value);
  await page.waitForFunction(([li, n]) => Number(li.dataset.shown) > n, [await row.elementHandle(), before]);
}
