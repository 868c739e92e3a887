// Objects and properties.
#include "jsvm_test_util.h"

namespace {

using JsvmObject = JsvmTest;

// Checks both directions: properties written through the API are read by script, then properties
// written by script are read through the API.
TEST_F(JsvmObject, PropertiesByKeyNameAndIndex) {
    JSVM_Value object = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateObject(env, &object));
    // The same object is written by a string handle, by a C string and by an integer index, and
    // script must see all three as ordinary properties.
    ASSERT_JSVM_OK(OH_JSVM_SetProperty(env, object, String("byKey"), Number(1)));
    ASSERT_JSVM_OK(OH_JSVM_SetNamedProperty(env, object, "byName", Number(2)));
    ASSERT_JSVM_OK(OH_JSVM_SetElement(env, object, 7, Number(3)));
    SetGlobal("o", object);
    EXPECT_EQ("1 2 3", Text(Run("[o.byKey, o.byName, o[7]].join(' ')")));

    // The run's own result is not needed; the assignments matter because o and object are the same
    // object.
    Run("o.fromScript = 'yes'; o[0] = 'zero'");
    JSVM_Value value = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_GetProperty(env, object, String("fromScript"), &value));
    EXPECT_EQ("yes", Text(value));
    ASSERT_JSVM_OK(OH_JSVM_GetNamedProperty(env, object, "fromScript", &value));
    EXPECT_EQ("yes", Text(value));
    ASSERT_JSVM_OK(OH_JSVM_GetElement(env, object, 0, &value));
    EXPECT_EQ("zero", Text(value));
    // A missing property is not an error: the call succeeds and yields undefined, just as reading
    // it in script would.
    ASSERT_JSVM_OK(OH_JSVM_GetNamedProperty(env, object, "missing", &value));
    EXPECT_EQ("undefined", Text(value));
    // Primitives are boxed for reading, as in script.
    ASSERT_JSVM_OK(OH_JSVM_GetNamedProperty(env, String("four"), "length", &value));
    EXPECT_EQ("4", Text(value));
}

TEST_F(JsvmObject, HasElementSeesOwnAndInheritedElementsAndPrototypeFollowsTheChain) {
    // The array has its own elements at 0 and 2 and a hole at 1. The new prototype is itself an
    // array with 'p' at index 1, so index 1 can be found only through the chain.
    JSVM_Value array = Run("const a = [1, , 3]; Object.setPrototypeOf(a, Object.assign([], { 1: 'p' })); a");
    bool has = false;
    ASSERT_JSVM_OK(OH_JSVM_HasElement(env, array, 1, &has));
    EXPECT_TRUE(has);
    // Index 3 lies past the end of the array and the prototype has nothing there either, so the
    // search runs out.
    ASSERT_JSVM_OK(OH_JSVM_HasElement(env, array, 3, &has));
    EXPECT_FALSE(has);
    JSVM_Value prototype = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_GetPrototype(env, array, &prototype));
    JSVM_Value element = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_GetElement(env, prototype, 1, &element));
    EXPECT_EQ("p", Text(element));
    // An object made with a null prototype must give a handle to the value null with an OK status,
    // not a failure.
    ASSERT_JSVM_OK(OH_JSVM_GetPrototype(env, Run("Object.create(null)"), &prototype));
    EXPECT_EQ("null", Text(prototype));
    // Asking a proxy whether it has an element runs its has trap, so even this query can execute
    // script and throw.
    JSVM_Value trapped = Run("new Proxy({}, { has() { throw new Error('has'); } })");
    EXPECT_EQ(JSVM_PENDING_EXCEPTION, OH_JSVM_HasElement(env, trapped, 0, &has));
    EXPECT_EQ("Error: has", Text(TakeException()));
}

// The status only says that something was thrown. The error itself stays in the environment, and
// each case takes it before the next call so that the cases do not affect one another.
TEST_F(JsvmObject, AccessorsThatThrowLeaveTheExceptionPending) {
    JSVM_Value object =
        Run("({ get bad() { throw new Error('getter'); }, set bad(v) { throw new Error('setter'); } })");
    JSVM_Value value = nullptr;
    EXPECT_EQ(JSVM_PENDING_EXCEPTION, OH_JSVM_GetNamedProperty(env, object, "bad", &value));
    EXPECT_EQ("Error: getter", Text(TakeException()));
    // Lookup by a string handle must run the same getter as lookup by C string and report its
    // error the same way.
    EXPECT_EQ(JSVM_PENDING_EXCEPTION, OH_JSVM_GetProperty(env, object, String("bad"), &value));
    EXPECT_EQ("Error: getter", Text(TakeException()));
    EXPECT_EQ(JSVM_PENDING_EXCEPTION, OH_JSVM_SetNamedProperty(env, object, "bad", Number(1)));
    EXPECT_EQ("Error: setter", Text(TakeException()));
}

