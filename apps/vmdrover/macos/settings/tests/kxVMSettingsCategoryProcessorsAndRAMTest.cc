// The "Processors & RAM" category on a VM the host services manage: the processor pop-up's
// items and a choice saved at once, the memory stepper saved once after a quick run of
// clicks, nothing saved while a sheet is up, and the status of a VM without the devices.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitPanel.h"
#include "appKitPopUpButton.h"
#include "appKitStepper.h"
#include "appKitWindow.h"
#include "cfRunLoop.h"
#include "cuiDeviceMgr.h"
#include "duiDocument.h"
#include "duiVMDeviceFixedProxies.h"
#include "duiVMDeviceMemoryProxy.h"
#include "duiVMDevices.h"
#include "foundationText.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsCategoryProcessorsAndRAM.h"
#include "scriptedUser.h"
#include "vmdeviceCpu.h"

namespace {

using ns::Text;
using ombrix::test::kSettingsDevices;
using ombrix::test::RuxDiff;

// Counts the answers of a can-close question.
class CloseDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "KXProcessorsCloseDelegate", &NSObject::Class(),
            {{"shouldClose:context:", "v@:ii", [](id self, NSInvocation &inv) {
                  auto *d = static_cast<CloseDelegate *>(self);
                  d->answers.push_back(inv.arguments()[0].integer != 0);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<bool> answers;
};

class KXVMSettingsCategoryProcessorsAndRAMTest : public ombrix::test::SettingsTest {
protected:
    // The guest limits are the processor's device manager's (four processors, four sockets),
    // so the counts offered do not depend on the host's guest table; with ownGuest the VM's
    // guest OS from the host's table gives them.
    void Show(const std::string &cfg, const std::string &name = "vm1", bool ownGuest = false)
    {
        Close();
        Open(cfg, {}, name);
        document = new DUIDocument;
        document->setVm(vm);
        category = static_cast<KXVMSettingsCategoryProcessorsAndRAM *>(
            KXVMSettingsCategoryCreate("PROCESSORS_RAM", document, nullptr));
        ASSERT_NE(nullptr, category);
        ASSERT_NE(nullptr, category->cpuDevice());
        cui::vmdevice::CPU *cpu = category->cpuDevice()->deviceCPU();
        if (cpu != nullptr && !ownGuest) {
            cui::GuestOSInfo guest;
            guest.key = "otherGuest";
            guest.maxVcpuNum = 4;
            guest.maxCPUSockets = 4;
            cpu->GetDeviceMgr()->SetGuestOS(guest);
        }
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 460, 160), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->contentView()->addSubview(category->view());
        window->makeKeyAndOrderFront(nullptr);
    }
    // A category made afresh for the same VM, its view in the window.
    void Reshow()
    {
        category->closeView();
        category->release();
        category = static_cast<KXVMSettingsCategoryProcessorsAndRAM *>(
            KXVMSettingsCategoryCreate("PROCESSORS_RAM", document, nullptr));
        window->contentView()->addSubview(category->view());
    }
    void Close()
    {
        if (category != nullptr) {
            category->closeView();
            category->release();
            window->close();
            window->release();
            document->setVm(nullptr);
            document->release();
            category = nullptr;
        }
    }
    void TearDown() override
    {
        Close();
        SettingsTest::TearDown();
    }
    std::vector<std::string> Titles() const
    {
        std::vector<std::string> titles;
        NSPopUpButton *button = category->processorButton();
        for (long i = 0; i < button->numberOfItems(); i++) {
            titles.push_back(button->itemAtIndex(i)->title() + "=" +
                             std::to_string(button->itemAtIndex(i)->tag()));
        }
        return titles;
    }
    // A click on the stepper's upper or lower arrow.
    void ClickStepper(bool up)
    {
        NSStepper *stepper = category->memoryStepperView();
        const NSRect frame = stepper->bounds();
        user.click(window, stepper->convertPointToBase(
                               NSMakePoint(frame.size.width / 2, up ? frame.size.height * 0.75
                                                                    : frame.size.height * 0.25)));
    }

    ScriptedUser user;
    DUIDocument *document = nullptr;
    KXVMSettingsCategoryProcessorsAndRAM *category = nullptr;
    NSWindow *window = nullptr;
};

TEST_F(KXVMSettingsCategoryProcessorsAndRAMTest, TheRegistryMakesTheCategory)
{
    Show(kSettingsDevices + std::string("memsize = \"512\"\nnumvcpus = \"1\"\n"));
    EXPECT_EQ("PROCESSORS_RAM", category->categoryType());
    EXPECT_EQ("Processors & RAM", category->name());
    EXPECT_EQ("settings-category-processorsAndRAM", category->icon());
    EXPECT_EQ("1 CPU, 512 MB", category->status());
    ASSERT_NE(nullptr, category->cpuDevice());
    ASSERT_NE(nullptr, category->memoryDevice());
}

// The listed counts with their titles, the current one selected; a count the device does not
// list comes last as "Other".
TEST_F(KXVMSettingsCategoryProcessorsAndRAMTest, ThePopUpListsTheCountsAndAnUnlistedOneLast)
{
    struct Case {
        int count;
        bool listed;
    } cases[] = {{1, true}, {3, false}};
    for (const Case &c : cases) {
        Show(kSettingsDevices + std::string("numvcpus = \"") + std::to_string(c.count) + "\"\n",
             "vm" + std::to_string(c.count));
        std::vector<std::string> titles = {"1 processor core=1", "2 processor cores=2",
                                           "4 processor cores=4"};
        if (!c.listed) {
            titles.push_back("Other: 3 processor cores=3");
        }
        EXPECT_EQ(titles, Titles()) << c.count;
        NSPopUpButton *button = category->processorButton();
        EXPECT_EQ(c.count, button->selectedItem()->tag()) << c.count;
        if (!c.listed) {
            EXPECT_EQ(button->numberOfItems() - 1, button->indexOfSelectedItem());
        }
    }
}

// Choosing two processors saves "numvcpus" at once; the status follows.
TEST_F(KXVMSettingsCategoryProcessorsAndRAMTest, AChosenCountIsSavedAtOnce)
{
    Show(kSettingsDevices + std::string("numvcpus = \"1\"\n"));
    NSPopUpButton *button = category->processorButton();
    long two = -1;
    for (long i = 0; i < button->numberOfItems(); i++) {
        if (button->itemAtIndex(i)->tag() == 2) {
            two = i;
        }
    }
    ASSERT_NE(-1, two) << "the host offers no two processors";
    RuxDiff diff = Saved(category->cpuDevice(), [&] { button->chooseItemAtIndex(two); });
    EXPECT_TRUE(diff.Keys().count("numvcpus"));
    EXPECT_EQ("2", Rux()["numvcpus"]);
    EXPECT_EQ(0u, diff.Keys().count("memsize"));
    EXPECT_TRUE(Turn([&] {
        return category->status() == "2 CPUs, " + std::to_string(category->memorySizeMB()) + " MB";
    }));
}

// An Ubuntu guest, which the host's guest table lets use four processors: the pop-up offers
// the counts up to four, the single processor draws no warning, and choosing two writes it.
TEST_F(KXVMSettingsCategoryProcessorsAndRAMTest, AnUbuntuGuestIsOfferedItsCountsAndTakesTwo)
{
    Show(kSettingsDevices + std::string("guestOS = \"ubuntu\"\nnumvcpus = \"1\"\n"), "vm1", true);
    ASSERT_EQ(
        "ubuntu",
        std::string(category->cpuDevice()->deviceCPU()->GetDeviceMgr()->GetGuestOS().key.c_str()));
    EXPECT_EQ(nullptr, category->warnings()) << Text(category->warnings());
    EXPECT_EQ((std::vector<std::string>{"1 processor core=1", "2 processor cores=2",
                                        "4 processor cores=4"}),
              Titles());
    NSPopUpButton *button = category->processorButton();
    EXPECT_EQ(1, button->selectedItem()->tag());
    RuxDiff diff = Saved(category->cpuDevice(), [&] { EXPECT_TRUE(button->chooseItemAtIndex(1)); });
    EXPECT_TRUE(diff.Keys().count("numvcpus"));
    EXPECT_EQ("2", Rux()["numvcpus"]);
    EXPECT_EQ(2, button->selectedItem()->tag());
    EXPECT_EQ(nullptr, category->warnings()) << Text(category->warnings());
}

// Sixty-four clicks from 512 MB within the delay give one save, with 768.
TEST_F(KXVMSettingsCategoryProcessorsAndRAMTest, AQuickRunOfStepsSavesOnceWithTheLastSize)
{
    Show(kSettingsDevices + std::string("memsize = \"512\"\n"));
    ASSERT_GE(category->memoryDevice()->maximumLimit(), 768);
    const int generation = Generation();
    for (int i = 0; i < 64; i++) {
        ClickStepper(true);
    }
    ClickStepper(false);
    ClickStepper(true);
    EXPECT_EQ(768u, category->memorySizeMB());
    EXPECT_EQ(generation, Generation()) << "saved before the delay";
    EXPECT_EQ("512", Rux()["memsize"]);
    ASSERT_TRUE(Turn([&] { return Generation() > generation; }));
    EXPECT_EQ("768", Rux()["memsize"]);
    // No second save follows.
    Wait(0.5);
    EXPECT_EQ(generation + 1, Generation());
    EXPECT_FALSE(category->memoryCommitScheduled());
}

// With a sheet on the window when the delay ends nothing is saved; closing the view saves.
TEST_F(KXVMSettingsCategoryProcessorsAndRAMTest, ASheetHoldsTheSaveUntilTheViewCloses)
{
    Show(kSettingsDevices + std::string("memsize = \"512\"\n"));
    auto *sheet = static_cast<NSPanel *>((new NSPanel)
                                             ->initWithContentRect(NSMakeRect(0, 0, 200, 100),
                                                                   NSWindowStyleMaskTitled,
                                                                   NSBackingStoreBuffered, false));
    NSApp->beginSheet(sheet, window, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window->attachedSheet());
    const int generation = Generation();
    ClickStepper(true);
    EXPECT_EQ(516u, category->memorySizeMB());
    Turn([&] { return !category->memoryCommitScheduled(); });
    Wait(0.3);
    EXPECT_EQ(generation, Generation());
    // Asked with the sheet up, the category refuses to close.
    auto *delegate = new CloseDelegate;
    const SEL shouldClose = sel_registerName("shouldClose:context:");
    category->canCloseViewWithDelegate(delegate, shouldClose, nullptr);
    EXPECT_EQ(std::vector<bool>{false}, delegate->answers);
    NSApp->endSheet(sheet, 0);
    sheet->orderOut(nullptr);
    sheet->release();
    category->canCloseViewWithDelegate(delegate, shouldClose, nullptr);
    ASSERT_TRUE(Turn([&] { return delegate->answers.size() == 2; }));
    EXPECT_TRUE(delegate->answers[1]);
    EXPECT_EQ("516", Rux()["memsize"]);
    delegate->release();
}

// A size beyond the host's limit is refused with the helper's alert and not saved.
TEST_F(KXVMSettingsCategoryProcessorsAndRAMTest, ASizeBeyondTheLimitIsRefused)
{
    Show(kSettingsDevices + std::string("memsize = \"512\"\n"));
    const int generation = Generation();
    const unsigned beyond = (unsigned)category->memoryDevice()->maximumLimit() + 4;
    category->setMemorySizeMB(beyond);
    ASSERT_TRUE(Turn([&] { return !category->memoryCommitScheduled(); }));
    // The refusal names the size and, as its informative text, the range to choose from.
    ASSERT_TRUE(Turn([&] { return window->attachedSheet() != nullptr; }));
    ASSERT_EQ(1u, user.unanswered().size());
    const std::string shown = " alert \"The memory size (" + std::to_string(beyond) +
                              " MB) is too small or too large.\" \"Choose a size between " +
                              std::to_string(category->memoryDevice()->minimumLimit()) +
                              " MB and " +
                              std::to_string(category->memoryDevice()->maximumLimit()) + " MB.\"";
    const std::string &line = user.unanswered()[0];
    EXPECT_EQ(shown, line.substr(line.size() - std::min(line.size(), shown.size()))) << line;
    NSApp->endSheet(window->attachedSheet(), NSAlertFirstButtonReturn);
    Wait(0.3);
    EXPECT_EQ(generation, Generation());
    EXPECT_EQ("512", Rux()["memsize"]);
}

// Without a CPU or memory device the status is "Unknown".
TEST_F(KXVMSettingsCategoryProcessorsAndRAMTest, NoVMGivesAnUnknownStatus)
{
    auto *empty = new DUIDocument;
    auto *c = static_cast<KXVMSettingsCategoryProcessorsAndRAM *>(
        KXVMSettingsCategoryProcessorsAndRAM::create(empty, nullptr));
    EXPECT_EQ("Unknown", c->status());
    EXPECT_EQ(nullptr, c->warnings());
    EXPECT_EQ(0, c->cpuCountTag());
    c->setCpuCountTag(4);
    c->setMemorySizeMB(1024);
    EXPECT_FALSE(c->memoryCommitScheduled());
    c->closeView();
    c->release();
    empty->release();
}

// The count and the size change only while the VM is off: shown while it runs, and once it
// starts or is suspended under an open page, the pop-up and the stepper are disabled and a
// click on the stepper writes nothing; powered off again they are enabled.
TEST_F(KXVMSettingsCategoryProcessorsAndRAMTest, ThePopUpAndTheStepperWorkOnlyWhileTheVMIsOff)
{
    const std::string cfg = kSettingsDevices + std::string("memsize = \"512\"\nnumvcpus = \"1\"\n");
    auto enabled = [&] {
        return std::string(category->processorButton()->isEnabled() ? "pop-up" : "-") + " " +
               (category->memoryStepperView()->isEnabled() ? "stepper" : "-");
    };
    Show(cfg);
    EXPECT_EQ("pop-up stepper", enabled());
    PowerOn();
    EXPECT_TRUE(Turn([&] { return enabled() == "- -"; })) << enabled();
    const int generation = Generation();
    ClickStepper(true);
    Wait(0.3);
    EXPECT_EQ(generation, Generation());
    EXPECT_EQ("512", Rux()["memsize"]);
    EXPECT_EQ("1", Rux()["numvcpus"]);

    // A page opened on the running VM, and kept open while it is suspended.
    Show(cfg, "vm2");
    PowerOn();
    Reshow();
    EXPECT_EQ("- -", enabled());
    vm->setPowerState(3, false);
    ASSERT_TRUE(Reaches(3));
    EXPECT_EQ("- -", enabled());

    Show(cfg, "vm3");
    PowerOn();
    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));
    EXPECT_TRUE(Turn([&] { return enabled() == "pop-up stepper"; })) << enabled();
}

}  // namespace
