#include "values/plain_json_writer.h"

#include <cstdlib>
#include <cstring>

#include "bridge/runtime.h"
#include "common/log.h"
#include "values/json_text.h"
#include "values/jsvm_conversion.h"
#include "values/jsvm_exception.h"
#include "values/plain_json_text.h"
#include "values/value_limits.h"

namespace {

// Evaluates to the writer: writePlain(value, maxDepth, maxUnits, maxChars, maxText) gives the JSON
// text of a plain object or array, or undefined. It checks each value and writes the text
// of what it checked in the same step, so what is written is what was checked and is not
// read again to be written; the engine's JSON.stringify quotes each string. (Writing the text
// with JSON.stringify and a replacer that checks each value costs about twice as much:
// a replacer takes V8's stringify off its fast path.) Everything it uses is taken when it
// is made, before any script of the environment ran, and is called as taken (methods
// through bound Function.prototype.call), so a script that replaced JSON, Object.keys,
// Set, Map or an Array.prototype method reaches none of it.
//
// It counts as the piece-by-piece reading does: 1 a value, kContainerCost more an object
// or array, depth from 1 at the outermost container; and the UTF-16 units of strings and
// keys, each at most its UTF-8 bytes. A value past a limit is refused here, and the
// reading then tells why it cannot cross.
constexpr char kWriterSource[] = R"JS((function () {
  'use strict';
  const ObjectPrototype = Object.prototype;
  const ArrayPrototype = Array.prototype;
  const getPrototypeOf = Object.getPrototypeOf;
  const getOwnPropertyNames = Object.getOwnPropertyNames;
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const isArray = Array.isArray;
  const stringify = JSON.stringify;
  const SetConstructor = Set;
  const MapConstructor = Map;
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const hasOwn = uncurry(ObjectPrototype.hasOwnProperty);
  const setHas = uncurry(Set.prototype.has);
  const setAdd = uncurry(Set.prototype.add);
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapSize = uncurry(getOwnPropertyDescriptor(Map.prototype, 'size').get);
  const charCodeAt = uncurry(String.prototype.charCodeAt);
  const containerCost = CONTAINER_COST;
  const refused = {};
  // Property names as JSON writes them, kept across calls: a list of records names the
  // same few keys again and again.
  const quotedKeys = new MapConstructor();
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
    let units = 0;
    let chars = 0;
    let written = 0;
    const seen = new SetConstructor();

    // The JSON text of one value, as JSON.stringify writes it. Each property or element
    // must be own, enumerable and a data property (an accessor's descriptor always has
    // its own "get"; one inherited from Object.prototype only refuses more), and read as
    // its descriptor says (a Proxy's get trap may answer otherwise).
    function write(item, depth) {
      units += 1;
      switch (typeof item) {
        case 'string':
          chars += item.length;
          written += item.length + 3;
          if (units > maxUnits || chars > maxChars || written > maxText || item.length > maxStringLength) {
            throw refused;
          }
          return stringify(item);
        case 'number': {
          if (item !== item || item === Infinity || item === -Infinity || (item === 0 && 1 / item < 0)) {
            throw refused;
          }
          const number = '' + item;
          written += number.length + 1;
          if (units > maxUnits || written > maxText) {
            throw refused;
          }
          return number;
        }
        case 'boolean':
          written += 6;
          if (units > maxUnits || written > maxText) {
            throw refused;
          }
          return item ? 'true' : 'false';
        case 'object':
          break;
        default:
          throw refused;
      }
      if (item === null) {
        written += 5;
        if (units > maxUnits || written > maxText) {
          throw refused;
        }
        return 'null';
      }
      units += containerCost;
      written += 2;
      if (units > maxUnits || written > maxText || depth > maxDepth || setHas(seen, item)) {
        throw refused;
      }
      setAdd(seen, item);
      const proto = getPrototypeOf(item);
      if (isArray(item)) {
        if (proto !== ArrayPrototype) {
          throw refused;
        }
        const length = item.length;
        if (length >= minNumbersApart && typeof item[0] === 'number') {
          throw refused;
        }
        let text = '[';
        for (let i = 0; i < length; i++) {
          const slot = getOwnPropertyDescriptor(item, i);
          if (slot === undefined || !slot.enumerable || 'get' in slot) {
            throw refused;
          }
          const element = item[i];
          if (element !== slot.value) {
            throw refused;
          }
          text += (i === 0 ? '' : ',') + write(element, depth + 1);
        }
        text += ']';
        if (text.length < maxFlattenedLength) {
          charCodeAt(text, 0);
        }
        return text;
      }
      if (proto !== ObjectPrototype) {
        throw refused;
      }
      const names = getOwnPropertyNames(item);
      let text = '{';
      for (let i = 0; i < names.length; i++) {
        const key = names[i];
        const slot = getOwnPropertyDescriptor(item, key);
        if (slot === undefined || !slot.enumerable || 'get' in slot) {
          throw refused;
        }
        const property = item[key];
        if (property !== slot.value) {
          throw refused;
        }
        chars += key.length;
        written += key.length + 3;
        if (chars > maxChars || written > maxText || key.length > maxStringLength) {
          throw refused;
        }
        let quoted = mapGet(quotedKeys, key);
        if (quoted === undefined) {
          quoted = stringify(key);
          if (key.length <= maxQuotedKeyLength && mapSize(quotedKeys) < maxQuotedKeys) {
            mapSet(quotedKeys, key, quoted);
          }
        }
        text += (i === 0 ? '' : ',') + quoted + ':' + write(property, depth + 1);
      }
      text += '}';
      if (text.length < maxFlattenedLength) {
        charCodeAt(text, 0);
      }
      return text;
    }

    try {
      return typeof value === 'object' && value !== null && prototypesPlain() ? write(value, 1) : undefined;
    } catch (e) {
      return undefined;
    }
  };
})())JS";

// The most text the writer makes (about; escapes come on top): it lives in the script's
// heap beside the value until it crossed, so a value that would take more crosses piece
// by piece, through the bridge's own memory. The same bound as the text the makers parse.
constexpr size_t kMaxText = JsonPlan::kMaxTextBytes;

std::string writerSource() {
    std::string source(kWriterSource);
    const char placeholder[] = "CONTAINER_COST";
    source.replace(source.find(placeholder), std::strlen(placeholder), std::to_string(kContainerCost));
    const char numbers[] = "MIN_NUMBERS";
    source.replace(source.find(numbers), std::strlen(numbers), std::to_string(JsonPlan::kMinNumbers));
    return source;
}

bool readEnabled() {
    const char* path = std::getenv("KESTREL_VALUE_PATH");
    return path == nullptr || std::strcmp(path, "general") != 0;
}

}  // namespace

bool plainJsonEnabled() {
    static const bool enabled = readEnabled();
    return enabled;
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
    if (!KESTREL_CALL(OH_JSVM_CreateStringUtf8(env, source.data(), source.size(), &sourceText)) ||
        !KESTREL_CALL(OH_JSVM_CompileScript(env, sourceText, nullptr, 0, true, nullptr, &script)) ||
        !KESTREL_CALL(OH_JSVM_RunScript(env, script, &writer)) || !KESTREL_CALL(OH_JSVM_Typeof(env, writer, &type)) ||
        type != JSVM_FUNCTION || !KESTREL_CALL(OH_JSVM_CreateReference(env, writer, 1, &reference))) {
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
