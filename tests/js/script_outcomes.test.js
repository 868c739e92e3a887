'use strict';
// evaluate and call: a script's outcome comes back to the app through a promise, for
// every way a script can end, and a script's values pass on where app values go.
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { spawnSync } = require('node:child_process');
const { loadModule, log, waitFor, sleep } = require('./helpers/kestrel');
const { runtimes, destroyAndWait, scriptThreadDone } = require('./helpers/calls');

const kestrel = loadModule('kestrel');

test.afterEach(() => runtimes.destroyLeftovers(kestrel));

// How a promise ended, in one comparable shape.
const outcome = (promise) => promise.then((value) => ({ value }), (reason) => ({ reason }));

// A script that runs for 300 ms, and on until its runtime was destroyed (its app call
// then throws).
const loopUntilDestroyed = 'started(); { const end = Date.now() + 300; ' +
  'for (;;) { if (Date.now() >= end) { try { alive() } catch (e) { break } } } }';

// The fields of an Error that tests compare (stack only by a pattern).
const errorFields = (e) => ({ isError: e instanceof Error, name: e.name, message: e.message, code: e.code });

test('evaluate resolves with the completion value, copied as a script value', async () => {
  const r = runtimes.open(kestrel);
  const cases = [
    { source: '1 + 2', expect: 3 },
    { source: '"text"', expect: 'text' },
    { source: 'undefined', expect: undefined },
    { source: 'null', expect: null },
    { source: '({ a: [1, "x", { b: true }] })', expect: { a: [1, 'x', { b: true }] } },
    { source: 'var declared = 5', expect: undefined },
    { source: 'Promise.resolve(7)', expect: 7 },
    { source: '(async () => { await null; return [1, 2]; })()', expect: [1, 2] },
    // A thenable that is not a promise is a plain value: it is not called.
    { source: '({ then: 1, x: 2 })', expect: { then: 1, x: 2 } },
  ];
  for (const c of cases) {
    assert.deepEqual(await outcome(kestrel.evaluate(r.id, c.source)), { value: c.expect }, c.source);
  }
  // One whose then is a function cannot be a promise's value (the app's promise would
  // call it with functions that cannot cross): refused, and the script's then is not run.
  const thenable = await outcome(kestrel.evaluate(r.id, 'globalThis.thenCalled = 0; ({ then(f) { thenCalled++; f(1) } })'));
  assert.equal(thenable.reason.code, 'VALUE_NOT_CLONEABLE');
  assert.equal(await kestrel.evaluate(r.id, 'thenCalled'), 0);
  // As a rejection's reason it is no problem: a reason is not adopted.
  const reason = await outcome(kestrel.evaluate(r.id, 'Promise.reject({ then() { thenCalled++ } })'));
  assert.equal(typeof reason.reason.then, 'function');
  assert.equal(await kestrel.evaluate(r.id, 'thenCalled'), 0);
});

test('evaluate rejects with the script error: name, message, stack and a string code', async () => {
  const r = runtimes.open(kestrel);
  const cases = [
    { source: 'function f() { throw new TypeError("bad input") }\nf()', name: 'thrower.js',
      expect: { isError: true, name: 'TypeError', message: 'bad input', code: undefined }, stack: /thrower\.js:1/ },
    { source: '{ const e = new Error("no plugin"); e.code = "E_PLUGIN"; throw e }', name: 'coded.js',
      expect: { isError: true, name: 'Error', message: 'no plugin', code: 'E_PLUGIN' }, stack: /coded\.js/ },
    { source: '{ const e = new Error("numeric"); e.code = 42; throw e }', name: 'numeric.js',
      expect: { isError: true, name: 'Error', message: 'numeric', code: undefined }, stack: /numeric\.js/ },
    { source: 'let = = 1', name: 'syntax.js',
      expect: { isError: true, name: 'SyntaxError', message: 'Unexpected token \'=\'', code: undefined }, stack: /SyntaxError/ },
    { source: 'Promise.reject(new RangeError("late"))', name: 'rejected.js',
      expect: { isError: true, name: 'RangeError', message: 'late', code: undefined }, stack: /rejected\.js/ },
    { source: '(async () => { await null; throw new Error("async") })()', name: 'async.js',
      expect: { isError: true, name: 'Error', message: 'async', code: undefined }, stack: /async\.js/ },
    // Reading a field runs the script's getter; one that throws leaves the field out.
    { source: '{ const e = new Error("m"); Object.defineProperty(e, "code", { get() { throw 1 } }); throw e }', name: 'getter.js',
      expect: { isError: true, name: 'Error', message: 'm', code: undefined }, stack: /getter\.js/ },
  ];
  for (const c of cases) {
    const { reason } = await outcome(kestrel.evaluate(r.id, c.source, c.name));
    assert.deepEqual(errorFields(reason), c.expect, c.name);
    assert.match(reason.stack, c.stack, c.name);
  }
});

