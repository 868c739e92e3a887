'use strict';
// Property-based: random values cross host → script and script → host and are checked
// against a small model of the conversion rules. The generator is seeded, so a failure
// names a seed (and the shrunk value) that reproduces it; KESTREL_PROPERTY_SEED and
// KESTREL_PROPERTY_RUNS choose another seed or more runs.
const test = require('node:test');
const assert = require('node:assert/strict');
const fc = require('fast-check');
const { loadModule } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');

const kestrel = loadModule('kestrel');
const seed = Number(process.env.KESTREL_PROPERTY_SEED || 20261215);
const numRuns = Number(process.env.KESTREL_PROPERTY_RUNS || 150);

const r = new ScriptRuntime(kestrel);
test.after(() => r.destroy());

const { isIndex, encode, hostToScript, scriptToHost, toSource, value, plainObjectsIn, withCycle } =
  require('./helpers/value_model');
r.run(`const isIndex = ${isIndex.toString()}; ${encode.toString()}; ${plainObjectsIn.toString()}; ${withCycle.toString()}`);

const options = { seed, numRuns, endOnFailure: true };

test(`host values reach scripts as the model says (seed ${seed})`, async () => {
  let current;
  kestrel.registerFunction(r.id, 'give', () => current);
  await fc.assert(fc.asyncProperty(value, async (v) => {
    current = v;
    const seen = JSON.parse(await r.eval('report(JSON.stringify(encode(give())))'));
    assert.deepEqual(seen, hostToScript(v));
  }), options);
});

test(`script values reach the host as the model says (seed ${seed})`, async () => {
  await fc.assert(fc.asyncProperty(value, async (v) => {
    const received = await r.eval(`report(${toSource(v)})`);
    assert.deepEqual(encode(received), scriptToHost(v));
  }), options);
});

// An object met on several paths arrives as one object met on each of them, both ways,
// and costs its contents once: 30 levels of {l: o, r: o} cross at once, as 30 objects.
const shared = fc.tuple(value, fc.integer({ min: 2, max: 4 }));

test(`shared values arrive shared, both ways (seed ${seed})`, async () => {
  let current;
  kestrel.registerFunction(r.id, 'giveShared', () => current);
  await fc.assert(fc.asyncProperty(shared, async ([v, times]) => {
    current = Array(times).fill(v);
    const seen = JSON.parse(await r.eval('report(JSON.stringify(encode(giveShared())))'));
    assert.deepEqual(seen, hostToScript(current));
    const received = await r.eval(`{ const s = ${toSource(v)}; report(Array(${times}).fill(s)); }`);
    // eslint-disable-next-line no-eval
    const s = (0, eval)(toSource(v));
    assert.deepEqual(encode(received), scriptToHost(Array(times).fill(s)));
  }), options);
});

test('a value sharing its parts on 30 levels crosses at once, with its sharing, both ways', async () => {
  const build = 'let o = { leaf: 1 }; for (let i = 0; i < 30; i++) o = { l: o, r: o };';
  // eslint-disable-next-line no-new-func
  const deep = new Function(`${build} return o;`)();
  kestrel.registerFunction(r.id, 'giveDeep', () => deep);
  const seen = await r.eval('{ let v = giveDeep(), n = 0; while (v.l) { if (v.l !== v.r) break; v = v.l; n++; } ' +
    'report([n, v.leaf]); }');
  assert.deepEqual(seen, [30, 1]);
  let received = await r.eval(`{ ${build} report(o); }`);
  let levels = 0;
  while (received.l && received.l === received.r) { received = received.l; levels++; }
  assert.deepEqual([levels, received.leaf], [30, 1]);
});

// A value that holds itself arrives holding itself, as a structured clone does, whichever
// way it goes: as a result, as an argument of an app function, as an argument of a
// script function.
const cyclic = fc.tuple(value, fc.nat(50));

test(`values that hold themselves arrive holding themselves, both ways (seed ${seed})`, async () => {
  let current;
  let taken;
  kestrel.registerFunction(r.id, 'giveCyclic', () => current);
  kestrel.registerFunction(r.id, 'takeCyclic', (v) => { taken = v; });
  const fn = await r.eval('report((v) => report(JSON.stringify(encode(v))))');
  await fc.assert(fc.asyncProperty(cyclic, async ([v, n]) => {
    // The cycle goes into a copy made from the value's source, which leaves v as it was.
    // eslint-disable-next-line no-eval
    current = withCycle((0, eval)(toSource(v)), n);
    const seen = JSON.parse(await r.eval('report(JSON.stringify(encode(giveCyclic())))'));
    assert.deepEqual(seen, hostToScript(current));
    await r.eval(`{ takeCyclic(withCycle(${toSource(v)}, ${n})); report(0); }`);
    assert.deepEqual(encode(taken), scriptToHost(current));
    const before = r.reports.length;
    fn(current);
    await r.reported(before + 1);
    assert.deepEqual(JSON.parse(r.reports[before]), hostToScript(current));
  }), options);
  assert.equal(await r.eval('report("after")'), 'after');
});
