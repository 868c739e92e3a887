// JSVM-API types: the handles, records and enumerations of the platform's script
// engine interface.
#ifndef ARK_RUNTIME_JSVM_TYPES_H
#define ARK_RUNTIME_JSVM_TYPES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The handles point to structs that are only declared, so callers cannot look inside, and each has
// its own type so that the compiler rejects one passed for another.
typedef struct JSVM_VM__* JSVM_VM;
typedef struct JSVM_VMScope__* JSVM_VMScope;
typedef struct JSVM_Env__* JSVM_Env;
typedef struct JSVM_EnvScope__* JSVM_EnvScope;
// Valid only while the handle scope it was made in is open; hold a JSVM_Ref to keep a value
// longer.
typedef struct JSVM_Value__* JSVM_Value;
typedef struct JSVM_Script__* JSVM_Script;
typedef struct JSVM_Ref__* JSVM_Ref;
typedef struct JSVM_HandleScope__* JSVM_HandleScope;
typedef struct JSVM_EscapableHandleScope__* JSVM_EscapableHandleScope;
typedef struct JSVM_CallbackInfo__* JSVM_CallbackInfo;
// The native end of a promise, used up by the one call that resolves or rejects it.
typedef struct JSVM_Deferred__* JSVM_Deferred;

typedef enum {
    JSVM_OK = 0,
    JSVM_INVALID_ARG = 1,
    JSVM_OBJECT_EXPECTED = 2,
    JSVM_STRING_EXPECTED = 3,
    JSVM_NAME_EXPECTED = 4,
    JSVM_FUNCTION_EXPECTED = 5,
    JSVM_NUMBER_EXPECTED = 6,
    JSVM_BOOLEAN_EXPECTED = 7,
    JSVM_ARRAY_EXPECTED = 8,
    JSVM_GENERIC_FAILURE = 9,
    // The exception must be taken or left to propagate to the calling script before more script
    // can run.
    JSVM_PENDING_EXCEPTION = 10,
    JSVM_CANCELLED = 11,
    JSVM_ESCAPE_CALLED_TWICE = 12,
    JSVM_HANDLE_SCOPE_MISMATCH = 13,
    JSVM_CALLBACK_SCOPE_MISMATCH = 14,
    JSVM_QUEUE_FULL = 15,
    JSVM_CLOSING = 16,
    JSVM_BIGINT_EXPECTED = 17,
    JSVM_DATE_EXPECTED = 18,
    JSVM_ARRAYBUFFER_EXPECTED = 19,
    JSVM_DETACHABLE_ARRAYBUFFER_EXPECTED = 20,
    JSVM_WOULD_DEADLOCK = 21,
    JSVM_NO_EXTERNAL_BUFFERS_ALLOWED = 22,
    JSVM_CANNOT_RUN_JS = 23,
} JSVM_Status;

// Finer than script's typeof in that null has its own value. Arrays, promises, errors and buffers
// all come out as JSVM_OBJECT; the OH_JSVM_Is tests separate them.
typedef enum {
    JSVM_UNDEFINED = 0,
    JSVM_NULL = 1,
    JSVM_BOOLEAN = 2,
    JSVM_NUMBER = 3,
    JSVM_STRING = 4,
    JSVM_SYMBOL = 5,
    JSVM_OBJECT = 6,
    JSVM_FUNCTION = 7,
    JSVM_EXTERNAL = 8,
    JSVM_BIGINT = 9,
} JSVM_ValueType;

// Values count up from 0, to 10 for JSVM_BIGUINT64_ARRAY. They are part of the binary interface,
// so the order must not change.
typedef enum {
    JSVM_INT8_ARRAY,
    JSVM_UINT8_ARRAY,
    // Same element size as JSVM_UINT8_ARRAY, but stores clamp instead of wrapping: 300 is kept as
    // 255, not 44.
    JSVM_UINT8_CLAMPED_ARRAY,
    JSVM_INT16_ARRAY,
    JSVM_UINT16_ARRAY,
    JSVM_INT32_ARRAY,
    JSVM_UINT32_ARRAY,
    JSVM_FLOAT32_ARRAY,
    JSVM_FLOAT64_ARRAY,
    JSVM_BIGINT64_ARRAY,
    JSVM_BIGUINT64_ARRAY,
} JSVM_TypedarrayType;

typedef enum {
    // No bit set means read-only, hidden from enumeration and not configurable, unlike a property
    // made by plain assignment, which matches JSVM_DEFAULT_JSPROPERTY.
    JSVM_DEFAULT = 0,
    JSVM_WRITABLE = 1 << 0,
    JSVM_ENUMERABLE = 1 << 1,
    JSVM_CONFIGURABLE = 1 << 2,
    JSVM_NO_RECEIVER_CHECK = 1 << 3,
    JSVM_STATIC = 1 << 10,
    // Works out as 1 | 4 = 5: writable and configurable but not enumerable, like the methods of a
    // script class.
    JSVM_DEFAULT_METHOD = JSVM_WRITABLE | JSVM_CONFIGURABLE,
    JSVM_METHOD_NO_RECEIVER_CHECK = JSVM_DEFAULT_METHOD | JSVM_NO_RECEIVER_CHECK,
    JSVM_DEFAULT_JSPROPERTY = JSVM_WRITABLE | JSVM_ENUMERABLE | JSVM_CONFIGURABLE,
    JSVM_JSPROPERTY_NO_RECEIVER_CHECK = JSVM_DEFAULT_JSPROPERTY | JSVM_NO_RECEIVER_CHECK,
} JSVM_PropertyAttributes;

