// What one reading of a value (either engine's) may take, and how it ends when the value
// cannot cross whole: the budget of values, of buffer bytes and of string bytes (which
// every reader of strings asks, spendStringBytes, before it copies one), the depth limit, the
// ids of the containers met, and the one failure record. Engine-free: the host-side and
// the script-side readers each hold one and ask it before every step.
#ifndef KESTREL_VALUES_READING_POLICY_H
#define KESTREL_VALUES_READING_POLICY_H

#include <cstdint>
#include <string>

#include "bridge/error.h"
#include "common/log.h"
#include "values/value_limits.h"

class ReadingPolicy {
public:
    // reader names the conversion in log lines (". fromNAPIValue").
    explicit ReadingPolicy(const char* reader) : reader(reader) {}

    // Counts cost against the budget (value_limits.h); false, and failed, past it.
    bool spend(size_t cost) {
        if (!hasFailed && cost <= budget - spent) {
            spent += cost;
            return true;
        }
        failTooLarge();
        return false;
    }

    // A hole read as a value costs nothing after all.
    void refund(size_t cost) {
        if (!hasFailed && cost <= spent) {
            spent -= cost;
        }
    }

    // Whether count more values could still be read: a key or element list longer than
    // that fails the conversion before any of it is read.
    bool roomFor(size_t count) {
        if (!hasFailed && count <= budget - spent) {
            return true;
        }
        failTooLarge();
        return false;
    }

    // How many more values could be read; what an array reserves room for.
    size_t left() const { return budget - spent; }

    // Counts a buffer's bytes, before they are copied.
    bool spendBytes(uint64_t bytes) {
        if (!hasFailed && bytes <= byteBudget - bytesSpent) {
            bytesSpent += bytes;
            return true;
        }
        fail(kErrorCodeValueTooLarge,
             "value too large to cross whole: more than " + std::to_string(byteBudget) + " bytes of buffers");
        return false;
    }

    // Counts a string's UTF-8 bytes, before they are copied: every string of a value
    // (a property name too) and every occurrence of one. Whoever copies a string out of
    // an engine into a crossing asks this first, with the byte length the engine told.
    bool spendStringBytes(uint64_t bytes) {
        if (!hasFailed && bytes <= stringBudget - stringBytesSpent) {
            stringBytesSpent += bytes;
            return true;
        }
        fail(kErrorCodeValueTooLarge,
             "value too large to cross whole: more than " + std::to_string(stringBudget) + " bytes of strings");
        return false;
    }

    // A copy that found no memory: the value does not cross, as one past a limit.
    void failNoMemory(const std::string& what) {
        fail(kErrorCodeValueTooLarge, "value too large to cross whole: no memory for " + what);
    }

    // One level deeper into a container; false, and failed, past kMaxValueDepth.
    bool enter() {
        if (depth >= kMaxValueDepth) {
            fail(kErrorCodeValueTooLarge,
                 "value nested deeper than " + std::to_string(kMaxValueDepth) + " levels cannot cross");
            return false;
        }
        ++depth;
        return true;
    }
    void leave() { --depth; }

    // The id of the next container met for the first time: 1, 2, 3, ...
    uint32_t newId() { return ++lastId; }
    // Whether a number an engine's identity table gave back names a container this
    // reading gave an id (the table lives in the engine, where the value's own code
    // might reach it).
    bool isId(double number) const { return number >= 1 && number <= lastId && number == uint32_t(number); }

    // Ends the conversion: the first failure is the one reported. The side that sent
    // the value is told (a throw or a rejection with the code), so the line is written
    // below error level.
    void fail(const char* code, const std::string& message) {
        if (!hasFailed) {
            hasFailed = true;
            failureRecord = Error(code, message);
            KESTREL_LOG_INFO("%{public}s: %{public}s", reader, message.c_str());
        }
    }

    bool failed() const { return hasFailed; }
    const Error& failure() const { return failureRecord; }

private:
    void failTooLarge() {
        fail(kErrorCodeValueTooLarge, "value too large to cross whole: more than " + std::to_string(budget) +
                                          " units (a value 1, an object or array " +
                                          std::to_string(kContainerCost + 1) + ")");
    }

    const char* reader;
    const size_t budget = maxValueCost();
    size_t spent = 0;
    const uint64_t byteBudget = maxValueBytes();
    uint64_t bytesSpent = 0;
    const uint64_t stringBudget = maxStringBytes();
    uint64_t stringBytesSpent = 0;
    unsigned depth = 0;
    uint32_t lastId = 0;
    bool hasFailed = false;
    Error failureRecord;
};

#endif
