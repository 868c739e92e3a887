'use strict';
// A model of how values cross between the app and a script, the script source that
// builds a value, and a generator of values for property-based tests (fast-check).

const fc = require('fast-check');

// ---- what a value looks like, computed where it arrived --------------------------------
// A tree of plain arrays that JSON carries exactly (lone surrogates are escaped by
// JSON.stringify), so a script's description reaches the host as an ASCII-safe string.
const isIndex = (k) => /^(0|[1-9][0-9]*)$/.test(k) && Number(k) < 2 ** 32 - 1;
function encode(v) {
  if (v === undefined) return ['u'];
  if (v === null) return ['n'];
  switch (typeof v) {
    case 'boolean': return ['b', v];
    case 'number': return ['d', Object.is(v, -0) ? '-0' : String(v)];
    case 'string': return ['s', v];
    case 'function': return ['f'];
    case 'symbol': return ['symbol'];
    case 'bigint': return ['bigint'];
    default: break;
  }
  if (v instanceof ArrayBuffer) return ['buf', Array.from(new Uint8Array(v))];
  if (Array.isArray(v)) return ['a', v.length, Object.keys(v).filter(isIndex).map((k) => [Number(k), encode(v[k])])];
  return ['o', Object.getOwnPropertyNames(v).map((k) => {
    const d = Object.getOwnPropertyDescriptor(v, k);
    return [k, encode(d.value), [d.writable, d.enumerable, d.configurable]];
  })];
}

// ---- the model --------------------------------------------------------------------------
// Text crosses as UTF-8: a lone surrogate becomes U+FFFD, everything else (NUL too) stays.
const wellFormed = (s) => s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
const all = [true, true, true];

function scalar(v) {
  if (v === null) return ['n'];
  if (typeof v === 'boolean') return ['b', v];
  if (typeof v === 'number') return ['d', Object.is(v, -0) ? '-0' : String(v)];
  if (typeof v === 'string') return ['s', wellFormed(v)];
  if (v instanceof ArrayBuffer) return ['buf', Array.from(new Uint8Array(v))];
  return null;
}
const presentElements = (a, model) => Object.keys(a).filter(isIndex).map((k) => [Number(k), model(a[k])]);

// Host → script: functions, symbols and bigints become undefined; arrays keep their holes;
// other objects bring their enumerable string-keyed properties (for-in) with the host's
// attributes; typed arrays are such objects.
function hostToScript(v) {
  if (v === undefined || ['function', 'symbol', 'bigint'].includes(typeof v)) return ['u'];
  const s = scalar(v);
  if (s) return s;
  if (Array.isArray(v)) return ['a', v.length, presentElements(v, hostToScript)];
  const props = [];
  for (const k in v) {
    const d = Object.getOwnPropertyDescriptor(v, k);
    props.push([wellFormed(k), hostToScript(v[k]), [d.writable, d.enumerable, d.configurable]]);
  }
  return ['o', props];
}

// Script → host: functions become host functions, symbols and bigints undefined; arrays
// keep their holes; other objects bring all their own string-keyed properties, which
// the host sees as plain writable, enumerable, configurable properties.
function scriptToHost(v) {
  if (v === undefined || ['symbol', 'bigint'].includes(typeof v)) return ['u'];
  if (typeof v === 'function') return ['f'];
  const s = scalar(v);
  if (s) return s;
  if (Array.isArray(v)) return ['a', v.length, presentElements(v, scriptToHost)];
  return ['o', Object.getOwnPropertyNames(v).map((k) => [wellFormed(k), scriptToHost(v[k]), all])];
}

// Script source that builds the same value in the script.
function toSource(v) {
  if (v === undefined) return 'undefined';
  if (v === null) return 'null';
  switch (typeof v) {
    case 'boolean': return String(v);
    case 'number': return Object.is(v, -0) ? '-0' : String(v);
    case 'string': return JSON.stringify(v);
    case 'bigint': return `${v}n`;
    case 'symbol': return 'Symbol("s")';
    case 'function': return '(function () {})';
    default: break;
  }
  if (v instanceof ArrayBuffer) return `new Uint8Array([${Array.from(new Uint8Array(v))}]).buffer`;
  if (v instanceof Uint8Array) return `new Uint8Array([${Array.from(v)}])`;
  if (Array.isArray(v)) {
    const sets = Object.keys(v).filter(isIndex).map((k) => `a[${k}] = ${toSource(v[k])};`).join(' ');
    return `(() => { const a = []; a.length = ${v.length}; ${sets} return a; })()`;
  }
  const defs = Object.getOwnPropertyNames(v).map((k) => {
    const d = Object.getOwnPropertyDescriptor(v, k);
    return `Object.defineProperty(o, ${JSON.stringify(k)}, { value: ${toSource(d.value)}, ` +
      `writable: ${d.writable}, enumerable: ${d.enumerable}, configurable: ${d.configurable} });`;
  }).join(' ');
  return `(() => { const o = {}; ${defs} return o; })()`;
}

// ---- the generator -----------------------------------------------------------------------
const text = fc.array(fc.oneof(fc.string({ unit: 'binary', maxLength: 4 }),
  fc.constantFrom('\uD800', '\uDBFF', '\uDC00', '\uDFFF', '\0', 'a\0b', '€𝄞')), { maxLength: 3 }).map((p) => p.join(''));
