// The plain parts of a Variant as JSON text. An engine's JSON parser makes a large plain
// object or array in one call, where making it a property or an element at a time costs
// an engine call (and, for objects, a change of the object's shape) for each one.
//
// Plain means JSON gives back exactly this value: null, booleans, finite numbers (-0
// included), strings, arrays without holes and objects with string keys, all of whose
// values are plain, none met twice in the value; where property attributes matter, every property must be ordinary
// (writable, enumerable, configurable), as JSON makes them. Undefined, NaN, the
// infinities, holes, buffers and functions are not plain.
#ifndef KESTREL_VALUES_JSON_TEXT_H
#define KESTREL_VALUES_JSON_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/error.h"
#include "values/containers.h"

// How to make each container of one value: from JSON text those that are plain and hold
// enough values for one parse to beat making them piece by piece; long arrays of numbers
// alone from a Float64Array over their numbers, which the engine's Object.values turns
// into an array at a fraction of a parse's cost (and which carries NaN and the
// infinities, which JSON cannot). A container holding such an array is not made from
// JSON, so that the array inside gets its own, faster way. Planned in one pass over the
// value, so that deciding costs nothing per container later.
class JsonPlan {
public:
    // Below this many values inside, a container is made piece by piece.
    static constexpr uint32_t kMinValues = 16;
    // Above about this much text, too: the text would double the memory the value
    // takes, and an engine's strings have a length limit.
    static constexpr size_t kMaxTextBytes = size_t(16) << 20;
    // Arrays of at least this many numbers (and nothing else, no holes) are made from
    // their numbers.
    static constexpr uint32_t kMinNumbers = 128;

    enum class Making { Pieces, Json, Numbers };

    // With KESTREL_VALUE_PATH=general (read once, when first asked) nothing is planned and
    // every container is made piece by piece, so that tests can compare the ways; no app
    // reaches it.
    JsonPlan(const Variant& value, bool attributesMatter);

    // The maker asks for each container it meets, in depth-first order. Json: make the
    // container from JSON text, and then do not ask for what it holds. Numbers: the
    // container is an array of numbers only, to be made from them. A container asked out
    // of turn is made piece by piece.
    Making take(const void* container);
    // After take said Json: about how many bytes of text that container makes, so
    // that the text is written into memory reserved once.
    size_t textBytes() const { return takenTextBytes; }

private:
    struct Entry {
        const void* container;
        uint32_t id;
        uint32_t descendants;  // containers inside, all depths
        uint32_t values;       // values inside, all depths
        size_t bytes;          // text of the strings inside, all depths
        bool plain;
        bool numbers;       // an array of kMinNumbers or more numbers, nothing else
        bool holdsNumbers;  // such an array is this container or inside it
    };

    bool visit(const Variant& value, uint32_t& values, size_t& bytes, bool& holdsNumbers);
    void markShared();

    bool attributesMatter;
    std::vector<Entry> entries;    // containers in depth-first order
    std::vector<bool> referenced;  // by id: a Shared Variant names the container
    size_t cursor = 0;
    size_t takenTextBytes = 0;
};

// Append the JSON text of a plain value.
void appendJson(const Variant& value, std::string& out);
void appendJson(const Object& object, std::string& out);
void appendJson(const Array& array, std::string& out);

// Writes the numbers of an array the plan took as Numbers into out, which has room for
// array.size() of them.
void writeNumbers(const Array& array, double* out);

#endif
