// JSVM-API: the platform's script engine interface. Every operation returns a status:
// JSVM_OK on success, JSVM_PENDING_EXCEPTION when script threw (the exception stays
// pending until OH_JSVM_GetAndClearLastException takes it), another status for bad
// arguments or engine failures.
#ifndef ARK_RUNTIME_JSVM_H
#define ARK_RUNTIME_JSVM_H

#include "jsvm_types.h"

#ifdef __cplusplus
// In C++ the macro also gives C linkage, so exported names stay unmangled; default visibility
// keeps them exported even from a library built with hidden visibility.
#define JSVM_EXTERN extern "C" __attribute__((visibility("default")))
#else
#define JSVM_EXTERN __attribute__((visibility("default")))
#endif

// Engine, VM and environments. OH_JSVM_Init initialises the engine once per process;
// a second call fails (JSVM_GENERIC_FAILURE) and leaves the engine as it was.
JSVM_EXTERN JSVM_Status OH_JSVM_Init(const JSVM_InitOptions* options);
JSVM_EXTERN JSVM_Status OH_JSVM_CreateVM(const JSVM_CreateVMOptions* options, JSVM_VM* result);
JSVM_EXTERN JSVM_Status OH_JSVM_DestroyVM(JSVM_VM vm);
// Opening a VM scope enters the VM on the calling thread. Scopes nest and are closed in the
// reverse order of opening.
JSVM_EXTERN JSVM_Status OH_JSVM_OpenVMScope(JSVM_VM vm, JSVM_VMScope* result);
JSVM_EXTERN JSVM_Status OH_JSVM_CloseVMScope(JSVM_VM vm, JSVM_VMScope scope);
JSVM_EXTERN JSVM_Status OH_JSVM_CreateEnv(JSVM_VM vm, size_t propertyCount, const JSVM_PropertyDescriptor* properties,
                                          JSVM_Env* result);
// The env owns its place in the isolate's inspector, so its end also closes an open endpoint and
// unregisters its context group.
JSVM_EXTERN JSVM_Status OH_JSVM_DestroyEnv(JSVM_Env env);
JSVM_EXTERN JSVM_Status OH_JSVM_OpenEnvScope(JSVM_Env env, JSVM_EnvScope* result);
JSVM_EXTERN JSVM_Status OH_JSVM_CloseEnvScope(JSVM_Env env, JSVM_EnvScope scope);

// The VM's task queue, run from the embedder's own event loop: PumpMessageLoop runs the
// tasks that are due (the inspector's protocol messages among them) and sets *result to
// whether any ran; PerformMicrotaskCheckpoint runs the microtasks that are queued.
JSVM_EXTERN JSVM_Status OH_JSVM_PumpMessageLoop(JSVM_VM vm, bool* result);
// Microtasks queued by a running microtask run in the same checkpoint, so a chain of promise
// reactions is finished by one call.
JSVM_EXTERN JSVM_Status OH_JSVM_PerformMicrotaskCheckpoint(JSVM_VM vm);

// Handle scopes.
JSVM_EXTERN JSVM_Status OH_JSVM_OpenHandleScope(JSVM_Env env, JSVM_HandleScope* result);
// Handles made since the matching open become invalid here, so a loop that makes many values can
// open and close a scope per turn to let them be collected.
JSVM_EXTERN JSVM_Status OH_JSVM_CloseHandleScope(JSVM_Env env, JSVM_HandleScope scope);
JSVM_EXTERN JSVM_Status OH_JSVM_OpenEscapableHandleScope(JSVM_Env env, JSVM_EscapableHandleScope* result);
JSVM_EXTERN JSVM_Status OH_JSVM_CloseEscapableHandleScope(JSVM_Env env, JSVM_EscapableHandleScope scope);
// Carries one value out to the enclosing scope: use *result after the close, not escapee. A scope
// allows this once; a second call gives JSVM_ESCAPE_CALLED_TWICE.
JSVM_EXTERN JSVM_Status OH_JSVM_EscapeHandle(JSVM_Env env, JSVM_EscapableHandleScope scope, JSVM_Value escapee,
                                             JSVM_Value* result);

