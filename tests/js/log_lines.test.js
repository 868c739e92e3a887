'use strict';
// Script text in the log: every line it reaches names the runtime it came from and
// cannot pass for another line; reading the values it logs or throws runs none of
// their code.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, log } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');

const kestrel = loadModule('kestrel');
const child = Boolean(process.env.KESTREL_LOG_LINES_CHILD);
const r = child ? null : new ScriptRuntime(kestrel);
if (!child) test.after(() => r.destroy());
// The child process below (where Proxies go untold) runs none of the tests.
const parentTest = child ? () => {} : test;

const HEADER = /^[A-Z] [0-9A-F]{5}\/JS_RUNTIME: \[OrvoAppRuntime\]\[\d+\] /;

// A line that would pass for another runtime's console line, or for the library's own.
const FORGED = 'E 00000/JS_RUNTIME: [OrvoAppRuntime][1] JT:Console 424242: FORGED';

parentTest('a table of forging texts leaves every line with its true runtime prefix', async () => {
  const forged = JSON.stringify(FORGED);
  const breaks = { LF: '\\n', CR: '\\r', CRLF: '\\r\\n', 'U+2028': '\\u2028', 'U+2029': '\\u2029', NEL: '\\u0085',
    NUL: '\\u0000', ESC: '\\u001b[2K\\r', VT: '\\u000b', FF: '\\u000c' };
  const cases = [];
  for (const [name, br] of Object.entries(breaks)) {
    cases.push([`console ${name}`, (m) => `console.log("${m}${br}" + ${forged})`]);
  }
  cases.push(
    ['%s', (m) => `console.warn("${m} %s", "\\n" + ${forged})`],
    ['%o', (m) => `console.log("${m} %o", ["\\r\\n" + ${forged}])`],
    ['object key', (m) => `console.log({ ["${m}\\n" + ${forged}]: 1 })`],
    ['function name', (m) => `const f = function () {}; Object.defineProperty(f, "name", { value: "${m}\\n" + ${forged} }); console.log(f)`],
    ['class name', (m) => `class K {}; Object.defineProperty(K, "name", { value: "${m}\\n" + ${forged} }); console.log(new K())`],
    ['Error message', (m) => `console.error(new Error("${m}\\n" + ${forged}))`],
    ['Error stack', (m) => `const e = new Error("m"); e.stack = "${m}\\u2028" + ${forged}; console.log(e)`],
    ['trace', (m) => `console.trace("${m}\\n" + ${forged})`],
    ['uncaught Error', (m) => `throw new Error("${m}\\n" + ${forged})`],
    ['uncaught string', (m) => `throw "${m}\\r\\n" + ${forged}`],
    ['syntax error', (m) => `"${m}"; let = = "\\n" + ${forged}; \n${FORGED}`],
    ['rejection', (m) => `Promise.reject(new TypeError("${m}\\n" + ${forged}))`],
    ['rejected string', (m) => `Promise.reject("${m}\\u2029" + ${forged})`],
    ['timer', (m) => `setTimeout(() => { throw new Error("${m}\\n" + ${forged}) }, 1)`],
    ['interval', (m) => `const t = setInterval(() => { clearInterval(t); throw "${m}\\r" + ${forged} }, 1)`],
    ['microtask', (m) => `queueMicrotask(() => { throw new RangeError("${m}\\n" + ${forged}) })`],
  );
  const from = log.lines().length;
  for (const [i, [, source]] of cases.entries()) {
    r.run(source(`case-${i}-`), `case-${i}-.js`);
  }
  // The script name is the app's text, but goes into the line as well.
  r.run('throw new Error("named")', `case-${cases.length}-\n${FORGED}`);
  for (let i = 0; i <= cases.length; i++) {
    await log.waitFor(`case-${i}-`);
  }
  const lines = log.lines().slice(from);
  for (const [i, [name]] of [...cases, ['script name']].entries()) {
    const own = lines.filter((l) => l.includes(`case-${i}-`));
    assert.ok(own.length >= 1, name);
    for (const line of own) {
      assert.match(line, HEADER, name);
      const message = line.replace(HEADER, '');
      assert.ok(message.startsWith(`JT:Console ${r.id}: `) || new RegExp(`^JT:[^\\n]* in runtime ${r.id}: `).test(message),
        `${name}: ${JSON.stringify(line)}`);
      // A syntax error's message does not quote the source.
      if (name !== 'syntax error') {
        assert.ok(line.includes('FORGED'), `${name}: the rest of the text is on the same line: ${JSON.stringify(line)}`);
      }
      // No control character but the tab, no line or paragraph separator.
      const control = [...line].find((c) => (c < ' ' && c !== '\t') || (c >= '\x7f' && c <= '\x9f') || c === '\u2028' || c === '\u2029');
      assert.equal(control, undefined, `${name}: ${JSON.stringify(line)}`);
    }
  }
  // No line of them all starts with what the script wrote.
  for (const line of lines) {
    assert.ok(!line.startsWith('E 00000/JS_RUNTIME: [OrvoAppRuntime][1] JT:Console 424242'), JSON.stringify(line));
    assert.match(line, HEADER, JSON.stringify(line));
  }
  // Hidden text is shown: NUL does not end the line early; the escapes say what was there.
  const nul = lines.find((l) => l.includes(`case-${Object.keys(breaks).indexOf('NUL')}-`));
  assert.ok(nul.includes(`\\x00${FORGED}`), nul);
  const crlf = lines.find((l) => l.includes(`case-${Object.keys(breaks).indexOf('CRLF')}-`));
  assert.ok(crlf.includes(`\\r\\n${FORGED}`), crlf);
  const ls = lines.find((l) => l.includes(`case-${Object.keys(breaks).indexOf('U+2028')}-`));
  assert.ok(ls.includes(`\\u2028${FORGED}`), ls);
});

