#include "values/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

uint64_t Bits(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Every finite number's text reads back as the very same number, -0 included: a seeded
// mix of short decimals (the written-by-integers path), whole numbers up to 2^53 and
// beyond, and arbitrary bit patterns (subnormals, huge and tiny exponents).
TEST(JsonText, NumbersReadBackExactly) {
    std::mt19937_64 random(20261215);
    auto check = [](double value) {
        std::string text;
        appendJson(Variant(value), text);
        double back = std::strtod(text.c_str(), nullptr);
        ASSERT_EQ(Bits(value), Bits(back)) << text;
    };
    for (double fixed : {0.0, -0.0, 0.1, 0.5, -1.5, 1e21, 5e-324, 9007199254740992.0, 9007199254740993.0, 1e9,
                         999999999.999999, 123456.7890123, -0.000001, 1.7976931348623157e308}) {
        check(fixed);
    }
    std::uniform_int_distribution<int> decimals(0, 8);
    for (int i = 0; i < 200000; ++i) {
        const double scale = std::pow(10.0, decimals(random));
        check(static_cast<double>(static_cast<int64_t>(random() % 2000000000000ull) - 1000000000000ll) / scale);
        double any = 0;
        uint64_t bits = random();
        std::memcpy(&any, &bits, sizeof any);
        if (std::isfinite(any)) {
            check(any);
        }
    }
}

TEST(JsonText, StringsEscapeQuotesBackslashesAndControlCharacters) {
    std::string text;
    appendJson(Variant(std::string("a\"b\\c\n\x01\0z \xe2\x82\xac", 13)), text);
    EXPECT_EQ("\"a\\\"b\\\\c\\u000a\\u0001\\u0000z \xe2\x82\xac\"", text);
}

// Only plain containers of 16 or more values are planned as JSON; one that is not plain
// is made piece by piece while its plain children may still be JSON; a container asked
// out of turn is made piece by piece.
using Json = JsonPlan::Making;

TEST(JsonText, PlanPicksLargePlainContainers) {
    Array wide;
    for (int i = 0; i < 16; ++i) {
        wide.push(Variant(static_cast<double>(i)));
    }
    Array small;
    small.push(Variant(1.0));
    Object outer;
    outer.addProperty(ObjectProperty(Variant("wide"), Variant(wide)));
    outer.addProperty(ObjectProperty(Variant("small"), Variant(small)));
    outer.addProperty(ObjectProperty(Variant("gap"), Variant()));
    Variant value(outer);
    const Object& planned = value.asObject();
    const Array& plannedWide = planned.getProperties()[0].getValue().asArray();
    const Array& plannedSmall = planned.getProperties()[1].getValue().asArray();

    JsonPlan plan(value, false);
    EXPECT_EQ(Json::Pieces, plan.take(&planned));  // holds undefined
    EXPECT_EQ(Json::Json, plan.take(&plannedWide));
    EXPECT_EQ(Json::Pieces, plan.take(&plannedSmall));  // too few values

    JsonPlan outOfTurn(value, false);
    EXPECT_EQ(Json::Pieces, outOfTurn.take(&plannedWide));

    // Nor a container whose text would be too long.
    Array long_;
    for (int i = 0; i < 16; ++i) {
        long_.push(Variant(std::string(JsonPlan::kMaxTextBytes / 15, 'x')));
    }
    Variant longValue(std::move(long_));
    EXPECT_EQ(Json::Pieces, JsonPlan(longValue, false).take(&longValue.asArray()));

    // Where attributes matter, one property out of the ordinary keeps an object out.
    Object flagged;
    for (int i = 0; i < 16; ++i) {
        ObjectProperty property(Variant("k" + std::to_string(i)), Variant(true));
        property.setAttrs(Writable | Enumerable | Configurable);
        flagged.addProperty(std::move(property));
    }
    Variant ordinary(flagged);
    EXPECT_EQ(Json::Json, JsonPlan(ordinary, true).take(&ordinary.asObject()));
    flagged.getProperties()[3].setAttrs(Enumerable);
    Variant readOnly(flagged);
    EXPECT_EQ(Json::Pieces, JsonPlan(readOnly, true).take(&readOnly.asObject()));
    EXPECT_EQ(Json::Json, JsonPlan(readOnly, false).take(&readOnly.asObject()));
}

// Long arrays of numbers alone (NaN and the infinities too) are made from their numbers,
// and what holds one is not made from JSON; shorter ones, mixed ones and ones with holes
// are not.
TEST(JsonText, PlanPicksLongNumberArrays) {
    auto numbers = [](uint32_t count, double value) {
        Array array;
        for (uint32_t i = 0; i < count; ++i) {
            array.push(Variant(value + i));
        }
        return array;
    };
    Array long_ = numbers(JsonPlan::kMinNumbers, std::nan(""));
    Array short_ = numbers(JsonPlan::kMinNumbers - 1, 0.5);
    Array mixed = numbers(JsonPlan::kMinNumbers, 0.5);
    mixed.push(Variant("x"));
    Array holey = numbers(JsonPlan::kMinNumbers, 0.5);
    holey.set(JsonPlan::kMinNumbers + 1, Variant(1.0));
    Object outer;
    outer.addProperty(ObjectProperty(Variant("long"), Variant(long_)));
    outer.addProperty(ObjectProperty(Variant("short"), Variant(short_)));
    outer.addProperty(ObjectProperty(Variant("mixed"), Variant(mixed)));
    outer.addProperty(ObjectProperty(Variant("holey"), Variant(holey)));
    Variant value(outer);
    const auto& properties = value.asObject().getProperties();

    JsonPlan plan(value, false);
    EXPECT_EQ(Json::Pieces, plan.take(&value.asObject()));  // holds the long array
    EXPECT_EQ(Json::Numbers, plan.take(&properties[0].getValue().asArray()));
    EXPECT_EQ(Json::Json, plan.take(&properties[1].getValue().asArray()));
    EXPECT_EQ(Json::Json, plan.take(&properties[2].getValue().asArray()));
    EXPECT_EQ(Json::Pieces, plan.take(&properties[3].getValue().asArray()));

    Array deep;
    deep.push(Variant(numbers(JsonPlan::kMinNumbers, 1)));
    for (int i = 0; i < 20; ++i) {
        deep.push(Variant(1.0));
    }
    Variant deepValue(std::move(deep));
    JsonPlan deepPlan(deepValue, false);
    EXPECT_EQ(Json::Pieces, deepPlan.take(&deepValue.asArray()));
    EXPECT_EQ(Json::Numbers, deepPlan.take(&deepValue.asArray()[0].asArray()));
}

}  // namespace

