// The application process end to end, each case in a child started by the harness: the
// start-up chain, the controller's life cycle and quitting, its commands and host hooks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appHarness.h"
#include "appKitMenu.h"
#include "appKitRecorder.h"
#include "appKitWorkspace.h"
#include "appleEvents.h"
#include "coreAudio.h"
#include "cuiScheduler.h"
#include "cuiSuppressible.h"
#include "duiDocumentController.h"
#include "authorization.h"
#include "notificationCenter.h"
#include "scriptedUser.h"
#include "vmclient.h"
#include "vmhs.h"
#include "vmipc.h"

using ombrix::test::AppHarness;
using ombrix::test::AppNotificationReporter;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::RunLoopUntil;
using ombrix::test::ScriptedAppDelegate;

namespace {

// Runs the application's start-up in a child process for every case and judges it from outside. A
// test prepares files, hooks or a launch event on an AppHarness, then hands run() a closure that
// the child executes once the start-up chain has succeeded. The closure drives the controller and
// reports lines with AppReport, among which the scripted delegate's own calls appear in order. The
// parent then compares these events, the exit status and the standard error. Since many cases end
// the process on purpose, results have to travel as reported lines, not in captured variables.
const char kBundleId[] = "com.ombrix.test.halvar-app";

// An observer that reports, from inside the tear-down, what the controller has already let go of.
// It must hang on the application's own termination notification, as that is the last point at
// which the child can still report.
class TearDownProbe : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // Built once on first use. The table ties the selector to a lambda, and "v@:@" is its
        // signature: no result, then self, the selector and one object.
        static const NSClassInfo info(
            "TearDownProbe", &NSObject::Class(),
            {{"probe:", "v@:@", [](id, NSInvocation &) {
                  AppReport(VMIPC_Endpoint() == nullptr ? "endpoint gone" : "endpoint left");
                  AppReport(DUIController::hostHandle() == 0 ? "host disconnected" : "host left");
                  AppReport(DUIController::vmClient() == nullptr ? "client freed" : "client left");
                  // A menu validated during the tear-down still asks the controller.
                  DUIController *controller = DUIController::sharedController();
                  // Must get through with the VM client already freed, so it doubles as a check
                  // that the menu code copes with that state.
                  controller->updateWindowsMenu(nullptr);
                  AppReport(controller->applicationDockMenu(NSApp) == nullptr ? "no dock menu"
                                                                               : "dock menu");
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

// Reads the argument list that the VM client has prepared for the VM process. The list ends with a
// null entry and may itself be null, which gives an empty vector.
std::vector<std::string> ProcessArgs()
{
    std::vector<std::string> args;
    const char *const *list = VMHS_GetVMProcessArgs(VMClient_GetVmhs(DUIController::vmClient()));
    for (; list != nullptr && *list != nullptr; ++list) {
        args.push_back(*list);
    }
    return args;
}

// Kept apart from the start-up chain, so that a closure can look at the state before launching or
// swap the delegate first. It sets off the willFinishLaunching and didFinishLaunching calls.
void Launch()
{
    NSApp->finishLaunching();
}

// Gives a test one harness. Tests that loop over cases make their own inside the loop, so that no
// files or preferences carry over from one case to the next.
class DUIControllerTest : public ::testing::Test {
protected:
    AppHarness app;
};

// Pins down what exists when. The host handle and the VM client are there as soon as the closure
// starts, but the shared controller is nil until launching has finished.
TEST_F(DUIControllerTest, ChainWithoutLogFolderFallsBackAndSetsEveryLibraryUp)
{
    // Has to be set before run(), as the chain picks its log folder in the child before the
    // closure begins.
    app.withLogDirectory = false;
    AppRun run = app.run([](ScriptedAppDelegate *) {
        AppReport(DUIController::sharedController() == nullptr ? "shared nil" : "shared set");
        AppReport(DUIController::hostHandle() != 0 ? "host handle set" : "no host handle");
        AppReport(DUIController::vmClient() != nullptr ? "vm client set" : "no vm client");
        Launch();
        AppReport(DUIController::sharedController() != nullptr ? "ready" : "not ready");
    });
    EXPECT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_NE(std::string::npos,
              run.standardError.find("No log directory specified; falling back to /var/tmp/."));
    EXPECT_NE(std::string::npos, run.standardError.find("Using log file "));
    // Compares the whole list, so an extra or reordered delegate call fails too.
    EXPECT_EQ((std::vector<std::string>{"shared nil", "host handle set", "vm client set",
                                        "delegate willFinishLaunching",
                                        "delegate didFinishLaunching quiet=NO", "ready"}),
              run.events);
}

TEST_F(DUIControllerTest, VMProcessArgumentsCarryTheLanguageAndTheAuthorisationOnlyWhenHeld)
{
    // Two arguments are there in either case, the language flag and its value. Holding the
    // authorisation adds two more.
    struct Case {
        bool holdsAuthorisation;
        size_t argumentCount;
    } cases[] = {{false, 2}, {true, 4}};
    for (const Case &c : cases) {
        // A process of its own: the authorisation is the process's once anything asked for
        // it, and a child started after that holds it whatever it is refused.
        ombrix::test::InFreshProcess([&] {
            AppHarness harness;
            if (!c.holdsAuthorisation) {
                // The refusal must be in place before the chain runs, since that is where the
                // authorisation is asked for.
                harness.beforeChain = [] {
                    AuthorizationSetCreateHook([] { return (OSStatus)errAuthorizationDenied; });
                };
            }
            AppRun run = harness.run([](ScriptedAppDelegate *) {
                for (const std::string &arg : ProcessArgs()) {
                    AppReport("arg " + arg);
                }
            });
            // Both assertions guard the indexing below; without them a failed child would have the
            // test read past the end of the events.
            ASSERT_EQ(0, run.exitStatus) << Dump(run);
            ASSERT_EQ(c.argumentCount, run.events.size()) << Dump(run);
            EXPECT_EQ("arg -E", run.events[0]);
            // "arg " takes four characters, so more than four means that the language value is not
            // empty.
            EXPECT_GT(run.events[1].size(), 4u);
            if (c.holdsAuthorisation) {
                EXPECT_EQ("arg -D", run.events[2]);
                std::string encoded = run.events[3].substr(4);
                EXPECT_EQ(44u, encoded.size());
                // The encoded authorisation may be passed to the VM process but must not turn up
                // in the log or, below, on standard error.
                EXPECT_EQ(std::string::npos, run.log.find(encoded));
                EXPECT_EQ(std::string::npos, run.standardError.find(encoded));
            }
        });
    }
}

// A VM client that cannot be initialised ends the child inside the chain, with a message and a
// non-zero status, before the closure gets its turn.
TEST_F(DUIControllerTest, FailingVMClientEndsTheProcess)
{
    app.writeRoot("Library/Application Support/Ombrix Halvar/config", "useSELinux = \"TRUE\"\n");
    AppRun run = app.run([](ScriptedAppDelegate *) { AppReport("script ran"); });
    EXPECT_NE(0, run.exitStatus);
    EXPECT_FALSE(run.heard("script ran"));
    EXPECT_NE(std::string::npos,
              run.standardError.find(
                  "Unable to initialise VMClient: SELinux is not supported on this host.\n"))
        << Dump(run);
}

// The host's defaults are copied to the user's file only if nothing at all has that name. An
// existing file keeps its text, and a link counts as something, so its target is not written
// through.
TEST_F(DUIControllerTest, DefaultPreferencesAreCopiedOnlyWhereNothingIs)
{
    const std::string prefsRel = "Library/Preferences/Ombrix Halvar/preferences";
    const std::string hostRel = "Library/Application Support/Ombrix Halvar/preferences";
    enum class User { Missing, File, Link };
    struct Case {
        bool hostFile;
        User user;
        std::string expectUser;    // the user file's text afterwards ("" none)
        std::string expectTarget;  // the link target's text afterwards
    } cases[] = {
        {true, User::Missing, "host = \"1\"\n", ""},
        {true, User::File, "mine = \"1\"\n", ""},
        {false, User::Missing, "", ""},
        {true, User::Link, "", "target\n"},
    };
    for (const Case &c : cases) {
        AppHarness harness;
        if (c.hostFile) {
            harness.writeRoot(hostRel, "host = \"1\"\n");
        }
        std::string userFile = harness.home() + "/" + prefsRel;
        std::string target = harness.writeHome("elsewhere", "target\n");
        if (c.user == User::File) {
            harness.writeHome(prefsRel, "mine = \"1\"\n");
        } else if (c.user == User::Link) {
            // writeHome is used for the folders it makes on the way; the file itself is removed at
            // once to make room for the link.
            harness.writeHome(prefsRel, "");
            unlink(userFile.c_str());
            ASSERT_EQ(0, symlink(target.c_str(), userFile.c_str()));
        }
        AppRun run = harness.run([](ScriptedAppDelegate *) {});
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        struct stat st;
        // The folder is expected in every case, also where no host file exists and nothing was
        // copied.
        EXPECT_EQ(0, stat((harness.home() + "/Library/Preferences/Ombrix Halvar").c_str(), &st));
        if (c.user == User::Link) {
            // Reads the target, not the link, since a copy that followed the link would show up
            // there.
            EXPECT_EQ(c.expectTarget, ombrix::test::ReadFile(target));
        } else {
            EXPECT_EQ(c.expectUser, ombrix::test::ReadFile(userFile)) << (int)c.user;
        }
    }
}

// The current folder becomes number 0 and each numbered one moves up by one. Number 6 is the last,
// so the former 5 takes its place and the former 6 is lost. The closure is empty because the shift
// belongs to the chain and needs no launch.
TEST_F(DUIControllerTest, ProxyAppLogFoldersShiftByOneOnEveryStart)
{
    std::string logs = app.logDirectory();
    app.writeHome("Library/Logs/Ombrix Halvar/proxy-app/log.txt", "newest");
    app.writeHome("Library/Logs/Ombrix Halvar/proxy-app-5/log.txt", "older");
    app.writeHome("Library/Logs/Ombrix Halvar/proxy-app-6/log.txt", "oldest");
    AppRun run = app.run([](ScriptedAppDelegate *) {});
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    struct stat st;
    EXPECT_NE(0, stat((logs + "/proxy-app").c_str(), &st));
    EXPECT_EQ("newest", ombrix::test::ReadFile(logs + "/proxy-app-0/log.txt"));
    // "older" instead of "oldest" shows that the old number 6 made way for number 5.
    EXPECT_EQ("older", ombrix::test::ReadFile(logs + "/proxy-app-6/log.txt"));
}

// The flag is on only if the property data is a record, holds the right key and has true under it.
// The cases break one of these at a time, and each of them must fall back to NO.
TEST_F(DUIControllerTest, QuietFlagComesFromTheLaunchEventsPropertyRecord)
{
    enum class Prdt { None, RecordWithFlag, RecordWithout, Text };
    struct Case {
        Prdt prdt;
        bool flag;
        const char *expect;
    } cases[] = {
        {Prdt::None, false, "delegate didFinishLaunching quiet=NO"},
        {Prdt::RecordWithFlag, true, "delegate didFinishLaunching quiet=YES"},
        {Prdt::RecordWithFlag, false, "delegate didFinishLaunching quiet=NO"},
        {Prdt::RecordWithout, false, "delegate didFinishLaunching quiet=NO"},
        {Prdt::Text, false, "delegate didFinishLaunching quiet=NO"},
    };
    for (const Case &c : cases) {
        AppHarness harness;
        // The launch event has to be known before the chain starts, so it is built here and not in
        // the closure.
        harness.beforeChain = [&] {
            AppleEvent launch;
            AEBuildAppleEvent(kCoreEventClass, kAEOpenApplication, typeApplicationBundleID,
                              kBundleId, strlen(kBundleId), kAutoGenerateReturnID,
                              kAnyTransactionID, &launch, nullptr, "");
            if (c.prdt == Prdt::RecordWithFlag || c.prdt == Prdt::RecordWithout) {
                AERecord record;
                // The true asks for a record with keys; false would make a plain list.
                AECreateList(nullptr, 0, true, &record);
                Boolean flag = c.flag;
                AEPutKeyPtr(&record,
                            c.prdt == Prdt::RecordWithFlag ? AE_FOUR_CHAR('R', 'f', 'P', 'A')
                                                           : AE_FOUR_CHAR('o', 't', 'h', 'r'),
                            typeBoolean, &flag, sizeof flag);
                AEPutParamDesc(&launch, keyAEPropData, &record);
                AEDisposeDesc(&record);
            } else if (c.prdt == Prdt::Text) {
                // The key's four letters as text, to catch code that looks at the bytes without
                // checking the descriptor's type.
                AEPutParamPtr(&launch, keyAEPropData, typeChar, "RfPA", 4);
            }
            AppleEvents_SetLaunchEvent(&launch);
            AEDisposeDesc(&launch);
        };
        AppRun run = harness.run([](ScriptedAppDelegate *) { Launch(); });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_TRUE(run.heard(c.expect)) << (int)c.prdt << " " << c.flag;
    }
}

// The delegate is swapped between the chain and the launch, so neither launch call may reach the
// first one.
TEST_F(DUIControllerTest, ReplacedDelegateHearsNothing)
{
    AppRun run = app.run([](ScriptedAppDelegate *first) {
        auto *second = new ScriptedAppDelegate("second");
        // The shared controller is still nil at this point, so the controller is reached as the
        // application's delegate.
        static_cast<DUIController *>(NSApp->delegate())->setDelegate(second);
        Launch();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"second willFinishLaunching",
                                        "second didFinishLaunching quiet=NO"}),
              run.events);
}

// The controller answers YES by itself before launching has finished and during a modal run. Only
// in between does it pass the question on.
TEST_F(DUIControllerTest, ReopenIsAnsweredYesWhileNotReadyOrModal)
{
    AppRun run = app.run([](ScriptedAppDelegate *delegate) {
        auto *controller = static_cast<DUIController *>(NSApp->delegate());
        // With the delegate set to answer NO, a YES can only be the controller's own and a NO only
        // the delegate's.
        delegate->reopenAnswer = false;
        AppReport(controller->applicationShouldHandleReopen(NSApp, false) ? "early YES"
                                                                          : "early NO");
        Launch();
        AppReport(controller->applicationShouldHandleReopen(NSApp, false) ? "ready YES"
                                                                          : "ready NO");
        auto *window = new NSWindow;
        ScriptedUser user;
        AppKitRecorder recorder;
        // runModalForWindow blocks, so the question during the modal run is put from this
        // callback. It must be installed first and must answer the window, or the run would not
        // end.
        recorder.onPresent([&](const AppKitPresentation &p, NSWindow *) {
            AppReport(controller->applicationShouldHandleReopen(NSApp, false) ? "modal YES"
                                                                              : "modal NO");
            AppKit_Answer(p.window, 0, false, nullptr);
        });
        NSApp->runModalForWindow(window);
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    // shouldHandleReopen appears once, for the ready case alone.
    EXPECT_EQ((std::vector<std::string>{"early YES", "delegate willFinishLaunching",
                                        "delegate didFinishLaunching quiet=NO",
                                        "delegate shouldHandleReopen", "ready NO", "modal YES"}),
              run.events);
}

// With a document open the quit is given up before the delegate is asked whether to terminate. It
// only hears of the cancelling, once, although the closing is requested directly and then again
// through terminate.
TEST_F(DUIControllerTest, QuittingWithADocumentOpenWarnsOnceAndCancels)
{
    AppRun run = app.run([](ScriptedAppDelegate *) {
        Launch();
        auto *document = new NSDocument;
        DUIDocumentController::sharedDocumentController()->addDocument(document);
        DUIController *controller = DUIController::sharedController();
        controller->closeDocumentsForApplicationTermination();
        NSApp->terminate(nullptr);
        // Reached only because terminate returns after a cancelled quit. The state must be reset
        // by then, or a later quit would be taken for a running one.
        AppReport(controller->isAppTerminationInProgress() ? "in progress" : "not in progress");
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ(1, run.count("delegate didCancelTerminate"));
    EXPECT_FALSE(run.heard("delegate shouldTerminate"));
    EXPECT_TRUE(run.heard("not in progress"));
    const std::string warning = "canceling termination because documents are still open";
    size_t first = run.standardError.find(warning);
    EXPECT_NE(std::string::npos, first) << Dump(run);
    // Searching on from just behind the first hit shows that the warning was not repeated.
    EXPECT_EQ(std::string::npos, run.standardError.find(warning, first + 1));
}

// A quit that arrives while a document close is still pending is refused quietly: no state is set,
// no close of all is announced and the delegate hears of no cancelling.
TEST_F(DUIControllerTest, QuitRequestWhileACloseIsPendingIsDropped)
{
    AppRun run = app.run([](ScriptedAppDelegate *) {
        Launch();
        DUIDocumentController *documents = DUIDocumentController::sharedDocumentController();
        // The reporter must listen before the request, or the absence of the notification would
        // prove nothing.
        ombrix::test::ReportClosesOfAll();
        documents->setDocumentClosePending(true);
        DUIController *controller = DUIController::sharedController();
        AppReport(controller->closeDocumentsForApplicationTermination() ? "go on" : "dropped");
        AppReport(controller->isAppTerminationInProgress() ? "in progress" : "idle");
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_TRUE(run.heard("dropped"));
    EXPECT_TRUE(run.heard("idle"));
    EXPECT_FALSE(run.heard(std::string("posted ") +
                           DUIDocumentControllerAllDocumentsWindowsClosedNotification))
        << Dump(run);
    EXPECT_FALSE(run.heard("delegate didCancelTerminate"));
}

// Covers both ways to a cancelled quit: a late answer given through the reply, and a direct one.
// After the first the controller must be back at rest, which shows in the delegate being asked a
// second time.
TEST_F(DUIControllerTest, TerminateLaterThenNoCancelsAndTheNextQuitAsksAgain)
{
    AppRun run = app.run([](ScriptedAppDelegate *delegate) {
        Launch();
        DUIController *controller = DUIController::sharedController();
        delegate->terminateAnswer = NSTerminateLater;
        NSApp->terminate(nullptr);
        AppReport(controller->didDelayAppTermination() ? "delayed" : "not delayed");
        // The late No. It reports the cancelling before it returns, so "not in progress" follows
        // it in the list.
        controller->replyToControllerShouldTerminate(false);
        AppReport(controller->isAppTerminationInProgress() ? "in progress" : "not in progress");
        delegate->terminateAnswer = NSTerminateCancel;
        NSApp->terminate(nullptr);
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "delegate willFinishLaunching", "delegate didFinishLaunching quiet=NO",
                  "delegate shouldTerminate", "delayed", "delegate didCancelTerminate",
                  "not in progress", "delegate shouldTerminate", "delegate didCancelTerminate"}),
              run.events);
}

// A second quit does not ask the delegate again but overrides the outstanding answer. It still
// takes the regular way out, with willTerminate and status 0.
TEST_F(DUIControllerTest, SecondQuitWhileTheAnswerIsPendingTerminatesAtOnce)
{
    AppRun run = app.run([](ScriptedAppDelegate *delegate) {
        Launch();
        delegate->terminateAnswer = NSTerminateLater;
        NSApp->terminate(nullptr);
        NSApp->terminate(nullptr);
        AppReport("still running");
        // Reached only if the second terminate returns; status 5 would then give that away even if
        // the report were lost.
        _exit(5);
    });
    EXPECT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ(1, run.count("delegate shouldTerminate"));
    EXPECT_TRUE(run.heard("delegate willTerminate"));
    EXPECT_FALSE(run.heard("still running"));
}

// The order matters: observers of the controller's notification are told first, and only then are
// the endpoint, the host connection and the client given up. The probe runs last and sees all
// three gone.
TEST_F(DUIControllerTest, TerminationTearsDownInOrder)
{
    AppRun run = app.run([](ScriptedAppDelegate *) {
        Launch();
        AppNotificationReporter *recorder = new AppNotificationReporter;
        recorder->listen(DUIControllerWillTerminateNotification);
        // Shows that there was an endpoint to begin with, so that "endpoint gone" later means it
        // was taken down.
        AppReport(VMIPC_Endpoint() != nullptr ? "endpoint" : "no endpoint");
        // The application's own notification follows the controller's tear-down.
        auto *after = new TearDownProbe;
        NSNotificationCenter::defaultCenter()->addObserver(
            after, sel_registerName("probe:"), NSApplicationWillTerminateNotification, nullptr);
        NSApp->terminate(nullptr);
    });
    EXPECT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"delegate willFinishLaunching",
                                        "delegate didFinishLaunching quiet=NO", "endpoint",
                                        "delegate shouldTerminate", "delegate willTerminate",
                                        "posted DUIControllerWillTerminateNotification",
                                        "endpoint gone", "host disconnected", "client freed",
                                        "no dock menu"}),
              run.events);
}

// Child and test process take turns. The child opens its inbox and reports it, the test process
// sends the quit from its event callback and waits for the reply, then leaves a file that tells
// the child to go on. Status 0 means that the quit ended the child, 7 that it stayed, and 8 that
// no answer came in time.
TEST_F(DUIControllerTest, QuitAppleEventFromAnotherProcess)
{
    struct Case {
        bool documentOpen;
        int32 expectError;
        int expectExit;
    } cases[] = {{true, userCanceledErr, 7}, {false, noErr, 0}};
    for (const Case &c : cases) {
        AppHarness harness;
        // A value that neither case expects, so a quit that was never sent cannot pass for an
        // answer.
        int32 answered = 12345;
        harness.onEvent = [&](const std::string &line) {
            if (line != "inbox open") {
                return;
            }
            // The sender needs the child's home and root in its own environment, as both sides
            // must look in the same place for the inbox.
            ombrix::test::ScopedEnv home{"HOME", harness.home().c_str()};
            ombrix::test::ScopedEnv root{"OMBRIX_ROOT", harness.root().c_str()};
            AppleEvent quit, reply;
            AECreateDesc(typeNull, nullptr, 0, &reply);
            AEBuildAppleEvent(kCoreEventClass, kAEQuitApplication, typeApplicationBundleID,
                              kBundleId, strlen(kBundleId), kAutoGenerateReturnID,
                              kAnyTransactionID, &quit, nullptr, "");
            // The timeout is in ticks, 60 to a second, which makes 30 seconds.
            EXPECT_EQ(noErr, AESendMessage(&quit, &reply, kAEWaitReply, 60 * 30));
            // A reply without an error number leaves the variable alone, and that counts as
            // success, so it starts from zero here.
            answered = 0;
            AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, nullptr, &answered, sizeof answered,
                          nullptr);
            AEDisposeDesc(&quit);
            AEDisposeDesc(&reply);
            harness.writeHome("quit answered", "");
        };
        AppRun run = harness.run([&](ScriptedAppDelegate *) {
            Launch();
            if (c.documentOpen) {
                DUIDocumentController::sharedDocumentController()->addDocument(new NSDocument);
            }
            AppleEvents_OpenInbox(kBundleId, CFRunLoopGetMain());
            AppReport("inbox open");
            // The quit's close of all fails at the open document; the sender has its answer.
            const std::string answered = std::string(getenv("HOME")) + "/quit answered";
            // Keeps the run loop turning while waiting, since the quit event is delivered through
            // it.
            if (!RunLoopUntil([&] { return access(answered.c_str(), F_OK) == 0; })) {
                _exit(8);
            }
            // With documents the process stays; without, the quit ends it before this.
            RunLoopUntil([] { return false; }, 20);
            _exit(7);
        });
        EXPECT_EQ(c.expectError, answered) << c.documentOpen;
        EXPECT_EQ(c.expectExit, run.exitStatus) << Dump(run);
        if (c.documentOpen) {
            EXPECT_NE(std::string::npos, run.standardError.find("close doc failed")) << Dump(run);
        }
    }
}

// A callback scheduled with no delay still waits for the ordinary run loop mode, so it cannot run
// in the middle of a modal panel. Disconnecting it beforehand removes it for good.
TEST_F(DUIControllerTest, ScheduledCallbacksWaitThroughModalRunsAndDisconnectedOnesNeverRun)
{
    AppRun run = app.run([](ScriptedAppDelegate *) {
        Launch();
        int ran = 0, cancelledRan = 0;
        cui::ScheduleCallback([&] { ++ran; }, 0);
        sigc::connection cancelled = cui::ScheduleCallback([&] { ++cancelledRan; }, 0);
        cancelled.disconnect();
        for (int pass = 0; pass < 5; ++pass) {
            // Turns the loop in the modal mode alone, for at most 10 ms a pass. Five passes give a
            // wrongly scheduled callback its chance to run.
            CFRunLoopRunInMode(NSModalPanelRunLoopMode, 0.01, true);
        }
        AppReport("during modal " + std::to_string(ran));
        RunLoopUntil([&] { return ran > 0; });
        // Goes on after the first run, so that a repeated call or the disconnected callback would
        // show in the counts.
        RunLoopUntil([] { return false; }, 5);
        AppReport("after modal " + std::to_string(ran) + " cancelled " +
                  std::to_string(cancelledRan));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_TRUE(run.heard("during modal 0"));
    EXPECT_TRUE(run.heard("after modal 1 cancelled 0"));
}

// A change of either default device posts its own notification, and a property that is neither
// posts none.
TEST_F(DUIControllerTest, DefaultAudioDeviceChangesPostTheirNotifications)
{
    AppRun run = app.run([](ScriptedAppDelegate *) {
        Launch();
        AppNotificationReporter *recorder = new AppNotificationReporter;
        recorder->listen(DUIControllerDefaultSoundInputDeviceDidChangeNotification);
        recorder->listen(DUIControllerDefaultSoundOutputDeviceDidChangeNotification);
        // Sent first, so a notification posted for it would stand ahead of the two expected ones.
        AudioHardware_PropertyChanged(AE_FOUR_CHAR('x', 'y', 'z', 'w'));
        AudioHardware_PropertyChanged(kAudioHardwarePropertyDefaultOutputDevice);
        AudioHardware_PropertyChanged(kAudioHardwarePropertyDefaultInputDevice);
        // The condition never holds, so the loop runs to its limit and late notifications still
        // get into the list.
        RunLoopUntil([] { return false; }, 10);
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "delegate willFinishLaunching", "delegate didFinishLaunching quiet=NO",
                  "posted DUIControllerDefaultSoundOutputDeviceDidChangeNotification",
                  "posted DUIControllerDefaultSoundInputDeviceDidChangeNotification"}),
              run.events);
}

// Help is chosen by the menu item's tag. One of the three tags has an empty anchor and still opens
// help. Menu validation is checked in a fresh home, where the hints item is off and an unrelated
// action stays on.
TEST_F(DUIControllerTest, HelpTopicsAndHintsMenuValidation)
{
    AppRun run = app.run([](ScriptedAppDelegate *) {
        Launch();
        // Must exist before the topics are shown, as it collects the anchors that are read back
        // below.
        AppKitRecorder recorder;
        DUIController *controller = DUIController::sharedController();
        for (int tag : {1106, 1199, 1200}) {
            auto *item = new NSMenuItem;
            item->initWithTitle("Help", sel_registerName("showHelpTopic:"), "");
            item->setTag(tag);
            controller->showHelpTopic(item);
        }
        for (const AppKitRecorder::HelpAnchor &opened : recorder.helpAnchors()) {
            AppReport("help [" + opened.anchor + "]");
        }
        auto *hints = new NSMenuItem;
        hints->initWithTitle("Hints", sel_registerName("enableAllHints:"), "");
        auto *other = new NSMenuItem;
        other->initWithTitle("Other", sel_registerName("showProgressWindow:"), "");
        AppReport(std::string("hints ") + (controller->validateMenuItem(hints) ? "on" : "off"));
        AppReport(std::string("other ") + (controller->validateMenuItem(other) ? "on" : "off"));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_TRUE(run.heard("help [System_SnapWarden]"));
    EXPECT_TRUE(run.heard("help []"));
    EXPECT_TRUE(run.heard("help [Migrate_PC_to_VM]"));
    EXPECT_TRUE(run.heard("hints off"));
    EXPECT_TRUE(run.heard("other on"));
}

// The warning depends on a folder of the scanner under the host root. Without it no alert comes
// up; with it the link opens only if the second button is chosen.
TEST_F(DUIControllerTest, ScannerWarningOnlyWithASignAndLearnMoreOpensItsLink)
{
    struct Case {
        bool sign;
        int button;  // 0 OK, 1 Learn More
        bool expectAlert;
        bool expectLink;
    } cases[] = {{false, 0, false, false}, {true, 0, true, false}, {true, 1, true, true}};
    for (const Case &c : cases) {
        AppHarness harness;
        if (c.sign) {
            harness.writeRoot("usr/local/McAfee/marker", "");
        }
        AppRun run = harness.run([&](ScriptedAppDelegate *) {
            Launch();
            AppKitRecorder recorder;
            ScriptedUser user;
            // Queued ahead, because the alert waits for its answer inside the check.
            user.answerAlert(c.button);
            DUIController::sharedController()->checkForMcAfee();
            // An alert uses up the queued answer, so one still pending means that no alert was
            // shown. Nothing else reports the alert itself.
            AppReport(user.pendingAnswers() == 0 ? "alert shown" : "no alert");
            for (const std::string &url : recorder.openedURLs()) {
                AppReport("opened " + url);
            }
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ(c.expectAlert, run.heard("alert shown")) << c.sign << c.button;
        EXPECT_EQ(c.expectLink, run.heard("opened https://links.server.example/halvar/904"));
    }
}

// Uses the other folder that counts as a sign, so both are covered between the two tests.
TEST_F(DUIControllerTest, ScannerWarningTickedOffIsNotShownAgain)
{
    app.writeRoot("usr/local/vscanx/marker", "");
    AppRun run = app.run([](ScriptedAppDelegate *) {
        Launch();
        ScriptedUser user;
        // The second argument ticks the alert's box for not showing it again.
        user.answerAlert(0, true);
        DUIController::sharedController()->checkForMcAfee();
        bool suppressed = RunLoopUntil(
            [] { return cui::Suppressible("dui.mcafee.incompatible").IsHintEnabled(false); });
        AppReport(suppressed ? "suppressed" : "not suppressed");
        // Queued only so that a second alert would have something to take. That it is still
        // pending after the check shows that none appeared.
        user.answerAlert(0);
        DUIController::sharedController()->checkForMcAfee();
        AppReport(user.pendingAnswers() == 1 ? "no second alert" : "second alert");
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_TRUE(run.heard("suppressed"));
    EXPECT_TRUE(run.heard("no second alert"));
}

// The notification's object is the path of the machine to reload. A path that belongs to no open
// one, and an empty one, must both pass without ending the process.
TEST_F(DUIControllerTest, ReloadNotificationForAnUnknownPathIsIgnored)
{
    AppRun run = app.run([](ScriptedAppDelegate *) {
        Launch();
        foundation::DistributedNotificationCenter::defaultCenter().postNotificationName(
            DUIQuibReloadStateNotification, "/nowhere/vm.rux", nullptr, true);
        foundation::DistributedNotificationCenter::defaultCenter().postNotificationName(
            DUIQuibReloadStateNotification, "", nullptr, true);
        AppReport("survived");
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_TRUE(run.heard("survived"));
}

}  // namespace
