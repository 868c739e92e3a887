/*
 * These tests pin the value semantics of Variant and the containers it can hold: which kind each
 * constructor yields, which accessor accepts it, and what copying, moving, assigning and clearing
 * do to the contents. Most cases build a value, copy or move it, then change or inspect one side
 * to see whether the other is affected. Containers are expected to copy deeply, while an
 * OpaqueFunction context is shared by reference count. The later cases test the containers
 * directly: empty buffers, error defaults, duplicate keys, array holes and typed views over a
 * buffer.
 */
#include "bridge/error.h"
#include "values/containers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Kinds are compared with literal numbers, so renumbering VariantType fails here even if the rest
// of the code still agrees with itself. Only a void pointer holding nullptr counts as null; a
// default Variant is kind 0 and isNull() is false for it.
TEST(Variant, KindsAndTheNullRule) {
    int anything = 0;
    struct Case {
        const char* name;
        Variant value;
        uint32_t type;
        bool isNull;
    };
    std::vector<Case> cases;
    cases.push_back({"default", Variant(), 0, false});
    cases.push_back({"string", Variant("a"), 1, false});
    cases.push_back({"double", Variant(1.5), 2, false});
    cases.push_back({"bool", Variant(true), 3, false});
    cases.push_back({"null pointer", Variant(static_cast<void*>(nullptr)), 4, true});
    cases.push_back({"pointer", Variant(static_cast<void*>(&anything)), 4, false});
    cases.push_back({"object", Variant(Object()), 5, false});
    cases.push_back({"array buffer", Variant(ArrayBuffer("ab", 2)), 6, false});
    cases.push_back({"array", Variant(Array()), 7, false});
    cases.push_back({"jfunc", Variant(OpaqueFunction(std::make_shared<int>(7))), 8, false});
    cases.push_back({"error", Variant(Error()), 9, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.getType(), c.type);
        EXPECT_EQ(c.value.isNull(), c.isNull);
        EXPECT_EQ(c.value.isVoidPtr(), c.type == 4);
        EXPECT_EQ(c.value.isObject(), c.type == 5);
        EXPECT_EQ(c.value.isError(), c.type == 9);
    }
    // The pointer comes back as the same address, so the Variant refers to the caller's object and
    // does not copy what it points to.
    EXPECT_EQ(Variant(static_cast<void*>(&anything)).asVoidPtr(), &anything);
    EXPECT_EQ(Variant(static_cast<void*>(nullptr)).asVoidPtr(), nullptr);
}

