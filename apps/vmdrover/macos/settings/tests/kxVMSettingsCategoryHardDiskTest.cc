// The Hard Disks category on a VM the host services manage, played by the scripted user: the
// rows' status, the size slider and field with the disk grown as qemu-img reads it, an existing
// disk chosen and copied with its progress window (and Cancel during the copy), a new disk
// named in the save panel, and the removal's three answers, the Trash taking the files only
// once the removal was saved.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitApplication.h"
#include "appKitControls.h"
#include "appKitPopUpButton.h"
#include "appKitSlider.h"
#include "appKitWindow.h"
#include "cfRunLoop.h"
#include "duiDocument.h"
#include "duiVMDeviceHardDiskProxy.h"
#include "duiVMDevices.h"
#include "kxVMDKOpenHelper.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsCategoryHardDisk.h"
#include "kxVMSettingsValueTransformers.h"
#include "logCapture.h"
#include "scriptedUser.h"
#include "testSupport.h"

namespace {

using ombrix::test::kSettingsDevices;
using ombrix::test::RunTool;
using ombrix::test::RunToolLine;

using Editor = KXVMSettingsEditorHardDisk;

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Runs check on every pass of the progress window's loop until it answers true.
class ModalPassHook {
public:
    explicit ModalPassHook(std::function<bool()> check) : check_(std::move(check))
    {
        CFRunLoopTimerContext context = {};
        context.info = this;
        timer_ = CFRunLoopTimerCreate(
            nullptr, CFAbsoluteTimeGetCurrent(), 0.0005, 0, 0,
            [](CFRunLoopTimerRef timer, void *info) {
                if (static_cast<ModalPassHook *>(info)->check_()) {
                    CFRunLoopTimerInvalidate(timer);
                }
            },
            &context);
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer_, NSModalPanelRunLoopMode);
    }
    ~ModalPassHook()
    {
        CFRunLoopTimerInvalidate(timer_);
        CFRelease(timer_);
    }

private:
    std::function<bool()> check_;
    CFRunLoopTimerRef timer_;
};