test('evaluate rejects with a thrown value that is not an Error, copied', async () => {
  const r = runtimes.open(kestrel);
  const cases = [
    { source: 'throw 7', expect: 7 },
    { source: 'throw "text"', expect: 'text' },
    { source: 'throw { why: [1, 2] }', expect: { why: [1, 2] } },
    { source: 'Promise.reject(undefined)', expect: undefined },
  ];
  for (const c of cases) {
    assert.deepEqual(await outcome(kestrel.evaluate(r.id, c.source)), { reason: c.expect }, c.source);
  }
});

test('a completion value that cannot cross rejects with the conversion code', async () => {
  const r = runtimes.open(kestrel);
  const cases = [
    { source: 'new Uint8Array(new SharedArrayBuffer(8))', code: 'VALUE_NOT_CLONEABLE' },
    { source: 'let o = {}; for (let i = 0; i < 600; i++) o = { o }; o', code: 'VALUE_TOO_LARGE' },
    { source: 'Promise.resolve(new Uint8Array(new SharedArrayBuffer(8)))', code: 'VALUE_NOT_CLONEABLE' },
  ];
  for (const c of cases) {
    const { reason } = await outcome(kestrel.evaluate(r.id, c.source));
    assert.ok(reason instanceof Error, c.source);
    assert.equal(reason.code, c.code, c.source);
  }
});

test('evaluate refuses a bad request at once, with a code and nothing queued', async () => {
  const r = runtimes.open(kestrel);
  const gone = runtimes.open(kestrel);
  await destroyAndWait(kestrel, gone);
  const cases = [
    { args: [999999, '1'], code: 'RUNTIME_NOT_FOUND' },
    { args: ['1', '1'], code: 'RUNTIME_NOT_FOUND' },
    { args: [gone.id, '1'], code: 'RUNTIME_NOT_FOUND' },
    { args: [r.id, 42], code: 'INVALID_ARGUMENT' },
    { args: [r.id], code: 'INVALID_ARGUMENT' },
    { args: [r.id, '1', 5], code: 'INVALID_ARGUMENT' },
  ];
  for (const c of cases) {
    const promise = kestrel.evaluate(...c.args);
    assert.ok(promise instanceof Promise);
    const { reason } = await outcome(promise);
    assert.equal(reason.code, c.code, JSON.stringify(c.args));
  }
  // A script name left undefined is as one left out.
  assert.equal(await kestrel.evaluate(r.id, '2', undefined), 2);
});

test('evaluate takes its place in the runtime\'s order, global object and naming', async () => {
  const r = runtimes.open(kestrel);
  r.run('globalThis.order = ["run 1"]');
  const first = kestrel.evaluate(r.id, 'order.push("evaluate"); order.slice()');
  r.run('order.push("run 2")');
  assert.deepEqual(await first, ['run 1', 'evaluate']);
  assert.deepEqual(await kestrel.evaluate(r.id, 'order'), ['run 1', 'evaluate', 'run 2']);
  const { reason } = await outcome(kestrel.evaluate(r.id, 'throw new Error("where")'));
  assert.match(reason.stack, /noname_\d+\.js/);
});