// Scripts.
JSVM_EXTERN JSVM_Status OH_JSVM_CompileScript(JSVM_Env env, JSVM_Value script, const uint8_t* cachedData,
                                              size_t cacheDataLength, bool eagerCompile, bool* cacheRejected,
                                              JSVM_Script* result);
// The origin supplies the name and position that stack traces and the debugger show. Cached data
// that the engine refuses sets *cacheRejected, and the script is compiled from its source instead.
JSVM_EXTERN JSVM_Status OH_JSVM_CompileScriptWithOrigin(JSVM_Env env, JSVM_Value script, const uint8_t* cachedData,
                                                        size_t cacheDataLength, bool eagerCompile, bool* cacheRejected,
                                                        JSVM_ScriptOrigin* origin, JSVM_Script* result);
// The result is the script's completion value: running "1; 2" gives 2.
JSVM_EXTERN JSVM_Status OH_JSVM_RunScript(JSVM_Env env, JSVM_Script script, JSVM_Value* result);

// Objects, properties and functions.
JSVM_EXTERN JSVM_Status OH_JSVM_GetGlobal(JSVM_Env env, JSVM_Value* result);
JSVM_EXTERN JSVM_Status OH_JSVM_DefineProperties(JSVM_Env env, JSVM_Value object, size_t propertyCount,
                                                 const JSVM_PropertyDescriptor* properties);
JSVM_EXTERN JSVM_Status OH_JSVM_CreateFunction(JSVM_Env env, const char* utf8name, size_t length, JSVM_Callback cb,
                                               JSVM_Value* result);
// On entry *argc is the capacity of argv; on return it is the number of arguments actually passed.
// With capacity 2, a call with three arguments stores the first two and sets *argc to 3; a call
// with one sets it to 1 and fills argv[1] with undefined. Compare *argc with the capacity before
// reading further.
JSVM_EXTERN JSVM_Status OH_JSVM_GetCbInfo(JSVM_Env env, JSVM_CallbackInfo cbinfo, size_t* argc, JSVM_Value* argv,
                                          JSVM_Value* thisArg, void** data);
// The receiver recv is what the function sees as this. When the function throws, the status is
// JSVM_PENDING_EXCEPTION and *result holds nothing to use.
JSVM_EXTERN JSVM_Status OH_JSVM_CallFunction(JSVM_Env env, JSVM_Value recv, JSVM_Value func, size_t argc,
                                             const JSVM_Value* argv, JSVM_Value* result);
JSVM_EXTERN JSVM_Status OH_JSVM_GetAllPropertyNames(JSVM_Env env, JSVM_Value object, JSVM_KeyCollectionMode keyMode,
                                                    JSVM_KeyFilter keyFilter, JSVM_KeyConversion keyConversion,
                                                    JSVM_Value* result);
// The lookup follows the prototype chain and may run a getter or proxy trap, so even a read can
// leave an exception pending.
JSVM_EXTERN JSVM_Status OH_JSVM_GetProperty(JSVM_Env env, JSVM_Value object, JSVM_Value key, JSVM_Value* result);
JSVM_EXTERN JSVM_Status OH_JSVM_SetProperty(JSVM_Env env, JSVM_Value object, JSVM_Value key, JSVM_Value value);
JSVM_EXTERN JSVM_Status OH_JSVM_GetNamedProperty(JSVM_Env env, JSVM_Value object, const char* utf8name,
                                                 JSVM_Value* result);
JSVM_EXTERN JSVM_Status OH_JSVM_SetNamedProperty(JSVM_Env env, JSVM_Value object, const char* utf8name,
                                                 JSVM_Value value);
