// The containers a Variant carries: objects as ordered property lists with attribute
// flags, arrays, and byte buffers. All are deep-copied values.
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

private:
    std::vector<ObjectProperty> properties;
};

class Array {
public:
    Array() = default;
    Array(const Array& other) = default;
    Array(Array&& other) noexcept = default;
    Array& operator=(const Array& other) = default;
    Array& operator=(Array&& other) noexcept = default;

    // Takes the value; the source becomes Undefined.
    void push(Variant&& value) { elements.push_back(std::move(value)); }
    // No range test: callers index below size().
    Variant& operator[](unsigned long index) { return elements[index]; }
    const Variant& operator[](unsigned long index) const { return elements[index]; }
    unsigned long size() const { return elements.size(); }

private:
    std::vector<Variant> elements;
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

private:
    std::unique_ptr<uint8_t[]> data;
    uint64_t size = 0;
};

#endif
