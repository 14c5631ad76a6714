// The settings browser on a VM the host services manage, with stand-in categories for the
// grid's types: fourteen buttons in two columns in the grid's order, the empty slot, a click
// handed to the settings controller, a long name wrapped onto two lines, and a new hard disk
// changing its button's status without a rebuild.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitAttributedString.h"
#include "appKitControls.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiVMDevices.h"
#include "foundationNotificationCenter.h"
#include "kxVMSettingsBrowserPane.h"
#include "scriptedUser.h"

namespace {

using ombrix::test::kSettingsDevices;

// A category of a grid type: its status counts the VM's devices of its kind.
class StandInCategory : public KXVMSettingsCategory {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("KXTestStandInCategory", &KXVMSettingsCategory::Class(),
                                      {{"onDevicesUpdated:", "v@:@", [](id self, NSInvocation &) {
                                            // The status isn't stored, so there is nothing to
                                            // update: the pair of calls just tells observers to
                                            // ask for it again. This is what lets a button follow
                                            // the device list without being rebuilt.
                                            auto *c = static_cast<StandInCategory *>(self);
                                            c->willChangeValueForKey("status");
                                            c->didChangeValueForKey("status");
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // The VM is passed as the sender, so a device change in another VM doesn't reach this
    // category.
    StandInCategory(std::string type, DUIDocument *document, id controller) : type_(std::move(type))
    {
        setUp(document, controller);
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("onDevicesUpdated:"), DUIVMDevicesUpdatedNotification, vm());
    }
    std::string categoryType() const override { return type_; }
    // One category has a name too long for a single line. The others use their type as the name,
    // so a test can compare a button's title with a type.
    std::string name() override
    {
        return type_ == "APPLICATIONS" ? "Applications Menu And Guest Integration" : type_;
    }
    std::string icon() override { return "settings-category-" + type_; }
    // Counts the hard disks whatever the category's type, afresh in each call. A missing list
    // counts as 0.
    std::string status() override
    {
        NSMutableArray *disks = vm()->devices()->devicesOfType(DUIVMDeviceTypeHardDisk);
        return std::to_string(disks != nullptr ? disks->count() : 0) + " disks";
    }
    NSView *view() override { return nullptr; }
    void canCloseViewWithDelegate(id, SEL, void *) override {}
    void closeView() override { closeCategory(); }

private:
    std::string type_;
};

// A factory is given just the document and the controller, so the type has to be fixed at compile
// time. Each type name gets a function of its own.
template <const char *Type>
KXVMSettingsCategory *MakeStandIn(DUIDocument *document, id controller)
{
    return new StandInCategory(Type, document, controller);
}

// The settings controller's side: the categories asked for.
class FakeController : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "KXTestSettingsController", &NSObject::Class(),
            {{"showSettingsCategory:shouldForce:", "v@:@c", [](id self, NSInvocation &inv) {
                  // The second argument shows as " forced" after the category, so a plain
                  // "HARD_DISK" in the list proves both which category was asked for and that it
                  // wasn't forced.
                  static_cast<FakeController *>(self)->asked.push_back(
                      inv.arguments()[0].object->description() +
                      (inv.arguments()[1].integer != 0 ? " forced" : ""));
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> asked;
};

// Named arrays are needed because a string literal can't be a template argument.
const char kSharing[] = "SHARING", kNetwork[] = "NETWORK", kApplications[] = "APPLICATIONS",
           kHardDisk[] = "HARD_DISK", kProcessors[] = "PROCESSORS_RAM", kCDROM[] = "CDROM",
           kDisplay[] = "DISPLAY", kSound[] = "SOUND", kPrinters[] = "PRINTERS", kUSB[] = "USB",
           kAutosave[] = "AUTOSAVE", kOther[] = "OTHER_DEVICES", kAdvanced[] = "ADVANCED";

// Thirteen types for a grid of fourteen slots; the last slot stays without a category.
const struct {
    const char *type;
    KXVMSettingsCategoryFactory make;
} kStandIns[] = {
    {kSharing, MakeStandIn<kSharing>},           {kNetwork, MakeStandIn<kNetwork>},
    {kApplications, MakeStandIn<kApplications>}, {kHardDisk, MakeStandIn<kHardDisk>},
    {kProcessors, MakeStandIn<kProcessors>},     {kCDROM, MakeStandIn<kCDROM>},
    {kDisplay, MakeStandIn<kDisplay>},           {kSound, MakeStandIn<kSound>},
    {kPrinters, MakeStandIn<kPrinters>},         {kUSB, MakeStandIn<kUSB>},
    {kAutosave, MakeStandIn<kAutosave>},         {kOther, MakeStandIn<kOther>},
    {kAdvanced, MakeStandIn<kAdvanced>},
};

class KXVMSettingsBrowserPaneTest : public ombrix::test::SettingsTest {
protected:
    std::vector<KXVMSettingsCategoryClass> registered_;
    void SetUp() override
    {
        SettingsTest::SetUp();
        registered_ = KXVMSettingsCategoryClasses();
        for (const auto &s : kStandIns) {
            ASSERT_TRUE(KXVMSettingsCategoryRegister(s.type, s.make));
        }
        Open(kSettingsDevices);
        document = new DUIDocument;
        document->setVm(vm);
        controller = new FakeController;
        browser = static_cast<KXVMSettingsBrowserPane *>(
            KXVMSettingsCategoryCreate("BROWSER", document, controller));
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 600, 700), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->contentView()->addSubview(browser->view());
        window->makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override
    {
        // The browser goes before the controller and the document it was created with. The
        // document then lets go of the VM before the base fixture tears down.
        browser->closeView();
        browser->release();
        controller->release();
        window->close();
        window->release();
        document->setVm(nullptr);
        document->release();
        // The categories registered before, as the next test expects them.
        for (const KXVMSettingsCategoryClass &c : registered_) {
            KXVMSettingsCategoryRegister(c.type, c.create);
        }
        SettingsTest::TearDown();
    }
    static KXVMSettingsBrowserButtonCell *CellOf(NSButton *button)
    {
        return dynamic_cast<KXVMSettingsBrowserButtonCell *>(button->cell());
    }
    static std::string TypeOf(NSButton *button)
    {
        // A button without a category gives an empty string, which is how the expected lists mark
        // the empty slot.
        KXVMSettingsCategory *category = CellOf(button)->settingsCategory();
        return category != nullptr ? category->categoryType() : "";
    }

    ScriptedUser user;
    DUIDocument *document = nullptr;
    FakeController *controller = nullptr;
    KXVMSettingsBrowserPane *browser = nullptr;
    NSWindow *window = nullptr;
};

// Two columns of seven, filled column by column from the top, 12 points apart; the empty
// slot is 32 points high; the list box is exactly as high as the taller column.
TEST_F(KXVMSettingsBrowserPaneTest, FourteenButtonsInTwoColumns)
{
    // The first seven buttons are the left column and the next seven the right one, each from the
    // top down. HARD_DISK, second on the right, is 1 * 7 + 1 = 8, and the empty slot is 1 * 7 + 6
    // = 13.
    const std::vector<NSButton *> &buttons = browser->buttons();
    ASSERT_EQ(14u, buttons.size());
    // Rounded down to whole points: a list box 401 wide would give columns of 200.
    const CGFloat columnWidth = floorf(0.5f * browser->categoryListBox()->bounds().size.width);
    const CGFloat listHeight = browser->categoryListBox()->bounds().size.height;
    const std::vector<std::vector<std::string>> expected = {
        {"SHARING", "APPLICATIONS", "PROCESSORS_RAM", "DISPLAY", "PRINTERS", "AUTOSAVE",
         "ADVANCED"},
        {"NETWORK", "HARD_DISK", "CDROM", "SOUND", "USB", "OTHER_DEVICES", ""},
    };
    CGFloat tallest = 0;
    for (size_t k = 0; k < 2; k++) {
        // Carries the y at which the next button's upper edge has to lie. y grows upwards, so it
        // starts at the list's height and falls.
        CGFloat top = listHeight;
        for (size_t slot = 0; slot < 7; slot++) {
            NSButton *button = buttons[k * 7 + slot];
            SCOPED_TRACE(expected[k][slot]);
            EXPECT_EQ(expected[k][slot], TypeOf(button));
            const NSRect frame = button->frame();
            EXPECT_EQ(columnWidth * k, frame.origin.x);
            EXPECT_EQ(columnWidth, frame.size.width);
            EXPECT_EQ(top, frame.origin.y + frame.size.height);
            top = frame.origin.y - 12;
        }
        // After the last button top has gone one gap too far, so the 12 is added back before the
        // column's height is taken.
        tallest = std::max(tallest, listHeight - (top + 12));
    }
    EXPECT_EQ(listHeight, tallest);
    EXPECT_EQ(32, buttons[13]->frame().size.height) << "the empty slot";
    EXPECT_EQ("HARD_DISK", buttons[8]->title());
}

// A click asks the controller for the button's category, not forced; the empty slot asks
// nothing.
TEST_F(KXVMSettingsBrowserPaneTest, ClicksOpenTheirCategory)
{
    EXPECT_TRUE(browser->buttons()[8]->performClick());
    browser->buttons()[13]->performClick();
    // The result of clicking the empty slot isn't checked. What counts is that the list has a
    // single entry after both clicks.
    EXPECT_EQ(std::vector<std::string>{"HARD_DISK"}, controller->asked);
}

// The long name wraps at its first line break: its button is taller and the ones below sit
// lower than those of the other column.
TEST_F(KXVMSettingsBrowserPaneTest, ALongNameTakesTwoLines)
{
    const std::vector<NSButton *> &buttons = browser->buttons();
    KXVMSettingsBrowserButtonCell *cell = CellOf(buttons[1]);  // APPLICATIONS
    // How the name breaks depends on the width, so the lines are asked for at the text width that
    // belongs to the button's real frame.
    const CGFloat width = buttons[1]->frame().size.width;
    const auto lines = cell->attributedStringsForWidth(
        KXVMSettingsBrowserButtonCell::textWidthForFrameWidth(width));
    ASSERT_EQ(3u, lines.size());
    // The first two lines joined give the whole name, so the break loses nothing, not even the
    // space.
    EXPECT_EQ("Applications Menu And Guest Integration", lines[0]->string() + lines[1]->string());
    // Compared with the button in the same slot of the other column, whose name fits on one line.
    EXPECT_GT(buttons[1]->frame().size.height, buttons[8]->frame().size.height);
    // Lower on the screen means a smaller y. Both are the third button of their column, so the
    // difference comes from the button above.
    EXPECT_LT(buttons[2]->frame().origin.y, buttons[9]->frame().origin.y);
}

// A new disk changes the hard-disk button's status; the buttons stay the same objects.
TEST_F(KXVMSettingsBrowserPaneTest, AddingADiskRedrawsItsButtonWithoutRebuilding)
{
    // A copy and not a reference, otherwise the comparison at the end would hold the list against
    // itself.
    const std::vector<NSButton *> before = browser->buttons();
    KXVMSettingsBrowserButtonCell *cell = CellOf(before[8]);
    KXVMSettingsCategory *disks = cell->settingsCategory();
    EXPECT_EQ("1 disks", disks->status());
    // Cleared first, because a button still waiting for its first drawing would pass the check
    // below without a status change.
    before[8]->setNeedsDisplay(false);
    ASSERT_NE(nullptr, vm->devices()->addDevice(DUIVMDeviceTypeHardDisk));
    // The new disk may show in the device list only after addDevice() has returned, so the test
    // waits for the count and doesn't read it at once.
    ASSERT_TRUE(RunUntil([&] { return disks->status() == "2 disks"; }));
    EXPECT_TRUE(before[8]->needsDisplay());
    EXPECT_EQ(before, browser->buttons());
    // The cell has to be the same as well: the new status is drawn by the old cell, which still
    // holds its category.
    EXPECT_EQ(cell, CellOf(browser->buttons()[8]));
}

}  // namespace
