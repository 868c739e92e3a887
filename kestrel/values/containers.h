// The containers a Variant carries: objects as ordered property lists with attribute
// flags, arrays, byte buffers and views on them. All are deep-copied values.
//
// Each container read from an engine carries an id, unique within the value it belongs
// to (0: none). A container met again in the same value is not copied again: it is a
// Shared Variant naming that id, and the maker gives back the engine value it made for
// it. A copy of a whole value keeps its sharing; a part copied alone may name ids of
// containers outside it, which make nothing (undefined).
#ifndef KESTREL_VALUES_CONTAINERS_H
#define KESTREL_VALUES_CONTAINERS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "values/variant.h"

// The writable, enumerable and configurable bits of both engines' property descriptors.
enum ObjectPropertyAttributes : uint32_t {
    Writable = 1,
    Enumerable = 2,
    Configurable = 4,
};

inline ObjectPropertyAttributes operator|(ObjectPropertyAttributes a, ObjectPropertyAttributes b) {
    return static_cast<ObjectPropertyAttributes>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

class ObjectProperty {
public:
    ObjectProperty(Variant&& key, Variant&& value) : key(std::move(key)), value(std::move(value)) {}
    ObjectProperty(const ObjectProperty& other) = default;
    ObjectProperty(ObjectProperty&& other) noexcept = default;
    ObjectProperty& operator=(const ObjectProperty& other) = default;
    ObjectProperty& operator=(ObjectProperty&& other) noexcept = default;

    const Variant& getKey() const { return key; }
    Variant& getValue() { return value; }
    const Variant& getValue() const { return value; }
    ObjectPropertyAttributes getAttrs() const { return attrs; }
    void setAttrs(const ObjectPropertyAttributes& attributes) { attrs = attributes; }

private:
    Variant key;
    Variant value;
    ObjectPropertyAttributes attrs = ObjectPropertyAttributes(0);
};

// Properties in insertion order; the same key may appear twice.
class Object {
public:
    Object() = default;
    Object(const Object& other) = default;
    Object(Object&& other) noexcept = default;
    Object& operator=(const Object& other) = default;
    Object& operator=(Object&& other) noexcept = default;

    void addProperty(const ObjectProperty& property) { properties.push_back(property); }
    void addProperty(ObjectProperty&& property) { properties.push_back(std::move(property)); }
    std::vector<ObjectProperty>& getProperties() { return properties; }
    const std::vector<ObjectProperty>& getProperties() const { return properties; }
    uint32_t getId() const { return id; }
    void setId(uint32_t value) { id = value; }

private:
    std::vector<ObjectProperty> properties;
    uint32_t id = 0;
};

// The present elements of an array in index order, and its length. An array may have
// holes: indices below length with no element, as a script's sparse array has. A dense
// array (every index below length present) keeps no index list, so a list of values
// costs what it holds; a sparse one costs what is present, whatever its length says.
class Array {
public:
    // Array indices stop one below 2^32 - 1, the largest length.
    static constexpr uint32_t kMaxLength = 0xffffffffu;

    Array() = default;
    Array(const Array& other) = default;
    Array(Array&& other) noexcept = default;
    Array& operator=(const Array& other) = default;
    Array& operator=(Array&& other) noexcept = default;

    // Room for n present elements, so that appending them moves nothing.
    void reserve(unsigned long n) { elements.reserve(n); }
    // Appends at index length(). Takes the value; the source becomes Undefined.
    void push(Variant&& value) {
        if (arrayLength == elements.size() && arrayLength < kMaxLength) {
            elements.push_back(std::move(value));
            ++arrayLength;
            return;
        }
        set(arrayLength, std::move(value));
    }
    // Appends an element at index, which is at least length() and below kMaxLength; the
    // indices skipped become holes. Returns false (and stores nothing) otherwise.
    bool set(uint32_t index, Variant&& value) {
        if (index < arrayLength || index >= kMaxLength) {
            return false;
        }
        if (index != elements.size() && indices.empty()) {
            indices.reserve(elements.size() + 1);
            for (uint32_t i = 0; i < elements.size(); ++i) {
                indices.push_back(i);
            }
        }
        if (!indices.empty() || index != elements.size()) {
            indices.push_back(index);
        }
        elements.push_back(std::move(value));
        arrayLength = index + 1;
        return true;
    }
    // Trailing holes: a length below the current one is ignored.
    void setLength(uint32_t length) {
        if (length > arrayLength) {
            arrayLength = length;
        }
    }

    // The i-th present element, i below size(); no range test.
    Variant& operator[](unsigned long i) { return elements[i]; }
    const Variant& operator[](unsigned long i) const { return elements[i]; }
    // The index of the i-th present element.
    uint32_t indexAt(unsigned long i) const { return indices.empty() ? static_cast<uint32_t>(i) : indices[i]; }
    // Number of present elements.
    unsigned long size() const { return elements.size(); }
    uint32_t length() const { return arrayLength; }
    bool hasHoles() const { return arrayLength != elements.size(); }
    uint32_t getId() const { return id; }
    void setId(uint32_t value) { id = value; }

private:
    std::vector<Variant> elements;
    // Empty while the array is dense; otherwise the index of each element.
    std::vector<uint32_t> indices;
    uint32_t arrayLength = 0;
    uint32_t id = 0;
};

// An owned copy of a byte block; an empty buffer owns nothing and has null data.
class ArrayBuffer {
public:
    ArrayBuffer(void const* source, unsigned long size);
    ArrayBuffer(const ArrayBuffer& other);
    ArrayBuffer(ArrayBuffer&& other) noexcept = default;
    ArrayBuffer& operator=(const ArrayBuffer& other);
    ArrayBuffer& operator=(ArrayBuffer&& other) noexcept = default;

    void* getData() const { return data.get(); }
    unsigned long getSize() const { return size; }
    uint32_t getId() const { return id; }
    void setId(uint32_t value) { id = value; }

private:
    std::unique_ptr<uint8_t[]> data;
    uint64_t size = 0;
    uint32_t id = 0;
};

// A typed array or a DataView: a view of part of an ArrayBuffer, crossing as a view of
// the same kind on a copy of that buffer, as a structured clone makes it. buffer is the
// ArrayBuffer, or a Shared Variant naming one met earlier in the value (two views on one
// buffer stay on one buffer). The view starts byteOffset bytes into the buffer and spans
// length elements (bytes, for a DataView).
class TypedArray {
public:
    // The element types, numbered as both engines number them; then the DataView.
    enum Kind : uint32_t {
        Int8 = 0,
        Uint8 = 1,
        Uint8Clamped = 2,
        Int16 = 3,
        Uint16 = 4,
        Int32 = 5,
        Uint32 = 6,
        Float32 = 7,
        Float64 = 8,
        BigInt64 = 9,
        BigUint64 = 10,
        DataView = 11,
    };

    TypedArray(Kind kind, Variant&& buffer, uint64_t byteOffset, uint64_t length)
        : kind(kind), buffer(std::move(buffer)), byteOffset(byteOffset), length(length) {}
    TypedArray(const TypedArray& other) = default;
    TypedArray(TypedArray&& other) noexcept = default;
    TypedArray& operator=(const TypedArray& other) = default;
    TypedArray& operator=(TypedArray&& other) noexcept = default;

    // Bytes per element: 1 for a DataView; 0 for a kind out of range.
    static uint64_t elementSize(Kind kind) {
        static const uint8_t kSizes[] = {1, 1, 1, 2, 2, 4, 4, 4, 8, 8, 8, 1};
        return kind <= DataView ? kSizes[kind] : 0;
    }

    Kind getKind() const { return kind; }
    const Variant& getBuffer() const { return buffer; }
    uint64_t getByteOffset() const { return byteOffset; }
    uint64_t getLength() const { return length; }
    uint32_t getId() const { return id; }
    void setId(uint32_t value) { id = value; }

private:
    Kind kind;
    Variant buffer;
    uint64_t byteOffset;
    uint64_t length;
    uint32_t id = 0;
};

#endif