// Reads, writes and definitions are all refused by status alone. Script would throw a TypeError
// here, but the API must leave no exception behind.
TEST_F(JsvmObject, NullAndUndefinedAreNotObjects) {
    for (const char* source : {"null", "undefined"}) {
        JSVM_Value target = Run(source);
        JSVM_Value value = nullptr;
        EXPECT_EQ(JSVM_OBJECT_EXPECTED, OH_JSVM_GetNamedProperty(env, target, "x", &value)) << source;
        EXPECT_EQ(JSVM_OBJECT_EXPECTED, OH_JSVM_SetElement(env, target, 0, Number(1))) << source;
        // With a count of 0 there is nothing to define, so the null descriptor array is acceptable
        // and the target is the only thing left to refuse.
        EXPECT_EQ(JSVM_OBJECT_EXPECTED, OH_JSVM_DefineProperties(env, target, 0, nullptr)) << source;
        // Starts as true so that the false expected below must have been written by the call.
        bool pending = true;
        ASSERT_JSVM_OK(OH_JSVM_IsExceptionPending(env, &pending));
        EXPECT_FALSE(pending) << source;
    }
}

// Defines one data property for each combination of bits, then compares the resulting script
// descriptor with the expected flags.
TEST_F(JsvmObject, DefinePropertiesHonoursTheAttributeBits) {
    struct Case {
        // Held as int because the last case combines two enumerators with |; it is cast back when
        // the descriptor is built.
        int attributes;
        const char* descriptor;  // writable, enumerable, configurable
    } cases[] = {
        {JSVM_DEFAULT, "false,false,false"},
        {JSVM_WRITABLE, "true,false,false"},
        {JSVM_ENUMERABLE, "false,true,false"},
        {JSVM_CONFIGURABLE, "false,false,true"},
        {JSVM_DEFAULT_JSPROPERTY, "true,true,true"},
        {JSVM_DEFAULT_METHOD, "true,false,true"},
        {JSVM_STATIC | JSVM_ENUMERABLE, "false,true,false"},
    };
    // Each case gets a fresh object: once p is defined as non-configurable, later cases could not
    // redefine it on the same one. The global o is simply overwritten.
    for (const Case& c : cases) {
        JSVM_Value object = nullptr;
        ASSERT_JSVM_OK(OH_JSVM_CreateObject(env, &object));
        JSVM_PropertyDescriptor property{
            "p", nullptr, nullptr, nullptr, nullptr, Number(1), static_cast<JSVM_PropertyAttributes>(c.attributes)};
        ASSERT_JSVM_OK(OH_JSVM_DefineProperties(env, object, 1, &property)) << c.attributes;
        SetGlobal("o", object);
        // The script declares d with var because it runs again for each case in the same
        // environment, where a second const or let of that name would be a redeclaration error.
        EXPECT_EQ(c.descriptor, Text(Run("var d = Object.getOwnPropertyDescriptor(o, 'p'); [d.writable, d.enumerable, "
                                         "d.configurable].join()")))
            << c.attributes;
        // The bits also show in behaviour: assignment and deletion in sloppy script.
        const bool writable = c.attributes & JSVM_WRITABLE;
        // For JSVM_DEFAULT both flags are false, so p still reads 1 after the assignment and is
        // still present after delete. For JSVM_DEFAULT_JSPROPERTY both are true, so p reads 2 and
        // is then gone.
        const bool configurable = c.attributes & JSVM_CONFIGURABLE;
        // Sloppy mode matters here: assigning to a read-only property is silently ignored, whereas
        // strict code would throw and Run would fail the test.
        EXPECT_EQ(writable ? "2" : "1", Text(Run("o.p = 2; o.p"))) << c.attributes;
        // Must come after the assignment check, since a successful delete removes the property
        // that check reads.
        EXPECT_EQ(configurable ? "false" : "true", Text(Run("delete o.p; 'p' in o"))) << c.attributes;
    }
}

