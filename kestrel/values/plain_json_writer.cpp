#include "values/plain_json_writer.h"

#include <cstdlib>
#include <cstring>

#include "bridge/later_operations.h"
#include "bridge/runtime.h"
#include "common/log.h"
#include "values/json_text.h"
#include "values/jsvm_conversion.h"
#include "values/jsvm_exception.h"
#include "values/plain_json_text.h"
#include "values/value_limits.h"

namespace {

// Evaluates to the writer's maker: given isProxy (a native function telling a Proxy, or
// undefined where the platform cannot tell), it returns writePlain(value, maxDepth,
// maxUnits, maxChars, maxText), which gives the JSON text of a plain object or array, or
// undefined. Everything it uses is taken when it is made, before any script of the
// environment ran, and is called as taken (methods through bound Function.prototype.call
// or as own methods of its private Set and Map), so a script that replaced JSON,
// Object.keys, Set, Map or an Array.prototype method reaches none of it.
//
// Where Proxies can be told, no trap can answer the check: the check reads ordinary
// objects and arrays only, whose data properties read the same until a script runs, so
// the engine's JSON.stringify then writes the text of exactly what was checked, in one
// native pass. Where they cannot, the check writes each value's text as it checks it
// (JSON.stringify quoting each string), so that a trap answering otherwise on a second
// read cannot change what is written. (A JSON.stringify replacer that checks each value
// costs about twice as much as either: a replacer takes V8's stringify off its fast path.)
//
// It counts as the piece-by-piece reading does: 1 a value, kContainerCost more an object
// or array, depth from 1 at the outermost container; and the UTF-16 units of strings and
// keys, each at most its UTF-8 bytes. A value past a limit is refused here, and the
// reading then tells why it cannot cross. The text it allows for is about the text's
// length (a number checked without being written counts as the longest an int32 or a
// double can be written); the caller checks the length of the text made.
constexpr char kWriterSource[] = R"JS((function (isProxy) {
  'use strict';
  const ObjectPrototype = Object.prototype;
  const ArrayPrototype = Array.prototype;
  const getPrototypeOf = Object.getPrototypeOf;
  const getOwnPropertyNames = Object.getOwnPropertyNames;
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const isArray = Array.isArray;
  const stringify = JSON.stringify;
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const hasOwn = uncurry(ObjectPrototype.hasOwnProperty);
  const charCodeAt = uncurry(String.prototype.charCodeAt);
  const containerCost = CONTAINER_COST;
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
  // A long array that starts with a number is left to the piece-by-piece reading: the app
  // makes an array of numbers from their bytes, faster than it parses their text.
  const minNumbersApart = MIN_NUMBERS;

  // Where Proxies can be told apart, the check writes nothing and JSON.stringify writes
  // the text of what it passed.
  const told = isProxy !== undefined;

  // A Set of the containers one call met, with methods no script can reach: they are
  // its private class's own, taken before any script ran.
  class SeenSet extends Set {
    constructor() {
      super();
    }
  }
  SeenSet.prototype.has = Set.prototype.has;
  SeenSet.prototype.add = Set.prototype.add;

  function prototypesPlain() {
    if (getPrototypeOf(ArrayPrototype) !== ObjectPrototype ||
        hasOwn(ObjectPrototype, 'toJSON') || hasOwn(ArrayPrototype, 'toJSON')) {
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

    // The keys of a plain object, counted, or the length of a plain array.
    // Each of its properties or elements must then be own, enumerable and a data
    // property: an accessor's descriptor always has its own "get" (one inherited from
    // Object.prototype only refuses more).
    function shape(item) {
      const proto = getPrototypeOf(item);
      if (isArray(item)) {
        const length = item.length;
        if (proto !== ArrayPrototype || (length >= minNumbersApart && typeof item[0] === 'number')) {
          throw refused;
        }
        return length;
      }
      if (proto !== ObjectPrototype) {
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
    // before or past a limit is refused.
    function visit(item, depth) {
      if (told && isProxy(item)) {
        throw refused;
      }
      units += containerCost;
      written += 2;
      if (units > maxUnits || written > maxText || depth > maxDepth || seen.has(item)) {
        throw refused;
      }
      seen.add(item);
      const names = shape(item);
      const array = typeof names === 'number';
      const length = array ? names : names.length;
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
    } catch (e) {
      return undefined;
    }
  };
}))JS";

// The most text the writer makes (about; escapes come on top): it lives in the script's
// heap beside the value until it crossed, so a value that would take more crosses piece
// by piece, through the bridge's own memory. The same bound as the text the makers parse.
constexpr size_t kMaxText = JsonPlan::kMaxTextBytes;

// The writer's isProxy: whether its one argument is a Proxy. True when that cannot be
// told, so that the value is read piece by piece.
JSVM_Value isProxyCallback(JSVM_Env env, JSVM_CallbackInfo info) {
    size_t argc = 1;
    JSVM_Value argument = nullptr;
    bool proxy = true;
    JSVM_Value result = nullptr;
    if (!KESTREL_CALL(OH_JSVM_GetCbInfo(env, info, &argc, &argument, nullptr, nullptr)) || argc != 1 ||
        !KESTREL_CALL(isProxyOperation()(env, argument, &proxy))) {
        proxy = true;
    }
    KESTREL_CALL(OH_JSVM_GetBoolean(env, proxy, &result));
    return result;
}

JSVM_CallbackStruct isProxyFunction{isProxyCallback, nullptr};

std::string writerSource() {
    std::string source(kWriterSource);
    const char placeholder[] = "CONTAINER_COST";
    source.replace(source.find(placeholder), std::strlen(placeholder), std::to_string(kContainerCost));
    const char numbers[] = "MIN_NUMBERS";
    source.replace(source.find(numbers), std::strlen(numbers), std::to_string(JsonPlan::kMinNumbers));
    return source;
}

bool valuePathIs(const char* name) {
    const char* path = std::getenv("KESTREL_VALUE_PATH");
    return path != nullptr && std::strcmp(path, name) == 0;
}

}  // namespace

