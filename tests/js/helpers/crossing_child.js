'use strict';
// A child host that sends one value across every place a value crosses and prints what
// each crossing came to, one line per place: "PLACE <json>". The case comes from the
// environment (KESTREL_CROSSING_CASE, JSON):
//   make        source of a function that makes the value; run in the app and in the script
//   check       source of a function that tells what arrived (a JSON-able summary); run in the receiver
//   places      which of the places below to cross
//   prepareApp, prepareScript   source run in the app / in the script before the first crossing
//   capAddressSpace   bytes of address space left to the process while each value crosses
//                      (with prlimit, from the process's size just before), so that a copy
//                      the limits allow finds no memory
// Run by crossing_refusals.test.js; a case whose crossing ends the process prints fewer lines.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { loadModule, waitFor } = require('./kestrel');

const spec = JSON.parse(process.env.KESTREL_CROSSING_CASE);
const kestrel = loadModule('kestrel');
const id = kestrel.create();
const reports = [];
kestrel.registerFunction(id, 'report', (v) => { reports.push(v); });

// eslint-disable-next-line no-eval
const make = eval(`(${spec.make})`);
// eslint-disable-next-line no-eval
const check = eval(`(${spec.check})`);

// Runs source in the script, which reports once; returns what it reported.
async function inScript(source) {
  const before = reports.length;
  kestrel.runJavaScript(id, source);
  await waitFor(() => reports.length > before, { what: 'a report from the script' });
  return reports[before];
}

function vmSize() {
  const line = fs.readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith('VmSize:'));
  return Number(line.split(/\s+/)[1]) * 1024;
}

function setAddressSpace(soft) {
  execFileSync('prlimit', ['--pid', String(process.pid), `--as=${soft}:`]);
}

// Runs crossing with the address space capped, when the case asks for it.
async function capped(crossing) {
  if (!spec.capAddressSpace) return crossing();
  setAddressSpace(vmSize() + spec.capAddressSpace);
  try {
    return await crossing();
  } finally {
    setAddressSpace('unlimited');
  }
}

const caught = (call) =>
  `{ let out; try { out = ['ok', ${call}]; } catch (e) { out = ['threw', e.code, e.message]; } report(out); }`;

const places = {
  // Script to app: the argument of an app function.
  async 'app function argument'() {
    const received = [];
    kestrel.registerFunction(id, 'take', (v) => { received.push(check(v)); return 'taken'; });
    await inScript('globalThis.value = make(); report("made")');
    const outcome = await capped(() => inScript(caught('take(value)')));
    await inScript('globalThis.value = undefined; report("dropped")');
    return { outcome, received };
  },
  // Script to app: what evaluate resolves with, the script's completion value.
  async 'evaluate result'() {
    await inScript('globalThis.value = make(); report("made")');
    const outcome = await capped(() => kestrel.evaluate(id, 'value').then(
      (v) => ['ok', check(v)], (e) => ['rejected', e.code, e.message]));
    await inScript('globalThis.value = undefined; report("dropped")');
    return { outcome };
  },
  // App to script: the result of an app function.
  async 'app function result'() {
    let value = make();
    kestrel.registerFunction(id, 'give', () => value);
    const outcome = await capped(() => inScript(caught('check(give())')));
    value = undefined;
    return { outcome };
  },
  // App to script: the value of an app promise.
  async 'app promise value'() {
    let value = make();
    kestrel.registerFunction(id, 'giveLater', () => Promise.resolve().then(() => value));
    const outcome = await capped(() => inScript(
      'giveLater().then((v) => report(["ok", check(v)]), (e) => report(["rejected", e.code, e.message]))'));
    value = undefined;
    return { outcome };
  },
  // App to script: the argument of a script function the app calls.
  async 'script function argument'() {
    const fn = await inScript('report((v) => report(["called", check(v)]))');
    let value = make();
    const before = reports.length;
    const outcome = await capped(async () => {
      try {
        return ['ok', fn(value)];
      } catch (e) {
        return ['threw', e.code, e.message];
      }
    });
    value = undefined;
    // The call, if it was made, runs before what is queued after it.
    kestrel.runJavaScript(id, 'report("after")');
    await waitFor(() => reports.slice(before).includes('after'), { what: 'the script after the call' });
    const received = reports.slice(before, reports.indexOf('after', before));
    return { outcome, received };
  },
};

async function main() {
  // eslint-disable-next-line no-eval
  if (spec.prepareApp) eval(spec.prepareApp);
  await inScript(`globalThis.make = (${spec.make}); globalThis.check = (${spec.check}); ` +
    `${spec.prepareScript || ''}; report("ready")`);
  for (const place of spec.places) {
    const result = await places[place]();
    process.stdout.write(`PLACE ${JSON.stringify({ place, ...result })}\n`);
  }
  kestrel.destroy(id);
}

main().catch((e) => {
  process.stdout.write(`FAILED ${e && e.stack}\n`);
  process.exitCode = 1;
  kestrel.destroy(id);
});
