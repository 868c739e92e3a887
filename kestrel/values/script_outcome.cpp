#include "values/script_outcome.h"

#include <cstdint>
#include <utility>

#include "bridge/callback_guard.h"
#include "bridge/cross_thread.h"
#include "bridge/host_env.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "common/log.h"
#include "values/jsvm_conversion.h"
#include "values/jsvm_exception.h"
#include "values/napi_conversion.h"
#include "values/plain_json_writer.h"
#include "values/value_limits.h"

namespace {

struct OutcomeSettlement {
    std::shared_ptr<HostEnv> host;
    napi_deferred deferred = nullptr;
    ScriptOutcome outcome;
};

// Host thread: an Error of the outcome's fields.
napi_value hostError(napi_env env, const ScriptOutcome& outcome) {
    napi_value code = nullptr;
    napi_value message = nullptr;
    napi_value error = nullptr;
    if (!outcome.code.empty()) {
        KESTREL_CALL(napi_create_string_utf8(env, outcome.code.data(), outcome.code.size(), &code));
    }
    KESTREL_CALL(napi_create_string_utf8(env, outcome.message.data(), outcome.message.size(), &message));
    if (!KESTREL_CALL(napi_create_error(env, code, message, &error))) {
        return nullptr;
    }
    const std::pair<const char*, const std::string*> fields[] = {{"name", &outcome.name}, {"stack", &outcome.stack}};
    for (const auto& field : fields) {
        napi_value text = nullptr;
        if (!field.second->empty() &&
            KESTREL_CALL(napi_create_string_utf8(env, field.second->data(), field.second->size(), &text))) {
            KESTREL_CALL(napi_set_named_property(env, error, field.first, text));
        }
    }
    return error;
}

// Host thread.
void settleOutcomeTask(OutcomeSettlement* work) {
    HostEnv& host = *work->host;
    if (host.ending.load(std::memory_order_acquire)) {
        // The environment is going: nobody is left to tell, and its engine is not
        // touched any more.
        return;
    }
    napi_env env = host.env;
    {
        HostCallbackScope scope(env);
        const ScriptOutcome& outcome = work->outcome;
        Error refusal;
        refusal.code.clear();
        napi_value value = outcome.isError ? hostError(env, outcome) : toNAPIValue(env, outcome.value, &refusal);
        bool rejected = outcome.rejected;
        if (value == nullptr && !refusal.code.empty()) {
            // The copy found no room in the app: the promise says so rather than
            // settling with undefined.
            ScriptOutcome failure = ScriptOutcome::failed(refusal);
            value = hostError(env, failure);
            rejected = true;
        }
        if (value == nullptr) {
            KESTREL_CALL(napi_get_undefined(env, &value));
        }
        if (rejected) {
            KESTREL_CALL(napi_reject_deferred(env, work->deferred, value));
        } else {
            KESTREL_CALL(napi_resolve_deferred(env, work->deferred, value));
        }
    }
    host.release();
}

// Script thread: property name of object as a string, when it is one. A getter that
// throws leaves the field empty; its exception is taken. Its UTF-8 bytes count against
// budget, the string bytes one crossing carries; false when they do not fit.
bool readErrorField(JSVM_Env env, JSVM_Value object, const char* name, std::string& out, uint64_t& budget) {
    JSVM_Value value = nullptr;
    JSVM_ValueType type = JSVM_UNDEFINED;
    size_t length = 0;
    if (!KESTREL_SCRIPT_CALL(OH_JSVM_GetNamedProperty(env, object, name, &value))) {
        takeScriptException(env);
        return true;
    }
    if (!KESTREL_CALL(OH_JSVM_Typeof(env, value, &type)) || type != JSVM_STRING ||
        !KESTREL_CALL(OH_JSVM_GetValueStringUtf8(env, value, nullptr, 0, &length))) {
        return true;
    }
    if (length > budget) {
        return false;
    }
    budget -= length;
    out = jsvmValueToString(env, value);
    return true;
}

// Whether the copy has a script function as its "then": the app's promise would adopt
// it, calling that function with its own resolve and reject, which cannot cross to a
// script, and so never settle.
bool isThenable(const Variant& copy) {
    if (!copy.isObject()) {
        return false;
    }
    for (const ObjectProperty& property : copy.asObject().getProperties()) {
        const Variant& key = property.getKey();
        if (key.getType() == VariantType::String && key.asString() == "then" &&
            property.getValue().getType() == VariantType::JFunc) {
            return true;
        }
    }
    return false;
}

// Script thread: the copy of a value a script gave (a completion, a resolution, a
// thrown value), or the Error telling why it cannot cross.
Variant copyOf(Runtime* runtime, JSVM_Value value) {
    if (value == nullptr) {
        return Variant();
    }
    std::string text;
    return writePlainJson(runtime, value, text) ? Variant::jsonText(std::move(text)) : fromJSVMValue(runtime, value);
}

// Script thread: the outcome of a value a script gave (a completion, a resolution).
ScriptOutcome outcomeOfValue(Runtime* runtime, JSVM_Value value) {
    Variant copy = copyOf(runtime, value);
    if (copy.isError()) {
        return ScriptOutcome::failed(copy.asError());
    }
    if (isThenable(copy)) {
        return ScriptOutcome::failed(Error(kErrorCodeValueNotCloneable,
                                           "a value whose then is a function cannot be a promise's value: the app's "
                                           "promise would call it"));
    }
    return ScriptOutcome::resolved(std::move(copy));
}

// Script thread: the outcome of a value a script threw or rejected with.
ScriptOutcome outcomeOfThrown(Runtime* runtime, JSVM_Value thrown) {
    JSVM_Env env = runtime->env;
    bool isError = false;
    if (thrown == nullptr || !KESTREL_CALL(OH_JSVM_IsError(env, thrown, &isError)) || !isError) {
        // A rejection's reason is never adopted: a thenable is rejected with as it is.
        Variant copy = copyOf(runtime, thrown);
        if (copy.isError()) {
            return ScriptOutcome::failed(copy.asError());
        }
        ScriptOutcome outcome = ScriptOutcome::resolved(std::move(copy));
        outcome.rejected = true;
        return outcome;
    }
    ScriptOutcome outcome;
    outcome.rejected = true;
    outcome.isError = true;
    // The fields cross as strings do: whole, or not at all when together they pass the
    // string bytes of one crossing.
    uint64_t budget = maxStringBytes();
    const std::pair<const char*, std::string*> fields[] = {
        {"name", &outcome.name}, {"message", &outcome.message}, {"stack", &outcome.stack}, {"code", &outcome.code}};
    for (const auto& field : fields) {
        if (!readErrorField(env, thrown, field.first, *field.second, budget)) {
            return ScriptOutcome::failed(Error(
                kErrorCodeValueTooLarge,
                "value too large to cross whole: more than " + std::to_string(maxStringBytes()) + " bytes of strings"));
        }
    }
    return outcome;
}

// A request waiting for a script's promise, owned by its runtime until the promise
// settles or the runtime closes.
class PromiseOutcome final : public AwaitedOutcome {
public:
    explicit PromiseOutcome(OutcomeReceiver receiver) : receiver(std::move(receiver)) {}
    void runtimeClosed() override {
        receiver.answer(ScriptOutcome::failed(Error(kErrorCodeRuntimeDestroyed, kErrorMessageRuntimeEnded)));
    }