class KXVMSettingsCategoryHardDiskTest : public ombrix::test::SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        const char *data = getenv("XDG_DATA_HOME");
        savedDataHome = data != nullptr ? data : "";
        hadDataHome = data != nullptr;
        setenv("XDG_DATA_HOME", home.dir().file("data").c_str(), 1);
        user.setAnswersUnexpectedPresentations(false);
    }
    void TearDown() override
    {
        Close();
        if (hadDataHome) {
            setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
        SettingsTest::TearDown();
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
        category = nullptr;
        window = nullptr;
        document = nullptr;
    }
    std::string Folder() { return home.dir().file("Virtual Machines/" + name + ".ombrixvm"); }
    std::string Outside()
    {
        const std::string folder = home.dir().file("elsewhere");
        mkdir(folder.c_str(), 0755);
        return folder;
    }
    std::string Trashed(const std::string &name)
    {
        return home.dir().file("data/Trash/files/" + name);
    }
    // A qemu-img disk of that size, with data written at its start when given a pattern.
    void MakeDisk(const std::string &path, const std::string &size, const std::string &pattern = "",
                  const std::string &length = "8k")
    {
        RunTool("qemu-img create -q -f vmdk '" + path + "' " + size);
        if (!pattern.empty()) {
            RunTool("qemu-io -f vmdk -c 'write -P " + pattern + " 0 " + length + "' '" + path +
                    "' > /dev/null");
        }
    }
    std::string VirtualSize(const std::string &path)
    {
        return RunToolLine("qemu-img info --output=json '" + path +
                           "' | python3 -c 'import json,sys; print(json.load(sys.stdin)"
                           "[\"virtual-size\"])'");
    }
    // The category in a window with the disk of the key selected and its size known; prepare
    // runs on the opened bundle first.
    void Show(const std::function<void()> &prepare = nullptr, const std::string &key = "ide0:0",
              const std::vector<std::string> &switches = {}, const std::string &vmName = "vm1")
    {
        name = vmName;
        Open(kSettingsDevices, switches, name);
        if (prepare) {
            prepare();
        }
        document = new DUIDocument;
        document->setVm(vm);
        category = static_cast<KXVMSettingsCategoryHardDisk *>(
            KXVMSettingsCategoryCreate("HARD_DISK", document, nullptr));
        ASSERT_NE(nullptr, category);
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 620, 380), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->contentView()->addSubview(category->view());
        window->makeKeyAndOrderFront(nullptr);
        Select(key);
    }
    void Select(const std::string &key)
    {
        DUIVMDeviceProxy *disk = vm->devices()->deviceForKey(String(key));
        ASSERT_NE(nullptr, disk) << key;
        category->selectDevice(disk);
        ASSERT_TRUE(RunUntil([&] { return Disk() != nullptr && Disk()->interimSizeGB() > 0; }))
            << "no size for " << key;
    }
    Editor *EditorShown() { return dynamic_cast<Editor *>(category->settingsEditor()); }
    DUIVMDeviceHardDiskProxy *Disk()
    {
        Editor *editor = EditorShown();
        return editor != nullptr ? editor->hardDisk() : nullptr;
    }
    // Apply, and the commit's end.
    void Apply()
    {
        EditorShown()->apply(nullptr);
        ASSERT_TRUE(RunUntil([&] {
            return !Disk()->isDiskOperationRunning() &&
                   !EditorShown()->transactionHelper()->commitIsPending();
        }));
    }
    // The user picks the pop-up's item and the panel the queued answer gives; an existing disk
    // chosen has its size for a copy looked up.
    void ChooseFile(long item, bool sized = false)
    {
        NSPopUpButton *popUp = EditorShown()->backendPopUp();
        ASSERT_TRUE(popUp->chooseItemAtIndex(item));
        ASSERT_TRUE(RunUntil([&] { return user.pendingAnswers() == 0; })) << "no panel";
        EXPECT_EQ(0, popUp->indexOfSelectedItem());
        if (sized) {
            EXPECT_TRUE(
                RunUntil([&] { return EditorShown()->openHelper()->selectedDiskSize() > 0; }));
        }
    }
    double Position(double gb)
    {
        auto *transformer = new KXDiskSizeTransformer;
        double position =
            dynamic_cast<NSNumber *>(transformer->transformedValue(NSNumber::numberWithDouble(gb)))
                ->doubleValue();
        transformer->release();
        return position;
    }
    // The sheet on the window as the scripted user saw it.
    std::string SheetShown()
    {
        return user.unanswered().empty() ? std::string("(none)") : user.unanswered().back();
    }

    DUIDocument *document = nullptr;
    KXVMSettingsCategoryHardDisk *category = nullptr;
    NSWindow *window = nullptr;
    ScriptedUser user;
    std::string name = "vm1";
    std::string savedDataHome;
    bool hadDataHome = false;
};

// One disk's row reads its bus and size; a second disk makes the count the status.
TEST_F(KXVMSettingsCategoryHardDiskTest, StatusOfTheDisks)
{
    Show();
    EXPECT_EQ("Hard Disks", category->name());
    EXPECT_EQ("settings-category-harddisk", category->icon());
    ASSERT_EQ(1u, category->deviceList().size());
    const std::string one = category->status();
    EXPECT_EQ("IDE Disk, " + TextOrNil(Disk()->readableSize()), one);
    EXPECT_EQ(one, category->cachedStatus());
    EXPECT_NE(std::string::npos,
              EditorShown()->cleanupRecommendation()->stringValue().find("Disk cleanup is"));

    ASSERT_TRUE(vm->devices()->canAddDevice(DUIVMDeviceTypeHardDisk));
    category->addButton()->performClick();
    ASSERT_TRUE(RunUntil([&] { return category->deviceList().size() == 2; }));
    EXPECT_EQ("2 hard disks", category->status());
}

