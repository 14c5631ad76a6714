// The migration assistant in an application process of its own, with converter agent stand-ins
// on loopback announced on the local network: the passcode goes to every agent with an IPv4
// address, the first acceptance wins and late answers count nothing, three failed rounds open
// the manual page, the manual page takes only an address without blanks, and the back button
// returns through the page that reached the PC.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appHarness.h"
#include "appKitApplication.h"
#include "appKitMenu.h"
#include "cfLocale.h"
#include "cuiConverter.h"
#include "duiConverter.h"
#include "duiController.h"
#include "foundationText.h"
#include "kxController.h"
#include "kxConverterAssistant.h"
#include "library/kxLibraryEntries.h"
#include "vmLibraryEntry.h"
#include "netService.h"
#include "netTestSupport.h"
#include "scriptedUser.h"
#include "spotlightQuery.h"
#include "vmCodeExchangeView.h"

using ns::String;

namespace {

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Child;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::RunLoopUntil;
using ombrix::test::ScriptedAppDelegate;

// A stand-in agent with the passcode; its port.
int StartAgent(std::vector<std::unique_ptr<Child>> &agents, const std::string &code)
{
    // The child goes into the caller's vector before its output is read, so the vector owns it on
    // the failing path as well. The agent must outlive the run that talks to it, which is why the
    // fixture and not this function holds the vector.
    agents.push_back(
        std::make_unique<Child>(std::vector<std::string>{CONVERTER_AGENT_PEER, "--code", code}));
    // Waiting for the line end keeps the port from being read while half of its digits are still
    // on their way.
    if (!agents.back()->WaitFor("\n")) {
        return -1;
    }
    // The number starts after the five characters of "port ": from "port 50123\n" atoi reads 50123
    // and stops at the line end. Text without digits there gives 0, so callers check for a port
    // above 0 and thereby catch the -1 as well.
    return atoi(agents.back()->output().c_str() + strlen("port "));
}

// Runs first in the body of each test here. The search roots and the KXController are in place
// before finishLaunching, so nothing done during launch sees the defaults. The root is the
// "nothing" folder that SetUp creates below the home folder. HOME must be set, since a std::string
// cannot be built from a null pointer.
void Launch()
{
    MDQuery_SetSearchRoots({std::string(getenv("HOME")) + "/nothing"});
    static_cast<DUIController *>(NSApp->delegate())->setDelegate(new KXController);
    NSApp->finishLaunching();
}

// The assistant as the application's migration command opens it.
KXConverterAssistant *Start()
{
    // The assistant is fetched from its manager because the command's result is not used here. A
    // second call while the assistant is open gives the same object on the page it had reached, as
    // the first test checks.
    KXController::sharedController()->importPhysicalMachine(nullptr);
    return static_cast<KXConverterAssistant *>(
        KXConverterAssistant::assistantManager()->assistant());
}

// The alerts shown since the last call, their message and information.
std::string Alerts(ScriptedUser &user, size_t &seen)
{
    // The caller keeps "seen" between calls and starts it at 0. It moves up to the number of
    // alerts recorded so far, so an alert is returned once and a call with nothing new returns an
    // empty text. That is why several expected lines end in a blank.
    std::string text;
    for (; seen < user.unanswered().size(); seen++) {
        const std::string &line = user.unanswered()[seen];
        // The text in front of " alert " is dropped together with that word, whose blanks make it
        // 7 characters long. What is left goes in brackets, so two alerts in one step show up as
        // two bracketed groups. A line without the word is kept whole.
        const size_t at = line.find(" alert ");
        text += "[" + (at == std::string::npos ? line : line.substr(at + 7)) + "]";
    }
    return text;
}

// A PC that knows one password: the query answers what it runs, or refuses the log-in.
class ScriptedPC : public cui::Converter {
public:
    // One of the two slots is called before the method returns, so a log-in needs no thread or
    // network. The host is ignored, and the user name goes into the refusal so that a test can see
    // that the text on the page came from here.
    void QueryPhysicalMachine(const utf::string &, const utf::string &user,
                              const utf::string &password, const cui::AbortSlot &abort,
                              const QueryDoneSlot &done) override
    {
        if (password == utf::string("right")) {
            // 5 shifted left by 20 is 5242880, the byte count the log-in test expects to read back
            // from the assistant.
            done(MachineInfo{"winxppro", 5ull << 20});
        } else if (password == utf::string("huge")) {
            // 2 to the power of 62 is about 4.6 million terabytes, more than the test machine's
            // volume can have free, so the save page must turn its forward button off whatever
            // disk the test runs on.
            done(MachineInfo{"winxppro", 1ull << 62});
        } else {
            abort(false, cui::Error(utf::string("Access denied for ") + user));
        }
    }
    void ConvertPhysicalMachine(const utf::string &, const utf::string &, const utf::string &,
                                const utf::string &, const utf::string &, const utf::string &,
                                const utf::string &, const utf::string &,
                                const cui::AbortSlot &abort, const cui::DoneSlot &,
                                const ProgressSlot &) override
    {
        // Fails at once through the abort slot. The save test expects an error about sharing a
        // folder instead of this text, so the failure it sees is a different one.
        abort(false, cui::Error("not scripted"));
    }
    void CancelConversion(const cui::AbortSlot &abort, const cui::DoneSlot &) override
    {
        abort(false, cui::Error("not scripted"));
    }
    utf::string GetClientAddress() override { return "127.0.0.1"; }
};

// Members are destroyed in reverse order, so the agents go before the harness does. The vector is
// empty unless a test starts agents; the tests that type an address by hand use none.
class KXConverterAssistantTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Writing a small file makes its folder exist. "nothing" is the search root that Launch
        // names, and "Documents" is the parent of the folder in which the save page proposes its
        // name.
        app.writeHome("nothing/.keep", "");
        app.writeHome("Documents/.keep", "");
    }
    AppHarness app;
    std::vector<std::unique_ptr<Child>> agents;
};

