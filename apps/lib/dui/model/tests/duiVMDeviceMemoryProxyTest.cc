// The memory item: the size a commit saves, the host's limits, validation at and beyond the
// limits, and editability of the size by power state.
#include <set>
#include <string>

#include "duiController.h"
#include "duiHost.h"
#include "duiSettingsFixture.h"
#include "duiVMDeviceMemoryProxy.h"

namespace {

using ombrix::test::RuxDiff;
using ombrix::test::SettingsTest;

// The first table rounds a size down to a multiple of four but never below 4, so 1023 gives 1020
// while 2, 0 and -8 all give 4. The second takes the smaller of the two maxima and rounds it down
// without that floor: 8192 and 2049 give 2048, and a host maximum of 3 gives 0.
TEST(DuiVMMemoryLimitsTest, CommittedSizesAndTheMaximumAreMultiplesOfFour)
{
    struct SizeCase {
        int size;
        int saved;
    } sizes[] = {{1023, 1020}, {2, 4}, {3, 4}, {4, 4}, {0, 4}, {-8, 4}, {1024, 1024}};
    for (const SizeCase &c : sizes) {
        EXPECT_EQ(c.saved, DUIVMMemoryCommittedSize(c.size)) << c.size;
    }
    struct LimitCase {
        int hostMaximum;
        int perVM;
        unsigned limit;
    } limits[] = {{3003, 8192, 3000}, {8192, 2049, 2048}, {4, 4, 4}, {3, 8192, 0}};
    for (const LimitCase &c : limits) {
        EXPECT_EQ(c.limit, DUIVMMemoryMaximumLimit(c.hostMaximum, c.perVM))
            << c.hostMaximum << " " << c.perVM;
    }
}

class DuiVMDeviceMemoryProxyTest : public SettingsTest {
protected:
    // Makes a new item on each call, so calling it again after a save reads the stored size and
    // not what an earlier item still holds. The item is autoreleased, so tests must not release
    // it.
    DUIVMDeviceMemoryProxy *Memory()
    {
        auto *item = Make<DUIVMDeviceMemoryProxy>(vm, "memory", "Memory", 0, true);
        item->autorelease();
        return item;
    }
};

// A size of 1023 MB is saved as 1020 in the ".rux", and only that key changes.
TEST_F(DuiVMDeviceMemoryProxyTest, ASizeIsSavedDownToAMultipleOfFour)
{
    Open(std::string(ombrix::test::kSettingsDevices) + "memsize = \"512\"\n");
    DUIVMDeviceMemoryProxy *memory = Memory();
    ASSERT_NE(nullptr, memory->deviceMemory());
    EXPECT_EQ(512, memory->sizeMB());
    // The limit depends on the machine that runs the test. With less than 1024 allowed, 1023 might
    // be out of range and the rounding would not be what is tested.
    ASSERT_GE(memory->maximumLimit(), 1024) << "the host allows too little for the case";
    RuxDiff diff = Saved(memory, [&] { memory->setSizeMB(1023); });
    EXPECT_EQ((std::set<std::string>{"memsize"}), diff.Keys());
    EXPECT_EQ("1020", Rux()["memsize"]);
    EXPECT_EQ(1020, Memory()->sizeMB());
}

TEST_F(DuiVMDeviceMemoryProxyTest, SizesAtTheLimitsValidateAndOneBeyondDoesNot)
{
    Open(std::string(ombrix::test::kSettingsDevices) + "memsize = \"512\"\n");
    DUIVMDeviceMemoryProxy *memory = Memory();
    int minimum = memory->minimumLimit();
    int maximum = memory->maximumLimit();
    ASSERT_GT(maximum, minimum);
    // Built from the item's own limits, as fixed numbers would match only hosts with the same
    // maximum.
    std::string suggestion = "Choose a size between " + std::to_string(minimum) + " MB and " +
                             std::to_string(maximum) + " MB.";
    struct Case {
        int size;
        bool valid;
    } cases[] = {{minimum, true}, {maximum, true}, {minimum - 1, false}, {maximum + 1, false}};
    for (const Case &c : cases) {
        // With autocommit off the new size stays pending in the item, so validate() sees an
        // out-of-range value that has not been saved.
        DUISetAutocommitDisabled(true);
        memory->setSizeMB(c.size);
        DUISetAutocommitDisabled(false);
        NSMutableArray *errors = nullptr;
        EXPECT_EQ(c.valid, memory->validate(&errors)) << c.size;
        if (c.valid) {
            EXPECT_EQ(nullptr, errors) << c.size;
            continue;
        }
        ASSERT_NE(nullptr, errors);
        ASSERT_EQ(1, errors->count());
        auto *error = static_cast<NSError *>(errors->objectAtIndex(0));
        EXPECT_EQ("com.ombrix.halvar.dui.devices.memory", error->domain());
        EXPECT_EQ(-10, error->code());
        // The expected text prints the size as unsigned, which matters only below zero: -1 would
        // read 4294967295.
        EXPECT_EQ("The memory size (" + std::to_string((unsigned)c.size) +
                      " MB) is too small or too large.",
                  error->localizedDescription());
        id text = error->userInfo()->objectForKey(NSLocalizedRecoverySuggestionErrorKey);
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(suggestion, text->description());
    }
    // The last case leaves maximum + 1 pending, and discarding it ends the test without an invalid
    // size waiting to be committed.
    memory->discard();
}

TEST_F(DuiVMDeviceMemoryProxyTest, TheSizeIsEditableOnlyWhileOffFromVersionFourOn)
{
    Open();
    DUIVMDeviceMemoryProxy *memory = Memory();
    EXPECT_TRUE(memory->isEditableProperty("size"));
    EXPECT_EQ("memory", TextOrNil(memory->imageName()));
    PowerOn();
    // A second item is made after power-on, so the answer comes from one created while the machine
    // runs.
    DUIVMDeviceMemoryProxy *running = Memory();
    EXPECT_FALSE(running->isEditableProperty("size"));
    // The change is not complete when the call returns, so the test waits for the state before
    // teardown starts.
    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));
}

}  // namespace
