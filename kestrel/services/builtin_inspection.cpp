/*
 * Sorts JavaScript objects into built-in kinds and reads their contents through one JavaScript
 * function, held by a reference from make until close. Each query becomes one call of that
 * function with an operation number, the value and a small integer. Exceptions do not leave here:
 * call takes them and returns null, which the queries turn into a neutral answer such as Other or
 * -1. The JavaScript source writes the operations and the BuiltinKind values as plain numbers, so
 * both sides must change together.
 */
#include "services/builtin_inspection.h"

#include "common/log.h"
#include "services/native_function.h"
#include "values/jsvm_exception.h"

namespace {

// Runs once, at creation, while every built-in is still the engine's own. What it
// returns runs later, when a script may have replaced any global or prototype method: it
// reads nothing through a property that a script can reach (its own arrays' elements
// only), calls only what it took here, and concatenates only primitives.
constexpr const char* kHelperSource = R"JS((() => {
  'use strict';
  const apply = Reflect.apply;
  const prototypeOf = Reflect.getPrototypeOf;
  const ownDescriptor = Reflect.getOwnPropertyDescriptor;
  const getterOf = (object, key) => {
    const descriptor = ownDescriptor(object, key);
    return descriptor === undefined ? undefined : descriptor.get;
  };
  const mapSize = getterOf(Map.prototype, 'size');
  const setSize = getterOf(Set.prototype, 'size');
  const mapEntries = Map.prototype.entries;
  const setValues = Set.prototype.values;
  const mapNext = prototypeOf(new Map().entries()).next;
  const setNext = prototypeOf(new Set().values()).next;
  const weakMapHas = WeakMap.prototype.has;
  const weakSetHas = WeakSet.prototype.has;
  const dateTime = Date.prototype.getTime;
  const dateText = Date.prototype.toISOString;
  const regExpPrototype = RegExp.prototype;
  const regExpSource = getterOf(regExpPrototype, 'source');
  const flags = [];
  const flagNames = ['hasIndices', 'global', 'ignoreCase', 'multiline', 'dotAll', 'unicode', 'unicodeSets', 'sticky'];
  const flagLetters = ['d', 'g', 'i', 'm', 's', 'u', 'v', 'y'];
  for (let i = 0; i < flagNames.length; i++) {
    const getter = getterOf(regExpPrototype, flagNames[i]);
    if (getter !== undefined) flags[flags.length] = [getter, flagLetters[i]];
  }
  const boxes = [Number.prototype.valueOf, String.prototype.valueOf, Boolean.prototype.valueOf,
    Symbol.prototype.valueOf, typeof BigInt === 'function' ? BigInt.prototype.valueOf : undefined];
  const intrinsics = [Object.prototype, Function.prototype, Array.prototype, Error.prototype,
    EvalError.prototype, RangeError.prototype, ReferenceError.prototype, SyntaxError.prototype,
    TypeError.prototype, URIError.prototype, Map.prototype, Set.prototype, WeakMap.prototype,
    WeakSet.prototype, Date.prototype, RegExp.prototype, Promise.prototype, Number.prototype,
    String.prototype, Boolean.prototype, Symbol.prototype, ArrayBuffer.prototype, Error];
  const passes = (method, value, argument) => {
    try {
      apply(method, value, [argument]);
      return true;
    } catch (e) {
      return false;
    }
  };
  const kind = (value) => {
    if (passes(mapSize, value)) return 1;
    if (passes(setSize, value)) return 2;
    if (passes(dateTime, value)) return 3;
    if (value !== regExpPrototype && passes(regExpSource, value)) return 4;
    for (let i = 0; i < boxes.length; i++) {
      if (boxes[i] !== undefined && passes(boxes[i], value)) return 5 + i;
    }
    if (passes(weakMapHas, value, value)) return 10;
    if (passes(weakSetHas, value, value)) return 11;
    return 0;
  };
  const helper = (operation, value, extra) => {
    switch (operation) {
      case 0: return kind(value);
      case 1: {
        for (let i = 0; i < intrinsics.length; i++) if (intrinsics[i] === value) return i;
        return -1;
      }
      case 2: return apply(extra === 1 ? mapSize : setSize, value, []);
      case 3: return apply(extra === 1 ? mapEntries : setValues, value, []);
      case 4: {
        const step = apply(extra === 1 ? mapNext : setNext, value, []);
        return step.done ? helper : step.value;
      }
      case 5: {
        const time = apply(dateTime, value, []);
        return time === time ? apply(dateText, value, []) : 'Invalid Date';
      }
      case 6: {
        let text = '/' + apply(regExpSource, value, []) + '/';
        for (let i = 0; i < flags.length; i++) if (apply(flags[i][0], value, []) === true) text += flags[i][1];
        return text;
      }
      case 7: return apply(boxes[extra - 5], value, []);
      default: return undefined;
    }
  };
  return helper;
})())JS";

// An enumerator's position is its case number in the helper's switch: Size is 2, Boxed is 7.
// Inserting one in the middle renumbers those after it and sends their calls to the wrong case.
enum Operation : int { Kind, Intrinsic, Size, Iterate, Next, DateText, RegExpText, Boxed };

}  // namespace

