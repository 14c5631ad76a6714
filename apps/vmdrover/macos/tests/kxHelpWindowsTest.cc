// The Help menu's windows: the acknowledgments and the licence agreement show the bundle's
// documents; the support report runs the support tool stand-in (peers/tools/brannock) and
// tells the user what came of it.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>

#include <grp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "appHarness.h"
#include "appKitApplication.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitPDFView.h"
#include "appKitTextView.h"
#include "appKitWindow.h"
#include "id.h"
#include "duiController.h"
#include "kxAcknowledgmentsController.h"
#include "kxController.h"
#include "kxEULAController.h"
#include "kxMainMenu.h"
#include "kxSupportController.h"
#include "scriptedUser.h"
#include "spotlightQuery.h"

namespace {

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::ScriptedAppDelegate;

// Has no leading slash: InstallTool hands it to writeRoot as a path below the root, and
// FailureAlert joins it to the root with a "/" of its own.
const char kToolRel[] = "Library/Application Support/Ombrix Halvar/brannock.tool";

// Reads the bytes unchanged, line ends and zero bytes included. A file that cannot be opened gives
// an empty string, not an error.
std::string FileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds the menu inside the application process, so it is called from the body given to run. It
// needs HOME to be set and takes the last item of the main menu as Help.
NSMenu *HelpMenu()
{
    // The search is confined to the "nothing" folder, which the tests create with just a .keep
    // file in it, so what lies elsewhere on the host does not enter the run.
    MDQuery_SetSearchRoots({std::string(getenv("HOME")) + "/nothing"});
    // Not released here: the controller has to outlive this function, since the menu's actions are
    // chosen after it returns.
    auto *own = new KXController;
    static_cast<DUIController *>(NSApp->delegate())->setDelegate(own);
    KXInstallMainMenu(NSApp, own);
    NSApp->finishLaunching();
    return NSApp->mainMenu()->itemArray().back()->submenu();
}

// The tool stand-in where the application looks for it; the harness's root is the host's.
void InstallTool(AppHarness &app)
{
    const std::string path = app.writeRoot(kToolRel, FileText(BRANNOCK_PEER));
    // The tool is started as a program, so the written copy is given its execute bits explicitly.
    chmod(path.c_str(), 0755);
}

TEST(KXHelpWindowsTest, TheDocumentWindowsShowTheBundlesDocumentsOnce)
{
    AppHarness app;
    app.writeHome("nothing/.keep", "");
    // The body reports strings instead of asserting; the test compares the whole list afterwards,
    // so the order of the AppReport calls is part of what is checked.
    AppRun run = app.run([](ScriptedAppDelegate *) {
        NSMenu *help = HelpMenu();
        ScriptedUser user;
        KXAcknowledgmentsController *acks = nullptr;
        KXEULAController *eula = nullptr;
        for (int i = 0; i < 2; i++) {
            user.chooseMenuItemWithAction(help, sel_registerName("showOpenSourceLicenses:"));
            user.chooseMenuItemWithAction(help, sel_registerName("showEULA:"));
            // In the second round the two pointers still hold the first round's controllers, so
            // the comparison has to come before they are assigned again below.
            if (i == 1) {
                AppReport(acks == KXAcknowledgmentsController::instance() &&
                                  eula == KXEULAController::instance()
                              ? "same windows"
                              : "new windows");
            }
            acks = KXAcknowledgmentsController::instance();
            eula = KXEULAController::instance();
        }
        AppReport(acks != nullptr && acks->window()->isVisible() ? "acks shown" : "no acks");
        AppReport(eula != nullptr && eula->window()->isVisible() ? "eula shown" : "no eula");
        PDFDocument *pdf = acks->acknowledgmentsView()->document();
        AppReport("pdf " + (pdf != nullptr ? pdf->version() : std::string("none")));
        NSAttributedString *text = eula->eulaTextView()->textStorage();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        AppReport(text != nullptr && text->rtfText().rfind("{\\rtf1", 0) == 0 ? "rtf loaded"
                                                                              : "no rtf");
        // The text the view shows, line by line.
        const std::string shown = text != nullptr ? text->string() : "";
        // Without a further newline, find gives npos and min turns it into the length. For
        // "a\n\nb" start is 0, 2 and 3, which reports "a", an empty line and "b"; a newline at the
        // very end adds no empty line.
        for (size_t start = 0, end; start < shown.size(); start = end + 1) {
            end = std::min(shown.find('\n', start), shown.size());
            AppReport("eula: " + shown.substr(start, end - start));
        }
        // Closing the window is expected to give up the shared instance too, so that instance() is
        // null straight afterwards.
        acks->window()->close();
        AppReport(KXAcknowledgmentsController::instance() == nullptr ? "acks gone" : "acks kept");
    });
    EXPECT_EQ(run.exitStatus, 0) << Dump(run) << run.standardError;
    EXPECT_EQ(Reported(run),
              (std::vector<std::string>{"same windows", "acks shown", "eula shown", "pdf 1.4",
                                        "rtf loaded",
                                        "eula: Ombrix Halvar End-User License Agreement", "eula: ",
                                        "eula: Use of this software is subject to the terms of "
                                        "the license that came with it.",
                                        "acks gone"}))
        << run.standardError;
}

// The bundle's PDF is judged by its own layout: the header, and a cross-reference table whose
// offsets point at the objects.
TEST(KXHelpWindowsTest, TheAcknowledgmentsDocumentIsAWellFormedPDF)
{
    const std::string pdf = FileText(std::string(KX_RESOURCE_DIR) + "/Acknowledgments.pdf");
    ASSERT_EQ(pdf.rfind("%PDF-1.4\n", 0), 0u);
    // Searched from the end, so the last startxref in the file counts.
    const size_t startxref = pdf.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    // "startxref\n" is 10 characters long; stoul reads the digits after it and stops at the line's
    // end.
    const size_t xref = std::stoul(pdf.substr(startxref + 10));
    ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
    // The 5 skips "xref\n"; the next newline ends the line with the first object number and the
    // count.
    size_t at = pdf.find('\n', xref + 5) + 1;  // past "0 <count>"
    at += 20;                                  // the free entry
    // Entries are 20 bytes each and begin with a ten-digit offset. An entry starting 0000000015
    // for object 1 means that "1 0 obj" stands at byte 15: one digit plus the 6 characters of " 0
    // obj". If no trailer follows, stoul or compare throws, so the loop cannot run on for ever.
    for (int object = 1; pdf.compare(at, 7, "trailer") != 0; object++, at += 20) {
        const size_t offset = std::stoul(pdf.substr(at, 10));
        EXPECT_EQ(pdf.compare(offset, std::to_string(object).size() + 6,
                              std::to_string(object) + " 0 obj"),
                  0)
            << object;
    }
}

// One run of the support tool and its expected outcome. In alerts, "success" stands for
// SuccessAlert and any other word for FailureAlert.
struct SupportCase {
    const char *name;
    const char *script;   // OMBRIX_BRANNOCK_SCRIPT
    bool refuseRight;     // the authorization cannot be made
    bool cancel;          // Cancel once the tool runs
    std::vector<std::string> alerts;  // shown, in order
    const char *logged;   // a line of the log, or null
    bool archive;         // the tool saved its file
    // Last and defaulted, so that rows with an installed tool can leave it out.
    bool noTool = false;  // none is installed
};

// As an unanswered alert's dump line ends, a new line written "\\n".
std::string Alert(const std::string &message, const std::string &informative)
{
    std::string text = "\"" + message + "\" \"" + informative + "\"";
    // Each newline becomes a backslash and an "n". Searching again from the same place is enough,
    // because the replacement holds no newline.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
        text.replace(at, 1, "\\n");
    }
    return text;
}

