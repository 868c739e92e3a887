// Native functions: the trampoline V8 calls, and what a callback reads of its call.
#include <algorithm>

#include "jsvm_internal.h"

namespace jsvm {

namespace {

// V8 runs this once the function is unreachable. The record sits in exactly one set:
// env->callbacks while its env lives, vm->orphanedCallbacks after DestroyEnvironment has moved it
// and cleared bundle->env. It must leave that set before the delete, or tearing down the env or VM
// would later use a freed pointer.
void OnFunctionCollected(const v8::WeakCallbackInfo<CallbackBundle>& info) {
    CallbackBundle* bundle = info.GetParameter();
    // V8 requires a weak callback to reset its handle before it returns.
    bundle->function.Reset();
    if (bundle->env != nullptr) {
        bundle->env->callbacks.erase(bundle);
    } else {
        bundle->vm->orphanedCallbacks.erase(bundle);
    }
    delete bundle;
}

// Every call of a native function comes through here. The callback runs as a frame of its
// own: the handle scopes it leaves open are closed when it returns, and an exception it
// leaves pending is thrown into the calling script, as Node-API does.
void Invoke(const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* bundle = static_cast<CallbackBundle*>(info.Data().As<v8::External>()->Value());
    v8::Isolate* isolate = info.GetIsolate();
    Env* env = bundle->env;
    // DestroyEnvironment nulls this field while script in another context of the VM may still hold
    // the function, so such a call ends in a script error and never reaches native code.
    if (env == nullptr) {
        isolate->ThrowException(v8::Exception::Error(
            v8::String::NewFromUtf8Literal(isolate, "the environment of this native function was destroyed")));
        return;
    }
    VM* vm = env->vm;
    // Lives in this stack frame, so the JSVM_CallbackInfo given to the callback is valid only
    // until the callback returns.
    CallbackInfo callbackInfo{&info, bundle->callback->data};

    // Calls nest, so the outer callback's base is saved and put back afterwards. With 2 scopes
    // open on entry the base becomes 2; if the callback leaves one more open, the size is 3 and
    // the loop below deletes just that one.
    const size_t savedScopeBase = vm->callbackScopeBase;
    vm->callbackScopeBase = vm->scopes.size();
    // A depth above 0 lets the callback make handles without opening a scope, and makes
    // OH_JSVM_DestroyEnv and OH_JSVM_DestroyVM refuse, so env and vm are still valid after the
    // callback returns.
    ++vm->callbackDepth;
    JSVM_Value result = nullptr;
    bool threwNative = false;
    try {
        result = bundle->callback->callback(reinterpret_cast<JSVM_Env>(env),
                                            reinterpret_cast<JSVM_CallbackInfo>(&callbackInfo));
    } catch (...) {
        // A C++ exception must not unwind through V8's frames.
        threwNative = true;
    }
    // The result may live in a scope the callback leaked: take it before those close.
    if (result != nullptr && !threwNative) {
        // A null result leaves V8's default return value, undefined.
        info.GetReturnValue().Set(ToV8(result));
    }
    // Innermost first, because V8 handle scopes must close in reverse order of opening.
    while (vm->scopes.size() > vm->callbackScopeBase) {
        delete vm->scopes.back();
        vm->scopes.pop_back();
    }
    vm->callbackScopeBase = savedScopeBase;
    --vm->callbackDepth;

    // A pending exception takes precedence over the generic message for a C++ exception. The slot
    // is emptied before the throw, since a value left there would make later JSVM_SCRIPT_PREAMBLE
    // operations of this env fail.
    if (!env->lastException.IsEmpty()) {
        v8::Local<v8::Value> exception = env->lastException.Get(isolate);
        env->lastException.Reset();
        isolate->ThrowException(exception);
    } else if (threwNative) {
        isolate->ThrowException(
            v8::Exception::Error(v8::String::NewFromUtf8Literal(isolate, "native callback threw a C++ exception")));
    }
}

}  // namespace

// The record's address travels as the function's data, wrapped in a v8::External, which is how
// Invoke finds it again. Returns empty when V8 cannot make the function; an empty name leaves it
// unnamed.
v8::MaybeLocal<v8::Function> NewFunction(Env* env, v8::Local<v8::Context> context, v8::Local<v8::String> name,
                                         const JSVM_CallbackStruct* callback) {
    v8::Isolate* isolate = env->vm->isolate;
    auto* bundle = new CallbackBundle();
    bundle->vm = env->vm;
    bundle->env = env;
    bundle->callback = callback;
    v8::Local<v8::Function> function;
    if (!v8::Function::New(context, Invoke, v8::External::New(isolate, bundle)).ToLocal(&function)) {
        // Not yet in any set and without a weak callback, so nothing else would free it.
        delete bundle;
        return {};
    }
    if (!name.IsEmpty()) {
        function->SetName(name);
    }
    bundle->function.Reset(isolate, function);
    // A strong handle would keep the function alive, and the record with it, until teardown. The
    // insert below lets DestroyEnvironment find the record and detach it.
    bundle->function.SetWeak(bundle, OnFunctionCollected, v8::WeakCallbackType::kParameter);
    env->callbacks.insert(bundle);
    return function;
}

}  // namespace jsvm