// The source evaluates to the inner function, which is what gets kept. The chain below stops at
// the first step that fails, so script and made are used only after the step that filled them.
bool BuiltinInspection::make(JSVM_Env env) {
    JSVM_Value source = makeString(env, kHelperSource);
    JSVM_Script script = nullptr;
    JSVM_Value made = nullptr;
    if (source == nullptr || !KESTREL_CALL(OH_JSVM_CompileScript(env, source, nullptr, 0, true, nullptr, &script)) ||
        !KESTREL_CALL(OH_JSVM_RunScript(env, script, &made)) || typeOf(env, made) != JSVM_FUNCTION ||
        !KESTREL_CALL(OH_JSVM_CreateReference(env, made, 1, &helper))) {
        // Compiling or running may have left an exception pending, which would make later engine
        // calls fail; taking it also gives the text for the log.
        std::string text;
        takeScriptException(env, &text);
        KESTREL_LOG("JT:console cannot tell Map, Set, Date and other built-in objects apart: %{public}s", text.c_str());
        helper = nullptr;
        return false;
    }
    return true;
}

// env must be the one make was given, since a reference belongs to its environment. Clearing
// helper makes a second close do nothing and later queries fail quietly.
void BuiltinInspection::close(JSVM_Env env) {
    if (helper != nullptr) {
        KESTREL_CALL(OH_JSVM_DeleteReference(env, helper));
        helper = nullptr;
    }
}

// Null means failure; a JavaScript undefined is a valid result with a handle of its own. extra
// carries the BuiltinKind number where the operation depends on the kind, else 0.
JSVM_Value BuiltinInspection::call(JSVM_Env env, int operation, JSVM_Value value, int extra) {
    JSVM_Value function = nullptr;
    JSVM_Value receiver = nullptr;
    JSVM_Value arguments[3] = {nullptr, value, nullptr};
    JSVM_Value result = nullptr;
    if (helper == nullptr || !KESTREL_CALL(OH_JSVM_GetReferenceValue(env, helper, &function)) || function == nullptr ||
        !KESTREL_CALL(OH_JSVM_GetUndefined(env, &receiver)) ||
        !KESTREL_CALL(OH_JSVM_CreateInt32(env, operation, &arguments[0])) ||
        !KESTREL_CALL(OH_JSVM_CreateInt32(env, extra, &arguments[2]))) {
        return nullptr;
    }
    if (OH_JSVM_CallFunction(env, receiver, function, 3, arguments, &result) != JSVM_OK) {
        // The engine's methods throw on a receiver of the wrong kind; the exception must not stay
        // pending and surface in the running script.
        takeScriptException(env);
        return nullptr;
    }
    return result;
}

// The helper's number is used as the enum value directly: 1 is Map, 5 to 9 are the boxed
// primitives, 11 is WeakSet. A failure or a number outside 0 to 11 becomes Other, so the cast
// always has an enumerator.
BuiltinKind BuiltinInspection::kindOf(JSVM_Env env, JSVM_Value value) {
    JSVM_Value result = call(env, Kind, value, 0);
    int32_t kind = 0;
    if (result == nullptr || typeOf(env, result) != JSVM_NUMBER ||
        !KESTREL_CALL(OH_JSVM_GetValueInt32(env, result, &kind)) || kind < 0 ||
        kind > static_cast<int32_t>(BuiltinKind::WeakSet)) {
        return BuiltinKind::Other;
    }
    return static_cast<BuiltinKind>(kind);
}

int BuiltinInspection::intrinsicIndex(JSVM_Env env, JSVM_Value value) {
    JSVM_Value result = call(env, Intrinsic, value, 0);
    int32_t index = -1;
    if (result == nullptr || typeOf(env, result) != JSVM_NUMBER ||
        !KESTREL_CALL(OH_JSVM_GetValueInt32(env, result, &index))) {
        return -1;
    }
    return index;
}

// kind must be Map or Set: the helper takes 1 as Map and applies Set's getter for any other
// number.
double BuiltinInspection::size(JSVM_Env env, JSVM_Value value, BuiltinKind kind) {
    JSVM_Value result = call(env, Size, value, static_cast<int>(kind));
    double number = -1;
    if (result == nullptr || typeOf(env, result) != JSVM_NUMBER ||
        !KESTREL_CALL(OH_JSVM_GetValueDouble(env, result, &number))) {
        return -1;
    }
    return number;
}

JSVM_Value BuiltinInspection::iterate(JSVM_Env env, JSVM_Value value, BuiltinKind kind) {
    return call(env, Iterate, value, static_cast<int>(kind));
}

// The helper marks the end by returning itself, which is not handed to scripts and so cannot be an
// entry. undefined could not be the mark: new Set([undefined]) holds it as a real entry. After
// false, *entry is null or the helper and must not be used.
bool BuiltinInspection::next(JSVM_Env env, JSVM_Value iterator, BuiltinKind kind, JSVM_Value* entry) {
    *entry = call(env, Next, iterator, static_cast<int>(kind));
    JSVM_Value end = nullptr;
    bool done = false;
    if (*entry == nullptr || !KESTREL_CALL(OH_JSVM_GetReferenceValue(env, helper, &end)) ||
        !KESTREL_CALL(OH_JSVM_StrictEquals(env, *entry, end, &done))) {
        return false;
    }
    return !done;
}

JSVM_Value BuiltinInspection::text(JSVM_Env env, JSVM_Value value, BuiltinKind kind) {
    JSVM_Value result = call(env, kind == BuiltinKind::Date ? DateText : RegExpText, value, 0);
    return result != nullptr && typeOf(env, result) == JSVM_STRING ? result : nullptr;
}

// The helper picks valueOf by kind minus 5: StringBox is 6 and takes entry 1, String's. The result
// is not checked here, so the caller tests it for null.
JSVM_Value BuiltinInspection::boxed(JSVM_Env env, JSVM_Value value, BuiltinKind kind) {
    return call(env, Boxed, value, static_cast<int>(kind));
}