// Keys stay well-formed: two keys with different lone surrogates would become one.
const key = fc.oneof(fc.string({ maxLength: 4 }), fc.constantFrom('0', '7', '10', 'length', '__proto__', 'a\0b', '€𝄞'));
const leaf = fc.oneof(
  fc.constant(undefined), fc.constant(null), fc.boolean(), fc.integer(),
  fc.double(), fc.constantFrom(-0, NaN, Infinity, -Infinity, 2 ** 53),
  text, fc.bigInt(), fc.constant(Symbol('s')), fc.constant(function fn() {}),
  fc.uint8Array({ maxLength: 6 }).map((a) => Uint8Array.from(a)),
  fc.uint8Array({ maxLength: 6 }).map((a) => Uint8Array.from(a).buffer));
// Values JSON can carry exactly, which wide containers are mostly made of.
const plainLeaf = fc.oneof(fc.constant(null), fc.boolean(), fc.integer(),
  fc.double({ noNaN: true, noDefaultInfinity: true }), fc.constantFrom(-0, 2 ** 53, 5e-324, 1e21, 0.1), text);
const ordinary = (props) => {
  const o = {};
  for (const p of props) {
    if (!Object.prototype.hasOwnProperty.call(o, p.key)) {
      Object.defineProperty(o, p.key, { value: p.value, writable: true, enumerable: true, configurable: true });
    }
  }
  return o;
};
const plainWide = fc.oneof(
  fc.array(plainLeaf, { minLength: 16, maxLength: 24 }),
  fc.array(fc.record({ key, value: plainLeaf }), { minLength: 16, maxLength: 24 }).map(ordinary));
const { value } = fc.letrec((tie) => ({
  value: fc.oneof({ maxDepth: 3, depthIdentifier: 'value' }, leaf, tie('array'), tie('object'), tie('wide')),
  // Containers of 16 or more values, plain or nearly so.
  wide: fc.oneof(
    fc.array(fc.oneof(plainLeaf, plainWide), { minLength: 16, maxLength: 24 }),
    fc.array(fc.oneof(plainLeaf, tie('value')), { minLength: 16, maxLength: 24 }),
    fc.array(fc.record({ key, value: fc.oneof(plainLeaf, plainWide) }), { minLength: 16, maxLength: 24 }).map(ordinary),
    fc.array(fc.record({ key, value: fc.oneof(plainLeaf, tie('value')) }), { minLength: 16, maxLength: 24 })
      .map(ordinary)),
  array: fc.oneof(
    fc.array(tie('value'), { maxLength: 5 }),
    fc.sparseArray(tie('value'), { maxLength: 30, maxNumElements: 4 }),
    fc.sparseArray(tie('value'), { maxLength: 2 ** 32 - 1, maxNumElements: 2 })),
  object: fc.array(fc.record({ key, value: tie('value'), w: fc.boolean(), e: fc.boolean(), c: fc.boolean() }),
    { maxLength: 4 }).map((props) => {
    const o = {};
    for (const p of props) {
      if (!Object.prototype.hasOwnProperty.call(o, p.key)) {
        Object.defineProperty(o, p.key, { value: p.value, writable: p.w, enumerable: p.e, configurable: p.c });
      }
    }
    return o;
  }),
}));


// ---- what a crossing costs against the conversion budget ----------------------------------
// A value costs 1, an object or array 4 more, a hole nothing; the keys read are those
// of the direction's model (for-in on the app side, own names on the script side).
function cost(v, keysOf) {
  if (v === null || typeof v !== 'object') return 1;
  if (v instanceof ArrayBuffer) return 1;
  let sum = 4;
  const keys = Array.isArray(v) ? Object.keys(v).filter(isIndex) : keysOf(v);
  for (const k of keys) sum += cost(v[k], keysOf);
  return sum;
}
const forInKeys = (v) => { const keys = []; for (const k in v) keys.push(k); return keys; };
const hostCost = (v) => cost(v, forInKeys);
const scriptCost = (v) => cost(v, (o) => Object.getOwnPropertyNames(o));

// The plain objects (not arrays, buffers or typed arrays) reachable from v through
// enumerable own properties, in a fixed order: where a test puts a cycle. Sent to
// scripts as source, so both sides pick the same place.
function plainObjectsIn(v, out = []) {
  if (v === null || typeof v !== 'object') return out;
  if (Object.prototype.toString.call(v) === '[object Object]') out.push(v);
  for (const k of Object.keys(v)) plainObjectsIn(v[k], out);
  return out;
}
// Makes wrapper = { v } hold itself: under the n-th plain object inside it, a key
// "\u0001cycle" refers back to the wrapper. Returns the wrapper.
function withCycle(v, n) {
  const wrapper = { v };
  const objects = plainObjectsIn(wrapper);
  let target = objects[n % objects.length];
  if (Object.prototype.hasOwnProperty.call(target, '\u0001cycle') || !Object.isExtensible(target)) target = wrapper;
  Object.defineProperty(target, '\u0001cycle', { value: wrapper, writable: true, enumerable: true, configurable: true });
  return wrapper;
}

module.exports = {
  isIndex, encode, wellFormed, hostToScript, scriptToHost, toSource, value,
  hostCost, scriptCost, plainObjectsIn, withCycle,
};
