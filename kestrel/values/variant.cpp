/*
 * Makes, copies, frees and hands out the payload of a Variant, and copies the bytes of an
 * ArrayBuffer. Strings, containers, errors and functions live on the heap behind one owning
 * pointer, while a Bool, Double, VoidPtr or Shared id sits in the payload itself. The kind tells
 * which payload member is live, so copyFrom, releasePayload and the as... accessors must agree on
 * it. A constructor allocates, copyFrom duplicates what the kind names, and releasePayload deletes
 * it.
 */
#include "values/variant.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "bridge/error.h"
#include "values/containers.h"

// A wrong accessor throws and converts nothing. ValueMaker::makeWhole and ValueReader::readWhole
// catch std::bad_alloc alone, so this exception would pass through them: look at getType() first,
// as ValueMaker::make does.
void Variant::typeMismatch() {
    throw std::runtime_error("Type mismatch");
}

// A null pointer becomes an empty string, since building a std::string from null is undefined.
Variant::Variant(const char* value) : kind(VariantType::String) {
    payload.string = new std::string(value != nullptr ? value : "");
}

Variant::Variant(const std::string& value) : kind(VariantType::String) {
    payload.string = new std::string(value);
}

Variant::Variant(std::string&& value) : kind(VariantType::String) {
    payload.string = new std::string(std::move(value));
}

// Built as a String and then relabelled, which works because both kinds own payload.string and are
// copied and freed alike. The text is moved, so a long one is not duplicated.
Variant Variant::jsonText(std::string&& text) {
    Variant value(std::move(text));
    value.kind = VariantType::JsonText;
    return value;
}

Variant::Variant(const Object& value) : kind(VariantType::Object) {
    payload.object = new Object(value);
}

Variant::Variant(Object&& value) : kind(VariantType::Object) {
    payload.object = new Object(std::move(value));
}

Variant::Variant(const Array& value) : kind(VariantType::Array) {
    payload.array = new Array(value);
}

Variant::Variant(Array&& value) : kind(VariantType::Array) {
    payload.array = new Array(std::move(value));
}

Variant::Variant(const ArrayBuffer& value) : kind(VariantType::ArrayBuffer) {
    payload.buffer = new ArrayBuffer(value);
}

Variant::Variant(ArrayBuffer&& value) : kind(VariantType::ArrayBuffer) {
    payload.buffer = new ArrayBuffer(std::move(value));
}

Variant::Variant(const TypedArray& value) : kind(VariantType::TypedArray) {
    payload.view = new TypedArray(value);
}

Variant::Variant(TypedArray&& value) : kind(VariantType::TypedArray) {
    payload.view = new TypedArray(std::move(value));
}

Variant::Variant(const Error& value) : kind(VariantType::Error) {
    payload.error = new Error(value);
}

Variant::Variant(OpaqueFunction function) : kind(VariantType::JFunc) {
    payload.jfunc = new JFuncHolder(std::move(function));
}

// Starts as Undefined because copyFrom needs a value that owns nothing.
Variant::Variant(const Variant& other) : kind(VariantType::Undefined) {
    payload.pointer = nullptr;
    copyFrom(other);
}

Variant& Variant::operator=(const Variant& other) {
    // Without this test, assigning a value to itself would clear the very payload it is about to
    // copy.
    if (this != &other) {
        clear();
        copyFrom(other);
    }
    return *this;
}

