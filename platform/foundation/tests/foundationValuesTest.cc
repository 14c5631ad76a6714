// Numbers beyond the int range, arrays of any objects and the look-up of dictionary keys.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "cfRuntime.h"
#include "foundationValues.h"

namespace {

TEST(FoundationValuesTest, LongLongNumbersKeepTheirValue)
{
    NSAutoreleasePool pool;
    // The cast comes before the addition, as INT_MAX + 1 in plain int would overflow. That row is
    // the first value above the int range.
    const int64 cases[] = {0, -1, (int64)INT_MAX + 1, (int64)1 << 40, INT64_MIN, INT64_MAX};
    for (int64 value : cases) {
        NSNumber *number = NSNumber::numberWithLongLong(value);
        EXPECT_EQ(value, number->longLongValue());
        EXPECT_EQ(std::to_string(value), number->description());
        EXPECT_EQ(value != 0, number->boolValue());
    }
    // intValue holds a larger number at the limit instead of cutting off its high bits; the low 32
    // bits of 1 << 40 are all zero, so cutting would give 0.
    EXPECT_EQ(INT_MAX, NSNumber::numberWithLongLong((int64)1 << 40)->intValue());
    EXPECT_EQ(1, NSNumber::numberWithBool(true)->longLongValue());
}

TEST(FoundationValuesTest, DoubleNumbersKeepTheirValueAndIntegersReadAsDoubles)
{
    NSAutoreleasePool pool;
    // The comparison is exact. 1e300 lies beyond the range of float and 0.45 would change if
    // rounded to it, so the value has to be kept as a double.
    for (double value : {0.45, -2.5, 1e300}) {
        EXPECT_EQ(value, NSNumber::numberWithDouble(value)->doubleValue());
    }
    // NaN is not equal to itself, so EXPECT_EQ cannot test it. Casting it to int is undefined in
    // C++, so intValue needs a case of its own, which gives 0.
    EXPECT_TRUE(std::isnan(NSNumber::numberWithDouble(NAN)->doubleValue()));
    EXPECT_EQ(0, NSNumber::numberWithDouble(NAN)->intValue());
    EXPECT_EQ(-7.0, NSNumber::numberWithInt(-7)->doubleValue());
    EXPECT_EQ(1.0, NSNumber::numberWithBool(true)->doubleValue());
}

TEST(FoundationValuesTest, AMutableArrayHoldsAnyObjectAndSerialisesItsValues)
{
    NSAutoreleasePool pool;
    NSMutableArray *array = NSMutableArray::array();
    auto *plain = new NSObject;
    array->addObject(NSString::stringWithUTF8String("a"));
    array->addObject(plain);
    // Adding nil does nothing, so four calls leave three elements and the number 2 sits at index
    // 2.
    array->addObject(nil);
    array->addObject(NSNumber::numberWithInt(2));
    EXPECT_EQ(3, array->count());
    EXPECT_EQ(plain, array->objectAtIndex(1));
    // One reference from new and one held by the array.
    EXPECT_EQ(2, plain->retainCount());
    // An index past the end or below zero gives nil and does not raise.
    EXPECT_EQ(nullptr, array->objectAtIndex(3));
    EXPECT_EQ(nullptr, array->objectAtIndex(-1));
    // The way through a property list drops the plain object, which has no form there. The number
    // moves up from index 2 to 1 and two values remain.
    auto *values =
        static_cast<NSArray *>(NSObjectFromPropertyList(NSPropertyListFromObject(array)));
    ASSERT_EQ(2, values->count());
    EXPECT_EQ("a", values->objectAtIndex(0)->description());
    EXPECT_EQ("2", values->objectAtIndex(1)->description());
    plain->release();
}

// A key is found by its text: only among string keys, and not at all in a dictionary whose keys
// are plain pointers.
TEST(FoundationValuesTest, DictionaryKeysAreFoundByTheirText)
{
    NSAutoreleasePool pool;
    // Builds the same three entries each time and varies only how keys are compared, so a
    // difference between the two dictionaries comes from the key callbacks alone.
    auto make = [](const CFDictionaryKeyCallBacks *keyCallBacks) {
        CFMutableDictionaryRef d =
            CFDictionaryCreateMutable(NULL, 0, keyCallBacks, &kCFTypeDictionaryValueCallBacks);
        int64 one = 1;
        CFNumberRef number = CFNumberCreate(NULL, kCFNumberSInt64Type, &one);
        CFDictionarySetValue(d, number, kCFBooleanTrue);  // "1" is not this key
        CFRelease(number);
        CFDictionarySetValue(d, CFSTR("gr\xc3\xbc\xc3\x9f"), kCFBooleanFalse);
        CFDictionarySetValue(d, CFSTR("name"), CFSTR("ping"));
        auto *dict = static_cast<NSDictionary *>(NSObjectFromPropertyList(d));
        CFRelease(d);
        return dict;
    };
    NSDictionary *typed = make(&kCFTypeDictionaryKeyCallBacks);
    // With no key callbacks the dictionary compares keys by address. A look-up by text then finds
    // nothing, although "name" was stored.
    NSDictionary *pointers = make(NULL);
    const struct {
        const char *name;
        NSDictionary *dict;
        const char *key;
        // The false value reads as "0", which keeps a key found with the value false apart from a
        // key not found. In the row with "\xc3" the key is a lead byte without its second byte, so
        // no string can be made of it.
        const char *found;  // the value's description, or null for nil
    } cases[] = {
        {"a string key", typed, "name", "ping"},
        {"a key beyond ASCII", typed, "gr\xc3\xbc\xc3\x9f", "0"},
        {"a prefix of a key", typed, "nam", nullptr},
        {"the text of a number key", typed, "1", nullptr},
        {"no UTF-8", typed, "\xc3", nullptr},
        {"no key", typed, nullptr, nullptr},
        {"keys compared by address", pointers, "name", nullptr},
    };
    for (const auto &c : cases) {
        id value = c.dict->objectForKey(c.key);
        if (c.found == nullptr) {
            EXPECT_EQ(value, nullptr) << c.name;
        } else {
            ASSERT_NE(value, nullptr) << c.name;
            EXPECT_EQ(value->description(), c.found) << c.name;
        }
    }
}

}  // namespace