test('evaluate stays pending while the script\'s promise is, and settles with it', async () => {
  const r = runtimes.open(kestrel);
  let release;
  kestrel.registerFunction(r.id, 'later', () => new Promise((resolve) => { release = resolve; }));
  let settled = false;
  const pending = kestrel.evaluate(r.id, 'later().then((v) => v * 2)').finally(() => { settled = true; });
  await waitFor(() => release, { what: 'the app promise' });
  await scriptThreadDone(kestrel);
  assert.equal(settled, false);
  release(21);
  assert.equal(await pending, 42);
});

test('a runtime destroyed before the outcome is known rejects with RUNTIME_DESTROYED', async () => {
  const cases = [
    { name: 'queued behind a destroy', source: '1', destroyAt: 'once queued' },
    { name: 'waiting for the script\'s promise', source: 'later()', destroyAt: 'once waiting' },
    { name: 'cut short by a destroy from its own app call', source: 'stop(); 1', destroyAt: 'from the script' },
    // A 300 ms loop destroyed at 50 ms: it completes after the destroy (past 300 ms it
    // goes on until its app call throws, so a slow host cannot let it end first).
    { name: 'still running: a 300 ms loop, destroyed at 50 ms', source: `${loopUntilDestroyed}; "finished"`, destroyAt: 'while running' },
    { name: 'still running, completing with a promise', source: `${loopUntilDestroyed}; Promise.resolve(1)`, destroyAt: 'while running' },
  ];
  for (const c of cases) {
    const r = runtimes.open(kestrel);
    let waiting = false;
    let running = false;
    kestrel.registerFunction(r.id, 'later', () => { waiting = true; return new Promise(() => {}); });
    kestrel.registerFunction(r.id, 'stop', () => { kestrel.destroy(r.id); });
    kestrel.registerFunction(r.id, 'started', () => { running = true; });
    kestrel.registerFunction(r.id, 'alive', () => true);
    const from = log.mark();
    const promise = outcome(kestrel.evaluate(r.id, c.source, 'destroyed.js'));
    if (c.destroyAt === 'once queued') kestrel.destroy(r.id);
    if (c.destroyAt === 'once waiting') {
      await waitFor(() => waiting, { what: 'the script waiting' });
      kestrel.destroy(r.id);
    }
    if (c.destroyAt === 'while running') {
      await waitFor(() => running, { what: 'the script running' });
      await sleep(50);
      kestrel.destroy(r.id);
    }
    runtimes.forget(r);
    const { reason } = await promise;
    assert.equal(reason.code, 'RUNTIME_DESTROYED', c.name);
    await scriptThreadDone(kestrel);
    // The app's own destroy is no script failure: nothing at error level about it.
    assert.deepEqual(log.find(/RunJavaScript|Evaluate|JSVMCallFunction/, from).filter((m) => / failed/.test(m)), [], c.name);
  }
});

test('a worker that ends before the outcome is known: its requests go without touching it', async () => {
  const source = `
    const { parentPort } = require('node:worker_threads');
    const { loadModule } = require(${JSON.stringify(path.join(__dirname, 'helpers', 'kestrel'))});
    const kestrel = loadModule('kestrel');
    const id = kestrel.create();
    kestrel.registerFunction(id, 'later', () => new Promise(() => {}));
    kestrel.registerFunction(id, 'ready', () => { parentPort.postMessage('waiting'); });
    kestrel.evaluate(id, 'ready(); later()').catch(() => {});
    kestrel.evaluate(id, 'ready(); 1').catch(() => {});
    kestrel.evaluate(id, 'for (let i = 0; i < 1e6; i++); 2').catch(() => {});`;
  const worker = new Worker(source, { eval: true });
  await new Promise((resolve) => worker.once('message', resolve));
  await worker.terminate();
  // The process goes on, and so do other runtimes.
  const r = runtimes.open(kestrel);
  assert.equal(await kestrel.evaluate(r.id, '"still here"'), 'still here');
});

