// Internal structures of the JSVM-API stand-in: what the opaque handles of
// ark_runtime/jsvm_types.h are on V8, and the preamble every operation starts with.
//
//   JSVM_VM                   VM*: one v8::Isolate with its allocator and task pump
//   JSVM_Env                  Env*: one v8::Context of that isolate
//   JSVM_Value, JSVM_Script   a v8::Local<> in the innermost open handle scope
//   JSVM_HandleScope          ScopeRecord* (plain), EscapableHandleScope: ScopeRecord* (escapable)
//   JSVM_Ref                  Reference*, owned by its Env
//   JSVM_Deferred             Deferred*, owned by its Env until settled
//   JSVM_CallbackInfo         CallbackInfo*, on the stack of the call it describes
//   JSVM_VMScope              the VM pointer; each open scope is one Isolate::Enter, so the
//                             scopes of several VMs on one thread close in reverse order
//   JSVM_EnvScope             the Env pointer, a counted token: every operation enters its
//                             env's context itself, so env scopes close in any order
//
// Threading: a VM and everything in it belong to the thread that created it (V8 takes the
// isolate's stack limit from that thread); nothing here is locked except the foreground
// task queue, which V8 feeds from its own threads.
#ifndef KESTREL_PLATFORM_JSVM_INTERNAL_H
#define KESTREL_PLATFORM_JSVM_INTERNAL_H

#include <libplatform/libplatform.h>
#include <node.h>
#include <v8.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "ark_runtime/jsvm.h"
#include "jsvm_task_runner.h"

namespace jsvm {

struct CallbackBundle;
struct Env;
struct VM;

// ---------------------------------------------------------------------------------------
// Process-wide engine state (jsvm_engine.cpp).

struct Engine {
    // The platform V8 was initialised with: Node's inside a Node host, else our own
    // default platform. Null until OH_JSVM_Init.
    v8::Platform* platform = nullptr;
    // Set inside a Node host (captured when libjsvm.so is loaded): isolates are registered
    // with it and their foreground tasks come to the VM's ForegroundTaskRunner.
    node::MultiIsolatePlatform* hostPlatform = nullptr;
    // Set last by OH_JSVM_Init (release), read by CreateVM on whichever thread (acquire).
    std::atomic<bool> initialised{false};
};

Engine& GetEngine();

// ---------------------------------------------------------------------------------------
// Handle scopes (jsvm_scope.cpp). v8::HandleScope cannot be allocated with new by itself,
// so each open scope lives inside a record that can.

struct ScopeRecord {
    explicit ScopeRecord(bool isEscapable) : escapable(isEscapable) {}
    virtual ~ScopeRecord() = default;
    const bool escapable;
};

struct PlainScope final : ScopeRecord {
    explicit PlainScope(v8::Isolate* isolate) : ScopeRecord(false), scope(isolate) {}
    v8::HandleScope scope;
};

struct EscapableScope final : ScopeRecord {
    explicit EscapableScope(v8::Isolate* isolate) : ScopeRecord(true), scope(isolate) {}
    v8::EscapableHandleScope scope;
    bool escaped = false;
};

// ---------------------------------------------------------------------------------------
// The VM.

// Gives Node's platform our queue as the isolate's foreground task runner.
class PlatformDelegate final : public node::IsolatePlatformDelegate {
public:
    explicit PlatformDelegate(std::shared_ptr<ForegroundTaskRunner> runner) : runner_(std::move(runner)) {}
    std::shared_ptr<v8::TaskRunner> GetForegroundTaskRunner() override { return runner_; }
    bool IdleTasksEnabled() override { return false; }

private:
    std::shared_ptr<ForegroundTaskRunner> runner_;
};

struct VM {
    v8::Isolate* isolate = nullptr;
    std::unique_ptr<v8::ArrayBuffer::Allocator> allocator;
    // Inside a Node host only: the isolate's foreground queue and the delegate that hands
    // it to Node's platform. Standalone, the default platform queues the tasks itself.
    std::shared_ptr<ForegroundTaskRunner> taskRunner;
    std::unique_ptr<PlatformDelegate> delegate;

