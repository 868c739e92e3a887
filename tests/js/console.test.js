'use strict';
// console in a runtime: one line per call in the app's log, at the method's level, with
// the runtime id; values formatted without running any of their code, and bounded.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, log } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');

const kestrel = loadModule('kestrel');
const r = new ScriptRuntime(kestrel);
test.after(() => r.destroy());

const CUT_MARK = ' …[line cut]';

// Runs source in r and returns the console message it logged (the text after
// "JT:Console <id>: "), which must contain the marker the source logs last.
async function logged(source, marker = 'END') {
  const from = log.mark();
  r.run(source);
  const [message] = await log.waitFor(`JT:Console ${r.id}: `, { from });
  assert.ok(message.includes(marker) || message.includes(CUT_MARK.trim()), message);
  return message.slice(message.indexOf(`JT:Console ${r.id}: `) + `JT:Console ${r.id}: `.length);
}

test('each method writes one line at its own log level, in the system format with the runtime id', async () => {
  const cases = [
    ['log', 'I'], ['info', 'I'], ['debug', 'D'], ['warn', 'W'], ['error', 'E'], ['trace', 'I'],
  ];
  for (const [method, level] of cases) {
    const marker = `level-of-${method}`;
    r.run(`console.${method}(${JSON.stringify(marker)})`);
    await log.waitFor(marker);
    const lines = log.lines().filter((l) => l.includes(marker));
    assert.equal(lines.length, 1, method);
    assert.match(lines[0],
      // console.trace's stack follows on the same line, its breaks escaped.
      new RegExp(`^${level} 00000/JS_RUNTIME: \\[OrvoAppRuntime\\]\\[\\d+\\] JT:Console ${r.id}: (Trace: )?${marker}(\\\\n\\s+at .*)?$`),
      method);
  }
});

test('arguments read as a developer expects them', async () => {
  const cases = [
    ['"plain", "words"', 'plain words'],
    ['1, -0, 1.5, NaN, -Infinity, 2n ** 64n', '1 -0 1.5 NaN -Infinity 18446744073709551616n'],
    ['true, null, undefined, Symbol("tag")', 'true null undefined Symbol(tag)'],
    ['["a", 1, [2, [3, [4]]]]', "[ 'a', 1, [ 2, [ 3, [Array] ] ] ]"],
    ['{ a: 1, "b-c": "x\'y", nested: { deeper: { deepest: {} } } }', "{ a: 1, 'b-c': 'x\\'y', nested: { deeper: { deepest: [Object] } } }"],
    ['[1, , , 4], [], {}', '[ 1, <2 empty items>, 4 ] [] {}'],
    ['new Uint8Array([1, 255]), new Float64Array([0.5]), new ArrayBuffer(3)',
      'Uint8Array(2) [ 1, 255 ] Float64Array(1) [ 0.5 ] ArrayBuffer { byteLength: 3 }'],
    ['function named() {}, () => {}, class K {}', '[Function: named] [Function (anonymous)] [Function: K]'],
    ['"%s is %d years, %i%%, %f", "Ada", 36.9, 7.9, 0.25, "extra"', 'Ada is 36 years, 7%, 0.25 extra'],
    ['"%o and %c%s", { a: [1] }, "color: red", "styled"', '{ a: [ 1 ] } and styled'],
    ['"%s left over %s", "one"', 'one left over'],
    ['"%d%%, %j, %", 5', '5%, %j, %'],
    ['Promise.resolve(1)', 'Promise { … }'],
  ];
  for (const [args, expected] of cases) {
    assert.equal(await logged(`console.log(${args}, "END")`), `${expected} END`, args);
  }
  const error = await logged('function thrower() { return new TypeError("bad input") }\nconsole.error(thrower(), "END")');
  assert.match(error, /^TypeError: bad input\\n\s+at thrower \(noname_\d+\.js:1:29\)/);
});

