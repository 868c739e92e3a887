/*
 * Carries console lines and script errors from the script thread to a handler the app set on its
 * own thread, and to the log. SetOutputHandler makes an OutputChannel on the app's thread and
 * sends it to the script thread, which stores it in the runtime's ScriptGlobals. From then on
 * deliver pushes entries into the channel, and drainTask on the app's thread takes them in batches
 * and calls the handler once for each. The channel's mutex guards the queue and its counters, the
 * only state both threads change. Its other fields are fixed before the script thread gets it.
 */
#include "services/script_output.h"

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "bridge/callback_guard.h"
#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/host_env.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "common/log.h"
#include "common/log_text.h"
#include "services/console_format.h"
#include "services/script_globals.h"
#include "values/host_arguments.h"
#include "values/napi_exception.h"

namespace {

// Indexed by ConsoleMethod, so the order must match the enum: Warn is 3 and gives "warn". Count
// has no name here and must not reach makeEntry as a method.
constexpr const char* kMethodNames[] = {"log", "info", "debug", "warn", "error", "trace"};
// Indexed by the numeric value of ScriptErrorSource; a source added there needs its name at the
// same position here.
constexpr const char* kSourceNames[] = {"runJavaScript", "unhandledRejection", "setTimeout", "setInterval",
                                        "queueMicrotask"};

struct OutputEntry {
    enum class Kind : uint8_t { Console, Error, Lost };
    Kind kind = Kind::Console;
    ConsoleMethod method = ConsoleMethod::Log;
    ScriptErrorSource source = ScriptErrorSource::RunJavaScript;
    std::string text;
    ThrownValue thrown;
    unsigned long lost = 0;
    bool cut = false;

    // The size counted against both bounds. It leaves out thrown.text, which reportScriptError has
    // moved into text before the entry is pushed.
    size_t bytes() const {
        return sizeof(OutputEntry) + text.size() + thrown.name.size() + thrown.message.size() + thrown.stack.size() +
               thrown.code.size();
    }
};

// Cuts text to at most room bytes, never inside a UTF-8 sequence, marking the cut.
void cutText(std::string& text, size_t room) {
    if (text.size() <= room) {
        return;
    }
    const size_t mark = std::string(kCutMark).size();
    size_t end = room > mark ? room - mark : 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If the cut falls before the second
    // byte of "é" (C3 A9), end steps back to C3, which is then dropped too, so no half character
    // is left before the mark.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
    text += kCutMark;
}

// One entry within kMaxEntryBytes: each text gets a share of the bound.
void boundEntry(OutputEntry& entry) {
    if (entry.bytes() <= kMaxEntryBytes) {
        return;
    }
    // Five texts of at most one share each fit the bound together with the struct itself. If 1000
    // bytes remain beside the struct, the share is 200: a stack of 5000 bytes is cut to 200, while
    // a message of 150 stays whole.
    const size_t share = (kMaxEntryBytes - sizeof(OutputEntry)) / 5;
    for (std::string* text :
         {&entry.text, &entry.thrown.name, &entry.thrown.message, &entry.thrown.stack, &entry.thrown.code}) {
        if (text->size() > share) {
            cutText(*text, share);
            entry.cut = true;
        }
    }
}

}  // namespace

class OutputChannel {
public:
    OutputChannel(RuntimeId runtimeId, std::shared_ptr<HostEnv> host, std::shared_ptr<RuntimeLife> life, bool alsoLog)
        : runtimeId(runtimeId), host(std::move(host)), life(std::move(life)), alsoLog(alsoLog) {}

    // Script thread: appends entry, or counts it lost when the bounds are reached.
    // Returns whether the app's thread must be told (no drain is waiting yet).
    bool push(OutputEntry entry) {
        // Done before the size is taken and outside the lock: the counters must add up what is
        // really kept, and the app's thread need not wait for the cutting.
        boundEntry(entry);
        const size_t size = entry.bytes();
        std::lock_guard<std::mutex> lock(mutex);
        // A large entry can be refused while a later, smaller one still fits, so a marker may
        // stand between kept entries. Losses in a row add to one marker: three refused entries
        // give a single Lost with lost at 3, at the place in the order where they are missing.
        if (entries >= kMaxOutputEntries || bytes + size > kMaxOutputBytes) {
            // Markers cost no bound: one follows at most each kept entry.
            if (!pending.empty() && pending.back().kind == OutputEntry::Kind::Lost) {
                ++pending.back().lost;
            } else {
                OutputEntry lost;
                lost.kind = OutputEntry::Kind::Lost;
                lost.lost = 1;
                pending.push_back(std::move(lost));
            }
        } else {
            ++entries;
            bytes += size;
            pending.push_back(std::move(entry));
        }
        // Only the push that finds no drain waiting asks for one, so a burst of 500 entries before
        // the drain runs posts a single task. The caller must post it when told to: the flag is
        // already set, and later pushes rely on that task.
        const bool post = !drainPosted;
        drainPosted = true;
        return post;
    }

