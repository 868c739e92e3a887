// Bad arguments give a failure status, never a crash.
#include <functional>

#include "jsvm_test_util.h"

namespace {

using JsvmBadArgument = JsvmTest;

// One refused call. The call is stored as a std::function because every row's lambda has a type of
// its own; nothing runs until the loop below invokes it, so a row sees the locals as they are at
// that moment.
struct Case {
    const char* what;
    JSVM_Status expected;
    std::function<JSVM_Status()> call;
};

// Builds a table of calls that each have at least one required argument missing, then runs them
// all against the same live env. Because the env is shared, a row must leave no trace: the loop
// checks both the status and that no exception stayed behind.
TEST_F(JsvmBadArgument, NullHandlesAndOutputsAreRefused) {
    // Shared output slot for rows whose fault lies elsewhere. Its content is never checked, since
    // a refused call has no result to look at.
    JSVM_Value v = nullptr;
    // A plain object, used as the valid handle in many rows. It is no boolean, number or array,
    // yet rows such as "GetValueBool result" and "GetArrayLength result" still expect
    // JSVM_INVALID_ARG: the null output has to be noticed before the value's type is.
    JSVM_Value object = Run("({})");
    // Valid both as a callee and as the right-hand side of Instanceof. An arrow function has no
    // prototype property, so really evaluating instanceof would throw a TypeError; the "Instanceof
    // result" row expects the null output to be refused before that.
    JSVM_Value function = Run("(() => 1)");
    // Serves as script source, property key, property value and error message. As source it would
    // be a reference to an undeclared name, which does not matter because no row gets as far as
    // running it.
    JSVM_Value string = String("s");
    bool flag = false;
    double d = 0;
    uint32_t u32 = 0;
    size_t size = 0;
    // Left uninitialised: only its address is passed, in the row where the value handle is null.
    JSVM_ValueType type;
    // Stays null, because the CompileScript rows that take its address are all meant to fail. The
    // "RunScript env" row therefore passes a null script besides its null env, and both call for
    // the same status.
    JSVM_Script script = nullptr;
    // The "CreatePromise promise" row offers this as a valid output so that only the promise
    // output is missing. That call is refused, so the "RejectDeferred env" row does not depend on
    // a deferred having been made.
    JSVM_Deferred deferred = nullptr;
    JSVM_Ref ref = nullptr;
    JSVM_HandleScope scope = nullptr;
    // No row opens an escapable scope, so this is the null argument that the "EscapeHandle scope"
    // row is about; the handle and the output given beside it are valid.
    JSVM_EscapableHandleScope escapable = nullptr;
    // A complete record, so that in the "CreateFunction result" row the missing output is the only
    // fault. The lambda captures nothing and so converts to the plain function pointer the record
    // holds. It is not called here, as no function is created from it.
    JSVM_CallbackStruct callback{[](JSVM_Env, JSVM_CallbackInfo) -> JSVM_Value { return nullptr; }, nullptr};
    JSVM_HeapStatistics stats;
    // Every row expects this one status. The type-specific ones, such as JSVM_STRING_EXPECTED,
    // belong to handles that are present but of the wrong kind.
    const JSVM_Status invalid = JSVM_INVALID_ARG;

    // Rows are named after the call and the argument at fault. Where a null is legitimate, it is
    // not the fault being tested: DefineProperties with a count of 0 needs no property array, and
    // CallFunction with 0 arguments needs no argument array. A new row should keep its other
    // arguments valid where it can, or a refusal may come from the wrong check.
    const Case cases[] = {
        {"CreateVM result", invalid, [&] { return OH_JSVM_CreateVM(nullptr, nullptr); }},
        {"DestroyVM vm", invalid, [&] { return OH_JSVM_DestroyVM(nullptr); }},
        {"OpenVMScope vm", invalid, [&] { return OH_JSVM_OpenVMScope(nullptr, nullptr); }},
        {"OpenVMScope result", invalid, [&] { return OH_JSVM_OpenVMScope(vm, nullptr); }},
        {"CloseVMScope scope", invalid, [&] { return OH_JSVM_CloseVMScope(vm, nullptr); }},
        {"CreateEnv vm", invalid, [&] { return OH_JSVM_CreateEnv(nullptr, 0, nullptr, nullptr); }},
        {"CreateEnv properties", invalid,
         [&] {
             // Needs no initial value, as the call must fail before making an env. The fault is a
             // count of 1 with no array behind it; a count of 0 with a null array is the normal
             // way to create an env without properties.
             JSVM_Env e;
             return OH_JSVM_CreateEnv(vm, 1, nullptr, &e);
         }},
        {"DestroyEnv env", invalid, [&] { return OH_JSVM_DestroyEnv(nullptr); }},
        {"OpenEnvScope result", invalid, [&] { return OH_JSVM_OpenEnvScope(env, nullptr); }},
        {"CloseEnvScope scope", invalid, [&] { return OH_JSVM_CloseEnvScope(env, nullptr); }},
        {"GetHeapStatistics vm", invalid, [&] { return OH_JSVM_GetHeapStatistics(nullptr, &stats); }},
        {"GetHeapStatistics result", invalid, [&] { return OH_JSVM_GetHeapStatistics(vm, nullptr); }},
        {"OpenHandleScope env", invalid, [&] { return OH_JSVM_OpenHandleScope(nullptr, &scope); }},
        {"OpenHandleScope result", invalid, [&] { return OH_JSVM_OpenHandleScope(env, nullptr); }},
        {"CloseHandleScope scope", invalid, [&] { return OH_JSVM_CloseHandleScope(env, nullptr); }},
        {"OpenEscapableHandleScope result", invalid, [&] { return OH_JSVM_OpenEscapableHandleScope(env, nullptr); }},
        {"CloseEscapableHandleScope scope", invalid, [&] { return OH_JSVM_CloseEscapableHandleScope(env, nullptr); }},
        {"EscapeHandle scope", invalid, [&] { return OH_JSVM_EscapeHandle(env, escapable, object, &v); }},
        {"CompileScript env", invalid,
         [&] { return OH_JSVM_CompileScript(nullptr, string, nullptr, 0, false, nullptr, &script); }},
        {"CompileScript script", invalid,
         [&] { return OH_JSVM_CompileScript(env, nullptr, nullptr, 0, false, nullptr, &script); }},
        {"CompileScript result", invalid,
         [&] { return OH_JSVM_CompileScript(env, string, nullptr, 0, false, nullptr, nullptr); }},
        {"RunScript env", invalid, [&] { return OH_JSVM_RunScript(nullptr, script, &v); }},
        {"GetGlobal result", invalid, [&] { return OH_JSVM_GetGlobal(env, nullptr); }},
        {"DefineProperties object", invalid, [&] { return OH_JSVM_DefineProperties(env, nullptr, 0, nullptr); }},
        {"CreateFunction callback", invalid, [&] { return OH_JSVM_CreateFunction(env, "f", 1, nullptr, &v); }},
        {"CreateFunction result", invalid, [&] { return OH_JSVM_CreateFunction(env, "f", 1, &callback, nullptr); }},
        {"GetCbInfo info", invalid, [&] { return OH_JSVM_GetCbInfo(env, nullptr, &size, &v, &v, nullptr); }},
        {"CallFunction func", invalid, [&] { return OH_JSVM_CallFunction(env, object, nullptr, 0, nullptr, &v); }},
        {"CallFunction recv", invalid, [&] { return OH_JSVM_CallFunction(env, nullptr, function, 0, nullptr, &v); }},
        {"GetAllPropertyNames result", invalid,
         [&] {
             // The object and the three filter arguments are valid, so only the missing output can
             // cause the refusal.
             return OH_JSVM_GetAllPropertyNames(env, object, JSVM_KEY_OWN_ONLY, JSVM_KEY_ALL_PROPERTIES,
                                                JSVM_KEY_KEEP_NUMBERS, nullptr);
         }},
        {"GetProperty key", invalid, [&] { return OH_JSVM_GetProperty(env, object, nullptr, &v); }},
        {"GetProperty object", invalid, [&] { return OH_JSVM_GetProperty(env, nullptr, string, &v); }},
        {"SetProperty value", invalid, [&] { return OH_JSVM_SetProperty(env, object, string, nullptr); }},
        {"GetNamedProperty name", invalid, [&] { return OH_JSVM_GetNamedProperty(env, object, nullptr, &v); }},
        {"SetNamedProperty name", invalid, [&] { return OH_JSVM_SetNamedProperty(env, object, nullptr, string); }},
        {"GetElement result", invalid, [&] { return OH_JSVM_GetElement(env, object, 0, nullptr); }},
        {"SetElement value", invalid, [&] { return OH_JSVM_SetElement(env, object, 0, nullptr); }},
        {"GetArrayLength result", invalid, [&] { return OH_JSVM_GetArrayLength(env, object, nullptr); }},
        {"Typeof value", invalid, [&] { return OH_JSVM_Typeof(env, nullptr, &type); }},
        {"Typeof result", invalid, [&] { return OH_JSVM_Typeof(env, object, nullptr); }},
        {"Instanceof result", invalid, [&] { return OH_JSVM_Instanceof(env, object, function, nullptr); }},
        {"StrictEquals rhs", invalid, [&] { return OH_JSVM_StrictEquals(env, object, nullptr, &flag); }},
        {"IsArray value", invalid, [&] { return OH_JSVM_IsArray(env, nullptr, &flag); }},
        {"IsError result", invalid, [&] { return OH_JSVM_IsError(env, object, nullptr); }},
        {"IsPromise env", invalid, [&] { return OH_JSVM_IsPromise(nullptr, object, &flag); }},
        {"GetValueBool result", invalid, [&] { return OH_JSVM_GetValueBool(env, object, nullptr); }},
        {"GetValueDouble value", invalid, [&] { return OH_JSVM_GetValueDouble(env, nullptr, &d); }},
        {"GetValueInt32 result", invalid, [&] { return OH_JSVM_GetValueInt32(env, object, nullptr); }},
        {"GetValueUint32 value", invalid, [&] { return OH_JSVM_GetValueUint32(env, nullptr, &u32); }},
        {"GetValueStringUtf8 length out", invalid,
         [&] { return OH_JSVM_GetValueStringUtf8(env, string, nullptr, 0, nullptr); }},
        {"GetArraybufferInfo value", invalid, [&] { return OH_JSVM_GetArraybufferInfo(env, nullptr, nullptr, &size); }},
        {"CoerceToString result", invalid, [&] { return OH_JSVM_CoerceToString(env, object, nullptr); }},
        {"GetUndefined result", invalid, [&] { return OH_JSVM_GetUndefined(env, nullptr); }},
        {"GetNull env", invalid, [&] { return OH_JSVM_GetNull(nullptr, &v); }},
        {"GetBoolean result", invalid, [&] { return OH_JSVM_GetBoolean(env, true, nullptr); }},
        {"CreateDouble result", invalid, [&] { return OH_JSVM_CreateDouble(env, 1, nullptr); }},
        {"CreateInt32 result", invalid, [&] { return OH_JSVM_CreateInt32(env, 1, nullptr); }},
        {"CreateUint32 env", invalid, [&] { return OH_JSVM_CreateUint32(nullptr, 1, &v); }},
        {"CreateStringUtf8 result", invalid, [&] { return OH_JSVM_CreateStringUtf8(env, "s", 1, nullptr); }},
        {"CreateObject result", invalid, [&] { return OH_JSVM_CreateObject(env, nullptr); }},
        {"CreateArray result", invalid, [&] { return OH_JSVM_CreateArray(env, nullptr); }},
        {"CreateArrayWithLength result", invalid, [&] { return OH_JSVM_CreateArrayWithLength(env, 1, nullptr); }},
        {"CreateArraybuffer result", invalid, [&] { return OH_JSVM_CreateArraybuffer(env, 1, nullptr, nullptr); }},
        {"CreateTypedarray buffer", invalid,
         [&] { return OH_JSVM_CreateTypedarray(env, JSVM_UINT8_ARRAY, 0, nullptr, 0, &v); }},
        {"CreateTypedarray result", invalid,
         [&] { return OH_JSVM_CreateTypedarray(env, JSVM_UINT8_ARRAY, 0, Run("new ArrayBuffer(1)"), 0, nullptr); }},
        {"CreateReference value", invalid, [&] { return OH_JSVM_CreateReference(env, nullptr, 1, &ref); }},
        {"CreateReference result", invalid, [&] { return OH_JSVM_CreateReference(env, object, 1, nullptr); }},
        {"DeleteReference ref", invalid, [&] { return OH_JSVM_DeleteReference(env, nullptr); }},
        {"ReferenceRef ref", invalid, [&] { return OH_JSVM_ReferenceRef(env, nullptr, &u32); }},
        {"ReferenceUnref env", invalid, [&] { return OH_JSVM_ReferenceUnref(nullptr, nullptr, &u32); }},
        {"GetReferenceValue ref", invalid, [&] { return OH_JSVM_GetReferenceValue(env, nullptr, &v); }},
        {"Throw error", invalid, [&] { return OH_JSVM_Throw(env, nullptr); }},
        {"ThrowError message", invalid, [&] { return OH_JSVM_ThrowError(env, "C", nullptr); }},
        {"CreateError result", invalid, [&] { return OH_JSVM_CreateError(env, nullptr, string, nullptr); }},
        {"IsExceptionPending result", invalid, [&] { return OH_JSVM_IsExceptionPending(env, nullptr); }},
        {"GetAndClearLastException result", invalid, [&] { return OH_JSVM_GetAndClearLastException(env, nullptr); }},
        {"CreatePromise deferred", invalid, [&] { return OH_JSVM_CreatePromise(env, nullptr, &v); }},
        {"CreatePromise promise", invalid, [&] { return OH_JSVM_CreatePromise(env, &deferred, nullptr); }},
        {"ResolveDeferred deferred", invalid, [&] { return OH_JSVM_ResolveDeferred(env, nullptr, object); }},
        {"RejectDeferred env", invalid, [&] { return OH_JSVM_RejectDeferred(nullptr, deferred, object); }},
    };
    for (const Case& c : cases) {
        // The row's name is added to the message because two status numbers alone would not tell
        // which call failed.
        EXPECT_EQ(c.expected, c.call()) << c.what;
        // Starts as true so that a query which succeeded without writing its output would fail the
        // check below instead of passing by accident.
        bool pending = true;
        // Asked after each row, not once at the end, so that a leftover exception is blamed on the
        // call that caused it. Left in place, it could also make later rows answer
        // JSVM_PENDING_EXCEPTION instead of JSVM_INVALID_ARG. The "Throw error" and "ThrowError
        // message" rows matter most here: a refused throw must throw nothing.
        ASSERT_JSVM_OK(OH_JSVM_IsExceptionPending(env, &pending));
        EXPECT_FALSE(pending) << c.what;
    }
}

}  // namespace