// The name is the bare file name, the same one the test looks for on the harness's desktop.
std::string SuccessAlert(const std::string &name)
{
    return Alert("Support information collected.",
                 "Support information has been saved to your desktop as " + name +
                     ". Please include this file together with your support request.");
}

// The root must be that of the harness that ran, since the alert quotes the tool's full path.
std::string FailureAlert(const std::string &root)
{
    return Alert("There was an error collecting support information.",
                 "To collect the support information manually, run\n\"" + root + "/" + kToolRel +
                     "\".");
}

// A dump line of an unanswered alert ends with its message and informative texts.
std::string AlertOf(std::string line)
{
    // The 7 skips " alert " but keeps the opening quote: a line ending in alert "M" "I" becomes
    // "M" "I", the form Alert builds. A line without the marker is kept whole.
    const size_t at = line.find(" alert \"");
    line = at == std::string::npos ? line : line.substr(at + 7);
    for (size_t nl = line.find('\n'); nl != std::string::npos; nl = line.find('\n', nl)) {
        line.replace(nl, 1, "\\n");
    }
    return line;
}

// Runs the main loop until the support window has gone, for at most 20 s (the tool is a
// process of its own).
bool RunUntilSupportWindowCloses()
{
    const double end = CFAbsoluteTimeGetCurrent() + 20;
    // A null instance is the sign that the window has closed. If it is null already, the loop is
    // skipped and the result is true at once.
    while (KXSupportController::instance() != nullptr && CFAbsoluteTimeGetCurrent() < end) {
        // Short turns that also end after one handled source, so the instance is looked at again
        // soon after anything happens.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
    return KXSupportController::instance() == nullptr;
}

TEST(KXHelpWindowsTest, TheSupportRunTellsWhatCameOfTheTool)
{
    // The archive's name contains the account's name, so the user id needs an entry in the
    // password database.
    const std::string user = getpwuid(getuid())->pw_name;
    const SupportCase cases[] = {
        {"saved", "", false, false, {"success"}, "Running support tool: ", true},
        {"first of two successes", "twoSuccess", false, false, {"success"}, nullptr, true},
        {"short head", "short", false, false, {"failure"}, "Couldn't read process ID", false},
        {"garbage head", "garbage", false, false, {"failure"}, "Couldn't read process ID", false},
        {"no success line", "noSuccess", false, false, {"failure"},
         "Didn't read a successful result", false},
        {"right refused", "", true, false, {}, nullptr, false},
        {"no tool", "", false, false, {"failure"}, "Failed to start, result: -60031", false, true},
        {"cancelled", "slow", false, true, {}, "Terminating support tool: /bin/kill ", false},
        {"cancelled helper", "slow,helperPid", false, true, {}, "Terminating support tool: ",
         false},
    };
    for (const SupportCase &c : cases) {
        // A new harness for each case, so an archive saved by one case cannot satisfy the next
        // one's check.
        AppHarness app;
        app.writeHome("nothing/.keep", "");
        if (!c.noTool) {
            InstallTool(app);
        }
        const std::string root = app.root();
        // Set before the run, so that the application's process, and the tool it starts, can
        // inherit it.
        setenv("OMBRIX_BRANNOCK_SCRIPT", c.script, 1);
        setenv("OMBRIX_BRANNOCK_SLOW", "20", 1);
        if (c.refuseRight) {
            // The process's authorization belongs to a user who is no administrator.
            app.beforeChain = [] {
                gid_t none[] = {65534};
                setgroups(1, none);
                // Groups go first, while the process still has the right to change them. Only the
                // real id becomes 65534; the effective and saved ids stay 0, which is what lets
                // the last call restore it.
                setresuid(65534, 0, 0);
                size_t size = 0;
                // Called for its effect on the process's authorization; the returned form itself
                // is not needed and is freed.
                free(Id_AuthGetExternal(&size));
                setresuid(0, 0, 0);
            };
        }
        AppRun run = app.run([&](ScriptedAppDelegate *) {
            // A child of ours that has ended before the run: it stays ours to reap.
            const pid_t other = fork();
            // _exit skips the exit handlers and buffered output the child inherited from the
            // application.
            if (other == 0) {
                _exit(0);
            }
            // Gives the child time to end and wait as a zombie. If the application waited for just
            // any child, it would collect this one, and the waitpid below would no longer return
            // its id.
            usleep(100000);
            NSMenu *help = HelpMenu();
            // Hides the outer user: inside this body the name means the scripted user, outside it
            // the account's name.
            ScriptedUser user;
            // Alerts nobody scripted are answered and kept in unanswered(), from which the reports
            // below are made.
            user.setAnswersUnexpectedPresentations(true);
            user.chooseMenuItemWithAction(help, sel_registerName("runSupportScript:"));
            if (c.cancel) {
                KXSupportController *support = KXSupportController::instance();
                const bool spinning = support != nullptr && support->supportScriptRunning() &&
                                      support->supportProgressIndicator()->isAnimating();
                AppReport(spinning ? "spinning" : "not spinning");
                // Read before cancelling, because the controller may be gone once its window
                // closes.
                const pid_t told = support != nullptr ? support->supportScriptPID() : -1;
                // Showing it again while it runs only brings it forward.
                KXSupportController::show();
                AppReport(KXSupportController::instance() == support ? "same" : "another");
                support->cancelSupportScript(nullptr);
                // The process must be reaped as well as ended before the next check: kill with
                // signal 0 still succeeds on a zombie.
                RunUntilSupportWindowCloses();
                AppReport(told > 0 && kill(told, 0) != 0 ? "told process gone" : "told alive");
            }
            // This is the real wait for the cases that are not cancelled; after a cancel that
            // closed the window it returns at once.
            AppReport(RunUntilSupportWindowCloses() ? "closed" : "open");
            for (const std::string &line : user.unanswered()) {
                AppReport("alert " + AlertOf(line));
            }
            AppReport(waitpid(other, nullptr, WNOHANG) == other ? "other reaped by us"
                                                                : "other taken");
        });
        unsetenv("OMBRIX_BRANNOCK_SCRIPT");
        std::vector<std::string> expected;
        // The expected list follows the order of the reports: the cancel's three, the closing, the
        // alerts, then the child.
        if (c.cancel) {
            expected = {"spinning", "same", "told process gone"};
        }
        expected.push_back("closed");
        for (const std::string &alert : c.alerts) {
            expected.push_back("alert " + (alert == "success"
                                               ? SuccessAlert("support-" + user + ".tgz")
                                               : FailureAlert(root)));
        }
        expected.push_back("other reaped by us");
        EXPECT_EQ(run.exitStatus, 0) << c.name << Dump(run) << run.standardError;
        EXPECT_EQ(Reported(run), expected) << c.name << "\n" << run.standardError << run.log;
        if (c.logged != nullptr) {
            EXPECT_NE(run.standardError.find(c.logged), std::string::npos) << c.name << run.standardError;
        }
        struct stat st;
        // Checked both ways: a failed, refused or cancelled run must leave no archive behind.
        EXPECT_EQ(stat((app.home() + "/Desktop/support-" + user + ".tgz").c_str(), &st) == 0,
                  c.archive)
            << c.name;
    }
}

// The id the tool tells is killed only when it is the tool or a descendant of it: another
// process of the user's is left alone, and the run goes on to its result.
TEST(KXHelpWindowsTest, CancelKillsNoProcessButTheToolsOwn)
{
    AppHarness app;
    app.writeHome("nothing/.keep", "");
    InstallTool(app);
    // Forked by the test itself before the application starts, so it is no descendant of the tool.
    const pid_t bystander = fork();
    if (bystander == 0) {
        execl("/bin/sleep", "sleep", "30", (char *)nullptr);
        _exit(127);
    }
    setenv("OMBRIX_BRANNOCK_SCRIPT", "slow,foreignPid", 1);
    setenv("OMBRIX_BRANNOCK_PID", std::to_string(bystander).c_str(), 1);
    setenv("OMBRIX_BRANNOCK_SLOW", "1", 1);
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        NSMenu *help = HelpMenu();
        ScriptedUser user;
        user.setAnswersUnexpectedPresentations(true);
        user.chooseMenuItemWithAction(help, sel_registerName("runSupportScript:"));
        KXSupportController *support = KXSupportController::instance();
        // Shows that the controller really took the bystander's id from the tool; otherwise the
        // cancel below would not put the rule to the test.
        AppReport(support != nullptr && support->supportScriptPID() == bystander ? "told"
                                                                                 : "not told");
        support->cancelSupportScript(nullptr);
        AppReport(kill(bystander, 0) == 0 ? "bystander alive" : "bystander killed");
        RunUntilSupportWindowCloses();
        // Exactly one alert, and the success one: the cancel that was turned down did not end the
        // run.
        AppReport(user.unanswered().size() == 1 &&
                          user.unanswered()[0].find("Support information collected.") !=
                              std::string::npos
                      ? "collected"
                      : "no result");
    });
    unsetenv("OMBRIX_BRANNOCK_SCRIPT");
    unsetenv("OMBRIX_BRANNOCK_PID");
    unsetenv("OMBRIX_BRANNOCK_SLOW");
    EXPECT_EQ(kill(bystander, 0), 0);
    // The bystander would sleep on for up to 30 s; it is killed and then waited for, so no zombie
    // stays either.
    kill(bystander, SIGKILL);
    waitpid(bystander, nullptr, 0);
    EXPECT_EQ(Reported(run),
              (std::vector<std::string>{"told", "bystander alive", "collected"}))
        << run.standardError << run.log;
    // The log line shows that the cancel reached the check of the id and was turned down there.
    EXPECT_NE(run.standardError.find("Not terminating process"), std::string::npos)
        << run.standardError;
}

}  // namespace
