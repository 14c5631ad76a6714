// The document controller on real folders: which document and configuration file a URL
// names, the errors for what names no VM, hostile bundles, the close-all's two passes with
// their nested loop, the review that never asks, the eject key and menu forwarding.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitRecorder.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentClosePath.h"
#include "duiDocumentController.h"
#include "duiGlue.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationTimer.h"
#include "logCapture.h"
#include "testSupport.h"

using ns::String;

namespace {

// Fixture for tests that share one process-wide controller. A document left behind by one test
// would change the counts the next one checks, so the fixture empties the controller on the way
// in, which also covers a test that stopped at a failed ASSERT before its own clean-up.
class DuiDocumentControllerTest : public testing::Test {
protected:
    // The shared controller starts empty: earlier tests of the process may have left theirs.
    void SetUp() override
    {
        DUIDocumentController *controller = DUIDocumentController::sharedDocumentController();
        // The loop walks its own copy of the list because removeDocument changes the controller's
        // list while the loop runs.
        const std::vector<NSDocument *> left = controller->documents();
        for (NSDocument *document : left) {
            controller->removeDocument(document);
        }
    }
    // Creates rel and each parent below the temporary folder and returns the full path. The last
    // component becomes a folder too, whatever its extension says.
    std::string Dir(const std::string &rel)
    {
        std::string path = tmp.file(rel);
        std::string partial;
        // Each turn makes one longer prefix: for "a/b" the first slash is at 1, so "a" is made and
        // start becomes 2; the next find gives npos, substr(0, npos) is the whole "a/b", and the
        // loop ends. The result of mkdir is ignored so that a prefix that already exists does no
        // harm.
        for (size_t start = 0; start <= rel.size();) {
            size_t slash = rel.find('/', start);
            partial = tmp.file(rel.substr(0, slash));
            mkdir(partial.c_str(), 0755);
            if (slash == std::string::npos) {
                break;
            }
            start = slash + 1;
        }
        return path;
    }
    std::string File(const std::string &rel) { return tmp.write(rel, "config.version = \"8\"\n"); }

