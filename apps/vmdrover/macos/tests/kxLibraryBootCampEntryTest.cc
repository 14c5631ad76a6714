// The Boot Camp entry's error: the missing volume, found at creation or by the disk's check,
// stays for the entry's life; other errors follow the commands, DUIErrorDomain's code 1 none.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitToolbar.h"
#include "duiAction.h"
#include "duiDocument.h"
#include "duiGlue.h"
#include "duiVM.h"
#include "foundationError.h"
#include "kxLibraryAppFixture.h"
#include "kxController.h"
#include "kxImportController.h"
#include "library/kxBootCampController.h"
#include "library/kxBootCampDisk.h"
#include "library/kxLibraryBootCampEntryViewController.h"
#include "library/kxLibraryBootCampEntry.h"
#include "vmToolbarView.h"

namespace {

using namespace kxLibraryTest;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::ScriptedAppDelegate;

// Runs the application in a process of its own for each scenario and compares the lines it reports
// with the expected ones. Inside AppHarness::run a test launches with an empty library, makes a
// Boot Camp entry by hand, puts it and its disk, controller or view through a few steps and sends
// what it sees through AppReport. Back in the test process, the exit status is checked first and
// then the lines from Reported. Tests that depend on the partition write a table file and set
// OMBRIX_RAWDISK_TABLE before the run, then unset it after. Describe turns an entry's error into
// one such line.
std::string Describe(VMLibraryEntry *entry)
{
    NSError *error = entry->error();
    if (error == nullptr) {
        return "no error";
    }
    // A report is one line: the text's line break shows as "|".
    std::string text = error->localizedDescription();
    std::replace(text.begin(), text.end(), '\n', '|');
    // Domain, code and text all go in, so a comparison pins all three: code 3 of kxErrorDomain
    // with the text "creation failed" reads "kxErrorDomain 3: creation failed".
    return error->domain() + " " + std::to_string(error->code()) + ": " + text;
}

// The missing-volume error as Describe prints it, with "|" where the text breaks its line. Its
// code is 0, so a zero code does not mean success here; only a null error does.
const char kMissing[] =
    "KXLibraryBootCampEntry 0: The Boot Camp volume cannot be found.|If this volume is no "
    "longer required, you may safely delete the entry from the library.";

// Adds nothing to the base; it gives these tests a suite name of their own while they keep the
// fixture's app, Launch and the constants.
class KXLibraryBootCampEntryTest : public KXLibraryAppTest {};

// Each case walks one entry through the same steps without resetting it, so every line depends on
// what the earlier steps left behind.
TEST_F(KXLibraryBootCampEntryTest, TheMissingVolumeErrorStaysAndCommandErrorsFollowTheRule)
{
    const struct {
        const char *name;
        const char *device;  // the bundle's device
        // A line pairs a device with an answer: in these cases 0 goes with a partition that is
        // found and 1 with one that is not.
        const char *table;   // the raw-disk tool's answers
        // The record and the URL are two ways to make the same entry, so each pair of cases
        // expects identical lines.
        bool fromRecord;     // made from a stored record instead of the URL
        // The complete list in order. A line that is extra, absent or out of place fails the case.
        std::vector<std::string> reported;
    } cases[] = {
        {"partition found",
         "/dev/disk5s2",
         "/dev/disk5s2 0\n",
         false,
         {"checked: no error", "command error: kxErrorDomain 3: creation failed",
          "document error code 1: no error", "cleared: no error"}},
        {"partition found, stored record",
         "/dev/disk5s2",
         "/dev/disk5s2 0\n",
         true,
         {"checked: no error", "command error: kxErrorDomain 3: creation failed",
          "document error code 1: no error", "cleared: no error"}},
        {"no partition",
         "/dev/disk5s2",
         "/dev/disk5s2 1\n",
         false,
         {std::string("checked: ") + kMissing, std::string("command error: ") + kMissing,
          std::string("document error code 1: ") + kMissing, std::string("cleared: ") + kMissing,
          std::string("partition back: ") + kMissing}},
        {"no partition, stored record",
         "/dev/disk5s2",
         "/dev/disk5s2 1\n",
         true,
         {std::string("checked: ") + kMissing, std::string("command error: ") + kMissing,
          std::string("document error code 1: ") + kMissing, std::string("cleared: ") + kMissing,
          std::string("partition back: ") + kMissing}},
        // A folder that names no device: no disk at all, the error at once.
        {"no device",
         "/dev/../etc",
         "",
         false,
         {std::string("no disk, at once: ") + kMissing, std::string("checked: ") + kMissing,
          std::string("command error: ") + kMissing,
          std::string("document error code 1: ") + kMissing, std::string("cleared: ") + kMissing}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A harness for each case instead of the fixture's app, because every case needs its own
        // table and its own run.
        ombrix::test::AppHarness harness;
        const std::string table = harness.writeHome("rawdisk-table", c.table);
        // Has to come before run, since the application reads the table while it is running. The
        // final 1 replaces a value that is already set.
        setenv("OMBRIX_RAWDISK_TABLE", table.c_str(), 1);
        AppRun run = harness.run([&](ScriptedAppDelegate *) {
            // No records: the entry under test is made below and does not come from the library.
            Launch({});
            NSString *url = KXBootCampBundleURL(String(c.device), false);
            VMLibraryEntry *made = nullptr;
            if (c.fromRecord) {
                NSMutableDictionary *record = NSMutableDictionary::dictionary();
                // "path" is the key that Launch uses for its records too; nothing else is stored,
                // so the entry has to work out its device from the bundle's path.
                record->setObject(url, "path");
                made = KXLibraryBootCampEntry::alloc()->initWithInfoDictionary(record);
            } else {
                made = KXLibraryBootCampEntry::alloc()->initWithURL(url);
            }
            // The cast is unchecked. It holds because both branches allocate a
            // KXLibraryBootCampEntry, whatever type the initializers are declared to return.
            auto *entry = static_cast<KXLibraryBootCampEntry *>(made);
            KXBootCampDisk *disk = entry->bootCampDisk();
            // Taken by the "no device" case. The error has to be there straight after creation, as
            // no check will ever deliver one.
            if (disk == nullptr) {
                AppReport("no disk, at once: " + Describe(entry));
            } else {
                // Pending until checked: no verdict yet. Nobody else checks the disk: the
                // entry has it checked.
                if (entry->error() != nullptr) {
                    // No case expects this line, so an error that shows up before the verdict
                    // fails the test.
                    AppReport("error before the check: " + Describe(entry));
                }
                // The pending flag belongs to the class and not to this disk, so the wait ends
                // when no check at all is outstanding.
                RunLoopUntil([] { return !KXBootCampDisk::isBootCampCheckPending(); });
            }
            AppReport("checked: " + Describe(entry));
            NSMutableDictionary *info = NSMutableDictionary::dictionary();
            info->setObject(String("creation failed"), NSLocalizedDescriptionKey);
            // An ordinary command error. With the partition found it becomes the entry's error;
            // with the volume missing the entry goes on showing kMissing.
            entry->setError(NSError::errorWithDomain("kxErrorDomain", 3, info));
            AppReport("command error: " + Describe(entry));
            // In the found cases "creation failed" is still set at this point and "no error" is
            // expected next, so this code has to clear the earlier error and not merely be
            // ignored.
            entry->setError(NSError::errorWithDomain(DUIErrorDomain, 1, nullptr));
            AppReport("document error code 1: " + Describe(entry));
            // Clearing matters for the missing cases: even a null error must not remove kMissing.
            // The found cases already have no error here.
            entry->setError(nullptr);
            AppReport("cleared: " + Describe(entry));
            // Only the two "no partition" cases get here. The found cases have their partition and
            // "no device" has no disk, so their lists end with "cleared".
            if (disk != nullptr && !disk->hasBootCampPartition()) {
                // Changes the disk's answer after the error was recorded. The entry must not take
                // the new answer as a reason to drop the error.
                disk->setHasBootCampPartition(true);
                AppReport("partition back: " + Describe(entry));
            }
            // Gives back the reference from alloc, on which the entry was used up to here.
            entry->release();
        });
        // Comes before the assertions on purpose: a failed ASSERT_EQ returns from the test at once
        // and would leave the variable set for the tests that follow.
        unsetenv("OMBRIX_RAWDISK_TABLE");
        // Checked ahead of the lines, because a process that ended badly may have reported only
        // some of them.
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ(c.reported, Reported(run)) << Dump(run);
    }
}

// Without an open document: which buttons a state leaves and the reason a disabled one shows.
TEST_F(KXLibraryBootCampEntryTest, EachButtonFollowsThePartitionAndWhatElseRuns)
{
    // What is going on when the buttons are asked. The first two cases are both kIdle and differ
    // only in the table's answer.
    enum State { kIdle, kHelperVM, kImporting, kPending };
    const struct {
        const char *name;
        const char *table;
        State state;
        // The whole answer as one line. Delete stays available without a partition, so a dead
        // entry can still be removed, but not while something runs. A pending command disables all
        // four buttons and yet gives no reason.
        const char *reported;
    } cases[] = {
        {"partition, idle", "/dev/disk5s2 0\n", kIdle,
         "play yes, settings yes, import yes, "
         "delete yes, reason none"},
        {"no partition", "/dev/disk5s2 1\n", kIdle,
         "play no, settings no, import no, delete yes, reason This operation is unavailable "
         "because the Boot Camp partition could not be found."},
        {"another import", "/dev/disk5s2 0\n", kHelperVM,
         "play no, settings no, import no, delete no, reason This operation is unavailable "
         "because another import is in progress."},
        {"this partition importing", "/dev/disk5s2 0\n", kImporting,
         "play no, settings no, import no, delete no, reason This operation is unavailable "
         "because an import of this partition is in progress."},
        {"a command pending", "/dev/disk5s2 0\n", kPending,
         "play no, settings no, import no, delete no, reason none"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ombrix::test::AppHarness harness;
        const std::string table = harness.writeHome("rawdisk-table", c.table);
        setenv("OMBRIX_RAWDISK_TABLE", table.c_str(), 1);
        AppRun run = harness.run([&](ScriptedAppDelegate *) {
            Launch({});
            auto *entry =
                static_cast<KXLibraryBootCampEntry *>(KXLibraryBootCampEntry::alloc()->initWithURL(
                    KXBootCampBundleURL(String("/dev/disk5s2"), false)));
            // Here the check is asked for directly, and the view is made only after the verdict,
            // so the buttons are judged on a known partition and not on a pending one.
            entry->bootCampDisk()->checkForBootCamp();
            RunLoopUntil([] { return !KXBootCampDisk::isBootCampCheckPending(); });
            // The 1 asks for the list's row; the tests of the information view pass 0.
            NSHolder<KXLibraryEntryViewController> view(
                KXLibraryEntryViewController::viewControllerWithEntry(entry, 1));
            // The factory is declared to return the base type, so the cast also checks that it
            // picks the Boot Camp view for a Boot Camp entry.
            auto *bootCamp = dynamic_cast<KXLibraryBootCampEntryViewController *>(view.get());
            if (bootCamp == nullptr) {
                AppReport("not a Boot Camp view");
                entry->release();
                // Leaves only the application's body. The process still ends normally, and the
                // test fails because the line reported above is not the expected one.
                return;
            }
            switch (c.state) {
                case kIdle:
                    break;
                case kHelperVM:
                    // A flag of the whole application and not of this entry, which is why the
                    // reason speaks of another import.
                    KXController::sharedController()->setIsHelperVMActive(true);
                    break;
                case kImporting:
                    // The entry's own flag, which gives the reason about this partition.
                    entry->setIsImporting(true);
                    break;
                case kPending:
                    // Set directly, without starting the command, so the state stays put while the
                    // buttons are read.
                    entry->bootCampController()->setPendingCommand(KXBootCampController::kPlay);
                    break;
            }
            auto yes = [](bool b) { return std::string(b ? "yes" : "no"); };
            // Empty when there is nothing to tell; the line then says "none", so that a missing
            // reason is visible in the comparison.
            const std::string reason = bootCamp->actionStringForDisabledButton();
            AppReport("play " + yes(bootCamp->isPowerOnEnabled()) + ", settings " +
                      yes(bootCamp->isSettingsEnabled()) + ", import " +
                      yes(bootCamp->isImportEnabled()) + ", delete " +
                      yes(bootCamp->isDeleteEntryEnabled()) + ", reason " +
                      (reason.empty() ? "none" : reason));
            // All three are put back whatever the case had set, so the view closes and the entry
            // is released with nothing marked as running.
            entry->bootCampController()->setPendingCommand(KXBootCampController::kNone);
            entry->setIsImporting(false);
            KXController::sharedController()->setIsHelperVMActive(false);
            // The view is closed and dropped before the entry it was made for is released.
            view->closeViewController();
            view.reset();
            entry->release();
        });
        unsetenv("OMBRIX_RAWDISK_TABLE");
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ(std::vector<std::string>{c.reported}, Reported(run)) << Dump(run);
    }
}

// A creation error reads as unable to load; any other keeps the ordinary entry's text.
TEST_F(KXLibraryBootCampEntryTest, ACreationErrorReadsAsUnableToLoad)
{
    // No table and no disk check: the test only asks for the text that goes with an error passed
    // in, so the state of the partition plays no part.
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        Launch({});
        auto *entry =
            static_cast<KXLibraryBootCampEntry *>(KXLibraryBootCampEntry::alloc()->initWithURL(
                KXBootCampBundleURL(String("/dev/disk5s2"), false)));
        // An ordinary entry for comparison. Nothing is opened, so the path does not have to lead
        // to a VM.
        VMLibraryEntry *plain =
            VMLibraryEntry::alloc()->initWithURL(String("/nowhere/vm.ombrixvm"));
        NSHolder<KXLibraryEntryViewController> view(
            KXLibraryEntryViewController::viewControllerWithEntry(entry, 1));
        NSHolder<KXLibraryEntryViewController> ordinary(
            KXLibraryEntryViewController::viewControllerWithEntry(plain, 1));
        // One error from the creation domain and two from others. Only the first is expected to
        // get a text of its own.
        const struct {
            const char *domain;
            long code;
        } errors[] = {{"kxErrorDomain", 4}, {"DUIErrorDomain", 7}, {"ImportError", 2}};
        for (const auto &e : errors) {
            // Without user info, so the error brings no description that could be shown in place
            // of the view's own text.
            NSError *error = NSError::errorWithDomain(e.domain, e.code, nullptr);
            NSString *own = view->statusStringFromError(error);
            NSString *base = ordinary->statusStringFromError(error);
            // The mark is added when both views give the same text. The comparison can then be
            // made here, where both views exist, and only its result has to be reported.
            AppReport(std::string(e.domain) + ": " + (own != nullptr ? Text(own) : "nil") +
                      (Text(own) == Text(base) ? " (as any entry)" : ""));
        }
        view->closeViewController();
        ordinary->closeViewController();
        view.reset();
        ordinary.reset();
        plain->release();
        entry->release();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    const std::vector<std::string> reported = Reported(run);
    // Guards the indexing below: with fewer than three lines the test stops here.
    ASSERT_EQ(3u, reported.size()) << Dump(run);
    // An exact match, so it also fails if the mark was added, which would mean that the ordinary
    // entry says the same.
    EXPECT_EQ("kxErrorDomain: Unable to load", reported[0]);
    // Only the mark is looked for. The ordinary text itself is not pinned, so it may change
    // without breaking this test.
    EXPECT_NE(std::string::npos, reported[1].find("(as any entry)")) << reported[1];
    EXPECT_NE(std::string::npos, reported[2].find("(as any entry)")) << reported[2];
}

// An import keeps the open VM from powering on until it ends; repeated flags change nothing.
TEST_F(KXLibraryBootCampEntryTest, AnImportKeepsTheVMFromPoweringOnUntilItEnds)
{
    const std::string table = app.writeHome("rawdisk-table", "/dev/disk5s2 0\n");
    setenv("OMBRIX_RAWDISK_TABLE", table.c_str(), 1);
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        Launch({});
        NSString *url = KXBootCampBundleURL(String("/dev/disk5s2"), false);
        // Puts a small configuration into the bundle before the entry is made, so that
        // openDocument below has a VM to open.
        ombrix::test::WriteFile(Text(url) + "/Boot Camp partition.rux",
                                "config.version = \"8\"\ndisplayName = \"Boot Camp\"\n");
        auto *entry = static_cast<KXLibraryBootCampEntry *>(
            KXLibraryBootCampEntry::alloc()->initWithURL(url));
        entry->openDocument();
        // PowerState is -1 until both the document and its VM exist, so this one condition covers
        // the opening as well as the powered-off state.
        RunLoopUntil([entry] { return PowerState(entry) == kOff; }, 600);
        DUIVM *vm = entry->document() != nullptr ? entry->document()->vm() : nullptr;
        // Reached when no document or VM came up in the wait above; the steps below would
        // otherwise go through a null pointer.
        if (vm == nullptr) {
            AppReport("no VM");
            entry->release();
            return;
        }
        // Each value comes twice to show that the flag is not counted. A counter would go 1, 2, 1,
        // 0 and still hold the VM back at the first "done", where "on" is expected.
        const bool steps[] = {true, true, false, false};
        // The state before any import is part of the line, so a VM that could never be powered on
        // would not pass as one held back by the import.
        std::string line = std::string("power-on ") + (vm->isPowerOnEnabled() ? "on" : "off");
        for (bool importing : steps) {
            entry->setIsImporting(importing);
            line += std::string(importing ? ", importing: " : ", done: ") +
                    (vm->isPowerOnEnabled() ? "on" : "off");
        }
        AppReport(line);
        entry->release();
    });
    unsetenv("OMBRIX_RAWDISK_TABLE");
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "power-on on, importing: off, importing: off, done: on, done: on"}),
              Reported(run))
        << Dump(run);
}

