'use strict';
// Destroying a runtime, or replacing a registration, while calls are on their way or
// still running: nothing runs that should not, every host reference goes exactly
// once, and nothing piles up over many runtimes.
const fs = require('node:fs');
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, log, waitFor } = require('./helpers/kestrel');
const { CollectionWatch } = require('./helpers/gc');
const { runtimes, destroyAndWait, entries, scriptThreadDone, blockUntil } = require('./helpers/calls');

const kestrel = loadModule('kestrel');

test.afterEach(() => runtimes.destroyLeftovers(kestrel));

const underAddressSanitizer = fs.readFileSync('/proc/self/maps', 'utf8').includes('libasan');

const refusedLine = 'E 00000/JS_RUNTIME: NAPICallback failed runtime is destroyed';
const skipLine = /^\[OrvoAppRuntime\]\[\d+\] JT:NAPICallback context invalidated, skip: ctx: 0x([0-9a-f]{16})$/;

test('after destroy, a script function the host kept refuses calls with a log line; other runtimes go on', async () => {
  const r = runtimes.open(kestrel);
  const other = runtimes.open(kestrel);
  const f = await r.eval('report(function () { report("ran") })');
  const g = await other.eval('report(function () { report("other ran") })');
  await destroyAndWait(kestrel, r);

  const from = entries.mark();
  const fromLine = log.lines().length;
  assert.equal(f('ignored'), undefined);
  assert.equal(f(), undefined);
  // Refused on the host thread, right in the call, with the bare message.
  assert.deepEqual(log.lines().slice(fromLine), [refusedLine, refusedLine]);
  // and nothing was posted to the script thread.
  await scriptThreadDone(kestrel);
  assert.equal(entries.find('NAPICallback', from).length, 2);
  assert.deepEqual(r.reports.slice(1), []);

  g();
  assert.deepEqual(await other.reported(2), [g, 'other ran']);
  await destroyAndWait(kestrel, other);
});

test('calls that have not started when destroy returns are dropped, those queued ahead of it too; none reaches the app', async () => {
  const r = runtimes.open(kestrel);
  const blocker = runtimes.open(kestrel);
  const [f, g] = await r.eval('report([function (t) { report(["f", t]) }, function (t) { report(["g", t]) }])');
  r.reports.length = 0;
  const from = entries.mark();
  const fromLine = log.lines().length;

  // The blocker's script calls report, which needs this thread: the script thread stays
  // in that call until this test yields, so f('before'), the destroy task and the calls
  // made after it are queued behind it, in this order, and none of them has run yet.
  blocker.run('report("held")');
  assert.equal(f('before'), undefined);
  kestrel.destroy(r.id);
  runtimes.forget(r);
  assert.equal(f('after'), undefined);
  assert.equal(g('after'), undefined);
  assert.equal(f('after again'), undefined);
  assert.equal(log.lines().slice(fromLine).includes(refusedLine), false, 'accepted on the host side');

  await scriptThreadDone(kestrel);
  assert.deepEqual(blocker.reports, ['held']);
  // f('before') was queued ahead of the destroy but had not started when destroy
  // returned: it is dropped with the runtime's other unstarted work, once logged.
  assert.deepEqual(r.reports, []);
  assert.equal(entries.find('JT:NAPICallback runtime was destroyed, queued work dropped', from).length, 1);
  const skipped = entries.find('JT:NAPICallback context invalidated', from);
  assert.equal(skipped.length, 3, skipped.join('\n'));
  const contexts = skipped.map((line) => {
    const m = skipLine.exec(line);
    assert.ok(m, line);
    return m[1];
  });
  assert.equal(contexts[0], contexts[2], 'f names one context');
  assert.notEqual(contexts[0], contexts[1], 'g has its own');
  assert.equal(entries.find('run failed', from).length, 0);

  // Now the host knows: the next call is refused at once.
  f('later');
  assert.equal(log.lines().at(-1), refusedLine);
});

// A script that calls the app in an endless loop, destroyed from the app: from the
// moment destroy returns no call reaches the app; each throws CALLBACK_INVALID into the
// script, so the loop ends, and the thread is free for the other runtimes.
const loops = [
  { name: 'an endless loop', source: 'for (;;) f()', failure: /callback has been replaced or destroyed/ },
  {
    name: 'a loop that looks at what ended it',
    source: 'for (;;) { try { f() } catch (e) { throw new Error(`ended by ${e.code}: ${e.message}`) } }',
    failure: /ended by CALLBACK_INVALID: callback has been replaced or destroyed/,
  },
];

