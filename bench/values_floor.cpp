// Bench-only Node-API addon: the fastest sequences of platform calls that read a value
// out of one engine and make it in the other, with none of the bridge's own work (no
// value model, no checks, no budget). What a crossing can cost at the least through
// Node-API and JSVM-API; bench/values_crossing.js prints the bridge's figures against
// it.
//
//   hostRead(value, count, tracked) ms per read of value through Node-API; tracked: each
//                                 object and array also looked up and entered in a Map,
//                                 as any exact reading must, to tell one met twice
//   hostMake(value, json, count)  {pieces, json, numbers}: ms per making of value (as read
//                                 once before) with one call per property or element,
//                                 with JSON.parse of its JSON text, and (an array of
//                                 numbers only) with Object.values of a Float64Array
//                                 over its numbers
//   scriptRead(source, count)     ms per read through JSVM-API of what source evaluates
//                                 to, in a VM of the floor's own on a thread of its own
//   scriptMake(value, json, count) {pieces, json, numbers}: as hostMake, through JSVM-API
//   functions(n, freshVm)         ms to hand n distinct script functions to the host
//                                 (in a VM made for this call alone when freshVm):
//                                 in the script a strong reference and a wrap each (the
//                                 wrap finds a function handed over before), in the host
//                                 a function each with a finalizer and a weak reference,
//                                 stored in an array
//   endVm()                       ends the floor's script VM, with whatever its heap
//                                 still holds; the next measurement makes a new one
//   plainText(value)              the host's JSON.stringify(value, replacer) with a native
//                                 replacer that proves each value it meets plain (see
//                                 PlainReplacer), or throws an error with code "NOT_PLAIN";
//                                 a measuring probe for routes from the host to a script
//
// Values are plain: objects, arrays, numbers, strings, booleans, null and array buffers
// (whose bytes are copied out of one engine and into the other, as they must be), nested
// in any way (records with an array field, configurations several levels deep). A value JSON cannot
// carry is made piece by piece only; its json figure is then Infinity, and so is the
// numbers figure of anything but an array of numbers.
#include <node_api.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ark_runtime/jsvm.h"
#include "floor_script_vm.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a value read once holds, for making it again piece by piece.
struct Plain {
    enum Kind { Number, String, Boolean, Null, Object, Array, Buffer, Other } kind = Other;
    double number = 0;
    bool truth = false;
    std::string text;
    std::vector<std::string> keys;
    std::vector<Plain> items;
};

// Reads a string into a reused buffer with one call while it fits.
template <typename Write>
size_t ReadText(Write write, std::string& buffer) {
    size_t size = 0;
    if (buffer.size() < 256) {
        buffer.resize(256);
    }
    write(&buffer[0], buffer.size(), &size);
    if (size + 4 >= buffer.size()) {
        write(nullptr, 0, &size);
        buffer.resize(size + 1);
        write(&buffer[0], buffer.size(), &size);
    }
    return size;
}

// ---- Node-API -----------------------------------------------------------------------

// Both readers read a value as a number first when the value before it was one: one
// call that both tells and reads a number, as the bridge's readers do.
struct HostReader {
    napi_env env;
    std::string buffer;
    double sum = 0;
    bool lastWasNumber = false;
    // With a Map: its get and set, called once each for every object and array met.
    napi_value map = nullptr;
    napi_value mapGet = nullptr;
    napi_value mapSet = nullptr;
    uint32_t lastId = 0;

    // Whether object was met before; enters it when not.
    bool MetBefore(napi_value object) {
        if (map == nullptr) {
            return false;
        }
        napi_value found = nullptr;
        napi_valuetype type = napi_undefined;
        napi_call_function(env, map, mapGet, 1, &object, &found);
        napi_typeof(env, found, &type);
        if (type == napi_number) {
            return true;
        }
        napi_value entry[2] = {object, nullptr};
        napi_create_uint32(env, ++lastId, &entry[1]);
        napi_call_function(env, map, mapSet, 2, entry, &found);
        return false;
    }

    size_t Text(napi_value value) {
        return ReadText([&](char* b, size_t n, size_t* r) { napi_get_value_string_utf8(env, value, b, n, r); }, buffer);
    }

