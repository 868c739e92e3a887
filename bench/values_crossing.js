'use strict';
// Values crossing between the engines, against v8.serialize + v8.deserialize of the
// same value in the host (a structured clone, the usual way to copy a value wholesale):
// objects of 1,000 and 100,000 properties both ways, a 100,000-element number array,
// a 1 MiB string and a 1 MiB ArrayBuffer.
//
// Host to script: a script calls a host function that returns the value. Script to
// host: a script passes the value to a host function that ignores it. Both figures
// include the synchronous call itself; the call alone is printed for comparison.
//
// For objects and arrays each direction is also measured against its platform floor:
// the empty call plus the fewest Node-API and JSVM-API calls that read the value out of
// one engine and make it in the other (values_floor.cpp), none of the bridge's own
// work. Where that floor alone costs more than the clone, no bridge built on these two
// APIs can meet the clone's figure, and the ratio that tells is the bridge's to the floor.

const {
  BenchRuntime, interleaved, timePerCall, timeClone, emptyCallMs, hostValues, loadBenchAddon, formatMs, report,
  reportAgainstClone, note, noteFloor, noteJsonFloor, measureJsonFloor,
} = require('./harness');

// The same value, built in the host and (by this source) in the script.
const shapes = [
  {
    name: '1,000-property object',
    key: 'object1k',
    source: '(() => { const o = {}; for (let i = 0; i < 1000; i++) o["k" + i] = i; return o; })()',
    calls: 200,
    // The engines' JSON makes an object of more than about 128 keys in dictionary mode,
    // which the clone does not: 2.5x either way.
    limit: 2.5,
    floor: true,
    jsonFloor: true,
  },
  {
    name: '100,000-property object',
    key: 'object100k',
    source: '(() => { const o = {}; for (let i = 0; i < 100000; i++) o["k" + i] = i; return o; })()',
    calls: 3,
    floor: true,
  },
  {
    name: '100,000-element number array',
    key: 'array100k',
    source: '(() => { const a = []; for (let i = 0; i < 100000; i++) a.push(i * 0.5); return a; })()',
    calls: 10,
    floor: true,
  },
  {
    name: '1 MiB string',
    key: 'string1m',
    source: '"0123456789abcdef".repeat(65536)',
    calls: 50,
  },
  {
    name: '1 MiB ArrayBuffer',
    key: 'buffer1m',
    source: '(() => { const b = new ArrayBuffer(1 << 20); new Uint8Array(b).fill(7); return b; })()',
    calls: 50,
    floor: true,
  },
];

// Same order as the clone: within this factor of its cost per element or byte.
const sameOrder = 3;
// The bridge's own work on top of the platform calls: at most this factor of the floor.
const floorLimit = 1.2;

