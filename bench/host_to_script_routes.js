'use strict';
// Routes a plain value can take from the host to a script, each against v8.serialize +
// v8.deserialize of the same value in the host, on the shapes apps send: 100 and 1,000
// records, the nested configuration and a 1,000-property object.
//
//   bridge     a script calls a host function that returns the value: the bridge's own
//              crossing, one Node-API and one JSVM-API call per property or element
//   replacer   the host function returns the host's JSON.stringify(value, replacer) with a
//              native replacer that proves every value it meets plain (prototype, own
//              data properties with default attributes, told by one call of
//              Object.getOwnPropertyDescriptor each, no hole, no toJSON, finite
//              numbers other than -0; values_floor.cpp's plainText), and the script parses
//              the text with its JSON.parse
//   json       the same without the replacer: inexact (toJSON, accessors, prototypes and
//              -0 pass unnoticed), only a floor for the two above
//
// Every route includes the call itself. Before anything is timed, each route's value is
// checked to arrive equal to the host's, and the replacer to refuse values that are not
// plain. The proof does not look for a value met twice or count depth, so its figure is
// what such a route costs at the least.
//
//   build/bin/kestrel-host --expose-gc [--jitless] bench/host_to_script_routes.js

const {
  BenchRuntime, interleaved, timePerCall, timeClone, emptyCallMs, hostValues, loadBenchAddon, formatMs, report,
  againstClone, note,
} = require('./harness');
const { recordsSource, configSource } = require('./records_crossing');

const objectSource = '(() => { const o = {}; for (let i = 0; i < 1000; i++) o["k" + i] = i; return o; })()';

const shapes = [
  { name: '100 records', key: 'records100', source: recordsSource(100), calls: 200 },
  { name: '1,000 records', key: 'records1000', source: recordsSource(1000), calls: 20 },
  { name: 'nested configuration', key: 'config', source: configSource, calls: 200 },
  { name: '1,000-property object', key: 'object1k', source: objectSource, calls: 200 },
];

// Values the replacer must refuse, each made in the host.
const notPlain = [
  ['an accessor', () => ({ a: 1, get b() { return 2; } })],
  ['a toJSON of its own', () => ({ a: { toJSON: () => 1 } })],
  ['a class instance', () => ({ a: new (class Point { constructor() { this.x = 1; } })() })],
  ['-0', () => ({ a: -0 })],
  ['an array with a hole', () => {
    const a = [1, 2, 3];
    delete a[1];
    return { a };
  }],
  ['an accessor element', () => ({ a: Object.defineProperty([1], 0, { get: () => 1, enumerable: true }) })],
  ['a non-enumerable property', () => Object.defineProperty({ a: 1 }, 'b', { value: 2, enumerable: false })],
  ['undefined', () => ({ a: undefined })],
  ['NaN', () => ({ a: NaN })],
];

async function run() {
  const rt = new BenchRuntime();
  const floor = loadBenchAddon('libvalues_floor_bench.so');
  const values = hostValues(shapes);
  let current = null;
  let arrived;
  rt.register('give', () => current);
  rt.register('giveProven', () => floor.plainText(current));
  rt.register('giveJson', () => JSON.stringify(current));
  rt.register('empty', () => 0);
  rt.register('keep', (text) => {
    arrived = text;
  });

  if (floor.plainText({ a: [1, 'b', true, null] }) !== '{"a":[1,"b",true,null]}') {
    throw new Error('the replacer refused a plain value');
  }
  for (const [what, make] of notPlain) {
    let refusal = 'none';
    try {
      floor.plainText(make());
    } catch (error) {
      refusal = `${error.code}: ${error.message}`;
    }
    if (!/^NOT_PLAIN: (not a plain value|a toJSON would run)$/.test(refusal)) {
      throw new Error(`the replacer took ${what} as plain (${refusal})`);
    }
  }
  note(1, `the native replacer refuses ${notPlain.map(([what]) => what).join(', ')}`);

  const routes = [
    ['bridge', 'give()'],
    ['replacer', 'JSON.parse(giveProven())'],
    ['json', 'JSON.parse(giveJson())'],
  ];
  const timedLoop = (body, n) => rt.timePerRun(body, n);
  const emptyMs = await emptyCallMs(timedLoop);
  for (const shape of shapes) {
    current = values[shape.key];
    const expected = JSON.stringify(current);
    for (const [route, body] of routes) {
      arrived = undefined;
      await rt.run(`keep(JSON.stringify(${body})); report(0);`);
      if (arrived !== expected) throw new Error(`${shape.name} arrived changed by the ${route} route`);
    }
    const measurements = [
      async () => timeClone(current, shape.calls),
      ...routes.map(([, body]) => async () => timedLoop(body, shape.calls)),
      async () => timePerCall(() => floor.plainText(current), shape.calls),
      async () => timePerCall(() => JSON.stringify(current), shape.calls),
    ];
    for (const warmUp of measurements) await warmUp();
    const [cloneMs, bridgeMs, replacerMs, jsonMs, proveMs, stringifyMs] =
      await interleaved(5, measurements, { collected: true });
    const against = againstClone(cloneMs);
    report(1, `${shape.name}, host -> script, bridge route`, `${formatMs(bridgeMs)}; ${against}`, bridgeMs / cloneMs);
    report(1, `${shape.name}, host -> script, native replacer + script JSON.parse`,
      `${formatMs(replacerMs)} (host stringify with the replacer ${formatMs(proveMs)}); ${against}`,
      replacerMs / cloneMs);
    report(1, `${shape.name}, host -> script, JSON.stringify + script JSON.parse (inexact)`,
      `${formatMs(jsonMs)} (host stringify ${formatMs(stringifyMs)}); ${against}`, jsonMs / cloneMs);
    note(1, `${shape.name}: native replacer route against the bridge route: ${(replacerMs / bridgeMs).toFixed(2)}x`);
  }
  note(1, `a call that carries nothing: ${formatMs(emptyMs)} (included in every route above)`);
  rt.destroy();
  floor.endVm();
}

module.exports = { run };

if (require.main === module) {
  run().catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}
