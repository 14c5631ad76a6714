// The disk open helper over disks the disk tool makes: which files the open panel offers,
// what a selected delta disk or a disk inside the VM's folder leaves of the three
// operations, the space check (equal does not fit, late answers are ignored, a failure
// does not fit), the host's real answer reaching it, and the conversion alert's buttons.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "appHarness.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitOpenPanel.h"
#include "duiGlue.h"
#include "foundationText.h"
#include "kxController.h"
#include "kxVMDKOpenHelper.h"
#include "spotlightQuery.h"
#include "testSupport.h"
#include "vmButtonGroup.h"

using ns::String;

namespace {

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::RunLoopUntil;
using ombrix::test::RunTool;
using ombrix::test::ScriptedAppDelegate;

// The search root is the otherwise empty "nothing" folder that SetUp makes in the home, so a disk
// search at launch has no VMs to come upon. The KXController has to be in place before
// finishLaunching, because launching calls on the delegate. The cast is unchecked, so Launch may
// only run where the application's delegate is a DUIController.
void Launch()
{
    MDQuery_SetSearchRoots({std::string(getenv("HOME")) + "/nothing"});
    static_cast<DUIController *>(NSApp->delegate())->setDelegate(new KXController);
    NSApp->finishLaunching();
}

// The operation and which of the three buttons are enabled, as "1 [0 1 2]".
std::string Operations(KXVMDKOpenHelper *helper)
{
    // Tag 0 uses the disk in place, 1 copies it and 2 moves it. With copy chosen and move
    // disabled, for example, the text is "1 [0 1]".
    std::string text = std::to_string(helper->fileOperation()) + " [";
    for (int tag : {0, 1, 2}) {
        NSButton *button = helper->operationButtonGroup()->buttonWithTag(tag);
        // A button that is not there counts the same as a disabled one, so the text tells only
        // what the user could choose.
        if (button != nullptr && button->isEnabled()) {
            text += (text.back() == '[' ? "" : " ") + std::to_string(tag);
        }
    }
    return text + "]";
}

// Disks are made afresh for each test in the harness's home. The application objects live inside
// app.run, which leaves an exit status and the reported lines to be checked afterwards.
class KXVMDKOpenHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.writeHome("nothing/.keep", "");
        disks = app.home() + "/disks";
        vm = disks + "/vm.ombrixvm";
        app.writeHome("disks/vm.ombrixvm/.keep", "");
        app.writeHome("disks/notes.txt", "text");
        // It has the right extension and a descriptor's first line but no usable content, so a
        // check that stopped at either of those would wrongly offer it.
        app.writeHome("disks/garbage.vmdk", "# Disk DescriptorFile\nnot really\n");
        // The order matters: child.vmdk is given no size, so qemu-img takes it from base.vmdk,
        // which must exist by then. The backing file makes child.vmdk a delta disk, while the
        // other three stand alone.
        RunTool("cd '" + disks +
                "' && qemu-img create -q -f vmdk base.vmdk 1M && "
                "qemu-img create -q -f vmdk used.vmdk 1M && "
                "qemu-img create -q -f vmdk -b base.vmdk -F vmdk child.vmdk && "
                "qemu-img create -q -f vmdk vm.ombrixvm/inside.vmdk 1M");
    }
    AppHarness app;
    std::string disks;
    std::string vm;
};

