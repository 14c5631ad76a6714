#include "duiVMDeviceProxy.h"

#include "vm_assert.h"

namespace {

// The model type of each interface kind 0..16.
constexpr int kCUITypeOfDUIType[] = {8, 12, 17, 7, 16, 5, 14, 10, 6, 9, 2, 1, 11, 3, 0, 13, 4};
constexpr int kDUITypeCount = sizeof kCUITypeOfDUIType / sizeof kCUITypeOfDUIType[0];

}  // namespace

int DUIDeviceTypeToCUI(int duiType)
{
    if (duiType < 0 || duiType >= kDUITypeCount) {
        NOT_REACHED();
    }
    return kCUITypeOfDUIType[duiType];
}

int DUIDeviceTypeFromCUI(int cuiType)
{
    for (int duiType = 0; duiType < kDUITypeCount; duiType++) {
        if (kCUITypeOfDUIType[duiType] == cuiType) {
            return duiType;
        }
    }
    NOT_REACHED();
}