// A missing element reads as undefined, just as a stored undefined does; OH_JSVM_HasElement tells
// the two apart.
JSVM_EXTERN JSVM_Status OH_JSVM_GetElement(JSVM_Env env, JSVM_Value object, uint32_t index, JSVM_Value* result);
// Writing past an array's end extends it: index 5 on an array of length 2 makes the length 6, with
// holes between.
JSVM_EXTERN JSVM_Status OH_JSVM_SetElement(JSVM_Env env, JSVM_Value object, uint32_t index, JSVM_Value value);
JSVM_EXTERN JSVM_Status OH_JSVM_HasElement(JSVM_Env env, JSVM_Value object, uint32_t index, bool* result);
JSVM_EXTERN JSVM_Status OH_JSVM_GetPrototype(JSVM_Env env, JSVM_Value object, JSVM_Value* result);
JSVM_EXTERN JSVM_Status OH_JSVM_GetArrayLength(JSVM_Env env, JSVM_Value value, uint32_t* result);

// Type tests and comparisons.
JSVM_EXTERN JSVM_Status OH_JSVM_Typeof(JSVM_Env env, JSVM_Value value, JSVM_ValueType* result);
// The constructor must be a function. Script can define Symbol.hasInstance, so this test may run
// script and throw.
JSVM_EXTERN JSVM_Status OH_JSVM_Instanceof(JSVM_Env env, JSVM_Value object, JSVM_Value constructor, bool* result);
// Follows the === operator: NaN differs from itself, while +0 equals -0.
JSVM_EXTERN JSVM_Status OH_JSVM_StrictEquals(JSVM_Env env, JSVM_Value lhs, JSVM_Value rhs, bool* result);
JSVM_EXTERN JSVM_Status OH_JSVM_IsArray(JSVM_Env env, JSVM_Value value, bool* result);
JSVM_EXTERN JSVM_Status OH_JSVM_IsArraybuffer(JSVM_Env env, JSVM_Value value, bool* result);
JSVM_EXTERN JSVM_Status OH_JSVM_IsDetachedArraybuffer(JSVM_Env env, JSVM_Value value, bool* result);
JSVM_EXTERN JSVM_Status OH_JSVM_IsError(JSVM_Env env, JSVM_Value value, bool* result);
JSVM_EXTERN JSVM_Status OH_JSVM_IsPromise(JSVM_Env env, JSVM_Value value, bool* isPromise);
JSVM_EXTERN JSVM_Status OH_JSVM_IsTypedarray(JSVM_Env env, JSVM_Value value, bool* result);
JSVM_EXTERN JSVM_Status OH_JSVM_IsDataview(JSVM_Env env, JSVM_Value value, bool* result);

// Reading values.
JSVM_EXTERN JSVM_Status OH_JSVM_GetValueBool(JSVM_Env env, JSVM_Value value, bool* result);
JSVM_EXTERN JSVM_Status OH_JSVM_GetValueDouble(JSVM_Env env, JSVM_Value value, double* result);
// The value must already be a number, as nothing is coerced. Fractions are cut towards zero,
// out-of-range values keep their low 32 bits (4294967297 gives 1), and NaN and the infinities give
// 0, so check the range as a double first where it matters.
JSVM_EXTERN JSVM_Status OH_JSVM_GetValueInt32(JSVM_Env env, JSVM_Value value, int32_t* result);
JSVM_EXTERN JSVM_Status OH_JSVM_GetValueUint32(JSVM_Env env, JSVM_Value value, uint32_t* result);
// With a null buf, *result receives the length in bytes without the terminator. With a buffer, at
// most bufsize - 1 bytes are copied and a NUL added, so a two-byte string needs bufsize 3; a
// smaller buffer truncates the text.
JSVM_EXTERN JSVM_Status OH_JSVM_GetValueStringUtf8(JSVM_Env env, JSVM_Value value, char* buf, size_t bufsize,
                                                   size_t* result);
// The pointer leads into the buffer's own storage, not a copy: it is good only while the
// ArrayBuffer is alive and not detached.
JSVM_EXTERN JSVM_Status OH_JSVM_GetArraybufferInfo(JSVM_Env env, JSVM_Value arraybuffer, void** data,
                                                   size_t* byteLength);