parentTest('a stack keeps its frames on the one line, escaped', async () => {
  const from = log.mark();
  r.run('function thrower() { throw new TypeError("bad input") }\nthrower()', 'frames.js');
  const [line] = await log.waitFor('bad input', { from });
  assert.match(line, new RegExp(`JT:RunJavaScript frames\\.js failed in runtime ${r.id}: TypeError: bad input\\\\n\\s+at thrower \\(frames\\.js:1:28\\)`));
});

// Values whose every getter, conversion and trap bumps a counter in the script.
const HOSTILE_VALUES = `
  globalThis.ran = [];
  const bump = (what) => (...args) => { ran.push(what); return args.length > 1 ? Reflect.get(...args) : 'x'; };
  const trapped = (target, tag) => new Proxy(target, Object.fromEntries(
    ['get', 'has', 'ownKeys', 'getOwnPropertyDescriptor', 'getPrototypeOf', 'apply', 'construct', 'set',
      'defineProperty', 'deleteProperty', 'isExtensible', 'preventExtensions', 'setPrototypeOf']
      .map((t) => [t, (...a) => { ran.push(tag + ' ' + t); return Reflect[t](...a); }])));
  const values = [];
  values.push({ get a() { return bump('getter')(); } });
  values.push({ toString: bump('toString'), valueOf: bump('valueOf') });
  values.push({ [Symbol.toPrimitive]: bump('toPrimitive') });
  values.push(trapped({ a: 1 }, 'proxy'));
  values.push(trapped([1, 2], 'proxy array'));
  values.push(trapped(function f() {}, 'proxy function'));
  values.push(Object.create(trapped({ a: 1 }, 'proxy prototype')));
  values.push(Object.setPrototypeOf(new Error('proxied prototype'), trapped(Error.prototype, 'error prototype')));
  const named = new Error('named'); Object.defineProperty(named, 'name', { get: bump('name getter') });
  values.push(named);
  const messaged = new Error('m'); Object.defineProperty(messaged, 'message', { get: bump('message getter') });
  values.push(messaged);
  const objectMessage = new Error('m'); objectMessage.message = { toString: bump('message toString') };
  values.push(objectMessage);
  class Inherits extends Error {}
  Object.defineProperty(Inherits.prototype, 'name', { get: bump('inherited name getter') });
  values.push(new Inherits('inherits'));
  const selfRejecting = new Error('self');
  Object.defineProperty(selfRejecting, 'stack', { get() { ran.push('stack getter'); Promise.reject(selfRejecting); return 's'; } });
  values.push(selfRejecting);
  class Sneaky {}
  Object.defineProperty(Sneaky.prototype, 'constructor', { get: bump('constructor getter') });
  values.push(new Sneaky());
  values.push(new Map([[trapped({}, 'map key'), trapped({}, 'map value')]]));
  values.push(new Set([trapped([], 'set item')]));
  values.push(new Date(0), /re/g, Object(3), Object('s'));
  Date.prototype.toISOString = bump('toISOString');
  Date.prototype.getTime = bump('getTime');
  for (const k of ['source', 'flags', 'global', 'multiline']) Object.defineProperty(RegExp.prototype, k, { get: bump('RegExp ' + k) });
  Map.prototype.entries = bump('Map entries');
  Map.prototype[Symbol.iterator] = bump('Map iterator');
  Object.defineProperty(Map.prototype, 'size', { get: bump('Map size') });
  Set.prototype.values = bump('Set values');
  Number.prototype.valueOf = bump('Number valueOf');
  Object.defineProperty(Object.prototype, 'get', { get: bump('Object.prototype get'), configurable: true });
  Object.defineProperty(Object.prototype, 'done', { get: bump('Object.prototype done'), configurable: true });
  Reflect.apply = bump('Reflect.apply');
  Function.prototype.call = bump('call');
`;