    // Keep: store what was read (only for the one read that hostMake makes from).
    void Read(napi_value value, Plain* keep) {
        double number = 0;
        napi_valuetype type = napi_undefined;
        if (lastWasNumber && napi_get_value_double(env, value, &number) == napi_ok) {
            type = napi_number;
        } else {
            napi_typeof(env, value, &type);
            lastWasNumber = type == napi_number;
            if (lastWasNumber) {
                napi_get_value_double(env, value, &number);
            }
        }
        if (type == napi_number) {
            sum += number;
            if (keep) {
                keep->kind = Plain::Number;
                keep->number = number;
            }
        } else if (type == napi_string) {
            size_t size = Text(value);
            sum += static_cast<double>(size);
            if (keep) {
                keep->kind = Plain::String;
                keep->text.assign(buffer.data(), size);
            }
        } else if (type == napi_boolean) {
            bool truth = false;
            napi_get_value_bool(env, value, &truth);
            sum += truth ? 1 : 0;
            if (keep) {
                keep->kind = Plain::Boolean;
                keep->truth = truth;
            }
        } else if (type == napi_null) {
            if (keep) {
                keep->kind = Plain::Null;
            }
        } else if (type == napi_object) {
            if (MetBefore(value)) {
                return;
            }
            bool isBuffer = false;
            napi_is_arraybuffer(env, value, &isBuffer);
            if (isBuffer) {
                void* data = nullptr;
                size_t size = 0;
                napi_get_arraybuffer_info(env, value, &data, &size);
                std::string bytes(static_cast<const char*>(data), size);
                sum += static_cast<double>(bytes.size());
                if (keep) {
                    keep->kind = Plain::Buffer;
                    keep->text = std::move(bytes);
                }
                return;
            }
            bool isArray = false;
            napi_is_array(env, value, &isArray);
            uint32_t length = 0;
            if (isArray) {
                napi_get_array_length(env, value, &length);
                if (keep) {
                    keep->kind = Plain::Array;
                    keep->items.resize(length);
                }
                for (uint32_t i = 0; i < length; ++i) {
                    napi_value element = nullptr;
                    napi_get_element(env, value, i, &element);
                    Read(element, keep ? &keep->items[i] : nullptr);
                }
                return;
            }
            // The keys, and one list that tells the properties' attributes, which a host
            // object's properties carry across: the list of the names whose properties
            // are writable, enumerable and configurable. Own keys only: the values here
            // inherit no enumerable names (a reader tells that once per prototype).
            napi_value keys = nullptr;
            napi_value ordinary = nullptr;
            napi_get_all_property_names(env, value, napi_key_own_only,
                                        static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols),
                                        napi_key_numbers_to_strings, &keys);
            napi_get_all_property_names(env, value, napi_key_own_only,
                                        static_cast<napi_key_filter>(napi_key_writable | napi_key_enumerable |
                                                                     napi_key_configurable | napi_key_skip_symbols),
                                        napi_key_numbers_to_strings, &ordinary);
            napi_get_array_length(env, keys, &length);
            if (keep) {
                keep->kind = Plain::Object;
                keep->items.resize(length);
            }
            for (uint32_t i = 0; i < length; ++i) {
                napi_value key = nullptr;
                napi_value element = nullptr;
                napi_get_element(env, keys, i, &key);
                size_t size = Text(key);
                if (keep) {
                    keep->keys.emplace_back(buffer.data(), size);
                }
                napi_get_property(env, value, key, &element);
                Read(element, keep ? &keep->items[i] : nullptr);
            }
        }
    }
};

napi_value HostMakePieces(napi_env env, const Plain& plain) {
    napi_value result = nullptr;
    switch (plain.kind) {
        case Plain::Number:
            napi_create_double(env, plain.number, &result);
            break;
        case Plain::String:
            napi_create_string_utf8(env, plain.text.data(), plain.text.size(), &result);
            break;
        case Plain::Boolean:
            napi_get_boolean(env, plain.truth, &result);
            break;
        case Plain::Null:
            napi_get_null(env, &result);
            break;
        case Plain::Buffer: {
            void* data = nullptr;
            napi_create_arraybuffer(env, plain.text.size(), &data, &result);
            std::memcpy(data, plain.text.data(), plain.text.size());
            break;
        }
        case Plain::Array:
            napi_create_array_with_length(env, plain.items.size(), &result);
            for (size_t i = 0; i < plain.items.size(); ++i) {
                napi_set_element(env, result, static_cast<uint32_t>(i), HostMakePieces(env, plain.items[i]));
            }
            break;
        case Plain::Object: {
            napi_create_object(env, &result);
            std::vector<napi_property_descriptor> descriptors(plain.items.size());
            for (size_t i = 0; i < plain.items.size(); ++i) {
                napi_value key = nullptr;
                napi_create_string_utf8(env, plain.keys[i].data(), plain.keys[i].size(), &key);
                descriptors[i] = {nullptr,
                                  key,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  HostMakePieces(env, plain.items[i]),
                                  napi_default_jsproperty,
                                  nullptr};
            }
            napi_define_properties(env, result, descriptors.size(), descriptors.data());
            break;
        }
        default:
            napi_get_undefined(env, &result);
            break;
    }
    return result;
}