    OutcomeReceiver receiver;
};

// Script thread: the request numbered number, taken out of its runtime; null once it
// was answered or the runtime closed.
std::unique_ptr<AwaitedOutcome> takeAwaited(Runtime* runtime, unsigned long number) {
    auto found = runtime->awaitedOutcomes.find(number);
    if (found == runtime->awaitedOutcomes.end()) {
        return nullptr;
    }
    std::unique_ptr<AwaitedOutcome> awaited = std::move(found->second);
    runtime->awaitedOutcomes.erase(found);
    return awaited;
}

// The handlers handed to then() are the two functions below bound to the request's
// number, (number, value): the engine may hold the callback records for as long as any
// function made from them lives, so they are the process's own, and nothing of a
// request is reached through an address.
JSVM_Value promiseSettledImpl(JSVM_Env env, JSVM_CallbackInfo info, bool fulfilled) {
    size_t argc = 2;
    JSVM_Value argv[2] = {nullptr, nullptr};
    KESTREL_CALL(OH_JSVM_GetCbInfo(env, info, &argc, argv, nullptr, nullptr));
    double number = 0;
    Runtime* runtime = runtimeOfEnv(env);
    if (runtime == nullptr || argc < 1 || !KESTREL_CALL(OH_JSVM_GetValueDouble(env, argv[0], &number)) ||
        !(number >= 1)) {
        return nullptr;
    }
    std::unique_ptr<AwaitedOutcome> awaited = takeAwaited(runtime, static_cast<unsigned long>(number));
    if (awaited == nullptr) {
        return nullptr;
    }
    auto* request = static_cast<PromiseOutcome*>(awaited.get());
    JSVM_Value value = argc >= 2 ? argv[1] : nullptr;
    request->receiver.answer(fulfilled ? outcomeOfValue(runtime, value) : outcomeOfThrown(runtime, value));
    return nullptr;
}

JSVM_Value onScriptPromiseFulfilled(JSVM_Env env, JSVM_CallbackInfo info) {
    return guardCallback("JT:ScriptOutcome", static_cast<JSVM_Value>(nullptr),
                         [&] { return promiseSettledImpl(env, info, true); });
}

JSVM_Value onScriptPromiseRejected(JSVM_Env env, JSVM_CallbackInfo info) {
    return guardCallback("JT:ScriptOutcome", static_cast<JSVM_Value>(nullptr),
                         [&] { return promiseSettledImpl(env, info, false); });
}

JSVM_CallbackStruct fulfilledCallback{onScriptPromiseFulfilled, nullptr};
JSVM_CallbackStruct rejectedCallback{onScriptPromiseRejected, nullptr};

// Script thread: answers a pending exception of env, or a bridge failure when none is.
void answerWithException(Runtime* runtime, OutcomeReceiver& receiver, const char* what) {
    JSVM_Env env = runtime->env;
    bool pending = false;
    JSVM_Value exception = nullptr;
    if (KESTREL_CALL(OH_JSVM_IsExceptionPending(env, &pending)) && pending &&
        KESTREL_CALL(OH_JSVM_GetAndClearLastException(env, &exception)) && exception != nullptr) {
        receiver.answer(outcomeOfThrown(runtime, exception));
        return;
    }
    receiver.answer(ScriptOutcome::failed(Error(kErrorCodeGeneral, what)));
}

// Script thread: callback bound to number (the runtime's own Function.prototype.bind),
// or null.
JSVM_Value boundHandler(Runtime* runtime, JSVM_Value bind, JSVM_CallbackStruct* callback, JSVM_Value number) {
    JSVM_Env env = runtime->env;
    JSVM_Value function = nullptr;
    JSVM_Value bound = nullptr;
    JSVM_Value arguments[2] = {nullptr, number};
    if (!KESTREL_CALL(OH_JSVM_CreateFunction(env, "", 0, callback, &function)) ||
        !KESTREL_CALL(OH_JSVM_GetUndefined(env, &arguments[0])) ||
        !KESTREL_CALL(OH_JSVM_CallFunction(env, function, bind, 2, arguments, &bound))) {
        return nullptr;
    }
    return bound;
}

// Script thread: waits for the script's promise through the runtime's own then().
void awaitScriptPromise(Runtime* runtime, OutcomeReceiver& receiver, JSVM_Value promise) {
    JSVM_Env env = runtime->env;
    const unsigned long number = ++runtime->lastAwaitedOutcome;
    auto request = std::make_unique<PromiseOutcome>(std::move(receiver));
    JSVM_Value then = nullptr;
    JSVM_Value bind = nullptr;
    JSVM_Value numberValue = nullptr;
    JSVM_Value handlers[2] = {nullptr, nullptr};
    JSVM_Value ignored = nullptr;
    bool made = KESTREL_CALL(OH_JSVM_GetReferenceValue(env, runtime->promiseThen, &then)) && then != nullptr &&
                runtime->functionBind != nullptr &&
                KESTREL_CALL(OH_JSVM_GetReferenceValue(env, runtime->functionBind, &bind)) && bind != nullptr &&
                KESTREL_CALL(OH_JSVM_CreateDouble(env, static_cast<double>(number), &numberValue)) &&
                (handlers[0] = boundHandler(runtime, bind, &fulfilledCallback, numberValue)) != nullptr &&
                (handlers[1] = boundHandler(runtime, bind, &rejectedCallback, numberValue)) != nullptr;
    PromiseOutcome* waiting = request.get();
    runtime->awaitedOutcomes[number] = std::move(request);
    // then() runs script (a species constructor of the promise), which can throw.
    if (made && KESTREL_SCRIPT_CALL(OH_JSVM_CallFunction(env, promise, then, 2, handlers, &ignored))) {
        return;
    }
    std::unique_ptr<AwaitedOutcome> failed = takeAwaited(runtime, number);
    if (failed != nullptr) {
        answerWithException(runtime, waiting->receiver, "waiting for the script's promise failed");
    }
}

}  // namespace