TEST_F(KXConverterAssistantTest, ThePasscodeGoesToEveryAgentAndTheFirstAcceptanceWins)
{
    // Both agents are started before the application runs, because their ports have to be known
    // when the body announces them.
    const int accepting = StartAgent(agents, "4711");
    const int refusing = StartAgent(agents, "1234");
    ASSERT_GT(accepting, 0);
    ASSERT_GT(refusing, 0);
    // The body runs in the application's process and hands its findings back as AppReport lines.
    // The checks follow outside, on the lines in the order they were reported, so a change to a
    // report here needs the same change in the expected list.
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        Launch();
        ScriptedUser user;
        user.setAnswersUnexpectedPresentations(true);
        size_t seen = 0;
        KXConverterAssistant *a = Start();
        AppReport("state " + std::to_string(a->state()) + " " + a->titleField()->stringValue());
        a->goForward();
        // Opening the assistant a second time must neither make a new one nor go back to the first
        // page, so the state stays 2.
        AppReport(std::string("again ") + (Start() == a ? "the same" : "another") + " state " +
                  std::to_string(a->state()));
        a->goBackward();
        const char type[] = "_OmbrixConverter._tcp.";
        // The IPv6 address comes first and carries a port other than the agent's, so the agent is
        // reached only if the list is searched on to its IPv4 entry.
        DNSSD_Announce({"accepting",
                        type,
                        {DNSSD_IPv6Address("::1", 1), DNSSD_IPv4Address("127.0.0.1", accepting)}});
        DNSSD_Announce({"refusing", type, {DNSSD_IPv4Address("127.0.0.1", refusing)}});
        // Announced again, IPv6 only, and an address too short to read: none is a new agent.
        DNSSD_Announce({"refusing", type, {DNSSD_IPv4Address("127.0.0.1", refusing)}});
        DNSSD_Announce({"six only", type, {DNSSD_IPv6Address("fe80::1", 9)}});
        // The length is passed because the second byte is zero, where a plain C string would end
        // after one byte.
        DNSSD_Announce({"garbage", type, {std::string("\x02\x00", 2)}});
        // Two steps lead from state 1, to which goBackward returned, through 2 to the passcode
        // page, state 3.
        a->goForward();
        a->goForward();
        // Reaching two resolved services is not enough, as a wrongly accepted third could still
        // follow. The second wait lets the pending ones finish, so the count reported next is the
        // final one.
        RunLoopUntil([&] { return a->resolvedServiceCount() == 2; }, 200);
        RunLoopUntil([&] { return a->pendingServiceCount() == 0; }, 200);
        AppReport("state " + std::to_string(a->state()) + " resolved " +
                  std::to_string(a->resolvedServiceCount()) + " forward " +
                  (a->forwardButton()->isEnabled() ? "on" : "off"));
        // Two of four digits must be refused on the page with an alert. Alerts also moves "seen"
        // on, which keeps this alert out of later reports.
        a->verificationCode()->setStringValue("47");
        a->goForward();
        AppReport("short code " + Alerts(user, seen));
        a->verificationCode()->setStringValue("4711");
        a->goForward();
        // Read before the run loop turns again, so no answer has been handled and the count still
        // shows both agents, the refusing one included.
        AppReport("sent " + std::to_string(a->serversChallengeSentTo()));
        // One acceptance is enough to move on to state 5. The report after it expects the address
        // of the accepting agent and a count already back at 0, whether or not the other agent has
        // answered.
        RunLoopUntil([&] { return a->state() == 5; }, 400);
        AppReport("state " + std::to_string(a->state()) + " ip " + a->ipAddress() + " sent " +
                  std::to_string(a->serversChallengeSentTo()));
        // The refusing agent's answer, and any other, comes after the count was reset.
        RunLoopUntil([] { return false; }, 20);
        // An answer delivered by hand while the count is 0 must leave it at 0 and show no alert.
        a->challengeResponseReceivedWithFailure(false, nullptr, nullptr);
        AppReport("late sent " + std::to_string(a->serversChallengeSentTo()) + " alerts " +
                  Alerts(user, seen));
        // Back to the passcode page: three rounds that both agents refuse.
        a->goBackward();
        // A round is meant for both agents, so the code is not sent until both are resolved again.
        RunLoopUntil([&] { return a->resolvedServiceCount() == 2; }, 200);
        for (int round = 1; round <= 3; round++) {
            a->verificationCode()->setStringValue("1111");
            a->goForward();
            // Taken after the code is sent and before the run loop handles an answer. The wait
            // then looks for a different value and not for a higher one, so a counter that is set
            // back after the third round ends it too.
            const int before = a->failureCount();
            RunLoopUntil([&] { return a->failureCount() != before; }, 400);
            AppReport("round " + std::to_string(round) + " state " + std::to_string(a->state()) +
                      " " + Alerts(user, seen));
            RunLoopUntil([&] { return a->resolvedServiceCount() == 2; }, 200);
        }
        // The manual page takes an address without blanks only.
        for (const char *text : {"", "server .example", "server.example"}) {
            // A condition that is never true makes the wait run to its limit, which gives the run
            // loop time to finish what the last step left open.
            RunLoopUntil([] { return false; }, 5);
            // The accepted address has to come last, because it leaves the manual page for state 5
            // while the two refused ones stay on state 4.
            a->ipAddressField()->setStringValue(text);
            a->goForward();
            RunLoopUntil([] { return false; }, 5);
            AppReport(std::string("'") + text + "' state " + std::to_string(a->state()) + " " +
                      Alerts(user, seen));
        }
        // The same button led from state 5 to the passcode page earlier, after an agent had
        // accepted the code. Now the typed address reached the PC, so it must lead to state 4.
        a->goBackward();
        AppReport("back " + std::to_string(a->state()));
        NSApp->terminate(nullptr);
    });
    // Checked first, since the reports of a process that ended early would be incomplete. Dump
    // adds the run's output to the failure message.
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    // One bracketed group stands for a whole round: two agents refuse, yet a single alert is
    // shown.
    const std::string again =
        "[\"Unable to find server.\" \"The code was incorrect, or the correct server was not "
        "found. Try again.\"]";
    const std::string address =
        "[\"Enter an IP address or hostname.\" \"An valid IP address or hostname must be "
        "entered.\"]";
    EXPECT_EQ(
        (std::vector<std::string>{
            "state 1 Migrate Your PC", "again the same state 2", "state 3 resolved 2 forward on",
            "short code [\"Enter the full code\" \"Each digit of the code must be "
            "entered\"]",
            "sent 2", "state 5 ip 127.0.0.1 sent 0", "late sent 0 alerts ",
            "round 1 state 3 " + again, "round 2 state 3 " + again,
            "round 3 state 4 [\"Unable to find server.\" \"Enter the network information "
            "for the server manually.\"]",
            "'' state 4 " + address, "'server .example' state 4 " + address,
            "'server.example' state 5 ", "back 4"}),
        Reported(run))
        << Dump(run);
}

