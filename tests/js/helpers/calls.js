'use strict';
// Pieces shared by the suites about calls between the engines: a barrier behind the
// script thread's queue, the VM's heap figures, and the HiLog file read as whole
// messages (a message that carries a stack spans several lines of the file).

const fs = require('node:fs');
const { log, waitFor, DEFAULT_TIMEOUT_MS } = require('./kestrel');
const { ScriptRuntime } = require('./runtime');

// Settles once every task posted to the script thread before this call has run: the
// heap statistics are read by a script-thread task queued behind them (and refused,
// which settles the promise just the same, when no VM exists).
function scriptThreadDone(kestrel) {
  return kestrel.getHeapStatistics().then(() => undefined, () => undefined);
}

// Runtimes that tests opened and did not destroy. A test that fails half-way leaves its
// runtimes to its file's afterEach hook (destroyLeftovers), so that the next tests find
// the process as they expect and the process can end.
const live = new Map();

const runtimes = {
  open(kestrel) {
    const r = new ScriptRuntime(kestrel);
    live.set(r.id, r);
    return r;
  },
  // For a runtime that the test destroys by other means.
  forget(runtime) {
    live.delete(runtime.id);
  },
  async destroyLeftovers(kestrel) {
    for (const id of [...live.keys()]) await destroyAndWait(kestrel, id);
  },
};

// Destroys a runtime (a ScriptRuntime or an id) and waits until its destruction has run,
// so that nothing of it is still at work on the script thread when a test ends.
async function destroyAndWait(kestrel, runtime) {
  const id = typeof runtime === 'number' ? runtime : runtime.id;
  live.delete(id);
  kestrel.destroy(id);
  await scriptThreadDone(kestrel);
}

// The log as whole messages: the text after "E 00000/JS_RUNTIME: ", lines that follow a
// message and do not start a new one belonging to it.
const entries = {
  all() {
    const text = fs.readFileSync(log.path, 'utf8');
    return text
      .split(/\n(?=[A-Z] [0-9A-F]{5}\/)/)
      .map((e) => e.replace(/\n$/, ''))
      .filter((e) => e.length > 0)
      .map((e) => e.replace(/^[A-Z] [0-9A-F]{5}\/[^:]*: /, ''));
  },
  mark() {
    return this.all().length;
  },
  find(text, from = 0) {
    const match = typeof text === 'string' ? (m) => m.includes(text) : (m) => text.test(m);
    return this.all().slice(from).filter(match);
  },
  async waitFor(text, { from = 0, count = 1, timeoutMs = DEFAULT_TIMEOUT_MS } = {}) {
    return waitFor(() => {
      const found = this.find(text, from);
      return found.length >= count ? found : null;
    }, { timeoutMs, what: `${count} log message(s) ${text}` });
  },
};

// The thread id that a prefixed message names.
function threadOf(message) {
  const m = /^\[OrvoAppRuntime\]\[(\d+)\] /.exec(message);
  return m ? Number(m[1]) : null;
}

// Blocks the calling (host) thread until cond() holds, polling every few milliseconds;
// for host functions that must still be running when the script side moves on.
function blockUntil(cond, { timeoutMs = 20000, what = 'condition' } = {}) {
  const cell = new Int32Array(new SharedArrayBuffer(4));
  const deadline = Date.now() + timeoutMs;
  while (!cond()) {
    if (Date.now() > deadline) throw new Error(`blocked for ${timeoutMs} ms waiting for ${what}`);
    Atomics.wait(cell, 0, 0, 5);
  }
}

module.exports = { runtimes, scriptThreadDone, destroyAndWait, entries, threadOf, blockUntil };
