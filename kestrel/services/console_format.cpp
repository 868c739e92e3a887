/*
 * Turns JavaScript values into text of bounded length for console output and for reports of thrown
 * values. One Formatter is made per text: value dispatches on the type, containers descend from
 * there back into value, and the pieces are written through append, which stops at
 * kMaxConsoleLine. Before a property is read, its holder must be known to be no Proxy and the
 * property to be no accessor; otherwise a placeholder is printed. The depth, the list of ancestors
 * and the item limits bound the walk, and take ends it by handing out the text.
 */
#include "services/console_format.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/later_operations.h"
#include "common/log.h"
#include "services/builtin_inspection.h"
#include "services/native_function.h"
#include "services/script_globals.h"
#include "values/jsvm_exception.h"
#include "values/plain_json_writer.h"

namespace {

// The outermost value has depth 0 and objects deeper than this limit are abbreviated, so three
// levels are opened: {a: {b: {c: {}}}} prints as { a: { b: { c: [Object] } } }, the innermost
// object being at depth 3.
constexpr int kMaxDepth = 2;
constexpr uint32_t kMaxArrayItems = 100;
constexpr uint32_t kMaxProperties = 50;
// How far a property is looked for up a prototype chain.
constexpr int kMaxChain = 16;

// What a look at a property found without entering an accessor. Absent means that the object does
// not have it; Unreadable means that this could not be told, because a Proxy may be in the way or
// an engine call failed, so callers must not take one for the other.
enum class Slot : uint8_t { Absent, Value, Getter, Setter, GetterSetter, Unreadable };

struct Found {
    Slot slot = Slot::Absent;
    JSVM_Value value = nullptr;
};

class Formatter {
public:
    explicit Formatter(ScriptGlobals& globals) : globals(globals), env(globals.env) {}

    // The mark is added past the limit, so a cut text exceeds kMaxConsoleLine by at most the
    // mark's length. The text is moved out: call this once, last.
    std::string take() {
        if (cut) {
            out += kCutMark;
        }
        return std::move(out);
    }

    bool full() const { return cut; }

    // Keeps out at no more than kMaxConsoleLine bytes. The first text that does not fit is
    // shortened and sets cut; after that even a short text that would fit is refused, so that
    // nothing follows the gap.
    void append(const char* text, size_t size) {
        if (cut) {
            return;
        }
        if (out.size() + size <= kMaxConsoleLine) {
            out.append(text, size);
            return;
        }
        // text[room] is the first byte left out, and it exists because size is larger than room
        // here. With room 5 and the text "abcdéf", whose é is bytes 4 and 5, byte 5 is a
        // continuation byte, so room drops to 4 and "abcd" is kept.
        size_t room = kMaxConsoleLine - out.size();
        // Never half a UTF-8 sequence.
        while (room > 0 && (static_cast<unsigned char>(text[room]) & 0xC0) == 0x80) {
            --room;
        }
        out.append(text, room);
        cut = true;
    }
    void append(const std::string& text) { append(text.data(), text.size()); }
    void append(const char* text) { append(text, std::strlen(text)); }

    // A string's text, no more than the line can still take (the rest is not copied).
    std::string stringText(JSVM_Value value) {
        std::string text;
        size_t length = 0;
        if (!KESTREL_CALL(OH_JSVM_GetValueStringUtf8(env, value, nullptr, 0, &length))) {
            return text;
        }
        const size_t room = kMaxConsoleLine - (out.size() < kMaxConsoleLine ? out.size() : kMaxConsoleLine);
        // With 10 bytes of room and a string of 1000, 14 bytes are asked for, and the buffer gets
        // one more for the terminating zero. The 4 spare bytes matter because a character of up to
        // four bytes may not fit at the end: at least 11 bytes still arrive, enough to fill the
        // line.
        const size_t wanted = length < room + 4 ? length : room + 4;
        text.resize(wanted + 1);
        size_t written = 0;
        if (!KESTREL_CALL(OH_JSVM_GetValueStringUtf8(env, value, &text[0], text.size(), &written))) {
            text.clear();
            return text;
        }
        text.resize(written);
        if (written < length) {
            // Longer than the line: appending it cuts the line.
            text.append(room + 8, ' ');
        }
        return text;
    }

    // top tells a value printed as an argument of its own from one inside another: the string a
    // prints as a at the top and as 'a' within an array. Returning at once after a cut lets a
    // large structure unwind quickly.
    void value(JSVM_Value v, int depth, bool top) {
        if (cut) {
            return;
        }
        switch (typeOf(env, v)) {
            case JSVM_UNDEFINED:
                append("undefined");
                return;
            case JSVM_NULL:
                append("null");
                return;
            case JSVM_BOOLEAN: {
                bool b = false;
                KESTREL_CALL(OH_JSVM_GetValueBool(env, v, &b));
                append(b ? "true" : "false");
                return;
            }
            case JSVM_NUMBER:
                append(numberText(v));
                return;
            case JSVM_STRING:
                if (top) {
                    append(stringText(v));
                } else {
                    append(quoted(stringText(v)));
                }
                return;
            case JSVM_SYMBOL:
                append(primitiveText(v));
                return;
            case JSVM_BIGINT:
                append(primitiveText(v) + "n");
                return;
            case JSVM_FUNCTION:
                function(v);
                return;
            default:
                object(v, depth);
                return;
        }
    }