// A refused log-in stays on the page with the PC's text and an empty password; the right one
// keeps the log-in and what the PC reported and goes to the save page; back from the log-in page
// returns to the manual page that reached the PC.
TEST_F(KXConverterAssistantTest, ALogInTheMachineRefusesShowsItsTextAndTheRightOneGoesOn)
{
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        Launch();
        // The factory has to be set before a log-in is tried. From then on a client is a
        // ScriptedPC, so "server.example" is not contacted.
        DUIConverter::setClientFactory([](const utf::string &, const utf::string &,
                                          const utf::string &) { return new ScriptedPC; });
        ScriptedUser user;
        user.setAnswersUnexpectedPresentations(true);
        size_t seen = 0;
        KXConverterAssistant *a = Start();
        a->goForward();
        a->goForward();
        // Switches from the passcode page, state 3, to the manual page, state 4, without any
        // failed round.
        a->toggleConnectionPane(nullptr);
        a->ipAddressField()->setStringValue("server.example");
        a->goForward();
        // The wrong password comes first because the right one leaves the log-in page. Both fields
        // are filled again in each pass, as the password field is expected to be empty after an
        // attempt.
        for (const char *password : {"wrong", "right"}) {
            a->usernameField()->setStringValue("pcuser");
            a->passwordField()->setStringValue(password);
            a->goForward();
            RunLoopUntil([] { return false; }, 5);
            AppReport(std::string(password) + ": state " + std::to_string(a->state()) + " user '" +
                      a->usernameField()->stringValue() + "' password '" +
                      a->passwordField()->stringValue() + "' " + Alerts(user, seen));
        }
        // These values come from the assistant and not from the fields: the password field is
        // empty by now, but password() must still give "right" for the conversion to use.
        AppReport("host " + a->ipAddress() + " login " + a->username() + "/" + a->password() +
                  " guest " + a->guestOS() + " bytes " + std::to_string(a->requiredSpaceInBytes()));
        // The first step goes from the save page, 6, to the log-in page, 5, and the second to the
        // manual page, 4.
        a->goBackward();
        a->goBackward();
        AppReport("back " + std::to_string(a->state()));
        NSApp->terminate(nullptr);
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "wrong: state 5 user 'pcuser' password '' [\"Converter failed to connect to "
                  "remote machine.\" \"Access denied for pcuser\"]",
                  "right: state 6 user 'pcuser' password '' ",
                  "host server.example login pcuser/right guest winxppro bytes 5242880", "back 4"}),
              Reported(run))
        << Dump(run);
}