    // App's thread: everything gathered so far.
    std::deque<OutputEntry> take() {
        std::deque<OutputEntry> taken;
        std::lock_guard<std::mutex> lock(mutex);
        // The swap keeps the lock short, and the handler runs later without it. Clearing
        // drainPosted under the same lock means an entry is either in this batch or its push posts
        // a new drain.
        taken.swap(pending);
        entries = 0;
        bytes = 0;
        drainPosted = false;
        return taken;
    }

    const RuntimeId runtimeId;
    const std::shared_ptr<HostEnv> host;
    const std::shared_ptr<RuntimeLife> life;
    // Whether HiLog gets the lines as well.
    const bool alsoLog;
    // The app's handler: made on the app's thread before the channel is handed to the
    // script thread, deleted there once (HostEnv::registrationRefs), never changed.
    napi_ref handler = nullptr;

private:
    std::mutex mutex;
    std::deque<OutputEntry> pending;
    size_t entries = 0;
    size_t bytes = 0;
    bool drainPosted = false;
};

namespace {

struct DrainRequest {
    // Shared ownership keeps the channel alive until the drain has run, even if the script thread
    // has dropped it from its globals meanwhile.
    std::shared_ptr<OutputChannel> channel;
};

struct InstallRequest {
    RuntimeId runtimeId = 0;
    std::shared_ptr<HostEnv> caller;
    std::shared_ptr<OutputChannel> channel;
    // A record freed before the script thread took the channel still owes its handler
    // the deletion.
    ~InstallRequest() {
        // installTask moves the channel out when it succeeds, which leaves this pointer null and
        // the handler with the globals. When it finds no live runtime the channel is still here,
        // and its reference is released.
        if (channel != nullptr) {
            releaseNapiRef(channel->host, channel->handler);
        }
    }
};

// App's thread: a data property on an object the bridge made (defined, so no setter of
// the app's Object.prototype is reached).
void defineValue(napi_env env, napi_value object, const char* name, napi_value value) {
    // A value that could not be made leaves its property out; the rest of the entry is still
    // delivered.
    if (value == nullptr) {
        return;
    }
    napi_property_descriptor property{name, nullptr, nullptr, nullptr, nullptr, value, napi_enumerable, nullptr};
    KESTREL_CALL(napi_define_properties(env, object, 1, &property));
}

napi_value makeText(napi_env env, const std::string& text) {
    napi_value value = nullptr;
    return KESTREL_CALL(napi_create_string_utf8(env, text.data(), text.size(), &value)) ? value : nullptr;
}

napi_value makeNumber(napi_env env, double number) {
    napi_value value = nullptr;
    return KESTREL_CALL(napi_create_double(env, number, &value)) ? value : nullptr;
}

// App's thread: an Error carrying what the script's Error had as data.
napi_value makeError(napi_env env, const ThrownValue& thrown, const std::string& text) {
    napi_value error = nullptr;
    napi_value message = makeText(env, thrown.hasMessage ? thrown.message : std::string());
    if (message == nullptr || !KESTREL_CALL(napi_create_error(env, nullptr, message, &error))) {
        return nullptr;
    }
    auto define = [&](const char* name, const std::string& value) {
        // Writable and configurable but not enumerable, as an Error's own message is, so that
        // listing the error's keys in the app does not show these.
        napi_property_descriptor property{name,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          makeText(env, value),
                                          static_cast<napi_property_attributes>(napi_writable | napi_configurable),
                                          nullptr};
        if (property.value != nullptr) {
            KESTREL_CALL(napi_define_properties(env, error, 1, &property));
        }
    };
    define("name", thrown.hasName ? thrown.name : std::string("Error"));
    // The app's own stack would mislead: the script's, or the script's text.
    define("stack", thrown.hasStack ? thrown.stack : text);
    if (thrown.hasCode) {
        define("code", thrown.code);
    }
    return error;
}

napi_value makeEntry(napi_env env, RuntimeId runtimeId, const OutputEntry& entry) {
    napi_value object = nullptr;
    if (!KESTREL_CALL(napi_create_object(env, &object))) {
        return nullptr;
    }
    // A double holds whole numbers exactly up to 2^53, so ids below that reach the app unchanged.
    defineValue(env, object, "runtimeId", makeNumber(env, static_cast<double>(runtimeId)));
    switch (entry.kind) {
        case OutputEntry::Kind::Console:
            defineValue(env, object, "kind", makeText(env, "console"));
            defineValue(env, object, "level", makeText(env, kMethodNames[static_cast<int>(entry.method)]));
            defineValue(env, object, "text", makeText(env, entry.text));
            break;
        case OutputEntry::Kind::Error:
            defineValue(env, object, "kind", makeText(env, "error"));
            defineValue(env, object, "source", makeText(env, kSourceNames[static_cast<int>(entry.source)]));
            defineValue(env, object, "text", makeText(env, entry.text));
            if (entry.thrown.isError) {
                defineValue(env, object, "error", makeError(env, entry.thrown, entry.text));
            }
            break;
        case OutputEntry::Kind::Lost:
            defineValue(env, object, "kind", makeText(env, "lost"));
            defineValue(env, object, "lost", makeNumber(env, static_cast<double>(entry.lost)));
            defineValue(env, object, "text",
                        makeText(env, std::to_string(entry.lost) +
                                          " entries lost: the script wrote faster than the app took them"));
            break;
    }
    if (entry.cut) {
        napi_value cut = nullptr;
        if (KESTREL_CALL(napi_get_boolean(env, true, &cut))) {
            defineValue(env, object, "cut", cut);
        }
    }
    return object;
}

// App's thread.
void drainTask(DrainRequest* work) {
    OutputChannel& channel = *work->channel;
    // Taken before the checks below, so that the entries are dropped and the channel's counters
    // reset even when nobody can be called any more.
    std::deque<OutputEntry> entries = channel.take();
    HostEnv& host = *channel.host;
    if (channel.life->ended() || host.ending.load(std::memory_order_acquire) || channel.handler == nullptr) {
        return;
    }
    napi_env env = host.env;
    HostCallbackScope scope(env);
    for (const OutputEntry& entry : entries) {
        // destroy may come from the handler itself.
        if (channel.life->ended()) {
            return;
        }
        // One scope per entry frees its handles before the next one; otherwise a long batch would
        // hold the handles of all its entries until the end.
        SafeNapiHandleScope entryScope(env);
        napi_value handler = nullptr;
        napi_value receiver = nullptr;
        napi_value argument = makeEntry(env, channel.runtimeId, entry);
        if (argument == nullptr || !KESTREL_CALL(napi_get_reference_value(env, channel.handler, &handler)) ||
            handler == nullptr || !KESTREL_CALL(napi_get_undefined(env, &receiver))) {
            // The entry is skipped, and an exception its failed calls left is taken so that it
            // does not disturb the next one.
            takeHostException(env);
            continue;
        }
        // A handler that throws costs only its own entry: the exception is taken and logged, and
        // the loop goes on.
        if (napi_call_function(env, receiver, handler, 1, &argument, nullptr) != napi_ok) {
            std::string text;
            takeHostException(env, &text);
            KESTREL_LOG("NT:output handler of runtime %{public}lu threw: %{public}s", channel.runtimeId,
                        kestrel::oneLine(text).c_str());
        }
    }
}

void deliver(ScriptGlobals& globals, OutputEntry entry) {
    const std::shared_ptr<OutputChannel>& channel = globals.output;
    // Once the runtime's life has ended nothing is queued, as drainTask would drop it anyway.
    // Callers must have checked that output is set, since it is used here without a test.
    if (channel->life->ended()) {
        return;
    }
    if (channel->push(std::move(entry))) {
        auto drain = std::make_unique<DrainRequest>();
        drain->channel = channel;
        SendAsyncTask(&channel->host->queue, std::move(drain), drainTask);
    }
}

// Script thread.
void installTask(InstallRequest* work) {
    Runtime* runtime = getLiveRuntime(work->runtimeId, work->caller.get(), "SetOutputHandler");
    ScriptGlobals* globals = runtime != nullptr ? scriptGlobalsOf(runtime->env) : nullptr;
    if (globals == nullptr) {
        return;
    }
    // The old channel is closed before it is replaced: plain assignment would drop it without
    // releasing its handler's reference.
    closeScriptOutput(*globals);
    // A request to remove the handler carries no channel, so output becomes null and later lines
    // go to the log alone.
    globals->output = std::move(work->channel);
}

napi_value booleanResult(napi_env env, bool result) {
    napi_value value = nullptr;
    KESTREL_CALL(napi_get_boolean(env, result, &value));
    return value;
}

napi_value SetOutputHandlerImpl(HostArguments& arguments) {
    napi_env env = arguments.env;
    const RuntimeId runtimeId = arguments.runtimeId(0, "SetOutputHandler");
    // The lives are looked up in the calling thread's own HostEnv, so a runtime that belongs to
    // another thread is refused. The life found here goes into the channel, where both threads ask
    // it whether the runtime has ended.
    auto life = arguments.caller->runtimeLives.find(runtimeId);
    if (runtimeId == 0 || life == arguments.caller->runtimeLives.end()) {
        KESTREL_LOG("NT:SetOutputHandler runtime %{public}lu is no runtime of this thread, nothing set", runtimeId);
        return booleanResult(env, false);
    }
    napi_valuetype type = napi_undefined;
    if (arguments[1] != nullptr && !KESTREL_CALL(napi_typeof(env, arguments[1], &type))) {
        return booleanResult(env, false);
    }
    // Null, undefined and a missing argument all mean removal; anything else that is not a
    // function changes nothing and returns false.
    if (type != napi_function && type != napi_null && type != napi_undefined) {
        KESTREL_LOG("NT:SetOutputHandler handler is not a function, nothing set");
        return booleanResult(env, false);
    }
    bool alsoLog = false;
    napi_valuetype logType = napi_undefined;
    if (arguments[2] != nullptr && KESTREL_CALL(napi_typeof(env, arguments[2], &logType)) && logType == napi_boolean) {
        KESTREL_CALL(napi_get_value_bool(env, arguments[2], &alsoLog));
    }
    auto work = std::make_unique<InstallRequest>();
    work->runtimeId = runtimeId;
    work->caller = arguments.caller;
    if (type == napi_function) {
        auto channel = std::make_shared<OutputChannel>(runtimeId, arguments.caller, life->second, alsoLog);
        // The channel joins the request only after its reference exists, so a failure here leaves
        // the request's destructor with nothing to release.
        if (!KESTREL_CALL(napi_create_reference(env, arguments[1], 1, &channel->handler))) {
            return booleanResult(env, false);
        }
        arguments.caller->registrationRefs.add(channel->handler);
        work->channel = std::move(channel);
    }
    // The result true means that the change was queued, not that it has taken effect: the script
    // thread may still find the runtime gone, and output written before installTask runs goes to
    // the earlier handler or the log.
    SendAsyncTask(jtTaskQueue.load(std::memory_order_acquire), std::move(work), installTask);
    return booleanResult(env, true);
}

}  // namespace