    // String(-0) gives "0" and -0 compares equal to 0, so the sign bit is tested first.
    std::string numberText(JSVM_Value v) {
        double number = 0;
        KESTREL_CALL(OH_JSVM_GetValueDouble(env, v, &number));
        if (number == 0 && std::signbit(number)) {
            return "-0";
        }
        return primitiveText(v);
    }

    // String(v) with the engine's own String: for a primitive no script code runs.
    std::string primitiveText(JSVM_Value v) {
        JSVM_Value text = callBuiltIn(globals.stringFunction, nullptr, v);
        std::string result;
        if (text == nullptr || !readUtf8(env, text, result)) {
            return "[unreadable]";
        }
        return result;
    }

    // Going byte by byte splits no character: the escaped bytes are ASCII, and no byte of a longer
    // UTF-8 sequence is. The text it's becomes 'it\'s'.
    static std::string quoted(const std::string& text) {
        std::string q = "'";
        for (char c : text) {
            switch (c) {
                case '\'':
                    q += "\\'";
                    break;
                case '\\':
                    q += "\\\\";
                    break;
                case '\n':
                    q += "\\n";
                    break;
                case '\r':
                    q += "\\r";
                    break;
                case '\t':
                    q += "\\t";
                    break;
                default:
                    q += c;
            }
        }
        q += '\'';
        return q;
    }

    // Calls a built-in taken at creation; null when it threw (taken) or is missing.
    JSVM_Value callBuiltIn(JSVM_Ref builtIn, JSVM_Value self, JSVM_Value argument) {
        // Null is kept for failure alone. A built-in that returns undefined yields a handle, which
        // own relies on to tell a property without a getter from a failed look.
        JSVM_Value function = nullptr;
        if (builtIn == nullptr || !KESTREL_CALL(OH_JSVM_GetReferenceValue(env, builtIn, &function))) {
            return nullptr;
        }
        if (self == nullptr) {
            KESTREL_CALL(OH_JSVM_GetUndefined(env, &self));
        }
        JSVM_Value result = nullptr;
        if (OH_JSVM_CallFunction(env, self, function, 1, &argument, &result) != JSVM_OK) {
            takeScriptException(env);
            return nullptr;
        }
        return result;
    }

    // Whether v is a Proxy: Yes, No, or Unknown where the platform cannot tell (no
    // OH_JSVM_IsProxy below API 18).
    enum class ProxyState : uint8_t { Yes, No, Unknown };
    ProxyState proxyState(JSVM_Value v) {
        IsProxyOperation operation = isProxyOperation();
        bool proxy = true;
        if (operation == nullptr || proxiesUntold() || !KESTREL_CALL(operation(env, v, &proxy))) {
            return ProxyState::Unknown;
        }
        return proxy ? ProxyState::Yes : ProxyState::No;
    }

    // Whether v is known to be no Proxy without asking it: told so by the platform, or,
    // where it cannot tell, because v is an Error or an array (which a Proxy never is
    // to these checks) or one of the engine's own prototypes as they were made.
    bool knownOrdinary(JSVM_Value v) {
        switch (proxyState(v)) {
            case ProxyState::Yes:
                return false;
            case ProxyState::No:
                return true;
            case ProxyState::Unknown:
                break;
        }
        bool is = false;
        if ((KESTREL_CALL(OH_JSVM_IsError(env, v, &is)) && is) || (KESTREL_CALL(OH_JSVM_IsArray(env, v, &is)) && is)) {
            return true;
        }
        // Matters for walks up a prototype chain where the platform cannot tell Proxies: a
        // TypeError passes as an Error, then TypeError.prototype (8), Error.prototype (3) and
        // Object.prototype (0) are recognised by identity, so lookup reaches the end. The
        // prototype of a script's own class is not in that list and stops the walk as Unreadable.
        return globals.inspection.intrinsicIndex(env, v) >= 0;
    }

    bool truthy(JSVM_Value v) {
        bool b = false;
        return v != nullptr && typeOf(env, v) == JSVM_BOOLEAN && KESTREL_CALL(OH_JSVM_GetValueBool(env, v, &b)) && b;
    }