using namespace jsvm;

JSVM_Status OH_JSVM_CreateFunction(JSVM_Env jsvmEnv, const char* utf8name, size_t length, JSVM_Callback cb,
                                   JSVM_Value* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    JSVM_CHECK_ARG(cb);
    JSVM_CHECK_ARG(cb->callback);
    v8::Local<v8::String> name;
    if (utf8name != nullptr) {
        // SIZE_MAX marks a null-terminated name; any other length is taken as a byte count.
        if (length == SIZE_MAX) {
            length = std::strlen(utf8name);
        }
        // V8 takes the length as an int, and a larger value would turn negative in the cast below.
        JSVM_RETURN_IF_FALSE(length <= INT32_MAX, JSVM_INVALID_ARG);
        JSVM_RETURN_IF_FALSE(
            v8::String::NewFromUtf8(isolate, utf8name, v8::NewStringType::kInternalized, static_cast<int>(length))
                .ToLocal(&name),
            JSVM_GENERIC_FAILURE);
    }
    v8::Local<v8::Function> function;
    JSVM_RETURN_IF_FALSE(NewFunction(env_, context, name, cb).ToLocal(&function), JSVM_GENERIC_FAILURE);
    *result = ToJsvm(function);
    return JSVM_OK;
}

// Reads the running call only, so it skips the preamble and also works while an exception is
// pending. argc goes in as the capacity of argv and comes out as the number of arguments passed.
// With capacity 4 and 2 arguments, argv[2] and argv[3] become undefined and argc becomes 2; with
// capacity 1 and 3 arguments, only argv[0] is filled and argc becomes 3, which tells the callback
// that some were left out.
JSVM_Status OH_JSVM_GetCbInfo(JSVM_Env jsvmEnv, JSVM_CallbackInfo cbinfo, size_t* argc, JSVM_Value* argv,
                              JSVM_Value* thisArg, void** data) {
    JSVM_CHECK_ARG(jsvmEnv);
    JSVM_CHECK_ARG(cbinfo);
    // argv is filled up to the capacity that argc brings in.
    JSVM_RETURN_IF_FALSE(argv == nullptr || argc != nullptr, JSVM_INVALID_ARG);
    const auto* callbackInfo = reinterpret_cast<const CallbackInfo*>(cbinfo);
    const v8::FunctionCallbackInfo<v8::Value>& info = *callbackInfo->info;
    const size_t actual = static_cast<size_t>(std::max(info.Length(), 0));
    if (argv != nullptr) {
        const size_t filled = std::min(*argc, actual);
        for (size_t i = 0; i < filled; ++i) {
            argv[i] = ToJsvm(info[static_cast<int>(i)]);
        }
        if (filled < *argc) {
            JSVM_Value undefined = ToJsvm(v8::Undefined(info.GetIsolate()));
            for (size_t i = filled; i < *argc; ++i) {
                argv[i] = undefined;
            }
        }
    }
    // Written only after the fill, which still needs the capacity held here.
    if (argc != nullptr) {
        *argc = actual;
    }
    if (thisArg != nullptr) {
        *thisArg = ToJsvm(info.This());
    }
    if (data != nullptr) {
        *data = callbackInfo->data;
    }
    return JSVM_OK;
}

// recv must be a real handle, so a call without a receiver passes the undefined value, not null.
// result may be null when the caller does not want the return value.
JSVM_Status OH_JSVM_CallFunction(JSVM_Env jsvmEnv, JSVM_Value recv, JSVM_Value func, size_t argc,
                                 const JSVM_Value* argv, JSVM_Value* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(recv);
    JSVM_CHECK_ARG(func);
    JSVM_RETURN_IF_FALSE(argc == 0 || argv != nullptr, JSVM_INVALID_ARG);
    JSVM_RETURN_IF_FALSE(argc <= INT32_MAX, JSVM_INVALID_ARG);
    v8::Local<v8::Value> function = ToV8(func);
    JSVM_RETURN_IF_FALSE(function->IsFunction(), JSVM_FUNCTION_EXPECTED);
    // JSVM_Value and v8::Local<v8::Value> have one layout (see ToJsvm).
    auto* args = reinterpret_cast<v8::Local<v8::Value>*>(const_cast<JSVM_Value*>(argv));
    v8::MaybeLocal<v8::Value> value =
        function.As<v8::Function>()->Call(context, ToV8(recv), static_cast<int>(argc), args);
    // Only the outermost call from native code pumps, whether or not the function threw; inside a
    // callback the calling script is still on the stack.
    if (env_->vm->callbackDepth == 0) {
        PumpForegroundTasks(env_->vm);
    }
    v8::Local<v8::Value> local;
    if (!value.ToLocal(&local)) {
        // This only picks the status. The exception itself moves into env_->lastException when
        // tryCatch is destroyed on return.
        return tryCatch.Failure();
    }
    if (result != nullptr) {
        *result = ToJsvm(local);
    }
    return JSVM_OK;
}