// The slider rounds up to whole GB and keeps to the disk's range; Apply grows the file to the
// size qemu-img then reads.
TEST_F(KXVMSettingsCategoryHardDiskTest, TheSliderRoundsUpAndGrowsTheDisk)
{
    Show([&] { MakeDisk(Folder() + "/vm1.vmdk", "10G"); });
    NSSlider *slider = EditorShown()->diskSizeSlider();
    ASSERT_NE(nullptr, slider);
    EXPECT_NEAR(Position(10.0), slider->doubleValue(), 1e-9) << "shows the disk's size";
    const double minimum = Disk()->minimumSizeGB();
    struct Case {
        double at;
        double gives;
    } cases[] = {{10.2, 11.0}, {0.0, minimum}, {5000.0, 950.0}, {10.2, 11.0}};
    for (const Case &c : cases) {
        slider->slideTo(Position(c.at));
        EXPECT_DOUBLE_EQ(c.gives, Disk()->interimSizeGB()) << c.at;
        EXPECT_NEAR(Position(c.gives), slider->doubleValue(), 1e-9) << c.at;
    }
    EXPECT_EQ("11.00", EditorShown()->diskSizeTextField()->stringValue());
    Apply();
    EXPECT_EQ("11811160064", VirtualSize(Folder() + "/vm1.vmdk"));
    RunTool("qemu-img check -q '" + Folder() + "/vm1.vmdk'");
}

// The field takes a size within the range and refuses the rest, naming the range.
TEST_F(KXVMSettingsCategoryHardDiskTest, TypedSizesOutsideTheRangeAreRefused)
{
    Show([&] { MakeDisk(Folder() + "/vm1.vmdk", "10G"); });
    NSTextField *field = EditorShown()->diskSizeTextField();
    ASSERT_NE(nullptr, field);
    char range[80];
    snprintf(range, sizeof range, "Disk size can range from %0.1f to 950.0 GB",
             Disk()->minimumSizeGB());
    EXPECT_EQ(range, field->toolTip());
    struct Case {
        const char *typed;
        double size;
        const char *shown;
    } cases[] = {{"12", 12, "12.00"},
                 {"950.01", 12, "12.00"},
                 {"", 12, "12.00"},
                 {"abc", 12, "12.00"},
                 {"1e400", 12, "12.00"},
                 {"-3", 12, "12.00"},
                 {"99999999999999999999", 12, "12.00"},
                 {"950", 950, "950.00"}};
    for (const Case &c : cases) {
        field->setStringValue(c.typed);
        field->sendAction();
        EXPECT_DOUBLE_EQ(c.size, Disk()->interimSizeGB()) << c.typed;
        EXPECT_EQ(c.shown, field->stringValue()) << c.typed;
    }
    EXPECT_EQ(range, field->toolTip());
}

// An existing disk chosen outside the bundle is copied on Apply behind the progress window; the
// copy matches its source, the source stays and the ".rux" names the copy in the bundle.
TEST_F(KXVMSettingsCategoryHardDiskTest, ACopiedDiskShowsProgressAndMatchesItsSource)
{
    Show([&] { MakeDisk(Folder() + "/vm1.vmdk", "1G"); });
    const std::string source = Outside() + "/copied.vmdk";
    MakeDisk(source, "16M", "0x5a", "4M");
    user.answerOpenPanel(source);
    ChooseFile(1, true);
    EXPECT_EQ(source, EditorShown()->backendPopUp()->titleOfSelectedItem())
        << "a file outside keeps its path";
    EXPECT_EQ(DUIVMHardDiskFileCopy, Disk()->scheduledFileOperation());
    EXPECT_EQ("vm1.vmdk", Rux()["ide0:0.fileName"]) << "nothing saved before Apply";

    NSWindow *dialog = EditorShown()->diskOperationProgressDialog();
    std::string seen;
    ModalPassHook hook([&] {
        if (dialog->isVisible()) {
            seen = EditorShown()->diskOperationMessage()->stringValue();
        }
        return false;
    });
    ombrix::test::RuxEntries before = Rux();
    Apply();
    EXPECT_TRUE(user.unanswered().empty()) << user.unanswered().front();
    EXPECT_EQ("Copying virtual disk...", seen);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(EditorShown()->diskOperationSuccessful());
    EXPECT_EQ((std::set<std::string>{"ide0:0.fileName"}),
              ombrix::test::DiffRux(before, Rux()).Keys());
    EXPECT_EQ("copied.vmdk", Rux()["ide0:0.fileName"]);
    RunTool("qemu-img compare -q '" + source + "' '" + Folder() + "/copied.vmdk'");
    EXPECT_TRUE(Exists(source));
}