// The length counts elements, not bytes, and data already includes byteOffset. For an Int32Array
// of length 4 at offset 8, data points at byte 8 of the buffer and covers 16 bytes; adding
// byteOffset again would read the wrong place.
JSVM_EXTERN JSVM_Status OH_JSVM_GetTypedarrayInfo(JSVM_Env env, JSVM_Value typedarray, JSVM_TypedarrayType* type,
                                                  size_t* length, void** data, JSVM_Value* arraybuffer,
                                                  size_t* byteOffset);
JSVM_EXTERN JSVM_Status OH_JSVM_GetDataviewInfo(JSVM_Env env, JSVM_Value dataview, size_t* bytelength, void** data,
                                                JSVM_Value* arraybuffer, size_t* byteOffset);
// Converts as String(value) does for objects, so a script's toString may run and throw.
JSVM_EXTERN JSVM_Status OH_JSVM_CoerceToString(JSVM_Env env, JSVM_Value value, JSVM_Value* result);

// JSON.
JSVM_EXTERN JSVM_Status OH_JSVM_JsonParse(JSVM_Env env, JSVM_Value jsonString, JSVM_Value* result);

// Making values.
JSVM_EXTERN JSVM_Status OH_JSVM_GetUndefined(JSVM_Env env, JSVM_Value* result);
JSVM_EXTERN JSVM_Status OH_JSVM_GetNull(JSVM_Env env, JSVM_Value* result);
JSVM_EXTERN JSVM_Status OH_JSVM_GetBoolean(JSVM_Env env, bool value, JSVM_Value* result);
JSVM_EXTERN JSVM_Status OH_JSVM_CreateDouble(JSVM_Env env, double value, JSVM_Value* result);
JSVM_EXTERN JSVM_Status OH_JSVM_CreateInt32(JSVM_Env env, int32_t value, JSVM_Value* result);
// Needed above 2147483647: 3000000000 passed through an int32_t would arrive as -1294967296.
JSVM_EXTERN JSVM_Status OH_JSVM_CreateUint32(JSVM_Env env, uint32_t value, JSVM_Value* result);
// The length is in bytes of UTF-8, not characters.
JSVM_EXTERN JSVM_Status OH_JSVM_CreateStringUtf8(JSVM_Env env, const char* str, size_t length, JSVM_Value* result);
JSVM_EXTERN JSVM_Status OH_JSVM_CreateObject(JSVM_Env env, JSVM_Value* result);
JSVM_EXTERN JSVM_Status OH_JSVM_CreateArray(JSVM_Env env, JSVM_Value* result);
JSVM_EXTERN JSVM_Status OH_JSVM_CreateArrayWithLength(JSVM_Env env, size_t length, JSVM_Value* result);
// The engine owns the storage returned through data; the caller fills it but does not free it.
JSVM_EXTERN JSVM_Status OH_JSVM_CreateArraybuffer(JSVM_Env env, size_t byteLength, void** data, JSVM_Value* result);
// byteOffset must be a multiple of the element size and the view must fit the buffer: a
// Float64Array of length 3 at offset 8 needs at least 8 + 3 * 8 = 32 bytes.
JSVM_EXTERN JSVM_Status OH_JSVM_CreateTypedarray(JSVM_Env env, JSVM_TypedarrayType type, size_t length,
                                                 JSVM_Value arraybuffer, size_t byteOffset, JSVM_Value* result);
// Here length is in bytes and byteOffset needs no alignment, but their sum must stay within the
// buffer.
JSVM_EXTERN JSVM_Status OH_JSVM_CreateDataview(JSVM_Env env, size_t length, JSVM_Value arraybuffer, size_t byteOffset,
                                               JSVM_Value* result);
JSVM_EXTERN JSVM_Status OH_JSVM_CreateMap(JSVM_Env env, JSVM_Value* result);

// References.
JSVM_EXTERN JSVM_Status OH_JSVM_CreateReference(JSVM_Env env, JSVM_Value value, uint32_t initialRefcount,
                                                JSVM_Ref* result);
