'use strict';
// libjsvm inside kestrel-host: a second V8 isolate, registered with the host's platform,
// used from a thread of its own while the host thread keeps running JavaScript. The
// test-only addon jsvm_probe drives it the way libkestrel does.

const test = require('node:test');
const assert = require('node:assert/strict');

const { loadModule, waitFor } = require('./helpers/kestrel');

const probe = loadModule('jsvm_probe');

test('the JSVM-API runs on its own thread beside the host thread', async () => {
  let report = null;
  let ticks = 0;
  // The script thread waits mid-script for these ticks: they only come while the host
  // thread is free to run timers.
  const timer = setInterval(() => {
    ticks += 1;
    probe.hostTick();
  }, 2);
  try {
    probe.runOnScriptThread((json) => {
      report = JSON.parse(json);
    });
    await waitFor(() => report, { timeoutMs: 120000, what: 'the script thread to report' });
  } finally {
    clearInterval(timer);
  }

  assert.equal(report.error, undefined, report.error);
  assert.notEqual(report.scriptThread, probe.hostThreadId(), 'the VM runs off the host thread');
  assert.ok(ticks >= 6, `host timers kept running (${ticks} ticks)`);
  for (const round of ['round0', 'round1']) {
    assert.deepEqual(
      {
        sum: report[round].sum,
        ticked: report[round].ticked,
        cleaned: report[round].cleaned,
        otherGlobal: report[round].otherGlobal,
        settled: report[round].settled,
      },
      {
        sum: '6',
        ticked: 'true', // the host ticked while the script waited
        cleaned: 'token', // the foreground task of a finalisation registry ran
        otherGlobal: 'undefined', // the second environment has its own global
        settled: 'from native', // the continuation ran when the deferred was settled
      },
      round,
    );
    assert.ok(report[round].contexts >= 2, `${round}: both contexts counted`);
    assert.ok(report[round].usedHeapSize > 0, `${round}: heap statistics read`);
  }
  assert.equal(report.cleanupThread, report.scriptThread, 'foreground tasks ran on the script thread');
  // Both VMs are gone and unregistered; the host's own collector is unaffected.
  global.gc();
});