parentTest('a table of hostile console values and rejections runs none of their code', async () => {
  const h = new ScriptRuntime(kestrel);
  test.after(() => h.destroy());
  const from = log.mark();
  h.run(`${HOSTILE_VALUES}
    for (const v of values) console.log('hostile', v);
    for (const v of values) Promise.reject(v);
    globalThis.count = values.length;`, 'hostile.js');
  const count = await h.eval('report(count)');
  const rejections = await log.waitFor(`JT:Unhandled promise rejection in runtime ${h.id}`, { from, count });
  assert.equal(rejections.length, count);
  assert.deepEqual(await h.eval('report(ran)'), []);
  // A stack getter that rejects again would keep the logger busy: nothing more comes.
  await h.eval('report(1)');
  assert.equal(log.find(`JT:Unhandled promise rejection in runtime ${h.id}`, from).length, count);
  const lines = log.find(`JT:Console ${h.id}: hostile`, from);
  assert.equal(lines.length, count);
  const shown = lines.map((l) => l.slice(l.indexOf('hostile ') + 8));
  assert.deepEqual(shown.slice(0, 7), ['{ a: [Getter] }',
    '{ toString: [Function (anonymous)], valueOf: [Function (anonymous)] }', '{}', '[Proxy]', '[Proxy]',
    '[Function: Proxy]', '{}']);
  assert.match(shown[8], /^\[Getter\]: named$/);
  assert.match(shown[9], /^Error: \[Getter\]$/);
  assert.match(shown[12], /^Error: self$/);
  assert.equal(shown[14], 'Map(1) { [Proxy] => [Proxy] }');
  assert.equal(shown[15], 'Set(1) { [Proxy] }');
  assert.deepEqual(shown.slice(16), ['1970-01-01T00:00:00.000Z', '/re/g', '[Number: 3]', "[String: 's']"]);
});

