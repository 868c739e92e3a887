'use strict';
// TextEncoder, TextDecoder, atob and btoa in a runtime: known vectors, the errors the
// web platform throws, and seeded random inputs checked against the host's own
// implementations of the same standards (Node's TextDecoder, Buffer, atob, btoa).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');
const { loadModule, log } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');

const kestrel = loadModule('kestrel');
const sanitized = loadModule('leak_probe').sanitized;
const r = new ScriptRuntime(kestrel);
test.after(() => r.destroy());

// Runs a script function on each input in the runtime; answers cross back as JSON.
async function inRuntime(fnSource, inputs) {
  const json = await r.eval(`{
    const fn = ${fnSource};
    const out = [];
    for (const input of ${JSON.stringify(inputs)}) {
      try { out.push({ ok: fn(input) }) } catch (e) { out.push({ error: [e.name, e instanceof Error, e.constructor.name] }) }
    }
    report(JSON.stringify(out));
  }`);
  return JSON.parse(json);
}

// A small seeded generator (mulberry32): the same cases on every run.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

test('TextEncoder encodes known strings to UTF-8, lone surrogates as U+FFFD', async () => {
  const cases = [
    ['', []], ['A', [0x41]], ['é', [0xC3, 0xA9]], ['€', [0xE2, 0x82, 0xAC]], ['𝄞', [0xF0, 0x9D, 0x84, 0x9E]],
    ['\uD800', [0xEF, 0xBF, 0xBD]], ['a\uDC00b', [0x61, 0xEF, 0xBF, 0xBD, 0x62]], ['\u0000', [0]],
  ];
  const out = await inRuntime('(s) => Array.from(new TextEncoder().encode(s))', cases.map((c) => c[0]));
  assert.deepEqual(out.map((o) => o.ok), cases.map((c) => c[1]));
  const facts = await r.eval(`{ const e = new TextEncoder();
    const into = new Uint8Array(5);
    report([e.encoding, e.encode() instanceof Uint8Array, e.encode().length, e.encode(12).join(),
      JSON.stringify(e.encodeInto('a€𝄞', into)), into.join()]) }`);
  assert.deepEqual(facts, ['utf-8', true, 0, '49,50', '{"read":2,"written":4}', '97,226,130,172,0']);
});

test('TextDecoder decodes known byte sequences, each ill-formed subsequence as one U+FFFD', async () => {
  const R = '\uFFFD';
  const cases = [
    [[0x68, 0xC3, 0xA9], 'hé'], [[0xF0, 0x9D, 0x84, 0x9E], '𝄞'], [[0xFF], R], [[0xC0, 0x80], R + R],
    [[0xE0, 0x80, 0x80], R + R + R], [[0xED, 0xA0, 0x80], R + R + R], [[0xF4, 0x90, 0x80, 0x80], R + R + R + R],
    [[0xF0, 0x9F, 0x98], R], [[0x41, 0xE2, 0x82, 0x42], `A${R}B`], [[0xE2, 0x82], R],
    [[0xEF, 0xBB, 0xBF, 0x41], 'A'], [[0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF], '\uFEFF'],
  ];
  const out = await inRuntime('(b) => new TextDecoder().decode(new Uint8Array(b))', cases.map((c) => c[0]));
  assert.deepEqual(out.map((o) => o.ok), cases.map((c) => c[1]));

  const fatal = await inRuntime('(b) => new TextDecoder("utf-8", { fatal: true }).decode(new Uint8Array(b))',
    cases.map((c) => c[0]));
  cases.forEach(([bytes, text], i) => {
    if (text.includes(R)) assert.deepEqual(fatal[i], { error: ['TypeError', true, 'TypeError'] }, String(bytes));
    else assert.deepEqual(fatal[i], { ok: text }, String(bytes));
  });
});