// ms per run of body, each run in a handle scope of its own, after as many unmeasured.
double HostTimed(napi_env env, uint32_t count, const std::function<void()>& body) {
    auto once = [&] {
        napi_handle_scope scope = nullptr;
        napi_open_handle_scope(env, &scope);
        body();
        napi_close_handle_scope(env, scope);
    };
    for (uint32_t i = 0; i < count; ++i) {
        once();
    }
    Clock::time_point start = Clock::now();
    for (uint32_t i = 0; i < count; ++i) {
        once();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
}

uint32_t CountArgument(napi_env env, napi_value value) {
    uint32_t count = 1;
    napi_get_value_uint32(env, value, &count);
    return count == 0 ? 1 : count;
}

std::string StringArgument(napi_env env, napi_value value) {
    size_t size = 0;
    napi_get_value_string_utf8(env, value, nullptr, 0, &size);
    std::string text(size + 1, '\0');
    napi_get_value_string_utf8(env, value, &text[0], text.size(), &size);
    text.resize(size);
    return text;
}

napi_value Number(napi_env env, double value) {
    napi_value result = nullptr;
    napi_create_double(env, value, &result);
    return result;
}

napi_value Made(napi_env env, double pieces, double json, double numbers) {
    napi_value result = nullptr;
    napi_create_object(env, &result);
    napi_set_named_property(env, result, "pieces", Number(env, pieces));
    napi_set_named_property(env, result, "json", Number(env, json));
    napi_set_named_property(env, result, "numbers", Number(env, numbers));
    return result;
}

// Whether plain is an array of numbers, and nothing else.
bool OnlyNumbers(const Plain& plain) {
    if (plain.kind != Plain::Array || plain.items.empty()) {
        return false;
    }
    for (const Plain& item : plain.items) {
        if (item.kind != Plain::Number) {
            return false;
        }
    }
    return true;
}

// Writes the numbers of an array of numbers into storage.
void CopyNumbers(const Plain& plain, void* storage) {
    double* numbers = static_cast<double*>(storage);
    for (size_t i = 0; i < plain.items.size(); ++i) {
        numbers[i] = plain.items[i].number;
    }
}

napi_value HostRead(napi_env env, napi_callback_info info) {
    size_t argc = 3;
    napi_value args[3] = {};
    napi_get_cb_info(env, info, &argc, args, nullptr, nullptr);
    bool tracked = false;
    napi_get_value_bool(env, args[2], &tracked);
    HostReader reader{env, {}, 0};
    napi_value constructor = nullptr;
    napi_value prototype = nullptr;
    if (tracked) {
        napi_value global = nullptr;
        napi_get_global(env, &global);
        napi_get_named_property(env, global, "Map", &constructor);
        napi_get_named_property(env, constructor, "prototype", &prototype);
        napi_get_named_property(env, prototype, "get", &reader.mapGet);
        napi_get_named_property(env, prototype, "set", &reader.mapSet);
    }
    return Number(env, HostTimed(env, CountArgument(env, args[1]), [&] {
                      if (tracked) {
                          napi_new_instance(env, constructor, 0, nullptr, &reader.map);
                          reader.lastId = 0;
                      }
                      reader.Read(args[0], nullptr);
                  }));
}

napi_value HostMake(napi_env env, napi_callback_info info) {
    size_t argc = 3;
    napi_value args[3] = {};
    napi_get_cb_info(env, info, &argc, args, nullptr, nullptr);
    uint32_t count = CountArgument(env, args[2]);
    Plain plain;
    HostReader reader{env, {}, 0};
    reader.Read(args[0], &plain);
    std::string json = StringArgument(env, args[1]);
    napi_value global = nullptr;
    napi_value jsonObject = nullptr;
    napi_value parse = nullptr;
    napi_get_global(env, &global);
    napi_get_named_property(env, global, "JSON", &jsonObject);
    napi_get_named_property(env, jsonObject, "parse", &parse);
    napi_ref parseRef = nullptr;
    napi_create_reference(env, parse, 1, &parseRef);
    napi_value object = nullptr;
    napi_value values = nullptr;
    napi_get_named_property(env, global, "Object", &object);
    napi_get_named_property(env, object, "values", &values);
    napi_ref valuesRef = nullptr;
    napi_create_reference(env, values, 1, &valuesRef);
    double pieces = HostTimed(env, count, [&] { HostMakePieces(env, plain); });
    double parsed = json.empty() ? std::numeric_limits<double>::infinity() : HostTimed(env, count, [&] {
        napi_value text = nullptr;
        napi_value function = nullptr;
        napi_value result = nullptr;
        napi_get_reference_value(env, parseRef, &function);
        napi_create_string_utf8(env, json.data(), json.size(), &text);
        napi_call_function(env, global, function, 1, &text, &result);
    });
    double numbers = !OnlyNumbers(plain) ? std::numeric_limits<double>::infinity() : HostTimed(env, count, [&] {
        void* data = nullptr;
        napi_value buffer = nullptr;
        napi_value view = nullptr;
        napi_value function = nullptr;
        napi_value result = nullptr;
        napi_create_arraybuffer(env, plain.items.size() * sizeof(double), &data, &buffer);
        CopyNumbers(plain, data);
        napi_create_typedarray(env, napi_float64_array, plain.items.size(), buffer, 0, &view);
        napi_get_reference_value(env, valuesRef, &function);
        napi_call_function(env, global, function, 1, &view, &result);
    });
    napi_delete_reference(env, parseRef);
    napi_delete_reference(env, valuesRef);
    return Made(env, pieces, parsed, numbers);
}

// ---- JSVM-API, in the floor's VM on a thread of its own -----------------------------

struct ScriptReader {
    JSVM_Env env;
    std::string buffer;
    double sum = 0;
    bool lastWasNumber = false;

    size_t Text(JSVM_Value value) {
        return ReadText([&](char* b, size_t n, size_t* r) { OH_JSVM_GetValueStringUtf8(env, value, b, n, r); }, buffer);
    }

    void Read(JSVM_Value value) {
        double number = 0;
        if (lastWasNumber && OH_JSVM_GetValueDouble(env, value, &number) == JSVM_OK) {
            sum += number;
            return;
        }
        JSVM_ValueType type = JSVM_UNDEFINED;
        OH_JSVM_Typeof(env, value, &type);
        lastWasNumber = type == JSVM_NUMBER;
        if (type == JSVM_NUMBER) {
            OH_JSVM_GetValueDouble(env, value, &number);
            sum += number;
        } else if (type == JSVM_STRING) {
            sum += static_cast<double>(Text(value));
        } else if (type == JSVM_BOOLEAN) {
            bool truth = false;
            OH_JSVM_GetValueBool(env, value, &truth);
            sum += truth ? 1 : 0;
        } else if (type == JSVM_OBJECT) {
            bool isBuffer = false;
            OH_JSVM_IsArraybuffer(env, value, &isBuffer);
            if (isBuffer) {
                void* data = nullptr;
                size_t size = 0;
                OH_JSVM_GetArraybufferInfo(env, value, &data, &size);
                std::string bytes(static_cast<const char*>(data), size);
                sum += static_cast<double>(bytes.size());
                return;
            }
            bool isArray = false;
            OH_JSVM_IsArray(env, value, &isArray);
            uint32_t length = 0;
            if (isArray) {
                OH_JSVM_GetArrayLength(env, value, &length);
                for (uint32_t i = 0; i < length; ++i) {
                    JSVM_Value element = nullptr;
                    OH_JSVM_GetElement(env, value, i, &element);
                    Read(element);
                }
                return;
            }
            // Own properties, enumerable or not, as a script's values cross.
            JSVM_Value keys = nullptr;
            OH_JSVM_GetAllPropertyNames(env, value, JSVM_KEY_OWN_ONLY, JSVM_KEY_SKIP_SYMBOLS,
                                        JSVM_KEY_NUMBERS_TO_STRINGS, &keys);
            OH_JSVM_GetArrayLength(env, keys, &length);
            for (uint32_t i = 0; i < length; ++i) {
                JSVM_Value key = nullptr;
                JSVM_Value element = nullptr;
                OH_JSVM_GetElement(env, keys, i, &key);
                Text(key);
                OH_JSVM_GetProperty(env, value, key, &element);
                Read(element);
            }
        }
    }
};

JSVM_Value ScriptMakePieces(JSVM_Env env, const Plain& plain) {
    JSVM_Value result = nullptr;
    switch (plain.kind) {
        case Plain::Number:
            OH_JSVM_CreateDouble(env, plain.number, &result);
            break;
        case Plain::String:
            OH_JSVM_CreateStringUtf8(env, plain.text.data(), plain.text.size(), &result);
            break;
        case Plain::Boolean:
            OH_JSVM_GetBoolean(env, plain.truth, &result);
            break;
        case Plain::Null:
            OH_JSVM_GetNull(env, &result);
            break;
        case Plain::Buffer: {
            void* data = nullptr;
            OH_JSVM_CreateArraybuffer(env, plain.text.size(), &data, &result);
            std::memcpy(data, plain.text.data(), plain.text.size());
            break;
        }
        case Plain::Array:
            OH_JSVM_CreateArrayWithLength(env, plain.items.size(), &result);
            for (size_t i = 0; i < plain.items.size(); ++i) {
                OH_JSVM_SetElement(env, result, static_cast<uint32_t>(i), ScriptMakePieces(env, plain.items[i]));
            }
            break;
        case Plain::Object: {
            OH_JSVM_CreateObject(env, &result);
            std::vector<JSVM_PropertyDescriptor> descriptors(plain.items.size());
            for (size_t i = 0; i < plain.items.size(); ++i) {
                JSVM_Value key = nullptr;
                OH_JSVM_CreateStringUtf8(env, plain.keys[i].data(), plain.keys[i].size(), &key);
                descriptors[i] = {
                    nullptr,
                    key,
                    nullptr,
                    nullptr,
                    nullptr,
                    ScriptMakePieces(env, plain.items[i]),
                    static_cast<JSVM_PropertyAttributes>(JSVM_WRITABLE | JSVM_ENUMERABLE | JSVM_CONFIGURABLE)};
            }
            OH_JSVM_DefineProperties(env, result, descriptors.size(), descriptors.data());
            break;
        }
        default:
            OH_JSVM_GetUndefined(env, &result);
            break;
    }
    return result;
}

// The floor's script VM, made by the first measurement that needs it and ended by endVm()
// or with the host environment, whichever comes first.
FloorScriptVm* scriptVm = nullptr;

void EndScriptVm(void* /*unused*/) {
    delete scriptVm;
    scriptVm = nullptr;
}

// Runs body(env) in a new environment of the floor's script VM; false if it could not be
// made.
bool InScriptVm(napi_env env, const std::function<void(JSVM_Env)>& body) {
    static bool hooked = false;
    if (!hooked) {
        napi_add_env_cleanup_hook(env, EndScriptVm, nullptr);
        hooked = true;
    }
    if (scriptVm == nullptr) {
        scriptVm = new FloorScriptVm();
    }
    return scriptVm->Run(body);
}

double ScriptTimed(JSVM_Env env, uint32_t count, const std::function<void()>& body) {
    auto once = [&] {
        JSVM_HandleScope scope = nullptr;
        OH_JSVM_OpenHandleScope(env, &scope);
        body();
        OH_JSVM_CloseHandleScope(env, scope);
    };
    for (uint32_t i = 0; i < count; ++i) {
        once();
    }
    Clock::time_point start = Clock::now();
    for (uint32_t i = 0; i < count; ++i) {
        once();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
}

JSVM_Value Evaluate(JSVM_Env env, const std::string& source) {
    JSVM_Value text = nullptr;
    JSVM_Script script = nullptr;
    JSVM_Value result = nullptr;
    OH_JSVM_CreateStringUtf8(env, source.data(), source.size(), &text);
    OH_JSVM_CompileScript(env, text, nullptr, 0, false, nullptr, &script);
    OH_JSVM_RunScript(env, script, &result);
    return result;
}

napi_value ScriptRead(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value args[2] = {};
    napi_get_cb_info(env, info, &argc, args, nullptr, nullptr);
    std::string source = StringArgument(env, args[0]);
    uint32_t count = CountArgument(env, args[1]);
    double ms = -1;
    InScriptVm(env, [&](JSVM_Env scriptEnv) {
        JSVM_HandleScope scope = nullptr;
        OH_JSVM_OpenHandleScope(scriptEnv, &scope);
        JSVM_Value value = Evaluate(scriptEnv, source);
        ScriptReader reader{scriptEnv, {}, 0};
        ms = ScriptTimed(scriptEnv, count, [&] { reader.Read(value); });
        OH_JSVM_CloseHandleScope(scriptEnv, scope);
    });
    return Number(env, ms);
}

napi_value ScriptMake(napi_env env, napi_callback_info info) {
    size_t argc = 3;
    napi_value args[3] = {};
    napi_get_cb_info(env, info, &argc, args, nullptr, nullptr);
    Plain plain;
    HostReader reader{env, {}, 0};
    reader.Read(args[0], &plain);
    std::string json = StringArgument(env, args[1]);
    uint32_t count = CountArgument(env, args[2]);
    double pieces = -1;
    double parsed = -1;
    double numbers = std::numeric_limits<double>::infinity();
    InScriptVm(env, [&](JSVM_Env scriptEnv) {
        pieces = ScriptTimed(scriptEnv, count, [&] { ScriptMakePieces(scriptEnv, plain); });
        parsed = json.empty() ? std::numeric_limits<double>::infinity() : ScriptTimed(scriptEnv, count, [&] {
            JSVM_Value text = nullptr;
            JSVM_Value result = nullptr;
            OH_JSVM_CreateStringUtf8(scriptEnv, json.data(), json.size(), &text);
            OH_JSVM_JsonParse(scriptEnv, text, &result);
        });
        if (!OnlyNumbers(plain)) {
            return;
        }
        JSVM_HandleScope scope = nullptr;
        OH_JSVM_OpenHandleScope(scriptEnv, &scope);
        JSVM_Value values = Evaluate(scriptEnv, "Object.values");
        JSVM_Ref valuesRef = nullptr;
        OH_JSVM_CreateReference(scriptEnv, values, 1, &valuesRef);
        OH_JSVM_CloseHandleScope(scriptEnv, scope);
        numbers = ScriptTimed(scriptEnv, count, [&] {
            void* data = nullptr;
            JSVM_Value buffer = nullptr;
            JSVM_Value view = nullptr;
            JSVM_Value function = nullptr;
            JSVM_Value receiver = nullptr;
            JSVM_Value result = nullptr;
            OH_JSVM_CreateArraybuffer(scriptEnv, plain.items.size() * sizeof(double), &data, &buffer);
            CopyNumbers(plain, data);
            OH_JSVM_CreateTypedarray(scriptEnv, JSVM_FLOAT64_ARRAY, plain.items.size(), buffer, 0, &view);
            OH_JSVM_GetReferenceValue(scriptEnv, valuesRef, &function);
            OH_JSVM_GetUndefined(scriptEnv, &receiver);
            OH_JSVM_CallFunction(scriptEnv, receiver, function, 1, &view, &result);
        });
        OH_JSVM_DeleteReference(scriptEnv, valuesRef);
    });
    return Made(env, pieces, parsed, numbers);
}

// ---- A native JSON.stringify replacer that proves a host value plain ----------------

// What the replacer compares against, taken once per environment.
struct PlainProof {
    napi_ref objectPrototype = nullptr;
    napi_ref arrayPrototype = nullptr;
    napi_ref stringify = nullptr;
    napi_ref replacer = nullptr;
    napi_ref describe = nullptr;
};

PlainProof* plainProof = nullptr;

void EndPlainProof(void* data) {
    delete static_cast<PlainProof*>(data);
    plainProof = nullptr;
}

napi_value Referenced(napi_env env, napi_ref reference) {
    napi_value value = nullptr;
    napi_get_reference_value(env, reference, &value);
    return value;
}

bool HasPrototype(napi_env env, napi_value value, napi_ref prototype) {
    napi_value own = nullptr;
    bool same = false;
    return napi_get_prototype(env, value, &own) == napi_ok &&
           napi_strict_equals(env, own, Referenced(env, prototype), &same) == napi_ok && same;
}

napi_value ToJsonName(napi_env env) {
    napi_value name = nullptr;
    napi_create_string_utf8(env, "toJSON", 6, &name);
    return name;
}

bool HasOwnToJson(napi_env env, napi_value value) {
    bool has = false;
    return napi_has_own_property(env, value, ToJsonName(env), &has) != napi_ok || has;
}

// Whether an object or array has only own data properties with default attributes (an
// array: its elements with no hole, and its length), and no child object with an own
// toJSON, which JSON.stringify would call before the replacer sees the child.
bool PlainContainer(napi_env env, napi_value value, bool isArray) {
    napi_value all = nullptr;
    napi_value ordinary = nullptr;
    uint32_t allCount = 0;
    uint32_t ordinaryCount = 0;
    if (napi_get_all_property_names(env, value, napi_key_own_only, napi_key_skip_symbols, napi_key_numbers_to_strings,
                                    &all) != napi_ok ||
        napi_get_all_property_names(env, value, napi_key_own_only,
                                    static_cast<napi_key_filter>(napi_key_writable | napi_key_enumerable |
                                                                 napi_key_configurable | napi_key_skip_symbols),
                                    napi_key_numbers_to_strings, &ordinary) != napi_ok ||
        napi_get_array_length(env, all, &allCount) != napi_ok ||
        napi_get_array_length(env, ordinary, &ordinaryCount) != napi_ok) {
        return false;
    }
    uint32_t length = 0;
    if (isArray &&
        (napi_get_array_length(env, value, &length) != napi_ok || ordinaryCount != length || allCount != length + 1)) {
        return false;
    }
    if (!isArray && allCount != ordinaryCount) {
        return false;
    }
    // Node-API tells no accessor from a data property: Object.getOwnPropertyDescriptor
    // does, and hands over the value without running anything.
    napi_value describe = Referenced(env, plainProof->describe);
    for (uint32_t i = 0; i < ordinaryCount; ++i) {
        napi_value args[2] = {value, nullptr};
        napi_value descriptor = nullptr;
        napi_value child = nullptr;
        napi_valuetype type = napi_undefined;
        bool isData = false;
        if (napi_get_element(env, ordinary, i, &args[1]) != napi_ok ||
            napi_call_function(env, value, describe, 2, args, &descriptor) != napi_ok ||
            napi_has_named_property(env, descriptor, "value", &isData) != napi_ok || !isData ||
            napi_get_named_property(env, descriptor, "value", &child) != napi_ok ||
            napi_typeof(env, child, &type) != napi_ok || (type == napi_object && HasOwnToJson(env, child))) {
            return false;
        }
    }
    return true;
}

bool PlainValue(napi_env env, napi_value value) {
    napi_valuetype type = napi_undefined;
    if (napi_typeof(env, value, &type) != napi_ok) {
        return false;
    }
    switch (type) {
        case napi_string:
        case napi_boolean:
        case napi_null:
            return true;
        case napi_number: {
            double number = 0;
            return napi_get_value_double(env, value, &number) == napi_ok && std::isfinite(number) &&
                   !(number == 0 && std::signbit(number));
        }
        case napi_object: {
            bool isArray = false;
            napi_is_array(env, value, &isArray);
            return HasPrototype(env, value, isArray ? plainProof->arrayPrototype : plainProof->objectPrototype) &&
                   PlainContainer(env, value, isArray);
        }
        default:
            return false;
    }
}

// replacer(key, value): value itself when it is plain, else a thrown "NOT_PLAIN", which
// ends the stringify.
napi_value PlainReplacer(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value args[2] = {};
    napi_get_cb_info(env, info, &argc, args, nullptr, nullptr);
    if (!PlainValue(env, args[1])) {
        napi_throw_error(env, "NOT_PLAIN", "not a plain value");
        return nullptr;
    }
    return args[1];
}

bool PrepareProof(napi_env env) {
    if (plainProof != nullptr) {
        return true;
    }
    auto proof = std::make_unique<PlainProof>();
    napi_value global = nullptr;
    napi_value object = nullptr;
    napi_value array = nullptr;
    napi_value prototype = nullptr;
    napi_value json = nullptr;
    napi_value function = nullptr;
    bool ok =
        napi_get_global(env, &global) == napi_ok &&
        napi_get_named_property(env, global, "Object", &object) == napi_ok &&
        napi_get_named_property(env, object, "prototype", &prototype) == napi_ok &&
        napi_create_reference(env, prototype, 1, &proof->objectPrototype) == napi_ok &&
        napi_get_named_property(env, global, "Array", &array) == napi_ok &&
        napi_get_named_property(env, array, "prototype", &prototype) == napi_ok &&
        napi_create_reference(env, prototype, 1, &proof->arrayPrototype) == napi_ok &&
        napi_get_named_property(env, global, "JSON", &json) == napi_ok &&
        napi_get_named_property(env, json, "stringify", &function) == napi_ok &&
        napi_create_reference(env, function, 1, &proof->stringify) == napi_ok &&
        napi_create_function(env, "plainReplacer", NAPI_AUTO_LENGTH, PlainReplacer, nullptr, &function) == napi_ok &&
        napi_create_reference(env, function, 1, &proof->replacer) == napi_ok &&
        napi_get_named_property(env, object, "getOwnPropertyDescriptor", &function) == napi_ok &&
        napi_create_reference(env, function, 1, &proof->describe) == napi_ok;
    if (!ok) {
        return false;
    }
    plainProof = proof.release();
    napi_add_env_cleanup_hook(env, EndPlainProof, plainProof);
    return true;
}

napi_value PlainText(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value value = nullptr;
    napi_get_cb_info(env, info, &argc, &value, nullptr, nullptr);
    if (!PrepareProof(env)) {
        napi_throw_error(env, "NOT_PLAIN", "the proof could not be prepared");
        return nullptr;
    }
    // JSON.stringify calls a toJSON before it hands the value to the replacer: the root's
    // own and the prototypes' are looked for first (the children's by their parent).
    bool inherited = false;
    napi_value name = ToJsonName(env);
    napi_valuetype type = napi_undefined;
    napi_typeof(env, value, &type);
    if ((napi_has_property(env, Referenced(env, plainProof->objectPrototype), name, &inherited) != napi_ok ||
         inherited) ||
        (napi_has_property(env, Referenced(env, plainProof->arrayPrototype), name, &inherited) != napi_ok ||
         inherited) ||
        (type == napi_object && HasOwnToJson(env, value))) {
        napi_throw_error(env, "NOT_PLAIN", "a toJSON would run");
        return nullptr;
    }
    napi_value global = nullptr;
    napi_value args[2] = {value, Referenced(env, plainProof->replacer)};
    napi_value text = nullptr;
    napi_get_global(env, &global);
    napi_call_function(env, global, Referenced(env, plainProof->stringify), 2, args, &text);
    return text;
}

napi_value Nothing(napi_env, napi_callback_info) {
    return nullptr;
}

void ForgetNothing(napi_env, void*, void*) {}

napi_value Functions(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value args[2] = {};
    napi_get_cb_info(env, info, &argc, args, nullptr, nullptr);
    const uint32_t n = CountArgument(env, args[0]);
    bool freshVm = false;
    if (argc > 1) {
        napi_get_value_bool(env, args[1], &freshVm);
    }
    double scriptMs = -1;
    auto handOver = [&](JSVM_Env scriptEnv) {
        JSVM_HandleScope scope = nullptr;
        OH_JSVM_OpenHandleScope(scriptEnv, &scope);
        JSVM_Value functions = Evaluate(
            scriptEnv, "Array.from({ length: " + std::to_string(n) + " }, (_, i) => function () { return i; })");
        std::vector<JSVM_Ref> references(n, nullptr);
        Clock::time_point start = Clock::now();
        for (uint32_t i = 0; i < n; ++i) {
            JSVM_Value function = nullptr;
            JSVM_ValueType type = JSVM_UNDEFINED;
            OH_JSVM_GetElement(scriptEnv, functions, i, &function);
            OH_JSVM_Typeof(scriptEnv, function, &type);
            OH_JSVM_CreateReference(scriptEnv, function, 1, &references[i]);
            OH_JSVM_Wrap(scriptEnv, function, &references[i], nullptr, nullptr, nullptr);
        }
        scriptMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        for (JSVM_Ref reference : references) {
            OH_JSVM_DeleteReference(scriptEnv, reference);
        }
        OH_JSVM_CloseHandleScope(scriptEnv, scope);
    };
    if (freshVm) {
        FloorScriptVm fresh;
        fresh.Run(handOver);
    } else {
        InScriptVm(env, handOver);
    }
    std::vector<napi_ref> references(n, nullptr);
    napi_handle_scope scope = nullptr;
    napi_open_handle_scope(env, &scope);
    Clock::time_point start = Clock::now();
    napi_value array = nullptr;
    napi_create_array_with_length(env, n, &array);
    for (uint32_t i = 0; i < n; ++i) {
        napi_value function = nullptr;
        napi_create_function(env, nullptr, 0, Nothing, nullptr, &function);
        napi_add_finalizer(env, function, nullptr, ForgetNothing, nullptr, nullptr);
        napi_create_reference(env, function, 0, &references[i]);
        napi_set_element(env, array, i, function);
    }
    const double hostMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    napi_close_handle_scope(env, scope);
    for (napi_ref reference : references) {
        napi_delete_reference(env, reference);
    }
    return Number(env, scriptMs + hostMs);
}

napi_value EndVm(napi_env /*env*/, napi_callback_info /*info*/) {
    EndScriptVm(nullptr);
    return nullptr;
}

napi_value Init(napi_env env, napi_value exports) {
    napi_property_descriptor functions[] = {
        {"endVm", nullptr, EndVm, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"hostRead", nullptr, HostRead, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"hostMake", nullptr, HostMake, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"scriptRead", nullptr, ScriptRead, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"scriptMake", nullptr, ScriptMake, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"functions", nullptr, Functions, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"plainText", nullptr, PlainText, nullptr, nullptr, nullptr, napi_default, nullptr},
    };
    napi_define_properties(env, exports, sizeof functions / sizeof functions[0], functions);
    return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, Init)