typedef enum {
    JSVM_KEY_INCLUDE_PROTOTYPES = 0,
    JSVM_KEY_OWN_ONLY = 1,
} JSVM_KeyCollectionMode;

// Bits to be combined. JSVM_KEY_ENUMERABLE | JSVM_KEY_SKIP_SYMBOLS is 2 | 16 = 18 and, with
// JSVM_KEY_OWN_ONLY, selects the keys that Object.keys lists.
typedef enum {
    JSVM_KEY_ALL_PROPERTIES = 0,
    JSVM_KEY_WRITABLE = 1,
    JSVM_KEY_ENUMERABLE = 1 << 1,
    JSVM_KEY_CONFIGURABLE = 1 << 2,
    JSVM_KEY_SKIP_STRINGS = 1 << 3,
    JSVM_KEY_SKIP_SYMBOLS = 1 << 4,
} JSVM_KeyFilter;

// Decides how index keys arrive: key 0 of an array as the number 0 or as the string "0".
typedef enum {
    JSVM_KEY_KEEP_NUMBERS = 0,
    JSVM_KEY_NUMBERS_TO_STRINGS = 1,
} JSVM_KeyConversion;

// A native function as the engine calls it, with its data pointer.
typedef struct {
    JSVM_Value (*callback)(JSVM_Env env, JSVM_CallbackInfo info);
    void* data;
} JSVM_CallbackStruct;

// A pointer to the struct, not to the function: callers fill in a JSVM_CallbackStruct and pass its
// address.
typedef JSVM_CallbackStruct* JSVM_Callback;

// Called when a native instance's owner (a wrapped object) goes: finalizeData is the
// native instance, finalizeHint what the caller passed along with it.
typedef void (*JSVM_Finalize)(JSVM_Env env, void* finalizeData, void* finalizeHint);

// Name the property by either utf8name or name, leaving the other null. Then give a method, a
// getter and/or setter, or a value, with the unused members null.
typedef struct {
    const char* utf8name;
    JSVM_Value name;
    JSVM_Callback method;
    JSVM_Callback getter;
    JSVM_Callback setter;
    JSVM_Value value;
    JSVM_PropertyAttributes attributes;
} JSVM_PropertyDescriptor;

// argc and argv carry engine flags in the form main receives them; with removeFlags, recognised
// flags are taken out of argv and *argc is lowered to match.
typedef struct {
    const intptr_t* externalReferences;
    int* argc;
    char** argv;
    bool removeFlags;
} JSVM_InitOptions;

typedef struct {
    size_t maxOldGenerationSize;
    size_t maxYoungGenerationSize;
    size_t initialOldGenerationSize;
    size_t initialYoungGenerationSize;
    const char* snapshotBlobData;
    // The blob is binary and may contain zero bytes, so its length cannot be found from the data.
    size_t snapshotBlobSize;
    bool isForSnapshotting;
} JSVM_CreateVMOptions;

typedef struct {
    const char* sourceMapUrl;
    const char* resourceName;
    size_t resourceLineOffset;
    size_t resourceColumnOffset;
} JSVM_ScriptOrigin;

// The events a promise rejection handler is told of (since API 18).
typedef enum {
    JSVM_PROMISE_REJECT_OTHER_REASONS = 0,
    JSVM_PROMISE_REJECT_WITH_NO_HANDLER = 1,
    JSVM_PROMISE_ADD_HANDLER_AFTER_REJECTED = 2,
    JSVM_PROMISE_REJECT_AFTER_RESOLVED = 3,
    JSVM_PROMISE_RESOLVE_AFTER_RESOLVED = 4,
} JSVM_PromiseRejectEvent;

// Called for a promise event of the VM: rejectInfo is an object with the properties
// "promise" and "value" (since API 18).
typedef void (*JSVM_HandlerForPromiseReject)(JSVM_Env env, JSVM_PromiseRejectEvent rejectEvent,
                                             JSVM_Value rejectInfo);

// Sizes are in bytes, but the two context members are plain counts. A count of detached contexts
// that keeps growing points to environments still held by leftover references.
typedef struct {
    size_t totalHeapSize;
    size_t totalHeapSizeExecutable;
    size_t totalPhysicalSize;
    size_t totalAvailableSize;
    size_t usedHeapSize;
    size_t heapSizeLimit;
    size_t mallocedMemory;
    size_t externalMemory;
    size_t peakMallocedMemory;
    size_t numberOfNativeContexts;
    size_t numberOfDetachedContexts;
    size_t totalGlobalHandlesSize;
    size_t usedGlobalHandlesSize;
} JSVM_HeapStatistics;

#ifdef __cplusplus
}
#endif

#endif
