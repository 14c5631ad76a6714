/*
 * Checks the product state through its public functions: defaults, replacement, derived texts,
 * version parsing, and the serialised form in both directions. The state is global to the process,
 * so the fixture resets it before and after each test. Tests that read it back after Set or
 * Deserialize also cover the caches, since a stale one would show the earlier texts. Expected
 * serialised texts are spelled out in full, which fixes the field order and the escape format.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "productState.h"

namespace {

// Copies a heap string returned by the module and frees it, so a comparison can use the result
// directly without leaking it.
std::string Take(char *s)
{
    std::string copy(s);
    free(s);
    return copy;
}

class ProductStateTest : public ::testing::Test {
protected:
    // The reset before the test matters as well: state left by other code in the same process
    // would hide the defaults.
    void SetUp() override { ProductState_Reset(); }
    void TearDown() override { ProductState_Reset(); }
};

TEST_F(ProductStateTest, DefaultsBeforeAnySet)
{
    EXPECT_EQ(ProductState_GetProduct(), PRODUCT_TRESTLE);
    EXPECT_STREQ(ProductState_GetName(), "Ombrix Halvar");
    EXPECT_STREQ(ProductState_GetVersion(), "3.0.0");
    EXPECT_EQ(ProductState_GetBuildNumber(), (unsigned int)OMBRIX_BUILD_NUMBER);
    EXPECT_EQ(ProductState_GetCapabilities(), 0u);
    // The default product has bit 1, which the first mask contains and the second, 2|16, does not.
    EXPECT_TRUE(ProductState_IsProduct(PRODUCT_TRESTLE | PRODUCT_SERVER));
    EXPECT_FALSE(ProductState_IsProduct(PRODUCT_SERVER | PRODUCT_TOOLS));

    // Minor and patch start at 9 so that the expected zeros prove they were written.
    unsigned int major = 0, minor = 9, patch = 9;
    ProductState_GetVersionNumber(&major, &minor, &patch);
    EXPECT_EQ(major, 3u);
    EXPECT_EQ(minor, 0u);
    EXPECT_EQ(patch, 0u);
}

TEST_F(ProductStateTest, SetReplacesEverythingAndResetRestoresDefaults)
{
    // The capability value is 2 to the power 32, which needs more than 32 bits.
    ProductState_Set(PRODUCT_TOOLS, "Tools", "1.2.3", 12, 0x100000000ULL);
    EXPECT_EQ(ProductState_GetProduct(), PRODUCT_TOOLS);
    EXPECT_STREQ(ProductState_GetName(), "Tools");
    // This fills the full-version cache, so the same check after the second Set would fail if that
    // cache survived.
    EXPECT_STREQ(ProductState_GetFullVersion(), "1.2.3 build-00012");

    ProductState_Set(PRODUCT_GENERIC, "Other", "2.0", 0, 0);
    EXPECT_EQ(ProductState_GetProduct(), PRODUCT_TRESTLE) << "product 0 means the default";
    EXPECT_EQ(ProductState_GetBuildNumber(), 0u) << "a build number of 0 is a set number";
    EXPECT_STREQ(ProductState_GetFullVersion(), "2.0 build-00000") << "caches are cleared";

    // The module's own texts may be passed back in.
    ProductState_Set(PRODUCT_SERVER, ProductState_GetName(), ProductState_GetVersion(), 5, 0);
    EXPECT_STREQ(ProductState_GetName(), "Other");
    EXPECT_STREQ(ProductState_GetVersion(), "2.0");

    ProductState_Reset();
    EXPECT_STREQ(ProductState_GetName(), "Ombrix Halvar");
    EXPECT_EQ(ProductState_GetBuildNumber(), (unsigned int)OMBRIX_BUILD_NUMBER);
}

TEST_F(ProductStateTest, DerivedTexts)
{
    ProductState_Set(PRODUCT_TRESTLE, "Ombrix Halvar", "3.0.0", 12, 0);
    EXPECT_STREQ(ProductState_GetBuildNumberString(), "build-00012");
    EXPECT_STREQ(ProductState_GetFullVersion(), "3.0.0 build-00012");
    EXPECT_STREQ(ProductState_GetRegistryPath(), "SOFTWARE\\Ombrix, Inc.\\Ombrix Halvar");
    // EXPECT_EQ on two char pointers compares addresses, not texts: both calls must return the
    // same copy.
    EXPECT_EQ(ProductState_GetFullVersion(), ProductState_GetFullVersion()) << "cached";

    // Seven digits are more than the padding width, and none may be cut off.
    ProductState_Set(PRODUCT_TRESTLE, "X", "3.0.0", 1234567, 0);
    EXPECT_STREQ(ProductState_GetBuildNumberString(), "build-1234567");
}

TEST_F(ProductStateTest, VersionNumbers)
{
    // Parsing stops at the first part that is not a number and leaves the rest 0: "12.5" has no
    // patch, and "2.x.1" loses its final 1 as well. "beta" gives no number at all.
    const struct {
        const char *version;
        unsigned int major, minor, patch;
    } cases[] = {
        {"e.x.p", 7, 0, 0}, {"3.1.4", 3, 1, 4}, {"12.5", 12, 5, 0},
        {"9", 9, 0, 0},     {"beta", 0, 0, 0},  {"2.x.1", 2, 0, 0},
    };
    for (const auto &c : cases) {
        ProductState_Set(PRODUCT_TRESTLE, "N", c.version, 1, 0);
        // 99 occurs in no row, so an output left unwritten shows up.
        unsigned int major = 99, minor = 99, patch = 99;
        ProductState_GetVersionNumber(&major, &minor, &patch);
        EXPECT_EQ(major, c.major) << c.version;
        EXPECT_EQ(minor, c.minor) << c.version;
        EXPECT_EQ(patch, c.patch) << c.version;
        // Each out pointer is optional, even all three at once.
        ProductState_GetVersionNumber(NULL, NULL, NULL);
    }
}

TEST_F(ProductStateTest, SerializeEscapesSemicolonsAndHashes)
{
    // The name contains the field separator, and the capabilities are the largest 64-bit number,
    // which must print unsigned and in full.
    ProductState_Set(PRODUCT_TRESTLE, "A;B", "1.0", 77, 18446744073709551615ULL);
    // In "A#3BB" the escape is "#3B"; the last B is the letter that followed the semicolon.
    EXPECT_EQ(Take(ProductState_Serialize(PRODUCTSTATE_FLAG_PRODUCT | PRODUCTSTATE_FLAG_NAME |
                                          PRODUCTSTATE_FLAG_VERSION)),
              "product=1;name=A#3BB;version=1.0;");
    EXPECT_EQ(Take(ProductState_Serialize(PRODUCTSTATE_FLAG_BUILDNUMBER |
                                          PRODUCTSTATE_FLAG_CAPABILITIES)),
              "buildnumber=77;capabilities=18446744073709551615;");
    EXPECT_EQ(Take(ProductState_Serialize(PRODUCTSTATE_FLAG_NONE)), "");
    EXPECT_EQ(Take(ProductStateEscapeValue("k", "a#b=c;")), "k=a#23b=c#3B;");
    // "#zz" has no hex digits and the last "#" has nothing after it; both stay as they are.
    EXPECT_EQ(Take(ProductStateUnescapeValue("a#23b=c#3B#zz#")), "a#b=c;#zz#");
}

TEST_F(ProductStateTest, RoundTrip)
{
    const unsigned int all = PRODUCTSTATE_FLAG_PRODUCT | PRODUCTSTATE_FLAG_NAME |
                             PRODUCTSTATE_FLAG_VERSION | PRODUCTSTATE_FLAG_BUILDNUMBER |
                             PRODUCTSTATE_FLAG_CAPABILITIES;
    // The name holds all three characters with a meaning in the format. '=' is not escaped and
    // survives because only the first one in a field separates.
    ProductState_Set(PRODUCT_SERVER, "Name;with#odd=chars", "1.0;beta", 4242, 0xFFFF0000FFFFULL);
    std::string state = Take(ProductState_Serialize(all));

    // Without this reset the checks below would pass on the values still in place from Set.
    ProductState_Reset();
    EXPECT_EQ(ProductState_Deserialize(state.c_str()), all);
    EXPECT_EQ(ProductState_GetProduct(), PRODUCT_SERVER);
    EXPECT_STREQ(ProductState_GetName(), "Name;with#odd=chars");
    EXPECT_STREQ(ProductState_GetVersion(), "1.0;beta");
    EXPECT_EQ(ProductState_GetBuildNumber(), 4242u);
    EXPECT_EQ(ProductState_GetCapabilities(), 0xFFFF0000FFFFULL);
    // Serialising again must give the identical text, so a state can be handed on repeatedly
    // without changing.
    EXPECT_EQ(Take(ProductState_Serialize(all)), state);
}

TEST_F(ProductStateTest, DeserializeTakesOnlyWhatItFinds)
{
    // Each field differs from its default, so a kept value cannot be mistaken for a fallback.
    ProductState_Set(PRODUCT_TOOLS, "Old", "9.9", 3, 5);
    // The returned flags name just the three fields present; build number and capabilities are
    // checked below for their old values.
    EXPECT_EQ(ProductState_Deserialize("product=1;name=A#3BB;version=1.0;"),
              (unsigned int)(PRODUCTSTATE_FLAG_PRODUCT | PRODUCTSTATE_FLAG_NAME |
                             PRODUCTSTATE_FLAG_VERSION));
    EXPECT_STREQ(ProductState_GetName(), "A;B");
    EXPECT_EQ(ProductState_GetBuildNumber(), 3u) << "fields not given keep their values";
    EXPECT_EQ(ProductState_GetCapabilities(), 5u);
}

TEST_F(ProductStateTest, DeserializeIgnoresGarbage)
{
    // Each row holds a text and the flags it should return. The numeric rows cover signs, blanks,
    // hex, trailing letters and values one past the limit: 4294967296 for 32 bits and
    // 18446744073709551616 for 64.
    const struct {
        const char *state;
        unsigned int flags;
    } cases[] = {
        {"", 0},
        {";;;", 0},
        {"name=;", 0},        // empty value
        {"name;version", 0},  // no '='
        {"colour=blue;", 0},  // unknown key
        {"Name=X;", 0},       // keys are compared exactly
        {"product=abc;", 0},  // not a number
        {"product=-1;", 0},
        {"product= 1;", 0},
        {"buildnumber=4294967296;", 0},  // past 32 bits
        {"buildnumber=0x10;", 0},
        {"capabilities=18446744073709551616;", 0},
        {"capabilities=12junk;", 0},
        {"\x01\xff=\x80;=;==;", 0},
        {"name==x;", PRODUCTSTATE_FLAG_NAME},  // the value is "=x"
        {"garbage;buildnumber=8;more garbage", PRODUCTSTATE_FLAG_BUILDNUMBER},
    };
    for (const auto &c : cases) {
        // Set again for each row, so a field accepted in one row cannot affect the next.
        ProductState_Set(PRODUCT_TOOLS, "Old", "9.9", 3, 5);
        EXPECT_EQ(ProductState_Deserialize(c.state), c.flags) << c.state;
        // One row does supply a name; its value is checked after the loop.
        if (!(c.flags & PRODUCTSTATE_FLAG_NAME)) {
            EXPECT_STREQ(ProductState_GetName(), "Old") << c.state;
        }
        // No row carries a valid version, product or capabilities field, so these hold for the
        // whole table.
        EXPECT_STREQ(ProductState_GetVersion(), "9.9") << c.state;
        EXPECT_EQ(ProductState_GetProduct(), PRODUCT_TOOLS) << c.state;
        EXPECT_EQ(ProductState_GetCapabilities(), 5u) << c.state;
    }
    ProductState_Deserialize("name==x;");
    EXPECT_STREQ(ProductState_GetName(), "=x");
    ProductState_Deserialize("buildnumber=8;");
    EXPECT_EQ(ProductState_GetBuildNumber(), 8u);
    // The largest 32-bit value is accepted although it is no single named product. All its bits
    // are set, so a mask with any product bit matches it.
    EXPECT_EQ(ProductState_Deserialize("product=4294967295;"),
              (unsigned int)PRODUCTSTATE_FLAG_PRODUCT);
    EXPECT_EQ((uint32)ProductState_GetProduct(), UINT32_MAX);
    EXPECT_TRUE(ProductState_IsProduct(PRODUCT_ZUNDA));
}

}  // namespace