// The save page proposes a free name in the default folder and weighs the space, a chosen name
// with a colon is refused and one with blanks inside taken; the conversion's failure shows its
// text on the error page; progress shows its percentage; cancelling while converting asks
// first; success adds the VM to the library and ends on the finished page.
TEST_F(KXConverterAssistantTest, SaveLocationConversionAndEnding)
{
    // Takes the plain name in the default folder, so the free name proposed for a "winxppro" guest
    // has to be "Windows XP Professional 2.ombrixvm".
    app.writeHome("Documents/Virtual Machines.localized/Windows XP Professional.ombrixvm/keep", "");
    const std::string home = app.home();
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        Launch();
        DUIConverter::setClientFactory([](const utf::string &, const utf::string &,
                                          const utf::string &) { return new ScriptedPC; });
        ScriptedUser user;
        user.setAnswersUnexpectedPresentations(true);
        size_t seen = 0;
        KXConverterAssistant *a = Start();
        a->goForward();
        a->goForward();
        a->toggleConnectionPane(nullptr);
        a->ipAddressField()->setStringValue("server.example");
        a->goForward();
        // Logs in from the log-in page and reports the save page that follows. The caller must be
        // on state 5. The location text serves as the sign that the page has been filled in.
        auto save = [&](const char *password) {
            a->usernameField()->setStringValue("pcuser");
            a->passwordField()->setStringValue(password);
            a->goForward();
            RunLoopUntil([&] { return !a->locationText()->stringValue().empty(); }, 200);
            std::string where = a->locationText()->stringValue();
            // The home folder differs between runs, so its path is replaced by "~" to give a text
            // that can be compared. A path outside it stays whole and fails the comparison.
            if (where.compare(0, home.size(), home) == 0) {
                where = "~" + where.substr(home.size());
            }
            AppReport(std::string(password) + ": state " + std::to_string(a->state()) + " " +
                      where + " forward " + (a->forwardButton()->isEnabled() ? "on" : "off") +
                      " | " + a->explanatoryText()->stringValue());
        };
        save("huge");
        // Returns to the log-in page for the second password. The same name ending in 2 is
        // expected again, so proposing a name must not use it up.
        a->goBackward();
        save("right");
        // The refused name comes first, which shows that the earlier proposal stays in place; the
        // second name then replaces it. Cutting off the home path leaves the leading slash in the
        // report.
        for (const char *name : {"/my:pc.ombrixvm", "/my pc.ombrixvm"}) {
            // The answer is queued before the panel opens, so it is there when the panel asks for
            // it.
            user.answerOpenPanel(home + name);
            a->chooseSaveLocation(nullptr);
            RunLoopUntil([] { return false; }, 5);
            AppReport(std::string(name) + " -> " + a->filename().substr(home.size()) + " " +
                      Alerts(user, seen));
        }
        a->goForward();
        // Going forward puts the assistant on state 7, and the wait ends when it leaves that page.
        // The failure expected is state 8 with its error text.
        RunLoopUntil([&] { return a->state() != 7; }, 200);
        AppReport("converted: state " + std::to_string(a->state()) + " " +
                  a->errorText()->stringValue());
        // The progress page again, as a running conversion shows it.
        a->gotoState(7);
        // Gives the bar and the percentage as one text: "at 57 57%" for a bar at 57 with a visible
        // label, or "indeterminate" alone when the label is hidden. The cast drops a fraction of
        // the bar's value.
        auto bar = [&] {
            return std::string(a->conversionBar()->isIndeterminate()
                                   ? "indeterminate"
                                   : "at " +
                                         std::to_string((int)a->conversionBar()->doubleValue())) +
                   (a->percentageText()->isHidden() ? ""
                                                    : " " + a->percentageText()->stringValue());
        };
        // No conversion is running after gotoState, so the progress calls are made by hand.
        a->conversionProgress(57, nullptr, 0, nullptr);
        AppReport("57: " + bar());
        // Three calls lead to one report. The first sets the text, while the empty text and the
        // null one after it must leave "Copying disks" standing. The 0 at the end must show an
        // indeterminate bar without a percentage.
        a->conversionProgress(-1, String("Copying disks"), 0, nullptr);
        a->conversionProgress(-1, String(""), 0, nullptr);
        a->conversionProgress(0, nullptr, 0, nullptr);
        AppReport("0: " + bar() + " | " + a->progressText()->stringValue());
        VMAssistantManager *manager = KXConverterAssistant::assistantManager();
        // The first button keeps the conversion going, so state 7 is expected. An alert with a
        // queued answer does not count as unanswered, which is why this report ends without one.
        user.answerAlert(0);
        manager->cancel(nullptr);
        RunLoopUntil([] { return false; }, 5);
        AppReport("don't cancel: state " + std::to_string(a->state()) + " " + Alerts(user, seen));
        KXLibraryEntries *library = KXController::sharedController()->libraryEntries();
        // The library may already hold entries, so the growth is compared and not the total.
        const int before = library->numberOfEntries();
        // The new entry must carry the name chosen in the open panel earlier, "my pc.ombrixvm";
        // the user info may be null.
        a->conversionSucceededWithUserInfo(nullptr);
        VMLibraryEntry *last = library->entryAtIndex(library->numberOfEntries() - 1);
        AppReport("succeeded: state " + std::to_string(a->state()) + " entries +" +
                  std::to_string(library->numberOfEntries() - before) + " last " +
                  (last != nullptr && last->url() != nullptr &&
                           last->url()->description().find("my pc.ombrixvm") != std::string::npos
                       ? "the new VM"
                       : "other"));
        // Success moved the assistant to state 9, and the question about cancelling belongs to the
        // converting page.
        a->gotoState(7);
        user.answerAlert(1);
        manager->cancel(nullptr);
        // The assistant and its manager may be gone once the cancel is through, so this wait and
        // the report after it use the static registryExists and neither of the two pointers.
        RunLoopUntil([] { return !VMAssistantManager::registryExists(); }, 40);
        AppReport(std::string("cancelled: ") +
                  (VMAssistantManager::registryExists() ? "still open" : "ended") + " " +
                  Alerts(user, seen));
        NSApp->terminate(nullptr);
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    // The location text is compared with the "~", while filename() is reported with the home path
    // cut off, hence the substr(1) in the refused-name line below.
    const std::string proposed =
        "~/Documents/Virtual Machines.localized/Windows XP Professional "
        "2.ombrixvm";
    EXPECT_EQ(
        (std::vector<std::string>{
            "huge: state 6 " + proposed +
                " forward off | You do not have enough disk space to save the migrated PC on the "
                "currently selected volume. Click \"Choose…\" and save the migrated PC to a "
                "different volume.",
            "right: state 6 " + proposed +
                " forward on | Click \"Continue\" to begin migrating your PC.",
            "/my:pc.ombrixvm -> " + proposed.substr(1) +
                " [\"The name my:pc.ombrixvm cannot be used.\" \"Try using a name without any "
                "punctuation marks.\"]",
            "/my pc.ombrixvm -> /my pc.ombrixvm ",
            "converted: state 8 Ombrix Halvar was unable to share a folder to receive your "
            "migrated PC.",
            "57: at 57 57%", "0: indeterminate | Copying disks", "don't cancel: state 7 ",
            "succeeded: state 9 entries +1 last the new VM",
            "cancelled: ended [\"There was an error cancelling the migration.\" \"\"]"}),
        Reported(run))
        << Dump(run);
}

