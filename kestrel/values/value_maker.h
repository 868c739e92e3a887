// The one way a Variant becomes a value of either engine: containers are remembered by
// id as soon as they exist, before what they hold (so a Shared Variant gives back the
// very value, and a cycle closes); plain containers the JsonPlan picks come from one
// parse, long arrays of numbers from the engine's Object.values over a Float64Array;
// holes stay holes; a part that failed to make becomes undefined, so it does not take
// its siblings down. Engine-free: an engine's maker derives from ValueMaker<itself, its
// value handle> and supplies the engine calls below.
//
// Engine calls the derived maker supplies (each logs a failed platform call, and drops
// an exception a call that can reach a script's or the app's code left):
//   Value makeScalar(const Variant&)        Undefined, String, Double, Bool, VoidPtr
//   Value makeFunction(const Variant&)      a JFunc
//   Value undefinedValue()
//   Value makeBuffer(const void* data, size_t size)
//   bool isArrayBuffer(Value)
//   Value makeView(uint32_t kind, uint64_t length, Value buffer, uint64_t byteOffset)
//   Value parseJson(const std::string& text)
//   void* newNumbers(size_t count, Value& buffer)   room for count doubles in a new buffer
//   Value valuesOf(Value buffer, size_t count)       an array of a Float64Array's numbers
//   Value newObject()
//   void defineProperties(Value object, const Object&, std::vector<Value>& keys,
//                         std::vector<Value>& values)
//   Value newArray(uint32_t length), void setElement(Value array, uint32_t index, Value element)
//   void finishArray(Value array, const Array&)
//   void logUnmade()                        a Shared naming no container made
//   void logRefused(const std::string&)     the value could not be made whole
#ifndef KESTREL_VALUES_VALUE_MAKER_H
#define KESTREL_VALUES_VALUE_MAKER_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "bridge/error.h"
#include "values/containers.h"
#include "values/json_text.h"
#include "values/made_values.h"

template <typename Engine, typename Value>
class ValueMaker {
public:
    ValueMaker(const Variant& value, bool attributesMatter) : plan(value, attributesMatter) {}

    // The whole value, or null when the receiving engine (or this side) found no memory
    // for a part of it: then failure() tells why, and nothing of the value is handed on.
    Value makeWhole(const Variant& value) {
        try {
            Value res = make(value);
            return hasFailed ? Value() : res;
        } catch (const std::bad_alloc&) {
            failNoMemory("making the value");
            return Value();
        }
    }

    bool failed() const { return hasFailed; }
    const Error& failure() const { return failureRecord; }

    Value make(const Variant& value) {
        if (hasFailed) {
            return Value();
        }
        switch (value.getType()) {
            case VariantType::Object:
                return makeObject(value.asObject());
            case VariantType::Array:
                return makeArray(value.asArray());
            case VariantType::ArrayBuffer: {
                const ArrayBuffer& buffer = value.asArrayBuffer();
                Value res = engine().makeBuffer(buffer.getData(), buffer.getSize());
                if (res == Value()) {
                    failNoMemory("a buffer of " + std::to_string(buffer.getSize()) + " bytes");
                }
                made.remember(buffer.getId(), res);
                return res;
            }
            case VariantType::TypedArray:
                return makeView(value.asTypedArray());
            case VariantType::Shared:
                return madeBefore(value.asShared());
            case VariantType::JFunc:
                return engine().makeFunction(value);
            case VariantType::JsonText:
                return fromText(value.asJsonText());
            case VariantType::Error:
                return Value();
            case VariantType::String: {
                Value res = engine().makeScalar(value);
                if (res == Value()) {
                    failNoMemory("a string of " + std::to_string(value.asString().size()) + " bytes");
                }
                return res;
            }
            default:
                return engine().makeScalar(value);
        }
    }

protected:
    // A value that failed to make becomes undefined where it stands.
    Value orUndefined(Value value) { return value != Value() ? value : engine().undefinedValue(); }

private:
    Engine& engine() { return static_cast<Engine&>(*this); }

