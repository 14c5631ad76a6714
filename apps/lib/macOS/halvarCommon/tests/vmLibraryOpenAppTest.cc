// The library store in the application process, its VMs run by the VM process stand-in: the
// background opening of every entry's document, one at a time in list order; a closed VM's
// entry opening again at the next run; and a removal whose close is refused keeping the entry.
// Each case starts from a fresh process: a process launches its application once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appHarness.h"
#include "duiDocument.h"
#include "duiDocumentClosePath.h"
#include "duiDocumentController.h"
#include "duiVM.h"
#include "spotlightQuery.h"
#include "vmLibraryEntries.h"

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::RunLoopUntil;
using ombrix::test::ScriptedAppDelegate;

namespace {

// Returns the last path component without its extension: "/home/Virtual Machines/vm2.ombrixvm"
// gives "vm2". An entry without a URL gives an empty path; rfind then returns npos, slash + 1
// wraps to 0, and the result is an empty string rather than an exception.
std::string NameOf(VMLibraryEntry *entry)
{
    const std::string path = entry->url() != nullptr ? entry->url()->UTF8String() : "";
    const size_t slash = path.rfind('/');
    return path.substr(slash + 1, path.rfind('.') - slash - 1);
}

// Reports each finished open with the number of opens then pending.
class OpenWatch : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMLibraryOpenAppTestOpenWatch", &NSObject::Class(),
            {{"opened:", "v@:@", [](id self, NSInvocation &inv) {
                  // Argument 0 is the notification, and its object is the entry that finished
                  // opening. The store is not the sender, so the handler reaches it through the
                  // watch's own pointer.
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  auto *entry = static_cast<VMLibraryEntry *>(n->object());
                  int pending = 0;
                  // Told before the store, which then starts the next open.
                  for (const auto &e : static_cast<OpenWatch *>(self)->store->libraryEntries()) {
                      pending += e->isDocumentOpenPending() ? 1 : 0;
                  }
                  // An open that ended in an error is reported too, with " with error" in the
                  // text, so a failed open shows up as a mismatch in the expected events and not
                  // as a silent gap.
                  AppReport("opened " + NameOf(entry) + (entry->error() ? " with error" : "") +
                            " pending " + std::to_string(pending));
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    OpenWatch()
    {
        // The sender filter is null, so opens of all entries are heard. The pending count is
        // meaningful only if the watch is told before the store starts its next open, and the test
        // constructs the watch before the store.
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("opened:"), VM_LIBRARY_ENTRY_DOCUMENT_OPENED_NOTIFICATION,
            nullptr);
    }
    // The watch lives on the test's stack, and the notification center would go on sending to its
    // address after it is gone.
    ~OpenWatch() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    // Must be set before the first open finishes, because the handler dereferences it without a
    // check. The test sets it before it turns opening on.
    VMLibraryEntries *store = nullptr;
};

// A window that will not close: it answers the close question NO.
class StubbornWindowController : public NSWindowController {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMLibraryOpenAppTestStubbornWindowController", &NSWindowController::Class(),
            {{"canCloseWindowControllerWithDelegate:shouldCloseSelector:contextInfo:", "v@:@:^v",
              [](id self, NSInvocation &inv) {
                  // The question is answered through a callback. Argument 0 is the delegate,
                  // argument 1 its selector carried as an integer, argument 2 the caller's
                  // context. The reply passes this controller, 0 for NO, and the context
                  // unchanged, so the asker can match the answer to its request.
                  NSInvocation reply(
                      (SEL)(intptr_t)inv.arguments()[1].integer,
                      {NSArgument::Object(self), NSArgument::Integer(0), inv.arguments()[2]});
                  reply.invokeWithTarget(inv.arguments()[0].object);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

// Told when a tear-down completes.
class CloseDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMLibraryOpenAppTestCloseDelegate", &NSObject::Class(),
            {{"closed:success:contextInfo:", "v@:@c^v", [](id self, NSInvocation &) {
                  // Only the arrival of the callback is recorded, not its success argument. The
                  // test reads the entry's state afterwards to see what the tear-down did.
                  static_cast<CloseDelegate *>(self)->done = true;
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    bool done = false;
};

// Turns any call into an event. The test's expected list has no "delegate told", so a store that
// called back after a refused close would fail the final comparison.
class RemoveDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("VMLibraryOpenAppTestRemoveDelegate", &NSObject::Class(),
                                      {{"removed:", "v@:^v", [](id, NSInvocation &) {
                                            AppReport("delegate told");
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

}  // namespace

TEST(VMLibraryOpenAppTest, OpensOneDocumentAtATimeAndAgainAfterAClose)
{
    ombrix::test::InFreshProcess([&] {
        AppHarness app;
        std::vector<std::string> bundles;
        for (const char *name : {"vm1", "vm2", "vm3"}) {
            const std::string rux = app.writeHome(
                std::string("Virtual Machines/") + name + ".ombrixvm/" + name + ".rux",
                std::string("config.version = \"8\"\ndisplayName = \"") + name + "\"\n");
            // Entries are added by bundle folder, so ".../vm1.ombrixvm/vm1.rux" is cut at its last
            // slash to ".../vm1.ombrixvm".
            bundles.push_back(rux.substr(0, rux.rfind('/')));
        }
        // Writing a placeholder file is what creates the folder "nothing". The search roots are
        // pointed there below, away from "Virtual Machines", so the bundles enter the library only
        // through the explicit add.
        const std::string empty = app.writeHome("nothing/.keep", "");
        AppRun run = app.run([&](ScriptedAppDelegate *) {
            NSApp->finishLaunching();
            MDQuery_SetSearchRoots({empty.substr(0, empty.rfind('/'))});
            OpenWatch watch;
            auto *store = (new VMLibraryEntries)->init();
            watch.store = store;
            // The library is read (empty here) before anything opens.
            store->addEntriesFromURLs({NSString::stringWithUTF8String(bundles[1].c_str()),
                                       NSString::stringWithUTF8String(bundles[0].c_str()),
                                       NSString::stringWithUTF8String(bundles[2].c_str())},
                                      -1);
            // Opening starts only now, with the watch connected and all three entries listed. They
            // were added as vm2, vm1, vm3, so the reported order tells list order apart from name
            // order.
            store->setShouldOpenDocuments(true);
            // A document can exist before its VM does, so both are checked. The lambda looks up
            // the entries at each call, which lets it serve again after vm1 has been closed and
            // reopened.
            auto allOpen = [&] {
                for (const auto &e : store->libraryEntries()) {
                    if (e->document() == nullptr || e->document()->vm() == nullptr) {
                        return false;
                    }
                }
                return true;
            };
            // On a timeout the run ends here with an event that is not in the expected list. Going
            // on would dereference documents that may still be null.
            if (!RunLoopUntil(allOpen)) {
                AppReport("not all opened");
                return;
            }
            AppReport("names " + std::string(store->entryAtIndex(0)->cachedName()->UTF8String()));

            // A removal whose close is refused leaves the entry and tells nobody.
            VMLibraryEntry *first = store->entryAtIndex(0);
            auto *stubborn = new StubbornWindowController;
            stubborn->initWithWindowNibName("VMLibraryOpenAppTest");
            first->document()->addWindowController(stubborn);
            RemoveDelegate delegate;
            store->removeEntry(first, &delegate, sel_registerName("removed:"), nullptr);
            // The condition never holds, so this simply runs the loop for its 20 passes. That
            // gives a wrongly sent callback time to arrive before the entries are counted.
            RunLoopUntil([] { return false; }, 20);
            AppReport("after refusal " + std::to_string(store->numberOfEntries()) +
                      " entries, first " + NameOf(store->entryAtIndex(0)));
            // The stubborn window has to go before closeAllDocuments below, or it would refuse
            // that close as well.
            first->document()->removeWindowController(stubborn);
            stubborn->release();

            // A closed VM drops its entry back to "not opened"; the next run opens it again.
            DUIDocument *second = store->entryAtIndex(1)->document();
            CloseDelegate closed;
            second->tearDownWithDelegate(&closed, true,
                                         sel_registerName("closed:success:contextInfo:"), nullptr);
            // The tear-down reports through the delegate, so the state is read only once the
            // callback has come. An entry that has dropped back shows state 0.
            RunLoopUntil([&] { return closed.done; });
            AppReport("closed " + NameOf(store->entryAtIndex(1)) + " state " +
                      std::to_string(store->entryAtIndex(1)->state()));
            store->setShouldOpenDocuments(true);
            if (!RunLoopUntil(allOpen, 400)) {
                // A failed reopening is described by the entry's state and error, for the failure
                // message. The code then still falls through to the closing steps.
                VMLibraryEntry *e = store->entryAtIndex(1);
                AppReport("not reopened: state " + std::to_string(e->state()) + " " +
                          (e->error() ? e->error()->description() : std::string("no error")));
            }
            // Opening is turned off first, because a closed entry becomes eligible for opening
            // again while it is on.
            store->setShouldOpenDocuments(false);
            DUIDocumentController::sharedDocumentController()->closeAllDocuments();
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        // The comparison is exact and ordered. It covers the one-at-a-time rule ("pending 0" at
        // each open), the silent refusal (no "delegate told") and the single reopening of vm1.
        EXPECT_EQ((std::vector<std::string>{
                      "delegate willFinishLaunching", "delegate didFinishLaunching quiet=NO",
                      "opened vm2 pending 0", "opened vm1 pending 0", "opened vm3 pending 0",
                      "names vm2", "after refusal 3 entries, first vm2", "closed vm1 state 0",
                      "opened vm1 pending 0"}),
                  run.events)
            << Dump(run);
    });
}
