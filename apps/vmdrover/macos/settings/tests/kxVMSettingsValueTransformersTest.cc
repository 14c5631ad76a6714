// The settings transformers as the bindings find them, by name: their answers for network
// types, numbers and texts, image paths and the disk-size curve, and for nil, negative, NaN,
// huge and wrongly typed values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "foundationText.h"
#include "foundationValues.h"
#include "kxVMSettingsValueTransformers.h"

using ns::String;

namespace {

NSNumber *N(double value)
{
    return NSNumber::numberWithDouble(value);
}

// Takes 64 bits so that values such as 1LL << 40 reach a transformer uncut.
NSNumber *I(int64 value)
{
    return NSNumber::numberWithLongLong(value);
}

std::string Show(id value)
{
    // Nil gets a text of its own, so a table can expect it and tell it from an empty string.
    return value != nullptr ? value->description() : "(nil)";
}

// Looks the transformers up by name for each test, and keeps a pool alive for the autoreleased
// numbers and strings the tables hold.
class KXVMSettingsValueTransformersTest : public testing::Test {
protected:
    // Runs before each test, so registering the same names repeatedly in one process has to work.
    void SetUp() override { KXVMSettingsRegisterValueTransformers(); }
    static NSValueTransformer *T(const char *name)
    {
        NSValueTransformer *transformer = NSValueTransformer::valueTransformerForName(name);
        // A fatal assertion cannot be used in a function that returns a value, so a missing name
        // is recorded here and null still goes back to the caller.
        EXPECT_NE(nullptr, transformer) << name;
        return transformer;
    }
    NSAutoreleasePool pool;
};

// Every one is registered under its class name and says whether it goes back.
TEST_F(KXVMSettingsValueTransformersTest, RegisteredUnderTheirNames)
{
    const struct {
        const char *name;
        bool reverse;
        const NSClassInfo *valueClass;
    } cases[] = {
        {"KXIsHostIFSupported", false, &NSNumber::Class()},
        {"KXIsHostIFUnsupported", false, &NSNumber::Class()},
        {"KXIsHostIFBridged", false, &NSNumber::Class()},
        {"KXStringFromUnsignedNumber", true, &NSString::Class()},
        {"KXStringFromUnsignedNumberMBUnits", true, &NSString::Class()},
        {"KXScaleByFour", true, &NSNumber::Class()},
        {"KXPathFromImageName", true, &NSString::Class()},
        {"KXDiskSizeTransformer", true, &NSNumber::Class()},
    };
    for (const auto &c : cases) {
        NSValueTransformer *transformer = T(c.name);
        ASSERT_NE(nullptr, transformer);
        EXPECT_STREQ(c.name, transformer->classInfo().name());
        EXPECT_EQ(c.reverse, transformer->allowsReverseTransformation()) << c.name;
        // Compares addresses, which works as long as Class() hands out the same object each time.
        EXPECT_EQ(c.valueClass, &transformer->transformedValueClass()) << c.name;
    }
}

// The network type tests, for each type, out-of-range values and nil.
TEST_F(KXVMSettingsValueTransformersTest, NetworkTypes)
{
    // Types 0 to 3 are supported, and of these 0 and 3 are bridged. The low 32 bits of 1LL << 40
    // are all zero, so cutting it to an int would make it pass for type 0; it must be refused
    // instead. A text is refused too, even one that reads as a valid type.
    const struct {
        id value;
        bool supported, bridged;
    } cases[] = {
        {I(0), true, true},           {I(1), true, false},     {I(2), true, false},
        {I(3), true, true},           {I(4), false, false},    {I(-1), false, false},
        {I(1LL << 40), false, false}, {nullptr, false, false}, {String("1"), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Show(c.value));
        auto answer = [&](const char *name) {
            auto *n = dynamic_cast<NSNumber *>(T(name)->transformedValue(c.value));
            EXPECT_NE(nullptr, n) << name;
            return n != nullptr && n->boolValue();
        };
        EXPECT_EQ(c.supported, answer("KXIsHostIFSupported"));
        // The exact opposite for every row, so nil and wrongly typed values answer true here, not
        // nil.
        EXPECT_EQ(!c.supported, answer("KXIsHostIFUnsupported"));
        EXPECT_EQ(c.bridged, answer("KXIsHostIFBridged"));
    }
}

// Numbers and their texts, both ways.
TEST_F(KXVMSettingsValueTransformersTest, NumbersAndTexts)
{
    // Texts are read from their leading digits: "256 MB" gives 256, but "MB 12" gives 0. Negative
    // texts become 0 and too large ones stop at 2147483647, the largest 32-bit signed value.
    // Scaling divides by four and cuts towards zero: 6 / 4 = 1.5 gives 1 and -6 / 4 = -1.5 gives
    // -1, where rounding down would give -2. Nil stays nil going forward, while the reverse from
    // text turns it into 0.
    const struct {
        const char *name;
        bool reverse;
        id value;
        const char *shown;
    } cases[] = {
        {"KXStringFromUnsignedNumber", false, I(512), "512"},
        {"KXStringFromUnsignedNumber", false, nullptr, "(nil)"},
        {"KXStringFromUnsignedNumberMBUnits", false, I(512), "512 MB"},
        {"KXStringFromUnsignedNumberMBUnits", false, nullptr, "(nil)"},
        {"KXStringFromUnsignedNumber", true, String("384"), "384"},
        {"KXStringFromUnsignedNumber", true, String("-12"), "0"},
        {"KXStringFromUnsignedNumber", true, String("MB 12"), "0"},
        {"KXStringFromUnsignedNumber", true, String(""), "0"},
        {"KXStringFromUnsignedNumber", true, nullptr, "0"},
        {"KXStringFromUnsignedNumber", true, String("99999999999999999999"), "2147483647"},
        {"KXStringFromUnsignedNumberMBUnits", true, String("256 MB"), "256"},
        {"KXStringFromUnsignedNumberMBUnits", true, String("-3 MB"), "0"},
        {"KXScaleByFour", false, I(6), "1"},
        {"KXScaleByFour", false, I(-6), "-1"},
        {"KXScaleByFour", false, I(8), "2"},
        {"KXScaleByFour", true, I(1), "4"},
        {"KXScaleByFour", true, I(1LL << 40), "2147483647"},
        {"KXScaleByFour", false, nullptr, "(nil)"},
        {"KXScaleByFour", false, N(NAN), "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.reverse ? " reverse " : " ") + Show(c.value));
        NSValueTransformer *t = T(c.name);
        // Comparing the shown texts lets one table cover number, text and nil results.
        EXPECT_EQ(c.shown, Show(c.reverse ? t->reverseTransformedValue(c.value)
                                          : t->transformedValue(c.value)));
    }
}

// The disk-size curve at its sample points, odd through 0, and back again.
TEST_F(KXVMSettingsValueTransformersTest, DiskSizeCurve)
{
    NSValueTransformer *t = T("KXDiskSizeTransformer");
    const struct {
        double size, position;
    } cases[] = {{0, 0}, {1, 9.3225}, {8, 73.175}, {100, 466.58}, {950, 946.51}, {-1, -9.3225}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        auto *position = dynamic_cast<NSNumber *>(t->transformedValue(N(c.size)));
        ASSERT_NE(nullptr, position);
        // The expected positions are rounded, to two decimals for the larger ones, so half a unit
        // of that last place is allowed.
        EXPECT_NEAR(c.position, position->doubleValue(), 0.005);
        // Goes back from the computed position, not the rounded one in the table, so the round
        // trip can be held to a much tighter limit. That limit grows with the size: 1e-9 for 0,
        // about 9.5e-7 for 950.
        auto *size = dynamic_cast<NSNumber *>(t->reverseTransformedValue(position));
        ASSERT_NE(nullptr, size);
        EXPECT_NEAR(c.size, size->doubleValue(), 1e-9 * (1 + std::fabs(c.size)));
    }
    // Values the slider cannot stand for come out neutral, never NaN or infinite.
    for (double bad : {(double)NAN, std::numeric_limits<double>::infinity(), 1e308}) {
        SCOPED_TRACE(bad);
        // 1e308 is itself finite, but scaling or raising it can overflow, so the result is checked
        // and not just the input. Both directions have to hold.
        auto *back = dynamic_cast<NSNumber *>(t->reverseTransformedValue(N(bad)));
        ASSERT_NE(nullptr, back);
        EXPECT_TRUE(std::isfinite(back->doubleValue()));
        auto *forward = dynamic_cast<NSNumber *>(t->transformedValue(N(bad)));
        ASSERT_NE(nullptr, forward);
        EXPECT_TRUE(std::isfinite(forward->doubleValue()));
    }
    // Nil and texts give nil, unlike the bad numbers above, which still give a number. The text
    // "8" is not converted.
    EXPECT_EQ(nullptr, t->transformedValue(nullptr));
    EXPECT_EQ(nullptr, t->reverseTransformedValue(String("8")));
}

// An image name has no path when the application has no such image; a path goes back to the
// name.
TEST_F(KXVMSettingsValueTransformersTest, ImagePaths)
{
    NSValueTransformer *t = T("KXPathFromImageName");
    EXPECT_EQ(nullptr, t->transformedValue(nullptr));
    EXPECT_EQ(nullptr, t->transformedValue(String("no-such-image-anywhere")));
    EXPECT_EQ(nullptr, t->transformedValue(I(3)));
    // Going back keeps the last path component without its extension. In "/a.b/noext" the dot
    // belongs to the folder, so nothing is cut from the name.
    const struct {
        const char *path, *name;
    } cases[] = {
        {"/App/Contents/Resources/settings-category-harddisk.png", "settings-category-harddisk"},
        {"icon.tiff", "icon"},
        {"/a.b/noext", "noext"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.name, Show(t->reverseTransformedValue(String(c.path)))) << c.path;
    }
}

}  // namespace