test('formatting never runs the value\'s code', async () => {
  // Every trap, accessor and conversion a formatter could touch reports "RAN".
  const source = `
    const ran = (what) => () => { report('RAN ' + what); return 1; };
    const traps = {};
    for (const t of ['get', 'has', 'ownKeys', 'getOwnPropertyDescriptor', 'getPrototypeOf', 'apply'])
      traps[t] = ran('proxy ' + t);
    const proxy = new Proxy({ a: 1 }, traps);
    const proxiedArray = new Proxy([1, 2], traps);
    const proxiedFunction = new Proxy(function f() {}, traps);
    const accessors = { get g() { return ran('getter')(); }, set s(v) { ran('setter')(); },
      get both() { return ran('both')(); }, set both(v) {},
      toString: ran('toString'), valueOf: ran('valueOf'), toJSON: ran('toJSON'),
      [Symbol.toPrimitive]: ran('toPrimitive'), [Symbol.toStringTag]: 'Tagged' };
    const arrayWithGetter = [1, 2];
    Object.defineProperty(arrayWithGetter, 1, { get: ran('index getter'), enumerable: true });
    Object.defineProperty(Array.prototype, 5, { get: ran('inherited index'), configurable: true });
    const holey = [1]; holey.length = 8;
    const onProxy = Object.create(proxy);
    const error = new Error('quiet'); Object.defineProperty(error, 'message', { get: ran('message') });
    Object.prototype.hasOwnProperty = ran('replaced hasOwnProperty');
    Object.prototype.__lookupGetter__ = ran('replaced __lookupGetter__');
    String.prototype.toString = ran('String toString');
    globalThis.String = ran('replaced String');
    function namedLater() {}
    Object.defineProperty(namedLater, 'name', { get: ran('name getter') });
    console.log(proxy, proxiedArray, proxiedFunction, accessors, arrayWithGetter, holey, onProxy, namedLater,
      Symbol('still'), 'END');
    Error.prepareStackTrace = ran('prepareStackTrace');
    console.log(error, 'END2');
    delete Array.prototype[5];
    report('done');`;
  // A runtime of its own: the script replaces built-ins for good.
  const h = new ScriptRuntime(kestrel);
  test.after(() => h.destroy());
  const from = log.mark();
  h.run(source, 'hostile.js');
  await h.reported(1);
  assert.deepEqual(h.reports, ['done']);
  const [first] = log.find(`JT:Console ${h.id}: [Proxy]`, from);
  assert.ok(first, 'the first line is logged');
  assert.ok(first.includes('[Proxy] [Proxy] [Function: Proxy] { g: [Getter], s: [Setter], both: [Getter/Setter], ' +
    'toString: [Function: ], valueOf: [Function: ], toJSON: [Function: ] }'.replace(/\[Function: \]/g, '[Function (anonymous)]')), first);
  assert.ok(first.includes('[ 1, [Getter] ] [ 1, <7 empty items> ] {} [Function (anonymous)] Symbol(still) END'), first);
  const [second] = log.find('END2', from);
  assert.match(second, /JT:Console \d+: Error: \[Getter\] END2$/, 'a message getter and prepareStackTrace are left alone');
});

test('cycles, huge containers and long text stay bounded', async () => {
  const cycle = await logged('const a = { name: "a" }; a.self = a; a.list = [a, { back: a }]; console.log(a, "END")');
  assert.equal(cycle, "{ name: 'a', self: [Circular], list: [ [Circular], { back: [Circular] } ] } END");

  const huge = await logged('console.log(new Array(1e7).fill(7), "END")');
  assert.match(huge, /^\[ (7, ){99}7, \.\.\. 9999900 more items \] END$/);

  const sparse = await logged('const s = []; s[1e9] = 1; console.log(s, "END")');
  assert.match(sparse, /^\[ <100 empty items>, \.\.\. 999999901 more items \] END$/);

  const manyKeys = await logged('const o = {}; for (let i = 0; i < 5000; i++) o["k" + i] = i; console.log(o, "END")');
  assert.match(manyKeys, /^\{ k0: 0, k1: 1, .* k49: 49, \.\.\. 4950 more properties \} END$/);

  const bigTyped = await logged('console.log(new Uint8Array(1e6), "END")');
  assert.match(bigTyped, /^Uint8Array\(1000000\) \[ (0, ){99}0, \.\.\. 999900 more items \] END$/);

  for (const source of ['console.log("x".repeat(1e6))', 'console.log(["é".repeat(1e6)])',
    'console.log(Array.from({ length: 100 }, () => "y".repeat(100)))']) {
    const text = await logged(source, CUT_MARK.trim());
    assert.ok(text.endsWith(CUT_MARK), source);
    assert.ok(Buffer.byteLength(text) <= 4000 + Buffer.byteLength(CUT_MARK), `${source}: ${Buffer.byteLength(text)} bytes`);
    assert.ok(!text.includes('\uFFFD'), 'never cut inside a character');
  }
});

test('console.trace shows the script\'s own stack, its first frame the calling line', async () => {
  const from = log.mark();
  r.run('function inner() { console.trace("where", 1) }\nfunction outer() { inner() }\nouter()', 'traced.js');
  const [message] = await log.waitFor('Trace: where 1', { from });
  assert.match(message, /Trace: where 1\\n\s+at inner \(traced\.js:1:28\)\\n\s+at outer \(traced\.js:2:20\)/);
});

test('a console method that is taken out or called on another object still logs', async () => {
  const text = await logged('const { warn } = console; warn.call(null, "detached", "END")');
  assert.equal(text, 'detached END');
  const replaced = await logged('console.log = () => {}; console.info("END")');
  assert.equal(replaced, 'END');
});
