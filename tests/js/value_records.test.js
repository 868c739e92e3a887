'use strict';
// Lists of records, the commonest thing apps send, cross whole both ways at the sizes
// apps meet, or (past what the 3-second wait or the budget allows on this machine) the
// receiver gets an error: never a part of the list.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');

const kestrel = loadModule('kestrel');
const r = new ScriptRuntime(kestrel);
test.after(() => r.destroy());

const makeRecords = (n) => Array.from({ length: n },
  (_, i) => ({ id: i, name: `n${i}`, tags: ['a', 'b'], score: i / 2, active: i % 2 === 0 }));
// The number of records that are exactly as made, computed where they arrived.
function countWhole(list) {
  if (!Array.isArray(list)) return -1;
  let whole = 0;
  for (let i = 0; i < list.length; i++) {
    const x = list[i];
    if (x && x.id === i && x.name === `n${i}` && Array.isArray(x.tags) && x.tags.length === 2 &&
        x.tags[0] === 'a' && x.tags[1] === 'b' && x.score === i / 2 && x.active === (i % 2 === 0) &&
        Object.keys(x).length === 5) {
      whole++;
    }
  }
  return whole;
}
r.run(`const makeRecords = ${makeRecords.toString()}; ${countWhole.toString()}`);

// Whole, or refused with one of the errors that say why; either way never a part.
function assertWholeOrTold(outcome, n, mustCross) {
  if (outcome[0] === 'ok') {
    assert.deepEqual(outcome, ['ok', n, n]);
    return;
  }
  assert.ok(!mustCross, `${n} records must cross: ${JSON.stringify(outcome)}`);
  assert.equal(outcome[0], 'threw');
  assert.ok(['VALUE_TOO_LARGE', 'CALL_TIMEOUT'].includes(outcome[1]), JSON.stringify(outcome));
}

for (const [n, mustCross] of [[10000, true], [100000, false], [500000, false]]) {
  test(`${n} records: app to script as a result, script to app as an argument`, async () => {
    const records = makeRecords(n);
    kestrel.registerFunction(r.id, 'records', () => records);
    // The outcome is reported by a run of its own: after a timeout the app thread is
    // busy with the late call, and a report from the same run would time out too.
    const outcome = async (source) => {
      r.run(`globalThis.outcome = undefined; try { ${source} } catch (e) { outcome = ["threw", e.code, e.message]; }`);
      const before = r.reports.length;
      r.run('report(outcome)');
      // Making half a million records takes the engines a while on a busy machine.
      await r.reported(before + 1, 300000);
      return r.reports[before];
    };
    const toScript = await outcome('const l = records(); outcome = ["ok", l.length, countWhole(l)];');
    assertWholeOrTold(toScript, n, mustCross);

    let received;
    kestrel.registerFunction(r.id, 'take', (l) => { received = l; });
    const toApp = await outcome(`take(makeRecords(${n})); outcome = ["ok"];`);
    if (toApp[0] === 'ok') {
      assert.equal(received.length, n);
      assert.equal(countWhole(received), n);
    } else {
      assertWholeOrTold(toApp, n, mustCross);
      // A late call still runs the app function, with the whole list.
      if (received !== undefined) assert.equal(countWhole(received), n);
      if (toApp[1] === 'VALUE_TOO_LARGE') assert.equal(received, undefined);
    }
  });
}

test('10000 records as the argument of a script function arrive whole', async () => {
  const fn = await r.eval('report((l) => report(["ok", l.length, countWhole(l)]))');
  const before = r.reports.length;
  fn(makeRecords(10000));
  await r.reported(before + 1);
  assert.deepEqual(r.reports[before], ['ok', 10000, 10000]);
});
