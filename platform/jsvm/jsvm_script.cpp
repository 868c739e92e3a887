// Compiling and running scripts.
#include "jsvm_internal.h"

using namespace jsvm;

namespace {

// Shared by both compile entry points. A null origin gives an undefined resource name, zero
// offsets and no source map URL.
JSVM_Status Compile(JSVM_Env jsvmEnv, JSVM_Value script, const uint8_t* cachedData, size_t cacheDataLength,
                    bool eagerCompile, bool* cacheRejected, const JSVM_ScriptOrigin* origin, JSVM_Script* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(script);
    JSVM_CHECK_ARG(result);
    // The length matters only when there is a cache. It must then be 1 to INT32_MAX, because
    // CachedData takes its length as an int.
    JSVM_RETURN_IF_FALSE(cachedData == nullptr || (cacheDataLength > 0 && cacheDataLength <= INT32_MAX),
                         JSVM_INVALID_ARG);
    v8::Local<v8::Value> source = ToV8(script);
    JSVM_RETURN_IF_FALSE(source->IsString(), JSVM_STRING_EXPECTED);

    v8::Local<v8::Value> resourceName;
    v8::Local<v8::Value> sourceMapUrl;
    int lineOffset = 0;
    int columnOffset = 0;
    if (origin != nullptr) {
        // V8 takes both offsets as int, so larger values are refused before the casts below could
        // turn them negative.
        JSVM_RETURN_IF_FALSE(origin->resourceLineOffset <= INT32_MAX && origin->resourceColumnOffset <= INT32_MAX,
                             JSVM_INVALID_ARG);
        lineOffset = static_cast<int>(origin->resourceLineOffset);
        columnOffset = static_cast<int>(origin->resourceColumnOffset);
        v8::Local<v8::String> string;
        if (origin->resourceName != nullptr) {
            JSVM_RETURN_IF_FALSE(v8::String::NewFromUtf8(isolate, origin->resourceName).ToLocal(&string),
                                 JSVM_GENERIC_FAILURE);
            resourceName = string;
        }
        if (origin->sourceMapUrl != nullptr) {
            JSVM_RETURN_IF_FALSE(v8::String::NewFromUtf8(isolate, origin->sourceMapUrl).ToLocal(&string),
                                 JSVM_GENERIC_FAILURE);
            sourceMapUrl = string;
        }
    }
    // Reached with an empty handle when there is no origin or it carries no name. V8 gets
    // undefined as the name, while an empty sourceMapUrl is passed on as it is.
    if (resourceName.IsEmpty()) {
        resourceName = v8::Undefined(isolate);
    }
    // The false says the script is not shared cross-origin, and -1 stands for no script id.
    v8::ScriptOrigin scriptOrigin(isolate, resourceName, lineOffset, columnOffset, false, -1, sourceMapUrl);

    // The source owns the CachedData record; the bytes stay the caller's.
    v8::ScriptCompiler::CachedData* cache = nullptr;
    v8::ScriptCompiler::CompileOptions options =
        eagerCompile ? v8::ScriptCompiler::kEagerCompile : v8::ScriptCompiler::kNoCompileOptions;
    // Consuming a cache replaces the option chosen above, so eagerCompile has no effect when
    // cachedData is given.
    if (cachedData != nullptr) {
        cache = new v8::ScriptCompiler::CachedData(cachedData, static_cast<int>(cacheDataLength),
                                                   v8::ScriptCompiler::CachedData::BufferNotOwned);
        options = v8::ScriptCompiler::kConsumeCodeCache;
    }
    // From here compilerSource owns cache and frees it at the end of the function. The caller's
    // bytes must stay valid throughout the compile, since they are not copied into the record.
    v8::ScriptCompiler::Source compilerSource(source.As<v8::String>(), scriptOrigin, cache);
    v8::Local<v8::Script> compiled;
    // A syntax error leaves the result empty, and the status then comes from the try-catch.
    // Neither cacheRejected nor result is written in that case.
    if (!v8::ScriptCompiler::Compile(context, &compilerSource, options).ToLocal(&compiled)) {
        return tryCatch.Failure();
    }
    // V8 sets the flag during the compile, so it can be read only now. A rejected cache is not an
    // error: V8 compiles from the source text instead, and the caller learns that its cache is
    // stale. Without a cache the answer is false.
    if (cacheRejected != nullptr) {
        *cacheRejected = cache != nullptr && cache->rejected;
    }
    *result = ToJsvmScript(compiled);
    return JSVM_OK;
}

}  // namespace

JSVM_Status OH_JSVM_CompileScript(JSVM_Env env, JSVM_Value script, const uint8_t* cachedData, size_t cacheDataLength,
                                  bool eagerCompile, bool* cacheRejected, JSVM_Script* result) {
    return Compile(env, script, cachedData, cacheDataLength, eagerCompile, cacheRejected, nullptr, result);
}

// The origin is optional here too: passing null compiles exactly as OH_JSVM_CompileScript does.
JSVM_Status OH_JSVM_CompileScriptWithOrigin(JSVM_Env env, JSVM_Value script, const uint8_t* cachedData,
                                            size_t cacheDataLength, bool eagerCompile, bool* cacheRejected,
                                            JSVM_ScriptOrigin* origin, JSVM_Script* result) {
    return Compile(env, script, cachedData, cacheDataLength, eagerCompile, cacheRejected, origin, result);
}

// The completion value goes to result when one is asked for.
JSVM_Status OH_JSVM_RunScript(JSVM_Env jsvmEnv, JSVM_Script script, JSVM_Value* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(script);
    v8::MaybeLocal<v8::Value> value = ToV8Script(script)->Run(context);
    // Queued platform tasks run after the outermost script, before its outcome is examined, so
    // they run even if it threw. A script started from within a native callback skips this, as
    // other script is still on the stack.
    if (env_->vm->callbackDepth == 0) {
        PumpForegroundTasks(env_->vm);
    }
    v8::Local<v8::Value> local;
    if (!value.ToLocal(&local)) {
        return tryCatch.Failure();
    }
    if (result != nullptr) {
        *result = ToJsvm(local);
    }
    return JSVM_OK;
}