ScriptOutcome ScriptOutcome::resolved(Variant value) {
    ScriptOutcome outcome;
    outcome.value = std::move(value);
    return outcome;
}

ScriptOutcome ScriptOutcome::failed(const Error& error) {
    ScriptOutcome outcome;
    outcome.rejected = true;
    outcome.isError = true;
    outcome.code = error.code;
    outcome.message = error.message;
    return outcome;
}

OutcomeReceiver::OutcomeReceiver(const std::shared_ptr<HostEnv>& host, napi_value* promise) {
    *promise = nullptr;
    if (KESTREL_CALL(napi_create_promise(host->env, &deferred, promise)) && deferred != nullptr) {
        this->host = host;
        host->retain();
    }
}

OutcomeReceiver::OutcomeReceiver(OutcomeReceiver&& other) noexcept
    : host(std::move(other.host)), deferred(other.deferred) {
    other.host = nullptr;
    other.deferred = nullptr;
}

OutcomeReceiver& OutcomeReceiver::operator=(OutcomeReceiver&& other) noexcept {
    if (this != &other) {
        host = std::move(other.host);
        deferred = other.deferred;
        other.host = nullptr;
        other.deferred = nullptr;
    }
    return *this;
}

OutcomeReceiver::~OutcomeReceiver() {
    if (pending()) {
        guardCallback("OutcomeReceiver", 0, [this] {
            answer(ScriptOutcome::failed(Error(kErrorCodeRuntimeDestroyed, kErrorMessageRuntimeEnded)));
            return 0;
        });
    }
}

