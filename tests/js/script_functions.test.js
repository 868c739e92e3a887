'use strict';
// Script functions handed to the host: one host function per script function while it
// lives, fire-and-forget calls that run on the script thread in call order, failures
// that only reach the log, and engine references that go once the host lets go.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, waitFor } = require('./helpers/kestrel');
const { CollectionWatch } = require('./helpers/gc');
const { runtimes, destroyAndWait, entries, threadOf, scriptThreadDone } = require('./helpers/calls');

const kestrel = loadModule('kestrel');

test.afterEach(() => runtimes.destroyLeftovers(kestrel));

const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

// Nothing else lives in this process between the tests, so the VM goes with the last
// runtime and the statistics are refused from then on.
async function vmReleased() {
  await waitFor(() => kestrel.getHeapStatistics().then(() => false, () => true), { what: 'the VM to be released' });
}

test('one script function is one host function while that lives; once collected, a new one stands for it', async () => {
  const r = runtimes.open(kestrel);
  const watch = new CollectionWatch();
  r.run('globalThis.f = function (tag) { report(["ran", tag]) }; globalThis.make = () => () => 0');

  await (async () => {
    const [a, b, c1, c2] = await r.eval('report([f, f, make(), make()])');
    const again = await r.eval('report(f)');
    assert.equal(typeof a, 'function');
    assert.equal(b, a, 'twice in one value');
    assert.equal(again, a, 'again in a later call');
    assert.notEqual(c1, c2, 'two closures of one source are two functions');
    a.marked = true;
    watch.watch(a, 'first');
  })();
  r.reports.length = 0;
  await watch.collectedAll(['first']);

  const renewed = await r.eval('report(f)');
  assert.equal(typeof renewed, 'function');
  assert.equal(renewed.marked, undefined, 'a new host function');
  assert.equal(await r.eval('report(f)'), renewed);
  renewed('after');
  assert.deepEqual((await r.reported(3))[2], ['ran', 'after']);
  await destroyAndWait(kestrel, r);
});

test('a call returns undefined at once and runs later on the script thread, in call order', async () => {
  const r = runtimes.open(kestrel);
  const [f, g] = await r.eval(`report([
    function (i) { report(['f', i]); return 'dropped' },
    async function (i) { report(['g', i]); return 'dropped too' },
  ])`);

  // Called while the script thread itself waits for this host function: a call that
  // waited for the script thread could not return here.
  const returned = [];
  kestrel.registerFunction(r.id, 'hold', () => {
    returned.push(f('inside'), g('inside'));
  });
  r.reports.length = 0;
  r.run('hold(); report("script went on")');
  assert.deepEqual(await r.reported(3), ['script went on', ['f', 'inside'], ['g', 'inside']]);
  assert.deepEqual(returned, [undefined, undefined]);

  r.reports.length = 0;
  const expected = [];
  for (let i = 0; i < 60; i++) {
    const [fn, name] = i % 3 === 0 ? [g, 'g'] : [f, 'f'];
    assert.equal(fn(i), undefined);
    expected.push([name, i]);
  }
  assert.deepEqual(await r.reported(expected.length), expected);
  await destroyAndWait(kestrel, r);
});

test('arguments are converted and passed in order, with the global object as this', async () => {
  const r = runtimes.open(kestrel);
  // Strict, so that this is what the call passes.
  const probe = await r.eval(`report(function () {
    'use strict';
    report([arguments.length, Array.from(arguments), this === globalThis]);
  })`);
  const cases = [
    { name: 'no arguments', args: [] },
    { name: 'one undefined', args: [undefined] },
    { name: 'scalars', args: [1.5, 'two', true, false, null, '', -7] },
    { name: 'containers', args: [{ a: [1, { b: 'c' }] }, [1, 'x', [null, undefined]]] },
    { name: 'twelve', args: Array.from({ length: 12 }, (_, i) => `arg${i}`) },
  ];
  for (const c of cases) {
    const before = r.reports.length;
    assert.equal(probe(...c.args), undefined, c.name);
    await r.reported(before + 1);
    assert.deepEqual(r.reports[before], [c.args.length, c.args, true], c.name);
  }
  await destroyAndWait(kestrel, r);
});

