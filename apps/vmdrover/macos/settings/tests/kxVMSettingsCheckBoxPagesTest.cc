// The Display and Printers pages: each check box shows its key of the category's device, and
// a click on it is saved in the ".rux" and shown again when the page is opened anew.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiVMItem.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsEditor.h"

namespace {

using ombrix::test::kSettingsDevices;

// Runs one table of pages and keys, giving each check box a new VM so that no click influences the
// next case. Show closes the page before it, then opens a VM or keeps the current one, and builds
// document, category, window and editor on it. Boxes and Key read the two sides that must agree,
// the button's state and the item's value. After the click the page is rebuilt on the same VM, so
// the state shown then cannot come from the old buttons.
class KXVMSettingsCheckBoxPagesTest : public ombrix::test::SettingsTest {
protected:
    // The page of a new VM, or again of the VM shown last.
    void Show(const char *type, bool newVM)
    {
        Close();
        if (newVM) {
            // The counter gives every new VM its own name: "vm1", "vm2" and "vm3" for the three
            // boxes in the table.
            Open(kSettingsDevices, {}, "vm" + std::to_string(++made));
        }
        document = new DUIDocument;
        document->setVm(vm);
        category = static_cast<KXVMSettingsCategoryBaseSingle *>(
            KXVMSettingsCategoryCreate(type, document, nullptr));
        ASSERT_NE(nullptr, category);
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 460, 120), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->contentView()->addSubview(category->view());
        editor = category->settingsEditor();
        ASSERT_NE(nullptr, editor);
        ASSERT_NE(nullptr, editor->editorView());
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
        }
        // category alone marks whether a page is open. Clearing it makes a second Close do
        // nothing, as when TearDown follows a test that already closed its page.
        category = nullptr;
    }
    void TearDown() override
    {
        Close();
        SettingsTest::TearDown();
    }
    // The page's check boxes by title, with their states.
    std::vector<NSButton *> Boxes()
    {
        std::vector<NSButton *> boxes;
        for (NSView *view : editor->editorView()->subviews()) {
            auto *button = dynamic_cast<NSButton *>(view);
            // Other kinds of button are left out. The boxes keep the order of the subviews, and
            // the test relies on that to pair box i with title i and key i.
            if (button != nullptr && button->cell()->buttonType() == NSSwitchButton) {
                boxes.push_back(button);
            }
        }
        return boxes;
    }
    bool Key(const char *key)
    {
        // A null or non-numeric value reads as false. A key the item did not support would thus
        // read false before and after the click, and the comparison with !before would fail.
        auto *number = dynamic_cast<NSNumber *>(category->vmItem()->valueForKey(key));
        return number != nullptr && number->boolValue();
    }

    DUIDocument *document = nullptr;
    KXVMSettingsCategoryBaseSingle *category = nullptr;
    KXVMSettingsEditor *editor = nullptr;
    NSWindow *window = nullptr;
    int made = 0;
};

TEST_F(KXVMSettingsCheckBoxPagesTest, EachBoxShowsItsKeyAndAClickIsSavedAndShownAgain)
{
    const struct {
        const char *type;
        std::vector<std::string> titles;
        std::vector<const char *> keys;
    } kPages[] = {
        {"DISPLAY", {"Accelerate 3D graphics"}, {"accel3D"}},
        {"PRINTERS",
         {"Share the host's printers with the virtual machine", "Use the host's default printer"},
         {"enabled", "matchDefault"}},
    };
    for (const auto &page : kPages) {
        for (size_t i = 0; i < page.keys.size(); i++) {
            SCOPED_TRACE(std::string(page.type) + " " + page.keys[i]);
            Show(page.type, true);
            std::vector<NSButton *> boxes = Boxes();
            ASSERT_EQ(page.titles.size(), boxes.size());
            EXPECT_EQ(page.titles[i], boxes[i]->title());
            // The starting value is taken from the item instead of being assumed: a box that
            // begins on must be off after the click, and the reverse.
            const bool before = Key(page.keys[i]);
            EXPECT_EQ(before ? NSOnState : NSOffState, boxes[i]->state());
            const std::string status = category->status();
            auto *item = dynamic_cast<DUIVMEditingItem *>(category->vmItem());
            ASSERT_NE(nullptr, item);
            ombrix::test::RuxDiff diff = Saved(item, [&] { boxes[i]->performClick(); });
            EXPECT_FALSE(diff.Keys().empty());
            EXPECT_EQ(!before, Key(page.keys[i]));
            Show(page.type, false);
            // Boxes are collected again because the earlier pointers belong to the page just
            // closed; at() throws if the new page has fewer.
            EXPECT_EQ(!before ? NSOnState : NSOffState, Boxes().at(i)->state()) << "saved";
            // The std::string makes this a comparison of text, not of pointers. For this key the
            // status is not required to change.
            if (page.keys[i] != std::string("matchDefault")) {
                EXPECT_NE(status, category->status());
            }
        }
    }
}

}  // namespace
