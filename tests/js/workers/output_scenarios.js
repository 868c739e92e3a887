'use strict';
// The output handler as a plugin host uses it, written once for the main thread and for
// workers: each scenario takes the environment's own module object and answers with
// plain data for the test to compare.

const fs = require('node:fs');
const { threadId } = require('node:worker_threads');
const { log, waitFor, DEFAULT_TIMEOUT_MS } = require('../helpers/kestrel');
const { ScriptRuntime } = require('../helpers/runtime');

const firstLine = (text) => text.split('\n')[0];

// Console at every level and each kind of error nobody catches, through the handler.
async function outputEntries(kestrel, { tag }) {
  const r = new ScriptRuntime(kestrel);
  const entries = [];
  const threads = new Set();
  const set = kestrel.setOutputHandler(r.id, (entry) => {
    threads.add(threadId);
    entries.push(entry);
  });
  r.run(`console.log('log', 1, { a: [1] }, new Map([['k', 2]])); console.info('info'); console.debug('debug');
    console.warn('warn %d', 7); console.error('error'); console.trace('trace');
    setTimeout(() => { throw new TypeError('from timer') }, 1);
    queueMicrotask(() => { throw Object.assign(new RangeError('from microtask'), { code: 'E_MICRO' }) });
    Promise.reject(42);
    Promise.reject({ reason: 'plain', toString() { throw new Error('never called') } });
    throw new Error('uncaught in ${tag}');`, 'output.js');
  r.run('let = = 1', 'broken.js');
  r.run('throw "a string"', 'string.js');
  await waitFor(() => entries.filter((e) => e.kind === 'error').length >= 7, { what: '7 errors' });
  const consoleEntries = entries.filter((e) => e.kind === 'console')
    .map((e) => [e.runtimeId === r.id, e.level, firstLine(e.text)]);
  const errors = entries.filter((e) => e.kind === 'error').map((e) => ({
    source: e.source,
    text: firstLine(e.text),
    error: e.error === undefined ? undefined : {
      isError: e.error instanceof Error,
      name: e.error.name,
      message: e.error.message,
      code: e.error.code,
      stack: firstLine(e.error.stack),
      frames: /\n\s+at /.test(e.error.stack),
    },
  })).sort((a, b) => (a.text < b.text ? -1 : 1));
  const logged = log.find(`JT:Console ${r.id}:`).length;
  r.destroy();
  return { set, consoleEntries, errors, threads: [...threads], logged, trace: entries[5] && entries[5].text };
}

// Blocks the calling thread until the log holds text, or the deadline passes.
function blockUntilLogged(text) {
  const deadline = Date.now() + DEFAULT_TIMEOUT_MS;
  const pause = new Int32Array(new SharedArrayBuffer(4));
  while (!fs.readFileSync(log.path, 'utf8').includes(text)) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${text}`);
    Atomics.wait(pause, 0, 0, 5);
  }
}

// A script that writes faster than the app takes: the app's thread is held in the
// handler's first call until the script has written everything.
async function outputFlood(kestrel, { lines }) {
  const r = new ScriptRuntime(kestrel);
  const entries = [];
  let first = true;
  kestrel.setOutputHandler(r.id, (entry) => {
    if (first) {
      first = false;
      blockUntilLogged(`JT:Console ${r.id}: flood-done`);
    }
    entries.push(entry);
  }, true);
  r.run(`for (let i = 0; i < ${lines}; i++) console.log('flood', i); console.log('flood-done');
    throw new Error('x'.repeat(200000))`);
  const accounted = () => entries.reduce((n, e) => n + (e.kind === 'lost' ? e.lost : 1), 0);
  await waitFor(() => accounted() === lines + 2, { what: `${lines + 2} entries accounted for` });
  const numbers = entries.filter((e) => e.kind === 'console' && e.text.startsWith('flood '))
    .map((e) => Number(e.text.slice(6)));
  const cut = entries.find((e) => e.kind === 'error');
  r.destroy();
  return {
    kinds: entries.map((e) => e.kind),
    lost: entries.filter((e) => e.kind === 'lost').map((e) => [e.lost, e.text]),
    ordered: numbers.every((n, i) => i === 0 || n > numbers[i - 1]),
    delivered: numbers.length,
    others: entries.filter((e) => e.kind !== 'lost' && !(e.kind === 'console' && e.text.startsWith('flood '))).length,
    cut: cut && { cut: cut.cut, bytes: Buffer.byteLength(cut.error.message), marked: cut.error.message.endsWith(' …[line cut]') },
  };
}

// After destroy the handler is called no more, whatever the script still does.
async function outputAfterDestroy(kestrel) {
  const r = new ScriptRuntime(kestrel);
  const entries = [];
  kestrel.setOutputHandler(r.id, (entry) => entries.push(entry));
  r.run('setInterval(() => { console.log("tick"); Promise.reject(new Error("tock")) }, 1)');
  await waitFor(() => entries.length >= 6, { what: 'ticks' });
  r.destroy();
  const atDestroy = entries.length;
  // Behind everything the destroyed runtime posted: a round trip through another one.
  const other = new ScriptRuntime(kestrel);
  await other.eval('setTimeout(() => report(1), 20)');
  await other.eval('report(2)');
  other.destroy();
  return { atDestroy, after: entries.length };
}

module.exports = { outputEntries, outputFlood, outputAfterDestroy };
