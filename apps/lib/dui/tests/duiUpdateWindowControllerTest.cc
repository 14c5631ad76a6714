// The update window's states: what an offer says and its buttons do, the pages it opens, the
// confirmation that lets the VMs be powered down, and resizing.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitAttributedString.h"
#include "appKitControls.h"
#include "appKitTextView.h"
#include "appKitWindow.h"
#include "appKitRecorder.h"
#include "cfLocale.h"
#include "cuiProgress.h"
#include "duiProgress.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "testSupport.h"
#include "webView.h"
#include "duiUpdateController.h"
#include "duiUpdateTestSupport.h"
#include "duiUpdateWindowController.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "logCapture.h"
#include "ordinaryAccount.h"
#include "preference.h"
#include "pollTestLoop.h"
#include "productState.h"
#include "sysctl.h"

using duiUpdateTest::ServedRepository;

namespace {

// An element of the window as the accessibility bus shows it.
struct Element {
    // An AppKitAccessible constant such as AppKitAccessibleButton, compared for equality by Named
    // and Press.
    int role;
    std::string name;
    unsigned states;
    // Measured from the window's corner at 0,0, so origin plus size can be checked against the
    // window's frame size.
    NSRect frame;
};

// The result is a copy, so a test can keep it while later steps change the window. Press goes back
// to the original array because it needs the element's id, which is not copied here.
std::vector<Element> Elements(DUIUpdateWindowController *controller)
{
    const AppKitAccessible *elements = nullptr;
    const size_t count = AppKit_AccessibleElements(controller->window()->windowNumber(), &elements);
    std::vector<Element> all;
    for (size_t i = 0; i < count; i++) {
        all.push_back({elements[i].role, elements[i].name, elements[i].states, elements[i].frame});
    }
    return all;
}

// The names of the elements of the role, in the window's order.
std::vector<std::string> Named(DUIUpdateWindowController *controller, int role)
{
    std::vector<std::string> names;
    for (const Element &e : Elements(controller)) {
        if (e.role == role) {
            names.push_back(e.name);
        }
    }
    return names;
}

// The name must match whole and the role must match too. The progress bar has no name, so a test
// asks for it with an empty one.
bool Shows(DUIUpdateWindowController *controller, int role, const std::string &name)
{
    const std::vector<std::string> names = Named(controller, role);
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Presses the element of the role and name as the bus's press action does.
bool Press(DUIUpdateWindowController *controller, int role, const std::string &name)
{
    const AppKitAccessible *elements = nullptr;
    const int number = controller->window()->windowNumber();
    const size_t count = AppKit_AccessibleElements(number, &elements);
    for (size_t i = 0; i < count; i++) {
        if (elements[i].role == role && name == elements[i].name) {
            // The first element that matches is the one pressed, and the answer is whatever the
            // press reports. A name that is not on the current page falls through to false.
            return AppKit_AccessiblePress(number, elements[i].id);
        }
    }
    return false;
}

// The first view of the class in the window's shown tree (the selected page's), or nil.
template <typename T>
T *Shown(NSView *view)
{
    // A hidden view takes its whole subtree out of the search, which is what keeps the controls of
    // pages that are not selected from being found.
    if (view->isHidden()) {
        return nullptr;
    }
    // The view itself is tried before its subviews, and each subview is searched to its end before
    // the next, so the first match is the one in tree order.
    if (auto *found = dynamic_cast<T *>(view)) {
        return found;
    }
    for (NSView *sub : view->subviews()) {
        if (T *found = Shown<T>(sub)) {
            return found;
        }
    }
    return nullptr;
}

// Starts the search at the content view of the controller's window.
template <typename T>
T *Shown(DUIUpdateWindowController *controller)
{
    return Shown<T>(controller->window()->contentView());
}

// The information label: the one below the title.
std::string Info(DUIUpdateWindowController *controller)
{
    const std::vector<std::string> labels = Named(controller, AppKitAccessibleLabel);
    return labels.size() > 1 ? labels[1] : "";
}

// Gives each test a running product 3.0.0 build 100, a served repository with bulletins and a
// matching receipt, and an update window of its own rather than the shared one the update
// controller keeps.
class DuiUpdateWindowControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ProductState_Set(PRODUCT_GENERIC, "Ombrix Halvar", "3.0.0", 100, 0);
        Sysctl_SetDriverState(SYSCTL_DRIVER_FREE);
        // The loop comes before the repository and TearDown ends them the other way round, so the
        // repository never outlives the loop.
        loop.emplace();
        repository.emplace();
        // A server that did not start ends the set-up here, before anything is served from it.
        ASSERT_TRUE(repository->started());
        Preference_SetFromString("componentDownload.skip=FALSE", TRUE);
        repository->Serve(std::string(duiUpdateTest::kToolsBulletin) + "," +
                          duiUpdateTest::kProductBulletin);
        repository->SetReceipt("com.ombrix.halvar.application", "3.0.0.100");
        window = new DUIUpdateWindowController;
    }
    void TearDown() override
    {
        // The window goes first, while the product state, repository and loop are still there.
        window->release();
        ProductState_Reset();
        repository.reset();
        loop.reset();
    }
    // The component managers the update controller made.
    size_t Made() const { return log.count(ServedRepository::kMade); }
    // The identifier is fixed, and the Don't Show Again test expects to read it back from the
    // defaults. An empty url makes the offer a download; any other makes it a page to open. The
    // notes' markup shows up as the label "notes".
    void Offer(const std::string &version, unsigned build, const std::string &url)
    {
        window->showUpdateID({"halvar-update", version, build, "<p>notes</p>", url});
    }
    // Runs the steps in a fresh process of the test program, for steps that reach the update
    // controller kept for the process, which no test can put back as it found it. The process
    // ends without the tear-down: the repository's server goes first, so that it holds none of
    // the process's pipes open.
    void InOwnProcess(const std::function<void()> &steps)
    {
        ombrix::test::InFreshProcess([&] {
            steps();
            repository.reset();
        });
    }
    // The bodies of the two tests that run through InOwnProcess. An ASSERT that fails in one
    // returns from that body only, so the repository is still reset afterwards.
    void DownloadItemDrivesTheBar();
    void NoUpdateClosesTheWindow();

