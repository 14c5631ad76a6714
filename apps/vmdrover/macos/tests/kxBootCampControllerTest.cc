// The commands of a Boot Camp entry in an application process: an import asks for the
// administrator right, makes the temporary bundle and hands over to its target, ignores
// other requests meanwhile, and removes the bundle when the import ends; a refused right
// drops the command without a word. With the VM open, settings go straight to the VM while
// play still asks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "authorization.h"
#include "foundationError.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "kxLibraryAppFixture.h"
#include "library/kxBootCampController.h"
#include "library/kxBootCampDisk.h"
#include "library/kxLibraryBootCampEntry.h"

namespace {

using namespace kxLibraryTest;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::ScriptedAppDelegate;

// The import's target: reports the controller's state when called.
class ImportTarget : public NSObject {
public:
    // The static info is built once, on the first call. Its table maps the selector name
    // importCanStart to the lambda, so the name must match the one registered where the import is
    // requested.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "KXBootCampImportTarget", &NSObject::Class(),
            {{"importCanStart", "v@:", [](id o, NSInvocation &) {
                  auto *self = static_cast<ImportTarget *>(o);
                  KXBootCampController *c = self->controller;
                  // The path may be null, and the null test comes first in the condition below, so
                  // the file manager is asked only about a real path.
                  NSString *rux = c->zizPath();
                  AppReport(
                      std::string("import starts: ") +
                      (rux != nullptr && NSFileManager::defaultManager()->fileExistsAtPath(rux)
                           ? "configuration there"
                           : "no configuration") +
                      ", importing " + (c->isImporting() ? "yes" : "no"));
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // A plain pointer that is not retained. It must be set before the import is requested, because
    // the action reads it without a check.
    KXBootCampController *controller = nullptr;
};

// Counts the controller's observable changes.
class StateWatcher : public NSObject {
public:
    // Every key path other than hasPendingAction counts as checking, so a watcher must be
    // registered for just the two keys used here. A third key would spoil the checking count.
    void observeValueForKeyPath(const std::string &keyPath, id) override
    {
        (keyPath == "hasPendingAction" ? pending : checking)++;
    }
    int pending = 0;
    int checking = 0;
};

// Serves as the authorization hook in both tests, so that a request for the right ends in denial.
OSStatus Refuse()
{
    return errAuthorizationDenied;
}

class KXBootCampControllerTest : public KXLibraryAppTest {};

TEST_F(KXBootCampControllerTest, AnImportGetsTheRightAndItsTemporaryBundleOrNothingAtAll)
{
    // Each case lists the whole report in order. In the refused case the command goes from 0 to 3
    // and back to 0, which makes its 2 changes, and no line about play or the import may appear.
    const struct {
        bool refused;
        std::vector<std::string> reported;
    } cases[] = {
        {false,
         {"after the request: pending 3, right asked, 2 changes", "play ignored",
          "import starts: configuration there, importing yes", "bundle made: pending 0, changes 2",
          "ended: importing no, bundle gone"}},
        {true,
         {"after the request: pending 0, right asked, 2 changes", "refused: no bundle, changes 2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.refused ? "refused" : "granted");
        // A harness of its own for each case, so that files left by the granted import cannot be
        // seen by the refused one.
        ombrix::test::AppHarness harness;
        const std::string image = harness.writeHome("disk5s2.img", std::string(1 << 20, 'b'));
        const std::string table = harness.writeHome("rawdisk-table", "/dev/disk5s2 0 " + image);
        // Set before the run so that the application finds the table. The last argument replaces a
        // value that is already there.
        setenv("OMBRIX_RAWDISK_TABLE", table.c_str(), 1);
        if (c.refused) {
            // The hook has to be in place before the application runs, so it is handed over as a
            // step of the harness and not called in the body below.
            harness.beforeChain = [] { AuthorizationSetCreateHook(Refuse); };
        }
        AppRun run = harness.run([&](ScriptedAppDelegate *) {
            Launch({});
            NSString *url = KXBootCampBundleURL(String("/dev/disk5s2"), false);
            const std::string temp = Text(KXBootCampBundleURL(String("/dev/disk5s2"), true));
            auto *entry = static_cast<KXLibraryBootCampEntry *>(
                KXLibraryBootCampEntry::alloc()->initWithURL(url));
            KXBootCampController *controller = entry->bootCampController();
            entry->bootCampDisk()->checkForBootCamp();
            // This waits on the flag for all disks, not just this entry's, so no disk check is
            // still running when the counting begins.
            RunLoopUntil([] { return !KXBootCampDisk::isBootCampCheckPending(); });
            // The watcher lives on the stack, so both observations must be removed before this
            // lambda returns. Otherwise the controller would keep a pointer to a dead object.
            StateWatcher watcher;
            controller->addObserver(&watcher, "hasPendingAction");
            controller->addObserver(&watcher, "isCheckingAuthorization");
            auto *target = new ImportTarget;
            target->controller = controller;
            controller->performImportActionWithTarget(target, sel_registerName("importCanStart"));
            // No run loop turn lies between the request and this report, so 2 checking changes
            // mean that the question was opened and closed within the call. The word "asked" alone
            // only says that no check is open now.
            AppReport("after the request: pending " + std::to_string(controller->pendingCommand()) +
                      ", right " + (controller->isCheckingAuthorization() ? "open" : "asked") +
                      ", " + std::to_string(watcher.checking) + " changes");
            if (controller->hasPendingAction()) {
                controller->performPlayAction();
                // Both conditions are needed: the import must still be the pending command, and
                // the count must still be 2, since a play that asked for the right would have
                // raised it.
                AppReport(std::string("play ") +
                          (controller->pendingCommand() == KXBootCampController::kImport &&
                                   watcher.checking == 2
                               ? "ignored"
                               : "taken"));
            }
            NSFileManager *files = NSFileManager::defaultManager();
            if (c.refused) {
                AppReport(std::string("refused: ") +
                          (files->fileExistsAtPath(String(temp)) ? "bundle made" : "no bundle") +
                          ", changes " + std::to_string(watcher.pending));
            } else {
                RunLoopUntil([controller] { return !controller->hasPendingAction(); }, 600);
                // An error adds a line that no case expects, so the comparison fails and shows its
                // text.
                if (entry->error() != nullptr) {
                    AppReport("error " + entry->error()->localizedDescription());
                }
                AppReport(std::string(files->fileExistsAtPath(String(temp)) ? "bundle made"
                                                                            : "no bundle") +
                          ": pending " + std::to_string(controller->pendingCommand()) +
                          ", changes " + std::to_string(watcher.pending));
                // Observers are called before the post returns, so the report below can read the
                // result without running the loop.
                NSNotificationCenter::defaultCenter()->postNotificationName(
                    "KXImportConversionDone", nullptr);
                // Slashes of the device path are escaped in the folder name, so the last slash is
                // the one before the bundle. With a folder such as "%2Fdev%2Fdisk5s2_temp" the
                // check covers the whole folder, not only the bundle in it.
                const std::string folder = temp.substr(0, temp.rfind('/'));
                AppReport(std::string("ended: importing ") +
                          (controller->isImporting() ? "yes" : "no") + ", bundle " +
                          (files->fileExistsAtPath(String(folder)) ? "there" : "gone"));
            }
            controller->removeObserver(&watcher, "hasPendingAction");
            controller->removeObserver(&watcher, "isCheckingAuthorization");
            target->release();
            entry->release();
        });
        // Cleared before the assertion, which leaves the test on failure and would otherwise let
        // the variable reach later tests.
        unsetenv("OMBRIX_RAWDISK_TABLE");
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ(c.reported, Reported(run)) << Dump(run);
    }
}

TEST_F(KXBootCampControllerTest, WithTheVMOpenSettingsNeedNoRightButPlayAsks)
{
    const std::string table = app.writeHome("rawdisk-table", "/dev/disk5s2 0\n");
    setenv("OMBRIX_RAWDISK_TABLE", table.c_str(), 1);
    app.beforeChain = [] { AuthorizationSetCreateHook(Refuse); };
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        Launch({});
        NSString *url = KXBootCampBundleURL(String("/dev/disk5s2"), false);
        // Written before the entry opens its document, so that a configuration is already in the
        // bundle at that point.
        ombrix::test::WriteFile(Text(url) + "/Boot Camp partition.rux",
                                "config.version = \"8\"\ndisplayName = \"Boot Camp\"\n");
        auto *entry = static_cast<KXLibraryBootCampEntry *>(
            KXLibraryBootCampEntry::alloc()->initWithURL(url));
        entry->openDocument();
        // The VM counts as open once its state is off; it is never started here, and both commands
        // must leave it so.
        RunLoopUntil([entry] { return PowerState(entry) == kOff; }, 600);
        KXBootCampController *controller = entry->bootCampController();
        StateWatcher watcher;
        controller->addObserver(&watcher, "hasPendingAction");
        controller->addObserver(&watcher, "isCheckingAuthorization");
        const struct {
            const char *command;
            void (KXBootCampController::*perform)();
        } commands[] = {{"settings", &KXBootCampController::performSettingsAction},
                        {"play", &KXBootCampController::performPlayAction}};
        for (const auto &command : commands) {
            // Reset for each command, so that the changes made by settings are not added to those
            // of play.
            watcher.pending = watcher.checking = 0;
            (controller->*command.perform)();
            AppReport(std::string(command.command) + ": right " +
                      (watcher.checking > 0 ? "asked" : "not asked") + ", pending " +
                      std::to_string(controller->pendingCommand()) + " after " +
                      std::to_string(watcher.pending) + " changes, VM " +
                      (PowerState(entry) == kOff ? "off" : "not off"));
        }
        controller->removeObserver(&watcher, "hasPendingAction");
        controller->removeObserver(&watcher, "isCheckingAuthorization");
        entry->release();
    });
    unsetenv("OMBRIX_RAWDISK_TABLE");
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    // Both commands end with pending 0 after 2 changes, one because it was carried out and the
    // other because it was refused. Only the part about the right tells them apart.
    EXPECT_EQ(
        (std::vector<std::string>{"settings: right not asked, pending 0 after 2 changes, VM off",
                                  "play: right asked, pending 0 after 2 changes, VM off"}),
        Reported(run))
        << Dump(run);
}

}  // namespace
