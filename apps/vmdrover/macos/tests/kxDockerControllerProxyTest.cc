// The hand-over with the helper application at launch: asking it to quit, the wait dialog
// when it will not, and the force quit; played against a stand-in that quits, refuses or
// hangs, inside an application process of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "appHarness.h"
#include "duiViewController.h"
#include "helperStandIn.h"
#include "kxDockerControllerProxy.h"
#include "scriptedUser.h"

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

struct QuitCase {
    const char *name;
    HelperStandIn::OnQuit onQuit;
    bool answerForceQuit;  // the user clicks Force Quit as soon as the dialog shows
    bool dialog;
    const char *ending;    // "left": it went on its own; "killed"
    double atLeastSeconds, atMostSeconds;
};

TEST(KXDockerControllerProxyTest, QuittingTheHelper)
{
    const QuitCase cases[] = {
        {"quits", HelperStandIn::OnQuit::Quits, false, false, "left", 0, 3},
        {"refuses, then goes", HelperStandIn::OnQuit::Refuses, false, true, "left", 0.3, 4},
        {"refuses, force quit", HelperStandIn::OnQuit::Refuses, true, true, "killed", 0, 0.3},
        {"hangs, force quit", HelperStandIn::OnQuit::Hangs, true, true, "killed", 4.9, 9},
    };
    for (const QuitCase &c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness harness;
        harness.beforeChain = [&] {
            // Refusing, it leaves 0.3 s later unless killed first.
            StandIn() = std::make_unique<HelperStandIn>(DUIHelperApplicationBundleIdentifier,
                                                         c.onQuit, 0.3);
        };
        AppRun run = harness.run([&](ScriptedAppDelegate *) {
            HelperStandIn &helper = *StandIn();
            AppReport(helper.ready() ? "helper ready" : "helper not ready");
            NSApp->finishLaunching();
            auto *proxy = new KXDockerControllerProxy;
            AppReport(proxy->halvarDaemonIsRunning() ? "running" : "not running");
            ScriptedUser user;
            if (c.answerForceQuit) {
                user.answerAlert(0);
            }
            const double start = CFAbsoluteTimeGetCurrent();
            proxy->quitHalvarDaemon();
            const double end = CFAbsoluteTimeGetCurrent();
            AppReport("took " + std::to_string(end - start));
            for (const std::string &line : user.unanswered()) {
                AppReport("unanswered " + line);
            }
            AppReport(user.pendingAnswers() == 0 ? "answers used" : "answers left");
            std::string ending = helper.ending();
            if (ending.rfind("left ", 0) == 0) {
                AppReport("left");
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
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        ASSERT_TRUE(run.heard("helper ready")) << Dump(run);
        EXPECT_TRUE(run.heard("running")) << Dump(run);
        EXPECT_TRUE(run.heard("gone")) << Dump(run);
        EXPECT_TRUE(run.heard(c.ending)) << Dump(run);
        double took = -1, afterLeaving = -1;
        int unanswered = 0;
        for (const std::string &e : run.events) {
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
        const std::string said = run.log + run.standardError;
        EXPECT_EQ(c.dialog, said.find("Prompting user") != std::string::npos) << said;
        EXPECT_EQ(c.onQuit == HelperStandIn::OnQuit::Refuses,
                  said.find("Ombrix Halvar Helper refused to terminate.") != std::string::npos)
            << said;
        if (c.dialog && !c.answerForceQuit) {
            // Closed by the poll after the helper went: one tick, and some slack for a loaded
            // machine.
            EXPECT_GE(afterLeaving, 0) << Dump(run);
            EXPECT_LE(afterLeaving, KXDockerControllerProxy::kTerminationPollSeconds + 0.25)
                << Dump(run);
        }
        if (std::string(c.ending) == "killed") {
            EXPECT_NE(std::string::npos, said.find("Hard quitting Halvar Daemon\n")) << said;
            EXPECT_EQ(std::string::npos, said.find("giving up")) << said;
        }
    }
}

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