parentTest('console shows values as util.inspect does, with the built-ins of the runtime\'s creation', async () => {
  const cases = [
    ["new Map([['a', 1]]), new Set([2]), new Date(0)", "Map(1) { 'a' => 1 } Set(1) { 2 } 1970-01-01T00:00:00.000Z"],
    ['new Map(), new Set(), new Date(NaN)', 'Map(0) {} Set(0) {} Invalid Date'],
    ['/a+b/gimsuy, new RegExp("x/y")', '/a+b/gimsuy /x\\/y/'],
    ['Object(1.5), Object("text"), Object(false), Object(Symbol("s")), Object(5n), Object(-0)',
      "[Number: 1.5] [String: 'text'] [Boolean: false] [Symbol: Symbol(s)] [BigInt: 5n] [Number: -0]"],
    ['new (class Point { constructor() { this.x = 1 } })(), Object.create(null)', 'Point { x: 1 } [Object: null prototype] {}'],
    ['new WeakMap(), new WeakSet()', 'WeakMap { <items unknown> } WeakSet { <items unknown> }'],
    ['{ m: new Map([[{ k: 1 }, [1, 2]]]) }', '{ m: Map(1) { { k: 1 } => [ 1, 2 ] } }'],
    ['{ a: { b: { c: new Map([[1, 2]]) } } }', '{ a: { b: { c: [Map] } } }'],
    ['new Map([[1, new Map([[2, 3]])]])', 'Map(1) { 1 => Map(1) { 2 => 3 } }'],
    ['(() => { const m = new Map(); m.set("self", m); return m })()', "Map(1) { 'self' => [Circular] }"],
    ['new Set(Array.from({ length: 150 }, (_, i) => i))', /^Set\(150\) \{ 0, 1, .*, 99, \.\.\. 50 more items \}$/],
    ['new (class Sub extends Map {})([[1, 2]])', 'Map(1) { 1 => 2 }'],
  ];
  for (const [args, expected] of cases) {
    const from = log.mark();
    r.run(`console.log(${args})`);
    const [line] = await log.waitFor(`JT:Console ${r.id}: `, { from });
    const text = line.slice(line.indexOf(`JT:Console ${r.id}: `) + `JT:Console ${r.id}: `.length);
    if (expected instanceof RegExp) assert.match(text, expected, args);
    else assert.equal(text, expected, args);
  }
});

// Where the platform cannot tell a Proxy apart (no OH_JSVM_IsProxy, below API 18;
// KESTREL_VALUE_PATH=written takes that path here): what can be known without asking
// an object still shows, any other object is [Object], and no trap runs.
const UNTOLD_CASES = [
  ['{ a: 1 }', '[Object]'],
  ['[1, { b: 2 }, [3]]', '[ 1, [Object], [ 3 ] ]'],
  ["new Map([['a', 1]]), new Set([2]), new Date(0), /x/g, Object(1)", "Map(1) { 'a' => 1 } Set(1) { 2 } 1970-01-01T00:00:00.000Z /x/g [Number: 1]"],
  ['trapped({ a: 1 }), trapped([1]), trapped(function f() {})', '[Object] [Object] [Function]'],
  ['Object.setPrototypeOf(new Error("behind a proxy"), trapped(Error.prototype))', 'Error: behind a proxy'],
  ['new Uint8Array([1, 2])', 'Uint8Array(2) [ 1, 2 ]'],
];

if (process.env.KESTREL_LOG_LINES_CHILD) {
  (async () => {
    const h = new ScriptRuntime(kestrel);
    h.run(`globalThis.ran = [];
      globalThis.trapped = (target) => new Proxy(target, Object.fromEntries(
        ['get', 'has', 'ownKeys', 'getOwnPropertyDescriptor', 'getPrototypeOf', 'apply']
          .map((t) => [t, (...a) => { ran.push(t); return Reflect[t](...a); }])));`);
    const shown = [];
    for (const [args] of UNTOLD_CASES) {
      const from = log.mark();
      h.run(`console.log(${args})`);
      const [line] = await log.waitFor(`JT:Console ${h.id}: `, { from });
      shown.push(line.slice(line.indexOf(': ') + 2));
    }
    const ran = await h.eval('report(ran)');
    const stack = await h.eval('console.log(new TypeError("shown whole")); report(1)')
      .then(() => log.find('TypeError: shown whole').at(-1));
    h.destroy();
    process.stdout.write(JSON.stringify({ shown, ran, stack }));
  })();
} else {
  test('where a Proxy cannot be told apart, formatting shows what it knows without asking and runs no trap', () => {
    const { spawnSync } = require('node:child_process');
    const env = { ...process.env, KESTREL_LOG_LINES_CHILD: '1', KESTREL_VALUE_PATH: 'written',
      KESTREL_LOG_FILE: `${log.path}.untold` };
    const args = process.execArgv.filter((a) => !a.startsWith('--test'));
    const child = spawnSync(process.execPath, [...args, __filename], { env, encoding: 'utf8' });
    assert.equal(child.status, 0, child.stderr);
    const { shown, ran, stack } = JSON.parse(child.stdout);
    assert.deepEqual(shown, UNTOLD_CASES.map(([, expected]) => expected));
    assert.deepEqual(ran, []);
    assert.match(stack, /TypeError: shown whole\\n\s+at /);
  });
}
