// The view of one foreign VM outside the window: what its import and delete buttons offer
// and say in each state of the entry, its badge, and the hand-over of a running import to
// the next pane shown for the entry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "appHarness.h"
#include "appKitImage.h"
#include "appKitToolbar.h"
#include "duiController.h"
#include "foundationText.h"
#include "kxController.h"
#include "library/kxLibraryForeignEntries.h"
#include "library/kxLibraryForeignEntryViewController.h"
#include "spotlightQuery.h"
#include "testSupport.h"

namespace {

using ns::String;
using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::ScriptedAppDelegate;

class KXLibraryForeignViewsTest : public ::testing::Test {
protected:
    // An entry for the path (the file need not exist), outside the list: unread, its import
    // driver free.
    static NSHolder<KXLibraryForeignEntry> Entry(const std::string &path)
    {
        return NSHolder<KXLibraryForeignEntry>::Adopt(static_cast<KXLibraryForeignEntry *>(
            KXLibraryForeignEntries::sharedLibraryForeignEntries()->makeEntryWithURL(
                String(path))));
    }

    // Launched, so that the application controller answers; the search finds nothing.
    static void StartApp()
    {
        MDQuery_SetSearchRoots({std::string(getenv("HOME")) + "/nothing"});
        static_cast<DUIController *>(NSApp->delegate())->setDelegate(new KXController);
        NSApp->finishLaunching();
    }

    AppHarness app;
};

// The pane's toolbar items, enabled and with their tooltip, in each state of the entry.
TEST_F(KXLibraryForeignViewsTest, ImportAndDeleteFollowTheEntryAndSayWhyTheyAreOff)
{
    const struct {
        const char *state;
        std::string buttons;
    } cases[] = {
        {"idle",
         "import on: Import this virtual machine. / delete on: Remove this virtual machine from "
         "the library."},
        {"importing",
         "import off: This operation is unavailable because an import of this virtual machine "
         "is in progress. / delete off: This operation is unavailable because an import of "
         "this virtual machine is in progress."},
        {"another import",
         "import off: This operation is unavailable because another import is in progress. / "
         "delete on: Remove this virtual machine from the library."},
        {"error",
         "import off: Import this virtual machine. / delete on: Remove this virtual machine "
         "from the library."},
        {"reading",
         "import off: Import this virtual machine. / delete on: Remove this virtual machine "
         "from the library."},
    };
    const std::string vms = app.home() + "/VMs";
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        StartApp();
        int n = 0;
        for (const auto &c : cases) {
            NSHolder<KXLibraryForeignEntry> held =
                Entry(vms + "/vm" + std::to_string(n++) + ".vmc");
            KXLibraryForeignEntry *entry = held.get();
            const std::string state = c.state;
            if (state == "importing") {
                entry->setIsImporting(true);
            } else if (state == "another import") {
                KXController::sharedController()->setIsHelperVMActive(true);
            } else if (state == "error") {
                entry->setError(NSError::errorWithDomain("ImportError", 3, nullptr));
            } else if (state == "reading") {
                entry->converter()->setDelegate(entry);
            }
            KXLibraryForeignEntryViewController *pane =
                KXLibraryForeignEntryViewController::viewControllerWithEntry(entry, 0);
            std::string line = state + ":";
            for (const char *id : {"toolbar-import", "toolbar-delete"}) {
                NSToolbarItem *item = pane->infoViewToolbar()->itemWithIdentifier(id);
                line +=
                    std::string(line.back() == ':' ? " " : " / ") +
                    (id[8] == 'i' ? "import" : "delete") +
                    (item == nullptr ? " missing"
                                     : (item->isEnabled() ? " on: " : " off: ") + item->toolTip());
            }
            AppReport(line);
            entry->converter()->setDelegate(nullptr);
            entry->setIsImporting(false);
            KXController::sharedController()->setIsHelperVMActive(false);
            pane->closeViewController();
        }
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    std::vector<std::string> expected;
    for (const auto &c : cases) {
        expected.push_back(std::string(c.state) + ": " + c.buttons);
    }
    EXPECT_EQ(expected, Reported(run));
}

// The badge names the extension when the application has an image for it.
TEST_F(KXLibraryForeignViewsTest, TheBadgeNamesTheErrorTheExtensionOrNothing)
{
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        StartApp();
        NSImage *pvm = (new NSImage)->initWithSize(NSMakeSize(16, 16));
        pvm->setName("library-badge-pvm");
        const struct {
            const char *path;
            bool error;
        } cases[] = {{"/vms/A.pvm", false}, {"/vms/B.vmc", false}, {"/vms/C.pvm", true}};
        for (const auto &c : cases) {
            NSHolder<KXLibraryForeignEntry> held = Entry(c.path);
            KXLibraryForeignEntry *entry = held.get();
            if (c.error) {
                entry->setError(NSError::errorWithDomain("ImportError", 3, nullptr));
            }
            KXLibraryForeignEntryViewController *row =
                KXLibraryForeignEntryViewController::viewControllerWithEntry(entry, 1);
            AppReport(std::string(c.path) + " " + row->badgeName());
            row->closeViewController();
        }
        pvm->release();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"/vms/A.pvm library-badge-pvm",
                                        "/vms/B.vmc library-badge-import-blank",
                                        "/vms/C.pvm library-badge-error"}),
              Reported(run));
}

// While a pane drives the entry's import, the entry's next pane is that same controller, and
// closing it only hides it until the import ends. A row has no toolbar: its import is
// ignored.
TEST_F(KXLibraryForeignViewsTest, APaneRunningAnImportIsShownAgainAndClosesWhenItEnds)
{
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        StartApp();
        NSHolder<KXLibraryForeignEntry> held = Entry("/vms/A.vmc");
        KXLibraryForeignEntry *entry = held.get();
        KXLibraryForeignEntryViewController *row =
            KXLibraryForeignEntryViewController::viewControllerWithEntry(entry, 1);
        row->onImport(nullptr);
        AppReport(std::string("row import: driver ") +
                  (entry->converter()->delegate() != nullptr ? "claimed" : "free"));
        // Held here only: the pane's autoreleased reference goes with this pool.
        KXLibraryForeignEntryViewController *pane = nullptr;
        {
            NSAutoreleasePool pool;
            pane = KXLibraryForeignEntryViewController::viewControllerWithEntry(entry, 0);
            pane->retain();
        }
        entry->converter()->setDelegate(pane);
        entry->setIsImporting(true);
        KXLibraryForeignEntryViewController *again =
            KXLibraryForeignEntryViewController::viewControllerWithEntry(entry, 0);
        pane->closeViewController();
        AppReport(std::string(again == pane ? "same pane" : "new pane") + ", " +
                  (pane->isCloseDelayed() ? "delayed" : "closed") + ", " +
                  (pane->view() != nullptr && pane->view()->isHidden() ? "hidden" : "shown"));
        // The window lets go of a closed pane; the driver does not hold it either.
        pane->release();
        entry->converter()->setDelegate(nullptr);
        entry->setIsImporting(false);
        // Watched from outside: the pane may go at its real close.
        NSHolder<KXLibraryForeignEntryViewController> watched(pane);
        pane->importDidEnd();
        AppReport(std::string(pane->isCloseDelayed() ? "delayed" : "closed") + ", " +
                  (pane->view() == nullptr ? "no view" : "view kept") + ", " +
                  (pane->libraryEntry() == nullptr ? "no entry" : "entry kept"));
        row->closeViewController();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"row import: driver free", "same pane, delayed, hidden",
                                        "closed, no view, no entry"}),
              Reported(run));
}

}  // namespace