// A disk moved into the bundle on the same volume is renamed, with no progress window.
TEST_F(KXVMSettingsCategoryHardDiskTest, AMoveShowsNoProgress)
{
    Show([&] { MakeDisk(Folder() + "/vm1.vmdk", "1G"); });
    const std::string source = Outside() + "/moved.vmdk";
    MakeDisk(source, "16M", "0x21", "1M");
    RunTool("cp '" + source + "' '" + Outside() + "/reference.vmdk'");
    // The open panel's accessory records the user's choice of a move.
    EditorShown()->openHelper()->setFileOperation(KXVMDKMove);
    EditorShown()->setAndSelectFilenameInPopUp(String(source));
    EXPECT_EQ(DUIVMHardDiskFileMove, Disk()->scheduledFileOperation());
    NSWindow *dialog = EditorShown()->diskOperationProgressDialog();
    bool shown = false;
    ModalPassHook hook([&] {
        shown = shown || dialog->isVisible();
        return false;
    });
    Apply();
    EXPECT_FALSE(shown);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ("moved.vmdk", Rux()["ide0:0.fileName"]);
    EXPECT_FALSE(Exists(source));
    RunTool("qemu-img compare -q '" + Outside() + "/reference.vmdk' '" + Folder() + "/moved.vmdk'");
}

// Cancel pressed in the progress window stops the copy: the commit fails, its error is shown,
// and the disk keeps its file.
TEST_F(KXVMSettingsCategoryHardDiskTest, CancelDuringTheCopyEndsIt)
{
    Show([&] { MakeDisk(Folder() + "/vm1.vmdk", "1G"); });
    const std::string source = Outside() + "/big.vmdk";
    MakeDisk(source, "64M", "0x44", "32M");
    user.answerOpenPanel(source);
    ChooseFile(1, true);
    NSWindow *dialog = EditorShown()->diskOperationProgressDialog();
    int clicks = 0;
    ModalPassHook hook([&] {
        if (!dialog->isVisible()) {
            return false;
        }
        clicks += user.clickButton(dialog, "Cancel") ? 1 : 0;
        return true;
    });
    const int generation = Generation();
    EditorShown()->apply(nullptr);
    ASSERT_TRUE(RunUntil([&] { return !user.unanswered().empty(); })) << "no error shown";
    EXPECT_EQ(1, clicks);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(EditorShown()->continueOperation());
    EXPECT_FALSE(EditorShown()->diskOperationSuccessful());
    NSApp->endSheet(window->attachedSheet(), NSAlertFirstButtonReturn);
    ASSERT_TRUE(RunUntil([&] { return !Disk()->isDiskOperationRunning(); }));
    EXPECT_EQ(generation, Generation());
    EXPECT_EQ("vm1.vmdk", Rux()["ide0:0.fileName"]);
    EXPECT_TRUE(Exists(source));
}

