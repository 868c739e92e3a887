// What the console's formatting asks of a value beyond what JSVM-API offers: whether it
// is a Map, Set, Date, RegExp, WeakMap, WeakSet or boxed primitive, and what such a
// value holds. A function compiled in each runtime when it is made, before any script
// runs, keeps the engine's own methods and getters for that; it tells the kinds by the
// methods' own checks of their receiver, which ask no Proxy and run no getter, and
// calls each through Reflect.apply as it was then, so nothing a script replaces later
// is reached. Script thread only.
#ifndef KESTREL_SERVICES_BUILTIN_INSPECTION_H
#define KESTREL_SERVICES_BUILTIN_INSPECTION_H

#include <ark_runtime/jsvm.h>

#include <cstdint>

enum class BuiltinKind : uint8_t {
    Other,
    Map,
    Set,
    Date,
    RegExp,
    NumberBox,
    StringBox,
    BooleanBox,
    SymbolBox,
    BigIntBox,
    WeakMap,
    WeakSet,
};

class BuiltinInspection {
public:
    // Compiles the function in env; false when it could not be made (logged): every
    // object then counts as BuiltinKind::Other and nothing counts as an intrinsic.
    bool make(JSVM_Env env);
    void close(JSVM_Env env);

    BuiltinKind kindOf(JSVM_Env env, JSVM_Value value);
    // Which of the engine's own prototypes value is, as they were made (0 for
    // Object.prototype, then Function.prototype, Array.prototype, Error.prototype,
    // TypeError.prototype, ..., and the Error constructor, whose prepareStackTrace the
    // formatting looks for): objects known without asking them, never a Proxy. -1
    // for any other value.
    int intrinsicIndex(JSVM_Env env, JSVM_Value value);
    // Map and Set: the number of entries, or -1.
    double size(JSVM_Env env, JSVM_Value value, BuiltinKind kind);
    // Map and Set: an iterator over the entries (a Map's as [key, value] arrays), or null.
    JSVM_Value iterate(JSVM_Env env, JSVM_Value value, BuiltinKind kind);
    // The iterator's next entry; false at the end or on failure.
    bool next(JSVM_Env env, JSVM_Value iterator, BuiltinKind kind, JSVM_Value* entry);
    // A Date as toISOString writes it ("Invalid Date" for one that is not), a RegExp as
    // its literal, null on failure.
    JSVM_Value text(JSVM_Env env, JSVM_Value value, BuiltinKind kind);
    // The primitive inside a boxed primitive, or null.
    JSVM_Value boxed(JSVM_Env env, JSVM_Value value, BuiltinKind kind);

private:
    JSVM_Value call(JSVM_Env env, int operation, JSVM_Value value, int extra);

    JSVM_Ref helper = nullptr;
};

#endif
