// A script's outcome handed back to the app through a promise: what evaluate and call
// answer with. The app's promise is made on its host thread; the script thread works
// out the outcome (a value, a thrown error, or the settlement of the script's own
// promise) and posts it back, so no thread waits for another.
#ifndef KESTREL_VALUES_SCRIPT_OUTCOME_H
#define KESTREL_VALUES_SCRIPT_OUTCOME_H

#include <ark_runtime/jsvm.h>
#include <napi/native_api.h>

#include <memory>
#include <string>

#include "bridge/error.h"
#include "values/variant.h"

class HostEnv;
struct Runtime;

// How a request ended, as it crosses to the host thread. A rejection carries either an
// error (made an Error there, with these fields) or a copied value.
struct ScriptOutcome {
    bool rejected = false;
    bool isError = false;
    Variant value;
    // For an error: code is left off when empty, name and stack when empty.
    std::string code;
    std::string name;
    std::string message;
    std::string stack;

    static ScriptOutcome resolved(Variant value);
    static ScriptOutcome failed(const Error& error);
};

// Where one request's answer goes: the environment that asked and its promise. Move
// only, answered once. One that goes unanswered (its request dropped because the
// runtime went, or a queue shut down) answers RUNTIME_DESTROYED as it goes, so the app
// is never left waiting.
class OutcomeReceiver {
public:
    OutcomeReceiver() = default;
    // Host thread: a new promise for the app, in promise; the environment's loop is
    // held open until it is settled.
    OutcomeReceiver(const std::shared_ptr<HostEnv>& host, napi_value* promise);
    OutcomeReceiver(OutcomeReceiver&& other) noexcept;
    OutcomeReceiver& operator=(OutcomeReceiver&& other) noexcept;
    OutcomeReceiver(const OutcomeReceiver&) = delete;
    OutcomeReceiver& operator=(const OutcomeReceiver&) = delete;
    ~OutcomeReceiver();

    // Whether an answer is still owed.
    bool pending() const { return host != nullptr; }
    // Any thread: posts the settlement to the asking environment's thread. An
    // environment that has ended refuses it, and the record goes without touching it.
    void answer(ScriptOutcome outcome);

private:
    std::shared_ptr<HostEnv> host;
    napi_deferred deferred = nullptr;
};

// Host thread: a promise already rejected with an Error of that code and message.
napi_value rejectedPromise(napi_env env, const char* code, const std::string& message);

// Script thread, inside a handle scope, right after a run or a call: answers with the
// completion value when ok, otherwise with the exception pending in the runtime's
// environment (taken). A completion that is a promise is waited for.
void answerWithCompletion(Runtime* runtime, OutcomeReceiver& receiver, bool ok, JSVM_Value completion);

#endif