for (const c of loops) {
  test(`destroy ends ${c.name} over app calls at once; other runtimes answer`, async () => {
    const r = runtimes.open(kestrel);
    const other = runtimes.open(kestrel);
    let calls = 0;
    kestrel.registerFunction(r.id, 'f', () => { calls += 1; });
    const from = entries.mark();
    r.run(c.source);
    await waitFor(() => calls >= 20, { what: 'calls of the loop' });
    kestrel.destroy(r.id);
    runtimes.forget(r);
    const atDestroy = calls;
    assert.equal(await other.eval('report("other answers")'), 'other answers');
    await scriptThreadDone(kestrel);
    assert.equal(calls, atDestroy, 'no call reached the app after destroy returned');
    const failures = entries.find('JT:RunJavaScript', from);
    assert.equal(failures.length, 1, failures.join('\n'));
    assert.match(failures[0], c.failure);
    // Logged once for the runtime, not once per refused call.
    assert.equal(entries.find('JSVMCallFunction abort', from).length, 1);
    await destroyAndWait(kestrel, other);
  });
}

test('work queued for a runtime and not started when it is destroyed is dropped, with one line', async () => {
  const r = runtimes.open(kestrel);
  let calls = 0;
  kestrel.registerFunction(r.id, 'f', () => { calls += 1; });
  const from = entries.mark();
  r.run('for (;;) f()');
  await waitFor(() => calls >= 20, { what: 'calls of the loop' });
  // Queued behind the loop; each would fail (f throws now) if it ran.
  for (let i = 0; i < 50; i++) r.run('f()');
  kestrel.registerFunction(r.id, 'g', () => {});
  kestrel.destroy(r.id);
  runtimes.forget(r);
  await scriptThreadDone(kestrel);
  // The loop, cut short by the destroy, is told apart from a failure of the script.
  assert.equal(entries.find(/JT:RunJavaScript \S+ cut short: its app destroyed the runtime/, from).length, 1,
    'only the loop ran');
  assert.equal(entries.find(/JT:RunJavaScript \S+ failed/, from).length, 0);
  // One line for all of it, naming the first piece dropped.
  assert.deepEqual(entries.find('queued work dropped', from).map((e) => e.replace(/^\[OrvoAppRuntime\]\[\d+\] /, '')),
    ['JT:RunJavaScript runtime was destroyed, queued work dropped']);
});

// A host function that outlives the script's wait (the time limit of a host call) and
// loses its registration meanwhile: by a new registration of its name, or by the
// destruction of its runtime. The call drops its result and logs the abort; its host
// reference is deleted once, after the call, so the function is collected and no
// deletion fails.
const releases = [
  {
    name: 'replaced by a new registration',
    // The registration task runs once the script's turn is over; a lookup of an unknown
    // runtime, posted behind it, logs a line that says it has run.
    release: (r) => {
      kestrel.registerFunction(r.id, 'slow', () => 'replacement');
      kestrel.destroy(0x7ead);
    },
    released: (from) => entries.find(`get runtime failed: ${0x7ead}`, from).length > 0,
    after: async (r) => {
      assert.equal(await r.eval('report(slow())'), 'replacement');
      assert.deepEqual(await r.eval('try { oldSlow() } catch (e) { report([e.code, e.message]) }'),
        ['CALLBACK_INVALID', 'callback has been replaced or destroyed']);
      await destroyAndWait(kestrel, r);
    },
  },
  {
    name: 'dropped with its destroyed runtime',
    // The destruction task posts the host references to this thread's queue, behind
    // this call, and goes on; a lookup of an unknown runtime, posted behind it, logs a
    // line that says it has run.
    release: (r) => {
      runtimes.forget(r);
      kestrel.destroy(r.id);
      kestrel.destroy(0x7eae);
    },
    released: (from) => entries.find(`get runtime failed: ${0x7eae}`, from).length > 0,
    after: async () => {
      await scriptThreadDone(kestrel);
    },
  },
];

