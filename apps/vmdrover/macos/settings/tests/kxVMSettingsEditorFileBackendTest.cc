// The file-backed device editor on a VM the host services manage: a new CD/DVD drive opens
// the file panel at once and refuses to close while it is up; a cancelled panel takes the
// drive out again, a chosen file is applied, each read back from the ".rux"; choosing the
// file backing of a device that has a file opens no panel. And the two-line cell's layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitOpenPanel.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiGlue.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDevices.h"
#include "kxVMSettingsEditor.h"
#include "scriptedUser.h"
#include "vmOpenPanelPopUpButton.h"

namespace {

using ombrix::test::kSettingsDevices;

// Records the answers of can-close questions.
class CloseRecorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "KXTestFileBackendCloseRecorder", &NSObject::Class(),
            {{"shouldClose:contextInfo:", "v@:c^v", [](id self, NSInvocation &inv) {
                  static_cast<CloseRecorder *>(self)->answers.push_back(
                      inv.arguments()[0].integer != 0);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    static SEL Selector() { return sel_registerName("shouldClose:contextInfo:"); }
    std::vector<bool> answers;
};

class KXVMSettingsEditorFileBackendTest : public ombrix::test::SettingsTest {
protected:
    void TearDown() override
    {
        if (editor != nullptr) {
            editor->closeView();
            editor->release();
        }
        if (window != nullptr) {
            window->close();
            window->release();
        }
        if (document != nullptr) {
            document->setVm(nullptr);
            document->release();
        }
        NSRelease(recorder);
        SettingsTest::TearDown();
    }
    // The item's editor in a window, as a category shows it.
    void Show(DUIVMItem *item)
    {
        editor = static_cast<KXVMSettingsEditorFileBackend *>(
            NSRetain(KXVMSettingsEditorFileBackend::editorForVMItem(item, document)));
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->contentView()->addSubview(editor->editorView());
        window->makeKeyAndOrderFront(nullptr);
    }
    void OpenDocument()
    {
        Open();
        ClearHostDevices();
        document = new DUIDocument;
        document->setVm(vm);
        recorder = new CloseRecorder;
    }
    // A new CD/DVD drive (on a host drive) switched to an image: the panel comes up.
    DUIVMDeviceBackedProxy *AddDrive()
    {
        // Held back from saving at once, as while the settings window edits it.
        DUISetAutocommitDisabled(true);
        auto *drive =
            dynamic_cast<DUIVMDeviceBackedProxy *>(vm->devices()->addDevice(DUIVMDeviceTypeCDROM));
        DUISetAutocommitDisabled(false);
        EXPECT_NE(nullptr, drive);
        if (drive == nullptr) {
            return nullptr;
        }
        EXPECT_TRUE(drive->isNew());
        Show(drive);
        EXPECT_FALSE(editor->selectFileBackendPending());
        editor->setBackendType(2);
        EXPECT_TRUE(editor->selectFileBackendPending()) << "an image without a file is asked for";
        EXPECT_EQ(2, editor->backendType());
        return drive;
    }
    DUIDocument *document = nullptr;
    KXVMSettingsEditorFileBackend *editor = nullptr;
    NSWindow *window = nullptr;
    CloseRecorder *recorder = nullptr;
    ScriptedUser user;
};

// The panel pending refuses a switch; cancelled, the new drive is gone from the VM and none
// of its keys reach the ".rux".
TEST_F(KXVMSettingsEditorFileBackendTest, ANewDriveWhosePanelIsCancelledIsGone)
{
    OpenDocument();
    const ombrix::test::RuxEntries before = Rux();
    DUIVMDeviceBackedProxy *drive = AddDrive();
    ASSERT_NE(nullptr, drive);
    const std::string key = TextOrNil(drive->key());
    editor->canCloseEditorWithDelegate(recorder, CloseRecorder::Selector(), nullptr);
    EXPECT_EQ(std::vector<bool>{false}, recorder->answers);

    user.answerWithCode(NSCancelButton);
    ASSERT_TRUE(user.runUntil([&] { return vm->devices()->deviceForKey(String(key)) == nullptr; }));
    EXPECT_FALSE(editor->selectFileBackendPending());
    EXPECT_EQ(nullptr, vm->devices()->pendingNewDevice());
    EXPECT_EQ(nullptr, window->attachedSheet());
    EXPECT_TRUE(user.unanswered().empty());
    EXPECT_TRUE(ombrix::test::DiffRux(before, Rux()).Keys().empty());
}

// A file chosen in the panel becomes the drive's file; applied, the drive lands in the
// ".rux" with it.
TEST_F(KXVMSettingsEditorFileBackendTest, AChosenFileIsApplied)
{
    OpenDocument();
    const std::string image = bundle.cfgPath.substr(0, bundle.cfgPath.rfind('/')) + "/other.iso";
    home.dir().write("Virtual Machines/vm1.ombrixvm/other.iso", "x");
    DUIVMDeviceBackedProxy *drive = AddDrive();
    ASSERT_NE(nullptr, drive);
    const std::string key = TextOrNil(drive->key());
    user.answerOpenPanel(image);
    ASSERT_TRUE(user.runUntil([&] { return !editor->selectFileBackendPending(); }));
    EXPECT_NE(std::string::npos, TextOrNil(drive->fileBackend()).find("other.iso"));
    EXPECT_EQ(2, editor->backendType());

    editor->apply(nullptr);
    ASSERT_TRUE(RunUntil([&] { return Rux()[key + ".present"] == "TRUE"; })) << key;
    EXPECT_NE(std::string::npos, Rux()[key + ".fileName"].find("other.iso"));
    EXPECT_EQ("cdrom-image", Rux()[key + ".deviceType"]);
}

// The file backing of a device that already has a file opens no panel; the editor closes.
TEST_F(KXVMSettingsEditorFileBackendTest, AFileBackingWithAFileOpensNoPanel)
{
    OpenDocument();
    auto *floppy =
        dynamic_cast<DUIVMDeviceBackedProxy *>(vm->devices()->deviceForKey(String("floppy0")));
    ASSERT_NE(nullptr, floppy);
    Show(floppy);
    EXPECT_FALSE(editor->selectFileBackendPending());
    EXPECT_EQ(2, editor->backendType());
    editor->setBackendType(2);
    EXPECT_FALSE(editor->selectFileBackendPending());
    user.runUntil([] { return false; }, 3);
    EXPECT_EQ(nullptr, window->attachedSheet());
    editor->canCloseEditorWithDelegate(recorder, CloseRecorder::Selector(), nullptr);
    EXPECT_EQ(std::vector<bool>{true}, recorder->answers);
}

// The title line sits above the status line, the pair centred in the frame, in flipped and
// unflipped views; long text is cut at its tail.
TEST_F(KXVMSettingsEditorFileBackendTest, TitleAndStatusCellLayout)
{
    const NSRect frame = NSMakeRect(10, 100, 180, 60);
    const auto flipped =
        KXVMSettingsTitleAndStatusCell::layoutForFrame(frame, true, "Hard Disk", "20 GB");
    const auto plain =
        KXVMSettingsTitleAndStatusCell::layoutForFrame(frame, false, "Hard Disk", "20 GB");
    const CGFloat t = NSTextMeasure("Hard Disk", NSFont::systemFontOfSize(13), 1e9).height;
    const CGFloat s = NSTextMeasure("20 GB", NSFont::systemFontOfSize(11), 1e9).height;
    ASSERT_GT(t, s) << "the title's font is the larger";
    const CGFloat y0 = 100 + (60 - (t + s)) / 2;
    const struct {
        const char *name;
        NSRect got, want;
    } cases[] = {
        {"flipped title", flipped.title, NSMakeRect(10, y0, 180, 60)},
        {"flipped status", flipped.status, NSMakeRect(10, y0 + t, 180, 60)},
        {"plain title", plain.title, NSMakeRect(10, y0 - t, 180, 60)},
        {"plain status", plain.status, NSMakeRect(10, y0 - t - s, 180, 60)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.want, c.got) << c.name;
    }
    NSFont *font = NSFont::systemFontOfSize(13);
    EXPECT_EQ("Short", NSTruncatedLine("Short", font, 1000, NSLineBreakByTruncatingTail));
    const std::string cut = NSTruncatedLine("A very long device name that cannot fit", font, 80,
                                            NSLineBreakByTruncatingTail);
    EXPECT_EQ("A very", cut.substr(0, 6));
    EXPECT_EQ("\xE2\x80\xA6", cut.substr(cut.size() - 3));
    EXPECT_LE(NSTextMeasure(cut, font, 1e9).width, 80);
}

}  // namespace