    // The user defaults are this test's own: tests running beside it store the same keys.
    ombrix::test::SandboxHome home;
    // Members are destroyed in reverse order, so the pool outlives everything declared below it.
    NSAutoreleasePool pool;
    duiUpdateTest::ProcessTable processes;
    // Records the addresses the window asks to have opened. The list only grows within a test, so
    // tests compare its size before and after a step.
    AppKitRecorder windowServer;
    ombrix::test::LogCapture log;
    // Optional, as are the repository's contents below, so that SetUp and TearDown choose the
    // moment each begins and ends instead of leaving it to the fixture's construction.
    std::optional<ombrix::test::OwnPollLoop> loop;
    std::optional<ServedRepository> repository;
    // Owned by the fixture: made last in SetUp and released first in TearDown.
    DUIUpdateWindowController *window = nullptr;
};

// The wording depends on two things. If the versions differ, the text gives only the running
// version; if they are equal, it gives both builds, here 4242 against 100. An empty url adds the
// download question and its button, while a page address drops the question and offers Learn More.
// A running version of e.x.p is shown as 0.0.0, so against an offered 0.0.0 it takes the wording
// with builds.
TEST_F(DuiUpdateWindowControllerTest, AnOfferSaysWhatIsNewAgainstTheRunningVersion)
{
    const struct {
        const char *running;
        const char *version;
        const char *url;
        const char *info;
        const char *go;
    } cases[] = {
        {"3.0.0", "3.1.0", "",
         "Ombrix Halvar 3.1.0 is now available (you have 3.0.0).\nWould "
         "you like to download Ombrix Halvar 3.1.0 now?",
         "Download and Install"},
        {"3.1.0", "3.1.0", "",
         "Ombrix Halvar 3.1.0 (build 4242) is now available. You have "
         "3.1.0 (build 100).\nWould you like to download Ombrix Halvar "
         "3.1.0 now?",
         "Download and Install"},
        {"3.0.0", "4.0.0", "https://server.example/new",
         "Ombrix Halvar 4.0.0 is now available (you have 3.0.0).", "Learn More..."},
        {"4.0.0", "4.0.0", "https://server.example/new",
         "Ombrix Halvar 4.0.0 (build 4242) is now available. You have 4.0.0 (build 100).",
         "Learn More..."},
        // A repository's version is text, never a format.
        {"3.0.0", "%s%n", "",
         "Ombrix Halvar %s%n is now available (you have 3.0.0).\nWould you like to download "
         "Ombrix Halvar %s%n now?",
         "Download and Install"},
        {"e.x.p", "0.0.0", "",
         "Ombrix Halvar 0.0.0 (build 4242) is now available. You have "
         "0.0.0 (build 100).\nWould you like to download Ombrix Halvar "
         "0.0.0 now?",
         "Download and Install"},
    };
    for (const auto &c : cases) {
        // The same window serves all the rows, so this also shows that the running version is read
        // when an offer is shown, not when the window is made.
        ProductState_Set(PRODUCT_GENERIC, "Ombrix Halvar", c.running, 100, 0);
        Offer(c.version, 4242, c.url);
        EXPECT_EQ(window->state(), DUIUpdateWindowController::StateOffered);
        EXPECT_TRUE(window->window()->isVisible());
        const std::vector<std::string> labels = Named(window, AppKitAccessibleLabel);
        // Stops before the indexing below if the page has fewer than the title, the information
        // and the notes.
        ASSERT_GE(labels.size(), 3u);
        EXPECT_EQ(labels[0], "A new version of Ombrix Halvar is available!");
        EXPECT_EQ(labels[1], c.info) << c.running << " " << c.version;
        EXPECT_EQ(labels[2], "notes");  // the release notes' text
        EXPECT_EQ(Named(window, AppKitAccessibleButton),
                  (std::vector<std::string>{"Don't Show Again", "Remind Me Later", c.go}));
    }
}