// A container named again elsewhere in the value (a Shared Variant) must have an engine
// value of its own, so nothing that holds it is made from JSON, nor anything that holds
// the Shared reference; the named container itself may be.
TEST(JsonText, PlanMakesWhatHoldsSharedPartsPieceByPiece) {
    auto wide = [](uint32_t id) {
        Array array;
        array.setId(id);
        for (int i = 0; i < 16; ++i) {
            array.push(Variant(static_cast<double>(i)));
        }
        return array;
    };
    Array holder = wide(2);  // holds the shared one
    holder.push(Variant(wide(3)));
    Array referrer = wide(4);  // names it again
    referrer.push(Variant(SharedRef{3}));
    Array bystander = wide(5);
    Array outer;
    outer.setId(1);
    outer.push(Variant(std::move(holder)));
    outer.push(Variant(std::move(referrer)));
    outer.push(Variant(std::move(bystander)));
    Variant value(std::move(outer));
    const Array& made = value.asArray();

    JsonPlan plan(value, false);
    EXPECT_EQ(Json::Pieces, plan.take(&made));
    EXPECT_EQ(Json::Pieces, plan.take(&made[0].asArray()));
    EXPECT_EQ(Json::Json, plan.take(&made[0].asArray()[16].asArray()));
    EXPECT_EQ(Json::Pieces, plan.take(&made[1].asArray()));
    EXPECT_EQ(Json::Json, plan.take(&made[2].asArray()));
}