test('TextDecoder takes every kind of buffer and view, its options, and refuses other encodings', async () => {
  const facts = await r.eval(`{
    const bytes = new TextEncoder().encode('\\uFEFFhello');
    const d = new TextDecoder();
    const keep = new TextDecoder(' UTF8 ', { ignoreBOM: true, fatal: 1 });
    report([
      d.decode(bytes.buffer), d.decode(new DataView(bytes.buffer, 3, 2)), d.decode(bytes.subarray(4)),
      d.decode(new Uint16Array([0x6968])), d.decode(), d.decode(new ArrayBuffer(0)),
      keep.decode(bytes).length, keep.encoding, keep.fatal, keep.ignoreBOM, d.fatal, d.ignoreBOM,
      d.decode(shared), d.decode(new Uint8Array(shared, 1)), d.decode(new DataView(shared, 0, 2)),
      d.decode(new SharedArrayBuffer(0)),
    ]) }`.replace('{', '{ const shared = new SharedArrayBuffer(3); new Uint8Array(shared).set([0x68, 0x69, 0x21]);'));
  assert.deepEqual(facts, ['hello', 'he', 'ello', 'hi', '', '', 6, 'utf-8', true, true, false, false, 'hi!', 'i!', 'hi', '']);
  const errors = await inRuntime(`(c) => {
      if (c === 'label') return new TextDecoder('latin1');
      if (c === 'input') return new TextDecoder().decode('text');
      if (c === 'this') return TextDecoder.prototype.decode.call({}, new Uint8Array(1));
      if (c === 'options') return new TextDecoder('utf-8', 7);
      if (c === 'no new') return TextDecoder();
      if (c === 'encoder, no new') return TextEncoder();
      // Not a SharedArrayBuffer, though its prototype says so: nothing of it is read.
      if (c === 'posing as shared') return new TextDecoder().decode(Object.create(SharedArrayBuffer.prototype));
    }`, ['label', 'input', 'this', 'options', 'no new', 'encoder, no new', 'posing as shared']);
  assert.deepEqual(errors.map((e) => e.error[0]),
    ['RangeError', 'TypeError', 'TypeError', 'TypeError', 'TypeError', 'TypeError', 'TypeError']);
  assert.deepEqual(await r.eval('report(["fatal", "ignoreBOM", "encoding"].filter((k) => k in globalThis))'), []);
});

test('random bytes decode as the host\'s TextDecoder decodes them; random text encodes as Buffer does', async () => {
  const random = generator(33);
  // Bytes biased towards the edges of UTF-8's ranges, where decoders go wrong.
  const interesting = [0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED,
    0xEF, 0xF0, 0xF4, 0xF5, 0xFF];
  const byteCases = Array.from({ length: 300 }, () => Array.from({ length: Math.floor(random() * 12) },
    () => (random() < 0.7 ? interesting[Math.floor(random() * interesting.length)] : Math.floor(random() * 256))));
  const decoded = await inRuntime('(b) => new TextDecoder().decode(new Uint8Array(b))', byteCases);
  const fatal = await inRuntime('(b) => new TextDecoder("utf-8", { fatal: true }).decode(new Uint8Array(b))',
    byteCases);
  byteCases.forEach((bytes, i) => {
    const expected = new TextDecoder().decode(new Uint8Array(bytes));
    assert.equal(decoded[i].ok, expected, `bytes ${bytes}`);
    let fatalExpected;
    try { fatalExpected = { ok: new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array(bytes)) }; } catch {
      fatalExpected = { error: ['TypeError', true, 'TypeError'] };
    }
    assert.deepEqual(fatal[i], fatalExpected, `fatal, bytes ${bytes}`);
  });

  const units = [0x41, 0xE9, 0x20AC, 0xD834, 0xDD1E, 0xDC00, 0xD800, 0xFFFF, 0x0];
  const textCases = Array.from({ length: 200 }, () => String.fromCharCode(...Array.from(
    { length: Math.floor(random() * 10) }, () => units[Math.floor(random() * units.length)])));
  const encoded = await inRuntime('(s) => Array.from(new TextEncoder().encode(s))', textCases);
  textCases.forEach((text, i) => {
    assert.deepEqual(encoded[i].ok, Array.from(Buffer.from(text, 'utf8')), `text ${JSON.stringify(text)}`);
  });
});