void writeConsoleOutput(ScriptGlobals& globals, ConsoleMethod method, LogLevel level, const std::string& text) {
    // Without a handler the log is the only place the line can go, so alsoLog matters only while
    // one is set. The log gets the text through oneLine; the handler's entry keeps it as written.
    if (globals.output == nullptr || globals.output->alsoLog) {
        KESTREL_LOG_AT(level, "JT:Console %{public}lu: %{public}s", globals.runtimeId, kestrel::oneLine(text).c_str());
    }
    if (globals.output != nullptr) {
        OutputEntry entry;
        entry.kind = OutputEntry::Kind::Console;
        entry.method = method;
        entry.text = text;
        deliver(globals, std::move(entry));
    }
}

void reportScriptError(ScriptGlobals& globals, ScriptErrorSource source, const std::string& where, JSVM_Value thrown) {
    ThrownValue description = describeThrown(globals, thrown);
    if (globals.output == nullptr || globals.output->alsoLog) {
        KESTREL_LOG("JT:%{public}s in runtime %{public}lu: %{public}s", kestrel::oneLine(where).c_str(),
                    globals.runtimeId, kestrel::oneLine(description.text).c_str());
    }
    if (globals.output != nullptr) {
        OutputEntry entry;
        entry.kind = OutputEntry::Kind::Error;
        entry.source = source;
        // The text must be moved out before the rest of the description: the entry then holds it
        // once, in the field that makeEntry reads and bytes() counts.
        entry.text = std::move(description.text);
        entry.thrown = std::move(description);
        deliver(globals, std::move(entry));
    }
}

void closeScriptOutput(ScriptGlobals& globals) {
    if (globals.output != nullptr) {
        // The reference is released before the globals let go of the channel, which holds both the
        // handler and the host needed to release it. With no output set this does nothing, so
        // closing twice is harmless.
        releaseNapiRef(globals.output->host, globals.output->handler);
        globals.output.reset();
    }
}

napi_value SetOutputHandler(napi_env env, napi_callback_info info) {
    return hostEntry("SetOutputHandler", env, info, SetOutputHandlerImpl);
}
