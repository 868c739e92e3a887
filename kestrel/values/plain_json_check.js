// The check that tells a plain value, run inside the script engine; the build makes this
// file's text a string of libkestrel (values/plain_json_writer.cpp compiles it in each
// runtime). The file evaluates to the writer's maker:
//
//   makeWriter(told, isExotic, containerCost, minNumbersApart) -> writePlain
//
// told      whether the platform tells a Proxy apart (OH_JSVM_IsProxy, API 18): then
//           isExotic answers for Proxies too, the check writes nothing, and the engine's
//           JSON.stringify writes the text of what it passed;
// isExotic  the platform's answer, for an object, whether it is one the piece-by-piece
//           reading does not read as an ordinary object: an ArrayBuffer, a typed array or
//           a DataView (copied as their bytes), and a Proxy where told;
// containerCost, minNumbersApart  as value_limits.h and json_text.h have them.
//
// writePlain(value, maxDepth, maxUnits, maxChars, maxText) gives the JSON text of a plain
// object or array, or undefined. Everything it uses is taken when it is made, before any
// script of the environment ran, and is called as taken (methods through bound
// Function.prototype.call or as own methods of its private Set and Map), so a script that
// replaced JSON, Object.keys, Set, Map or an Array.prototype method reaches none of it.
//
// Plain, the same value whichever way it crosses (JSON.stringify and the app's JSON.parse,
// or the piece-by-piece reading of jsvm_reading.cpp) and read with no code of the value's:
// - an object whose prototype is Object.prototype, that is ordinary (no Proxy, buffer,
//   view, nor a Number, Boolean, String or BigInt object, which JSON.stringify writes as
//   their primitive after calling valueOf or toString), holding own enumerable data
//   properties only (string keys; symbol keys, which neither way copies, are left alone,
//   except Symbol.toStringTag, which telling the kind would read);
// - an array (Array.isArray) whose prototype is Array.prototype, with no holes and no
//   accessor elements, and no own toJSON. Both ways copy an array's elements alone:
//   JSON.stringify reads nothing else of it but length and toJSON, and the piece-by-piece
//   reading nothing else at all, so its other own properties (of any kind) are left alone
//   and none of them runs;
// - strings, finite numbers other than -0, booleans and null;
// - no undefined, no function, no toJSON on Object.prototype or Array.prototype, no
//   enumerable property on Object.prototype, no object met twice, and within the limits of
//   one reading (value_limits.h): its units, its depth, and the bytes of its strings
//   (UTF-8, property names and every occurrence counted).
// A value holding an array of minNumbersApart or more elements that starts with a number
// is left to the piece-by-piece reading too: the app makes such an array from the
// numbers' bytes, faster than it parses their text.
//
// Finding an accessor calls no getter (the check reads property descriptors), and no
// toJSON is ever called, so a value the check refuses has run none of its code; the
// piece-by-piece reading then reads it as before. Where Proxies are told, no trap can
// answer the check, and the engine's JSON.stringify then writes the text of exactly what
// was checked (ordinary objects and arrays, whose data properties read the same until a
// script runs), in one native pass. Where they are not, the check writes each value's text
// as it checks it (JSON.stringify quoting each string), so that a trap answering otherwise
// on a second read cannot change what is written. (A JSON.stringify replacer that checks
// each value costs about twice as much as either: a replacer takes V8's stringify off its
// fast path.)
//
// It counts as the piece-by-piece reading does: 1 a value, containerCost more an object or
// array, depth from 1 at the outermost container; and the UTF-16 units of strings and
// keys, each at most its UTF-8 bytes. A value past a limit is refused here, and the reading
// then tells why it cannot cross. The text it allows for is about the text's length (a
// number checked without being written counts as the longest an int32 or a double can be
// written); the caller checks the length of the text made.
(function makeWriter(told, isExotic, containerCost, minNumbersApart) {
  'use strict';
  const ObjectPrototype = Object.prototype;
  const ArrayPrototype = Array.prototype;
  const getPrototypeOf = Object.getPrototypeOf;
  const getOwnPropertyNames = Object.getOwnPropertyNames;
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const isArray = Array.isArray;
  const stringify = JSON.stringify;
  const toStringTag = Symbol.toStringTag;
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const hasOwn = uncurry(ObjectPrototype.hasOwnProperty);
  const kindOf = uncurry(ObjectPrototype.toString);
  const charCodeAt = uncurry(String.prototype.charCodeAt);
  const refused = {};
  // Property names as JSON writes them, kept across calls: a list of records names the
  // same few keys again and again. Its methods are its own, so no script reaches them.
  const quotedKeys = new Map();
  quotedKeys.get = Map.prototype.get;
  quotedKeys.set = Map.prototype.set;
  let quotedKeyCount = 0;
  const maxQuotedKeys = 4096;
  const maxQuotedKeyLength = 64;
  // A container's text is made flat once it is whole, while it is short: a list of many
  // records then holds one flat string per record, not a tree of the pieces of each,
  // which the collector would trace again and again while the list is written.
  const maxFlattenedLength = 4096;
  // A long string crosses piece by piece, in one engine call, and is not copied again
  // into the text in the script's heap.
  const maxStringLength = 1 << 20;

  // A Set of the containers one call met, with methods no script can reach: they are
  // its private class's own, taken before any script ran.
  class SeenSet extends Set {
    constructor() {
      super();
    }
  }
  SeenSet.prototype.has = Set.prototype.has;
  SeenSet.prototype.add = Set.prototype.add;

  // What JSON.stringify would look up on the prototypes, and what the piece-by-piece
  // reading would copy from them, as a script left them: nothing of either. Telling an
  // object's kind reads Symbol.toStringTag, so that may not be there either.
  function prototypesPlain() {
    if (getPrototypeOf(ArrayPrototype) !== ObjectPrototype || hasOwn(ObjectPrototype, 'toJSON') ||
        hasOwn(ArrayPrototype, 'toJSON') || hasOwn(ObjectPrototype, toStringTag)) {
      return false;
    }
    for (const key in ObjectPrototype) {
      return typeof key !== 'string';
    }
    return true;
  }

  return function writePlain(value, maxDepth, maxUnits, maxChars, maxText) {
    const seen = new SeenSet();
    let units = 0;
    let chars = 0;
    let written = 0;

    // The length of a plain array.
    function arrayShape(item) {
      if (getPrototypeOf(item) !== ArrayPrototype || hasOwn(item, 'toJSON')) {
        throw refused;
      }
      const length = item.length;
      if (length >= minNumbersApart) {
        const first = getOwnPropertyDescriptor(item, 0);
        if (first !== undefined && typeof first.value === 'number') {
          throw refused;
        }
      }
      return length;
    }

    // The keys of a plain object, counted. Where Proxies are told, JSON.stringify writes
    // it, which writes a Number, String, Boolean or BigInt object as its primitive: the
    // object's kind is told apart first (no own Symbol.toStringTag answers for it).
    function objectShape(item) {
      if (getPrototypeOf(item) !== ObjectPrototype ||
          (told && (hasOwn(item, toStringTag) || kindOf(item) !== '[object Object]'))) {
        throw refused;
      }
      const names = getOwnPropertyNames(item);
      for (let i = 0; i < names.length; i++) {
        const key = names[i];
        chars += key.length;
        written += key.length + 3;
        if (key.length > maxStringLength) {
          throw refused;
        }
      }
      if (chars > maxChars || written > maxText) {
        throw refused;
      }
      return names;
    }

    // The text of item and what it holds, where Proxies cannot be told apart: each value
    // written as it is checked, and read as its descriptor says (a Proxy's get trap may
    // answer otherwise). Where they can (told), it checks alone and writes nothing, and a
    // number counts as the longest text an int32 or a double can have. A container met
    // before or past a limit is refused. Each of its properties or elements must be own,
    // enumerable and a data property: an accessor's descriptor always has its own "get"
    // (one inherited from Object.prototype only refuses more).
    function visit(item, depth) {
      const array = isArray(item);
      if ((told || !array) && isExotic(item)) {
        throw refused;
      }
      units += containerCost;
      written += 2;
      if (units > maxUnits || written > maxText || depth > maxDepth || seen.has(item)) {
        throw refused;
      }
      seen.add(item);
      const names = array ? undefined : objectShape(item);
      const length = array ? arrayShape(item) : names.length;
      let text = told ? '' : array ? '[' : '{';
      for (let i = 0; i < length; i++) {
        const key = array ? i : names[i];
        const slot = getOwnPropertyDescriptor(item, key);
        if (slot === undefined || !slot.enumerable || 'get' in slot) {
          throw refused;
        }
        const property = slot.value;
        if (!told) {
          if (item[key] !== property) {
            throw refused;
          }
          text += i === 0 ? '' : ',';
          if (!array) {
            let quoted = quotedKeys.get(key);
            if (quoted === undefined) {
              quoted = stringify(key);
              if (key.length <= maxQuotedKeyLength && quotedKeyCount < maxQuotedKeys) {
                quotedKeys.set(key, quoted);
                quotedKeyCount++;
              }
            }
            text += quoted + ':';
          }
        }
        units += 1;
        switch (typeof property) {
          case 'string':
            chars += property.length;
            written += property.length + 3;
            if (property.length > maxStringLength) {
              throw refused;
            }
            if (!told) {
              text += stringify(property);
            }
            break;
          case 'object':
            if (property !== null) {
              text += visit(property, depth + 1);
              continue;
            }
          // falls through: null is written as numbers and booleans are
          case 'number':
          case 'boolean':
            if (property !== property || property === Infinity || property === -Infinity ||
                (property === 0 && 1 / property < 0)) {
              throw refused;
            }
            if (told) {
              written += (property | 0) === property ? 12 : 25;
            } else {
              const scalarText = '' + property;
              written += scalarText.length + 1;
              text += scalarText;
            }
            break;
          default:
            throw refused;
        }
        if (units > maxUnits || chars > maxChars || written > maxText) {
          throw refused;
        }
      }
      if (told) {
        return '';
      }
      text += array ? ']' : '}';
      if (text.length < maxFlattenedLength) {
        charCodeAt(text, 0);
      }
      return text;
    }

    if (typeof value !== 'object' || value === null || !prototypesPlain()) {
      return undefined;
    }
    try {
      units = 1;
      const text = visit(value, 1);
      return told ? stringify(value) : text;
    } catch {
      return undefined;
    }
  };
});