test('atob and btoa: known vectors and InvalidCharacterError where the web throws it', async () => {
  const encodeCases = [['', ''], ['f', 'Zg=='], ['fo', 'Zm8='], ['foo', 'Zm9v'], ['\u00ff\u0000', '/wA='],
    [12, 'MTI='], [null, 'bnVsbA==']];
  const encoded = await inRuntime('(s) => btoa(s)', encodeCases.map((c) => c[0]));
  assert.deepEqual(encoded.map((o) => o.ok), encodeCases.map((c) => c[1]));
  const decodeCases = [['Zm9v', 'foo'], ['Zg', 'f'], ['Zm8', 'fo'], [' Z m\n9v\t', 'foo'], ['', ''], ['/w==', '\u00ff']];
  const decoded = await inRuntime('(s) => atob(s)', decodeCases.map((c) => c[0]));
  assert.deepEqual(decoded.map((o) => o.ok), decodeCases.map((c) => c[1]));

  const invalid = ['€', '\uD800', 'Ā'];
  for (const o of await inRuntime('(s) => btoa(s)', invalid)) {
    assert.deepEqual(o, { error: ['InvalidCharacterError', true, 'Error'] });
  }
  const undecodable = ['Z', 'Zm9v=', 'Zm===', '!!!!', 'Zm9v\u00e9', 'Z=m9'];
  for (const o of await inRuntime('(s) => atob(s)', undecodable)) {
    assert.deepEqual(o, { error: ['InvalidCharacterError', true, 'Error'] });
  }
  const missing = await r.eval('try { atob() } catch (e) { try { btoa() } catch (f) { report([e.name, f.name]) } }');
  assert.deepEqual(missing, ['TypeError', 'TypeError']);
});

test('random strings go through atob and btoa as through the host\'s', async () => {
  const random = generator(3333);
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \n\t-_.€';
  const texts = Array.from({ length: 300 }, () => Array.from({ length: Math.floor(random() * 10) },
    () => alphabet[Math.floor(random() * alphabet.length)]).join(''));
  const latin1 = Array.from({ length: 100 }, () => String.fromCharCode(...Array.from(
    { length: Math.floor(random() * 10) }, () => Math.floor(random() * 256))));
  const host = (fn, s) => {
    try { return { ok: fn(s) }; } catch (e) { return { error: [e.name, true, 'Error'] }; }
  };
  const decoded = await inRuntime('(s) => atob(s)', texts);
  texts.forEach((s, i) => assert.deepEqual(decoded[i], host(atob, s), `atob(${JSON.stringify(s)})`));
  const encoded = await inRuntime('(s) => btoa(s)', latin1);
  latin1.forEach((s, i) => assert.deepEqual(encoded[i], host(btoa, s), `btoa(${JSON.stringify(s)})`));
});

// Every global function a script has beyond the engine's own, with an input whose result
// cannot be made where one exists: it throws, as the web's do, and never answers
// undefined. The others have no such input: their result (undefined, a small object, a
// string no longer than their input) is always made. In a child whose pending timers
// and microtasks are limited to 1,000, so that reaching the limits stays cheap.
test('a global that cannot make its result throws RangeError or TypeError', () => {
  const cases = [
    // Longer than the engine's longest string (2^29 - 24 characters).
    { global: 'TextDecoder.prototype.decode', call: 'new TextDecoder().decode(new Uint8Array(2 ** 29 - 23))', throws: 'RangeError' },
    { global: 'btoa', call: 'btoa("a".repeat(402653200))', throws: 'RangeError' },
    // Past what a runtime holds pending.
    { global: 'setTimeout', call: 'fill(() => setTimeout(() => {}, 1e9), 1000)', throws: 'RangeError' },
    { global: 'setInterval', call: 'fill(() => setInterval(() => {}, 1e9), 1000)', throws: 'RangeError' },
    { global: 'queueMicrotask', call: 'fill(() => queueMicrotask(() => {}), 1000)', throws: 'RangeError' },
    // Inputs they cannot take.
    { global: 'TextDecoder', call: 'new TextDecoder("latin1")', throws: 'RangeError' },
    { global: 'TextEncoder.prototype.encodeInto', call: 'new TextEncoder().encodeInto("a", new Uint16Array(1))', throws: 'TypeError' },
    { global: 'TextEncoder', call: 'TextEncoder()', throws: 'TypeError' },
    { global: 'atob', call: 'atob("*")', throws: 'InvalidCharacterError' },
    // Always made.
    { global: 'TextEncoder.prototype.encode', call: 'new TextEncoder().encode("a".repeat(1 << 20)).length', result: 1 << 20 },
    { global: 'clearTimeout', call: 'clearTimeout({ valueOf() { throw 1 } })', result: 'undefined' },
    { global: 'clearInterval', call: 'clearInterval(2 ** 40)', result: 'undefined' },
    { global: 'console.log', call: 'console.log("a".repeat(1 << 20))', result: 'undefined' },
  ];
  const childLog = `${log.path}.globals-child`;
  const child = `
    const { loadModule } = require(${JSON.stringify(require.resolve('./helpers/kestrel'))});
    const kestrel = loadModule('kestrel');
    const id = kestrel.create();
    kestrel.evaluate(id, \`{
      // Calls make count times, then once more; clears what it set.
      const fill = (make, count) => {
        const ids = [];
        try {
          for (let i = 0; i <= count; i++) ids.push(make());
        } finally {
          for (const id of ids) if (id !== undefined) clearTimeout(id);
        }
        return ids.length;
      };
      const out = [];
      for (const call of \${JSON.stringify(${JSON.stringify(cases.map((c) => c.call))})}) {
        try {
          const value = eval(call);
          out.push({ value: value === undefined ? 'undefined' : value });
        } catch (e) {
          out.push({ threw: e.name });
        }
      }
      JSON.stringify(out);
    }\`).then((json) => { console.log(json); kestrel.destroy(id); });`;
  fs.rmSync(childLog, { force: true });
  const result = spawnSync(process.execPath, ['-e', child], {
    env: { ...process.env, KESTREL_TIMER_LIMIT: '1000', KESTREL_MICROTASK_LIMIT: '1000', KESTREL_LOG_FILE: childLog },
    encoding: 'utf8',
    timeout: 300000,
  });
  assert.ifError(result.error);
  assert.equal(result.status, 0, result.stderr.slice(-4000));
  const outcomes = JSON.parse(result.stdout.trim().split('\n').pop());
  cases.forEach((c, i) => {
    assert.deepEqual(outcomes[i], c.throws ? { threw: c.throws } : { value: c.result }, c.global);
  });
  // A global that throws into its script writes no error line of its own.
  const lines = fs.readFileSync(childLog, 'utf8').split('\n');
  assert.deepEqual(lines.filter((l) => /^E /.test(l)), []);
  assert.deepEqual(['console', 'setTimeout', 'setInterval', 'clearTimeout', 'clearInterval', 'queueMicrotask',
    'TextEncoder', 'TextDecoder', 'atob', 'btoa'].filter((name) => !cases.some((c) => c.global.startsWith(name))), []);
});