bool plainJsonEnabled() {
    static const bool enabled = !valuePathIs("general");
    return enabled;
}

bool proxiesUntold() {
    static const bool untold = valuePathIs("written");
    return untold;
}

JSVM_Ref makePlainJsonWriter(JSVM_Env env) {
    if (!plainJsonEnabled()) {
        return nullptr;
    }
    const std::string source = writerSource();
    JSVM_Value sourceText = nullptr;
    JSVM_Script script = nullptr;
    JSVM_Value writer = nullptr;
    JSVM_ValueType type = JSVM_UNDEFINED;
    JSVM_Ref reference = nullptr;
    JSVM_Value maker = nullptr;
    JSVM_Value receiver = nullptr;
    JSVM_Value isProxy = nullptr;
    const bool told = isProxyOperation() != nullptr && !proxiesUntold();
    if (!KESTREL_CALL(OH_JSVM_CreateStringUtf8(env, source.data(), source.size(), &sourceText)) ||
        !KESTREL_CALL(OH_JSVM_CompileScript(env, sourceText, nullptr, 0, true, nullptr, &script)) ||
        !KESTREL_CALL(OH_JSVM_RunScript(env, script, &maker)) || !KESTREL_CALL(OH_JSVM_GetUndefined(env, &receiver)) ||
        !(told ? KESTREL_CALL(OH_JSVM_CreateFunction(env, "isProxy", 7, &isProxyFunction, &isProxy))
               : KESTREL_CALL(OH_JSVM_GetUndefined(env, &isProxy))) ||
        !KESTREL_CALL(OH_JSVM_CallFunction(env, receiver, maker, 1, &isProxy, &writer)) ||
        !KESTREL_CALL(OH_JSVM_Typeof(env, writer, &type)) || type != JSVM_FUNCTION ||
        !KESTREL_CALL(OH_JSVM_CreateReference(env, writer, 1, &reference))) {
        std::string text;
        takeScriptException(env, &text);
        KESTREL_LOG("JT:plain JSON writer not made, values read piece by piece: %{public}s", text.c_str());
        return nullptr;
    }
    return reference;
}

bool writePlainJson(Runtime* runtime, JSVM_Value value, std::string& text) {
    JSVM_Env env = runtime->env;
    JSVM_Value writer = nullptr;
    JSVM_ValueType kind = JSVM_UNDEFINED;
    // Only objects and arrays are worth a call of the writer: anything else crosses in one
    // or two engine calls piece by piece.
    if (runtime->plainJsonWriter == nullptr || !KESTREL_CALL(OH_JSVM_Typeof(env, value, &kind)) ||
        kind != JSVM_OBJECT || !KESTREL_CALL(OH_JSVM_GetReferenceValue(env, runtime->plainJsonWriter, &writer)) ||
        writer == nullptr) {
        return false;
    }
    JSVM_Value receiver = nullptr;
    JSVM_Value args[5] = {value, nullptr, nullptr, nullptr, nullptr};
    JSVM_Value result = nullptr;
    JSVM_ValueType type = JSVM_UNDEFINED;
    if (!KESTREL_CALL(OH_JSVM_GetUndefined(env, &receiver)) ||
        !KESTREL_CALL(OH_JSVM_CreateUint32(env, kMaxValueDepth, &args[1])) ||
        !KESTREL_CALL(OH_JSVM_CreateDouble(env, static_cast<double>(maxValueCost()), &args[2])) ||
        !KESTREL_CALL(OH_JSVM_CreateDouble(env, static_cast<double>(maxStringBytes()), &args[3])) ||
        !KESTREL_CALL(OH_JSVM_CreateDouble(env, static_cast<double>(kMaxText), &args[4])) ||
        !KESTREL_CALL(OH_JSVM_CallFunction(env, receiver, writer, 5, args, &result)) ||
        !KESTREL_CALL(OH_JSVM_Typeof(env, result, &type))) {
        // The writer catches what the value throws; only the engine's own failure (no
        // memory for the text) ends here, and the value is read piece by piece.
        takeScriptException(env);
        return false;
    }
    if (type != JSVM_STRING) {
        return false;
    }
    // The text holds each string and property name of the value, written with at least as
    // many bytes as its UTF-8: text within the string limit holds strings within it.
    size_t length = 0;
    if (!KESTREL_CALL(OH_JSVM_GetValueStringUtf8(env, result, nullptr, 0, &length)) || length > maxStringBytes() ||
        length > kMaxText) {
        return false;
    }
    text = jsvmValueToString(env, result);
    replaceLoneSurrogateEscapes(text);
    return true;
}
