// The hand-over with the helper application at launch: asking it to quit, the wait dialog
// when it will not, and the force quit; played against a stand-in that quits, refuses or
// hangs, inside an application process of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appHarness.h"
#include "duiAction.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiViewController.h"
#include "helperStandIn.h"
#include "kxDockerControllerProxy.h"
#include "scriptedUser.h"
#include "vmipcAppleEvent.h"

namespace {

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::HelperStandIn;
using ombrix::test::ScriptedAppDelegate;

std::unique_ptr<HelperStandIn> &StandIn()
{
    static std::unique_ptr<HelperStandIn> standIn;
    return standIn;
}

// One row of the table below: what the helper does when asked to quit, what the user does, and
// what must come of it. "ending" has to match a line the body reports, and the two times bound how
// long quitHalvarDaemon may block.
struct QuitCase {
    const char *name;
    HelperStandIn::OnQuit onQuit;
    bool answerForceQuit;  // the user clicks Force Quit as soon as the dialog shows
    // Whether the wait dialog is expected, answered or not. It also decides whether "Prompting
    // user" must be in the output or must be absent.
    bool dialog;
    const char *ending;    // "left": it went on its own; "killed"
    double atLeastSeconds, atMostSeconds;
};

TEST(KXDockerControllerProxyTest, QuittingTheHelper)
{
    // The bounds tell the paths apart. A refusing helper leaves after 0.3 s, so waiting for it
    // takes at least that long, while a force quit must be done sooner or the helper could have
    // gone by itself. With a hanging helper the answer is queued from the start, so the 4.9 s are
    // spent before the dialog shows.
    const QuitCase cases[] = {
        {"quits", HelperStandIn::OnQuit::Quits, false, false, "left", 0, 3},
        {"refuses, then goes", HelperStandIn::OnQuit::Refuses, false, true, "left", 0.3, 4},
        {"refuses, force quit", HelperStandIn::OnQuit::Refuses, true, true, "killed", 0, 0.3},
        {"hangs, force quit", HelperStandIn::OnQuit::Hangs, true, true, "killed", 4.9, 9},
    };
    for (const QuitCase &c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness harness;
        // Creates the helper ahead of the body, so it can already be found as running when the
        // proxy first looks.
        harness.beforeChain = [&] {
            // Refusing, it leaves 0.3 s later unless killed first.
            StandIn() = std::make_unique<HelperStandIn>(DUIHelperApplicationBundleIdentifier,
                                                         c.onQuit, 0.3);
        };
        AppRun run = harness.run([&](ScriptedAppDelegate *) {
            HelperStandIn &helper = *StandIn();
            // Only reported here and asserted outside, because the other findings mean nothing
            // without a running helper.
            AppReport(helper.ready() ? "helper ready" : "helper not ready");
            NSApp->finishLaunching();
            auto *proxy = new KXDockerControllerProxy;
            AppReport(proxy->halvarDaemonIsRunning() ? "running" : "not running");
            ScriptedUser user;
            // quitHalvarDaemon blocks until the matter is settled, so a click cannot be made after
            // the call. The answer is queued beforehand and used when the dialog shows.
            if (c.answerForceQuit) {
                user.answerAlert(0);
            }
            // The times are taken directly around the call. The end is also compared with the
            // moment the helper says it left, so both have to be read from the same clock.
            const double start = CFAbsoluteTimeGetCurrent();
            proxy->quitHalvarDaemon();
            const double end = CFAbsoluteTimeGetCurrent();
            AppReport("took " + std::to_string(end - start));
            for (const std::string &line : user.unanswered()) {
                AppReport("unanswered " + line);
            }
            // A queued answer that is left over means that no dialog appeared to take it. Without
            // a queued answer this reports "answers used" as well.
            AppReport(user.pendingAnswers() == 0 ? "answers used" : "answers left");
            std::string ending = helper.ending();
            if (ending.rfind("left ", 0) == 0) {
                AppReport("left");
                // The helper's word is "left " followed by a time, and substr(5) leaves the time.
                // If it left at 100.3 and the call returned at 100.5, about 0.2 is reported.
                AppReport("after leaving " + std::to_string(end - std::stod(ending.substr(5))));
            } else {
                // No word from it: killed (its end is confirmed as "gone" below).
                AppReport("killed");
            }
            // A helper that answered the quit may still be on its way out.
            bool gone = ombrix::test::RunLoopUntil([&] { return !proxy->halvarDaemonIsRunning(); },
                                                   100);
            AppReport(gone ? "gone" : "still running");
            proxy->release();
            StandIn().reset();
        });
        // A failing assertion ends the whole test, so the remaining rows are not run; the
        // expectations further down let the loop go on.
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        ASSERT_TRUE(run.heard("helper ready")) << Dump(run);
        EXPECT_TRUE(run.heard("running")) << Dump(run);
        EXPECT_TRUE(run.heard("gone")) << Dump(run);
        EXPECT_TRUE(run.heard(c.ending)) << Dump(run);
        // A line that was not reported leaves -1 in place, which fails the lower bounds of 0
        // checked below, so a missing report cannot pass as a short time.
        double took = -1, afterLeaving = -1;
        int unanswered = 0;
        for (const std::string &e : run.events) {
            // rfind with position 0 looks at the start of the line alone, so it works as a prefix
            // test. The numbers 5 and 14 are the lengths of the prefixes, trailing blank included.
            if (e.rfind("took ", 0) == 0) {
                took = std::stod(e.substr(5));
            } else if (e.rfind("after leaving ", 0) == 0) {
                afterLeaving = std::stod(e.substr(14));
            } else if (e.rfind("unanswered ", 0) == 0) {
                unanswered++;
                EXPECT_NE(std::string::npos,
                          e.find("Waiting for Ombrix Halvar Helper to quit."))
                    << e;
                EXPECT_NE(std::string::npos, e.find("Click Force Quit to stop waiting.")) << e;
            }
        }
        EXPECT_GE(took, c.atLeastSeconds) << Dump(run);
        EXPECT_LE(took, c.atMostSeconds) << Dump(run);
        // An unanswered dialog stays up until the helper has gone; one Force Quit answers it.
        EXPECT_EQ(c.dialog && !c.answerForceQuit ? 1 : 0, unanswered) << Dump(run);
        EXPECT_TRUE(run.heard("answers used")) << Dump(run);
        // The log and standard error are joined, so a message counts wherever it was written.
        const std::string said = run.log + run.standardError;
        // Compared as two truth values, so a prompt where none is expected fails just as a missing
        // one does.
        EXPECT_EQ(c.dialog, said.find("Prompting user") != std::string::npos) << said;
        // A refusal must be reported for a helper that answers with one, and not for one that
        // hangs or quits.
        EXPECT_EQ(c.onQuit == HelperStandIn::OnQuit::Refuses,
                  said.find("Ombrix Halvar Helper refused to terminate.") != std::string::npos)
            << said;
        // Here the dialog has to close by itself, so what counts is the time from the helper's
        // departure to the return of the call.
        if (c.dialog && !c.answerForceQuit) {
            // Closed by the poll after the helper went: one tick, and some slack for a loaded
            // machine.
            EXPECT_GE(afterLeaving, 0) << Dump(run);
            EXPECT_LE(afterLeaving, KXDockerControllerProxy::kTerminationPollSeconds + 0.25)
                << Dump(run);
        }
        if (std::string(c.ending) == "killed") {
            // The line end is part of the text searched for, so nothing may follow the words on
            // that line.
            EXPECT_NE(std::string::npos, said.find("Hard quitting Halvar Daemon\n")) << said;
            EXPECT_EQ(std::string::npos, said.find("giving up")) << said;
        }
    }
}

// No beforeChain is set, so no helper exists. The call must then return without a dialog, and the
// body needs nothing from outside.
TEST(KXDockerControllerProxyTest, NoHelperNoWait)
{
    AppHarness harness;
    AppRun run = harness.run([](ScriptedAppDelegate *) {
        NSApp->finishLaunching();
        auto *proxy = new KXDockerControllerProxy;
        ScriptedUser user;
        AppReport(proxy->halvarDaemonIsRunning() ? "running" : "not running");
        proxy->quitHalvarDaemon();
        AppReport(std::to_string(user.unanswered().size()) + " dialogs");
        proxy->release();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"not running", "0 dialogs"}),
              ombrix::test::Reported(run));
}

}  // namespace

