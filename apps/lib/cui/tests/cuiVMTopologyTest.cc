// The two tests of a requested display topology against the running guest: a guest-OS
// descriptor with or without multi-display support, the guest's offset capability and the
// console's topology limits set as the VM process sets them.
#include <climits>
#include <string>
#include <vector>

#include "cuiMksFixture.h"
#include "cuiVMShared.h"
#include "logCapture.h"

namespace {

using cui::Rect;

class MultimonVM : public cui::VM {
public:
    using cui::VM::VM;
    cui::GuestOSInfo GetGuestOS() override
    {
        cui::GuestOSInfo info = cui::VM::GetGuestOS();
        info.multimonSupported = multimon;
        return info;
    }
    bool multimon = true;
};

class CuiVMTopologyTest : public CuiMksTest {
protected:
    void SetUp() override
    {
        CuiMksTest::SetUp();
        guestVM = new MultimonVM(Params());
        Build(true, guestVM);
        vm->SetMKS(mks.get());
        powerState = cui::VMPower::STATE_ON;
        Limits(3840, 1080, 2);
    }
    void Limits(unsigned width, unsigned height, unsigned displays)
    {
        SetNode("guestTopologyLimits/boundingWidth", std::to_string(width));
        SetNode("guestTopologyLimits/boundingHeight", std::to_string(height));
        SetNode("guestTopologyLimits/numDisplays", std::to_string(displays));
    }
    void GlobalOffset(bool capable)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + "guest/caps/displayGlobalOffset").c_str(),
                                      capable ? "1" : "0"));
    }
    MultimonVM *guestVM = nullptr;
};

const std::vector<Rect> kLeftOfOrigin = {{0, 0, 1920, 1080}, {-1024, 0, 0, 768}};

TEST_F(CuiVMTopologyTest, ToolsUpgradeIsNeededOnlyForSeveralDisplaysLeftOrAboveTheOrigin)
{
    const struct {
        const char *name;
        bool multimon, offset;
        std::vector<Rect> topology;
        bool upgrade;
    } cases[] = {
        {"one display at negative coordinates", true, false, {{-1024, -768, 0, 0}}, false},
        {"none", true, false, {}, false},
        {"second display at left -1024", true, false, kLeftOfOrigin, true},
        {"second display above the origin",
         true,
         false,
         {{0, 0, 800, 600}, {0, -600, 800, 0}},
         true},
        {"the guest takes global offsets", true, true, kLeftOfOrigin, false},
        {"both right of the origin",
         true,
         false,
         {{0, 0, 1920, 1080}, {1920, 0, 2944, 768}},
         false},
        {"no multi-display guest", false, false, kLeftOfOrigin, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        guestVM->multimon = c.multimon;
        ASSERT_NO_FATAL_FAILURE(GlobalOffset(c.offset));
        ombrix::test::LogCapture log;
        EXPECT_EQ(c.upgrade, cui::IsToolsUpgradeNeededForTopology(vm.get(), c.topology));
        EXPECT_EQ("", log.text());
    }
}

TEST_F(CuiVMTopologyTest, PowerOffIsNeededWhenTheGuestCannotHoldTheTopology)
{
    const std::vector<Rect> exact = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
    const std::vector<Rect> onePixelWider = {{0, 0, 1920, 1080}, {1920, 0, 3841, 1080}};
    const struct {
        const char *name;
        int power;
        bool multimon;
        std::vector<Rect> topology;
        bool powerOff;
        const char *logged;
    } cases[] = {
        {"suspended", cui::VMPower::STATE_SUSPENDED, true, exact, false,
         "IsPowerOffNeededForTopology: VM is not powered on, returning false\n"},
        {"powered off", cui::VMPower::STATE_OFF, true, exact, false,
         "IsPowerOffNeededForTopology: VM is not powered on, returning false\n"},
        {"no multi-display guest", cui::VMPower::STATE_ON, false, exact, false,
         "IsPowerOffNeededForTopology: Guest does not support multimon, returning false\n"},
        {"empty",
         cui::VMPower::STATE_ON,
         true,
         {},
         false,
         "IsPowerOffNeededForTopology: Zero-length topology passed in, returning false\n"},
        {"three displays against two",
         cui::VMPower::STATE_ON,
         true,
         {{0, 0, 10, 10}, {10, 0, 20, 10}, {20, 0, 30, 10}},
         true,
         "IsPowerOffNeededForTopology: Guest can handle 2 display(s), but topology requests 3 "
         "display(s).  Guest can't set topology.\n"},
        {"exactly the limit", cui::VMPower::STATE_ON, true, exact, false,
         "IsPowerOffNeededForTopology: Guest topology limit: (3840 x 1080), 2 display(s).\n"},
        {"one pixel wider", cui::VMPower::STATE_ON, true, onePixelWider, true,
         "IsPowerOffNeededForTopology: Guest maximum size is (3840 x 1080), but topology "
         "bounding box is (3841 x 1080).  Guest can't set topology.\n"},
        {"empty rectangles only",
         cui::VMPower::STATE_ON,
         true,
         {{5, 5, 5, 9}, {7, 7, 3, 3}},
         false,
         "(3840 x 1080), 2 display(s)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        powerState = c.power;
        guestVM->multimon = c.multimon;
        ombrix::test::LogCapture log;
        EXPECT_EQ(c.powerOff, cui::IsPowerOffNeededForTopology(vm.get(), c.topology));
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

// Spans beyond an int are reported as the largest int, and the largest limit holds them.
TEST_F(CuiVMTopologyTest, ExtremeCoordinatesGiveABoxOfTheLargestInt)
{
    const std::vector<Rect> extreme = {{INT_MIN, INT_MIN, 0, 0}, {0, 0, INT_MAX, INT_MAX}};
    Limits(4096, 4096, 2);
    {
        ombrix::test::LogCapture log;
        EXPECT_TRUE(cui::IsPowerOffNeededForTopology(vm.get(), extreme));
        EXPECT_TRUE(log.contains("bounding box is (2147483647 x 2147483647)")) << log.text();
    }
    Limits(2147483647u, 4294967295u, 2);
    EXPECT_FALSE(cui::IsPowerOffNeededForTopology(vm.get(), extreme));
    EXPECT_TRUE(cui::IsToolsUpgradeNeededForTopology(vm.get(), extreme));
}

// A thousand rectangles: more than the guest's displays, and no crash on the way.
TEST_F(CuiVMTopologyTest, AThousandDisplaysExceedTheLimit)
{
    std::vector<Rect> many;
    for (int i = 0; i < 1000; i++) {
        many.push_back({i * 10, 0, i * 10 + 10, 10});
    }
    ombrix::test::LogCapture log;
    EXPECT_TRUE(cui::IsPowerOffNeededForTopology(vm.get(), many));
    EXPECT_TRUE(log.contains("topology requests 1000 display(s)")) << log.text();
    EXPECT_FALSE(cui::IsToolsUpgradeNeededForTopology(vm.get(), many));
}

}  // namespace