test('a script function that throws logs the failure on the script thread and nothing more', async () => {
  const r = runtimes.open(kestrel);
  r.run(`globalThis.throwers = {
    error: function boom() { throw new Error('kaboom') },
    typeError: function () { return null.missing },
    number: () => { throw 5 },
    string: () => { throw 'plain text' },
    object: () => { throw { toString() { return 'custom text' } } },
    numericStack: () => { const e = new Error('no stack'); e.stack = 42; throw e },
    rejected: async () => { throw new Error('async failures stay in the promise') },
  }`, 'throwers.js');
  const fns = await r.eval('report(throwers)');
  const cases = [
    // One line: the stack's breaks are escaped.
    { name: 'error', text: /^Error: kaboom\\n\s+at boom \(throwers\.js:\d+:\d+\)/ },
    { name: 'typeError', text: /^TypeError: Cannot read properties of null \(reading 'missing'\)\\n\s+at .*throwers\.js:\d+:\d+/ },
    { name: 'number', text: /^5$/ },
    { name: 'string', text: /^plain text$/ },
    // Described as console shows it: its toString is not called.
    { name: 'object', text: /^\{ toString: \[Function: toString\] \}$/ },
    { name: 'numericStack', text: /^Error: no stack$/ },
  ];
  for (const c of cases) {
    const from = entries.mark();
    assert.equal(fns[c.name](), undefined, c.name);
    const [message] = await entries.waitFor(`JT:NAPICallback run failed in runtime ${r.id}: `, { from });
    const m = /^\[OrvoAppRuntime\]\[\d+\] JT:NAPICallback run failed in runtime \d+: OH_JSVM_CallFunction failed (.*)$/s.exec(message);
    assert.ok(m, `${c.name}: ${message}`);
    assert.match(m[1], c.text, c.name);
    assert.notEqual(threadOf(message), process.pid, `${c.name}: logged on the script thread`);
    await scriptThreadDone(kestrel);
    const failures = entries.find(/ <- /, from);
    assert.equal(failures.length, 1, `${c.name}: ${failures.join(' | ')}`);
    assert.match(failures[0], /^\[OrvoAppRuntime\]\[\d+\] 10 <- .*OH_JSVM_CallFunction\(.* at \S+script_function\.cpp:\d+$/);
  }

  // A promise that the function returns is dropped, rejected or not.
  const from = entries.mark();
  fns.rejected();
  assert.equal(await r.eval('report("still here")'), 'still here');
  assert.deepEqual(entries.find(/NAPICallback|<- /, from), []);

  // Every failed call ended its turn: the runtime closes as soon as it is destroyed.
  await destroyAndWait(kestrel, r);
  await vmReleased();
});

test('thousands of script functions handed over are released again once the host lets go', async () => {
  const r = runtimes.open(kestrel);
  const count = 2000;
  // A call from a script into the host, with nothing else queued for the script thread,
  // prunes the functions that the host no longer holds; then the VM's figure is read.
  const usedHandles = async () => {
    await r.eval('report(0)');
    return (await kestrel.getHeapStatistics()).usedGlobalHandlesSize;
  };
  const start = await usedHandles();
  let used = start;
  // Collects host garbage and prunes until the figure is at most limit.
  const handlesFallTo = (limit, what) => waitFor(async () => {
    global.gc();
    await nextTurn();
    used = await usedHandles();
    return used <= limit;
  }, { timeoutMs: 60000, what }).catch((e) => {
    throw new Error(`${e.message}: ${used} bytes of handles used, ${limit} expected`);
  });

  let fns = await r.eval(`report(Array.from({ length: ${count} }, (_, i) => function () { report(['ran', i]) }))`);
  assert.equal(fns.length, count);
  assert.equal(new Set(fns).size, count);
  const held = await usedHandles();
  const perFunction = (held - start) / count;
  assert.ok(perFunction >= 8, `one engine reference per function held (${start} -> ${held} bytes)`);

  // Let go of nine in ten: exactly those go, the rest stay callable.
  let kept = fns.filter((_, i) => i % 10 === 0);
  fns = null;
  r.reports.length = 0;
  const keptFloor = start + kept.length * perFunction;
  await handlesFallTo(keptFloor + count * perFunction * 0.02, 'the released functions\' references to go');
  assert.ok(used >= keptFloor - count * perFunction * 0.02, `the kept functions keep theirs (${used} bytes used)`);
  r.reports.length = 0;
  kept[kept.length - 1]();
  assert.deepEqual((await r.reported(1))[0], ['ran', count - 10]);

  kept = null;
  r.reports.length = 0;
  await handlesFallTo(start + count * perFunction * 0.02, 'every reference to go');
  await destroyAndWait(kestrel, r);
});

test('script functions the host drops are released while host promise continuations keep the script thread busy', async () => {
  const r = runtimes.open(kestrel);
  const count = 3000;
  // tick() returns a host promise whose continuation queues the next script turn at
  // once, so a host call never returns to an idle script thread; two chains keep the
  // queue from running dry between them.
  let busy = true;
  let ticks = 0;
  kestrel.registerFunction(r.id, 'tick', () => {
    ticks += 1;
    return Promise.resolve(ticks).then((n) => {
      if (busy) r.run('tick()');
      return n;
    });
  });
  r.run('tick()');
  r.run('tick()');
  const usedHandles = async () => (await kestrel.getHeapStatistics()).usedGlobalHandlesSize;
  await waitFor(() => ticks > 10, { what: 'the script thread to be kept busy' });
  const start = await usedHandles();

  let fns = await r.eval(`report(Array.from({ length: ${count} }, (_, i) => function () { return i; }))`);
  assert.equal(new Set(fns).size, count);
  const held = await usedHandles();
  const perFunction = (held - start) / count;
  assert.ok(perFunction >= 8, `one engine reference per function held (${start} -> ${held} bytes)`);

  fns = null;
  r.reports.length = 0;
  const ticksBefore = ticks;
  let used = held;
  const limit = start + count * perFunction * 0.05;
  await waitFor(async () => {
    global.gc();
    await nextTurn();
    used = await usedHandles();
    return used <= limit;
  }, { timeoutMs: 60000, what: 'the dropped functions\' references to go' }).catch((e) => {
    throw new Error(`${e.message}: ${used} bytes of handles used, at most ${limit} expected`);
  });
  assert.ok(ticks > ticksBefore, 'the script thread was kept busy all along');
  busy = false;
  await destroyAndWait(kestrel, r);
});