    // The receiver could not take a part: the value does not arrive at all, as one past
    // a limit does not.
    void failNoMemory(const std::string& what) {
        if (!hasFailed) {
            hasFailed = true;
            failureRecord = Error(kErrorCodeValueTooLarge, "value too large to cross whole: no memory for " + what);
            engine().logRefused(failureRecord.message);
        }
    }

    // A plain value that crossed as JSON text, made whole by the engine's JSON parser.
    // The sending engine wrote the text, so it parses: only a lack of memory fails here.
    Value fromText(const std::string& text) {
        Value res = engine().parseJson(text);
        if (res == Value()) {
            failNoMemory("a plain value's JSON text of " + std::to_string(text.size()) + " bytes");
        }
        return res;
    }

    // A container of this value met again: the engine value made for it.
    Value madeBefore(uint32_t id) {
        Value res = made.find(id);
        if (res == Value()) {
            engine().logUnmade();
            res = engine().undefinedValue();
        }
        return res;
    }

    // A typed array or DataView on the buffer made for it; the engine checks that the
    // view lies within the buffer (undefined, if not).
    Value makeView(const TypedArray& view) {
        Value buffer = make(view.getBuffer());
        if (buffer == Value() || !engine().isArrayBuffer(buffer)) {
            return Value();
        }
        Value res = engine().makeView(view.getKind(), view.getLength(), buffer, view.getByteOffset());
        made.remember(view.getId(), res);
        return res;
    }

    // A plain container the plan picked, from the engine's JSON parser in one call; null
    // if that failed, and the caller makes it piece by piece instead.
    template <typename Container>
    Value fromJson(const Container& container) {
        json.clear();
        json.reserve(plan.textBytes());
        appendJson(container, json);
        return engine().parseJson(json);
    }

    // An array of numbers only, made by the engine's own Object.values from a
    // Float64Array over them; null if that failed. No code of the receiver's runs: the
    // typed array is fresh, and reading its elements reaches nothing it can change.
    Value fromNumbers(const Array& array) {
        Value buffer = Value();
        void* data = engine().newNumbers(array.size(), buffer);
        if (data == nullptr) {
            return Value();
        }
        writeNumbers(array, static_cast<double*>(data));
        return engine().valuesOf(buffer, array.size());
    }

    Value makeObject(const Object& object) {
        Value res = Value();
        if (plan.take(&object) == JsonPlan::Making::Json && (res = fromJson(object)) != Value()) {
            made.remember(object.getId(), res);
            return res;
        }
        if ((res = engine().newObject()) == Value()) {
            failNoMemory("an object");
            return Value();
        }
        made.remember(object.getId(), res);
        const auto& properties = object.getProperties();
        std::vector<Value> keys;
        std::vector<Value> values;
        keys.reserve(properties.size());
        values.reserve(properties.size());
        for (const ObjectProperty& property : properties) {
            keys.push_back(make(property.getKey()));
            values.push_back(orUndefined(make(property.getValue())));
        }
        engine().defineProperties(res, object, keys, values);
        return res;
    }

    // Holes stay holes: only the present elements are stored, under their own indices.
    Value makeArray(const Array& array) {
        Value res = Value();
        const JsonPlan::Making making = plan.take(&array);
        if ((making == JsonPlan::Making::Json && (res = fromJson(array)) != Value()) ||
            (making == JsonPlan::Making::Numbers && (res = fromNumbers(array)) != Value())) {
            made.remember(array.getId(), res);
            return res;
        }
        if ((res = engine().newArray(array.length())) == Value()) {
            failNoMemory("an array");
            return Value();
        }
        made.remember(array.getId(), res);
        for (unsigned long i = 0; i < array.size(); ++i) {
            engine().setElement(res, array.indexAt(i), orUndefined(make(array[i])));
        }
        engine().finishArray(res, array);
        return res;
    }

    JsonPlan plan;
    std::string json;
    MadeValues<Value> made;
    bool hasFailed = false;
    Error failureRecord;
};

#endif