test('call resolves with what the script function returns and rejects as evaluate does', async () => {
  const r = runtimes.open(kestrel);
  const fns = await kestrel.evaluate(r.id, `({
    add: (a, b) => a + b,
    later: async (x) => { await null; return { x }; },
    fail: () => { const e = new Error("from plugin"); e.code = "E_X"; throw e; },
    rejects: () => Promise.reject(3),
    self: function () { return this === globalThis; },
    shared: () => new Uint8Array(new SharedArrayBuffer(4)),
  })`);
  assert.equal(await kestrel.call(fns.add, 2, 3), 5);
  assert.deepEqual(await kestrel.call(fns.later, 'y'), { x: 'y' });
  assert.equal(await kestrel.call(fns.self), true);
  const failed = await outcome(kestrel.call(fns.fail));
  assert.deepEqual(errorFields(failed.reason), { isError: true, name: 'Error', message: 'from plugin', code: 'E_X' });
  assert.deepEqual(await outcome(kestrel.call(fns.rejects)), { reason: 3 });
  assert.equal((await outcome(kestrel.call(fns.shared))).reason.code, 'VALUE_NOT_CLONEABLE');
  // Called directly, the function stays fire and forget.
  assert.equal(fns.add(1, 2), undefined);
  // Many calls at once, each with its own answer.
  const answers = await Promise.all(Array.from({ length: 50 }, (_, i) => kestrel.call(fns.add, i, i)));
  assert.deepEqual(answers, Array.from({ length: 50 }, (_, i) => 2 * i));
});

test('call refuses what is not a script function, and arguments as a plain call does', async () => {
  const r = runtimes.open(kestrel);
  const f = await kestrel.evaluate(r.id, '(x) => x');
  const cases = [
    { args: [], code: 'INVALID_ARGUMENT' },
    { args: [() => 1], code: 'INVALID_ARGUMENT' },
    { args: [{}], code: 'INVALID_ARGUMENT' },
    { args: [42], code: 'INVALID_ARGUMENT' },
    { args: [f, new Uint8Array(new SharedArrayBuffer(4))], code: 'VALUE_NOT_CLONEABLE', message: /^argument 1: / },
  ];
  for (const c of cases) {
    const { reason } = await outcome(kestrel.call(...c.args));
    assert.equal(reason.code, c.code);
    if (c.message) assert.match(reason.message, c.message);
  }
  assert.throws(() => f(new Uint8Array(new SharedArrayBuffer(4))), { code: 'VALUE_NOT_CLONEABLE' });
});

test('call of a destroyed runtime\'s function, or one destroyed under it, rejects with RUNTIME_DESTROYED', async () => {
  const r = runtimes.open(kestrel);
  let waiting = false;
  kestrel.registerFunction(r.id, 'later', () => { waiting = true; return new Promise(() => {}); });
  const [f, g] = await kestrel.evaluate(r.id, '[() => later(), () => 1]');
  const pending = outcome(kestrel.call(f));
  await waitFor(() => waiting, { what: 'the call waiting' });
  await destroyAndWait(kestrel, r);
  runtimes.forget(r);
  assert.equal((await pending).reason.code, 'RUNTIME_DESTROYED');
  assert.equal((await outcome(kestrel.call(g))).reason.code, 'RUNTIME_DESTROYED');
});

test('a script function passes on: back to its own runtime as itself, to another runtime refused', async () => {
  const a = runtimes.open(kestrel);
  const b = runtimes.open(kestrel);
  const [kept, isKept] = await kestrel.evaluate(a.id, 'globalThis.kept = function kept() {}; [kept, (g) => g === kept]');
  assert.equal(await kestrel.call(isKept, kept), true);
  assert.equal(await kestrel.call(isKept, { nested: [kept] }.nested[0]), true);
  // An app function that echoes its argument hands the same function back.
  kestrel.registerFunction(a.id, 'echo', (v) => v);
  assert.equal(await kestrel.evaluate(a.id, 'const h = () => 1; echo(h) === h && echo([h])[0] === h'), true);
  // Another runtime: refused as a value it cannot take, whichever way it goes.
  const inB = await kestrel.evaluate(b.id, '(x) => typeof x');
  const refused = await outcome(kestrel.call(inB, kept));
  assert.equal(refused.reason.code, 'VALUE_NOT_CLONEABLE');
  kestrel.registerFunction(b.id, 'fromA', () => kept);
  const thrown = await outcome(kestrel.evaluate(b.id, 'fromA()'));
  assert.equal(thrown.reason.code, 'VALUE_NOT_CLONEABLE');
  // Plain values of one runtime pass to another whole.
  const data = await kestrel.evaluate(a.id, '({ list: [1, "two"], deep: { ok: true } })');
  assert.equal(await kestrel.call(inB, data), 'object');
  const echoB = await kestrel.evaluate(b.id, '(d) => d');
  assert.deepEqual(await kestrel.call(echoB, data), { list: [1, 'two'], deep: { ok: true } });
});