    // Members are destroyed in reverse order, so the pool, declared first, outlives the temporary
    // folder and covers SetUp as well as the test body.
    NSAutoreleasePool pool;
    ombrix::test::TempDir tmp;
};

// Counts notifications by name.
class Listener : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // The selector table is what lets the notification centre reach this C++ object: "heard:"
        // is looked up by name and run with the receiver as self. In "v@:@" the receiver and
        // selector come before the one explicit argument, so arguments()[0] is the notification.
        static const NSClassInfo info(
            "DuiDocumentControllerTestListener", &NSObject::Class(),
            {{"heard:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  static_cast<Listener *>(self)->names.push_back(n->name());
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    void Listen(const char *name)
    {
        NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("heard:"), name,
                                                           nullptr);
    }
    // The tests keep listeners on the stack, so the registration has to end with the object;
    // otherwise a later post would be delivered to a dead receiver.
    ~Listener() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    int Count(const std::string &name) const
    {
        // The same method hears each name passed to Listen, so the counts are told apart only by
        // the recorded name. Repeated posts are kept as separate entries.
        return (int)std::count(names.begin(), names.end(), name);
    }
    std::vector<std::string> names;
};

// One row of the URL table. An empty document marks a row that must fail; only then are code and
// message looked at. Rows that succeed leave those two out, and aggregate initialisation makes
// them 0 and empty.
struct NormalizeCase {
    const char *name;
    std::vector<std::string> dirs;   // made first
    std::vector<std::string> files;  // then these
    std::string url;                 // normalised
    std::string document;            // expected document path, "" on failure
    std::string config;              // expected configuration path
    long code;                       // expected error code on failure
    std::string message;             // expected message on failure ("@" stands for tmp)
};

TEST_F(DuiDocumentControllerTest, URLsNormaliseToOneDocumentAndItsConfiguration)
{
    // The rows fix the order of choice inside a bundle: the .rux named like the bundle wins over
    // the .cfg of that name, and another name is taken when it is the only candidate. They also
    // fix the codes: 1 for a missing path, 2 for a folder with an unknown extension, 3 for a file
    // with one, 4 for a bundle with no usable configuration file. Extensions are case sensitive,
    // so "X.RUX" gives 3. Where a.rux is listed under dirs it is a folder, which does not count as
    // a configuration.
    const NormalizeCase cases[] = {
        {"bundle", {}, {"a.ombrixvm/a.rux"}, "a.ombrixvm", "a.ombrixvm", "a.ombrixvm/a.rux"},
        {"its rux", {}, {"a.ombrixvm/a.rux"}, "a.ombrixvm/a.rux", "a.ombrixvm", "a.ombrixvm/a.rux"},
        {"rux before cfg",
         {},
         {"a.ombrixvm/a.cfg", "a.ombrixvm/a.rux"},
         "a.ombrixvm",
         "a.ombrixvm",
         "a.ombrixvm/a.rux"},
        {"primary cfg",
         {},
         {"a.ombrixvm/a.cfg"},
         "a.ombrixvm/a.cfg",
         "a.ombrixvm",
         "a.ombrixvm/a.cfg"},
        {"only other.cfg",
         {},
         {"a.ombrixvm/other.cfg"},
         "a.ombrixvm",
         "a.ombrixvm",
         "a.ombrixvm/other.cfg"},
        {"second rux is its own document",
         {},
         {"a.ombrixvm/a.rux", "a.ombrixvm/b.rux"},
         "a.ombrixvm/b.rux",
         "a.ombrixvm/b.rux",
         "a.ombrixvm/b.rux"},
        {"rux outside a bundle", {"vms"}, {"vms/x.rux"}, "vms/x.rux", "vms/x.rux", "vms/x.rux"},
        {"cfg outside a bundle", {}, {"x.cfg"}, "x.cfg", "x.cfg", "x.cfg"},
        {"directory as the only entry",
         {"a.ombrixvm/a.rux"},
         {},
         "a.ombrixvm",
         "",
         "",
         4,
         "Bundle \"@/a.ombrixvm\" is damaged and cannot be opened."},
        {"empty bundle",
         {"a.ombrixvm"},
         {},
         "a.ombrixvm",
         "",
         "",
         4,
         "Bundle \"@/a.ombrixvm\" is damaged and cannot be opened."},
        {"rux in a damaged bundle",
         {"a.ombrixvm/a.rux"},
         {"a.ombrixvm/z.txt"},
         "a.ombrixvm",
         "",
         "",
         4,
         "Bundle \"@/a.ombrixvm\" is damaged and cannot be opened."},
        {"vmbundle",
         {"a.vmbundle"},
         {},
         "a.vmbundle",
         "",
         "",
         2,
         "Unknown bundle type \"vmbundle\"."},
        {"plain folder", {"plain"}, {}, "plain", "", "", 2, "Unknown bundle type \"\"."},
        {"notes.txt", {}, {"notes.txt"}, "notes.txt", "", "", 3, "Unknown file type \"txt\"."},
        {"RUX", {}, {"X.RUX"}, "X.RUX", "", "", 3, "Unknown file type \"RUX\"."},
        {"missing", {}, {}, "gone.ombrixvm", "", "", 1, "\"@/gone.ombrixvm\" does not exist."},
    };
    for (const NormalizeCase &c : cases) {
        // A new folder for each row, because most rows reuse the name a.ombrixvm and files from an
        // earlier row would change which configuration is found.
        ombrix::test::TempDir dir;
        for (const std::string &d : c.dirs) {
            std::string path = dir.path();
            // The same prefix walk as the fixture's Dir, but below this row's folder. The loop has
            // no condition of its own; it ends at the component with no slash after it.
            for (size_t start = 0;;) {
                size_t slash = d.find('/', start);
                path = dir.file(d.substr(0, slash));
                mkdir(path.c_str(), 0755);
                if (slash == std::string::npos) {
                    break;
                }
                start = slash + 1;
            }
        }
        for (const std::string &f : c.files) {
            dir.write(f, "config.version = \"8\"\n");
        }
        // A marker value rather than null, so that the failure branch can tell "left alone" from
        // "set to null": a failed call must not write to the configuration output.
        NSString *rux = String("untouched");
        NSError *error = nullptr;
        NSString *document =
            DUIDocumentController::normalizeURL(String(dir.file(c.url)), &rux, &error);
        if (c.document.empty()) {
            EXPECT_EQ(nullptr, document) << c.name;
            EXPECT_EQ("untouched", rux->UTF8String()) << c.name;
            ASSERT_NE(nullptr, error) << c.name;
            EXPECT_EQ(DUIErrorDomain, error->domain()) << c.name;
            EXPECT_EQ(c.code, error->code()) << c.name;
            std::string message = c.message;
            // The folder's name is known only at run time, so the table writes "@" for it. With a
            // folder /tmp/x, "@/gone.ombrixvm" becomes /tmp/x/gone.ombrixvm. Only the first "@" is
            // replaced, so a message can hold one at most.
            if (size_t at = message.find('@'); at != std::string::npos) {
                message.replace(at, 1, dir.path());
            }
            EXPECT_EQ(message, error->localizedDescription()) << c.name;
            // The description is expected to be the error's only entry; adding another key to
            // userInfo fails here.
            EXPECT_EQ(1, error->userInfo()->count()) << c.name;
        } else {
            ASSERT_NE(nullptr, document) << c.name;
            EXPECT_EQ(dir.file(c.document), document->UTF8String()) << c.name;
            EXPECT_EQ(dir.file(c.config), rux->UTF8String()) << c.name;
            // Success must leave the error output as it was, since callers may test the error
            // instead of the result.
            EXPECT_EQ(nullptr, error) << c.name;
        }
        // Null outputs are allowed.
        EXPECT_EQ(c.document.empty(), DUIDocumentController::normalizeURL(
                                          String(dir.file(c.url)), nullptr, nullptr) == nullptr)
            << c.name;
    }
}

TEST_F(DuiDocumentControllerTest, HostileBundlesGiveTheirErrorsAndNoCrash)
{
    // Thousands of entries, none a configuration file but the last.
    Dir("big.ombrixvm");
    // None of these entries has a configuration extension, so the whole folder has to be searched
    // before the bundle can be called damaged.
    for (int i = 0; i < 3000; i++) {
        tmp.write("big.ombrixvm/entry" + std::to_string(i) + ".log", "");
    }
    NSError *error = nullptr;
    EXPECT_EQ(nullptr, DUIDocumentController::normalizeURL(String(tmp.file("big.ombrixvm")),
                                                           nullptr, &error));
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(4, error->code());
    // One usable entry is enough to turn the same bundle from damaged into valid. The file is
    // empty and is not named after the bundle, which shows that the choice rests on the entry's
    // name and type, not on its contents.
    tmp.write("big.ombrixvm/zz.rux", "");
    NSString *rux = nullptr;
    EXPECT_NE(nullptr,
              DUIDocumentController::normalizeURL(String(tmp.file("big.ombrixvm")), &rux, nullptr));
    EXPECT_EQ(tmp.file("big.ombrixvm/zz.rux"), rux->UTF8String());

    // A link loop and a dangling link are nothing; a link to a bundle opens it.
    ASSERT_EQ(0, symlink(tmp.file("loop.ombrixvm").c_str(), tmp.file("loop.ombrixvm").c_str()));
    ASSERT_EQ(0, symlink(tmp.file("nowhere").c_str(), tmp.file("dangling.rux").c_str()));
    // Existence is judged by where the link leads, so a link that never resolves gets code 1, like
    // a missing path, and not the code 3 or 4 its extension or type might suggest.
    for (const char *name : {"loop.ombrixvm", "dangling.rux"}) {
        error = nullptr;
        EXPECT_EQ(nullptr,
                  DUIDocumentController::normalizeURL(String(tmp.file(name)), nullptr, &error))
            << name;
        EXPECT_TRUE(error != nullptr && error->code() == 1) << name;
    }
    File("real.ombrixvm/real.rux");
    ASSERT_EQ(0, symlink(tmp.file("real.ombrixvm").c_str(), tmp.file("linked.ombrixvm").c_str()));
    rux = nullptr;
    EXPECT_NE(nullptr, DUIDocumentController::normalizeURL(String(tmp.file("linked.ombrixvm")),
                                                           &rux, nullptr));
    // The answer keeps the link's own path and is not resolved to real.ombrixvm. The file is
    // real.rux because the bundle, seen as "linked", holds no linked.rux. The null check is needed
    // because a failed EXPECT above does not stop the test.
    EXPECT_EQ(tmp.file("linked.ombrixvm/real.rux"), rux ? rux->UTF8String() : "");

    // A bundle whose configuration entry links to a folder, and an unreadable bundle.
    Dir("dirlink.ombrixvm");
    Dir("elsewhere");
    // The entry has the very name the bundle looks for first, but the link ends at a folder, so it
    // is passed over just like a real folder of that name and the bundle counts as damaged.
    ASSERT_EQ(0, symlink(tmp.file("elsewhere").c_str(),
                         tmp.file("dirlink.ombrixvm/dirlink.rux").c_str()));
    error = nullptr;
    EXPECT_EQ(nullptr, DUIDocumentController::normalizeURL(String(tmp.file("dirlink.ombrixvm")),
                                                           nullptr, &error));
    EXPECT_TRUE(error != nullptr && error->code() == 4);
    File("locked.ombrixvm/other.rux");
    chmod(tmp.file("locked.ombrixvm").c_str(), 0);
    // Root ignores the permission bits and could still list the folder, so the check makes sense
    // only for other users.
    if (geteuid() != 0) {
        error = nullptr;
        EXPECT_EQ(nullptr, DUIDocumentController::normalizeURL(String(tmp.file("locked.ombrixvm")),
                                                               nullptr, &error));
        EXPECT_TRUE(error != nullptr && error->code() == 4);
    }
    // The mode is put back because a folder with mode 0 cannot be listed or emptied by an ordinary
    // user, which would get in the way of removing the temporary folder.
    chmod(tmp.file("locked.ombrixvm").c_str(), 0755);

    // Names with odd characters are only names.
    File("we ird\n\"%s%n\".ombrixvm/we ird\n\"%s%n\".rux");
    // The name carries a newline, quotes and printf directives; using it as a format string
    // anywhere on this path would misread it.
    EXPECT_NE(nullptr, DUIDocumentController::normalizeURL(
                           String(tmp.file("we ird\n\"%s%n\".ombrixvm")), nullptr, nullptr));
    error = nullptr;
    EXPECT_EQ(nullptr, DUIDocumentController::normalizeURL(String(""), nullptr, &error));
    EXPECT_TRUE(error != nullptr && error->code() == 1);
    EXPECT_EQ(nullptr, DUIDocumentController::normalizeURL(nullptr, nullptr, nullptr));
}

TEST_F(DuiDocumentControllerTest, ABundleAndItsConfigurationAreOneOpenDocument)
{
    File("a.ombrixvm/a.rux");
    File("a.ombrixvm/b.rux");
    DUIDocumentController *controller = DUIDocumentController::sharedDocumentController();
    auto *document = new DUIDocument;
    // The document is stored under the bundle's path, the form normalizeURL gives. A lookup by
    // a.ombrixvm/a.rux therefore finds it, while b.rux normalises to itself and matches nothing,
    // although it lies in the same bundle.
    document->setFileURL(String(tmp.file("a.ombrixvm")));
    controller->addDocument(document);
    EXPECT_EQ(document, controller->documentForURL(String(tmp.file("a.ombrixvm"))));
    EXPECT_EQ(document, controller->documentForURL(String(tmp.file("a.ombrixvm/a.rux"))));
    EXPECT_EQ(nullptr, controller->documentForURL(String(tmp.file("a.ombrixvm/b.rux"))));
    EXPECT_EQ(nullptr, controller->documentForURL(String(tmp.file("missing.rux"))));
    // Closing the document also takes it out of the controller, so the lookup that worked above
    // now gives null.
    document->actualClose();
    EXPECT_EQ(nullptr, controller->documentForURL(String(tmp.file("a.ombrixvm"))));
}

// Before the application is ready an open is refused with code 5 and kept for later. A
// process is ready once: these start from a fresh one.
TEST_F(DuiDocumentControllerTest, AnOpenBeforeLaunchIsRefusedWithCodeFive)
{
    ombrix::test::InFreshProcess([&] {
        File("a.ombrixvm/a.rux");
        NSError *error = nullptr;
        // No launch notification has been posted in this process, so the call has to fail even
        // though the bundle is valid. The list checked at the end shows that a refused open leaves
        // no half-made document behind.
        EXPECT_EQ(nullptr,
                  DUIDocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
                      String(tmp.file("a.ombrixvm")), true, &error));
        ASSERT_NE(nullptr, error);
        EXPECT_EQ(5, error->code());
        EXPECT_EQ("Application is still initializing.", error->localizedDescription());
        EXPECT_TRUE(DUIDocumentController::sharedDocumentController()->documents().empty());
    });
}

// Held back until the application is ready, then opened; opening it again gives the same
// document and tells of it again.
TEST_F(DuiDocumentControllerTest, AnOpenBeforeLaunchRunsAtLaunchAndASecondOpenNotifiesAgain)
{
    ombrix::test::InFreshProcess([&] {
        ombrix::test::SandboxHome home;
        File("a.ombrixvm/a.rux");
        DUIDocumentController *controller = DUIDocumentController::sharedDocumentController();
        controller->finishInitialization();
        Listener listener;
        listener.Listen(DUIDocumentControllerNewDocumentNotification);
        NSError *error = nullptr;
        EXPECT_EQ(nullptr, controller->openDocumentWithContentsOfURL(String(tmp.file("a.ombrixvm")),
                                                                     true, &error));
        ASSERT_TRUE(error != nullptr && error->code() == 5);
        EXPECT_TRUE(controller->documents().empty());
        // Posting the launch notification by hand is what makes the controller ready. Delivery is
        // synchronous, so the held open has already run when the next line counts the documents,
        // with no run loop needed.
        NSNotificationCenter::defaultCenter()->postNotificationName(
            DUIControllerDidFinishLaunchingNotification, nullptr);
        ASSERT_EQ(1u, controller->documents().size());
        NSDocument *document = controller->documents()[0];
        EXPECT_EQ(tmp.file("a.ombrixvm"), document->fileURL()->UTF8String());
        EXPECT_EQ(1, listener.Count(DUIDocumentControllerNewDocumentNotification));
        ASSERT_FALSE(controller->recentDocumentURLs().empty());
        EXPECT_EQ(tmp.file("a.ombrixvm"), controller->recentDocumentURLs()[0]);
        // Replayed once only.
        NSNotificationCenter::defaultCenter()->postNotificationName(
            DUIControllerDidFinishLaunchingNotification, nullptr);
        // Still 1 after the second post: the held open was dropped once it had run. Otherwise it
        // would find its document again and notify, making the count 2.
        EXPECT_EQ(1, listener.Count(DUIDocumentControllerNewDocumentNotification));
        error = nullptr;
        // The second open names the configuration file instead of the bundle. Both normalise to
        // the same document, so the existing pointer comes back and the notification is posted
        // again, bringing the count to 2.
        EXPECT_EQ(document, controller->openDocumentWithContentsOfURL(
                                String(tmp.file("a.ombrixvm/a.rux")), true, false, &error));
        EXPECT_EQ(nullptr, error);
        EXPECT_EQ(2, listener.Count(DUIDocumentControllerNewDocumentNotification));
        static_cast<DUIDocument *>(document)->actualClose();
    });
}

TEST_F(DuiDocumentControllerTest, AnExistingBundleNameIsRefusedWithAnAlert)
{
    File("taken.ombrixvm/taken.rux");
    int alerts = 0;
    std::string text;
    {
        AppKitRecorder recorder;
        // The hook answers the alert from inside its own presentation, so the call that raised it
        // can return without a user.
        recorder.onPresent([&](const AppKitPresentation &p, NSWindow *) {
            alerts++;
            // A std::string must not be built from a null pointer, so an alert without a message
            // is recorded as empty text.
            text = p.message != nullptr ? p.message : "";
            AppKit_Answer(p.window, NSAlertFirstButtonReturn, false, nullptr);
        });
        // The name may come with or without the extension: "taken" and "taken.ombrixvm" both meet
        // the same folder, which gives the two alerts counted below. "free" matches nothing and
        // raises none.
        EXPECT_TRUE(
            DUIDocumentController::alertIfBundleExistsAtPath(String(tmp.path()), String("taken")));
        EXPECT_TRUE(DUIDocumentController::alertIfBundleExistsAtPath(String(tmp.path()),
                                                                     String("taken.ombrixvm")));
        EXPECT_FALSE(
            DUIDocumentController::alertIfBundleExistsAtPath(String(tmp.path()), String("free")));
    }
    EXPECT_EQ(2, alerts);
    EXPECT_EQ("A file with that name already exists.", text);
}

// A delegate whose review selector takes the context or not.
class Reviewer : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // Both selectors take the sender first and the flag second; only the first has room for
        // the context, the "^v" at the end of its signature. The shorter one records how many
        // arguments arrived, so a test can see that no context was passed to it.
        static const NSClassInfo info("DuiDocumentControllerTestReviewer", &NSObject::Class(),
                                      {{"reviewed:all:context:", "v@:@c^v",
                                        [](id self, NSInvocation &inv) {
                                            auto *r = static_cast<Reviewer *>(self);
                                            r->calls++;
                                            r->all = inv.arguments()[1].integer != 0;
                                            // The pointer travels in the integer field of the
                                            // argument and is cast back at the same width.
                                            r->context =
                                                (void *)(intptr_t)inv.arguments()[2].integer;
                                            return NSArgument();
                                        }},
                                       {"reviewed:all:", "v@:@c", [](id self, NSInvocation &inv) {
                                            auto *r = static_cast<Reviewer *>(self);
                                            r->calls++;
                                            r->all = inv.arguments()[1].integer != 0;
                                            r->arguments = inv.arguments().size();
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int calls = 0;
    bool all = false;
    void *context = nullptr;
    size_t arguments = 0;
};

TEST_F(DuiDocumentControllerTest, ReviewNeverAlertsAndReportsYes)
{
    int presentations = 0;
    AppKitRecorder recorder;
    recorder.onPresent([&](const AppKitPresentation &, NSWindow *) { presentations++; });
    Reviewer reviewer;
    // Only the address matters: it serves as a token that must come back unchanged, and its value
    // is not read here.
    int context = 0;
    DUIDocumentController *controller = DUIDocumentController::sharedDocumentController();
    controller->reviewUnsavedDocumentsWithAlertTitle(
        String("Quit"), true, &reviewer, sel_registerName("reviewed:all:context:"), &context);
    // The answer is expected before the review call returns, so nothing runs the loop between the
    // call and this check.
    EXPECT_EQ(1, reviewer.calls);
    EXPECT_TRUE(reviewer.all);
    EXPECT_EQ(&context, reviewer.context);
    controller->reviewUnsavedDocumentsWithAlertTitle(String("Quit"), false, &reviewer,
                                                     sel_registerName("reviewed:all:"), &context);
    EXPECT_EQ(2, reviewer.calls);
    // The same context was given to both reviews, yet this selector must receive two arguments:
    // the number passed follows the selector's own parameters.
    EXPECT_EQ(2u, reviewer.arguments);
    EXPECT_EQ(0, presentations);
}

TEST_F(DuiDocumentControllerTest, DraggableExtensionsAndEjectNumbers)
{
    NSArray *extensions =
        DUIDocumentController::sharedDocumentController()->draggableDocumentPathExtensions();
    // An ASSERT, because the loop below indexes three entries. They are compared by position, so
    // their order is fixed as well.
    ASSERT_EQ(3, extensions->count());
    const char *expected[] = {"ombrixvm", "rux", "cfg"};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(expected[i], static_cast<NSString *>(extensions->objectAtIndex(i))->UTF8String());
    }
    // No running VM holds a drive; other drive numbers are ignored.
    for (int number : {0, 1, 2, 3, -1}) {
        EXPECT_FALSE(
            DUIDocumentController::sharedDocumentController()->handleEjectForHostCDROMNumber(
                number))
            << number;
    }
}

TEST_F(DuiDocumentControllerTest, ClosingAllWithNoDocumentsStillNotifies)
{
    Listener listener;
    listener.Listen(DUIDocumentControllerAllDocumentsWindowsClosedNotification);
    DUIDocumentController *controller = DUIDocumentController::sharedDocumentController();
    controller->closeAllDocuments();
    EXPECT_EQ(1, listener.Count(DUIDocumentControllerAllDocumentsWindowsClosedNotification));
    EXPECT_FALSE(controller->isDocumentClosePending());
}

// A window controller that answers the close question one loop pass later (from a timer), as
// a settings window asking its user would; it records whether the close-all was pending.
class LateWindowController : public NSWindowController {
public:
    static const NSClassInfo &Class()
    {
        // The question is only stored when it arrives: delegate, selector and context are kept,
        // and "answer:" later uses them to build the reply. The close-all therefore cannot get its
        // answer on the call stack of the question and has to let the run loop turn.
        static const NSClassInfo info(
            "DuiDocumentControllerTestLateWindowController", &NSWindowController::Class(),
            {{"canCloseWindowControllerWithDelegate:shouldCloseSelector:contextInfo:", "v@:@:^v",
              [](id self, NSInvocation &inv) {
                  auto *c = static_cast<LateWindowController *>(self);
                  c->asked++;
                  c->delegate = inv.arguments()[0].object;
                  c->selector = (SEL)(intptr_t)inv.arguments()[1].integer;
                  c->context = inv.arguments()[2].integer;
                  // Read while the question is being asked, because the flag is false again by the
                  // time closeAllDocuments returns.
                  c->pendingWhenAsked =
                      DUIDocumentController::sharedDocumentController()->isDocumentClosePending();
                  // Even a delay of 0 goes through a timer, so the answer comes on a later pass of
                  // the loop and not inside this call.
                  NSObject_PerformSelectorAfterDelay(c, sel_registerName("answer:"), nullptr, 0);
                  return NSArgument();
              }},
             {"answer:", "v@:@", [](id self, NSInvocation &) {
                  auto *c = static_cast<LateWindowController *>(self);
                  // The reply passes this controller, the decision and the context in the order
                  // the delegate's selector expects. The context goes back exactly as received, so
                  // the asker can recognise its own request.
                  NSInvocation reply(c->selector,
                                     {NSArgument::Object(c), NSArgument::Integer(c->agree),
                                      NSArgument::Integer(c->context)});
                  reply.invokeWithTarget(c->delegate);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    bool agree = true;
    int asked = 0;
    bool pendingWhenAsked = false;
    id delegate = nullptr;
    SEL selector = nullptr;
    int64 context = 0;
};

TEST_F(DuiDocumentControllerTest, CloseAllWaitsInANestedLoopAndStopsAtARefusal)
{
    // In the refusal case the first document's windows close, yet both documents remain and no
    // notification is posted: documents are closed only in the second pass, which is not reached
    // unless each window agreed in the first.
    struct Case {
        const char *name;
        bool secondAgrees;
        int closedNotifications;
        size_t documentsLeft;
    } cases[] = {
        {"both agree", true, 1, 0},
        {"second refuses", false, 0, 2},
    };
    for (const Case &c : cases) {
        // The log capture and the listener are made anew for each case, so the counts below start
        // from zero.
        ombrix::test::LogCapture log;
        Listener listener;
        listener.Listen(DUIDocumentControllerAllDocumentsWindowsClosedNotification);
        listener.Listen(DUIDocumentWillCloseAllWindowsNotification);
        DUIDocumentController *controller = DUIDocumentController::sharedDocumentController();
        std::vector<DUIDocument *> documents;
        std::vector<LateWindowController *> windows;
        for (int i = 0; i < 2; i++) {
            auto *document = new DUIDocument;
            auto *window = new LateWindowController;
            window->initWithWindowNibName("late");
            // The first window agrees in both cases, so a refusal always comes after one document
            // has already let its windows go.
            window->agree = i == 0 || c.secondAgrees;
            document->addWindowController(window);
            // The window has to be on screen first, or the visibility checks at the end could not
            // tell a closed window from one that was never shown.
            window->window()->makeKeyAndOrderFront(nullptr);
            // Drops the reference from new; from here the document holds the window controller.
            window->release();
            documents.push_back(document);
            windows.push_back(window);
        }
        // The test never calls addDocument, so a count of 2 also shows that documents set up this
        // way are registered with the controller.
        ASSERT_EQ(2u, controller->documents().size()) << c.name;
        // An extra reference keeps each window controller alive after its document lets go of it,
        // since its fields and window are read after the close-all.
        for (LateWindowController *w : windows) {
            w->retain();
        }
        // Returns only after the late answers have come in through the nested loop, so the checks
        // can follow at once. The pending flag must be cleared after a refusal as well as after a
        // full close.
        controller->closeAllDocuments();
        EXPECT_FALSE(controller->isDocumentClosePending()) << c.name;
        EXPECT_TRUE(windows[0]->pendingWhenAsked) << c.name;
        EXPECT_EQ(c.closedNotifications,
                  listener.Count(DUIDocumentControllerAllDocumentsWindowsClosedNotification))
            << c.name;
        EXPECT_EQ(c.documentsLeft, controller->documents().size()) << c.name;
        // The text must match in full, with its closing newline, and appear once for the refusal
        // and not at all when both agree.
        EXPECT_EQ(c.secondAgrees ? 0 : 1, log.count("-[DUIDocumentController "
                                                    "tearDownDocuments:shouldCloseDocumentAndVM:] "
                                                    "close doc failed\n"))
            << c.name;
        // A refusal leaves the refusing window open; the first one's windows closed.
        EXPECT_FALSE(windows[0]->window()->isVisible()) << c.name;
        EXPECT_EQ(!c.secondAgrees, windows[1]->window()->isVisible()) << c.name;
        for (LateWindowController *w : windows) {
            w->release();
        }
        // After a refusal both documents are still registered. SetUp runs once per test and not
        // per case, so without this a case added after that one would start with 2 documents and
        // fail its count.
        for (DUIDocument *d : documents) {
            d->actualClose();
        }
    }
}

}  // namespace