JSVM_EXTERN JSVM_Status OH_JSVM_DeleteReference(JSVM_Env env, JSVM_Ref ref);
JSVM_EXTERN JSVM_Status OH_JSVM_ReferenceRef(JSVM_Env env, JSVM_Ref ref, uint32_t* result);
// At a count of 0 the reference turns weak and no longer keeps its value alive; it still has to be
// deleted.
JSVM_EXTERN JSVM_Status OH_JSVM_ReferenceUnref(JSVM_Env env, JSVM_Ref ref, uint32_t* result);
// A weak reference whose value was collected gives a null *result with JSVM_OK, so test the handle
// as well as the status.
JSVM_EXTERN JSVM_Status OH_JSVM_GetReferenceValue(JSVM_Env env, JSVM_Ref ref, JSVM_Value* result);

// Native instances wrapped in objects.
JSVM_EXTERN JSVM_Status OH_JSVM_Wrap(JSVM_Env env, JSVM_Value jsObject, void* nativeObject, JSVM_Finalize finalizeCb,
                                     void* finalizeHint, JSVM_Ref* result);
JSVM_EXTERN JSVM_Status OH_JSVM_Unwrap(JSVM_Env env, JSVM_Value jsObject, void** result);
// Detaches the native instance and hands it back. The finalizer passed to OH_JSVM_Wrap will not
// run for it any more, so the caller becomes responsible for freeing it.
JSVM_EXTERN JSVM_Status OH_JSVM_RemoveWrap(JSVM_Env env, JSVM_Value jsObject, void** result);

// Errors and exceptions.
JSVM_EXTERN JSVM_Status OH_JSVM_Throw(JSVM_Env env, JSVM_Value error);
JSVM_EXTERN JSVM_Status OH_JSVM_ThrowError(JSVM_Env env, const char* code, const char* msg);
// Only builds the error object; nothing is pending until it is passed to OH_JSVM_Throw.
JSVM_EXTERN JSVM_Status OH_JSVM_CreateError(JSVM_Env env, JSVM_Value code, JSVM_Value msg, JSVM_Value* result);
JSVM_EXTERN JSVM_Status OH_JSVM_IsExceptionPending(JSVM_Env env, bool* result);
// Gives undefined when nothing is pending. Script can also throw undefined, so ask
// OH_JSVM_IsExceptionPending first to tell the cases apart.
JSVM_EXTERN JSVM_Status OH_JSVM_GetAndClearLastException(JSVM_Env env, JSVM_Value* result);

// Promises.
JSVM_EXTERN JSVM_Status OH_JSVM_CreatePromise(JSVM_Env env, JSVM_Deferred* deferred, JSVM_Value* promise);
// Settling frees the deferred, so each one goes to either resolve or reject, once. Resolving with
// another promise makes this one follow it.
JSVM_EXTERN JSVM_Status OH_JSVM_ResolveDeferred(JSVM_Env env, JSVM_Deferred deferred, JSVM_Value resolution);
JSVM_EXTERN JSVM_Status OH_JSVM_RejectDeferred(JSVM_Env env, JSVM_Deferred deferred, JSVM_Value rejection);

// Inspector: a DevTools endpoint per environment.
JSVM_EXTERN JSVM_Status OH_JSVM_OpenInspector(JSVM_Env env, const char* host, uint16_t port);
// Ends the clients' sessions and drops their queued messages. The env's context group stays
// registered, so scripts compiled earlier are still known to an inspector opened later.
JSVM_EXTERN JSVM_Status OH_JSVM_CloseInspector(JSVM_Env env);
// Needs an open inspector and blocks the script thread, handling client messages, until a client
// sends Runtime.runIfWaitingForDebugger. With breakNextLine, a pause is then scheduled at the next
// statement.
JSVM_EXTERN JSVM_Status OH_JSVM_WaitForDebugger(JSVM_Env env, bool breakNextLine);

// Statistics.
JSVM_EXTERN JSVM_Status OH_JSVM_GetHeapStatistics(JSVM_VM vm, JSVM_HeapStatistics* result);

// Memory: tells the VM how much native memory its objects keep alive (since API 11).
JSVM_EXTERN JSVM_Status OH_JSVM_AdjustExternalMemory(JSVM_Env env, int64_t changeInBytes, int64_t* result);

#endif