// Each state shows its page's controls, by role and name as the accessibility bus reads them,
// inside the window; the window fits the page's text and may be resized only while an update
// is offered; the offer's buttons work from the bus and the keyboard.
TEST_F(DuiUpdateWindowControllerTest, EachStateShowsItsPagesControlsInsideTheWindow)
{
    using Names = std::vector<std::string>;
    // This text sits in a text view, so it is expected among the panels and not among the labels.
    const std::string prompt =
        "All virtual machines must be shut down or suspended before this update can be "
        "installed. When you proceed, Ombrix Halvar will try to suspend or shut down all running "
        "virtual machines, but you may do this yourself now to make sure that your work is saved.";
    // The rows run in order on one window, each starting from the page the row before it left, so
    // the window's size is also carried from one page to the next.
    const struct {
        const char *name;
        std::function<void()> step;
        DUIUpdateWindowController::State state;
        Names labels;
        Names buttons;
        Names panels;  // the texts shown in text views
        bool bar;
        bool resizable;
    } steps[] = {
        {"offer",
         [&] { Offer("3.1.0", 4242, ""); },
         DUIUpdateWindowController::StateOffered,
         {"A new version of Ombrix Halvar is available!",
          "Ombrix Halvar 3.1.0 is now available (you have 3.0.0).\nWould you like to download "
          "Ombrix Halvar 3.1.0 now?",
          "notes"},
         {"Don't Show Again", "Remind Me Later", "Download and Install"},
         {},
         false,
         true},
        {"confirmation",
         [&] { window->promptForInstall(nullptr, nullptr, nullptr); },
         DUIUpdateWindowController::StateConfirming,
         {"Ready to install update"},
         {"Install and Restart"},
         {prompt},
         false,
         false},
        {"installation",
         [&] { window->onInstallAndRestartGo(); },
         DUIUpdateWindowController::StateInstalling,
         {"Ombrix Halvar is installing updates"},
         {},
         {" "},
         true,
         false},
    };
    NSWindow *w = window->window();
    // Sends a key press as the window would receive it. The codes used with it are 48 for Tab, 36
    // for Return and 49 for Space.
    const auto key = [&](const char *characters, unsigned short code) {
        w->sendEvent(NSEvent::keyEvent(NSEventTypeKeyDown, 0, w->windowNumber(), characters, code));
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.step();
        EXPECT_EQ(window->state(), step.state);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(Named(window, AppKitAccessibleLabel), step.labels);
        EXPECT_EQ(Named(window, AppKitAccessibleButton), step.buttons);
        EXPECT_EQ(Named(window, AppKitAccessiblePanel), step.panels);
        EXPECT_EQ(Shows(window, AppKitAccessibleProgressBar, ""), step.bar);
        EXPECT_EQ(w->showsResizeIndicator(), step.resizable);
        const NSSize now = w->frame().size;
        // Asks what size a drag to 900 by 700 would give. A fixed page must answer with the size
        // it already has.
        const NSSize resized = w->sizeForUserResize(NSMakeSize(900, 700));
        EXPECT_EQ(resized.width, step.resizable ? 900 : now.width);
        EXPECT_EQ(resized.height, step.resizable ? 700 : now.height);
        EXPECT_GE(now.width, w->contentMinSize().width);
        // Every element lies inside the window; a label has room for its text.
        for (const Element &e : Elements(window)) {
            EXPECT_TRUE(e.frame.origin.x >= 0 && e.frame.origin.y >= 0 &&
                        e.frame.origin.x + e.frame.size.width <= now.width &&
                        e.frame.origin.y + e.frame.size.height <= now.height)
                << e.name << " " << NSStringFromRect(e.frame);
            if (e.role == AppKitAccessibleLabel || e.role == AppKitAccessiblePanel) {
                NSFont *font = NSFont::systemFontOfSize(13);
                // Wraps the element's text at the element's own width in the 13-point system font;
                // the height that needs must not exceed the element's, or the text would be cut
                // off.
                EXPECT_LE(
                    NSTextWrappedSize(e.name, font, e.frame.size.width, NSLineBreakByWordWrapping)
                        .height,
                    e.frame.size.height)
                    << e.name;
            }
        }
        // The keyboard enters the page at its first button; a text takes no focus.
        w->makeFirstResponder(nullptr);
        key("\t", 48);
        auto *focused = dynamic_cast<NSButton *>(w->firstResponder());
        // The installation page has no buttons, so there the focus must not be on one, and both
        // sides are empty.
        EXPECT_EQ(focused != nullptr ? focused->title() : "",
                  step.buttons.empty() ? "" : step.buttons[0]);
        // The window fits the page's text: the text view is as tall as its text.
        if (auto *text = Shown<NSTextView>(window)) {
            EXPECT_EQ(text->bounds().size.height,
                      NSTextWrappedSize(text->string(), text->font(), text->bounds().size.width,
                                        NSLineBreakByWordWrapping)
                          .height);
        }
    }
    // The offer comes back at the window's minimum size or more, and Remind Me Later, pressed
    // on the bus, closes it.
    Offer("3.1.0", 4242, "");
    // The page before this one was of a fixed size fitted to its text, so returning to an offer
    // has to grow the window again if it had become too small.
    EXPECT_GE(w->frame().size.height, w->contentMinSize().height);
    EXPECT_TRUE(Press(window, AppKitAccessibleButton, "Remind Me Later"));
    EXPECT_EQ(window->state(), DUIUpdateWindowController::StateIdle);
    EXPECT_FALSE(w->isVisible());

    // From the keyboard: Return is Go; Tab walks the buttons (the texts take no focus) and
    // Space presses the one focused.
    Offer("4.0.0", 4242, "https://server.example/new");
    // Go on an offer with a page address opens that page and closes the window, without a
    // download.
    key("\r", 36);
    // back() on an empty list is undefined, so the test stops here if nothing was opened.
    ASSERT_FALSE(windowServer.openedURLs().empty());
    EXPECT_EQ(windowServer.openedURLs().back(), "https://server.example/new");
    EXPECT_FALSE(w->isVisible());
    Offer("3.1.0", 4242, "");
    std::vector<std::string> focused;
    for (int i = 0; i < 3; i++) {
        key("\t", 48);
        auto *button = dynamic_cast<NSButton *>(w->firstResponder());
        focused.push_back(button != nullptr ? button->title() : "(not a button)");
    }
    EXPECT_EQ(focused, (std::vector<std::string>{"Don't Show Again", "Remind Me Later",
                                                 "Download and Install"}));
    // The focus is on the third button after the loop. This Tab wraps to the first and the next
    // reaches Remind Me Later, which Space then presses. Had Space reached Download and Install
    // instead, the state would not be idle.
    key("\t", 48);
    key("\t", 48);
    key(" ", 49);
    EXPECT_EQ(window->state(), DUIUpdateWindowController::StateIdle);
    EXPECT_FALSE(w->isVisible());
    // No component manager was made, so none of the buttons pressed above began a download.
    EXPECT_EQ(Made(), 0u);
}

