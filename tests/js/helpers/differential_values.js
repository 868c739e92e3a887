'use strict';
// Values for comparing the two ways a value crosses: as JSON text (when it is plain) and
// piece by piece. Both functions below run in either engine (the app's, and a script
// runtime's through their source text), so they use nothing but the language itself.

// makeValue(seed) builds one value from a seeded generator: mostly plain data, with
// hostile parts mixed in (getters whose answer changes, Proxies, toJSON, class instances,
// holes, extra and hidden properties, __proto__ keys, lone surrogates, NUL, -0, NaN,
// objects met twice, cycles, symbols, functions), and now and then a value nested at or
// past the depth limit. Every getter and toJSON counts its calls in counts (a plain
// object of numbers), so both ways can be checked to run the value's code as often.
// A Proxy's traps answer the same on every read: a trap that changes its answer
// between reads is read once more when the JSON route refuses the value, so the two
// ways cannot be compared on it (its answers are checked as written instead).
function makeValue(seed, counts, maxDepth) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6D2B79F5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = (list) => list[Math.floor(next() * list.length)];
  const chance = (p) => next() < p;
  const count = (name) => { counts[name] = (counts[name] || 0) + 1; return counts[name]; };
  let made = 0;
  // Half the values are plain throughout (they take the JSON route whole), half may hold
  // anything.
  const hostile = chance(0.5);

  const texts = ['', 'a', 'plain text', 'caf\u00e9 \u{1F600}', 'lone \uD800 high', 'lone \uDC00 low',
    'pair \uD83D\uDE00 ok', 'nul \0 inside', '\\ud800 not an escape', '\\\uD800', '"quoted" \\ back',
    '\n\t\r\b\f', '__proto__', 'toJSON', '\u2028\u2029'];
  const keys = ['a', 'b', 'id', 'name', 'x y', '0', '1', '10', '4294967295', '-1', '1.5', '__proto__',
    'k\0nul', 'k\uD800lone', 'k\uDBFFlone', 'constructor', 'length', ''];
  const numbers = [0, 1, -1, 1.5, 0.1, 1e21, 1e-7, 5e-324, 1.7976931348623157e308, 2 ** 53, 123456789];
  const oddNumbers = [-0, NaN, Infinity, -Infinity];

  function scalar() {
    const r = next();
    if (r < 0.35) return pick(texts);
    if (r < 0.75) return hostile && chance(0.2) ? pick(oddNumbers) : pick(numbers);
    if (r < 0.85) return chance(0.5);
    if (r < 0.97 || !hostile) return null;
    return undefined;
  }

  function plainArray(depth) {
    const length = Math.floor(next() * 5);
    const a = [];
    for (let i = 0; i < length; i++) a.push(value(depth + 1));
    return a;
  }

  function plainObject(depth) {
    const o = {};
    const n = Math.floor(next() * 5);
    for (let i = 0; i < n; i++) {
      const key = pick(keys);
      // A __proto__ key becomes an own property, as JSON.parse makes it.
      Object.defineProperty(o, key, { value: value(depth + 1), writable: true, enumerable: true, configurable: true });
    }
    return o;
  }

  // One hostile change to a plain container.
  function spoil(v) {
    const which = Math.floor(next() * 13);
    const key = `h${made++}`;
    switch (which) {
      case 0: { // a getter whose answer changes (or is undefined, which JSON would drop)
        const vanishing = chance(0.5);
        Object.defineProperty(v, Array.isArray(v) ? v.length : key,
          { get() { const n = count(key); return vanishing ? undefined : n; }, enumerable: true, configurable: true });
        return v;
      }
      case 1: // a hidden property
        Object.defineProperty(v, key, { value: 1, enumerable: false, writable: true, configurable: true });
        return v;
      case 2: // a read-only property
        Object.defineProperty(v, key, { value: 2, enumerable: true, writable: false, configurable: false });
        return v;
      case 3: // an own toJSON
        v.toJSON = function () { count(key); return 'from toJSON'; };
        return v;
      case 4: // a class instance
        return Object.assign(new (class Point { constructor() { this.x = 1; } })(), { inner: v });
      case 5: // no prototype
        return Object.assign(Object.create(null), { inner: v });
      case 6: // holes, or an extra key on an array
        if (Array.isArray(v)) {
          if (chance(0.5)) v[v.length + 2] = 'after a hole';
          else v.extra = 'extra';
          return v;
        }
        return [, v, , 'x'];
      case 7: { // a Proxy whose traps answer the same each time, but not as its target says
        const hostile = chance(0.5);
        return new Proxy(v, {
          get(target, property, receiver) {
            if (hostile && typeof property === 'string' && property !== 'length') return undefined;
            return Reflect.get(target, property, receiver);
          },
        });
      }
      case 8: // an object met twice
        return [v, v];
      case 9: { // a cycle
        const holder = { v };
        holder.self = holder;
        return holder;
      }
      case 10: // a symbol key (neither way copies it) and a symbol value
        v[Symbol('s')] = 1;
        return Array.isArray(v) ? v : Object.assign(v, { [key]: Symbol('v') });
      case 11: // a function
        return Array.isArray(v) ? [v, function f() {}] : Object.assign(v, { [key]: function f() {} });
      default: { // an array subclass
        const list = new (class List extends Array {})();
        list.push(v, 1);
        return list;
      }
    }
  }

  function value(depth) {
    if (depth > 4 || chance(0.3)) return scalar();
    const v = chance(0.5) ? plainArray(depth) : plainObject(depth);
    return hostile && chance(0.2) ? spoil(v) : v;
  }

  // Nested at exactly the limit, or one past it, in an array or an object.
  if (maxDepth !== undefined && seed % 17 === 0) {
    const levels = maxDepth + (seed % 2);
    let v = 1;
    for (let i = 1; i < levels; i++) v = seed % 4 < 2 ? [v] : { d: v };
    return seed % 4 < 2 ? [v] : { d: v };
  }
  // The top is a container most of the time: that is what may cross as text.
  return chance(0.9) ? (chance(0.5) ? plainArray(0) : plainObject(0)) : value(0);
}

