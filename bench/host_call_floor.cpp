// Bench-only Node-API addon: the floor of a synchronous call from another thread into a
// function of the host's JavaScript. A thread wakes the host's loop (uv_async_send),
// the loop's callback calls the function with one number in a callback scope, as any
// call into an app's JavaScript from outside must, and reads the number it returns; the
// thread watches an atomic flag for the answer, yielding its core, instead of sleeping.
// Nothing else happens: no queue, no value model, no checks. No bridge that makes such
// calls through Node-API can answer quicker.
//
//   hostCallFloor(fn, roundTrips)  a promise of the microseconds per round trip
#include <node_api.h>
#include <uv.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct Floor {
    napi_env env = nullptr;
    napi_ref function = nullptr;
    napi_async_context context = nullptr;
    napi_deferred deferred = nullptr;
    uv_async_t call{};
    uv_async_t done{};
    std::thread caller;
    long rounds = 0;
    double microseconds = 0;
    std::atomic<bool> answered{false};
    int closed = 0;
};

void OnClosed(uv_handle_t* handle) {
    auto* floor = static_cast<Floor*>(handle->data);
    if (++floor->closed == 2) {
        delete floor;
    }
}

void OnCall(uv_async_t* handle) {
    auto* floor = static_cast<Floor*>(handle->data);
    napi_env env = floor->env;
    napi_handle_scope scope = nullptr;
    napi_callback_scope callbackScope = nullptr;
    napi_value resource = nullptr;
    napi_value function = nullptr;
    napi_value receiver = nullptr;
    napi_value argument = nullptr;
    napi_value result = nullptr;
    double answer = 0;
    napi_open_handle_scope(env, &scope);
    napi_create_object(env, &resource);
    napi_open_callback_scope(env, resource, floor->context, &callbackScope);
    napi_get_reference_value(env, floor->function, &function);
    napi_get_undefined(env, &receiver);
    napi_create_double(env, 1, &argument);
    napi_call_function(env, receiver, function, 1, &argument, &result);
    napi_get_value_double(env, result, &answer);
    napi_close_callback_scope(env, callbackScope);
    napi_close_handle_scope(env, scope);
    floor->answered.store(true, std::memory_order_release);
}

void OnDone(uv_async_t* handle) {
    auto* floor = static_cast<Floor*>(handle->data);
    napi_env env = floor->env;
    floor->caller.join();
    napi_handle_scope scope = nullptr;
    napi_value figure = nullptr;
    napi_open_handle_scope(env, &scope);
    napi_create_double(env, floor->microseconds, &figure);
    napi_resolve_deferred(env, floor->deferred, figure);
    napi_close_handle_scope(env, scope);
    napi_delete_reference(env, floor->function);
    napi_async_destroy(env, floor->context);
    uv_close(reinterpret_cast<uv_handle_t*>(&floor->call), OnClosed);
    uv_close(reinterpret_cast<uv_handle_t*>(&floor->done), OnClosed);
}

void CallRoundTrips(Floor* floor) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < floor->rounds; ++i) {
        floor->answered.store(false, std::memory_order_relaxed);
        uv_async_send(&floor->call);
        while (!floor->answered.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
    floor->microseconds =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / static_cast<double>(floor->rounds);
    uv_async_send(&floor->done);
}

napi_value HostCallFloor(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value args[2] = {};
    napi_get_cb_info(env, info, &argc, args, nullptr, nullptr);
    double rounds = 0;
    if (argc < 2 || napi_get_value_double(env, args[1], &rounds) != napi_ok || !(rounds >= 1)) {
        napi_throw_range_error(env, nullptr, "round trips must be a positive number");
        return nullptr;
    }
    uv_loop_s* loop = nullptr;
    napi_get_uv_event_loop(env, &loop);
    auto* floor = new Floor();
    floor->env = env;
    floor->rounds = static_cast<long>(rounds);
    napi_value name = nullptr;
    napi_value promise = nullptr;
    napi_create_string_utf8(env, "hostCallFloor", NAPI_AUTO_LENGTH, &name);
    napi_async_init(env, nullptr, name, &floor->context);
    napi_create_reference(env, args[0], 1, &floor->function);
    napi_create_promise(env, &floor->deferred, &promise);
    uv_async_init(loop, &floor->call, OnCall);
    uv_async_init(loop, &floor->done, OnDone);
    floor->call.data = floor;
    floor->done.data = floor;
    floor->caller = std::thread(CallRoundTrips, floor);
    return promise;
}

napi_value Init(napi_env env, napi_value exports) {
    napi_value function = nullptr;
    napi_create_function(env, "hostCallFloor", NAPI_AUTO_LENGTH, HostCallFloor, nullptr, &function);
    napi_set_named_property(env, exports, "hostCallFloor", function);
    return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, Init)