// Serves as both method and getter. It returns whatever text its callback struct carries as data,
// so the result shows which struct the engine passed on.
JSVM_Value ReturnData(JSVM_Env env, JSVM_CallbackInfo info) {
    void* data = nullptr;
    JSVM_Value thisArg = nullptr;
    OH_JSVM_GetCbInfo(env, info, nullptr, nullptr, &thisArg, &data);
    JSVM_Value result = nullptr;
    // SIZE_MAX makes the engine find the length from the terminating zero, so data must point to a
    // zero-terminated string.
    OH_JSVM_CreateStringUtf8(env, static_cast<const char*>(data), SIZE_MAX, &result);
    return result;
}

// Used as a setter: it copies the assigned value to "stored" on the receiver, which lets script
// observe both that the setter ran and which object it ran on.
JSVM_Value StoreOnThis(JSVM_Env env, JSVM_CallbackInfo info) {
    // On input argc is the capacity of argv, so it must match the array's size.
    size_t argc = 1;
    JSVM_Value argv[1] = {};
    JSVM_Value thisArg = nullptr;
    OH_JSVM_GetCbInfo(env, info, &argc, argv, &thisArg, nullptr);
    OH_JSVM_SetNamedProperty(env, thisArg, "stored", argv[0]);
    return nullptr;
}

// Covers the forms a descriptor can take: the name comes from a C string or from a handle, and the
// content from a method, an accessor pair, a single getter or a value.
TEST_F(JsvmObject, DefinePropertiesNamesMethodsAccessorsAndValues) {
    static char methodData[] = "method data";
    static char getterData[] = "getter data";
    // The callback structs are locals of the test body, so they stay valid for all the script
    // calls that may reach them below.
    JSVM_CallbackStruct method{ReturnData, methodData};
    JSVM_CallbackStruct getter{ReturnData, getterData};
    JSVM_CallbackStruct setter{StoreOnThis, nullptr};
    // An assignment evaluates to the assigned value, so one run both publishes the symbol to
    // script as sym and returns its handle for the descriptor.
    JSVM_Value symbol = Run("globalThis.sym = Symbol('key')");
    JSVM_PropertyDescriptor properties[] = {
        {"method", nullptr, &method, nullptr, nullptr, nullptr, JSVM_DEFAULT_METHOD},
        {nullptr, String("byValueName"), nullptr, nullptr, nullptr, Number(5), JSVM_ENUMERABLE},
        {nullptr, symbol, nullptr, nullptr, nullptr, String("symbol keyed"), JSVM_DEFAULT},
        {"accessor", nullptr, nullptr, &getter, &setter, nullptr, JSVM_ENUMERABLE},
        {"readOnly", nullptr, nullptr, &getter, nullptr, nullptr, JSVM_DEFAULT},
        {"undefinedValue", nullptr, nullptr, nullptr, nullptr, nullptr, JSVM_DEFAULT},
    };
    JSVM_Value object = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateObject(env, &object));
    ASSERT_JSVM_OK(OH_JSVM_DefineProperties(env, object, std::size(properties), properties));
    SetGlobal("o", object);
    // Object.keys lists only enumerable string keys, in creation order. The method and the last
    // two entries lack the enumerable bit, and the symbol-keyed one would be left out in any case.
    EXPECT_EQ("byValueName,accessor", Text(Run("Object.keys(o).join()")));
    EXPECT_EQ("method data", Text(Run("o.method()")));
    // The function made for a method takes its name from the property.
    EXPECT_EQ("method", Text(Run("o.method.name")));
    EXPECT_EQ("5", Text(Run("o.byValueName")));
    EXPECT_EQ("symbol keyed", Text(Run("o[sym]")));
    EXPECT_EQ("getter data", Text(Run("o.accessor")));
    // The assignment goes through StoreOnThis, which puts 42 in o.stored; reading o.accessor
    // itself would still give the getter's text.
    EXPECT_EQ("42", Text(Run("o.accessor = 42; o.stored")));
    // With a getter and no setter, a sloppy assignment is dropped without an error, so the
    // getter's text comes back unchanged.
    EXPECT_EQ("getter data", Text(Run("o.readOnly = 1; o.readOnly")));
    // A descriptor with neither callback nor value still creates the property, holding undefined.
    // The in test tells that apart from a property that was never defined.
    EXPECT_EQ("true", Text(Run("'undefinedValue' in o && o.undefinedValue === undefined")));
}

