'use strict';
// Values for comparing the two ways a value crosses: as JSON text (when it is plain) and
// piece by piece. The functions below run in either engine (the app's, and a script
// runtime's through their source text), so they use nothing but the language itself.

// The near misses of "plain": for each clause a value must meet to cross as JSON text, a
// change that breaks that clause alone, made to one container of a value that is plain
// otherwise. nearMisses(count, chance, fresh) gives them by name; each takes a plain
// container and gives what replaces it there (itself, changed, or a container holding
// it, still plain but for the change). count(name) counts a call of the value's code under
// name; fresh() gives a key no other change used. A name says where the change is made,
// so that the suite can see that its default run meets each one.
function nearMisses(count, chance, fresh) {
  const asArray = (v) => (Array.isArray(v) ? v : [v]);
  const asObject = (v) => (Array.isArray(v) ? { inner: v } : v);
  const define = (o, key, descriptor) => Object.defineProperty(o, key, { configurable: true, ...descriptor });
  const toJSON = (key) => function () { count(`toJSON ${key}`); return 'from toJSON'; };
  const getter = (key, vanishing) => function () { const n = count(`get ${key}`); return vanishing ? undefined : n; };
  return {
    // toJSON: own, inherited, or (as the suite's pollutions put it) on the prototypes.
    'own toJSON on an array': (v) => { const key = fresh(); return define(asArray(v), 'toJSON', { value: toJSON(key), enumerable: true, writable: true }); },
    'own toJSON on an object': (v) => { const key = fresh(); return define(asObject(v), 'toJSON', { value: toJSON(key), enumerable: true, writable: true }); },
    'own toJSON getter on an array': (v) => { const key = fresh(); return define(asArray(v), 'toJSON', { get: getter(key, false) }); },
    'own hidden toJSON on an array': (v) => { const key = fresh(); return define(asArray(v), 'toJSON', { value: toJSON(key), writable: true }); },
    'own toJSON that is no function, on an array': (v) => define(asArray(v), 'toJSON', { value: 'not a function', enumerable: true, writable: true }),
    'own toJSON that is no function, on an object': (v) => define(asObject(v), 'toJSON', { value: 7, enumerable: true, writable: true }),
    'inherited toJSON': (v) => { const key = fresh(); return Object.assign(Object.create({ toJSON: toJSON(key) }), asObject(v)); },
    // Accessors at indices and at names.
    'getter at an index': (v) => { const a = asArray(v); const key = fresh(); return define(a, a.length, { get: getter(key, chance(0.5)), enumerable: true }); },
    'getter at a name of an object': (v) => { const key = fresh(); return define(asObject(v), key, { get: getter(key, chance(0.5)), enumerable: true }); },
    'getter at a name of an array': (v) => { const key = fresh(); return define(asArray(v), key, { get: getter(key, false), enumerable: true }); },
    'setter alone at a name of an object': (v) => { const key = fresh(); return define(asObject(v), key, { set() { count(`set ${key}`); }, enumerable: true }); },
    // Holes, and numbers and values JSON cannot carry.
    'a hole': (v) => { const a = asArray(v); a[a.length + 1] = 'after a hole'; return a; },
    '-0': (v) => { const a = asArray(v); a.push(-0); return a; },
    'NaN': (v) => { const o = asObject(v); o[fresh()] = NaN; return o; },
    'Infinity': (v) => { const a = asArray(v); a.push(chance(0.5) ? Infinity : -Infinity); return a; },
    'undefined': (v) => { const o = asObject(v); o[fresh()] = undefined; return o; },
    'a function': (v) => { const a = asArray(v); a.push(function f() { count('called f'); }); return a; },
    // An array's own properties besides its elements.
    'extra property on an array': (v) => { const a = asArray(v); a[fresh()] = 'extra'; return a; },
    'hidden extra property on an array': (v) => define(asArray(v), fresh(), { value: 'hidden', writable: true }),
    'key past the last index of an array': (v) => { const a = asArray(v); a['4294967295'] = 'not an index'; return a; },
    'hidden element': (v) => { const a = asArray(v); return define(a, a.length, { value: 'hidden', writable: true }); },
    // Symbol keys and values, and keys that are not enumerable or not writable.
    'symbol key on an object': (v) => { const o = asObject(v); o[Symbol('s')] = 1; return o; },
    'symbol key on an array': (v) => { const a = asArray(v); a[Symbol('s')] = 1; return a; },
    'symbol-keyed getter': (v) => { const key = fresh(); return define(asObject(v), Symbol(key), { get: getter(key, false), enumerable: true }); },
    'Symbol.toStringTag getter': (v) => { const key = fresh(); return define(asObject(v), Symbol.toStringTag, { get: getter(key, false), enumerable: true }); },
    'symbol value': (v) => { const a = asArray(v); a.push(Symbol('v')); return a; },
    'hidden property on an object': (v) => define(asObject(v), fresh(), { value: 1, writable: true }),
    'read-only property': (v) => Object.defineProperty(asObject(v), fresh(), { value: 2, enumerable: true, writable: false, configurable: false }),
    // Prototypes, and kinds of object, other than a plain object's or array's.
    'class instance': (v) => Object.assign(new (class Point { constructor() { this.x = 1; } })(), { inner: v }),
    'array subclass': (v) => { const list = new (class List extends Array {})(); list.push(v, 1); return list; },
    'null prototype': (v) => Object.assign(Object.create(null), asObject(v)),
    'array on Object.prototype': (v) => Object.setPrototypeOf(asArray(v), Object.prototype),
    'Number object on Object.prototype': (v) => Object.assign(Object.setPrototypeOf(new Number(5), Object.prototype), asObject(v)),
    'Boolean object on Object.prototype': (v) => [v, Object.setPrototypeOf(new Boolean(false), Object.prototype)],
    'typed array on Object.prototype': (v) => [v, Object.setPrototypeOf(new Uint8Array([1, 2]), Object.prototype)],
    'ArrayBuffer on Object.prototype': (v) => [v, Reflect.construct(ArrayBuffer, [2], Object)],
    // Parts met twice, and cycles.
    'object met twice': (v) => [v, v],
    'cycle': (v) => { const holder = { v }; holder.self = holder; return holder; },
    // Proxies: one whose traps answer as its target does, one whose get answers otherwise
    // (the same each time).
    'Proxy': (v) => new Proxy(v, {}),
    'Proxy whose get answers otherwise': (v) => new Proxy(v, {
      get(target, property, receiver) {
        if (typeof property === 'string' && property !== 'length') return undefined;
        return Reflect.get(target, property, receiver);
      },
    }),
  };
}

