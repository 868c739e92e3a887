'use strict';
// The engine is initialised once per process. When something else in the app did it
// first (here the test addon jsvm_probe, on a thread of its own), libkestrel's own
// OH_JSVM_Init fails: the failure is logged and the runtimes work on the engine as
// it was initialised.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, waitFor, log } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');

test('a runtime works on an engine that another library initialised first', async () => {
  const probe = loadModule('jsvm_probe');
  let report = null;
  const timer = setInterval(() => probe.hostTick(), 2);
  try {
    probe.runOnScriptThread((json) => { report = JSON.parse(json); });
    await waitFor(() => report, { timeoutMs: 120000, what: 'the probe to initialise the engine' });
  } finally {
    clearInterval(timer);
  }
  assert.equal(report.error, undefined, report.error);

  const kestrel = loadModule('kestrel');
  const mark = log.mark();
  const r = new ScriptRuntime(kestrel);
  assert.equal(await r.eval('report([1, 2, 3].map((x) => x * 2).join())'), '2,4,6');
  assert.equal(log.find(/ 9 <- OH_JSVM_Init\(&initOptions\)/, mark).length, 1);
  r.destroy();
});