    // The property key on object itself, read only when it is a data property.
    Found own(JSVM_Value object, JSVM_Value key) {
        // The caller must have ruled out a Proxy, since hasOwnProperty would run its trap. The
        // getter and setter are looked up only once the object is known to own the key, and the
        // value is read only when neither is a function, so the read cannot enter an accessor.
        Found found;
        JSVM_Value has = callBuiltIn(globals.hasOwnProperty, object, key);
        if (has == nullptr) {
            found.slot = Slot::Unreadable;
            return found;
        }
        if (!truthy(has)) {
            return found;
        }
        JSVM_Value getter = callBuiltIn(globals.lookupGetter, object, key);
        JSVM_Value setter = callBuiltIn(globals.lookupSetter, object, key);
        if (getter == nullptr || setter == nullptr) {
            found.slot = Slot::Unreadable;
            return found;
        }
        const bool hasGetter = typeOf(env, getter) == JSVM_FUNCTION;
        const bool hasSetter = typeOf(env, setter) == JSVM_FUNCTION;
        if (hasGetter || hasSetter) {
            found.slot = hasGetter ? (hasSetter ? Slot::GetterSetter : Slot::Getter) : Slot::Setter;
            return found;
        }
        if (OH_JSVM_GetProperty(env, object, key, &found.value) != JSVM_OK) {
            takeScriptException(env);
            found.slot = Slot::Unreadable;
            return found;
        }
        found.slot = Slot::Value;
        return found;
    }

    // The property as a read would find it up the prototype chain, Proxies and
    // accessors not entered.
    Found lookup(JSVM_Value object, const char* name) {
        Found found;
        JSVM_Value key = makeString(env, name);
        for (int level = 0; key != nullptr && level < kMaxChain; ++level) {
            // Above the last prototype comes null, whose type ends the walk; found is then still
            // Absent from the level before.
            if (typeOf(env, object) != JSVM_OBJECT && typeOf(env, object) != JSVM_FUNCTION) {
                return found;
            }
            // Checked again at each level, since a script can set a Proxy as a prototype and own
            // would run its traps.
            if (!knownOrdinary(object)) {
                found.slot = Slot::Unreadable;
                return found;
            }
            found = own(object, key);
            if (found.slot != Slot::Absent) {
                return found;
            }
            JSVM_Value prototype = nullptr;
            if (!KESTREL_CALL(OH_JSVM_GetPrototype(env, object, &prototype))) {
                found.slot = Slot::Unreadable;
                return found;
            }
            object = prototype;
        }
        return found;
    }

    void function(JSVM_Value v) {
        const ProxyState state = proxyState(v);
        if (state != ProxyState::No) {
            append(state == ProxyState::Yes ? "[Function: Proxy]" : "[Function]");
            return;
        }
        std::string name;
        JSVM_Value key = makeString(env, "name");
        Found found = key != nullptr ? own(v, key) : Found{};
        if (found.slot == Slot::Value) {
            readUtf8(env, found.value, name);
        }
        // A name that is absent, empty or behind a getter, such as a class's static get name,
        // counts as anonymous.
        append(name.empty() ? "[Function (anonymous)]" : "[Function: " + name + "]");
    }

    // Looks only at the objects currently open above v, not at everything printed so far: [s, s]
    // prints s twice, while an object that contains itself prints [Circular]. Objects are opened
    // at depths 0 to 2 only, so the list holds at most three handles.
    bool seen(JSVM_Value v) {
        for (JSVM_Value ancestor : ancestors) {
            bool same = false;
            if (KESTREL_CALL(OH_JSVM_StrictEquals(env, ancestor, v, &same)) && same) {
                return true;
            }
        }
        return false;
    }