    // Handle scopes opened through the API, innermost last. Closing must follow this
    // order; a native callback may only close the scopes it opened itself (those above
    // callbackScopeBase), and the scopes it leaves open are closed when it returns.
    std::vector<ScopeRecord*> scopes;
    size_t callbackScopeBase = 0;
    // Native callbacks on the stack: > 0 while script called into native code.
    int callbackDepth = 0;
    // Open VM scopes, each one Isolate::Enter (which also spares every call inside them
    // V8's allocation for a first entry).
    int openVMScopes = 0;
    // Live environments, destroyed with the VM if their owner has not done so.
    std::unordered_set<Env*> envs;
    // Function records whose env is gone while the function may still be reachable.
    std::unordered_set<CallbackBundle*> orphanedCallbacks;
    // The isolate's inspector (V8 allows one per isolate; inspector/inspector.h), made
    // by the first CreateEnv so that every context is registered with it from birth.
    // Each env's inspector holds a share of it; DestroyVM destroys the envs, then resets
    // this, before the isolate is disposed.
    std::shared_ptr<void> inspector;
    // The private key wraps are kept under, made by the first wrap and kept for the
    // isolate's life rather than looked up by name for every wrap.
    v8::Global<v8::Private> wrapKey;
    // Set by OH_JSVM_SetHandlerForPromiseReject.
    JSVM_HandlerForPromiseReject promiseRejectHandler = nullptr;

    // Handles can be made: a scope is open, or V8 provides one (a native callback).
    bool CanMakeHandles() const { return !scopes.empty() || callbackDepth > 0; }
};

// Isolate data slot that points back at the VM.
constexpr uint32_t kIsolateSlotVM = 0;
inline VM* VMFromIsolate(v8::Isolate* isolate) {
    return static_cast<VM*>(isolate->GetData(kIsolateSlotVM));
}

// Runs the VM's due foreground tasks (GC steps, finalisation-registry cleanups, compile
// completions) on the calling thread, which must be the VM's. Non-nestable tasks only
// run when no native callback is on the stack. Called at the engine entries and exits
// named in jsvm_engine.cpp and at OH_JSVM_PumpMessageLoop; cheap when nothing is
// queued. True when any task ran.
bool PumpForegroundTasks(VM* vm);

// ---------------------------------------------------------------------------------------
// Environments.

struct Reference;
struct Deferred;
struct CallbackBundle;
struct Wrap;

struct Env {
    VM* vm = nullptr;
    v8::Global<v8::Context> context;
    // The exception a failed operation caught or OH_JSVM_Throw* set, until
    // OH_JSVM_GetAndClearLastException takes it or a native callback returns (then it is
    // thrown into the calling script).
    v8::Global<v8::Value> lastException;
    // Everything the env hands out and frees itself when destroyed.
    std::unordered_set<Reference*> references;
    std::unordered_set<Deferred*> deferreds;
    std::unordered_set<CallbackBundle*> callbacks;
    std::unordered_set<Wrap*> wraps;
    int openEnvScopes = 0;

    // The env's place in the VM's inspector, set by CreateEnv: its context registered in
    // a context group of its own (so scripts run before any debugger was opened are
    // still the debugger's to see), and the endpoint while OH_JSVM_OpenInspector has it
    // open. DestroyEnv resets it before the context goes, so its deleter can still tell
    // the inspector about the context.
    std::shared_ptr<void> inspector;
    // While set (an endpoint is open), called at every entry of an operation into the
    // engine on this env's thread (see EngineScope), to dispatch protocol messages that
    // arrived meanwhile.
    void (*inspectorPoll)(Env* env) = nullptr;

