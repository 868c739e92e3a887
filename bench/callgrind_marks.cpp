// Bench-only Node-API addon: marks in a callgrind count. Under
// `valgrind --tool=callgrind`, mark(name) writes the instructions counted since the last
// mark (all threads, with --separate-threads=no) to a dump named by name, and starts
// counting again; so a phase between two marks has the count of the later one. Outside
// valgrind a mark does nothing.
//
//   counting()   whether the process runs under valgrind
//   mark(name)   ends one counted phase, named name, and starts the next
#include <node_api.h>
#include <valgrind/callgrind.h>

namespace {

napi_value Counting(napi_env env, napi_callback_info) {
    napi_value result = nullptr;
    napi_get_boolean(env, RUNNING_ON_VALGRIND != 0, &result);
    return result;
}

napi_value Mark(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value name = nullptr;
    napi_get_cb_info(env, info, &argc, &name, nullptr, nullptr);
    char text[256] = {};
    size_t length = 0;
    if (argc < 1 || napi_get_value_string_utf8(env, name, text, sizeof text, &length) != napi_ok) {
        napi_throw_type_error(env, nullptr, "mark(name) takes a string");
        return nullptr;
    }
    CALLGRIND_DUMP_STATS_AT(text);
    return nullptr;
}

napi_value Init(napi_env env, napi_value exports) {
    const napi_property_descriptor functions[] = {
        {"counting", nullptr, Counting, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"mark", nullptr, Mark, nullptr, nullptr, nullptr, napi_default, nullptr},
    };
    napi_define_properties(env, exports, sizeof functions / sizeof functions[0], functions);
    return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, Init)