// With no memory left for a copy of its input or its result, each text global throws
// RangeError rather than answering undefined or ending the process. In a child whose
// address space is capped while the calls run; not under the sanitizers, which reserve
// more address space than a cap leaves.
test('a text global with no memory for its copy throws RangeError', { skip: sanitized && 'address space cap' }, () => {
  const child = `
    const { execFileSync } = require('node:child_process');
    const fs = require('node:fs');
    const { loadModule } = require(${JSON.stringify(require.resolve('./helpers/kestrel'))});
    const kestrel = loadModule('kestrel');
    const id = kestrel.create();
    const vmSize = () => Number(/VmSize:\\s+(\\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;
    const cap = (limit) => execFileSync('prlimit', ['--pid', String(process.pid), '--as=' + limit + ':']);
    (async () => {
      await kestrel.evaluate(id, \`
        globalThis.bytes = new Uint8Array(1 << 26).fill(0x61);
        globalThis.text = new TextDecoder().decode(bytes);
        globalThis.base64 = new TextDecoder().decode(new Uint8Array(1 << 26).fill(0x41));
        globalThis.calls = [
          () => new TextEncoder().encode(text),
          () => new TextEncoder().encodeInto(text, new Uint8Array(4)),
          () => new TextDecoder().decode(bytes),
          () => atob(base64),
          () => btoa(text),
        ];
        0\`);
      cap(vmSize() + 32 * 1024 * 1024);
      let out;
      try {
        out = await kestrel.evaluate(id, \`calls.map((call) => {
          try { return typeof call() } catch (e) { return e.name }
        })\`);
      } finally {
        cap('unlimited');
      }
      console.log(JSON.stringify(out));
      kestrel.destroy(id);
    })();`;
  const result = spawnSync(process.execPath, ['-e', child], {
    env: { ...process.env, KESTREL_LOG_FILE: `${log.path}.memory-child` },
    encoding: 'utf8',
    timeout: 120000,
  });
  assert.ifError(result.error);
  assert.equal(result.status, 0, result.stderr.slice(-4000));
  assert.deepEqual(JSON.parse(result.stdout.trim().split('\n').pop()),
    ['RangeError', 'RangeError', 'RangeError', 'RangeError', 'RangeError']);
});