// Fills an Undefined value with a copy of other. If allocating the copy throws, this
// value stays Undefined and the exception propagates.
void Variant::copyFrom(const Variant& other) {
    switch (other.kind) {
        case VariantType::String:
        case VariantType::JsonText:
            payload.string = new std::string(*other.payload.string);
            break;
        case VariantType::Object:
            payload.object = new Object(*other.payload.object);
            break;
        case VariantType::ArrayBuffer:
            payload.buffer = new ArrayBuffer(*other.payload.buffer);
            break;
        case VariantType::Array:
            payload.array = new Array(*other.payload.array);
            break;
        case VariantType::TypedArray:
            payload.view = new TypedArray(*other.payload.view);
            break;
        // The copy still names its container by id alone; ValueMaker::madeBefore looks that id up
        // among the containers made for the same value.
        case VariantType::Shared:
            payload.pointer = nullptr;
            payload.id = other.payload.id;
            break;
        case VariantType::Error:
            payload.error = new Error(*other.payload.error);
            break;
        case VariantType::JFunc:
            payload.jfunc = new JFuncHolder(*other.payload.jfunc);
            break;
        case VariantType::Bool:
            payload.boolean = other.payload.boolean;
            break;
        case VariantType::Double:
            payload.number = other.payload.number;
            break;
        case VariantType::VoidPtr:
            payload.pointer = other.payload.pointer;
            break;
        // A new kind that owns heap memory needs its own case here and in releasePayload; here it
        // would get a null payload under its own kind, there it would leak.
        default:
            payload.pointer = nullptr;
            break;
    }
    // Set last: had an allocation above thrown under the new kind, releasePayload would later
    // delete a pointer that was never stored.
    kind = other.kind;
}

// Leaves kind and pointer as they were, so the caller must reset or overwrite them before this can
// run again, or the payload is deleted twice. A VoidPtr's target is not owned and is left alone.
void Variant::releasePayload() noexcept {
    switch (kind) {
        case VariantType::String:
        case VariantType::JsonText:
            delete payload.string;
            break;
        case VariantType::Object:
            delete payload.object;
            break;
        case VariantType::ArrayBuffer:
            delete payload.buffer;
            break;
        case VariantType::Array:
            delete payload.array;
            break;
        case VariantType::TypedArray:
            delete payload.view;
            break;
        case VariantType::Error:
            delete payload.error;
            break;
        case VariantType::JFunc:
            delete payload.jfunc;
            break;
        default:
            break;
    }
}

bool Variant::asBool() const {
    if (kind != VariantType::Bool)
        typeMismatch();
    return payload.boolean;
}

// JSON text is refused although it sits in the same payload member. The reference points into this
// value's own payload and ends with it.
const std::string& Variant::asString() const {
    if (kind != VariantType::String)
        typeMismatch();
    return *payload.string;
}

const std::string& Variant::asJsonText() const {
    if (kind != VariantType::JsonText)
        typeMismatch();
    return *payload.string;
}

const Object& Variant::asObject() const {
    if (kind != VariantType::Object)
        typeMismatch();
    return *payload.object;
}

const Array& Variant::asArray() const {
    if (kind != VariantType::Array)
        typeMismatch();
    return *payload.array;
}

const ArrayBuffer& Variant::asArrayBuffer() const {
    if (kind != VariantType::ArrayBuffer)
        typeMismatch();
    return *payload.buffer;
}

const TypedArray& Variant::asTypedArray() const {
    if (kind != VariantType::TypedArray)
        typeMismatch();
    return *payload.view;
}

uint32_t Variant::asShared() const {
    if (kind != VariantType::Shared)
        typeMismatch();
    return payload.id;
}

const Error& Variant::asError() const {
    if (kind != VariantType::Error)
        typeMismatch();
    return *payload.error;
}

const OpaqueFunction& Variant::asJFunc() const {
    if (kind != VariantType::JFunc)
        typeMismatch();
    return payload.jfunc->get();
}

void* Variant::asVoidPtr() const {
    if (kind != VariantType::VoidPtr)
        typeMismatch();
    return payload.pointer;
}

// Size 0 allocates nothing and ignores source, leaving data null. A null source with size 8 gives
// eight zero bytes, as new uint8_t[size] leaves them unset.
ArrayBuffer::ArrayBuffer(void const* source, unsigned long size) : size(size) {
    if (size != 0) {
        data.reset(new uint8_t[size]);
        if (source != nullptr) {
            std::memcpy(data.get(), source, size);
        } else {
            std::memset(data.get(), 0, size);
        }
    }
}

// The id goes along, so Shared values naming this buffer still find it in the copy.
ArrayBuffer::ArrayBuffer(const ArrayBuffer& other) : ArrayBuffer(other.data.get(), other.size) {
    id = other.id;
}

// The copy is made first, so if it finds no memory this buffer keeps its old bytes. std::move
// selects the move assignment; assigning copy plainly would call this operator again without end.
ArrayBuffer& ArrayBuffer::operator=(const ArrayBuffer& other) {
    if (this != &other) {
        ArrayBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}