    // Goes from checks that ask nothing of v to those that read it: the engine's kinds, Proxy,
    // built-in kinds, and only then cycle, depth and contents. Moving classPrefix or properties
    // above the Proxy checks would let a script's traps run during formatting.
    void object(JSVM_Value v, int depth) {
        bool is = false;
        // Kinds told by the engine's own checks, which no Proxy passes and none is asked.
        if (KESTREL_CALL(OH_JSVM_IsError(env, v, &is)) && is) {
            error(v);
            return;
        }
        if (KESTREL_CALL(OH_JSVM_IsTypedarray(env, v, &is)) && is) {
            typedArray(v);
            return;
        }
        if (KESTREL_CALL(OH_JSVM_IsArraybuffer(env, v, &is)) && is) {
            size_t length = 0;
            KESTREL_CALL(OH_JSVM_GetArraybufferInfo(env, v, nullptr, &length));
            append("ArrayBuffer { byteLength: " + std::to_string(length) + " }");
            return;
        }
        if (KESTREL_CALL(OH_JSVM_IsPromise(env, v, &is)) && is) {
            append("Promise { … }");
            return;
        }
        const bool array = KESTREL_CALL(OH_JSVM_IsArray(env, v, &is)) && is;
        const ProxyState state = array ? ProxyState::No : proxyState(v);
        if (state == ProxyState::Yes) {
            append("[Proxy]");
            return;
        }
        // Fetched only from an object known to be no Proxy, because a Proxy can answer this with a
        // trap. Left null, it means not known and leads to the full kind check below.
        JSVM_Value prototype = nullptr;
        const bool ordinary = state == ProxyState::No || knownOrdinary(v);
        if (ordinary && !KESTREL_CALL(OH_JSVM_GetPrototype(env, v, &prototype))) {
            prototype = nullptr;
        }
        // An object straight from Object.prototype or an array is no Map, Date, ...: not
        // worth the checks.
        const bool plain = array || (prototype != nullptr && (typeOf(env, prototype) == JSVM_NULL ||
                                                              globals.inspection.intrinsicIndex(env, prototype) == 0));
        const BuiltinKind kind = plain ? BuiltinKind::Other : globals.inspection.kindOf(env, v);
        if (kind != BuiltinKind::Other) {
            builtin(v, kind, depth);
            return;
        }
        if (!ordinary) {
            // Below API 18 an object of no kind told above may be a Proxy, which any look
            // into it would ask.
            append("[Object]");
            return;
        }
        if (seen(v)) {
            append("[Circular]");
            return;
        }
        const std::string prefix = array ? std::string() : classPrefix(v);
        if (depth > kMaxDepth) {
            append(array ? "[Array]" : prefix.empty() ? "[Object]" : "[" + prefix.substr(0, prefix.size() - 1) + "]");
            return;
        }
        // v counts as an ancestor only while its contents are printed. The pop below must be
        // reached on every path, or the same object met again as a sibling would read as circular.
        ancestors.push_back(v);
        if (array) {
            arrayItems(v, depth);
        } else {
            append(prefix);
            properties(v, depth);
        }
        ancestors.pop_back();
    }

    // "Name " for an instance of a class (the name of the first constructor found as data
    // up the prototype chain), "[Object: null prototype] " for an object without one,
    // nothing for a plain object or where the chain cannot be read without asking.
    std::string classPrefix(JSVM_Value v) {
        // For new Foo() the object itself has no constructor, so the walk goes on to
        // Foo.prototype, whose constructor is Foo and whose own name gives "Foo "; properties then
        // writes the rest, as in Foo { a: 1 }.
        JSVM_Value object = v;
        JSVM_Value key = makeString(env, "constructor");
        for (int level = 0; key != nullptr && level < kMaxChain; ++level) {
            if (typeOf(env, object) == JSVM_NULL) {
                return "[Object: null prototype] ";
            }
            if (!knownOrdinary(object)) {
                return std::string();
            }
            Found found = own(object, key);
            // The function is asked for its own name below, so it must be known to be no Proxy;
            // where that cannot be told, no prefix is printed.
            if (found.slot == Slot::Value && typeOf(env, found.value) == JSVM_FUNCTION &&
                proxyState(found.value) == ProxyState::No) {
                JSVM_Value nameKey = makeString(env, "name");
                Found name = nameKey != nullptr ? own(found.value, nameKey) : Found{};
                std::string text;
                if (name.slot != Slot::Value || typeOf(env, name.value) != JSVM_STRING ||
                    !readUtf8(env, name.value, text) || text == "Object" || text.empty()) {
                    return std::string();
                }
                return text + " ";
            }
            // A constructor that is there but unusable ends the search, as one found higher up
            // would name a parent class instead.
            if (found.slot != Slot::Absent) {
                return std::string();
            }
            if (!KESTREL_CALL(OH_JSVM_GetPrototype(env, object, &object))) {
                return std::string();
            }
        }
        return std::string();
    }

    // Map, Set, Date, RegExp, WeakMap, WeakSet and boxed primitives, as util.inspect
    // shows them; their contents read by the engine's own methods (builtin_inspection.h).
    void builtin(JSVM_Value v, BuiltinKind kind, int depth) {
        BuiltinInspection& inspection = globals.inspection;
        switch (kind) {
            case BuiltinKind::Map:
            case BuiltinKind::Set:
                collection(v, kind, depth);
                return;
            case BuiltinKind::Date:
            case BuiltinKind::RegExp: {
                JSVM_Value text = inspection.text(env, v, kind);
                std::string result;
                append(text != nullptr && readUtf8(env, text, result) ? result : "[unreadable]");
                return;
            }
            case BuiltinKind::WeakMap:
                append("WeakMap { <items unknown> }");
                return;
            case BuiltinKind::WeakSet:
                append("WeakSet { <items unknown> }");
                return;
            case BuiltinKind::NumberBox:
            case BuiltinKind::StringBox:
            case BuiltinKind::BooleanBox:
            case BuiltinKind::SymbolBox:
            case BuiltinKind::BigIntBox: {
                // Follows the order of the enumerators from NumberBox on, since the distance from
                // it is the index: BooleanBox is 7 - 5 = 2.
                static const char* const kNames[] = {"Number", "String", "Boolean", "Symbol", "BigInt"};
                JSVM_Value primitive = inspection.boxed(env, v, kind);
                append("[");
                append(kNames[static_cast<int>(kind) - static_cast<int>(BuiltinKind::NumberBox)]);
                append(": ");
                if (primitive == nullptr || typeOf(env, primitive) == JSVM_OBJECT) {
                    append("[unreadable]");
                } else {
                    value(primitive, depth + 1, false);
                }
                append("]");
                return;
            }
            case BuiltinKind::Other:
                return;
        }
    }

