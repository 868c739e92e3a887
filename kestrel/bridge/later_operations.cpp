#include "bridge/later_operations.h"

#include <dlfcn.h>

void* findLaterOperation(const char* name) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OH_JSVM_CreateVM), &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    void* library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) {
        return nullptr;
    }
    // The library stays loaded for the process (this module links it); the count taken
    // by dlopen above is given back at once.
    void* symbol = dlsym(library, name);
    dlclose(library);
    return symbol;
}

IsProxyOperation isProxyOperation() {
    static const auto operation = reinterpret_cast<IsProxyOperation>(findLaterOperation("OH_JSVM_IsProxy"));
    return operation;
}