// An error while another is still shown is refused by the window, which shows one sheet at a
// time; the refused alert is not left behind: once its caller returned, no panel of it is
// left among the application's windows.
TEST_F(KXConverterAssistantTest, AnErrorRefusedWhileAnotherIsShownLeavesNoAlertBehind)
{
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        Launch();
        // Unexpected presentations are not answered in this test, so the first alert stays up as
        // the window's sheet while the second is tried.
        ScriptedUser user;
        KXConverterAssistant *a = Start();
        NSWindow *window = KXConverterAssistant::assistantManager()->window();
        a->showErrorWithErrorText("first", "shown");
        // Kept to be compared by identity later: the sheet must still be this very panel after the
        // second call.
        NSWindow *first = window->attachedSheet();
        {
            // Drains at the closing brace, before the windows are searched. Without a pool of its
            // own, an autoreleased reference to the refused alert could keep its panel alive until
            // an outer pool drained, and it would be counted as left behind.
            NSAutoreleasePool pool;
            a->showErrorWithErrorText("second", "refused");
        }
        int left = 0;
        // Windows that are no alert panels, and panels without an alert, are skipped before the
        // message is read. The comparison adds 1 for a panel that still belongs to the second
        // error.
        for (NSWindow *w : NSApp->windows()) {
            auto *panel = dynamic_cast<NSAlertPanel *>(w);
            left += panel != nullptr && panel->alert() != nullptr &&
                    panel->alert()->messageText() == "second";
        }
        AppReport(std::string(first != nullptr ? "first up" : "none up") + ", shown " +
                  std::to_string(user.unanswered().size()) +
                  (window->attachedSheet() == first ? ", still the first" : ", another") +
                  ", refused left " + std::to_string(left));
        // Once the first sheet has ended the window must have none, which also shows that the
        // refused alert was not queued to follow it.
        NSApp->endSheet(first, NSAlertFirstButtonReturn);
        AppReport(window->attachedSheet() == nullptr ? "ended" : "still up");
        NSApp->terminate(nullptr);
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"first up, shown 1, still the first, refused left 0",
                                        "ended"}),
              Reported(run))
        << Dump(run);
}