    void collection(JSVM_Value v, BuiltinKind kind, int depth) {
        BuiltinInspection& inspection = globals.inspection;
        const bool map = kind == BuiltinKind::Map;
        const double size = inspection.size(env, v, kind);
        const std::string head =
            std::string(map ? "Map(" : "Set(") + std::to_string(static_cast<uint64_t>(size < 0 ? 0 : size)) + ")";
        // Tested here as well, because object hands collections over before its own test and a Map
        // can hold itself.
        if (seen(v)) {
            append("[Circular]");
            return;
        }
        if (depth > kMaxDepth) {
            append(std::string("[") + (map ? "Map" : "Set") + "]");
            return;
        }
        append(head);
        JSVM_Value iterator = inspection.iterate(env, v, kind);
        if (size <= 0 || iterator == nullptr) {
            append(" {}");
            return;
        }
        ancestors.push_back(v);
        append(" {");
        uint32_t shown = 0;
        JSVM_Value entry = nullptr;
        // The limits are tested before next, so no entry is fetched just to be dropped. A Set of
        // 250 stops at 100 entries and ends with ", ... 150 more items".
        while (shown < kMaxArrayItems && !cut && inspection.next(env, iterator, kind, &entry)) {
            append(shown == 0 ? " " : ", ");
            if (map) {
                JSVM_Value key = nullptr;
                JSVM_Value item = nullptr;
                if (!KESTREL_CALL(OH_JSVM_GetElement(env, entry, 0, &key)) ||
                    !KESTREL_CALL(OH_JSVM_GetElement(env, entry, 1, &item))) {
                    append("[unreadable]");
                } else {
                    value(key, depth + 1, false);
                    append(" => ");
                    value(item, depth + 1, false);
                }
            } else {
                value(entry, depth + 1, false);
            }
            ++shown;
        }
        if (size > shown) {
            append(", ... " + std::to_string(static_cast<uint64_t>(size) - shown) + " more items");
        }
        append(" }");
        ancestors.pop_back();
    }

    // An Error as util.inspect shows one: its stack, which the engine writes starting
    // with "name: message". The engine makes that text when the stack is first read,
    // reading name and message (through getters, Proxies, toString) and calling
    // Error.prepareStackTrace: the stack is read only when both are strings found as
    // data, or absent, and no prepareStackTrace is set; otherwise "name: message" is
    // written here from what can be read without running code.
    void error(JSVM_Value v) {
        // errorFields leaves stack empty when reading it might run script code, so an empty stack
        // is the signal to compose the line here: name TypeError and message x give "TypeError:
        // x".
        ThrownValue fields = errorFields(v);
        if (!fields.stack.empty()) {
            append(fields.stack);
            return;
        }
        append(fields.name.empty() ? "Error" : fields.name);
        if (!fields.message.empty()) {
            append(": " + fields.message);
        }
    }

    // Also serves describeThrown, so it fills the fields without writing to out. The has flags
    // tell a missing field from an empty one.
    ThrownValue errorFields(JSVM_Value v) {
        ThrownValue fields;
        fields.isError = true;
        Found name = lookup(v, "name");
        Found message = lookup(v, "message");
        // undefined passes because the engine turns it into text without calling anything; an
        // object would have its toString run, and a getter would be entered.
        auto stringOrAbsent = [this](const Found& found) {
            return found.slot == Slot::Absent ||
                   (found.slot == Slot::Value &&
                    (typeOf(env, found.value) == JSVM_STRING || typeOf(env, found.value) == JSVM_UNDEFINED));
        };
        bool plainStack = stringOrAbsent(name) && stringOrAbsent(message);
        JSVM_Value errorConstructor = nullptr;
        if (plainStack) {
            plainStack = globals.errorConstructor != nullptr &&
                         KESTREL_CALL(OH_JSVM_GetReferenceValue(env, globals.errorConstructor, &errorConstructor));
        }
        if (plainStack) {
            // lookup follows the constructor's prototypes too, so a hook inherited from
            // Function.prototype or Object.prototype is noticed. An Unreadable answer counts as a
            // hook being set.
            Found hook = lookup(errorConstructor, "prepareStackTrace");
            plainStack =
                hook.slot == Slot::Absent || (hook.slot == Slot::Value && typeOf(env, hook.value) == JSVM_UNDEFINED);
        }
        fields.hasName = fieldText(name, fields.name);
        fields.hasMessage = fieldText(message, fields.message);
        if (plainStack) {
            // fieldText gives "[Getter]" for an accessor, which is no stack; the text is cleared
            // below because error decides by its being empty.
            fields.hasStack = fieldText(lookup(v, "stack"), fields.stack) && fields.stack != "[Getter]";
            if (!fields.hasStack) {
                fields.stack.clear();
            }
        }
        // Unlike name and message, a code behind an accessor is left out, not shown as "[Getter]".
        // Numbers, booleans and bigints are turned into text, a bigint without the suffix: 5n
        // gives 5.
        Found code = lookup(v, "code");
        if (code.slot == Slot::Value) {
            const JSVM_ValueType type = typeOf(env, code.value);
            if (type == JSVM_STRING) {
                fields.hasCode = readUtf8(env, code.value, fields.code);
            } else if (type == JSVM_NUMBER || type == JSVM_BOOLEAN || type == JSVM_BIGINT) {
                fields.code = type == JSVM_NUMBER ? numberText(code.value) : primitiveText(code.value);
                fields.hasCode = true;
            }
        }
        return fields;
    }

