// The FM sound's output on the audio thread: plays the pieces of 16-bit
// stereo that fm_worker.js renders ahead and sends over a MessagePort. It
// tells the page and the Worker how many frames it has played, and counts
// underruns: render quanta of a song under way that found too few frames.
//
// From the page (node.port): { source: MessagePort } once, the Worker's end;
// { want: id } a new stream (what was queued is dropped); { paused }.
// From the Worker: { id, pcm: Int16Array } and { id, end: true }.
// To both: { id, played, at, underruns } every few quanta; to the page
// { id, ended: true } once the last frame has played.
const START = 8192;  // frames queued before a stream starts to sound
const REPORT = 8;  // quanta between reports

class FmOutput extends AudioWorkletProcessor {
  queue = [];
  offset = 0;  // frames of queue[0] already played
  queued = 0;
  want = 0;
  paused = false;
  primed = false;
  end = false;
  endSent = false;
  played = 0;
  underruns = 0;
  quanta = 0;
  source = null;

  constructor() {
    super();
    this.port.onmessage = ({ data }) => {
      if (data.source) {
        this.source = data.source;
        this.source.onmessage = ({ data: piece }) => this.take(piece);
      }
      if (data.want !== undefined) {
        Object.assign(this, { want: data.want, queue: [], offset: 0, queued: 0, primed: false, end: false,
          endSent: false, played: 0 });
      }
      if (data.paused !== undefined) this.paused = data.paused;
    };
  }

  take({ id, pcm, end }) {
    if (id !== this.want) return;  // a stream that was stopped or sought away from
    if (pcm) {
      this.queue.push(pcm);
      this.queued += pcm.length / 2;
    }
    if (end) this.end = true;
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    if (this.want && !this.paused) {
      this.primed ||= this.queued >= START || this.end;
      if (this.primed) this.play(left, right);
    }
    if (++this.quanta % REPORT === 0) {
      const report = { id: this.want, played: this.played, at: currentTime, underruns: this.underruns };
      this.port.postMessage(report);
      this.source?.postMessage(report);
    }
    return true;
  }

  play(left, right) {
    let n = 0;
    while (n < left.length && this.queue.length) {
      const piece = this.queue[0];
      const take = Math.min(left.length - n, piece.length / 2 - this.offset);
      for (let i = 0; i < take; i++) {
        left[n + i] = piece[2 * (this.offset + i)] / 32768;
        right[n + i] = piece[2 * (this.offset + i) + 1] / 32768;
      }
      n += take;
      this.offset += take;
      if (this.offset * 2 === piece.length) {
        this.queue.shift();
        this.offset = 0;
      }
    }
    this.queued -= n;
    this.played += n;
    if (n < left.length && !this.end) this.underruns++;
    if (this.end && this.queued === 0 && !this.endSent) {
      this.endSent = true;
      this.port.postMessage({ id: this.want, ended: true, played: this.played });
    }
  }
}

registerProcessor('varnook-fm', FmOutput);
