// The Sound category on a VM the host services manage: a VM without a card offers to add one
// and the card added is saved in the ".rux" and picked up; with a card the status follows its
// connection, and its removal is offered only while the VM is off.
#include <gtest/gtest.h>

#include <string>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitControls.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsCategorySound.h"

namespace {

using ombrix::test::kSettingsDevices;

// Each test calls Show once with its configuration: it opens the VM, hands it to a document,
// builds the category on that document and puts the view in a window. The tests then read the
// category's item, status and editor buttons, and TearDown takes it all apart again.
class KXVMSettingsCategorySoundTest : public ombrix::test::SettingsTest {
protected:
    void Show(const std::string &cfg)
    {
        Open(cfg);
        document = new DUIDocument;
        document->setVm(vm);
        // The cast is unchecked, so it relies on the factory registered for "SOUND" making this
        // very class.
        category = static_cast<KXVMSettingsCategorySound *>(
            KXVMSettingsCategoryCreate("SOUND", document, nullptr));
        ASSERT_NE(nullptr, category);
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 460, 120), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->contentView()->addSubview(category->view());
        editor = static_cast<KXVMSettingsEditorSound *>(category->settingsEditor());
        ASSERT_NE(nullptr, editor);
    }
    void TearDown() override
    {
        // Null when Show never ran or could not create the category. The window is made only after
        // that check, so a category here normally comes with a window.
        if (category != nullptr) {
            category->closeView();
            category->release();
            window->close();
            window->release();
            document->setVm(nullptr);
            document->release();
        }
        SettingsTest::TearDown();
    }

    DUIDocument *document = nullptr;
    KXVMSettingsCategorySound *category = nullptr;
    KXVMSettingsEditorSound *editor = nullptr;
    NSWindow *window = nullptr;
};

TEST_F(KXVMSettingsCategorySoundTest, AVMWithoutACardOffersToAddOne)
{
    std::string cfg = kSettingsDevices;
    // Were the line not in kSettingsDevices, find would give npos and erase would throw, so the
    // test cannot go on with the card still present.
    cfg.erase(cfg.find("sound.present = \"TRUE\"\n"), strlen("sound.present = \"TRUE\"\n"));
    Show(cfg);
    EXPECT_EQ(nullptr, category->vmItem());
    EXPECT_EQ("No sound device", category->status());
    EXPECT_EQ("kxVMSoundEditorAddAccessory", category->editorNibName());
    ASSERT_NE(nullptr, editor->addSoundButton());
    EXPECT_EQ(nullptr, editor->removeSoundButton());
    ASSERT_TRUE(editor->addSoundButton()->isEnabled());
    // Read before the click: taken later, it could already include the change and the wait below
    // would time out.
    const int generation = Generation();
    editor->addSoundButton()->performClick();
    ASSERT_TRUE(
        RunUntil([&] { return Generation() > generation && category->vmItem() != nullptr; }));
    EXPECT_EQ("TRUE", Rux()["sound.present"]);
    EXPECT_EQ("kxVMSoundEditorAccessory", category->editorNibName());
    EXPECT_EQ("Connected", category->status());
}

TEST_F(KXVMSettingsCategorySoundTest, RemovalIsOfferedOnlyWhileOff)
{
    Show(kSettingsDevices);
    ASSERT_NE(nullptr, category->vmItem());
    EXPECT_EQ("Sound", category->name());
    EXPECT_EQ("Connected", category->status());
    ASSERT_NE(nullptr, editor->removeSoundButton());
    // The starting point: the button is enabled before power on, so its later change follows the
    // power state.
    EXPECT_TRUE(editor->removeSoundButton()->isEnabled());
    PowerOn();
    EXPECT_TRUE(RunUntil([&] { return !editor->removeSoundButton()->isEnabled(); }));
    vm->setPowerState(2, false);
    // The state must be reached first, so a failure on the next line concerns the button alone.
    ASSERT_TRUE(Reaches(2));
    EXPECT_TRUE(RunUntil([&] { return editor->removeSoundButton()->isEnabled(); }));
}

}  // namespace
