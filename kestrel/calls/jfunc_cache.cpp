#include "calls/jfunc_cache.h"

#include "bridge/log.h"
#include "bridge/scopes.h"

void JFuncCache::set(std::shared_ptr<JSVMFunctionContext> context) {
    contexts.insert(std::move(context));
}

std::shared_ptr<JSVMFunctionContext> JFuncCache::find(JSVM_Value value) const {
    if (contexts.empty()) {
        return nullptr;
    }
    // The walk makes one handle per cached function. Without a scope of its own they
    // would pile up in the caller's scope: converting n new functions in one call
    // would hold about n * n / 2 handles until the call returns.
    SafeJsvmHandleScope scope((*contexts.begin())->jsvmEnv);
    for (const auto& ctx : contexts) {
        JSVM_Value origin = nullptr;
        bool isEqual = false;
        // A reference that cannot be read, or a failed comparison, is no match; the
        // walk goes on to the remaining contexts.
        if (!KESTREL_CALL(OH_JSVM_GetReferenceValue(ctx->jsvmEnv, ctx->jsvmRef, &origin)) || origin == nullptr) {
            continue;
        }
        if (!KESTREL_CALL(OH_JSVM_StrictEquals(ctx->jsvmEnv, origin, value, &isEqual))) {
            continue;
        }
        if (isEqual) {
            return ctx;
        }
    }
    return nullptr;
}

size_t JFuncCache::cleanUp() {
    size_t count = 0;
    for (auto it = contexts.begin(); it != contexts.end();) {
        // A context gains shares only through this set, on this thread, so a count of
        // one cannot rise while we look at it.
        if (it->use_count() == 1) {
            std::shared_ptr<JSVMFunctionContext> ctx = *it;
            KESTREL_CALL(OH_JSVM_DeleteReference(ctx->jsvmEnv, ctx->jsvmRef));
            it = contexts.erase(it);
            ++count;
        } else {
            ++it;
        }
    }
    return count;
}

void JFuncCache::clearAll() {
    for (auto it = contexts.begin(); it != contexts.end();) {
        std::shared_ptr<JSVMFunctionContext> ctx = *it;
        ctx->invalidated.store(true, std::memory_order_release);
        KESTREL_CALL(OH_JSVM_DeleteReference(ctx->jsvmEnv, ctx->jsvmRef));
        it = contexts.erase(it);
    }
}
