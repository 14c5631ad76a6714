// Version texts, their comparison and their printing.
#include <string>

#include <gtest/gtest.h>

#include "cdsVersion.h"

namespace {

// Preset into build before each parse, so that a build left alone can be told from one written as
// 0.
const uint32 kUnset = 0xdeadbeef;

// The odd rows fix the lenient side of the grammar. A run of dots, dashes and blanks after a dot
// separates once, so " +4.-. 5" is 4.5.0, but a blank before the dot ends the text, so "4 .5" is
// 4.0.0. A fourth number is the build and a fifth is ignored.
TEST(CdsVersion, ParseTable)
{
    struct Case {
        const char *text;
        bool readable;
        CdsVersion version;
        uint32 build;  // kUnset: left alone
    } cases[] = {
        {"3.1", true, {3, 1, 0}, kUnset},
        {"2.0.1-123456", true, {2, 0, 1}, 123456},
        {"1.0.0.5", true, {1, 0, 0}, 5},
        {"e.x.p-42", true, {0, 0, 0}, 42},
        {"e.x.p", true, {0, 0, 0}, kUnset},
        {"e.x.p.-.7", true, {0, 0, 0}, 7},
        {"e.x.pfoo", true, {0, 0, 0}, kUnset},
        {"x1", false, {}, kUnset},
        {"", true, {0, 0, 0}, kUnset},
        {"  \t", true, {0, 0, 0}, kUnset},
        {" +4.-. 5", true, {4, 5, 0}, kUnset},
        {"4 .5", true, {4, 0, 0}, kUnset},
        {"1..--2", true, {1, 2, 0}, kUnset},
        {"1.2beta", true, {1, 2, 0}, kUnset},
        {"1.x.3", true, {1, 0, 0}, kUnset},
        {"1 2", true, {1, 0, 0}, kUnset},
        {"1.2.3.4.5", true, {1, 2, 3}, 4},
        {"4294967295.4294967295.4294967295", true, {UINT32_MAX, UINT32_MAX, UINT32_MAX}, kUnset},
        // Numbers that do not fit 32 bits cannot be read rather than wrap.
        {"4294967296.0.0", false, {}, kUnset},
        {"1234567890123456789012345678901234567890.1.0", false, {}, kUnset},
        {"1.0.0.1234567890123456789012345678901234567890", false, {}, kUnset},
        {"e.x.p-1234567890123456789012345678901234567890", false, {}, kUnset},
        {"-1.0.0", false, {}, kUnset},
        {"-0.2", true, {0, 2, 0}, kUnset},
    };
    for (const Case &c : cases) {
        uint32 build = kUnset;
        CdsVersion *version = CdsVersion_Parse(c.text, &build);
        ASSERT_EQ(c.readable, version != NULL) << c.text;
        if (version != NULL) {
            EXPECT_EQ(0, CdsVersion_Compare(&c.version, version, CDS_VERSION_ALL))
                << c.text << " read as " << CdsVersion_ToString(version);
        }
        // Checked for unreadable texts too: a build number that overflows must leave the caller's
        // variable as it was.
        EXPECT_EQ(c.build, build) << c.text;
        CdsVersion_Free(version);
    }
    EXPECT_EQ(nullptr, CdsVersion_Parse(NULL, NULL));
    // A NULL build pointer means the caller does not want the number; the text must still parse.
    CdsVersion *noBuildWanted = CdsVersion_Parse("1.2.3.4", NULL);
    EXPECT_NE(nullptr, noBuildWanted);
    CdsVersion_Free(noBuildWanted);
}

TEST(CdsVersion, ToStringSharesOneBuffer)
{
    CdsVersion big = {UINT32_MAX, 0, 7};
    CdsVersion small = {3, 1, 0};
    EXPECT_STREQ("NULL", CdsVersion_ToString(NULL));
    const char *first = CdsVersion_ToString(&big);
    EXPECT_STREQ("4294967295.0.7", first);
    // Both calls return the same address, so the second overwrites the first text. A caller that
    // needs a text for longer has to copy it.
    EXPECT_EQ(first, CdsVersion_ToString(&small));
    EXPECT_STREQ("3.1.0", first);
}

// The parts mask picks what counts: 1.2.3 and 1.5.3 are equal when major and patch alone are
// compared.
TEST(CdsVersion, CompareTable)
{
    const uint32 high = 0x80000000u;  // negative if compared as signed
    struct Case {
        CdsVersion a, b;
        int parts;
        int expected;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 3}, CDS_VERSION_ALL, 0},
        {{1, 2, 3}, {1, 2, 4}, CDS_VERSION_ALL, -1},
        {{1, 3, 0}, {1, 2, 9}, CDS_VERSION_ALL, 1},
        {{2, 0, 0}, {1, 9, 9}, CDS_VERSION_ALL, 1},
        {{high, 0, 0}, {1, 0, 0}, CDS_VERSION_ALL, 1},
        {{1, high, 0}, {1, 1, 0}, CDS_VERSION_ALL, 1},
        {{1, 2, high}, {1, 2, 0}, CDS_VERSION_ALL, 1},
        {{1, 2, 3}, {1, 2, 4}, CDS_VERSION_MAJOR | CDS_VERSION_MINOR, 0},
        {{1, 2, 3}, {1, 5, 3}, CDS_VERSION_MAJOR | CDS_VERSION_PATCH, 0},
    };
    for (const Case &c : cases) {
        // Copied into a string because the shared buffer may be rewritten before the message is
        // printed.
        std::string name = CdsVersion_ToString(&c.a);
        EXPECT_EQ(c.expected, CdsVersion_Compare(&c.a, &c.b, c.parts)) << name;
        // Swapping the operands must flip the sign, which catches a comparison that is right in
        // one direction alone.
        EXPECT_EQ(-c.expected, CdsVersion_Compare(&c.b, &c.a, c.parts)) << name;
        EXPECT_EQ(c.expected,
                  CdsVersion_CompareNumbers(&c.a, c.b.major, c.b.minor, c.b.patch, c.parts))
            << name;
    }
    CdsVersion one = {1, 0, 0};
    // NULL sorts below a real version and equals another NULL.
    EXPECT_EQ(-1, CdsVersion_Compare(NULL, &one, CDS_VERSION_ALL));
    EXPECT_EQ(1, CdsVersion_Compare(&one, NULL, CDS_VERSION_ALL));
    EXPECT_EQ(0, CdsVersion_Compare(NULL, NULL, CDS_VERSION_ALL));
}

// 3.1.9 is inside although its patch is above that of max: the minor number decides first, so the
// parts are not ranged one by one.
TEST(CdsVersion, InRangeIncludesBothEnds)
{
    CdsVersion min = {3, 1, 0}, max = {3, 2, 0};
    struct Case {
        CdsVersion version;
        bool inside;
    } cases[] = {
        {{3, 1, 0}, true},  {{3, 1, 9}, true},  {{3, 2, 0}, true},
        {{3, 2, 1}, false}, {{3, 0, 9}, false}, {{4, 0, 0}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.inside, !!CdsVersion_InRange(&c.version, &min, &max, CDS_VERSION_ALL))
            << CdsVersion_ToString(&c.version);
    }
}

TEST(CdsVersion, CopyIsIndependent)
{
    CdsVersion original = {5, 6, 7};
    CdsVersion *copy = CdsVersion_Copy(&original);
    // Changing the original after the copy shows that the two share no storage.
    original.major = 9;
    EXPECT_EQ(5u, copy->major);
    EXPECT_EQ(nullptr, CdsVersion_Copy(NULL));
    CdsVersion_Free(copy);
    CdsVersion_Free(NULL);
}

}  // namespace
