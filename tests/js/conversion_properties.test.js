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

// An object met on several paths arrives once per path, each a full copy.
const shared = fc.tuple(value, fc.integer({ min: 2, max: 4 }));
const sharedModel = (v, times, model) => ['a', times, Array.from({ length: times }, (_, i) => [i, model(v)])];

test(`shared values cross as copies, one per path, both ways (seed ${seed})`, async () => {
  let current;
  kestrel.registerFunction(r.id, 'giveShared', () => current);
  await fc.assert(fc.asyncProperty(shared, async ([v, times]) => {
    current = Array(times).fill(v);
    const seen = JSON.parse(await r.eval('report(JSON.stringify(encode(giveShared())))'));
    assert.deepEqual(seen, sharedModel(v, times, hostToScript));
    const received = await r.eval(`{ const s = ${toSource(v)}; report(Array(${times}).fill(s)); }`);
    assert.deepEqual(encode(received), sharedModel(v, times, scriptToHost));
  }), options);
});

// A value that holds itself never arrives in part: the receiver gets VALUE_NOT_CLONEABLE,
// and the app function it was meant for is not called.
const cyclic = fc.tuple(value, fc.nat(50));
const notCloneable = ['VALUE_NOT_CLONEABLE', 'value holds itself (a cycle) and cannot cross'];

test(`values that hold themselves are refused both ways, never sent in part (seed ${seed})`, async () => {
  let current;
  const taken = [];
  kestrel.registerFunction(r.id, 'giveCyclic', () => current);
  kestrel.registerFunction(r.id, 'takeCyclic', (v) => taken.push(v));
  const fn = await r.eval('report((v) => report("called with a cyclic value"))');
  await fc.assert(fc.asyncProperty(cyclic, async ([v, n]) => {
    // The cycle goes into a copy made from the value's source, which leaves v as it was.
    // eslint-disable-next-line no-eval
    current = withCycle((0, eval)(toSource(v)), n);
    const seen = await r.eval('{ try { giveCyclic(); report("arrived"); } catch (e) { report([e.code, e.message]); } }');
    assert.deepEqual(seen, notCloneable);
    const refused = await r.eval(`{ const w = withCycle(${toSource(v)}, ${n}); ` +
      'try { takeCyclic(w); report("taken"); } catch (e) { report([e.code, e.message]); } }');
    assert.deepEqual(refused, [notCloneable[0], `argument 1: ${notCloneable[1]}`]);
    assert.throws(() => fn(current), (e) => e.code === notCloneable[0] && e.message === `argument 1: ${notCloneable[1]}`);
  }), options);
  assert.deepEqual(taken, []);
  assert.equal(await r.eval('report("after")'), 'after');
  assert.ok(!r.reports.includes('called with a cyclic value'));
});