    // A property's text as an Error field: a string found as data, "[Getter]" for an
    // accessor; false for anything else.
    bool fieldText(const Found& found, std::string& text) {
        text.clear();
        if (found.slot == Slot::Getter || found.slot == Slot::GetterSetter) {
            text = "[Getter]";
            return true;
        }
        return found.slot == Slot::Value && typeOf(env, found.value) == JSVM_STRING && readUtf8(env, found.value, text);
    }

    // Reads the elements from the array's memory, not as properties, so no getter is involved. A
    // Uint8Array of 1, 2 and 3 prints as Uint8Array(3) [ 1, 2, 3 ].
    void typedArray(JSVM_Value v) {
        JSVM_TypedarrayType type = JSVM_UINT8_ARRAY;
        size_t length = 0;
        void* data = nullptr;
        if (!KESTREL_CALL(OH_JSVM_GetTypedarrayInfo(env, v, &type, &length, &data, nullptr, nullptr))) {
            append("[TypedArray]");
            return;
        }
        // Indexed by the value of JSVM_TypedarrayType, so the order must follow that enum; a type
        // past the end prints as TypedArray.
        static const char* const kNames[] = {"Int8Array",    "Uint8Array",    "Uint8ClampedArray", "Int16Array",
                                             "Uint16Array",  "Int32Array",    "Uint32Array",       "Float32Array",
                                             "Float64Array", "BigInt64Array", "BigUint64Array"};
        const auto index = static_cast<size_t>(type);
        append(std::string(index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "TypedArray") + "(" +
               std::to_string(length) + ") [");
        const size_t shown = length < kMaxArrayItems ? length : kMaxArrayItems;
        for (size_t i = 0; i < shown && data != nullptr && !cut; ++i) {
            append(i == 0 ? " " : ", ");
            append(typedItem(type, data, i));
        }
        if (length > shown) {
            append(", ... " + std::to_string(length - shown) + " more items");
        }
        append(length == 0 ? "]" : " ]");
    }

    static std::string numberString(double d) {
        // printf would write nan and inf, which are not JavaScript's spellings.
        if (std::isnan(d)) {
            return "NaN";
        }
        if (std::isinf(d)) {
            return d > 0 ? "Infinity" : "-Infinity";
        }
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", d);
        // The shortest text that reads back as the same number, as the engine prints.
        for (int precision = 1; precision <= 17; ++precision) {
            char shorter[32];
            std::snprintf(shorter, sizeof shorter, "%.*g", precision, d);
            if (std::strtod(shorter, nullptr) == d) {
                return shorter;
            }
        }
        return buffer;
    }

    // i must be below the array's length, as nothing is checked here. The one-byte types promote
    // to int in std::to_string and so print as numbers, not as characters.
    static std::string typedItem(JSVM_TypedarrayType type, const void* data, size_t i) {
        switch (type) {
            case JSVM_INT8_ARRAY:
                return std::to_string(static_cast<const int8_t*>(data)[i]);
            case JSVM_UINT8_ARRAY:
            case JSVM_UINT8_CLAMPED_ARRAY:
                return std::to_string(static_cast<const uint8_t*>(data)[i]);
            case JSVM_INT16_ARRAY:
                return std::to_string(static_cast<const int16_t*>(data)[i]);
            case JSVM_UINT16_ARRAY:
                return std::to_string(static_cast<const uint16_t*>(data)[i]);
            case JSVM_INT32_ARRAY:
                return std::to_string(static_cast<const int32_t*>(data)[i]);
            case JSVM_UINT32_ARRAY:
                return std::to_string(static_cast<const uint32_t*>(data)[i]);
            case JSVM_FLOAT32_ARRAY:
                return numberString(static_cast<const float*>(data)[i]);
            case JSVM_FLOAT64_ARRAY:
                return numberString(static_cast<const double*>(data)[i]);
            case JSVM_BIGINT64_ARRAY:
                return std::to_string(static_cast<const int64_t*>(data)[i]) + "n";
            case JSVM_BIGUINT64_ARRAY:
                return std::to_string(static_cast<const uint64_t*>(data)[i]) + "n";
        }
        return "?";
    }

