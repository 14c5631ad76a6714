/*
 * Drives a number formatter both ways, from text to number and back, through tables of cases. The
 * first test fixes one format, a range of 1 to 100 and whole numbers, checks the object and
 * message returned for each text, then reuses the same formatter with other formats. The second
 * makes a new formatter per row, so separators set for one row cannot carry over to the next.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundationNumberFormatter.h"

TEST(NSNumberFormatter, ReadsWithinBoundsAndWritesByTheFormat)
{
    NSAutoreleasePool pool;
    auto *f = new NSNumberFormatter;
    f->setFormat("##0");
    f->setMinimum(NSNumber::numberWithInt(1));
    f->setMaximum(NSNumber::numberWithInt(100));
    f->setAllowsFloats(false);
    struct Case {
        const char *text;
        bool ok;
        double value;
        const char *error;
    } cases[] = {
        {"1", true, 1, nullptr},
        {" 100 ", true, 100, nullptr},
        {"0", false, 0, "The value is too small."},
        {"101", false, 0, "The value is too large."},
        {"2.5", false, 0, "The value must be a whole number."},
        {"", false, 0, "The value is not a valid number."},
        {"12abc", false, 0, "The value is not a valid number."},
        {"nan", false, 0, "The value is not a valid number."},
        {"1e999", false, 0, "The value is not a valid number."},
    };
    for (const Case &c : cases) {
        // Starting from a non-null object shows that a refusal overwrites it with null instead of
        // leaving the old value.
        id object = NSNumber::numberWithInt(-7);
        NSString *error = nullptr;
        EXPECT_EQ(c.ok, f->getObjectValue(&object, NSString::stringWithUTF8String(c.text), &error))
            << c.text;
        if (c.ok) {
            ASSERT_NE(nullptr, object) << c.text;
            EXPECT_EQ(c.value, NSNumberDoubleValue(static_cast<NSNumber *>(object))) << c.text;
            EXPECT_EQ(nullptr, error) << c.text;
        } else {
            EXPECT_EQ(nullptr, object) << c.text;
            ASSERT_NE(nullptr, error) << c.text;
            EXPECT_EQ(c.error, error->UTF8String()) << c.text;
            EXPECT_EQ(nullptr, f->numberFromString(NSString::stringWithUTF8String(c.text)));
        }
    }
    // Null text and null out pointers together must yield false, without a write through either
    // pointer.
    EXPECT_FALSE(f->getObjectValue(nullptr, nullptr, nullptr));

    struct Written {
        const char *format;
        double value;
        const char *text;
    } written[] = {{"##0", 42.4, "42"}, {"###.00", 3.14159, "3.14"}, {"", 2.5, "2.5"}};
    // The range and the whole-number rule set above are still in force, yet 2.5 is written as
    // "2.5": they bind reading, not writing.
    for (const Written &w : written) {
        f->setFormat(w.format);
        EXPECT_EQ(w.text, f->stringFromNumber(NSNumberWithDouble(w.value))->UTF8String());
    }
    EXPECT_EQ(nullptr, f->stringFromNumber(nullptr));
    f->release();
}

// A decimal comma with points grouping, and a point with commas grouping.
TEST(NSNumberFormatter, TheLocaleSeparatorsAreReadAndWritten)
{
    NSAutoreleasePool pool;
    // Grouping characters are dropped even where they split off no three digits, so "1,5" with a
    // comma as grouping reads as 15. '\0' means no grouping: "1.5" is then still read as 1.5
    // beside a decimal comma, while "1,5" is refused under a decimal point.
    const struct {
        char decimal, grouping;
        const char *text;
        double value;  // NAN when refused
        const char *written;
    } cases[] = {
        {',', '.', "1.234,5", 1234.5, "1234,50"}, {',', '.', "0,25", 0.25, "0,25"},
        {',', '\0', "1.5", 1.5, "1,50"},          {'.', ',', "1,234.5", 1234.5, "1234.50"},
        {'.', ',', "1,5", 15, "15.00"},           {'.', '\0', "1,5", NAN, nullptr},
    };
    for (const auto &c : cases) {
        auto f = NSHolder<NSNumberFormatter>::Adopt(new NSNumberFormatter);
        f->setFormat("#.00");
        f->setDecimalSeparator(c.decimal);
        f->setGroupingSeparator(c.grouping);
        NSNumber *read = f->numberFromString(NSString::stringWithUTF8String(c.text));
        // NAN compares unequal even to itself, so the refused row has to be found with isnan.
        if (std::isnan(c.value)) {
            EXPECT_EQ(nullptr, read) << c.text;
            continue;
        }
        ASSERT_NE(nullptr, read) << c.text;
        EXPECT_DOUBLE_EQ(c.value, NSNumberDoubleValue(read)) << c.text;
        EXPECT_EQ(c.written, f->stringFromNumber(read)->UTF8String()) << c.text;
    }
}