// The information view follows the application's helper VM and the entry's state on its own:
// its toolbar's tooltips give the reason while a button is disabled, the base's otherwise; the
// import view's status replaces the status text; an entry without its VM has the Boot Camp
// badge. Import is taken only from the information view's toolbar.
TEST_F(KXLibraryBootCampEntryTest, TheInformationViewTellsWhyAndFollowsTheStateOnItsOwn)
{
    const std::string table = app.writeHome("rawdisk-table", "/dev/disk5s2 0\n");
    setenv("OMBRIX_RAWDISK_TABLE", table.c_str(), 1);
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        // The images the badges are named by.
        std::vector<NSHolder<NSImage>> images;
        for (const char *name :
             {"library-badge-boot-camp", "library-badge-boot-camp-powered-off"}) {
            images.emplace_back((new NSImage)->initWithSize(NSMakeSize(16, 16)));
            // The holder keeps the image from here on, so the reference from new is given back.
            // The vector keeps all the images alive until the body ends.
            images.back().get()->release();
            images.back()->setName(name);
        }
        Launch({});
        auto *entry =
            static_cast<KXLibraryBootCampEntry *>(KXLibraryBootCampEntry::alloc()->initWithURL(
                KXBootCampBundleURL(String("/dev/disk5s2"), false)));
        entry->bootCampDisk()->checkForBootCamp();
        RunLoopUntil([] { return !KXBootCampDisk::isBootCampCheckPending(); });
        // Two views of the same entry: 0 gives the information view with its toolbar, 1 the row
        // without one.
        NSHolder<KXLibraryEntryViewController> info(
            KXLibraryEntryViewController::viewControllerWithEntry(entry, 0));
        NSHolder<KXLibraryEntryViewController> row(
            KXLibraryEntryViewController::viewControllerWithEntry(entry, 1));
        VMToolbarView *toolbar = info->infoViewToolbar();
        if (toolbar == nullptr ||
            dynamic_cast<KXLibraryBootCampEntryViewController *>(info.get()) == nullptr) {
            AppReport("no Boot Camp information view");
            entry->release();
            return;
        }
        // The only refresh by hand. No later step repeats it, so a changed button, tooltip or
        // status must come from the view following the state itself.
        info->updateEverything();
        // Prints the three buttons with their tooltips, the status text and the badge. Missing
        // items, fields and badges get a word or an empty string, so a gap shows up in the
        // comparison.
        auto state = [&](const char *step) {
            std::string line = std::string(step) + ":";
            for (const char *id : {"toolbar-power-on", "toolbar-settings", "toolbar-import"}) {
                NSToolbarItem *item = toolbar->itemWithIdentifier(id);
                line += std::string(" ") +
                        (item == nullptr     ? "none"
                         : item->isEnabled() ? "on"
                                             : "off") +
                        " \"" + (item != nullptr ? item->toolTip() : "") + "\"";
            }
            NSImage *badge = info->badge();
            line += ", status \"" +
                    (info->statusField() != nullptr ? info->statusField()->stringValue() : "") +
                    "\", badge " + (badge != nullptr ? badge->name() : "none");
            AppReport(line);
        };
        state("idle");
        // The state is read right after the flag changes, with no run loop turn in between, so the
        // view may not put its update off.
        KXController::sharedController()->setIsHelperVMActive(true);
        state("helper VM active");
        KXController::sharedController()->setIsHelperVMActive(false);
        // Stands in for an import's progress. The buttons are expected to stay on, since the
        // entry's importing flag is not set.
        entry->setStatusString("Converting 40%");
        state("import status");
        entry->setStatusString("");
        // The row has no toolbar: an import sent there is logged and ignored.
        static_cast<KXLibraryBootCampEntryViewController *>(row.get())->onImport(nullptr);
        // Asks the entry's controller, which both views share, so a command taken by the row would
        // show here.
        AppReport("import from the row: pending " +
                  std::to_string(entry->bootCampController()->pendingCommand()));
        row->closeViewController();
        info->closeViewController();
        row.reset();
        info.reset();
        entry->release();
    });
    unsetenv("OMBRIX_RAWDISK_TABLE");
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    // One text for all three tooltips, as the helper VM disables every button for the same reason.
    const std::string another =
        "This operation is unavailable because another import is in progress.";
    EXPECT_EQ(
        (std::vector<std::string>{
            "idle: on \"Start up this guest operating system\" on \"Edit the hardware settings for "
            "this virtual machine.\" on \"Import the Boot Camp partition.\", status \"Loading\", "
            "badge library-badge-boot-camp",
            "helper VM active: off \"" + another + "\" off \"" + another + "\" off \"" + another +
                "\", status \"Loading\", badge library-badge-boot-camp",
            "import status: on \"Start up this guest operating system\" on \"Edit the hardware "
            "settings for this virtual machine.\" on \"Import the Boot Camp partition.\", "
            "status \"Converting 40%\", badge library-badge-boot-camp",
            "import from the row: pending 0"}),
        Reported(run))
        << Dump(run);
}