// What arrived, in full: kinds, -0, holes, prototypes (Object.prototype, Array.prototype,
// null or another), every own property with its attributes (an accessor as such, not
// called), array lengths, symbol keys counted, and identity (an object met again is
// ['ref', n]). As plain arrays of strings, numbers and booleans, for JSON.stringify.
function describeValue(v) {
  const seen = new Map();
  const protoName = (o) => {
    const p = Object.getPrototypeOf(o);
    if (p === Object.prototype) return 'Object';
    if (p === Array.prototype) return 'Array';
    if (p === null) return 'null';
    return 'other';
  };
  const scalarOf = (x) => {
    if (x === undefined) return ['u'];
    if (x === null) return ['n'];
    switch (typeof x) {
      case 'boolean': return ['b', x];
      case 'number': return ['d', Object.is(x, -0) ? '-0' : String(x)];
      case 'string': return ['s', x];
      case 'function': return ['f'];
      default: return [typeof x];
    }
  };
  function walk(x) {
    if (x === null || (typeof x !== 'object')) return scalarOf(x);
    if (seen.has(x)) return ['ref', seen.get(x)];
    seen.set(x, seen.size + 1);
    const own = Object.getOwnPropertyNames(x).map((k) => {
      const d = Object.getOwnPropertyDescriptor(x, k);
      const body = 'value' in d ? walk(d.value) : ['accessor', !!d.get, !!d.set];
      return [k, body, [!!d.writable, !!d.enumerable, !!d.configurable]];
    });
    return [Array.isArray(x) ? 'array' : 'object', protoName(x), own, Object.getOwnPropertySymbols(x).length];
  }
  return walk(v);
}

module.exports = { makeValue, describeValue };