TEST(Variant, WrongKindAccessorsThrowTypeMismatch) {
    struct Case {
        const char* name;
        // Each access is wrapped in a callable so that it throws inside the try block of the loop,
        // not while the table is being built.
        std::function<void()> access;
    };
    const Case cases[] = {
        {"asDouble on Bool", [] { Variant(true).asDouble(); }},
        {"asString on Undefined", [] { Variant().asString(); }},
        {"asVoidPtr on Double", [] { Variant(2.0).asVoidPtr(); }},
        {"asBool on String", [] { Variant("x").asBool(); }},
        {"asObject on Array", [] { Variant(Array()).asObject(); }},
        {"asArray on Object", [] { Variant(Object()).asArray(); }},
        {"asArrayBuffer on Error", [] { Variant(Error()).asArrayBuffer(); }},
        {"asError on null", [] { Variant(static_cast<void*>(nullptr)).asError(); }},
        {"asJFunc on String", [] { Variant("f").asJFunc(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.access();
            // Reached only when the accessor returned normally. ADD_FAILURE records the failure
            // without leaving the loop, so the remaining rows still run.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Type mismatch");
        }
    }
}

TEST(Variant, CopiesOfContainersAreIndependent) {
    Object object;
    object.addProperty(ObjectProperty(Variant("k"), Variant("v")));
    Array array;
    array.push(Variant(1.0));
    const char bytes[] = {1, 2, 3};

    // The loop variable is a copy because elements of an initializer list are const and clear()
    // below has to modify it.
    for (Variant original : {Variant(object), Variant(array), Variant(ArrayBuffer(bytes, 3))}) {
        SCOPED_TRACE(original.getType());
        Variant copy(original);
        Variant assigned;
        assigned = original;
        // The source is cleared before the checks, so a copy that merely shared its storage would
        // no longer show the expected contents.
        original.clear();
        for (const Variant* v : {&copy, &assigned}) {
            switch (v->getType()) {
                case VariantType::Object:
                    ASSERT_EQ(v->asObject().getProperties().size(), 1u);
                    EXPECT_EQ(v->asObject().getProperties()[0].getValue().asString(), "v");
                    break;
                case VariantType::Array:
                    ASSERT_EQ(v->asArray().size(), 1u);
                    EXPECT_EQ(v->asArray()[0].asDouble(), 1.0);
                    break;
                case VariantType::ArrayBuffer:
                    ASSERT_EQ(v->asArrayBuffer().getSize(), 3u);
                    EXPECT_EQ(std::memcmp(v->asArrayBuffer().getData(), bytes, 3), 0);
                    break;
                default:
                    ADD_FAILURE() << "copy changed kind";
            }
        }
    }
    // Here both sides stay alive, so differing addresses prove separate storage; after a clear()
    // the comparison would prove nothing.
    Variant a(object);
    Variant b(a);
    EXPECT_NE(&a.asObject(), &b.asObject());
    Variant c(ArrayBuffer(bytes, 3));
    Variant d(c);
    EXPECT_NE(c.asArrayBuffer().getData(), d.asArrayBuffer().getData());
}

TEST(Variant, JFuncCopiesShareOneContext) {
    OpaqueFunction context = std::make_shared<int>(7);
    Variant a(context);
    // The count goes 1 for the local, 2 with a, 3 while b lives, back to 2 when b is destroyed,
    // and 1 after a.clear(). A missed release or an extra reference shows up as a wrong count.
    EXPECT_EQ(context.use_count(), 2);
    {
        Variant b(a);
        EXPECT_EQ(b.asJFunc().get(), context.get());
        EXPECT_EQ(context.use_count(), 3);
    }
    EXPECT_EQ(context.use_count(), 2);
    a.clear();
    EXPECT_EQ(context.use_count(), 1);
}

TEST(Variant, MovesLeaveTheSourceUndefined) {
    Variant a("payload");
    Variant b(std::move(a));
    // This is stricter than the usual valid but unspecified state after a move: the source must
    // become Undefined, for construction and for assignment alike.
    EXPECT_EQ(a.getType(), VariantType::Undefined);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b.asString(), "payload");

    Variant c;
    c = std::move(b);
    EXPECT_EQ(b.getType(), VariantType::Undefined);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(c.asString(), "payload");
}

TEST(Variant, SelfAssignmentLeavesTheValueUnchanged) {
    Variant v("same");
    Variant& alias = v;
    // Source and destination are one object here, so an assignment that released the old value
    // before reading the new one would lose the text.
    v = alias;
    EXPECT_EQ(v.asString(), "same");
    v = std::move(alias);
    EXPECT_EQ(v.asString(), "same");
}

TEST(Variant, StringsKeepEmbeddedNul) {
    // The explicit length is needed because construction from a plain C string would stop at the
    // NUL and keep only "a".
    std::string text("a\0b", 3);
    Variant v(text);
    Variant copy(v);
    EXPECT_EQ(copy.asString().size(), 3u);
    EXPECT_EQ(copy.asString(), text);
}

TEST(Variant, JsonTextIsItsOwnKindAndCopiesItsText) {
    Variant text = Variant::jsonText(std::string("{\"a\":1}"));
    EXPECT_EQ(text.getType(), VariantType::JsonText);
    // The text accessors are not interchangeable: asString() refuses JSON text, and asJsonText()
    // refuses an ordinary string below.
    EXPECT_THROW(text.asString(), std::runtime_error);
    Variant copy(text);
    Variant moved(std::move(text));
    EXPECT_EQ(copy.asJsonText(), "{\"a\":1}");
    EXPECT_EQ(moved.asJsonText(), "{\"a\":1}");
    EXPECT_THROW(Variant("text").asJsonText(), std::runtime_error);
}

TEST(ArrayBuffer, EmptyBufferOwnsNothing) {
    char source = 'x';
    // The source pointer is valid and only the size is zero, yet getData() gives nullptr, so users
    // of a buffer must expect a null pointer when the size is 0.
    ArrayBuffer empty(&source, 0);
    EXPECT_EQ(empty.getSize(), 0u);
    EXPECT_EQ(empty.getData(), nullptr);
    ArrayBuffer copy(empty);
    EXPECT_EQ(copy.getData(), nullptr);
}

TEST(Error, DefaultsAndBridgeErrors) {
    Error plain;
    EXPECT_EQ(plain.code, "ERROR");
    EXPECT_EQ(plain.message, "Unknown error");
    Error bridge = makeBridgeError("abc");
    EXPECT_EQ(bridge.code, "PROMISE_BRIDGE_ERROR");
    EXPECT_EQ(bridge.message, "abc");
    Error copy;
    copy = bridge;
    copy = copy;
    EXPECT_EQ(copy.message, "abc");
}

TEST(Object, KeepsDuplicateKeysInInsertionOrderAndPropertiesStartWithoutFlags) {
    Object object;
    object.addProperty(ObjectProperty(Variant("k"), Variant(1.0)));
    object.addProperty(ObjectProperty(Variant("k"), Variant(2.0)));
    ASSERT_EQ(object.getProperties().size(), 2u);
    EXPECT_EQ(object.getProperties()[0].getValue().asDouble(), 1.0);
    EXPECT_EQ(object.getProperties()[1].getValue().asDouble(), 2.0);

    ObjectProperty property(Variant("key"), Variant("value"));
    EXPECT_EQ(property.getAttrs(), 0u);
    property.setAttrs(Writable | Configurable);
    // The sum 5 pins the numeric flag values, and setAttrs() takes the whole set at once.
    EXPECT_EQ(property.getAttrs(), 5u);
    ObjectProperty copy(property);
    EXPECT_EQ(copy.getAttrs(), 5u);
}

TEST(Array, HolesKeepTheirPlaceAndCostNothing) {
    Array dense;
    dense.push(Variant(1.0));
    dense.push(Variant(2.0));
    EXPECT_FALSE(dense.hasHoles());
    EXPECT_EQ(dense.length(), 2u);
    EXPECT_EQ(dense.indexAt(1), 1u);

    // Elements after a gap, then trailing holes up to the largest length there is.
    Array sparse(dense);
    // Index 7 follows index 1, so places 2 to 6 become holes and the element is stored at position
    // 2.
    EXPECT_TRUE(sparse.set(7, Variant("seven")));
    EXPECT_TRUE(sparse.set(Array::kMaxLength - 1, Variant("last")));
    sparse.setLength(Array::kMaxLength);
    EXPECT_TRUE(sparse.hasHoles());
    // size() counts stored elements, here 0, 1, 7 and the last, while length() counts places
    // including holes. Loops over elements must therefore run to size().
    EXPECT_EQ(sparse.size(), 4u);
    EXPECT_EQ(sparse.length(), Array::kMaxLength);
    const uint32_t expected[] = {0, 1, 7, Array::kMaxLength - 1};
    for (unsigned long i = 0; i < sparse.size(); ++i) {
        // indexAt() maps a storage position to an array index, for example position 2 to index 7.
        EXPECT_EQ(sparse.indexAt(i), expected[i]) << i;
    }
    EXPECT_EQ(sparse[2].asString(), "seven");

    // Indices only grow, and none reaches the length limit; a refused element is not stored.
    EXPECT_FALSE(sparse.set(3, Variant(3.0)));
    EXPECT_FALSE(sparse.set(Array::kMaxLength, Variant(3.0)));
    EXPECT_EQ(sparse.size(), 4u);

    // A copy inside a Variant keeps the holes.
    Variant copy{Variant(sparse)};
    EXPECT_EQ(copy.asArray().length(), Array::kMaxLength);
    EXPECT_EQ(copy.asArray().indexAt(3), Array::kMaxLength - 1);

    Array startsWithHole;
    // Two leading holes make the next push land at index 2, because push appends at length() and
    // not at size().
    startsWithHole.setLength(2);
    startsWithHole.push(Variant(true));
    EXPECT_EQ(startsWithHole.indexAt(0), 2u);
    EXPECT_EQ(startsWithHole.length(), 3u);
}

}  // namespace

