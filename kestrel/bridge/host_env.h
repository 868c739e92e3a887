// HostEnv: one host environment that loaded the module (the UI thread's, or a
// worker's), with the host-side state that belongs to it alone: its napi_env, the
// queue on its loop through which the script thread hands it work, what keeps that
// loop open, the callback scope its host calls run in, the runtimes it created, and
// its end.
//
// The record is the module's instance data in its environment. Runtimes and queued
// work hold shares, so the record outlives the environment; but env and the queue's
// tasks are used only on the environment's own thread, and only while it lives: once
// the environment has begun to end, its queue refuses every post.
//
// Keeping the loop open. The queue's wake-up handle alone does not hold the host loop
// open, so an environment can end once nothing is left to do. What keeps it open is
// work that will come back to its thread: a runtime it created and has not yet
// destroyed (its scripts may call host functions at any time, as a worker thread
// would), and a pending getHeapStatistics promise. Each environment counts its own.
//
// Its end (a worker that exits or is terminated, or the UI thread's environment at the
// end of the process). Its runtimes are let go at once, as destroy lets them go: their
// scripts' calls into the app throw, and the work queued for them that has not started
// is dropped. The host references the bridge held are deleted and its queue's handle is
// closed, all on the environment's own thread and before its loop closes (the clean-up
// hook is asynchronous, so the host keeps running the environment's loop until the
// handle has closed). Nothing here waits for the script thread, which may be held by a
// script that never returns: it tears the runtimes down when it gets to them, without
// touching the environment. The other environments and their runtimes carry on.
#ifndef KESTREL_BRIDGE_HOST_ENV_H
#define KESTREL_BRIDGE_HOST_ENV_H

#include <napi/native_api.h>
#include <uv.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "bridge/handles.h"
#include "bridge/host_ref_set.h"
#include "bridge/scopes.h"
#include "bridge/task_queue.h"

class HostEnv {
public:
    HostEnv(napi_env env, uv_loop_s* loop) : env(env), queue(loop) {}
    HostEnv(const HostEnv&) = delete;
    HostEnv& operator=(const HostEnv&) = delete;

    // Host thread, once per environment from the module's Init: the environment's
    // record, registered as instance data with a clean-up hook that ends it. Null when
    // it could not be set up (logged).
    static std::shared_ptr<HostEnv> attach(napi_env env);
    // Host thread: the record of the environment env, or null after logging.
    static std::shared_ptr<HostEnv> of(napi_env env);

    // Host thread: the environment's JSON.parse and Object.values as they were when the
    // module was loaded, or null after logging.
    static napi_value jsonParseOf(napi_env env);
    static napi_value objectValuesOf(napi_env env);
    // Host thread: its Array.isArray as it was when the module was loaded, or null.
    static napi_value arrayIsArrayOf(napi_env env);
    // Host thread: a new Map of the environment, with Map.prototype's get and set, all
    // as they were when the module was loaded; false when there is none (logged).
    static bool identityMapOf(napi_env env, napi_value& map, napi_value& get, napi_value& set);

    // Host thread: whether env still runs JavaScript, tried with a call of a native
    // function that does nothing. False while the environment is being torn down (a
    // worker that is terminated); also false with an exception pending.
    static bool runsScript(napi_env env);

    // Host thread: what holds the loop open. A runtime counts from its creation to its
    // destruction; retain and release bracket other work that comes back.
    void runtimeCreated(RuntimeId id);
    void runtimeDestroyed(RuntimeId id);
    void retain();
    void release();

    // Host thread: deletes a registration's host reference unless that was done already.
    void deleteRegistrationRef(napi_ref reference);

    napi_env env;
    // Runs on the environment's loop. Refuses posts from the moment the environment
    // has finished ending; its handle is closed on the environment's thread by then.
    TaskQueue queue;

    // Host thread only.
    napi_async_context asyncContext = nullptr;
    napi_async_cleanup_hook_handle cleanupHook = nullptr;
    // The environment's own JSON.parse, as it was when the module was loaded (the values
    // made for host functions use it, so a later replacement does not reach them).
    napi_ref jsonParse = nullptr;
    // Its Object.values likewise, which makes arrays of numbers (napi_making.cpp).
    napi_ref objectValues = nullptr;
    // What reading an app value calls (napi_reading.cpp), likewise: Array.isArray, which
    // tells an array behind a Proxy, and Map with Map.prototype.get and set, which tell
    // the objects met twice. What app code does to its globals later changes no copy.
    napi_ref arrayIsArray = nullptr;
    napi_ref mapConstructor = nullptr;
    napi_ref mapGet = nullptr;
    napi_ref mapSet = nullptr;

    // A WeakMap from each host function that stands for a script function to its
    // record, with WeakMap.prototype's get and set as they were at load: how a value the
    // app hands back is known for a script function, by identity alone.
    napi_ref scriptFunctionTable = nullptr;
    napi_ref scriptFunctionTableGet = nullptr;
    napi_ref scriptFunctionTableSet = nullptr;
    // What holds the loop open.
    std::set<RuntimeId> liveRuntimes;
    unsigned long holds = 0;
    // The host references of registrations that are not deleted yet: each is deleted
    // once, by deleteRegistrationRef, whichever comes first of the release of its
    // registration and the end of the environment.
    HostRefSet registrationRefs;
    // Host promises that app functions returned and the bridge still holds by reference
    // (calls/promise_bridge.cpp). The bridge deletes each once it has attached to it or
    // given it up; whatever the environment's end finds here was never reached, since
    // its queue is closed, and is deleted then.
    HostRefSet hostPromiseRefs;
    // The lives of the runtimes it created and has not destroyed, by id: destroy and the
    // end of the environment mark them ended.
    std::map<RuntimeId, std::shared_ptr<RuntimeLife>> runtimeLives;

    // Set on the host thread when the environment begins to end; from then on host
    // work of its runtimes is not started any more. Read on any thread.
    std::atomic<bool> ending{false};

private:
    // Host thread: the environment's asynchronous clean-up hook. arg is a heap
    // std::shared_ptr<HostEnv>, which the hook takes over.
    static void end(napi_async_cleanup_hook_handle handle, void* arg);
    void updateKeepAlive(unsigned long holdsBefore);
};

// Host tasks that call into JavaScript run inside a Node-API callback scope, as any
// native callback from the event loop must: when the scope closes, the host runs the
// microtasks the call queued (promise continuations included), exactly as after a
// callback it made itself. Host thread.
class HostCallbackScope {
public:
    explicit HostCallbackScope(napi_env env);
    ~HostCallbackScope();
    HostCallbackScope(const HostCallbackScope&) = delete;
    HostCallbackScope& operator=(const HostCallbackScope&) = delete;

private:
    napi_env env;
    // Declared before scope: the callback scope needs an open handle scope, and closes
    // before it.
    SafeNapiHandleScope handleScope;
    napi_callback_scope scope = nullptr;
};

#endif