    v8::Isolate* isolate() const { return vm->isolate; }
    // A handle in the current handle scope.
    v8::Local<v8::Context> Context() const { return context.Get(vm->isolate); }
};

// Releases everything the env holds (inspector first, then references, deferreds,
// function records, the pending exception and the context) and frees it (jsvm_env.cpp).
void DestroyEnvironment(Env* env);

// Registers a new env's context with the VM's inspector, making that on the VM's first
// call, and fills env->inspector (inspector/jsvm_inspector.cpp). False when out of
// memory. The isolate is entered.
bool RegisterWithInspector(Env* env, v8::Local<v8::Context> context);

// Context embedder data slot that points back at the Env.
constexpr int kContextSlotEnv = 1;
inline Env* EnvFromContext(v8::Local<v8::Context> context) {
    if (context.IsEmpty() || context->GetNumberOfEmbedderDataFields() <= static_cast<uint32_t>(kContextSlotEnv)) {
        return nullptr;
    }
    return static_cast<Env*>(context->GetAlignedPointerFromEmbedderData(kContextSlotEnv));
}

// A JSVM_Ref. Count > 0 holds the value strongly; count 0 holds an object weakly, and once
// it is collected the reference reads as a null JSVM_Value. Values that are not objects
// have no identity to lose and stay held whatever the count.
struct Reference {
    Env* env = nullptr;
    v8::Global<v8::Value> value;
    uint32_t count = 0;
    bool canBeWeak = false;
};

// A native instance wrapped in an object by OH_JSVM_Wrap. The object carries the record's
// address under a private key that script cannot see; the record holds the object weakly
// and runs the finalizer when it is collected, or when its env goes first.
struct Wrap {
    Env* env = nullptr;
    void* nativeObject = nullptr;
    JSVM_Finalize finalizeCb = nullptr;
    void* finalizeHint = nullptr;
    v8::Global<v8::Object> object;  // weak
    // Set by the first pass of the collection; the second pass runs the finalizer.
    bool collected = false;
};

// Runs the finalizers of the env's wraps and lets go of their records (jsvm_wrap.cpp).
void ReleaseWraps(Env* env);

// A JSVM_Deferred: the resolver of one promise, freed when it is settled or its env goes.
struct Deferred {
    v8::Global<v8::Promise::Resolver> resolver;
};

// The native side of a function made by OH_JSVM_CreateFunction / DefineProperties. The
// caller's JSVM_CallbackStruct is kept by its address and read at every call, as the
// platform's engine does: it must live as long as the function may be called. Freed when
// the function is collected. The function may outlive its env (script can hand it to
// another env of the VM): the env then lets go of the record (env becomes null, calls
// throw) and the VM keeps it until the function is collected or the VM is destroyed.
struct CallbackBundle {
    VM* vm = nullptr;
    Env* env = nullptr;
    const JSVM_CallbackStruct* callback = nullptr;
    v8::Global<v8::Function> function;  // weak
};

// A function whose calls reach `callback`; the record is owned by `env` (jsvm_function.cpp).
v8::MaybeLocal<v8::Function> NewFunction(Env* env, v8::Local<v8::Context> context, v8::Local<v8::String> name,
                                         const JSVM_CallbackStruct* callback);

// OH_JSVM_DefineProperties without the preamble, for CreateEnv's global properties too
// (jsvm_object.cpp). The caller has entered the context and holds a TryCatch.
JSVM_Status DefineOwnProperties(Env* env, v8::Local<v8::Context> context, v8::Local<v8::Object> object, size_t count,
                                const JSVM_PropertyDescriptor* properties);

// What OH_JSVM_GetCbInfo reads.
struct CallbackInfo {
    const v8::FunctionCallbackInfo<v8::Value>* info = nullptr;
    void* data = nullptr;
};

// ---------------------------------------------------------------------------------------
// Handle conversions. A JSVM_Value is the slot address that a v8::Local wraps, exactly as
// Node-API does it; it stays valid while its handle scope is open.

inline JSVM_Value ToJsvm(v8::Local<v8::Value> local) {
    static_assert(sizeof(JSVM_Value) == sizeof(v8::Local<v8::Value>), "a Local is one pointer");
    JSVM_Value value;
    std::memcpy(static_cast<void*>(&value), &local, sizeof(value));
    return value;
}

inline v8::Local<v8::Value> ToV8(JSVM_Value value) {
    v8::Local<v8::Value> local;
    std::memcpy(static_cast<void*>(&local), &value, sizeof(value));
    return local;
}

inline JSVM_Script ToJsvmScript(v8::Local<v8::Script> local) {
    JSVM_Script script;
    std::memcpy(static_cast<void*>(&script), &local, sizeof(script));
    return script;
}

inline v8::Local<v8::Script> ToV8Script(JSVM_Script script) {
    v8::Local<v8::Script> local;
    std::memcpy(static_cast<void*>(&local), &script, sizeof(script));
    return local;
}

inline Env* ToEnv(JSVM_Env env) {
    return reinterpret_cast<Env*>(env);
}
inline VM* ToVM(JSVM_VM vm) {
    return reinterpret_cast<VM*>(vm);
}

// ---------------------------------------------------------------------------------------
// The preamble of every operation that enters the engine with an env.
//
// EngineScope enters the isolate and the env's context for the length of the call, and
// gives the inspector its hook. It needs a handle scope (the context handle lives in it);
// the macros below check for one first.
class EngineScope {
public:
    explicit EngineScope(Env* env)
        : env_(env), isolateScope_(env->vm->isolate), context_(env->Context()), contextScope_(context_) {
        if (env->inspectorPoll != nullptr) {
            env->inspectorPoll(env);
        }
    }
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;

