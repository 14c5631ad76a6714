// The Mac Seamwork manager of a test: the mode flag set by hand (no console connection), the
// base's z-order runs counted, and windows the test makes entered in the manager's map. A
// document of the VM whose view controller made its Seamwork controller, with a delegate that
// keeps the Seamwork console window as the application's does.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "duiDocument.h"
#include "duiGuestApp.h"
#include "duiGuestAppMgr.h"
#include "duiProxyAppPublisher.h"
#include "duiSeamworkController.h"
#include "duiSeamworkMgr.h"
#include "duiSettingsFixture.h"
#include "duiTrackableProxy.h"
#include "duiVMFitGuestMgr.h"
#include "duiViewController.h"
#include "foundationUserDefaults.h"
#include "preference.h"
#include "quartzWorkspaces.h"
#include "seamworkMacOSCoordinateConverter.h"
#include "seamworkWindow.h"

namespace ombrix::test {

class DuiTestSeamworkMgr : public dui::SeamworkMgr {
public:
    DuiTestSeamworkMgr(cui::VM *vm, DUISeamworkMgr *peer)
        : SeamworkMgr(vm, new dui::SeamworkMacOSCoordinateConverter, peer)
    {
    }
    void SetOnFlag(bool on) { mOn = on; }
    // The console service's end of a connection that reaches the other end of a socket
    // pair (the caller keeps it), instead of the daemon's.
    void UseSocketPair(int fds[2])
    {
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        AsyncSocketPollParams params = {0, NULL, PollClassSet_Singleton(POLL_CLASS_MAIN)};
        int error = 0;
        mConnection.mAsock = AsyncSocket_AttachToFd(fds[0], &params, &error);
        ASSERT_NE(nullptr, mConnection.mAsock);
        AsyncSocket_SetErrorFn(mConnection.mAsock, OnSocketError, &mConnection);
        mConnection.asockErrorSignal.connect(sigc::mem_fun(*this, &DuiTestSeamworkMgr::Off));
    }
    bool IsAuthServiceInstalled() override { return false; }
    // With recordSwitches, on and off only set the flag and are recorded.
    bool On() override
    {
        if (!recordSwitches) {
            return SeamworkMgr::On();
        }
        switches.push_back("on");
        mOn = true;
        return true;
    }
    void Off() override
    {
        if (!recordSwitches) {
            return SeamworkMgr::Off();
        }
        switches.push_back("off");
        mOn = false;
    }
    void OnZOrderUpdated() override { zOrderRuns++; }
    // The manager owns the window from then on.
    dui::SeamworkWindow *AddWindow(uint32 id)
    {
        auto *window = static_cast<dui::SeamworkWindow *>(CreateSeamworkWindow(id));
        mWindows[id] = window;
        return window;
    }
    void SetStack(const std::list<uint32> &topmostFirst) { mZOrder = topmostFirst; }
    void DeleteWindow(uint32 id) { RemoveWindow(mWindows.find(id)); }

    static void OnSocketError(int, AsyncSocket *, void *cnx)
    {
        static_cast<cui::VNCConnection *>(cnx)->asockErrorSignal.emit();
    }

    int zOrderRuns = 0;
    bool recordSwitches = false;
    std::vector<std::string> switches;
};

// A powered-on VM whose Seamwork face holds a test manager; the stand-in's log of the
// Seamwork commands.
class DuiSeamworkTest : public SettingsTest {
protected:
    static constexpr const char *kUuidLine =
        "uuid.bios = \"56 4d 00 11 22 33 44 55-66 77 88 99 aa bb cc dd\"\n";