// Each case breaks one rule and expects its own status, so callers can tell a bad name, a bad
// target, a refused definition and a thrown exception apart.
TEST_F(JsvmObject, DefinePropertiesRefusals) {
    JSVM_Value object = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateObject(env, &object));
    // JSVM_DEFAULT makes the property neither writable nor configurable. Redefining it with 2 is
    // then refused, while the language would accept a repeat of the same value 1.
    JSVM_PropertyDescriptor fixed{"fixed", nullptr, nullptr, nullptr, nullptr, Number(1), JSVM_DEFAULT};
    ASSERT_JSVM_OK(OH_JSVM_DefineProperties(env, object, 1, &fixed));
    // The struct exists but its function pointer is null, which must be caught when the property
    // is defined and not when script calls it.
    JSVM_CallbackStruct noCallback{nullptr, nullptr};
    JSVM_Value proxy = Run("new Proxy({}, { defineProperty() { throw new Error('trap'); } })");
    struct Case {
        const char* what;
        JSVM_Value target;
        JSVM_PropertyDescriptor property;
        JSVM_Status status;
    } cases[] = {
        {"no name", object, {nullptr, nullptr, nullptr, nullptr, nullptr, Number(1), JSVM_DEFAULT}, JSVM_NAME_EXPECTED},
        {"number as name",
         object,
         {nullptr, Number(1), nullptr, nullptr, nullptr, Number(1), JSVM_DEFAULT},
         JSVM_NAME_EXPECTED},
        {"redefine non-configurable",
         object,
         {"fixed", nullptr, nullptr, nullptr, nullptr, Number(2), JSVM_DEFAULT},
         JSVM_GENERIC_FAILURE},
        {"method without callback",
         object,
         {"m", nullptr, &noCallback, nullptr, nullptr, nullptr, JSVM_DEFAULT},
         JSVM_INVALID_ARG},
        {"not an object", Number(1), fixed, JSVM_OBJECT_EXPECTED},
        {"proxy trap throws",
         proxy,
         {"p", nullptr, nullptr, nullptr, nullptr, Number(1), JSVM_DEFAULT},
         JSVM_PENDING_EXCEPTION},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, OH_JSVM_DefineProperties(env, c.target, 1, &c.property)) << c.what;
        // Only the throwing trap leaves an exception behind. It is taken here so that the calls
        // after this case start with none pending.
        if (c.status == JSVM_PENDING_EXCEPTION) {
            EXPECT_EQ("Error: trap", Text(TakeException()));
        }
    }
    // Unlike a count of 0, a count of 1 promises a descriptor, so a null array is an invalid
    // argument even though the target is a good object.
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_DefineProperties(env, object, 1, nullptr));
}