for (const c of releases) {
  test(`a host call past the time limit whose registration is ${c.name} aborts; its reference goes once`, async () => {
    const r = runtimes.open(kestrel);
    const watch = new CollectionWatch();
    const from = entries.mark();
    let slowReturned = false;
    (() => {
      const slow = () => {
        c.release(r);
        blockUntil(() => c.released(from), { what: 'the registration to be released' });
        slowReturned = true;
        return 'too late';
      };
      watch.watch(slow, 'slow');
      kestrel.registerFunction(r.id, 'slow', slow);
    })();
    // Past the time limit the call throws CALL_TIMEOUT into the script, which keeps it.
    r.run('globalThis.oldSlow = slow; try { globalThis.first = slow(); } catch (e) { globalThis.first = e.code; }');
    await entries.waitFor('NT:JSVMCallFunction abort', { from, timeoutMs: 30000 });
    assert.equal(slowReturned, true);
    assert.ok(entries.find('SendSyncTask: timeout', from).length >= 1);
    assert.equal(entries.find('NT:JSVMCallFunction run failed', from).length, 0);

    await c.after(r);
    await watch.collectedAll(['slow']);
    await scriptThreadDone(kestrel);
    assert.equal(entries.find('NT:JSVMCallFunction abort', from).length, 1);
    assert.deepEqual(entries.find('napi_delete_reference', from), []);
    // A destroyed runtime's call throws CALLBACK_INVALID, which the script did not catch:
    // that is the only failed call.
    assert.deepEqual(entries.find(/ <- /, from).filter((e) => !e.includes('OH_JSVM_RunScript')), []);
  });
}

test('many runtimes created, called and destroyed leave nothing behind', async () => {
  // One runtime stays for the whole loop, so the VM (and its figures) stays too.
  const anchor = runtimes.open(kestrel);
  const watch = new CollectionWatch();
  const figures = async () => {
    await anchor.eval('gc(); report(0)');
    const stats = await kestrel.getHeapStatistics();
    return { ...stats, rss: process.memoryUsage().rss };
  };
  const labels = [];
  const round = async (i) => {
    const r = runtimes.open(kestrel);
    const later = (v) => new Promise((resolve) => setImmediate(() => resolve(v + 1)));
    const forever = () => new Promise(() => {});
    kestrel.registerFunction(r.id, 'later', later);
    kestrel.registerFunction(r.id, 'forever', forever);
    watch.watch(later, `later ${i}`);
    watch.watch(forever, `forever ${i}`);
    labels.push(`later ${i}`, `forever ${i}`);
    // The same script under the same name each round, as an app would run it: V8 keeps
    // compiled scripts by source and name for a while, which is not measured here.
    r.run(`later(1).then((v) => report(['settled', v]));
      forever().catch(() => {});
      report(function (x) { report(['called', x]) })`, 'round.js');
    const [fn] = await r.reported(1);
    watch.watch(fn, `function ${i}`);
    labels.push(`function ${i}`);
    fn(i);
    await r.reported(3);
    assert.deepEqual(r.reports.slice(1).sort(), [['called', i], ['settled', 2]]);
    await destroyAndWait(kestrel, r);
  };

  const warmUp = 20;
  const rounds = 150;
  for (let i = 0; i < warmUp; i++) await round(i);
  global.gc();
  const base = await figures();
  for (let i = warmUp; i < warmUp + rounds; i++) await round(i);
  global.gc();

  // Every host function of every round was let go.
  await watch.collectedAll(labels, 60000);
  // Every environment is gone from the VM: only the anchor's context is left.
  let end = null;
  await waitFor(async () => {
    end = await figures();
    return end.numberOfNativeContexts === 1;
  }, { timeoutMs: 30000, what: 'the environments of the destroyed runtimes to be collected' });
  // The VM keeps no engine reference and no heap from the rounds: one reference left
  // behind per round, or the heap of a few leaked environments, would exceed these.
  const growth = (key) => end[key] - base[key];
  assert.ok(growth('usedGlobalHandlesSize') < 32 * 20, `global handles grew by ${growth('usedGlobalHandlesSize')} bytes`);
  assert.ok(growth('usedHeapSize') < 128 * 1024, `used heap grew by ${growth('usedHeapSize')} bytes`);
  // The process as a whole stays within a generous bound; not under AddressSanitizer,
  // which holds freed memory back in quarantine (up to 256 MB) by design.
  if (!underAddressSanitizer) {
    assert.ok(growth('rss') < 64 * 1024 * 1024, `RSS grew by ${growth('rss') >> 20} MB over ${rounds} rounds`);
  }
  await destroyAndWait(kestrel, anchor);
});