// The default folder the save page made is removed when the VM goes elsewhere and the folder
// stayed empty.
TEST_F(KXConverterAssistantTest, ADefaultFolderMadeAndLeftEmptyIsRemovedWhenConvertingElsewhere)
{
    // The folder template the application's resources hold.
    app.writeHome("App/Resources/Virtual Machines.localized/.localized/de.strings", "x");
    const std::string home = app.home();
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        Launch();
        // Has to be set before the save page is reached, since that is where the default folder is
        // made from the template below this path.
        CFBundleSetMainBundleResourcesForTesting((home + "/App/Resources").c_str());
        DUIConverter::setClientFactory([](const utf::string &, const utf::string &,
                                          const utf::string &) { return new ScriptedPC; });
        ScriptedUser user;
        user.setAnswersUnexpectedPresentations(true);
        KXConverterAssistant *a = Start();
        a->goForward();
        a->goForward();
        a->toggleConnectionPane(nullptr);
        a->ipAddressField()->setStringValue("server.example");
        a->goForward();
        a->usernameField()->setStringValue("pcuser");
        a->passwordField()->setStringValue("right");
        a->goForward();
        // A proposed file name shows that the save page has done its preparation, so the folder
        // can be looked for from here on.
        RunLoopUntil([&] { return !a->filename().empty(); }, 200);
        const std::string folder = home + "/Documents/Virtual Machines.localized";
        auto exists = [](const std::string &path) { return access(path.c_str(), F_OK) == 0; };
        // Two things are checked: that the folder is on disk, and that the assistant remembers
        // having made it. The second is what permits its removal later.
        AppReport(std::string("made ") + (exists(folder) ? "yes" : "no") + " cleanup " +
                  (a->defaultVMPathNeedsCleanup() ? "yes" : "no"));
        user.answerOpenPanel(home + "/elsewhere.ombrixvm");
        a->chooseSaveLocation(nullptr);
        RunLoopUntil([] { return false; }, 5);
        a->goForward();
        // Looked up right after goForward with no wait between, so the removal must be done before
        // that call returns.
        AppReport(std::string("converting: folder ") + (exists(folder) ? "kept" : "removed"));
        NSApp->terminate(nullptr);
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"made yes cleanup yes", "converting: folder removed"}),
              Reported(run))
        << Dump(run);
}

}  // namespace