    // The step to the next depth for array items and properties alike. arrayItems handles Absent
    // itself, as a hole; from properties it means that a listed key was not found on the object.
    void slot(const Found& found, int depth) {
        switch (found.slot) {
            case Slot::Value:
                value(found.value, depth + 1, false);
                return;
            case Slot::Getter:
                append("[Getter]");
                return;
            case Slot::Setter:
                append("[Setter]");
                return;
            case Slot::GetterSetter:
                append("[Getter/Setter]");
                return;
            case Slot::Absent:
            case Slot::Unreadable:
                append("[unreadable]");
                return;
        }
    }

    void arrayItems(JSVM_Value v, int depth) {
        uint32_t length = 0;
        KESTREL_CALL(OH_JSVM_GetArrayLength(env, v, &length));
        append("[");
        uint32_t shown = 0;
        uint32_t holes = 0;
        uint32_t i = 0;
        // Writes the holes collected so far as one item. [1, , 3] collects one hole at index 1,
        // and index 2 flushes it first: [ 1, <1 empty item>, 3 ]. shown counts the pieces written,
        // to choose the separator, and not the indexes.
        auto flushHoles = [&]() {
            if (holes != 0) {
                append(shown == 0 ? " " : ", ");
                append("<" + std::to_string(holes) + (holes == 1 ? " empty item>" : " empty items>"));
                ++shown;
                holes = 0;
            }
        };
        // Holes count as items: a sparse array of a billion holes is looked at 100 times.
        for (; i < length && i < kMaxArrayItems && !cut; ++i) {
            JSVM_Value key = nullptr;
            if (!KESTREL_CALL(OH_JSVM_CreateUint32(env, i, &key))) {
                break;
            }
            Found found = own(v, key);
            if (found.slot == Slot::Absent) {
                ++holes;
                continue;
            }
            flushHoles();
            append(shown == 0 ? " " : ", ");
            slot(found, depth);
            ++shown;
        }
        // Holes at the end have no item after them to flush them. new Array(1000) leaves the loop
        // with 100 holes and prints [ <100 empty items>, ... 900 more items ].
        flushHoles();
        if (i < length) {
            append(", ... " + std::to_string(length - i) + " more items");
        }
        append(shown == 0 ? "]" : " ]");
    }