// A file inside the bundle is stored relative to it; a cancelled panel leaves the file and
// selects the current one again. A new disk named in the save panel is made on Apply without
// a progress window.
TEST_F(KXVMSettingsCategoryHardDiskTest, ChoosingAndNamingFiles)
{
    Show([&] { MakeDisk(Folder() + "/inner.vmdk", "8M"); });
    NSPopUpButton *popUp = EditorShown()->backendPopUp();
    EXPECT_EQ("vm1.vmdk", popUp->titleOfSelectedItem());
    user.answerOpenPanel(Folder() + "/inner.vmdk");
    ChooseFile(1, true);
    EXPECT_EQ("inner.vmdk", TextOrNil(Disk()->fileBackend()));
    EXPECT_EQ("inner.vmdk", popUp->titleOfSelectedItem());
    user.answerWithCode(0);
    ChooseFile(1);
    EXPECT_EQ("inner.vmdk", TextOrNil(Disk()->fileBackend()))
        << "a cancelled panel changes nothing";
    EXPECT_EQ("inner.vmdk", popUp->titleOfSelectedItem());
    Disk()->discard();

    category->addButton()->performClick();
    ASSERT_TRUE(RunUntil([&] { return category->deviceList().size() == 2; }));
    Select("ide1:0");
    ASSERT_TRUE(Disk()->isNew());
    Disk()->setInterimSizeGB(1);
    user.answerOpenPanel(Folder() + "/Named.vmdk");
    ChooseFile(2);
    EXPECT_EQ("Named.vmdk", TextOrNil(Disk()->fileBackend()));
    EXPECT_EQ(DUIVMHardDiskFileUseInPlace, Disk()->scheduledFileOperation());
    NSWindow *dialog = EditorShown()->diskOperationProgressDialog();
    bool shown = false;
    ModalPassHook hook([&] {
        shown = shown || dialog->isVisible();
        return false;
    });
    const int generation = Generation();
    EditorShown()->apply(nullptr);
    ASSERT_TRUE(
        RunUntil([&] { return Generation() > generation && Rux().count("ide1:0.fileName"); }));
    EXPECT_FALSE(shown);
    EXPECT_EQ("Named.vmdk", Rux()["ide1:0.fileName"]);
    EXPECT_EQ("1073741824", VirtualSize(Folder() + "/Named.vmdk"));
}

