// The inside of the frame in which synth.js renders a song: one song, its
// channels handed to the page, and then the page removes the frame, and with
// it all that the rendering held.
import { renderChannels } from './synth.js';

const toPage = (message, transfer = []) => parent.postMessage(message, location.origin, transfer);

addEventListener('message', async ({ source, data: { plan, seconds, rate, bank } }) => {
  if (source !== parent) return;
  try {
    const channels = await renderChannels(plan, seconds, { bytes: async () => bank }, rate, (progress) => toPage({ progress }));
    const copies = channels.map((c) => c.slice());  // the rendered buffer's own stay here
    toPage({ channels: copies }, copies.map((c) => c.buffer));
  } catch (error) {
    toPage({ error: error.message ?? String(error) });
  }
});
toPage({ ready: true });
