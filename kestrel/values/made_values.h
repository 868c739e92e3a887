// What one making of a Variant (either engine's) has made of its containers, by id, so
// that a Shared Variant naming a container gives back the very engine value made for
// it: an object met twice arrives as one object, a cycle as a cycle.
#ifndef KESTREL_VALUES_MADE_VALUES_H
#define KESTREL_VALUES_MADE_VALUES_H

#include <cstddef>
#include <cstdint>
#include <vector>

template <typename Handle>
class MadeValues {
public:
    // A container is remembered as soon as it exists, before what it holds is made.
    void remember(uint32_t id, Handle made) {
        if (id == 0 || made == Handle()) {
            return;
        }
        if (id >= byId.size()) {
            byId.resize(size_t(id) + 1, Handle());
        }
        byId[id] = made;
    }

    // The value made for id; null for an id this making did not make (a part of a
    // value copied alone), which the maker makes undefined.
    Handle find(uint32_t id) const { return id < byId.size() ? byId[id] : Handle(); }

private:
    std::vector<Handle> byId;
};

#endif
