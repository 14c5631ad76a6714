// The start menu against the helper application as its server: the helper runs in an
// application process (tests/support/appHarness.h) with a VM of its library open (peers/rux),
// and the start menu runs its own controller in a second process beside it. The server side
// reports the start menu's requests; the start menu reports what it shows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "appHarness.h"
#include "carbonProcesses.h"
#include "duiApplication.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiViewController.h"
#include "foundationUserDefaults.h"
#include "hsController.h"
#include "hsMenuCollectionView.h"
#include "hxController.h"
#include "vmLibraryEntries.h"
#include "vmLibraryEntry.h"
#include "vmipc.h"
#include "vmipcStartMenuMessages.h"

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::ReadFile;
using ombrix::test::Reported;
using ombrix::test::RunLoopUntil;
using ombrix::test::ScriptedAppDelegate;

namespace {

// The two processes signal each other with marker files in the shared home: one side creates a
// path with Touch and the other polls for it here from its run loop.
bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void Touch(const std::string &path)
{
    // Opening the stream creates the file, and the temporary closes it at the end of the
    // statement, so the marker is on disk when Touch returns.
    std::ofstream(path) << "";
}

// The server's side: each start-menu request as one line, with its user information's keys.
class RequestReporter : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "HSControllerAppTestRequestReporter", &NSObject::Class(),
            {{"heard:", "v@:@", [](id, NSInvocation &inv) {
                  // The selector's one argument is the notification, and its name tells the
                  // requests apart, since all three share this handler.
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  std::string line = "server heard " + n->name();
                  if (NSDictionary *info = n->userInfo()) {
                      // The keys are read in this fixed order, not the dictionary's, so a line can
                      // be compared as text. An absent key adds nothing, while a key holding an
                      // empty string still prints as key="".
                      for (const char *key :
                           {"action", "tag", "representedObject", "selectedIndex"}) {
                          if (id value = info->objectForKey(key)) {
                              line += std::string(" ") + key + "=\"" + value->description() + "\"";
                          }
                      }
                  }
                  AppReport(line);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    void listen()
    {
        // One selector serves the three requests, so the report lines keep the order in which the
        // requests arrive.
        static const VMIPCRegistration rows[] = {
            {VM_START_MENU_REFRESH, sel_registerName("heard:"), nullptr},
            {VM_START_MENU_ON_ACTION, sel_registerName("heard:"), nullptr},
            {VM_START_MENU_SELECT_INDEX, sel_registerName("heard:"), nullptr},
        };
        VMIPC_Listen(this, rows, std::size(rows));
    }
};

// The start menu in a child of the test: its controller as the application's delegate, then
// the script, whose lines go to a file. The child ends with 0 when the script returns.
class StartMenuProcess {
public:
    // In the parent the constructor returns at once after the fork. In the child it never returns:
    // it becomes the start menu, runs the script and exits from here, so the rest of the test body
    // runs in the parent alone.
    StartMenuProcess(const AppHarness &app, std::function<void(HSController *)> script)
        : report_(app.home() + "/startmenu.txt")
    {
        const std::string home = app.home(), root = app.root();
        // Output still buffered at the fork would be copied into the child and written a second
        // time by its own flush.
        fflush(nullptr);
        pid_ = fork();
        if (pid_ != 0) {
            return;
        }
        // The child takes the harness's home and root, so it reads the same preferences as the
        // helper and its runtime directory lies under the same root.
        setenv("HOME", home.c_str(), 1);
        setenv("OMBRIX_ROOT", root.c_str(), 1);
        mkdir((root + "/run").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
        // After the fork this sets the child's own copy. The parent reads the same file through
        // report_.
        Out() = report_;
        NSAutoreleasePool pool;
        NSApplication::sharedApplication();
        auto *controller = new HSController;  // lives as long as the process
        // The controller must be the delegate before finishLaunching, which sends the delegate its
        // launch messages.
        NSApp->setDelegate(controller);
        NSApp->finishLaunching();
        script(controller);
        fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the test program,
        // and with them the flushing of stdio, hence the fflush before it.
        _exit(0);
    }
    // In the child.
    static void Report(const std::string &line)
    {
        // The file is opened, appended to and closed for each line, so lines already reported
        // survive when the process ends in the middle of the script.
        std::ofstream(Out(), std::ios::app) << line << "\n";
    }
    // In the parent: the exit status and the lines.
    int Wait()
    {
        // Polls 6000 times at 10 ms, about a minute, so a hung child cannot hang the test. A child
        // ended by a signal gives -1, as does one that has to be killed.
        int status = 0;
        for (int i = 0; i < 6000; i++) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        // Collects the killed child so that it does not stay behind as a zombie.
        waitpid(pid_, &status, 0);
        return -1;
    }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(report_);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    static std::string &Out()
    {
        static std::string out;
        return out;
    }
    std::string report_;
    pid_t pid_ = -1;
};

// Joins the titles with commas. An item without a title between two others shows as two commas in
// a row, as in "View,,Force Start Up".
std::string Titles(const std::vector<NSHolder<HSMenuItem>> &items)
{
    std::string text;
    for (const auto &item : items) {
        text += (text.empty() ? "" : ",") + item->title()->UTF8String();
    }
    return text;
}

// Puts the window's state and the icon's state in one word pair, so a menu that closes without
// clearing its icon shows up as "closed selected".
std::string Shown(HSController *controller)
{
    return std::string(controller->isMenuWindowVisible() ? "open" : "closed") +
           (controller->statusItemView()->isSelected() ? " selected" : " plain");
}

// The endpoint is tested for its type first, because an endpoint that is no client, or none at
// all, counts as not connected.
bool Connected()
{
    auto *client = dynamic_cast<VMIPCClient *>(VMIPC_Endpoint());
    return client != nullptr && client->isConnected();
}

// The helper's process serves and reports requests while the forked start menu runs the script
// below. Three marker files keep them in step: show-now makes the server post its show message,
// shown tells it that the menu closed, and done ends its last wait.
TEST(HSControllerAppTest, TheStartMenuShowsTheHelpersMenuAndSendsItsRequests)
{
    AppHarness app;
    const std::string rux = app.writeHome(
        "Virtual Machines/vm1.ombrixvm/vm1.rux",
        "config.version = \"8\"\ndisplayName = \"vm1\"\nguestOS = \"winxppro\"\nuuid.bios = "
        "\"56 4d 00 00 00 00 00 00-00 00 00 00 00 00 00 01\"\n");
    // Cuts the path at its last slash, leaving the vm1.ombrixvm folder, which is what the
    // favourites list names.
    const std::string bundle = rux.substr(0, rux.rfind('/'));
    app.writeHome("Library/Preferences/com.ombrix.halvar.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>VMFavoritesListDefaults2</key><array><dict><key>path</key><string>" +
                      bundle + "</string></dict></array></dict></plist>\n");
    const std::string showNow = app.home() + "/show-now", shown = app.home() + "/shown",
                      done = app.home() + "/done";
    app.beforeChain = [] {
        NSBundle_SetMainBundleIdentifier(DUIHelperApplicationBundleIdentifier);
        DUIApplication::install();
    };
    // Declared outside the event handler because the process is waited for, and its lines read,
    // after app.run has returned.
    std::unique_ptr<StartMenuProcess> startMenu;
    app.onEvent = [&](const std::string &line) {
        // The later "server heard" lines come through here too; ignoring them keeps the start menu
        // from being forked again. Starting on "server up" means that the server already listens
        // when the client connects.
        if (line != "server up") {
            return;
        }
        startMenu = std::make_unique<StartMenuProcess>(app, [&](HSController *c) {
            auto report = StartMenuProcess::Report;
            report("item width " + std::to_string((int)c->statusItemView()->frame().size.width) +
                   ", " + Shown(c));
            if (!RunLoopUntil(Connected, 600)) {
                report("not connected");
                return;
            }
            // The connection notice reaches the controller while the menu is still closed.
            RunLoopUntil([] { return false; }, 10);
            // Opening asks for fresh data; the update fills the lists.
            c->statusItemView()->mouseDown(nullptr);
            report("click: " + Shown(c));
            NSRect s = c->statusItemView()->window()->frame();
            NSRect m = c->menuWindowController()->window()->frame();
            // Screen y grows upwards, so the menu's top edge meets the item's bottom edge. Its
            // right edge lies one past the item's: an item 30 wide at x 100 ends at 130 and the
            // menu at 131.
            report(std::string("placed ") +
                   (m.origin.x == s.origin.x + s.size.width - m.size.width + 1 &&
                            m.origin.y == s.origin.y - m.size.height
                        ? "under the item"
                        : "elsewhere"));
            // Waits for both the names and the bottom menu, since the next line reports the two
            // together.
            RunLoopUntil([c] { return c->nameList() != nullptr && !c->bottomMenu().empty(); }, 600);
            report("names " + std::to_string(c->nameList() ? c->nameList()->count() : -1) +
                   ", selected " + std::to_string(c->selectedIndex()) + ", bottom " +
                   Titles(c->bottomMenu()));
            // A click on the open menu closes it; the next opening asks again.
            c->statusItemView()->rightMouseDown(nullptr);
            report("click: " + Shown(c));
            c->onStatusItemClicked(nullptr);
            report("click: " + Shown(c));
            // The server's "menu.show" while open closes it.
            Touch(showNow);
            // The close comes from the other process: it sees the marker, posts its message, and
            // this run loop has to receive it.
            RunLoopUntil([c] { return !c->isMenuWindowVisible(); }, 600);
            report("after menu.show: " + Shown(c));
            Touch(shown);
            // An item without action, tag or represented object.
            auto *empty = (new HSMenuItem)->initWithDictionary(NSMutableDictionary::dictionary());
            // The menu is closed here. The server is still expected to hear an action request,
            // holding just an empty representedObject.
            c->menuProxy()->performMenuItemAction(empty);
            empty->release();
            // A condition that is never true runs the loop for its whole limit, which gives the
            // messages time to pass between the processes.
            RunLoopUntil([] { return false; }, 10);
            // A row of the window chosen: its action record goes to the server, the menu closes.
            c->onStatusItemClicked(nullptr);
            RunLoopUntil([] { return false; }, 10);
            HSMenuCollectionView *left = c->menuWindowController()->leftMenuCollectionView();
            // Lays the rows out now, since the search below asks each row whether it is enabled
            // and hidden.
            left->performLayout();
            HSMenuItem *item = nullptr;  // the first command the powered-off VM allows
            // The first row that has an action and an enabled, visible button is taken. Which
            // selector that is gets reported, so that the parent can look for the same one in the
            // server's lines.
            for (const NSHolder<HSMenuItem> &bottom : c->bottomMenu()) {
                HSMenuButton *shown = left->findButtonForMenuItem(bottom.get());
                if (item == nullptr && !bottom->actionName().empty() && shown != nullptr &&
                    shown->isEnabled() && !shown->isHidden()) {
                    item = bottom.get();
                }
            }
            HSMenuButton *row = item != nullptr ? left->findButtonForMenuItem(item) : nullptr;
            // Tests the row before clicking it. If no row was found or the click was refused, the
            // report gains " (no click)", which the expected line does not have.
            const bool clicked = row != nullptr && row->performClick();
            report("chose " + (item != nullptr ? item->actionName() : std::string("none")) +
                   (clicked ? "" : " (no click)") + ": " + Shown(c));
            RunLoopUntil([] { return false; }, 10);
            // A machine picked in the pop-up.
            c->onStatusItemClicked(nullptr);
            RunLoopUntil([] { return false; }, 10);
            // Picking a machine sends its index and leaves the menu open, unlike choosing a row.
            c->menuWindowController()->vmListPopUpButton()->chooseItemAtIndex(0);
            report("picked: " + Shown(c));
            // Runs the loop before done is touched, because the script then ends and the process
            // exits with whatever it has not yet sent.
            RunLoopUntil([] { return false; }, 20);
            Touch(done);
        });
    };
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        auto *helper = new HXController;
        // The application's delegate is a DUIController that has a delegate of its own. The helper
        // is put there before finishLaunching, so it is in place for the launch.
        static_cast<DUIController *>(NSApp->delegate())->setDelegate(helper);
        NSApp->finishLaunching();
        // Enters the helper in the process table. With no server application running a click quits
        // the start menu, as the second test shows.
        Carbon_RegisterApplication(0, DUIHelperApplicationBundleIdentifier,
                                   "/Applications/Helper.app", true, false);
        helper->libraryEntries()->setShouldOpenDocuments(true);
        // Waits until the first library entry has an open document with a VM, so the menu asked
        // for later has a machine behind it. Entry, document and VM may each still be null.
        RunLoopUntil([&] {
            VMLibraryEntry *e = helper->libraryEntries()->entryAtIndex(0);
            return e != nullptr && e->document() != nullptr && e->document()->vm() != nullptr;
        });
        auto *reporter = new RequestReporter;
        reporter->listen();
        // Reported after listen, because this line starts the client, whose first request must not
        // be missed.
        AppReport("server up");
        RunLoopUntil([&] { return Exists(showNow); }, 1200);
        VMIPC_PostMessage(VM_START_MENU_SHOW, nullptr, nullptr);
        RunLoopUntil([&] { return Exists(shown); }, 600);
        RunLoopUntil([&] { return Exists(done); }, 600);
        RunLoopUntil([] { return false; }, 10);
    });
    ASSERT_NE(nullptr, startMenu) << Dump(run);
    // Wait comes before Lines, so the file is complete when it is read.
    EXPECT_EQ(0, startMenu->Wait());
    EXPECT_EQ(0, run.exitStatus) << Dump(run);
    // The action the start menu reported choosing: "chose <selector>: ...".
    const std::vector<std::string> lines = startMenu->Lines();
    // Takes the text between "chose " and the first ": ". The selector keeps its own colon: in
    // "chose go:: closed plain" the match is at 9, giving "go:". A missing line gives an empty
    // action, which fails the next check.
    const std::string action = lines.size() > 7 && lines[7].rfind("chose ", 0) == 0
                                   ? lines[7].substr(6, lines[7].find(": ", 6) - 6)
                                   : "";
    EXPECT_NE("", action);
    EXPECT_EQ((std::vector<std::string>{
                  "item width 30, closed plain", "click: open selected", "placed under the item",
                  "names 1, selected 0, bottom Virtual Machine,View,,Force Start Up,Force "
                  "Restart,Force Shut Down",
                  "click: closed plain", "click: open selected", "after menu.show: closed plain",
                  "chose " + action + ": closed plain", "picked: open selected"}),
              startMenu->Lines())
        << Dump(run);
    std::vector<std::string> heard = Reported(run);
    ASSERT_EQ(8u, heard.size()) << Dump(run);
    // Compares the beginning alone, because the chosen item may add its tag and represented object
    // after the action. The line is then erased so that the others can be compared whole.
    EXPECT_EQ(0u, heard[5].rfind("server heard menu.onAction action=\"" + action + "\"", 0))
        << heard[5];
    heard.erase(heard.begin() + 5);
    // Each of the four refresh lines belongs to one of the script's four openings; closing the
    // menu sends nothing.
    EXPECT_EQ((std::vector<std::string>{"server up", "server heard menu.refresh",
                                        "server heard menu.refresh",
                                        "server heard menu.onAction representedObject=\"\"",
                                        "server heard menu.refresh", "server heard menu.refresh",
                                        "server heard menu.selectIndex selectedIndex=\"0\""}),
              heard)
        << Dump(run);
}

// With neither the main application nor the helper running, a click quits the start menu.
TEST(HSControllerAppTest, AClickWithoutAServerQuitsTheStartMenu)
{
    // The harness is never run here. It lends its home and root, and no server is started.
    AppHarness app;
    StartMenuProcess startMenu(app, [](HSController *c) {
        StartMenuProcess::Report(std::string("server ") +
                                 (c->isMainAppRunning() ? "runs" : "gone"));
        c->statusItemView()->mouseDown(nullptr);
        StartMenuProcess::Report("still running");
    });
    // The status alone proves little, as a script that runs to its end also exits with 0. It is
    // the absence of "still running" that shows the click ended the process.
    EXPECT_EQ(0, startMenu.Wait());
    EXPECT_EQ((std::vector<std::string>{"server gone"}), startMenu.Lines());
}

}  // namespace
