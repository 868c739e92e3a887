'use strict';
// A worker thread standing for an ArkTS worker: it loads libkestrel in an environment
// of its own and runs scenarios of scenarios.js on the main thread's word, posting
// { result } or { error } for each. workerData may name a first scenario; without one
// and without words the worker only loads the module and ends. Other words say how to
// end: 'end' (the worker ends by itself once nothing keeps it), 'exit' (process.exit);
// otherwise the main thread terminates it.

const { parentPort, workerData } = require('node:worker_threads');
const { loadModule } = require('../helpers/kestrel');
const scenarios = { ...require('./scenarios'), ...require('./output_scenarios') };

const kestrel = loadModule('kestrel');

async function run({ scenario, args }) {
  try {
    parentPort.postMessage({ result: await scenarios[scenario](kestrel, args ?? {}) });
  } catch (e) {
    parentPort.postMessage({ error: String(e && e.stack) });
  }
}

if (workerData && workerData.scenario) {
  run(workerData).then(() => {
    parentPort.on('message', (word) => {
      if (word === 'exit') process.exit(0);
      else if (word === 'end') parentPort.close();
      else run(word);
    });
  });
}
