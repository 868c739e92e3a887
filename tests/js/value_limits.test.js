'use strict';
// Values past the conversion budget never arrive in part: the receiver gets
// VALUE_TOO_LARGE, whichever way the value goes and whatever carries it. Run with a
// budget of 64 units (KESTREL_VALUE_COST_LIMIT, read when the module loads), so that
// the generated values fall on both sides of it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fc = require('fast-check');
const { loadModule } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');
const { isIndex, encode, hostToScript, scriptToHost, toSource, value, hostCost, scriptCost } =
  require('./helpers/value_model');

const limit = 64;
process.env.KESTREL_VALUE_COST_LIMIT = String(limit);
const kestrel = loadModule('kestrel');
const seed = Number(process.env.KESTREL_PROPERTY_SEED || 20261216);
const numRuns = Number(process.env.KESTREL_PROPERTY_RUNS || 150);
const options = { seed, numRuns, endOnFailure: true };

const r = new ScriptRuntime(kestrel);
test.after(() => r.destroy());
r.run(`const isIndex = ${isIndex.toString()}; ${encode.toString()}`);

const tooLarge = `value too large to cross whole: more than ${limit} units (a value 1, an object or array 4)`;
const caught = (call) => `{ try { report(["ok", ${call}]); } catch (e) { report(["threw", e.code, e.message]); } }`;

test(`a value crosses whole within the budget and is refused past it, both ways (seed ${seed})`, async () => {
  let current;
  const taken = [];
  kestrel.registerFunction(r.id, 'give', () => current);
  kestrel.registerFunction(r.id, 'take', (v) => { taken.push(v); return 'taken'; });
  let within = 0;
  let past = 0;
  await fc.assert(fc.asyncProperty(value, async (v) => {
    current = v;
    const seen = await r.eval(caught('JSON.stringify(encode(give()))'));
    if (hostCost(v) <= limit) {
      assert.deepEqual(JSON.parse(seen[1]), hostToScript(v));
      within++;
    } else {
      assert.deepEqual(seen, ['threw', 'VALUE_TOO_LARGE', tooLarge]);
      past++;
    }
    taken.length = 0;
    const got = await r.eval(caught(`take(${toSource(v)})`));
    if (scriptCost(v) <= limit) {
      assert.deepEqual(got, ['ok', 'taken']);
      assert.deepEqual(encode(taken[0]), scriptToHost(v));
    } else {
      assert.deepEqual(got, ['threw', 'VALUE_TOO_LARGE', `argument 1: ${tooLarge}`]);
      assert.deepEqual(taken, []);
    }
  }), options);
  // The generator reaches both sides of the limit.
  assert.ok(within > 10 && past > 10, `${within} within, ${past} past`);
});

test('at the limit a value crosses; one unit more, no carrier delivers any of it', async () => {
  // An array of n numbers costs 4 + n.
  const fits = Array.from({ length: limit - 4 }, (_, i) => i);
  const over = [...fits, limit];
  const cases = [[fits, ['ok', limit - 4]], [over, ['threw', 'VALUE_TOO_LARGE', tooLarge]]];
  for (const [array, expected] of cases) {
    const n = array.length;
    // As the result of an app function.
    kestrel.registerFunction(r.id, 'giveArray', () => array);
    assert.deepEqual(await r.eval(caught('giveArray().length')), expected, `result of ${n}`);
    // As an app promise's value: the script's promise is rejected instead.
    kestrel.registerFunction(r.id, 'giveLater', () => Promise.resolve().then(() => array));
    const settled = await r.eval('giveLater().then((v) => report(["ok", v.length]), ' +
      '(e) => report(["threw", e.code, e.message]))');
    assert.deepEqual(settled, expected, `promise of ${n}`);
    // As an argument of an app function.
    const taken = [];
    kestrel.registerFunction(r.id, 'take', (v) => { taken.push(v); return v.length; });
    const got = await r.eval(caught(`take(Array.from({ length: ${n} }, (_, i) => i))`));
    assert.deepEqual(got, expected[0] === 'ok' ? expected : [...expected.slice(0, 2), `argument 1: ${tooLarge}`]);
    assert.equal(taken.length, expected[0] === 'ok' ? 1 : 0);
    // As an argument of a script function the app calls: the app's call throws.
    const before = r.reports.length;
    const fn = await r.eval('report((v) => report(["called", v.length]))');
    if (expected[0] === 'ok') {
      assert.equal(fn(array), undefined);
      await r.reported(before + 2);
      assert.deepEqual(r.reports[before + 1], ['called', n]);
    } else {
      assert.throws(() => fn('first', array), (e) => e instanceof Error && e.code === 'VALUE_TOO_LARGE' &&
        e.message === `argument 2: ${tooLarge}`);
      assert.equal(await r.eval('report("not called")'), 'not called');
      assert.equal(r.reports.length, before + 2);
    }
  }
});

test('an object with more keys than the budget is refused before its keys are read', async () => {
  // Each key would cost at least 1, so 100 keys cannot fit in 64 units, whatever their values.
  const wide = Object.fromEntries(Array.from({ length: 100 }, (_, i) => [`k${i}`, i]));
  let reads = 0;
  const watched = new Proxy(wide, { get(t, k) { reads++; return t[k]; } });
  kestrel.registerFunction(r.id, 'giveWide', () => watched);
  assert.deepEqual(await r.eval(caught('giveWide()')), ['threw', 'VALUE_TOO_LARGE', tooLarge]);
  assert.equal(reads, 0);
});
