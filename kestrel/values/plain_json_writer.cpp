#include "values/plain_json_writer.h"

#include <cstdlib>
#include <cstring>

#include "bridge/log.h"
#include "bridge/runtime.h"
#include "values/jsvm_conversion.h"
#include "values/jsvm_exception.h"
#include "values/plain_json_text.h"
#include "values/value_limits.h"

namespace {

// Evaluates to the writer: writePlain(value, maxDepth, maxUnits, maxChars) gives the JSON
// text of a plain object or array, or undefined. Everything it uses is taken when it is
// made, before any script of the environment ran, and is called as taken (methods through
// bound Function.prototype.call), so a script that replaced JSON, Object.keys, Set or an
// Array.prototype method reaches none of it.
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
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const hasOwn = uncurry(ObjectPrototype.hasOwnProperty);
  const setHas = uncurry(Set.prototype.has);
  const setAdd = uncurry(Set.prototype.add);
  const containerCost = CONTAINER_COST;
  const refused = {};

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

  // What JSON.stringify asks of a value before the replacer sees it: its toJSON.
  function childPlain(value) {
    const proto = getPrototypeOf(value);
    return (proto === ObjectPrototype || proto === ArrayPrototype) && !hasOwn(value, 'toJSON');
  }

  // An own data property or element, enumerable, that is not undefined, and whose
  // object value has no toJSON; its descriptor, so no getter runs.
  function slotPlain(container, key) {
    const slot = getOwnPropertyDescriptor(container, key);
    if (slot === undefined || !slot.enumerable || !hasOwn(slot, 'value')) {
      return false;
    }
    const value = slot.value;
    return typeof value !== 'object' ? value !== undefined : value === null || childPlain(value);
  }

  function contentsPlain(value) {
    const proto = getPrototypeOf(value);
    if (isArray(value)) {
      if (proto !== ArrayPrototype) {
        return false;
      }
      const length = value.length;
      for (let i = 0; i < length; i++) {
        if (!slotPlain(value, i)) {
          return false;
        }
      }
      return true;
    }
    if (proto !== ObjectPrototype) {
      return false;
    }
    const names = getOwnPropertyNames(value);
    for (let i = 0; i < names.length; i++) {
      if (!slotPlain(value, names[i])) {
        return false;
      }
    }
    return true;
  }

  return function writePlain(value, maxDepth, maxUnits, maxChars) {
    try {
      if (typeof value !== 'object' || value === null || !prototypesPlain() || !childPlain(value)) {
        return undefined;
      }
      const seen = new SetConstructor();
      let units = 0;
      let chars = 0;
      let top = null;
      const text = stringify(value, function (key, item) {
        let parent = top;
        while (parent !== null && parent.holder !== this) {
          parent = parent.up;
        }
        if (top !== null && parent === null) {
          throw refused;
        }
        top = parent;
        units += 1;
        chars += key.length;
        switch (typeof item) {
          case 'string':
            chars += item.length;
            if (units > maxUnits || chars > maxChars) {
              throw refused;
            }
            return item;
          case 'number':
            if (item !== item || item === Infinity || item === -Infinity || (item === 0 && 1 / item < 0) ||
                units > maxUnits || chars > maxChars) {
              throw refused;
            }
            return item;
          case 'boolean':
            if (units > maxUnits || chars > maxChars) {
              throw refused;
            }
            return item;
          case 'object':
            break;
          default:
            throw refused;
        }
        if (item === null) {
          if (units > maxUnits || chars > maxChars) {
            throw refused;
          }
          return item;
        }
        units += containerCost;
        const depth = parent === null ? 1 : parent.depth + 1;
        if (units > maxUnits || chars > maxChars || depth > maxDepth || setHas(seen, item) ||
            !contentsPlain(item)) {
          throw refused;
        }
        setAdd(seen, item);
        top = { holder: item, up: parent, depth: depth };
        return item;
      });
      return typeof text === 'string' ? text : undefined;
    } catch (e) {
      return undefined;
    }
  };
})())JS";

std::string writerSource() {
    std::string source(kWriterSource);
    const char placeholder[] = "CONTAINER_COST";
    source.replace(source.find(placeholder), std::strlen(placeholder), std::to_string(kContainerCost));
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
    if (runtime->plainJsonWriter == nullptr ||
        !KESTREL_CALL(OH_JSVM_GetReferenceValue(env, runtime->plainJsonWriter, &writer)) || writer == nullptr) {
        return false;
    }
    JSVM_Value receiver = nullptr;
    JSVM_Value args[4] = {value, nullptr, nullptr, nullptr};
    JSVM_Value result = nullptr;
    JSVM_ValueType type = JSVM_UNDEFINED;
    if (!KESTREL_CALL(OH_JSVM_GetUndefined(env, &receiver)) ||
        !KESTREL_CALL(OH_JSVM_CreateUint32(env, kMaxValueDepth, &args[1])) ||
        !KESTREL_CALL(OH_JSVM_CreateDouble(env, static_cast<double>(maxValueCost()), &args[2])) ||
        !KESTREL_CALL(OH_JSVM_CreateDouble(env, static_cast<double>(kMaxPlainStringBytes), &args[3])) ||
        !KESTREL_CALL(OH_JSVM_CallFunction(env, receiver, writer, 4, args, &result)) ||
        !KESTREL_CALL(OH_JSVM_Typeof(env, result, &type))) {
        // The writer catches what the value throws; only the engine's own failure (no
        // memory for the text) ends here, and the value is read piece by piece.
        takeScriptException(env);
        return false;
    }
    if (type != JSVM_STRING) {
        return false;
    }
    size_t length = 0;
    if (!KESTREL_CALL(OH_JSVM_GetValueStringUtf8(env, result, nullptr, 0, &length)) || length > kMaxPlainStringBytes) {
        return false;
    }
    text = jsvmValueToString(env, result);
    replaceLoneSurrogateEscapes(text);
    return true;
}