// Builds one object with an integer key, string keys, a symbol and an inherited key, then lists
// its keys under different settings. Hidden lacks only enumerable; frozen lacks writable and
// configurable.
TEST_F(JsvmObject, GetAllPropertyNamesHonoursModeFilterAndConversion) {
    Run("var proto = { inherited: 1 };"
        "var o = Object.create(proto);"
        "o.plain = 1; o[2] = 'two'; o[Symbol('s')] = 3;"
        "Object.defineProperty(o, 'hidden', { value: 1, enumerable: false, writable: true, configurable: true });"
        "Object.defineProperty(o, 'frozen', { value: 1, enumerable: true, writable: false, configurable: false });");
    JSVM_Value object = Run("o");
    // The expected lists follow the language's key order: integer keys first, then strings in
    // creation order, then symbols. So 2 leads although plain was added before it, and inherited
    // keys follow the object's own.
    struct Case {
        JSVM_KeyCollectionMode mode;
        // Filters are bit flags combined with |, so they are stored as int and cast for the call.
        // Each extra flag narrows the result: adding JSVM_KEY_WRITABLE drops frozen but keeps
        // hidden.
        int filter;
        JSVM_KeyConversion conversion;
        const char* keys;  // String(key) + ':' + typeof key
    } cases[] = {
        {JSVM_KEY_OWN_ONLY, JSVM_KEY_ALL_PROPERTIES, JSVM_KEY_NUMBERS_TO_STRINGS,
         "2:string,plain:string,hidden:string,frozen:string,Symbol(s):symbol"},
        {JSVM_KEY_OWN_ONLY, JSVM_KEY_SKIP_SYMBOLS, JSVM_KEY_KEEP_NUMBERS,
         "2:number,plain:string,hidden:string,frozen:string"},
        {JSVM_KEY_OWN_ONLY, JSVM_KEY_ENUMERABLE | JSVM_KEY_SKIP_SYMBOLS, JSVM_KEY_NUMBERS_TO_STRINGS,
         "2:string,plain:string,frozen:string"},
        {JSVM_KEY_OWN_ONLY, JSVM_KEY_WRITABLE | JSVM_KEY_SKIP_SYMBOLS, JSVM_KEY_NUMBERS_TO_STRINGS,
         "2:string,plain:string,hidden:string"},
        {JSVM_KEY_OWN_ONLY, JSVM_KEY_CONFIGURABLE | JSVM_KEY_SKIP_SYMBOLS, JSVM_KEY_NUMBERS_TO_STRINGS,
         "2:string,plain:string,hidden:string"},
        {JSVM_KEY_OWN_ONLY, JSVM_KEY_SKIP_STRINGS, JSVM_KEY_NUMBERS_TO_STRINGS, "Symbol(s):symbol"},
        {JSVM_KEY_INCLUDE_PROTOTYPES, JSVM_KEY_ENUMERABLE | JSVM_KEY_SKIP_SYMBOLS, JSVM_KEY_NUMBERS_TO_STRINGS,
         "2:string,plain:string,frozen:string,inherited:string"},
    };
    for (const Case& c : cases) {
        JSVM_Value names = nullptr;
        ASSERT_JSVM_OK(OH_JSVM_GetAllPropertyNames(env, object, c.mode, static_cast<JSVM_KeyFilter>(c.filter),
                                                   c.conversion, &names));
        uint32_t length = 0;
        // The length is not compared; the call succeeds only if the returned value is a real
        // array, which the map call below relies on.
        ASSERT_JSVM_OK(OH_JSVM_GetArrayLength(env, names, &length));
        SetGlobal("names", names);
        // The typeof suffix is what reveals the conversion: key 2 prints as 2 either way, but as
        // 2:number when kept and 2:string when converted.
        EXPECT_EQ(c.keys, Text(Run("names.map(k => String(k) + ':' + typeof k).join()")))
            << "mode " << c.mode << " filter " << c.filter << " conversion " << c.conversion;
    }
    JSVM_Value names = nullptr;
    // In this call and the two below, one argument is cast from a number the engine refuses while
    // the others are valid, so the status can only come from that argument.
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_GetAllPropertyNames(env, object, static_cast<JSVM_KeyCollectionMode>(2),
                                                            JSVM_KEY_ALL_PROPERTIES, JSVM_KEY_KEEP_NUMBERS, &names));
    EXPECT_EQ(JSVM_INVALID_ARG,
              OH_JSVM_GetAllPropertyNames(env, object, JSVM_KEY_OWN_ONLY, static_cast<JSVM_KeyFilter>(64),
                                          JSVM_KEY_KEEP_NUMBERS, &names));
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_GetAllPropertyNames(env, object, JSVM_KEY_OWN_ONLY, JSVM_KEY_ALL_PROPERTIES,
                                                            static_cast<JSVM_KeyConversion>(5), &names));
}

// Holes count towards the length, so [1, , 3, 4] gives 4. Having a length of 3 is not enough: a
// plain object, a typed array and a string are each refused.
TEST_F(JsvmObject, ArrayLengthOnlyForArrays) {
    uint32_t length = 0;
    ASSERT_JSVM_OK(OH_JSVM_GetArrayLength(env, Run("[1, , 3, 4]"), &length));
    EXPECT_EQ(4u, length);
    for (const char* source : {"({length: 3})", "new Uint8Array(3)", "'abc'"}) {
        EXPECT_EQ(JSVM_ARRAY_EXPECTED, OH_JSVM_GetArrayLength(env, Run(source), &length)) << source;
    }
}

// A property set on globalThis in script must be visible on the handle Global returns, which shows
// that both name the same object.
TEST_F(JsvmObject, GlobalIsTheEnvsGlobalObject) {
    EXPECT_EQ("true", Text(Run("globalThis.marker = 1; true")));
    JSVM_Value marker = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_GetNamedProperty(env, Global(), "marker", &marker));
    EXPECT_EQ("1", Text(marker));
}

}  // namespace
