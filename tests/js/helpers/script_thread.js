'use strict';
// Watching the script thread sleep: its kernel thread id, and how often it was woken.

const fs = require('node:fs');
const { log, sleep } = require('./kestrel');

// The script thread's id, from the line it logs for a script of r that throws.
async function scriptThreadId(r) {
  const mark = log.mark();
  r.run('throw new Error("where am I")', 'thread_probe.js');
  const [line] = await log.waitFor('JT:RunJavaScript thread_probe.js failed', { from: mark });
  return Number(/\[OrvoAppRuntime\]\[(\d+)\]/.exec(line)[1]);
}

// The script thread gives the VM turns for a while after its last activity (1 s); an
// idle thread is measured after that.
const IDLE_AFTER_MS = 1500;

// How often the thread went to sleep and was woken during ms: the fewest of three
// windows, so that a stray task of the app's own (a host wrapper collected by the host's
// GC releases its script function there) does not count.
async function wakeUps(tid, ms) {
  const switches = () => Number(/voluntary_ctxt_switches:\s+(\d+)/
    .exec(fs.readFileSync(`/proc/self/task/${tid}/status`, 'utf8'))[1]);
  let fewest = Infinity;
  for (let window = 0; window < 3; window++) {
    const before = switches();
    await sleep(ms);
    fewest = Math.min(fewest, switches() - before);
  }
  return fewest;
}

module.exports = { scriptThreadId, wakeUps, IDLE_AFTER_MS };