// With a page address present, Go never falls back to downloading: a refused address closes the
// window just as an opened one does.
TEST_F(DuiUpdateWindowControllerTest, OnlyHttpAndHttpsPagesOpenAndNothingDownloads)
{
    // The scheme is matched without regard to case, and an address with no scheme is refused. The
    // two long rows carry 1,048,576 repeated characters: as a path they must reach the opener
    // whole, and as a scheme they must be refused.
    const struct {
        std::string url;
        bool opened;
    } cases[] = {
        {"https://server.example/notes", true},
        {"HTTP://server.example/notes", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://server.example/x", false},
        {"server.example/no-scheme", false},
        {"https://server.example/" + std::string(1 << 20, 'a'), true},
        {std::string(1 << 20, 'j') + ":x", false},
    };
    for (const auto &c : cases) {
        const size_t before = windowServer.openedURLs().size();
        Offer("3.1.0", 4242, c.url);
        window->updateGo();
        // An opened address adds exactly one entry and a refused one adds none. The message is cut
        // to 40 characters because two of the addresses are about a megabyte long.
        EXPECT_EQ(windowServer.openedURLs().size(), before + (c.opened ? 1 : 0))
            << c.url.substr(0, 40);
        if (c.opened) {
            EXPECT_EQ(windowServer.openedURLs().back(), c.url);
        }
        EXPECT_EQ(window->state(), DUIUpdateWindowController::StateIdle);
        EXPECT_FALSE(window->window()->isVisible());
    }
    EXPECT_EQ(Made(), 0u);
}

// The release notes come from the repository, so a click in them may only hand a web address to
// the system; the view itself must not navigate away or run the notes' script.
TEST_F(DuiUpdateWindowControllerTest, ALinkClickedInTheNotesOpensOnlyForTheWebAndTheNotesStay)
{
    const std::string big = "https://server.example/" + std::string(1 << 20, 'b');
    const struct {
        std::string href;
        bool opened;
    } links[] = {
        {"https://server.example/kb?a=1&b=2", true},
        {"http://server.example/", true},
        {"javascript:alert(document.cookie)", false},
        {"file:///etc/passwd", false},
        {"notes.html", false},
        {big, true},
    };
    // If scripts ran, this one would try to replace the notes. The checks on isJavaScriptEnabled
    // and on the unchanged html cover it.
    std::string notes = "<h1>3.1.0</h1><script>location='file:///etc/passwd'</script>";
    for (const auto &link : links) {
        std::string escaped;
        for (char c : link.href) {
            // Inside an attribute an ampersand has to be written as an entity. The view turns it
            // back, so a=1&b=2 must reach the opener in its plain form.
            escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
        }
        notes += "<p><a href=\"" + escaped + "\">more</a></p>";
    }
    window->showUpdateID({"halvar-update", "3.1.0", 4242, notes, ""});
    WebView *view = Shown<WebView>(window);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isJavaScriptEnabled());
    ASSERT_EQ(view->mainFrame()->html(), notes);
    // With as many links as rows, index i in the view is row i of the table.
    ASSERT_EQ(view->mainFrame()->links().size(), std::size(links));
    for (size_t i = 0; i < std::size(links); i++) {
        // A capture for each link keeps the refusal logged for an earlier one from satisfying the
        // check for this one.
        ombrix::test::LogCapture log;
        const size_t before = windowServer.openedURLs().size();
        // False even for a link that opens: the view does not follow it, and the page goes to the
        // system instead.
        EXPECT_FALSE(view->clickLinkAtIndex(i));
        EXPECT_EQ(windowServer.openedURLs().size(), before + (links[i].opened ? 1 : 0)) << i;
        if (links[i].opened) {
            EXPECT_EQ(windowServer.openedURLs().back(), links[i].href);
        } else {
            EXPECT_TRUE(log.contains("not opening a link that is not http or https")) << i;
        }
        EXPECT_EQ(view->mainFrame()->html(), notes) << i;
        // A right click on a link offers no menu, so there is no second way to open a refused
        // address.
        EXPECT_TRUE(view->rightClickAtIndex(i).empty());
    }
    // One index past the last link, where there is no link under the pointer; the menu is empty
    // there too.
    EXPECT_TRUE(view->rightClickAtIndex(std::size(links)).empty());
    EXPECT_EQ(window->state(), DUIUpdateWindowController::StateOffered);
    EXPECT_EQ(Made(), 0u);
}

