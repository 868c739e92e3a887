// How a module makes itself known: a load-time constructor of its own name, marked
// KESTREL_EXPORT, hands its Node-API module record to napi_module_register, which is
// how the ArkTS runtime takes native modules.
#ifndef COMMON_MODULE_REGISTRATION_H
#define COMMON_MODULE_REGISTRATION_H

#include <napi/native_api.h>

#include "common/export.h"

namespace kestrel {

// The module record of the module `name`, initialised by `init`. Constant, so a record
// of static storage holds it before any constructor runs.
constexpr napi_module moduleRecord(const char* name, napi_addon_register_func init) {
    return napi_module{
        1,        // nm_version
        0,        // nm_flags
        nullptr,  // nm_filename
        init,     // nm_register_func
        name,     // nm_modname
        nullptr,  // nm_priv
        {nullptr, nullptr, nullptr, nullptr},
    };
}

// Node's header marks napi_module_register deprecated in favour of NAPI_MODULE_INIT,
// which the platform lacks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
inline void registerModule(napi_module& record) {
    napi_module_register(&record);
}
#pragma GCC diagnostic pop

}  // namespace kestrel

#endif