async function run() {
  const rt = new BenchRuntime();
  const floor = loadBenchAddon('libvalues_floor_bench.so');
  const values = hostValues(shapes);
  let current = null;
  rt.register('give', () => current);
  rt.register('take', () => undefined);
  rt.register('empty', () => 0);
  await rt.run(`globalThis.values = {}; ${shapes.map((s) => `values.${s.key} = ${s.source};`).join(' ')}
    globalThis.texts = {}; ${shapes.filter((s) => s.jsonFloor).map((s) => `texts.${s.key} = JSON.stringify(values.${s.key});`).join(' ')}
    report(0);`);

  const timedLoop = (body, n) => rt.timePerRun(body, n, 'const v = values;');
  const measureShape = (shape) => [
    async () => timeClone(values[shape.key], shape.calls),
    async () => {
      current = values[shape.key];
      return timedLoop('give()', shape.calls);
    },
    async () => timedLoop(`take(v.${shape.key})`, shape.calls),
  ];
  // The floor's parts: reading in the host, making in the script (the fastest of one
  // call per property or element, one JSON parse and, for an array of numbers,
  // Object.values of a typed array over them), and the other way round.
  const measureFloor = (shape) => {
    const value = values[shape.key];
    const json = value instanceof ArrayBuffer ? '' : JSON.stringify(value);
    const fastest = (made) => Math.min(made.pieces, made.json, made.numbers);
    return [
      async () => floor.hostRead(value, shape.calls),
      async () => fastest(floor.scriptMake(value, json, shape.calls)),
      async () => floor.scriptRead(shape.source, shape.calls),
      async () => fastest(floor.hostMake(value, json, shape.calls)),
    ];
  };

  const emptyMs = await emptyCallMs(timedLoop);
  const figures = {};
  for (const shape of shapes) {
    for (const warmUp of measureShape(shape)) await warmUp();
    const measurements = measureShape(shape).concat(shape.floor ? measureFloor(shape) : [],
      shape.jsonFloor ? measureJsonFloor(rt, shape.key, values[shape.key], shape.calls) : []);
    // Each measurement starts from a collected host heap: the host's engine collects
    // for the garbage and the external memory (buffers) a measurement leaves, and
    // without this the next measurement, bridge or clone, would pay for it.
    const [cloneMs, toScriptMs, toHostMs, hostReadMs, scriptMakeMs, scriptReadMs, hostMakeMs, scriptStringifyMs,
      hostParseMs, hostStringifyMs, scriptParseMs] =
      await interleaved(shape === shapes[0] ? 7 : 3, measurements, { collected: true });
    figures[shape.key] = { cloneMs, toScriptMs, toHostMs };
    if (shape.floor) {
      figures[shape.key].floorToScriptMs = emptyMs + hostReadMs + scriptMakeMs;
      figures[shape.key].floorToHostMs = emptyMs + scriptReadMs + hostMakeMs;
    }
    const limit = shape.limit !== undefined ? shape.limit : sameOrder;
    reportAgainstClone(1, shape.name, { cloneMs, toScriptMs, toHostMs }, limit);
    if (values[shape.key] instanceof ArrayBuffer) {
      // What the host's own engine takes to make such a buffer in plain JavaScript: the
      // allocation of a fresh backing store, which no crossing can skip.
      const bytes = new Uint8Array(values[shape.key]);
      const plainMs = timePerCall(() => new Uint8Array(new ArrayBuffer(bytes.length)).set(bytes), shape.calls);
      note(1, `${shape.name}: the host making one in plain JavaScript (new ArrayBuffer, then a copy): ` +
        `${formatMs(plainMs)} = ${(plainMs / cloneMs).toFixed(2)}x the clone`);
    }
    if (shape.floor) {
      const directions = [
        ['host -> script', toScriptMs, hostReadMs, 'host read', scriptMakeMs, 'script make'],
        ['script -> host', toHostMs, scriptReadMs, 'script read', hostMakeMs, 'host make'],
      ];
      for (const [direction, bridgeMs, readMs, readName, makeMs, makeName] of directions) {
        const floorMs = noteFloor(1, `${shape.name}, ${direction}`,
          { emptyMs, readName, readMs, makeName, makeMs, cloneMs });
        report(1, `${shape.name}, ${direction}, bridge against the platform floor`,
          `${formatMs(bridgeMs)}; floor ${formatMs(floorMs)}`, bridgeMs / floorMs, floorLimit);
      }
    }
    if (shape.jsonFloor) {
      const directions = [
        ['host -> script', toScriptMs, 'host stringify', hostStringifyMs, 'script parse', scriptParseMs],
        ['script -> host', toHostMs, 'script stringify', scriptStringifyMs, 'host parse', hostParseMs],
      ];
      for (const [direction, bridgeMs, stringifyName, stringifyMs, parseName, parseMs] of directions) {
        const floorMs = noteJsonFloor(1, `${shape.name}, ${direction}`,
          { emptyMs, stringifyName, stringifyMs, parseName, parseMs, cloneMs });
        report(1, `${shape.name}, ${direction}, bridge against the engines' JSON floor`,
          `${formatMs(bridgeMs)}; JSON floor ${formatMs(floorMs)}`, bridgeMs / floorMs, 1.3);
      }
    }
  }
  note(1, `a call that carries nothing: ${formatMs(emptyMs)} (included in every figure above)`);

  // Cost per property at 100,000 against 1,000 (1 is flat), next to the clone's own growth.
  const small = figures.object1k;
  const large = figures.object100k;
  const growth = (key) => large[key] / 100 / small[key];
  const cloneGrowth = growth('cloneMs');
  const flatLimit = 1.5;
  report(1, 'per-property cost, 100,000 against 1,000 properties, host -> script',
    `clone grows ${cloneGrowth.toFixed(2)}x, platform floor ${growth('floorToScriptMs').toFixed(2)}x`,
    growth('toScriptMs'), flatLimit);
  report(1, 'per-property cost, 100,000 against 1,000 properties, script -> host',
    `clone grows ${cloneGrowth.toFixed(2)}x, platform floor ${growth('floorToHostMs').toFixed(2)}x`,
    growth('toHostMs'), flatLimit);
  rt.destroy();
  floor.endVm();
}

module.exports = { run };