// Both buttons close the window; what differs is whether the offer's identifier is left in the
// user defaults.
TEST_F(DuiUpdateWindowControllerTest, DontShowAgainStoresTheIdentifierAndRemindLaterDoesNot)
{
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    // Starts from a missing key, so that the null found after Remind Me Later says something about
    // that button.
    defaults->removeObjectForKey(DUIUpdateIgnoreUpdateDefault);
    Offer("3.1.0", 4242, "");
    window->updateRemindLater();
    EXPECT_EQ(defaults->objectForKey(DUIUpdateIgnoreUpdateDefault), nullptr);
    EXPECT_EQ(window->state(), DUIUpdateWindowController::StateIdle);
    Offer("3.1.0", 4242, "");
    window->updateDontShowAgain();
    // The cast gives null both for a missing value and for one that is not a string.
    auto *stored = dynamic_cast<NSString *>(defaults->objectForKey(DUIUpdateIgnoreUpdateDefault));
    ASSERT_NE(stored, nullptr);
    // What is stored is the offer's identifier, not its version or build.
    EXPECT_EQ(stored->UTF8String(), "halvar-update");
    EXPECT_FALSE(window->window()->isVisible());
    defaults->removeObjectForKey(DUIUpdateIgnoreUpdateDefault);
}

// Ends the process when the application is about to terminate: status 0 when the check
// holds then, 4 when not.
class TerminationProbe : public NSObject {
public:
    // Registers the handler by name so the notification center can call it. The type string v@:@
    // means no result, then the object, the selector and one object argument, the notification.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiUpdateWindowTerminationProbe", &NSObject::Class(),
            {{"willTerminate:", "v@:@", [](id self, NSInvocation &) {
                  // _exit does not write out buffered output, so this is done first; otherwise
                  // messages printed by the child would be lost.
                  fflush(nullptr);
                  // Leaves at once, without destructors or exit handlers, so the status the parent
                  // reads is this check's result and nothing later can change it.
                  _exit(static_cast<TerminationProbe *>(self)->check() ? 0 : 4);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // The probe observes from construction on, so it has to be made before the step that ends the
    // application.
    explicit TerminationProbe(std::function<bool()> check) : check(std::move(check))
    {
        NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("willTerminate:"),
                                                           NSApplicationWillTerminateNotification,
                                                           nullptr);
    }
    // The center must not be left with an observer that is gone.
    ~TerminationProbe() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }

    // Runs at the moment of termination, not when the probe is made, so it can look at what was
    // logged up to then.
    std::function<bool()> check;
};

// The lines the relaunch stand-in recorded.
std::vector<std::string> Lines(const std::string &path)
{
    std::vector<std::string> lines;
    // A file that does not exist yet gives no lines, which lets the tests poll for a record
    // another process has still to write.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The child succeeds only if the installation terminates the application. If it is still running
// when the loop gives up, it writes the marker and returns 3, and the parent's assertion fails.
TEST_F(DuiUpdateWindowControllerTest, DownloadConfirmAndInstallGoThroughTheStatesAndRelaunch)
{
    // The installation ends the application: the window lives in a child whose bundle holds
    // the relaunch stand-in as its script.
    ombrix::test::TempDir resources;
    const std::string record = resources.file("relaunch.record");
    // Copied under the name relaunch.sh, which is how the window finds it in the bundle's
    // resources. The paths are quoted for the shell.
    ASSERT_EQ(system(("cp " + ombrix::test::ShellQuoted(RELAUNCH_PEER) + " " +
                      ombrix::test::ShellQuoted(resources.file("relaunch.sh")))
                         .c_str()),
              0);
    setenv("OMBRIX_RELAUNCH_RECORD", record.c_str(), 1);
    const std::string marker = resources.file("after-install");
    const int status = ombrix::test::RunInChild([&] {
        CFBundleSetMainBundleResourcesForTesting(resources.path().c_str());
        // A size no page has by itself: an offer accepts its width of 700, while the download and
        // confirmation pages keep their own size.
        const NSSize proposed{700, 500};
        NSWindow *w = window->window();
        // The shared update controller answers to the shared update window; this one is
        // driven by hand with what the controller tells it.
        Offer("3.1.0", 4242, "");
        CHILD_REQUIRE(w->sizeForUserResize(proposed).width == 700);
        // The offer has no page address, so this starts the download, and exactly one component
        // manager is made for it.
        window->updateGo();
        CHILD_REQUIRE(window->state() == DUIUpdateWindowController::StateDownloading);
        CHILD_REQUIRE(Shows(window, AppKitAccessibleLabel, "Ombrix Halvar is downloading updates"));
        CHILD_REQUIRE(w->sizeForUserResize(proposed).width == w->frame().size.width);
        CHILD_REQUIRE(Made() == 1u);
        DUIUpdateWindowController *shared = DUIUpdateController::updateWindow();
        // Runs the loop while the download proceeds. The controller reports to the shared window,
        // so that is the one that reaches the confirmation.
        CHILD_REQUIRE(ServedRepository::RunUntil(
            [&] { return shared->state() == DUIUpdateWindowController::StateConfirming; }));
        // Carries the shared window's target and selectors over to this window, so that its
        // Install and Restart answers the controller's real prompt.
        const DUIUpdateWindowController::Prompt prompt = shared->prompt();
        window->promptForInstall(prompt.target, prompt.abortSelector, prompt.doneSelector);
        CHILD_REQUIRE(window->state() == DUIUpdateWindowController::StateConfirming);
        CHILD_REQUIRE(Shows(window, AppKitAccessibleButton, "Install and Restart"));
        CHILD_REQUIRE(w->sizeForUserResize(proposed).height == w->frame().size.height);
        // A check meanwhile only shows the window.
        window->checkForUpdates(true);
        CHILD_REQUIRE(window->state() == DUIUpdateWindowController::StateConfirming);
        // Still one manager: the check did not start a second transaction beside the one waiting
        // for confirmation.
        CHILD_REQUIRE(Made() == 1u);
        window->onInstallAndRestartGo();
        // The installed update ends the application before this ends.
        ServedRepository::RunUntil([] { return false; });
        // Reached only when the application was not ended. The receipt and state written here tell
        // how far the installation got.
        FILE *after = fopen(marker.c_str(), "w");
        if (after != nullptr) {
            fprintf(after, "installed %s state %d\n",
                    repository->Receipt("com.ombrix.halvar.application").c_str(), window->state());
            fclose(after);
        }
        return 3;
    });
    unsetenv("OMBRIX_RELAUNCH_RECORD");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << " " << Lines(marker).size();
    // The stand-in got the ended process's identifier and the bundle, and saw it end.
    std::vector<std::string> lines;
    for (int i = 0; i < 400 && (lines = Lines(record)).size() < 3; i++) {
        usleep(10000);
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_GT(atoi(lines[0].c_str()), 0);
    // The identifier has to be the child's, since that is the process that ended, not this test's.
    EXPECT_NE(lines[0], std::to_string(getpid()));
    EXPECT_EQ(lines[1], NSBundle::mainBundle()->bundlePath()->UTF8String());
    EXPECT_EQ(lines[2], "ended");
}

// Relaunching is the last step of an update. If it cannot be done, the user is told and the
// application still ends, as the old program must not go on running over the installed update.
TEST_F(DuiUpdateWindowControllerTest, AFailedRelaunchStillEndsTheApplicationAfterItsAlert)
{
    ombrix::test::TempDir resources;  // no script in it
    const int status = ombrix::test::RunInChild([&] {
        CFBundleSetMainBundleResourcesForTesting(resources.path().c_str());
        ombrix::test::LogCapture log;
        // Exit status 0 means the application ended with both messages already logged, 4 that it
        // ended without one of them, and 3 that it did not end.
        TerminationProbe probe([&] {
            return log.contains(
                       "Restart failure: NSInvalidArgumentException: launch path not "
                       "accessible") &&
                   log.contains("Congratulations, you're up to date! Only one thing left");
        });
        // Called directly, as if an installation had just finished. The resources directory is
        // empty, so launching the script fails.
        window->onUpdateDone(NSMutableDictionary::dictionary());
        return 3;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Go starts a real installation through the update controller kept for the process, which
// the test cannot end.
TEST_F(DuiUpdateWindowControllerTest, ADownloadItemDrivesTheBarTextAndCancelUntilItIsDone)
{
    InOwnProcess([this] { DownloadItemDrivesTheBar(); });
}

// Feeds the window a progress item by hand and checks the page after each change. No loop runs
// between a change and its check, so the window has to follow the item at once.
void DuiUpdateWindowControllerTest::DownloadItemDrivesTheBar()
{
    auto *item = (new DUIProgressCustom)->initWithBlocking(false, false);
    // The progress object behind the item. Cancelling from the window arrives here as a signal,
    // which the test counts.
    auto custom = cui::progress::ProgressCustom::Ref::cast_dynamic(item->adaptedProgress());
    int cancels = 0;
    custom->cancelRequested.connect([&cancels] { cancels++; });
    Offer("3.1.0", 4242, "");
    window->updateGo();
    // Replaces whatever the download itself reports with the test's item.
    window->setProgress(item);
    EXPECT_EQ(Named(window, AppKitAccessibleLabel),
              std::vector<std::string>{"Ombrix Halvar is downloading updates"});
    // At 0 percent the bar is indeterminate, at any other tried value it shows the amount: 40
    // gives a determinate bar at 40, and falling back to 0 makes it indeterminate again. An empty
    // text is shown as a single space. Cancel is there only while the item can be cancelled.
    const struct {
        unsigned percent;
        const char *text;
        bool cancellable;
        bool indeterminate;
        const char *shown;
    } steps[] = {
        {0, "", false, true, " "},
        {40, "Downloading 3.1.0", true, false, "Downloading 3.1.0"},
        {0, "Installing", false, true, "Installing"},
        {100, "", true, false, " "},
    };
    for (const auto &step : steps) {
        item->setPercent(step.percent);
        item->setText(NSString::stringWithUTF8String(step.text));
        item->setCancellable(step.cancellable);
        auto *bar = Shown<NSProgressIndicator>(window);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->isIndeterminate(), step.indeterminate) << step.percent;
        EXPECT_TRUE(bar->isAnimating());
        EXPECT_EQ(bar->doubleValue(), step.percent);
        ASSERT_NE(Shown<NSTextView>(window), nullptr);
        EXPECT_EQ(Shown<NSTextView>(window)->string(), step.shown);
        EXPECT_EQ(Shows(window, AppKitAccessibleButton, "Cancel"), step.cancellable)
            << step.percent;
    }
    // The last row left the item cancellable, so this request has to reach it.
    window->onCancel();
    EXPECT_EQ(cancels, 1);
    // Finishing the item makes the window drop it, go idle and close.
    item->setDone();
    EXPECT_EQ(window->progress(), nullptr);
    EXPECT_EQ(window->state(), DUIUpdateWindowController::StateIdle);
    EXPECT_FALSE(window->window()->isVisible());
    // A released window no longer follows the item.
    item->setText(NSString::stringWithUTF8String("later"));
    EXPECT_EQ(Shown<NSTextView>(window)->string(), " ");
    // With no item left this does nothing, and the count stays at one.
    window->onCancel();
    EXPECT_EQ(cancels, 1);
    // Balances the new at the top; the window has let go of the item already.
    item->release();
}

// A check goes to the update controller kept for the process, which makes its component pair
// once, for the repository of the time: this test's, gone after it.
TEST_F(DuiUpdateWindowControllerTest, NoUpdateClosesTheWindowAndTellsOnlyTheUser)
{
    InOwnProcess([this] { NoUpdateClosesTheWindow(); });
}

// The answer is given by hand right after each check begins, so the result does not depend on what
// the repository would say.
void DuiUpdateWindowControllerTest::NoUpdateClosesTheWindow()
{
    // A check the user did not ask for stays hidden and logs nothing. One the user asked for
    // reports the newest version, or, when not connected, the error text. That text contains %s
    // and %n, which must come out unchanged because it is not a format.
    const struct {
        bool userInitiated;
        bool connected;
        const char *logged;
    } cases[] = {
        {false, true, nullptr},
        {true, true, "Ombrix Halvar is up to date.\nVersion 3.0.0 is the newest version"},
        {true, false, "Ombrix Halvar was unable to check for updates.\n%s %n no server"},
    };
    for (const auto &c : cases) {
        ombrix::test::LogCapture log;
        window->checkForUpdates(c.userInitiated);
        EXPECT_EQ(window->state(), DUIUpdateWindowController::StateChecking);
        // Only visibility depends on who asked; the checking page is put up in both cases, as the
        // next two lines show.
        EXPECT_EQ(window->window()->isVisible(), c.userInitiated);
        EXPECT_TRUE(Shows(window, AppKitAccessibleLabel, "Checking for updates..."));
        EXPECT_TRUE(Shows(window, AppKitAccessibleProgressBar, ""));
        window->noUpdateAvailable({c.userInitiated, c.connected, "%s %n no server"});
        EXPECT_EQ(window->state(), DUIUpdateWindowController::StateIdle);
        EXPECT_FALSE(window->window()->isVisible());
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("up to date"));
        }
    }
}

// The shipped "relaunch" script: it waits for the old process to end, then starts the
// bundle's program; a process identifier or bundle path of another form starts nothing.
TEST_F(DuiUpdateWindowControllerTest, TheShippedRelaunchScriptStartsTheBundleOnceTheOldProcessEnded)
{
    ombrix::test::TempDir dir;
    const std::string bundle = dir.path() + "/Ombrix Halvar.app";
    const std::string started = dir.file("started");
    // The bundle's program writes its own process identifier to the file, so the file's existence
    // shows that something was started.
    ASSERT_TRUE(ombrix::test::WriteFile(bundle + "/Contents/MacOS/Ombrix Halvar",
                                        "#!/bin/sh\necho \"$$\" > '" + started + "'\n"));
    // Without the execute bit the script could not start the program, and the test would fail for
    // the wrong reason.
    ASSERT_EQ(0, chmod((bundle + "/Contents/MacOS/Ombrix Halvar").c_str(), 0755));
    const std::string script = DUI_RESOURCE_DIR "/relaunch.sh";
    // An empty identifier, one with a letter, one with a shell command after the number, and a
    // path that is not an application bundle. Each must end with status 2. If the third were
    // evaluated, its touch would create the file checked for below.
    const struct {
        std::string pid;
        std::string bundle;
        int status;
    } refused[] = {
        {"", bundle, 2},
        {"12x", bundle, 2},
        {"1; touch '" + started + "'", bundle, 2},
        {"1", dir.path(), 2},
    };
    for (const auto &c : refused) {
        // Double quotes keep the single quotes in the third identifier and the space in the
        // bundle's name inside one argument each.
        const std::string command = "sh '" + script + "' \"" + c.pid + "\" \"" + c.bundle + "\"";
        const int status = system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.pid << " " << status;
        EXPECT_NE(0, access(started.c_str(), F_OK)) << c.pid;
    }

    // The child plays the old application: it does nothing until a signal ends it.
    const pid_t old = fork();
    ASSERT_GE(old, 0);
    if (old == 0) {
        pause();
        // Keeps the child from ever returning into the test and running its tear-down a second
        // time.
        _exit(0);
    }
    // The bundle is given with a trailing slash, which the script has to accept. The & puts the
    // script in the background, so system returns while it waits.
    const std::string command =
        "sh '" + script + "' " + std::to_string(old) + " '" + bundle + "/' &";
    ASSERT_EQ(0, system(command.c_str()));
    // Time enough for a script that does not wait to start the program and be caught.
    usleep(300000);
    EXPECT_NE(0, access(started.c_str(), F_OK)) << "started while the old process ran";
    kill(old, SIGTERM);
    // An ended child keeps its process identifier until it is waited for, so without this the
    // script could go on seeing the old process.
    waitpid(old, nullptr, 0);
    // Waits up to 500 times 10 ms, five seconds, for the program to have written its line.
    for (int i = 0; i < 500 && Lines(started).empty(); i++) {
        usleep(10000);
    }
    EXPECT_EQ(1u, Lines(started).size());
}

}  // namespace
