// "getHeapStatistics": the VM's memory figures, read on the script thread and handed
// back through a promise.
#include <memory>

#include "bridge/callback_guard.h"
#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/host_env.h"
#include "common/log.h"
#include "services/exported.h"
#include "values/host_arguments.h"
#include "values/napi_conversion.h"

namespace {

// host: the environment that asked, whose thread settles the promise.
struct HeapStatisticsRequest {
    std::shared_ptr<HostEnv> host;
    napi_deferred deferred = nullptr;
};

struct HeapStatisticsAnswer {
    std::shared_ptr<HostEnv> host;
    napi_deferred deferred = nullptr;
    Variant result;
};

Variant statisticsObject(const JSVM_HeapStatistics& stats) {
    const struct {
        const char* key;
        size_t value;
    } figures[] = {
        {"totalHeapSize", stats.totalHeapSize},
        {"totalHeapSizeExecutable", stats.totalHeapSizeExecutable},
        {"totalPhysicalSize", stats.totalPhysicalSize},
        {"totalAvailableSize", stats.totalAvailableSize},
        {"usedHeapSize", stats.usedHeapSize},
        {"heapSizeLimit", stats.heapSizeLimit},
        {"mallocedMemory", stats.mallocedMemory},
        {"externalMemory", stats.externalMemory},
        {"peakMallocedMemory", stats.peakMallocedMemory},
        {"numberOfNativeContexts", stats.numberOfNativeContexts},
        {"numberOfDetachedContexts", stats.numberOfDetachedContexts},
        {"totalGlobalHandlesSize", stats.totalGlobalHandlesSize},
        {"usedGlobalHandlesSize", stats.usedGlobalHandlesSize},
    };
    Object object;
    for (const auto& figure : figures) {
        object.addProperty(ObjectProperty(Variant(figure.key), Variant(static_cast<double>(figure.value))));
    }
    return Variant(std::move(object));
}

// Host thread.
void settleTask(HeapStatisticsAnswer* data) {
    napi_env env = data->host->env;
    HostCallbackScope scope(env);
    if (data->result.isObject()) {
        KESTREL_CALL(napi_resolve_deferred(env, data->deferred, toNAPIValue(env, data->result)));
    } else {
        KESTREL_CALL(napi_reject_deferred(env, data->deferred, toNAPIValue(env, data->result)));
    }
    data->host->release();
}

// Script thread. The answer is posted, not waited for: nothing comes back from the
// host, and a busy host thread must not hold the script thread and every other
// runtime with it.
void heapStatisticsTask(HeapStatisticsRequest* work) {
    Variant result;
    if (vm != nullptr) {
        JSVM_HeapStatistics stats{};
        if (KESTREL_CALL(OH_JSVM_GetHeapStatistics(vm, &stats))) {
            result = statisticsObject(stats);
        }
    }
    auto data = std::make_unique<HeapStatisticsAnswer>();
    data->host = work->host;
    data->deferred = work->deferred;
    data->result = std::move(result);
    TaskQueue* hostQueue = &data->host->queue;
    SendAsyncTask(hostQueue, std::move(data), settleTask);
}

napi_value GetHeapStatisticsImpl(HostArguments& arguments) {
    napi_env env = arguments.env;
    std::shared_ptr<HostEnv> host = arguments.caller;
    auto work = std::make_unique<HeapStatisticsRequest>();
    work->host = host;
    napi_value promise = nullptr;
    KESTREL_CALL(napi_create_promise(env, &work->deferred, &promise));
    TaskQueue* scriptQueue = jtTaskQueue.load(std::memory_order_acquire);
    if (scriptQueue != nullptr && work->deferred != nullptr) {
        // The host loop stays up until the promise is settled.
        host->retain();
    } else if (work->deferred != nullptr) {
        // Before the first runtime there is no engine to read, as after the last one:
        // the promise rejects with undefined at once instead of staying pending.
        napi_value undefined = nullptr;
        if (KESTREL_CALL(napi_get_undefined(env, &undefined))) {
            KESTREL_CALL(napi_reject_deferred(env, work->deferred, undefined));
        }
        work->deferred = nullptr;
    }
    SendAsyncTask(scriptQueue, std::move(work), heapStatisticsTask);
    return promise;
}

}  // namespace

napi_value GetHeapStatistics(napi_env env, napi_callback_info info) {
    return hostEntry("GetHeapStatistics", env, info, GetHeapStatisticsImpl);
}