// Closing the view while the import it drives runs only hides it; reopened meanwhile it shows
// again, and once the import view reports the end it closes for real. Without its import it
// closes at once.
TEST_F(KXLibraryBootCampEntryTest, ClosingDuringItsImportHidesTheViewUntilTheImportEnds)
{
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        Launch({});
        auto *entry =
            static_cast<KXLibraryBootCampEntry *>(KXLibraryBootCampEntry::alloc()->initWithURL(
                KXBootCampBundleURL(String("/dev/disk5s2"), false)));
        // The same entry serves both passes, each with a new view. The idle pass comes second, so
        // it also shows that the import left nothing behind that would keep a view open.
        for (const bool importing : {true, false}) {
            NSHolder<KXLibraryEntryViewController> info(
                KXLibraryEntryViewController::viewControllerWithEntry(entry, 0));
            auto *view = dynamic_cast<KXLibraryBootCampEntryViewController *>(info.get());
            // A null view means "closed" in the report below, so the view has to be loaded before
            // the first close is judged.
            if (view == nullptr || view->view() == nullptr) {
                AppReport("no Boot Camp information view");
                break;
            }
            // Tells the two ways of going away apart: "closed" when the controller has no view any
            // more, "hidden" when it still has one that is not shown.
            auto shown = [view] {
                return std::string(view->view() == nullptr    ? "closed"
                                   : view->view()->isHidden() ? "hidden"
                                                              : "shown");
            };
            std::string line = importing ? "importing:" : "idle:";
            if (importing) {
                entry->setIsImporting(true);
                // Being the converter's delegate is what ties the import to this view. Closing may
                // only hide the view while it has that role.
                entry->converter()->setDelegate(view);
            }
            view->closeViewController();
            line += " closed " + shown();
            if (importing) {
                // The view is still there behind the first close, so opening has to show it again
                // and not fail or build a second import.
                view->openViewController();
                line += ", reopened " + shown();
                view->closeViewController();
                line += ", closed again " + shown();
                // The delegate and the flag go first, so by the time the view hears of the end
                // nothing marks it as driving an import.
                entry->converter()->setDelegate(nullptr);
                entry->setIsImporting(false);
                // No further close is asked for. The one held back since "closed again" has to be
                // carried out by this call, and the view is then "closed" and no longer "hidden".
                view->importDidEnd();
                line += ", import ended " + shown();
            }
            AppReport(line);
        }
        entry->release();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"importing: closed hidden, reopened shown, closed again "
                                        "hidden, import ended closed",
                                        "idle: closed closed"}),
              Reported(run))
        << Dump(run);
}