    void TearDown() override
    {
        Preference_SetFromString("seamwork.supportSpaces=FALSE", TRUE);
        NSUserDefaults::standardUserDefaults()->removePersistentDomainForName("com.apple.dock");
        CGSResetWorkspaces();
        // Uses of the default application start its Docker; the mode's Off, which stops the
        // VM's Dockers, does not run for a test that set the mode's flag itself.
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            if (auto *apps = dynamic_cast<dui::GuestAppMgr *>(vm->adaptedVM()->GetGuestAppMgr())) {
                apps->GetProxyAppMgr()->terminateVMProxyApps();
            }
        }
        SettingsTest::TearDown();
        if (initialisedPreferences) {
            Preference_Exit();
        }
    }
    // A VM (powered on unless said) whose Seamwork face holds a test manager; cfgLines are
    // added to its configuration. A case of a table names its own bundle.
    void Start(bool spaces = false, bool powerOn = true,
               const std::vector<std::string> &switches = {}, const std::string &cfgLines = "",
               const std::string &name = "vm1")
    {
        Preference_IDontWantPoll();
        ASSERT_TRUE(Preference_Init());
        initialisedPreferences = true;
        Preference_SetFromString(
            spaces ? "seamwork.supportSpaces=TRUE" : "seamwork.supportSpaces=FALSE", TRUE);
        ASSERT_NO_FATAL_FAILURE(
            Open(std::string(kSettingsDevices) + kUuidLine + cfgLines, switches, name));
        if (powerOn) {
            ASSERT_NO_FATAL_FAILURE(PowerOn());
        }
        face = vm->seamworkMgr();
        mgr = new DuiTestSeamworkMgr(vm->adaptedVM(), face);
        face->setAdaptedSeamworkMgr(mgr);
    }
    // A running VM whose guest can run Seamwork, with the console up and the manager's Docker
    // listener on a socket pair (fds[1] is the caller's to close); *app is the VM's default
    // guest application.
    void StartCapableGuest(int fds[2], dui::GuestApp **app)
    {
        ASSERT_NO_FATAL_FAILURE(
            Start(false, true,
                  {"ombrix.test.guestState1=guest/caps/resolutionSet=1",
                   "ombrix.test.guestState2=guest/caps/seamworkFeatures/seamwork=1"}));
        ASSERT_TRUE(RunUntil([&] { return vm->canGuestRunSeamwork() && vm->mks() != nullptr; }));
        ASSERT_NO_FATAL_FAILURE(mgr->UseSocketPair(fds));
        *app =
            static_cast<dui::GuestApp *>(vm->adaptedVM()->GetGuestAppMgr()->GetDefaultGuestApp());
        ASSERT_NE(nullptr, *app);
    }
    // The stand-in's log lines of the Seamwork command op, once it logged count of them.
    std::vector<std::string> Sent(const std::string &op, size_t count)
    {
        return LogLines("seamwork " + op + " ", count);
    }
    // The stand-in's log lines starting with prefix (a line is matched with a space added),
    // once it logged count of them.
    std::vector<std::string> LogLines(const std::string &prefix, size_t count)
    {
        std::vector<std::string> found;
        RunUntil([&] {
            found.clear();
            for (const std::string &line : ReadLines(bundle.logPath)) {
                if ((line + " ").compare(0, prefix.size(), prefix) == 0) {
                    found.push_back(line);
                }
            }
            return found.size() >= count;
        });
        return found;
    }

    DUISeamworkMgr *face = nullptr;
    DuiTestSeamworkMgr *mgr = nullptr;
    bool initialisedPreferences = false;  // by Start, ended with the test
};