void OutcomeReceiver::answer(ScriptOutcome outcome) {
    if (!pending()) {
        return;
    }
    auto work = std::make_unique<OutcomeSettlement>();
    work->host = std::move(host);
    host = nullptr;
    work->deferred = deferred;
    deferred = nullptr;
    work->outcome = std::move(outcome);
    TaskQueue* queue = &work->host->queue;
    SendAsyncTask(queue, std::move(work), settleOutcomeTask);
}

napi_value rejectedPromise(napi_env env, const char* code, const std::string& message) {
    napi_deferred deferred = nullptr;
    napi_value promise = nullptr;
    if (!KESTREL_CALL(napi_create_promise(env, &deferred, &promise))) {
        return nullptr;
    }
    ScriptOutcome outcome = ScriptOutcome::failed(Error(code, message));
    napi_value error = hostError(env, outcome);
    if (error == nullptr) {
        KESTREL_CALL(napi_get_undefined(env, &error));
    }
    KESTREL_CALL(napi_reject_deferred(env, deferred, error));
    return promise;
}

void answerWithCompletion(Runtime* runtime, OutcomeReceiver& receiver, bool ok, JSVM_Value completion) {
    if (!ok) {
        answerWithException(runtime, receiver, "the script failed without an exception");
        return;
    }
    bool isPromise = false;
    if (completion != nullptr && runtime->promiseThen != nullptr && runtime->functionBind != nullptr &&
        KESTREL_CALL(OH_JSVM_IsPromise(runtime->env, completion, &isPromise)) && isPromise) {
        awaitScriptPromise(runtime, receiver, completion);
        return;
    }
    receiver.answer(outcomeOfValue(runtime, completion));
}