test('an unhandled rejection in a script is logged with its stack; a handled one is not', async () => {
  const r = runtimes.open(kestrel);
  const cases = [
    { source: 'Promise.reject(new Error("lost one"))', name: 'lost.js',
      expect: new RegExp(`^\\[OrvoAppRuntime\\]\\[\\d+\\] JT:Unhandled promise rejection in runtime ${r.id}: Error: lost one\\\\n\\s+at lost\\.js`) },
    { source: '(async function plugin() { await null; throw new TypeError("async lost") })()', name: 'async_lost.js',
      expect: /JT:Unhandled promise rejection in runtime \d+: TypeError: async lost\\n\s+at plugin \(async_lost\.js/ },
    { source: 'Promise.reject(42)', name: 'number.js', expect: /JT:Unhandled promise rejection in runtime \d+: 42$/ },
  ];
  for (const c of cases) {
    const from = log.mark();
    r.run(c.source, c.name);
    const [line] = await log.waitFor('JT:Unhandled promise rejection', { from });
    assert.match(line, c.expect, c.name);
    const raw = log.lines().find((l) => l.includes('JT:Unhandled promise rejection') && l.includes(String(line).split('\n')[0].slice(-20)));
    assert.match(raw, /^E /, 'at error level');
  }
  const from = log.mark();
  r.run('const p = Promise.reject(new Error("caught")); p.catch(() => {})', 'caught.js');
  await kestrel.evaluate(r.id, 'Promise.reject(new Error("evaluate waits for it"))').catch(() => {});
  await kestrel.evaluate(r.id, '(async () => { try { await Promise.reject(1) } catch {} })()');
  await scriptThreadDone(kestrel);
  assert.deepEqual(log.find('JT:Unhandled promise rejection', from), []);
});

test('an app call answered before destroy returns its answer; later calls throw; the outcome is RUNTIME_DESTROYED; nothing is logged as an error', async () => {
  const r = runtimes.open(kestrel);
  const answered = [];
  // done answers, and the app destroys the runtime right after (before the script goes on).
  kestrel.registerFunction(r.id, 'done', (v) => {
    answered.push(v);
    queueMicrotask(() => kestrel.destroy(r.id));
    return v + 1;
  });
  const from = log.mark();
  const fromLine = log.lines().length;
  const result = outcome(kestrel.evaluate(r.id, `
    const first = done(42);
    let second;
    try { done(first) } catch (e) { second = e.code }
    [first, second]`, 'plugin.js'));
  runtimes.forget(r);
  // Its completion came after the destroy: the app is told the runtime went, not handed
  // what the script ended with.
  assert.equal((await result).reason.code, 'RUNTIME_DESTROYED');
  assert.deepEqual(answered, [42]);
  await scriptThreadDone(kestrel);

  // The same through runJavaScript: the script is cut short by its second call, and
  // that is logged below error level.
  const s = runtimes.open(kestrel);
  kestrel.registerFunction(s.id, 'done', (v) => { answered.push(v); queueMicrotask(() => kestrel.destroy(s.id)); return v; });
  s.run('done(done(1) + 1)', 'cut.js');
  runtimes.forget(s);
  const [cut] = await log.waitFor('JT:RunJavaScript cut.js cut short: its app destroyed the runtime', { from });
  assert.match(cut, /CALLBACK_INVALID|callback has been replaced or destroyed/);
  assert.deepEqual(answered, [42, 1]);
  await scriptThreadDone(kestrel);
  assert.deepEqual(log.lines().slice(fromLine).filter((l) => /^E /.test(l)), []);
});

test('a call still running when its runtime is destroyed rejects with RUNTIME_DESTROYED', async () => {
  const r = runtimes.open(kestrel);
  let running = false;
  kestrel.registerFunction(r.id, 'started', () => { running = true; });
  kestrel.registerFunction(r.id, 'alive', () => true);
  const f = await kestrel.evaluate(r.id, `() => { ${loopUntilDestroyed}; return "finished" }`);
  const pending = outcome(kestrel.call(f));
  await waitFor(() => running, { what: 'the function running' });
  await sleep(50);
  kestrel.destroy(r.id);
  runtimes.forget(r);
  assert.equal((await pending).reason.code, 'RUNTIME_DESTROYED');
  await scriptThreadDone(kestrel);
});

test('evaluate and call that reject leave no error-level line in the log', async () => {
  const r = runtimes.open(kestrel);
  kestrel.registerFunction(r.id, 'appThrows', () => { throw new Error('from the app'); });
  const cases = [
    { source: 'let = = 1', code: undefined },
    { source: 'throw new TypeError("thrown")' },
    { source: 'throw 7' },
    { source: 'null.missing' },
    { source: 'Promise.reject(new Error("rejected"))' },
    { source: '(async () => { await null; throw new RangeError("later") })()' },
    { source: 'new TextDecoder("latin1")' },
    { source: 'btoa("\\u0100")' },
    { source: 'setTimeout("code")' },
    { source: 'queueMicrotask(1)' },
    { source: 'new TextDecoder("utf-8", { fatal: true }).decode(new Uint8Array([0xff]))' },
    // Getters of the error that throw, and a species constructor that throws in then().
    { source: '{ const e = new Error("m"); Object.defineProperty(e, "message", { get() { throw 1 } }); throw e }' },
    { source: 'class P extends Promise { static get [Symbol.species]() { throw new Error("species") } }; P.resolve(1)' },
    // Refused completions.
    { source: '({ then(f) { f(1) } })', code: 'VALUE_NOT_CLONEABLE' },
    { source: 'new Uint8Array(new SharedArrayBuffer(4))', code: 'VALUE_NOT_CLONEABLE' },
    { source: 'Promise.resolve([new Uint8Array(new SharedArrayBuffer(4))])', code: 'VALUE_NOT_CLONEABLE' },
  ];
  const fromLine = log.lines().length;
  for (const c of cases) {
    const evaluated = await outcome(kestrel.evaluate(r.id, c.source, 'rejects.js'));
    assert.ok('reason' in evaluated, c.source);
    if (c.code) assert.equal(evaluated.reason.code, c.code, c.source);
    if (/^let/.test(c.source)) continue;
    const f = await kestrel.evaluate(r.id, `() => { return eval(${JSON.stringify(c.source)}) }`);
    const called = await outcome(kestrel.call(f));
    assert.ok('reason' in called, `call: ${c.source}`);
    if (c.code) assert.equal(called.reason.code, c.code, `call: ${c.source}`);
  }
  await scriptThreadDone(kestrel);
  assert.deepEqual(log.lines().slice(fromLine).filter((l) => /^E /.test(l)), []);
});

test('an error\'s message, stack and code cross whole, within the string bytes of a crossing', async () => {
  const r = runtimes.open(kestrel);
  const long = 70000;
  const source = `{ const e = new Error("m".repeat(${long})); e.code = "c".repeat(${long}); throw e }`;
  const { reason } = await outcome(kestrel.evaluate(r.id, source));
  assert.equal(reason.message, 'm'.repeat(long));
  assert.equal(reason.code, 'c'.repeat(long));
  assert.ok(reason.stack.startsWith(`Error: ${'m'.repeat(long)}\n`));
  const f = await kestrel.evaluate(r.id, `() => Promise.reject(new Error("é".repeat(${long})))`);
  assert.equal((await outcome(kestrel.call(f))).reason.message, 'é'.repeat(long));

  // Past the string bytes of one crossing (lowered for the child), VALUE_TOO_LARGE as
  // any value; within them, whole.
  const child = `
    const { loadModule } = require(${JSON.stringify(require.resolve('./helpers/kestrel'))});
    const kestrel = loadModule('kestrel');
    const id = kestrel.create();
    const settle = (p) => p.then((v) => ['value', v], (e) => ['reason', e.code, e.code ? e.message : e.message.length]);
    (async () => {
      const out = [];
      out.push(await settle(kestrel.evaluate(id, 'throw new Error("x".repeat(3000))')));
      out.push(await settle(kestrel.evaluate(id, '{ const e = new Error("x".repeat(500)); e.stack = "s".repeat(600); throw e }')));
      out.push(await settle(kestrel.evaluate(id, 'throw "x".repeat(3000)')));
      console.log(JSON.stringify(out));
      kestrel.destroy(id);
    })();`;
  const result = spawnSync(process.execPath, ['-e', child], {
    env: { ...process.env, KESTREL_VALUE_STRING_LIMIT: '2048', KESTREL_LOG_FILE: `${log.path}.fields-child` },
    encoding: 'utf8',
    timeout: 120000,
  });
  assert.ifError(result.error);
  assert.equal(result.status, 0, result.stderr);
  const tooLarge = 'value too large to cross whole: more than 2048 bytes of strings';
  assert.deepEqual(JSON.parse(result.stdout.trim().split('\n').pop()), [
    ['reason', 'VALUE_TOO_LARGE', tooLarge],
    ['reason', null, 500],
    ['reason', 'VALUE_TOO_LARGE', tooLarge],
  ]);
});

test('after 100,000 evaluates that complete with a promise, RSS is back within 5 %', async () => {
  // In a child, so that under AddressSanitizer freed memory is not held in quarantine.
  // There the sanitizer's own bookkeeping grows the process with every allocation, so
  // the allocator's live bytes stand for RSS; elsewhere both are checked.
  const child = `
    const { loadModule } = require(${JSON.stringify(require.resolve('./helpers/kestrel'))});
    const kestrel = loadModule('kestrel');
    const probe = loadModule('leak_probe');
    const id = kestrel.create();
    const batch = async (count) => {
      for (let done = 0; done < count; done += 100) {
        await Promise.all(Array.from({ length: 100 }, (_, i) => kestrel.evaluate(id, 'Promise.resolve(' + i + ')')));
      }
    };
    // The lowest of a few readings after collections in both engines.
    const settled = async () => {
      let rss = Infinity;
      let heap = Infinity;
      for (let i = 0; i < 5; i++) {
        await kestrel.evaluate(id, 'gc()');
        global.gc();
        await new Promise((resolve) => setTimeout(resolve, 20));
        rss = Math.min(rss, process.memoryUsage().rss);
        heap = Math.min(heap, probe.heapInUse());
      }
      return { rss, heap };
    };
    // The warm-up brings the allocators' pools to their working size.
    (async () => {
      await batch(50000);
      const base = await settled();
      await batch(100000);
      const end = await settled();
      console.log(JSON.stringify({ base, end, sanitized: probe.sanitized }));
      kestrel.destroy(id);
    })();`;
  const asan = process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:` : '';
  const result = spawnSync(process.execPath, ['--expose-gc', '-e', child], {
    env: {
      ...process.env,
      ASAN_OPTIONS: `${asan}quarantine_size_mb=0:detect_leaks=0`,
      KESTREL_LOG_FILE: `${log.path}.rss-child`,
    },
    encoding: 'utf8',
    timeout: 540000,
  });
  assert.ifError(result.error);
  assert.equal(result.status, 0, result.stderr);
  const { base, end, sanitized } = JSON.parse(result.stdout.trim().split('\n').pop());
  const mb = (bytes) => (bytes / 1048576).toFixed(1);
  assert.ok(end.heap <= base.heap * 1.05, `live heap went from ${mb(base.heap)} MB to ${mb(end.heap)} MB`);
  if (!sanitized) assert.ok(end.rss <= base.rss * 1.05, `RSS went from ${mb(base.rss)} MB to ${mb(end.rss)} MB`);
});