TEST_F(KXVMDKOpenHelperTest, TheOpenPanelOffersFoldersAndUsableDisksThatAreNotExcluded)
{
    AppRun run = app.run([this](ScriptedAppDelegate *) {
        Launch();
        KXVMDKOpenHelper *helper = (new KXVMDKOpenHelper)->init();
        // used.vmdk is made exactly as base.vmdk is, so only the exclusion can account for its
        // being hidden.
        helper->setExcludedDisks({disks + "/used.vmdk"});
        NSOpenPanel *open = NSOpenPanel::openPanel();
        // The same helper is asked on behalf of a save panel too, where a disk file is no valid
        // choice: only the VM folder is expected to carry "saveShown".
        NSSavePanel *save = NSSavePanel::savePanel();
        for (const char *name : {"vm.ombrixvm", "base.vmdk", "child.vmdk", "used.vmdk",
                                 "garbage.vmdk", "notes.txt", "missing.vmdk"}) {
            const std::string path = disks + "/" + name;
            AppReport(std::string(name) +
                      (helper->panelShouldShowFilename(open, path) ? " shown" : " hidden") +
                      (helper->panelShouldShowFilename(save, path) ? " saveShown" : ""));
        }
        helper->release();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ(
        (std::vector<std::string>{"vm.ombrixvm shown saveShown", "base.vmdk shown",
                                  "child.vmdk shown", "used.vmdk hidden", "garbage.vmdk hidden",
                                  "notes.txt hidden", "missing.vmdk hidden"}),
        Reported(run));
}

TEST_F(KXVMDKOpenHelperTest, ADeltaDiskOnlyCopiesAndADiskInsideTheVMCannotBeMoved)
{
    AppRun run = app.run([this](ScriptedAppDelegate *) {
        Launch();
        KXVMDKOpenHelper *helper = (new KXVMDKOpenHelper)->init();
        // The restricted path is what takes the move away from inside.vmdk. The other disks lie
        // beside this folder, not in it.
        helper->setRestrictedPath(vm);
        NSOpenPanel *panel = NSOpenPanel::openPanel();
        const struct {
            const char *file;
            int operation;
        } cases[] = {
            {"child.vmdk", 2},               // delta: copy only
            {"vm.ombrixvm/inside.vmdk", 2},  // inside the VM folder: move becomes copy
            {"vm.ombrixvm/inside.vmdk", 0},  // in place stays
            {"base.vmdk", 2},                // outside: every operation
        };
        // One helper goes through all the rows, so the last row also shows that a move disabled by
        // an earlier selection is enabled again.
        for (const auto &c : cases) {
            // The operation is set before the selection changes, so the report shows whether the
            // selection had to correct it. For child.vmdk, 2 goes in and "1 [1]" comes out.
            helper->setFileOperation(c.operation);
            panel->setFilename(disks + "/" + c.file);
            helper->panelSelectionDidChange(panel);
            AppReport(std::string(c.file) + " " + Operations(helper));
        }
        // The radio group and the operation follow each other.
        helper->operationButtonGroup()->setSelectedTag(0);
        // The last row left the operation at 2, so the 0 reported here can only have come from the
        // button group.
        AppReport("group " + std::to_string(helper->fileOperation()));
        helper->release();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"child.vmdk 1 [1]", "vm.ombrixvm/inside.vmdk 1 [0 1]",
                                        "vm.ombrixvm/inside.vmdk 0 [0 1]", "base.vmdk 2 [0 1 2]",
                                        "group 0"}),
              Reported(run));
}

TEST_F(KXVMDKOpenHelperTest, TheSpaceCheckTakesOnlyTheLastSelectionAndEqualDoesNotFit)
{
    AppRun run = app.run([this](ScriptedAppDelegate *) {
        Launch();
        KXVMDKOpenHelper *helper = (new KXVMDKOpenHelper)->init();
        auto report = [&](const char *what) {
            AppReport(std::string(what) + " " + std::to_string(helper->selectedDiskSize()) +
                      (helper->sufficientSpaceForCopy() ? " fits" : " does not fit"));
        };
        // The host answers the real selection.
        NSOpenPanel *panel = NSOpenPanel::openPanel();
        panel->setFilename(disks + "/base.vmdk");
        helper->panelSelectionDidChange(panel);
        // The host's answer arrives through the run loop some time after the selection, so the
        // loop must run until a size is there. The size itself is not compared, as it depends on
        // the disk tool and the host.
        const bool answered = RunLoopUntil([&] { return helper->selectedDiskSize() > 0; });
        AppReport(answered ? "host answered" : "no answer");
        // Stands in for the host's reply by calling the completion method directly with the same
        // kind of context. The error key is added only for a failure.
        auto answer = [&](const std::string &path, int64 needed, bool failed) {
            NSMutableDictionary *context = NSMutableDictionary::dictionary();
            context->setObject(String(path), "diskPath");
            context->setObject(NSNumber::numberWithLongLong(needed), "bytesNeeded");
            if (failed) {
                context->setAnyObject(NSNumber::numberWithBool(true), DUICBInfoAbortError);
            }
            helper->getDiskSpaceDidEnd(context);
        };
        // Taken from the helper itself, since an answer counts only when its path matches the
        // current selection.
        const std::string current = helper->currentPath();
        // Unknown free space: every copy fits.
        answer(current, 1 << 30, false);
        report("unknown");
        // From here the limit is 1000 bytes: a need of 1000 does not fit and 999 does, so the
        // comparison is strict.
        helper->setSpaceAvailable(1000);
        answer(current, 1000, false);
        report("equal");
        answer(current, 999, false);
        report("less");
        // An answer for an earlier selection changes nothing.
        answer(disks + "/child.vmdk", 5000, false);
        // The 5000 bytes would not fit in 1000, so a stale answer that was taken would show. The
        // report must still be the 999 of the answer before it.
        report("stale");
        // Ten bytes would fit, so it is the error alone that turns the result to "does not fit"
        // and the size to 0.
        answer(current, 10, true);
        report("failed");
        helper->release();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"host answered", "unknown 1073741824 fits",
                                        "equal 1000 does not fit", "less 999 fits",
                                        "stale 999 fits", "failed 0 does not fit"}),
              Reported(run));
}

TEST(KXVMDKOpenHelperAlertTest, TheConversionAlertAnswersDontConvertCancelAndConvert)
{
    // This test runs without the harness and never releases the alert, so it brings its own pool
    // for autoreleased objects.
    NSAutoreleasePool pool;
    NSAlert *alert = KXVMDKOpenHelper::diskConversionAlert();
    // Fatal on a mismatch, because the loop below indexes the titles by position.
    ASSERT_EQ(3u, alert->buttonTitles().size());
    EXPECT_EQ("This virtual disk was created with an older Ombrix product.", alert->messageText());
    const std::vector<std::pair<std::string, int>> expected = {
        {"Don't Convert", 1}, {"Cancel", 0}, {"Convert", -1}};
    // Order, title and tag are checked together: callers tell the answers apart by tag, so a
    // reordered button must keep its own.
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(expected[i].first, alert->buttonTitles()[i]);
        EXPECT_EQ(expected[i].second, alert->buttonTag(i));
    }
}

}  // namespace