// A document delegate with the Seamwork console window as the application's: made when asked
// to create it, shown by showWindow:, and no longer the delegate's once closed (a closed
// window controller leaves its document).
class DuiTestConsoleDelegate : public NSObject {
public:
    class Console : public NSObject {
    public:
        static const NSClassInfo &Class()
        {
            static const NSClassInfo info(
                "DuiTestSeamworkConsole", &NSObject::Class(),
                {{"showWindow:", "v@:@",
                  [](id self, NSInvocation &) {
                      static_cast<Console *>(self)->owner->state = "shown";
                      return NSArgument();
                  }},
                 {"close", "v@:", [](id self, NSInvocation &) {
                      static_cast<Console *>(self)->owner->state = "closed";
                      return NSArgument();
                  }}});
            return info;
        }
        const NSClassInfo &classInfo() const override { return Class(); }
        DuiTestConsoleDelegate *owner = nullptr;
    };

    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiTestConsoleDelegate", &NSObject::Class(),
            {{"seamworkConsoleWindowController", "@@:",
              [](id self, NSInvocation &) {
                  return NSArgument::Object(static_cast<DuiTestConsoleDelegate *>(self)->Open());
              }},
             {"seamworkConsoleWindowControllerCreateIfNeeded", "@@:", [](id self, NSInvocation &) {
                  return NSArgument::Object(static_cast<DuiTestConsoleDelegate *>(self)->Make());
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    DuiTestConsoleDelegate() { console->owner = this; }
    // The console while it belongs to the document, else nil.
    Console *Open() { return state == "none" || state == "closed" ? nullptr : console.get(); }
    Console *Make()
    {
        if (Open() == nullptr) {
            state = "made";
        }
        return console.get();
    }

    // "none" until the console is first made, then "made", "shown" or "closed".
    std::string state = "none";

private:
    NSHolder<Console> console = NSHolder<Console>::Adopt(new Console);
};

class DuiSeamworkDocumentTest : public DuiSeamworkTest {
protected:
    void TearDown() override
    {
        CloseDocument();
        DuiSeamworkTest::TearDown();
    }
    // Before a case of a table starts its own VM.
    void CloseDocument()
    {
        // A fit still asked of the guest would end unanswered with the VM.
        if (vm != nullptr && vm->fitGuestMgr() != nullptr) {
            RunUntil([&] { return vm->fitGuestMgr()->pendingFitGuestOperation() == nullptr; });
        }
        // Saves of the view mode are answered in turn; one more ends after them. It writes the
        // view's mode: the configuration may not have caught up with the saves still queued.
        if (vm != nullptr && document != nullptr && View() != nullptr) {
            int dones = 0, aborts = 0;
            auto *delegate = new CommitDelegate(&dones, &aborts);
            vm->setLastViewMode(View()->viewMode(), delegate, CommitDelegate::Aborted(),
                                CommitDelegate::Done(), NSMutableDictionary::dictionary());
            EXPECT_TRUE(RunUntil([&] { return dones + aborts > 0; }));
            delegate->release();
        }
        if (document != nullptr) {
            document->setViewController(nullptr);
            document->setVm(nullptr);
            document->setDelegate(nullptr);
            document->actualClose();
            document = nullptr;
            controller = nullptr;
        }
        NSRelease(delegate);
        delegate = nullptr;
    }
    // The VM (see Start) in a document whose view controller made its Seamwork controller;
    // the manager only records on and off.
    void MakeDocument(bool powerOn, const std::vector<std::string> &switches = {},
                      const std::string &cfgLines = "", const std::string &name = "vm1")
    {
        ASSERT_NO_FATAL_FAILURE(Start(false, powerOn, switches, cfgLines, name));
        ASSERT_NO_FATAL_FAILURE(MakeDocumentOfTheVM());
    }
    // The document of the VM already started.
    void MakeDocumentOfTheVM()
    {
        mgr->recordSwitches = true;
        document = new DUIDocument;
        document->setVm(vm);
        delegate = new DuiTestConsoleDelegate;
        document->setDelegate(delegate);
        auto *view = (new DUIViewController)->initWithDocument(document);
        document->setViewController(view);
        view->release();
        controller = view->seamworkController();
        ASSERT_NE(nullptr, controller);
        ASSERT_EQ(document, controller->document());
    }
    DUIViewController *View() { return document->viewController(); }

    DUIDocument *document = nullptr;
    DuiTestConsoleDelegate *delegate = nullptr;
    DUISeamworkController *controller = nullptr;
};

}  // namespace ombrix::test
