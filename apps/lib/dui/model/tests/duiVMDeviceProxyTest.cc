// The interface's device kinds map to the model's device types and back.
#include <gtest/gtest.h>

#include "duiVMDeviceProxy.h"

namespace {

TEST(DuiVMDeviceTypeTest, EachKindMapsToItsModelTypeAndBack)
{
    // The model's values run from 0 to 17 without 15, so no two rows share one and each row can be
    // checked both ways.
    const struct {
        int dui;
        int cui;
    } cases[] = {{0, 8}, {1, 12}, {2, 17}, {3, 7},   {4, 16}, {5, 5},  {6, 14},  {7, 10}, {8, 6},
                 {9, 9}, {10, 2}, {11, 1}, {12, 11}, {13, 3}, {14, 0}, {15, 13}, {16, 4}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.cui, DUIDeviceTypeToCUI(c.dui)) << c.dui;
        EXPECT_EQ(c.dui, DUIDeviceTypeFromCUI(c.cui)) << c.cui;
    }
}

TEST(DuiVMDeviceTypeDeathTest, KindsOutsideTheTableStop)
{
    // Each call dies in a child process, so the checks after it still run.
    EXPECT_DEATH(DUIDeviceTypeToCUI(DUIVMDeviceTypePrinters), "NOT_REACHED");
    EXPECT_DEATH(DUIDeviceTypeToCUI(-1), "NOT_REACHED");
    // 15 is the gap inside the table's range; 18 is one past its largest value.
    EXPECT_DEATH(DUIDeviceTypeFromCUI(15), "NOT_REACHED");
    EXPECT_DEATH(DUIDeviceTypeFromCUI(18), "NOT_REACHED");
}

}  // namespace
