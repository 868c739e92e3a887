// JFuncCache: the script functions one runtime has handed to the host, one context per
// function. Script thread only; the contexts themselves are shared across threads.
#ifndef KESTREL_CALLS_JFUNC_CACHE_H
#define KESTREL_CALLS_JFUNC_CACHE_H

#include <ark_runtime/jsvm.h>

#include <cstddef>
#include <memory>
#include <set>

#include "calls/jsvm_function_context.h"

class JFuncCache {
public:
    JFuncCache() = default;
    // Releases the cache's shares; deletes no engine reference.
    ~JFuncCache() = default;
    JFuncCache(const JFuncCache&) = delete;
    JFuncCache& operator=(const JFuncCache&) = delete;

    void set(std::shared_ptr<JSVMFunctionContext> context);
    // The cached context whose function is strictly equal to value, or null.
    std::shared_ptr<JSVMFunctionContext> find(JSVM_Value value) const;
    // Deletes the engine reference of, and drops, every context only the cache holds.
    size_t cleanUp();
    // Invalidates every context, deletes its engine reference and empties the cache.
    void clearAll();
    size_t size() const { return contexts.size(); }

private:
    std::set<std::shared_ptr<JSVMFunctionContext>, std::owner_less<std::shared_ptr<JSVMFunctionContext>>> contexts;
};

#endif