// A Shared value is only an id; a TypedArray owns its buffer (or a Shared naming one)
// and copies deeply, keeping kind, place, length and ids.
TEST(Variant, SharedAndTypedArrayKinds) {
    Variant shared(SharedRef{7});
    EXPECT_EQ(VariantType::Shared, shared.getType());
    EXPECT_EQ(7u, shared.asShared());
    Variant sharedCopy(shared);
    EXPECT_EQ(7u, sharedCopy.asShared());
    // The accessor does not follow the reference: a Shared value has to be resolved by its id
    // elsewhere.
    EXPECT_THROW(shared.asObject(), std::runtime_error);

    const uint8_t bytes[] = {1, 2, 3, 4};
    ArrayBuffer buffer(bytes, sizeof bytes);
    // The id is set before the buffer is moved into the view, and must survive both that move and
    // the later copy.
    buffer.setId(2);
    // Byte offset 2 and length 1 describe one Int16 element covering bytes 2 and 3 of the four.
    TypedArray view(TypedArray::Int16, Variant(std::move(buffer)), 2, 1);
    view.setId(1);
    Variant value(std::move(view));
    Variant copy(value);
    const TypedArray& original = value.asTypedArray();
    const TypedArray& copied = copy.asTypedArray();
    EXPECT_NE(&original, &copied);
    EXPECT_EQ(TypedArray::Int16, copied.getKind());
    EXPECT_EQ(2u, copied.getByteOffset());
    EXPECT_EQ(1u, copied.getLength());
    EXPECT_EQ(1u, copied.getId());
    EXPECT_EQ(2u, copied.getBuffer().asArrayBuffer().getId());
    EXPECT_NE(original.getBuffer().asArrayBuffer().getData(), copied.getBuffer().asArrayBuffer().getData());
    EXPECT_EQ(0, std::memcmp(bytes, copied.getBuffer().asArrayBuffer().getData(), sizeof bytes));
    EXPECT_EQ(2u, TypedArray::elementSize(TypedArray::Int16));
    EXPECT_EQ(1u, TypedArray::elementSize(TypedArray::DataView));
    // A number outside the handled kinds yields 0, so code that divides by the element size must
    // rule that out first.
    EXPECT_EQ(0u, TypedArray::elementSize(static_cast<TypedArray::Kind>(12)));
}