    // Keys that fail this are quoted, such as 0 or a-b, and in the C locale also those with
    // characters outside ASCII. The casts are needed because isalnum and isdigit are undefined for
    // negative char values.
    static bool isIdentifier(const std::string& key) {
        if (key.empty() || std::isdigit(static_cast<unsigned char>(key[0]))) {
            return false;
        }
        for (char c : key) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') {
                return false;
            }
        }
        return true;
    }

    void properties(JSVM_Value v, int depth) {
        // Listing the keys would ask a Proxy, so object must have ruled one out. Numeric keys come
        // as strings, which readUtf8 can take: {0: 'x'} prints { '0': 'x' }.
        JSVM_Value keys = nullptr;
        uint32_t count = 0;
        if (!KESTREL_CALL(OH_JSVM_GetAllPropertyNames(
                env, v, JSVM_KEY_OWN_ONLY, static_cast<JSVM_KeyFilter>(JSVM_KEY_ENUMERABLE | JSVM_KEY_SKIP_SYMBOLS),
                JSVM_KEY_NUMBERS_TO_STRINGS, &keys)) ||
            !KESTREL_CALL(OH_JSVM_GetArrayLength(env, keys, &count))) {
            takeScriptException(env);
            append("[Object]");
            return;
        }
        if (count == 0) {
            append("{}");
            return;
        }
        append("{");
        uint32_t i = 0;
        for (; i < count && i < kMaxProperties && !cut; ++i) {
            JSVM_Value key = nullptr;
            std::string name;
            if (!KESTREL_CALL(OH_JSVM_GetElement(env, keys, i, &key)) || !readUtf8(env, key, name)) {
                break;
            }
            append(i == 0 ? " " : ", ");
            append(isIdentifier(name) ? name : quoted(name));
            append(": ");
            slot(own(v, key), depth);
        }
        // Counts both the keys past the limit and those left when a key could not be read: 60
        // properties end with ", ... 10 more properties".
        if (i < count) {
            append(", ... " + std::to_string(count - i) + " more properties");
        }
        append(" }");
    }

    // The format specifiers of a first string argument; returns how many arguments
    // they took.
    size_t formatString(const std::string& format, const JSVM_Value* arguments, size_t count) {
        // next is the argument to take, after the format itself; start is the first byte of the
        // format not yet written. For "%d of %s!" with 3 and x, the %s at byte 6 first writes
        // bytes 2 to 5, " of ", and moves start to 8, which leaves "!" for the end: 3 of x!
        size_t next = 1;
        size_t start = 0;
        // Stopping one byte short keeps format[i + 1] in range and leaves a lone % at the end as
        // text.
        for (size_t i = 0; i + 1 < format.size() && !cut; ++i) {
            if (format[i] != '%') {
                continue;
            }
            const char spec = format[i + 1];
            if (spec == '%') {
                append(format.data() + start, i - start);
                append("%");
                start = i + 2;
                ++i;
                continue;
            }
            // A specifier that is unknown or has no argument left stays in the text as written,
            // since start is not moved.
            if (std::strchr("sdifoOc", spec) == nullptr || next >= count) {
                continue;
            }
            append(format.data() + start, i - start);
            start = i + 2;
            ++i;
            JSVM_Value argument = arguments[next++];
            switch (spec) {
                case 's':
                    // Starting at depth 1 opens an object one level less than %o does; only a
                    // string prints bare.
                    value(argument, 1, typeOf(env, argument) == JSVM_STRING);
                    break;
                case 'd':
                case 'i':
                case 'f':
                    append(numberSpec(argument, spec));
                    break;
                case 'o':
                case 'O':
                    value(argument, 0, false);
                    break;
                default:  // %c: CSS for a browser's console, nothing here
                    break;
            }
        }
        if (start < format.size()) {
            append(format.data() + start, format.size() - start);
        }
        return next;
    }

    std::string numberSpec(JSVM_Value v, char spec) {
        if (typeOf(env, v) == JSVM_BIGINT) {
            return primitiveText(v) + "n";
        }
        // Nothing is converted, since an object's valueOf would run script code; even the string
        // 42 gives NaN.
        if (typeOf(env, v) != JSVM_NUMBER) {
            return "NaN";
        }
        double number = 0;
        KESTREL_CALL(OH_JSVM_GetValueDouble(env, v, &number));
        // %d and %i drop the fraction toward zero, -3.7 giving -3; %f keeps it.
        if (spec != 'f' && std::isfinite(number)) {
            number = std::trunc(number);
        }
        return numberString(number);
    }

    ScriptGlobals& globals;
    JSVM_Env env;
    std::string out;
    // Once true it stays true: append writes nothing more and the loops end early.
    bool cut = false;
    std::vector<JSVM_Value> ancestors;
};

}  // namespace

std::string formatConsoleArguments(ScriptGlobals& globals, const JSVM_Value* arguments, size_t count) {
    Formatter formatter(globals);
    size_t i = 0;
    if (count > 0 && typeOf(globals.env, arguments[0]) == JSVM_STRING) {
        // The result counts the format and the arguments its specifiers used; the rest follow,
        // each after a space. For 'a', 1 and {b: 2} it is 1, and the line ends up as a 1 { b: 2 }.
        i = formatter.formatString(formatter.stringText(arguments[0]), arguments, count);
    }
    for (; i < count && !formatter.full(); ++i) {
        if (i > 0) {
            formatter.append(" ");
        }
        formatter.value(arguments[i], 0, true);
    }
    return formatter.take();
}

// text is the value as the console would print it, so throw 'x' gives x without quotes; the
// separate fields are filled for an Error only.
ThrownValue describeThrown(ScriptGlobals& globals, JSVM_Value value) {
    ThrownValue thrown;
    bool isError = false;
    if (typeOf(globals.env, value) == JSVM_OBJECT && KESTREL_CALL(OH_JSVM_IsError(globals.env, value, &isError)) &&
        isError) {
        Formatter fields(globals);
        thrown = fields.errorFields(value);
    }
    Formatter formatter(globals);
    formatter.value(value, 0, true);
    thrown.text = formatter.take();
    return thrown;
}

// Makes an Error without throwing it, since its stack lists the script functions now running. When
// error has no stack to show, its text has no line break and the result is empty; otherwise the
// result begins with the line break, so a caller can append it to a heading directly.
std::string currentScriptStack(ScriptGlobals& globals) {
    JSVM_Env env = globals.env;
    JSVM_Value message = makeString(env, "");
    JSVM_Value error = nullptr;
    if (message == nullptr || !KESTREL_CALL(OH_JSVM_CreateError(env, nullptr, message, &error))) {
        return std::string();
    }
    std::string text;
    {
        Formatter formatter(globals);
        formatter.error(error);
        text = formatter.take();
    }
    // Drop the first line, the error's own "Error".
    size_t lineEnd = text.find('\n');
    return lineEnd == std::string::npos ? std::string() : text.substr(lineEnd);
}
