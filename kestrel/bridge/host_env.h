// HostEnv: one host environment that loaded the module (the UI thread's, or a
// worker's), with the host-side state that belongs to it alone: its napi_env, the
// queue on its loop through which the script thread hands it work, what keeps that
// loop open, and the runtimes it created.
//
// The record is the module's instance data in its environment. Runtimes and queued
// work hold shares, so the record outlives the environment; but env and the queue's
// tasks are used only on the environment's own thread, and only while it lives: once
// the environment has begun to end, its queue refuses every post.
#ifndef KESTREL_BRIDGE_HOST_ENV_H
#define KESTREL_BRIDGE_HOST_ENV_H

#include <napi/native_api.h>
#include <uv.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "bridge/runtime_life.h"
#include "bridge/task_queue.h"

struct HostEnv {
    HostEnv(napi_env env, uv_loop_s* loop) : env(env), queue(loop) {}
    HostEnv(const HostEnv&) = delete;
    HostEnv& operator=(const HostEnv&) = delete;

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
    // What holds the loop open (see host_keepalive.h).
    std::set<int32_t> liveRuntimes;
    unsigned long holds = 0;
    // The host references of registrations that are not deleted yet: each is deleted
    // once, by deleteRegistrationRef, whichever comes first of the release of its
    // registration and the end of the environment.
    std::set<napi_ref> registrationRefs;
    // The lives of the runtimes it created and has not destroyed, by id: destroy and the
    // end of the environment mark them ended.
    std::map<int32_t, std::shared_ptr<RuntimeLife>> runtimeLives;

    // Set on the host thread when the environment begins to end; from then on host
    // work of its runtimes is not started any more. Read on any thread.
    std::atomic<bool> ending{false};
};

// Host thread, once per environment from the module's Init: the environment's record,
// registered as instance data with a clean-up hook that ends it. Null when it could
// not be set up (logged).
std::shared_ptr<HostEnv> attachHostEnv(napi_env env);

// Host thread: the record of the environment env, or null after logging.
std::shared_ptr<HostEnv> hostEnvOf(napi_env env);

// Host thread: the environment's JSON.parse, or null after logging.
napi_value hostJsonParse(napi_env env);

// Host thread: the environment's Object.values, or null after logging.
napi_value hostObjectValues(napi_env env);

// Host thread: deletes a registration's host reference unless that was done already.
void deleteRegistrationRef(HostEnv& host, napi_ref reference);

// Host thread: whether env still runs JavaScript, tried with a call of a native
// function that does nothing. False while the environment is being torn down (a
// worker that is terminated); also false with an exception pending.
bool hostRunsScript(napi_env env);

#endif