// Removing an existing disk asks what becomes of its file: Move to Trash moves it once the
// removal is saved, Keep File leaves it, Cancel leaves the disk.
TEST_F(KXVMSettingsCategoryHardDiskTest, RemovingADiskAsksAboutItsFile)
{
    struct Case {
        int button;
        bool removed;
        bool trashed;
    } cases[] = {{2, false, false}, {1, true, false}, {0, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        Close();
        Show(nullptr, "ide0:0", {}, "vm" + std::to_string(c.button));
        const std::string disk = name + ".vmdk";
        const std::string file = Folder() + "/" + disk;
        ASSERT_TRUE(Exists(file));
        const int generation = Generation();
        category->removeButton()->performClick();
        ASSERT_NE(nullptr, window->attachedSheet());
        EXPECT_NE(std::string::npos,
                  SheetShown().find("Do you want to move the virtual hard disk file to the Trash, "
                                    "or keep it in the Virtual Machine document?"))
            << SheetShown();
        NSApp->endSheet(window->attachedSheet(), NSAlertFirstButtonReturn + c.button);
        if (c.removed) {
            ASSERT_TRUE(RunUntil([&] { return Generation() > generation; }));
            EXPECT_TRUE(RunUntil([&] { return Exists(Trashed(disk)) == c.trashed; }));
            EXPECT_EQ(0u, Rux().count("ide0:0.fileName"));
        } else {
            EXPECT_EQ(generation, Generation());
            EXPECT_EQ(disk, Rux()["ide0:0.fileName"]);
            EXPECT_EQ(1u, category->deviceList().size());
        }
        EXPECT_EQ(!c.trashed, Exists(file));
        EXPECT_EQ(c.trashed, Exists(Trashed(disk)));
    }
}

// A refused removal keeps the disk in the list and its file where the VM names it.
TEST_F(KXVMSettingsCategoryHardDiskTest, ARefusedRemovalLeavesTheFileOutOfTheTrash)
{
    Show(nullptr, "ide0:0", {"ombrix.test.cfgRefuse=msg.test.refused,msg.test.refused"});
    PowerOn();
    ombrix::test::LogCapture log;
    EditorShown()->remove(nullptr);
    ASSERT_NE(nullptr, window->attachedSheet());
    NSApp->endSheet(window->attachedSheet(), NSAlertFirstButtonReturn);
    ASSERT_TRUE(RunUntil([&] { return log.contains("its files stay"); })) << log.text();
    EXPECT_TRUE(RunUntil([&] { return vm->devices()->deviceForKey(String("ide0:0")) != nullptr; }));
    EXPECT_TRUE(Exists(Folder() + "/vm1.vmdk"));
    EXPECT_FALSE(Exists(Trashed("vm1.vmdk")));
    EXPECT_EQ("vm1.vmdk", Rux()["ide0:0.fileName"]);
}

// Clean Up asks first: Cancel leaves the disk, Clean Up compacts it to the same contents.
TEST_F(KXVMSettingsCategoryHardDiskTest, CleanUpAsksFirst)
{
    struct Case {
        int button;
        bool compacted;
    } cases[] = {{1, false}, {0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        Close();
        Show(
            [&] {
                const std::string file = Folder() + "/" + name + ".vmdk";
                MakeDisk(file, "64M");
                RunTool("qemu-io -f vmdk -c 'write -P 0 0 16M' -c 'write -P 0x66 32M 64k' '" +
                        file + "' > /dev/null");
                RunTool("cp '" + file + "' '" + Folder() + "/reference.vmdk'");
            },
            "ide0:0", {}, "clean" + std::to_string(c.button));
        const std::string file = Folder() + "/" + name + ".vmdk";
        EXPECT_EQ("Disk cleanup is not required.",
                  EditorShown()->cleanupRecommendation()->stringValue());
        ASSERT_TRUE(RunUntil([&] { return Disk()->isEditableProperty("cleanup"); }));
        struct stat before;
        ASSERT_EQ(0, stat(file.c_str(), &before));
        EditorShown()->cleanupDisk(nullptr);
        ASSERT_TRUE(RunUntil([&] { return window->attachedSheet() != nullptr; }));
        EXPECT_NE(std::string::npos, SheetShown().find("Disk clean up")) << SheetShown();
        NSApp->endSheet(window->attachedSheet(), NSAlertFirstButtonReturn + c.button);
        struct stat after = before;
        auto smaller = [&] {
            return stat(file.c_str(), &after) == 0 && after.st_size < before.st_size;
        };
        if (c.compacted) {
            ASSERT_TRUE(RunUntil([&] { return smaller() && !Disk()->isDiskOperationRunning(); }));
        } else {
            EXPECT_FALSE(smaller());
            EXPECT_EQ(nullptr, window->attachedSheet());
        }
        RunTool("qemu-img compare -q '" + Folder() + "/reference.vmdk' '" + file + "'");
    }
}

// A disk added and not yet applied is removed with the ordinary question, and nothing is saved.
TEST_F(KXVMSettingsCategoryHardDiskTest, ANewDiskIsRemovedAsAnyItem)
{
    Show();
    category->addButton()->performClick();
    ASSERT_TRUE(RunUntil([&] { return category->deviceList().size() == 2; }));
    Select("ide1:0");
    const int generation = Generation();
    category->removeButton()->performClick();
    ASSERT_NE(nullptr, window->attachedSheet());
    EXPECT_NE(std::string::npos, SheetShown().find("Are you sure you want to remove"))
        << SheetShown();
    NSApp->endSheet(window->attachedSheet(), NSAlertFirstButtonReturn);
    EXPECT_TRUE(RunUntil([&] { return category->deviceList().size() == 1; }));
    EXPECT_EQ(generation, Generation());
    EXPECT_TRUE(Exists(Folder() + "/vm1.vmdk"));
}

}  // namespace
