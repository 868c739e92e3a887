// Variant: the engine-neutral value that crosses between the host engine and the
// script engine. It holds no engine handle: strings, containers, byte buffers and
// error records are owned deep copies; a script function travels as an opaque share of
// the bridge's handle record (its counts are atomic); VoidPtr carries an
// opaque host handle that only the host thread interprets, and null is a VoidPtr
// holding nullptr.
//
// This header includes neither engine's API, so both sides and the tests can use it.
#ifndef KESTREL_VALUES_VARIANT_H
#define KESTREL_VALUES_VARIANT_H

#include <cstdint>
#include <memory>
#include <string>

class Object;
class Array;
class ArrayBuffer;
class TypedArray;
struct Error;

// The kind numbers that getType() returns.
struct VariantType {
    enum : uint32_t {
        Undefined = 0,
        String = 1,
        Double = 2,
        Bool = 3,
        VoidPtr = 4,
        Object = 5,
        ArrayBuffer = 6,
        Array = 7,
        JFunc = 8,
        Error = 9,
        // A container met earlier in the same value: the Object, Array, ArrayBuffer or
        // TypedArray whose id this names. So an object met twice in one value arrives
        // as one object met twice, and a value that holds itself arrives holding itself.
        Shared = 10,
        TypedArray = 11,
        // A plain object or array as JSON text, which the receiving engine's own JSON
        // parser makes whole in one call (values/plain_json.h says which values are plain).
        JsonText = 12,
    };
};

// The payload of a Shared Variant: the id of a container of the same value.
struct SharedRef {
    uint32_t id;
};

// The payload of a JFunc Variant: one share of a script function's handle. Values never
// look inside it, as an engine interface keeps engine handles opaque: the bridge makes
// and reads the handle (bridge/handles.h), and this header and its tests need no engine.
using OpaqueFunction = std::shared_ptr<void>;

class JFuncHolder {
public:
    explicit JFuncHolder(OpaqueFunction handle) : handle(std::move(handle)) {}
    JFuncHolder(const JFuncHolder& other) = default;
    JFuncHolder& operator=(const JFuncHolder& other) = default;
    ~JFuncHolder() = default;

    const OpaqueFunction& get() const { return handle; }

private:
    OpaqueFunction handle;
};

class Variant {
public:
    Variant() noexcept : kind(VariantType::Undefined) { payload.pointer = nullptr; }
    explicit Variant(bool value) noexcept : kind(VariantType::Bool) {
        payload.pointer = nullptr;
        payload.boolean = value;
    }
    explicit Variant(double value) noexcept : kind(VariantType::Double) { payload.number = value; }
    explicit Variant(const char* value);
    explicit Variant(const std::string& value);
    explicit Variant(std::string&& value);
    explicit Variant(void* value) noexcept : kind(VariantType::VoidPtr) { payload.pointer = value; }
    explicit Variant(const Object& value);
    explicit Variant(Object&& value);
    explicit Variant(const Array& value);
    explicit Variant(Array&& value);
    explicit Variant(const ArrayBuffer& value);
    explicit Variant(ArrayBuffer&& value);
    explicit Variant(const TypedArray& value);
    explicit Variant(TypedArray&& value);
    explicit Variant(SharedRef ref) noexcept : kind(VariantType::Shared) {
        payload.pointer = nullptr;
        payload.id = ref.id;
    }
    explicit Variant(const Error& value);
    explicit Variant(OpaqueFunction function);
    // A JsonText value.
    static Variant jsonText(std::string&& text);

    Variant(const Variant& other);
    // Moves, and the end of a number, a boolean or a null, are written out here: a
    // conversion makes, moves and ends one Variant per value it carries.
    Variant(Variant&& other) noexcept : kind(other.kind), payload(other.payload) {
        other.kind = VariantType::Undefined;
        other.payload.pointer = nullptr;
    }
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept {
        if (this != &other) {
            clear();
            takeFrom(other);
        }
        return *this;
    }
    ~Variant() { clear(); }

    void clear() noexcept {
        if (ownsPayload()) {
            releasePayload();
        }
        payload.pointer = nullptr;
        kind = VariantType::Undefined;
    }

    uint32_t getType() const noexcept { return kind; }
    bool isNull() const noexcept { return kind == VariantType::VoidPtr && payload.pointer == nullptr; }
    bool isError() const noexcept { return kind == VariantType::Error; }
    bool isObject() const noexcept { return kind == VariantType::Object; }
    bool isVoidPtr() const noexcept { return kind == VariantType::VoidPtr; }

    // Each accessor throws std::runtime_error("Type mismatch") for any other kind;
    // callers test the kind first wherever it depends on outside input.
    bool asBool() const;
    double asDouble() const {
        if (kind != VariantType::Double) {
            typeMismatch();
        }
        return payload.number;
    }
    const std::string& asString() const;
    const std::string& asJsonText() const;
    const Object& asObject() const;
    const Array& asArray() const;
    const ArrayBuffer& asArrayBuffer() const;
    const TypedArray& asTypedArray() const;
    uint32_t asShared() const;
    const Error& asError() const;
    const OpaqueFunction& asJFunc() const;
    void* asVoidPtr() const;

private:
    [[noreturn]] static void typeMismatch();
    bool ownsPayload() const noexcept {
        return kind != VariantType::Undefined && kind != VariantType::Double && kind != VariantType::Bool &&
               kind != VariantType::VoidPtr && kind != VariantType::Shared;
    }
    // Frees what a value of a kind that owns its payload holds.
    void releasePayload() noexcept;
    void copyFrom(const Variant& other);
    void takeFrom(Variant& other) noexcept {
        kind = other.kind;
        payload = other.payload;
        other.payload.pointer = nullptr;
        other.kind = VariantType::Undefined;
    }

    uint32_t kind;
    union {
        bool boolean;
        double number;
        void* pointer;
        std::string* string;
        Object* object;
        Array* array;
        ArrayBuffer* buffer;
        TypedArray* view;
        uint32_t id;
        Error* error;
        JFuncHolder* jfunc;
    } payload;
};

#endif