// makeValue(seed) builds one value from a seeded generator, of one of three sorts by seed:
// plain throughout (it takes the JSON route whole); plain but for one near miss (above),
// made to one of its containers, the near miss taken in turn by seed so that a run of
// consecutive seeds meets every one; or anything, near misses mixed in as they come
// (several in one value), with -0, NaN, Infinity and undefined among its scalars. Strings
// and keys hold what JSON escapes (lone surrogates, NUL, quotes, U+2028), __proto__ and
// toJSON; now and then a value is nested at or past the depth limit. Every getter and
// toJSON counts its calls in counts (a plain object of numbers), so both ways can be
// checked to run the value's code as often; the near miss a value holds is counted in
// counts too, under "near miss: <name>". nearMisses must be in scope where it runs.
// A Proxy's traps answer the same on every read: a trap that changes its answer between
// reads is read once more when the JSON route refuses the value, so the two ways cannot
// be compared on it (its answers are checked as written instead).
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
  const misses = nearMisses(count, chance, () => `h${made++}`);
  const missNames = Object.keys(misses);
  const sort = seed % 3;
  const hostile = sort === 2;

  const texts = ['', 'a', 'plain text', 'caf\u00e9 \u{1F600}', 'lone \uD800 high', 'lone \uDC00 low',
    'pair \uD83D\uDE00 ok', 'nul \0 inside', '\\ud800 not an escape', '\\\uD800', '"quoted" \\ back',
    '\n\t\r\b\f', '__proto__', 'toJSON', '\u2028\u2029'];
  const keys = ['a', 'b', 'id', 'name', 'x y', '0', '1', '10', '4294967295', '-1', '1.5', '__proto__',
    'k\0nul', 'k\uD800lone', 'k\uDBFFlone', 'constructor', 'length', 'toJSON', ''];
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

  // Where each container sits, so that a near miss can be made to one of them.
  const places = [];

  function plainArray(depth) {
    const length = Math.floor(next() * 5);
    const a = [];
    for (let i = 0; i < length; i++) a.push(value(depth + 1, a, i));
    return a;
  }

  function plainObject(depth) {
    const o = {};
    const n = Math.floor(next() * 5);
    for (let i = 0; i < n; i++) {
      const key = pick(keys);
      // A __proto__ key becomes an own property, as JSON.parse makes it; a toJSON key
      // holds no function in a plain value, and JSON writes it as any other.
      Object.defineProperty(o, key, { value: value(depth + 1, o, key), writable: true, enumerable: true, configurable: true });
    }
    return o;
  }

  function container(depth, holder, key) {
    const v = chance(0.5) ? plainArray(depth) : plainObject(depth);
    if (hostile && chance(0.2)) return misses[pick(missNames)](v);
    places.push({ holder, key, v });
    return v;
  }

  function value(depth, holder, key) {
    if (depth > 4 || chance(0.3)) return scalar();
    return container(depth, holder, key);
  }

  // Nested at exactly the limit, or one past it, in an array or an object.
  if (maxDepth !== undefined && seed % 17 === 0 && sort !== 1) {
    const levels = maxDepth + (seed % 2);
    let v = 1;
    for (let i = 1; i < levels; i++) v = seed % 4 < 2 ? [v] : { d: v };
    return seed % 4 < 2 ? [v] : { d: v };
  }
  // The top is a container most of the time (always for a near miss): that is what may
  // cross as text.
  const top = { v: sort === 1 || chance(0.9) ? container(0, undefined, 'v') : value(0, undefined, 'v') };
  if (sort === 1) {
    // The container a near miss is made to (one still where it was put: a key an object
    // was given twice holds the second value), and what then stands in its place.
    const name = missNames[Math.floor(seed / 3) % missNames.length];
    const held = places.filter((p) => (p.holder || top)[p.key] === p.v);
    const place = held[Math.floor(next() * held.length)];
    const holder = place.holder || top;
    const changed = misses[name](place.v);
    Object.defineProperty(holder, place.key, { value: changed, writable: true, enumerable: true, configurable: true });
    counts[`near miss: ${name}`] = 1;
  }
  return top.v;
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

module.exports = { nearMisses, makeValue, describeValue };