// With the Boot Camp VM on, play is the ordinary power action of the running VM, not the
// partition's command, and import waits until the VM is off.
TEST_F(KXLibraryBootCampEntryTest, WithTheVMOnPlayIsTheOrdinaryPowerActionAndImportWaits)
{
    const std::string table = app.writeHome("rawdisk-table", "/dev/disk5s2 0\n");
    setenv("OMBRIX_RAWDISK_TABLE", table.c_str(), 1);
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        Launch({});
        NSString *url = KXBootCampBundleURL(String("/dev/disk5s2"), false);
        ombrix::test::WriteFile(Text(url) + "/Boot Camp partition.rux",
                                "config.version = \"8\"\ndisplayName = \"Boot Camp\"\n");
        auto *entry = static_cast<KXLibraryBootCampEntry *>(
            KXLibraryBootCampEntry::alloc()->initWithURL(url));
        // The partition is settled before the document opens. Without a verdict, "import on" in
        // the first line could depend on timing.
        entry->bootCampDisk()->checkForBootCamp();
        RunLoopUntil([] { return !KXBootCampDisk::isBootCampCheckPending(); });
        entry->openDocument();
        RunLoopUntil([entry] { return PowerState(entry) == kOff; }, 600);
        NSHolder<KXLibraryEntryViewController> info(
            KXLibraryEntryViewController::viewControllerWithEntry(entry, 0));
        auto *view = dynamic_cast<KXLibraryBootCampEntryViewController *>(info.get());
        // Both are needed: the right kind of view, and a VM that is off, so that the power-on
        // below starts from a known state.
        if (view == nullptr || PowerState(entry) != kOff) {
            AppReport("no Boot Camp view or VM");
            entry->release();
            return;
        }
        // "other" takes in a suspended VM as well as the -1 of an entry without one.
        auto line = [&](const char *step) {
            AppReport(std::string(step) + ": import " + (view->isImportEnabled() ? "on" : "off") +
                      ", pending " + std::to_string(entry->bootCampController()->pendingCommand()) +
                      ", VM " +
                      (PowerState(entry) == kOn    ? "on"
                       : PowerState(entry) == kOff ? "off"
                                                   : "other"));
        };
        line("off");
        // Sent to the document as an action, past the view, so the VM's own power-on is used and
        // not the partition's play command.
        DUIActionMake(sel_registerName("vmPowerOn:"), nullptr, 0)
            ->performOnTarget(entry->document());
        RunLoopUntil([entry] { return PowerState(entry) == kOn; }, 1200);
        line("on");
        // The running VM's action becomes available once its power-on has settled.
        RunLoopUntil(
            [view] { return view->KXLibraryEntryViewController::isCurrentPowerActionEnabled(); },
            1200);
        view->onPlay(nullptr);
        // Waits only until the VM is no longer on, because the current action may suspend it or
        // power it off.
        RunLoopUntil([entry] { return PowerState(entry) != kOn; }, 1200);
        line("played");
        view->closeViewController();
        info.reset();
        entry->release();
    });
    unsetenv("OMBRIX_RAWDISK_TABLE");
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    const std::vector<std::string> reported = Reported(run);
    // The first two lines are fixed and compared whole. The third varies with the action taken, so
    // only its parts are checked below.
    ASSERT_EQ(3u, reported.size()) << Dump(run);
    EXPECT_EQ("off: import on, pending 0, VM off", reported[0]);
    EXPECT_EQ("on: import off, pending 0, VM on", reported[1]);
    // Suspend or power off, as the VM's current action is; never the partition's command.
    EXPECT_EQ(0u, reported[2].find("played: import ")) << reported[2];
    // Play went past the partition's command: had it been taken, the controller would have one
    // pending.
    EXPECT_NE(std::string::npos, reported[2].find("pending 0, VM ")) << reported[2];
    EXPECT_EQ(std::string::npos, reported[2].find("VM on")) << reported[2];
}

}  // namespace