    Env* env() const { return env_; }
    v8::Isolate* isolate() const { return env_->vm->isolate; }
    v8::Local<v8::Context> context() const { return context_; }

private:
    Env* env_;
    v8::Isolate::Scope isolateScope_;
    v8::Local<v8::Context> context_;
    v8::Context::Scope contextScope_;
};

// For operations that may run script: catches what script throws and keeps it as the env's
// pending exception, the way Node-API's TryCatch does. Declared after the EngineScope.
class ExceptionCatcher : public v8::TryCatch {
public:
    explicit ExceptionCatcher(Env* env) : v8::TryCatch(env->vm->isolate), env_(env) {}
    ~ExceptionCatcher() {
        if (HasCaught()) {
            env_->lastException.Reset(env_->vm->isolate, Exception());
        }
    }
    // The status of an operation whose engine call gave nothing back.
    JSVM_Status Failure() const { return HasCaught() ? JSVM_PENDING_EXCEPTION : JSVM_GENERIC_FAILURE; }

private:
    Env* env_;
};

}  // namespace jsvm

#define JSVM_RETURN_IF_FALSE(condition, status) \
    do {                                        \
        if (!(condition)) {                     \
            return (status);                    \
        }                                       \
    } while (0)

#define JSVM_CHECK_ARG(arg) JSVM_RETURN_IF_FALSE((arg) != nullptr, JSVM_INVALID_ARG)

// Operations that read or make values: a valid env and an open handle scope, then the env's
// isolate and context are entered for the call (`scope`, `isolate`, `context` in the body).
#define JSVM_PREAMBLE(jsvmEnv)                                                               \
    JSVM_CHECK_ARG(jsvmEnv);                                                                 \
    ::jsvm::Env* env_ = ::jsvm::ToEnv(jsvmEnv);                                              \
    JSVM_RETURN_IF_FALSE(env_->vm != nullptr && !env_->context.IsEmpty(), JSVM_INVALID_ARG); \
    JSVM_RETURN_IF_FALSE(env_->vm->CanMakeHandles(), JSVM_HANDLE_SCOPE_MISMATCH);            \
    ::jsvm::EngineScope scope(env_);                                                         \
    v8::Isolate* isolate = scope.isolate();                                                  \
    v8::Local<v8::Context> context = scope.context();                                        \
    (void)isolate;                                                                           \
    (void)context

// Operations that may run script: as above, refused while an exception is pending (as
// Node-API's NAPI_PREAMBLE does), and what script throws becomes the pending exception.
#define JSVM_SCRIPT_PREAMBLE(jsvmEnv)                                            \
    JSVM_PREAMBLE(jsvmEnv);                                                      \
    JSVM_RETURN_IF_FALSE(env_->lastException.IsEmpty(), JSVM_PENDING_EXCEPTION); \
    ::jsvm::ExceptionCatcher tryCatch(env_)

#endif
