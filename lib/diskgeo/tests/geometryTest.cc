/*
 * Checks the three geometry rules with tables of capacities, mostly in pairs on either side of a
 * boundary between rows. Each parameterized suite calls one rule per case and compares the fields
 * it fills in. A death test covers the legacy rule's unknown kind.
 */
#include <gtest/gtest.h>

#include "geometry.h"

namespace {

// Shared by the default and the firmware suites. The firmware rule has neither an alignment
// argument nor a result, so hostAligned and result are not read there.
struct GeoCase {
    int32 adapter;
    uint64 capacity;
    bool hostAligned;
    bool result;
    uint32 cylinders, heads, sectors;
};

// GoogleTest finds this overload through the parameter's namespace and uses it to describe a
// failing case.
void PrintTo(const GeoCase &c, std::ostream *os)
{
    *os << "adapter " << c.adapter << " capacity " << c.capacity << (c.hostAligned ? " aligned" : "");
}

class DefaultRule : public testing::TestWithParam<GeoCase> {};

TEST_P(DefaultRule, GivesTheTableGeometry)
{
    const GeoCase &c = GetParam();
    // Starting from 7s shows that each field is written, also for capacity 0, where the call
    // returns FALSE but must still give 0/1/1.
    DiskGeometry geo = {7, 7, 7};
    EXPECT_EQ(DiskGeo_FromCapacity(c.adapter, c.capacity, c.hostAligned, &geo), (Bool)c.result);
    EXPECT_EQ(geo.cylinders, c.cylinders);
    EXPECT_EQ(geo.heads, c.heads);
    EXPECT_EQ(geo.sectors, c.sectors);
}

// The large SCSI values sit at the cylinder limit: 30666066493439 / 14280 gives 2147483647, and
// one sector more moves to 63 sectors per track with 1908874353 cylinders. 34499324789055 is
// exactly 2147483647 * 16065, the first capacity to reach the limit there.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, DefaultRule,
    testing::Values(GeoCase{1, 0, false, false, 0, 1, 1}, GeoCase{3, 0, true, false, 0, 1, 1},
                    GeoCase{1, 62, false, true, 1, 1, 62}, GeoCase{1, 63, false, true, 1, 1, 63},
                    GeoCase{1, 1007, false, true, 1, 15, 63},
                    GeoCase{1, 1008, false, true, 1, 16, 63},
                    GeoCase{1, 16514063, false, true, 16382, 16, 63},
                    GeoCase{1, 16514064, false, true, 16383, 16, 63},
                    GeoCase{1, 1ull << 33, true, true, 16383, 16, 63},
                    GeoCase{2, 31, false, true, 1, 1, 31}, GeoCase{2, 32, false, true, 1, 1, 32},
                    GeoCase{2, 2047, false, true, 1, 63, 32},
                    GeoCase{2, 2048, false, true, 1, 64, 32},
                    GeoCase{2, 2097151, false, true, 1023, 64, 32},
                    GeoCase{2, 2097152, false, true, 512, 128, 32},
                    GeoCase{0, 4194303, false, true, 1023, 128, 32},
                    GeoCase{3, 4194303, true, true, 1023, 128, 32},
                    GeoCase{3, 4194304, false, true, 261, 255, 63},
                    GeoCase{3, 4194304, true, true, 293, 255, 56},
                    GeoCase{2, 30666066493439ull, true, true, 2147483647, 255, 56},
                    GeoCase{2, 30666066493440ull, true, true, 1908874353, 255, 63},
                    GeoCase{2, 34499324789055ull, false, true, 2147483647, 255, 63},
                    GeoCase{2, ~0ull, false, true, 2147483647, 255, 63}));

class BiosRule : public testing::TestWithParam<GeoCase> {};

TEST_P(BiosRule, GivesTheTranslatedGeometry)
{
    const GeoCase &c = GetParam();
    DiskGeometry geo = {};
    DiskGeo_BiosFromCapacity(c.adapter, c.capacity, &geo);
    EXPECT_EQ(geo.cylinders, c.cylinders);
    EXPECT_EQ(geo.heads, c.heads);
    EXPECT_EQ(geo.sectors, c.sectors);
}

// One sector past 1032192 doubles the heads: 1032193 / 2016 gives 512 cylinders in place of 1024.
// 16450560 is 1024 * 16065, where the cylinder count reaches its cap.
INSTANTIATE_TEST_SUITE_P(Boundaries, BiosRule,
                         testing::Values(GeoCase{1, 1032192, false, true, 1024, 16, 63},
                                         GeoCase{1, 1032193, false, true, 512, 32, 63},
                                         GeoCase{1, 2064384, false, true, 1024, 32, 63},
                                         GeoCase{1, 4128768, false, true, 1024, 64, 63},
                                         GeoCase{1, 8257536, false, true, 1024, 128, 63},
                                         GeoCase{1, 16450559, false, true, 1023, 255, 63},
                                         GeoCase{1, 16450560, false, true, 1024, 255, 63},
                                         GeoCase{1, 1ull << 40, false, true, 1024, 255, 63},
                                         // SCSI never takes the host-aligned row.
                                         GeoCase{2, 4194304, false, true, 261, 255, 63}));

// total is the sector count the rule reports next to the geometry; it need not equal the product
// of the three fields.
struct LegacyCase {
    int32 kind;
    uint64 capacity;
    bool result;
    uint32 total;
    uint32 cylinders, heads, sectors;
};

void PrintTo(const LegacyCase &c, std::ostream *os)
{
    *os << "kind " << c.kind << " capacity " << c.capacity;
}

class LegacyRule : public testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyRule, RoundsToWholeCylinders)
{
    const LegacyCase &c = GetParam();
    DiskGeometry geo = {};
    // A value no case expects, so a total of 0 in the failing cases proves that it was written.
    uint32 total = 7;
    EXPECT_EQ(DiskGeo_LegacyFromCapacity(c.kind, c.capacity, &total, &geo), (Bool)c.result);
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(geo.cylinders, c.cylinders);
    EXPECT_EQ(geo.heads, c.heads);
    EXPECT_EQ(geo.sectors, c.sectors);
}

// 2000000 / 1008 gives 1984 cylinders, hence a total of 1999872. At 20000000 the cylinders stop at
// 16383 but the total keeps the full capacity. For kind 2, 4194304 passes both smaller rows and
// ends as 261 * 16065 = 4192965.
INSTANTIATE_TEST_SUITE_P(Boundaries, LegacyRule,
                         testing::Values(LegacyCase{1, 1007, false, 0, 0, 16, 63},
                                         LegacyCase{1, 2000000, true, 1999872, 1984, 16, 63},
                                         LegacyCase{1, 16514064, true, 16514064, 16383, 16, 63},
                                         LegacyCase{1, 20000000, true, 20000000, 16383, 16, 63},
                                         LegacyCase{2, 2047, false, 0, 0, 64, 32},
                                         LegacyCase{2, 2097152, true, 2097152, 512, 128, 32},
                                         LegacyCase{2, 4194304, true, 4192965, 261, 255, 63}));

TEST(LegacyRuleDeath, AnotherKindStopsTheProcess)
{
    DiskGeometry geo;
    uint32 total;
    // The statement runs in a child process, which must die with this text in its error output;
    // the test process itself goes on.
    EXPECT_DEATH(DiskGeo_LegacyFromCapacity(3, 4096, &total, &geo), "NOT_REACHED");
}

}  // namespace