// The launch actions the helper hands over: performed on their document once it has its VM,
// in their order; one whose document cannot open is dropped.
namespace {

// Each document's delegate: the handed-over step reports itself with its document's name.
class StepRecorder : public NSObject {
public:
    // The class information is built on the first call and shared afterwards. It maps the selector
    // to a function: "v@:@" stands for no result and one object argument after the receiver and
    // the selector, and that argument is arguments()[0].
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "KXDockerControllerProxyTestStepRecorder", &NSObject::Class(),
            {{"kxTestStep:", "v@:@", [](id o, NSInvocation &inv) {
                  auto *self = static_cast<StepRecorder *>(o);
                  auto *action = dynamic_cast<DUIAction *>(inv.arguments()[0].object);
                  auto *represented =
                      action != nullptr ? dynamic_cast<NSString *>(action->representedObject())
                                        : nullptr;
                  // Gives lines such as "step 1 first with VM". A sender that is no DUIAction
                  // shows as tag -1, and a missing label as an empty text, so a wrong hand-over is
                  // visible in the report instead of ending the process.
                  AppReport("step " + std::to_string(action != nullptr ? action->tag() : -1) +
                            " " + (represented != nullptr ? represented->UTF8String() : "") +
                            (self->document->vm() != nullptr ? " with VM" : " without VM"));
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // A plain pointer, since the document keeps this object and a reference back would tie the two
    // together. It must be set before a step arrives, because the step reads the document's VM
    // without a null check.
    DUIDocument *document = nullptr;
};

// The application's own controller, as far as documents ask it for their delegates.
class DelegateMaker : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // The encoding "@@:@" differs from the recorder's in its first character: this method
        // returns an object, the delegate for the document passed as its argument.
        static const NSClassInfo info(
            "KXDockerControllerProxyTestDelegateMaker", &NSObject::Class(),
            {{"createDelegateForDocument:", "@@:@", [](id, NSInvocation &inv) {
                  auto *recorder = new StepRecorder;
                  recorder->document = dynamic_cast<DUIDocument *>(inv.arguments()[0].object);
                  recorder->autorelease();  // the document keeps it
                  return NSArgument::Object(recorder);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

// Builds one entry of the list: an outer dictionary with the document's path and, inside it, the
// step with its selector, label and tag. The dictionaries are autoreleased, so the caller needs a
// pool in place and must use the result before it drains.
NSDictionary *LaunchAction(const std::string &path, int tag, const char *label)
{
    NSMutableDictionary *step = NSMutableDictionary::dictionary();
    step->setObject(NSString::stringWithUTF8String("kxTestStep:"), "selector");
    step->setObject(NSString::stringWithUTF8String(label), "representedObject");
    step->setObject(NSNumber::numberWithInt(tag), "tag");
    NSMutableDictionary *action = NSMutableDictionary::dictionary();
    action->setObject(NSString::stringWithUTF8String(path.c_str()), KXLaunchActionDocumentPathKey);
    action->setObject(step, KXLaunchActionActionKey);
    return action;
}

// The launch event the helper sends, its actions under 'AcIf' in the property data.
void SetLaunchActions(const std::vector<NSDictionary *> &actions)
{
    NSMutableArray *list = NSMutableArray::array();
    for (NSDictionary *action : actions) {
        list->addObject(action);
    }
    VMAppleEvent *record = VMAppleEvent::eventRecordWithErrorCode(nullptr);
    // The ASSERT macros return from the function they stand in, which is why this helper returns
    // void. A failure here leaves no launch event set.
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(noErr, record->addPropertyList(list, kKXLaunchActionsKeyword));
    AEDesc properties = {typeNull, nullptr};
    ASSERT_EQ(noErr, record->copyIntoEventRecord(&properties));
    // The event is addressed to the current process, so it looks like one sent to this
    // application.
    ProcessSerialNumber self = {0, 0};
    GetCurrentProcess(&self);
    AEDesc target = {typeNull, nullptr};
    AppleEvent launch = {typeNull, nullptr};
    AECreateDesc(typeProcessSerialNumber, &self, sizeof self, &target);
    AECreateAppleEvent(kCoreEventClass, kAEOpenApplication, &target, kAutoGenerateReturnID,
                       kAnyTransactionID, &launch);
    // Puts the record with the action list into the event as its property data. The parameter is
    // copied, so the three descriptors are disposed of separately below.
    AEPutParamDesc(&launch, keyAEPropData, &properties);
    AppleEvents_SetLaunchEvent(&launch);
    AEDisposeDesc(&launch);
    AEDisposeDesc(&target);
    AEDisposeDesc(&properties);
}

}  // namespace

TEST(KXDockerControllerProxyTest, LaunchActionsWaitForTheirVMAndRunInOrder)
{
    AppHarness harness;
    std::vector<std::string> bundles;
    for (const char *name : {"vm1", "vm2"}) {
        const std::string rux = harness.writeHome(
            std::string("Virtual Machines/") + name + ".ombrixvm/" + name + ".rux",
            std::string("config.version = \"8\"\ndisplayName = \"") + name + "\"\n");
        // writeHome gives the path of the file, and cutting at the last slash leaves its bundle:
        // ".../vm1.ombrixvm/vm1.rux" becomes ".../vm1.ombrixvm".
        bundles.push_back(rux.substr(0, rux.rfind('/')));
    }
    // A path that is not created, so its document cannot open.
    const std::string missing = harness.home() + "/Virtual Machines/gone.ombrixvm";
    harness.beforeChain = [&] {
        // This runs ahead of the body, and the autoreleased dictionaries need a pool to go to.
        NSAutoreleasePool pool;
        StepRecorder::Class();  // the step is an action method from the start
        // The lost action stands between the two for vm1, so dropping it must not disturb their
        // order or hold up the second.
        SetLaunchActions({LaunchAction(bundles[0], 1, "first"), LaunchAction(missing, 2, "lost"),
                          LaunchAction(bundles[0], 3, "second"),
                          LaunchAction(bundles[1], 4, "other")});
    };
    AppRun run = harness.run([&](ScriptedAppDelegate *) {
        // Set before the actions are checked, because a document asks for its delegate when it is
        // made, and a step without a StepRecorder would report nothing.
        static_cast<DUIController *>(NSApp->delegate())->setDelegate(new DelegateMaker);
        NSApp->finishLaunching();
        auto *proxy = new KXDockerControllerProxy;
        proxy->checkForLaunchActions();
        AppReport("pending " + std::to_string(proxy->pendingActionCount()));
        // Drained means that the three remaining actions have left the queue; whether they were
        // performed shows in the step lines.
        bool drained = ombrix::test::RunLoopUntil(
            [&] { return proxy->pendingActionCount() == 0; }, 1200);
        AppReport(drained ? "drained" : "still pending");
        proxy->release();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    std::vector<std::string> steps;
    for (const std::string &line : ombrix::test::Reported(run)) {
        if (line.rfind("step ", 0) == 0) {
            steps.push_back(line);
        }
    }
    // The VMs open in the background, so every step waits: the lost one is dropped at once.
    EXPECT_TRUE(run.heard("pending 3")) << Dump(run);
    EXPECT_TRUE(run.heard("drained")) << Dump(run);
    const std::vector<std::string> vm1 = {"step 1 first with VM", "step 3 second with VM"};
    std::vector<std::string> vm1Seen;
    // Two documents may get their VMs in either order, so the step of vm2 is taken out and the
    // order is checked within vm1. Everything else stays in the list, so a performed "lost" step
    // or one "without VM" would fail the comparison.
    for (const std::string &s : steps) {
        if (s != "step 4 other with VM") {
            vm1Seen.push_back(s);
        }
    }
    EXPECT_EQ(vm1, vm1Seen) << Dump(run);
    // With two steps found for vm1, a total of three means that the step of vm2 ran exactly once.
    EXPECT_EQ(3u, steps.size()) << Dump(run);
}

TEST(KXDockerControllerProxyTest, LaunchWithoutActionsPerformsNothing)
{
    // No property data, property data without the actions, and actions that are no array.
    for (int variant = 0; variant < 3; variant++) {
        // A fresh harness for each variant, so a launch event set for one cannot reach the next.
        // Variant 0 sets none.
        AppHarness harness;
        harness.beforeChain = [&] {
            NSAutoreleasePool pool;
            if (variant == 1) {
                // An empty list under the actions' keyword: the record is well formed but holds
                // nothing to perform.
                SetLaunchActions({});
            } else if (variant == 2) {
                VMAppleEvent *record = VMAppleEvent::eventRecordWithErrorCode(nullptr);
                // A dictionary where a list is expected. It has to be passed over as a whole,
                // although its key looks like one from an action.
                NSMutableDictionary *notList = NSMutableDictionary::dictionary();
                notList->setObject(NSString::stringWithUTF8String("x"), "documentPath");
                record->addPropertyList(notList, kKXLaunchActionsKeyword);
                AEDesc properties = {typeNull, nullptr};
                record->copyIntoEventRecord(&properties);
                AppleEvent launch = {typeNull, nullptr};
                // 17 is the length of the bundle identifier without its closing zero. The property
                // data is added in the next step, as for a real launch event.
                AEBuildAppleEvent(kCoreEventClass, kAEOpenApplication, typeApplicationBundleID,
                                  "com.ombrix.halvar", 17, kAutoGenerateReturnID,
                                  kAnyTransactionID, &launch, nullptr, "");
                AEPutParamDesc(&launch, keyAEPropData, &properties);
                AppleEvents_SetLaunchEvent(&launch);
                AEDisposeDesc(&launch);
                AEDisposeDesc(&properties);
            }
        };
        AppRun run = harness.run([&](ScriptedAppDelegate *) {
            NSApp->finishLaunching();
            auto *proxy = new KXDockerControllerProxy;
            proxy->checkForLaunchActions();
            AppReport("pending " + std::to_string(proxy->pendingActionCount()));
            // Counting pending actions would miss one that had already opened its document, so the
            // open documents are looked at too.
            AppReport(DUIDocumentController::sharedDocumentController()->hasDocuments()
                          ? "documents"
                          : "no documents");
            proxy->release();
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{"pending 0", "no documents"}),
                  ombrix::test::Reported(run))
            << variant;
    }
}
