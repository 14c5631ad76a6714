// The sheet for host files a guest application cannot reach, on a document whose VM the host
// services manage: which sheet the files' places choose, what each button hands the caller
// (sharing the home folder stored in the ".rux" and the files mapped into it), a second run
// while a sheet is up, the sharing settings opened through the document's actions, and
// hostile path lists.
#include <string>
#include <vector>

#include "appKitControls.h"
#include "appKitTableView.h"
#include "appKitWindow.h"
#include "duiAction.h"
#include "duiHostMgr.h"
#include "duiVMSharedFolderProxy.h"
#include "duiVMSharedFolders.h"
#include "foundationText.h"
#include "ruxDiff.h"
#include "scriptedUser.h"
#include "vmDocumentActionController.h"
#include "vmDocumentHome.h"
#include "vmGHIFileDialogController.h"

using ns::String;

namespace {

std::string Text(id value)
{
    // Null and objects that are not strings both read "(nil)", so a wrong type shows up as a
    // failed comparison and not as a crash.
    auto *text = dynamic_cast<NSString *>(value);
    return text != nullptr ? text->UTF8String() : "(nil)";
}

NSArray *Paths(const std::vector<std::string> &paths)
{
    // An empty list gives an empty array, not null; the dialog is thus always handed two arrays.
    NSMutableArray *array = NSMutableArray::array();
    for (const std::string &path : paths) {
        array->addObject(String(path));
    }
    return array;
}

std::vector<std::string> Strings(NSArray *array)
{
    std::vector<std::string> strings;
    // A null array reads as no strings, so the tests accept either null or an empty array where a
    // callback has no files.
    for (CFIndex i = 0; array != nullptr && i < array->count(); i++) {
        strings.push_back(Text(array->objectAtIndex(i)));
    }
    return strings;
}

// The caller: records each callback.
class Caller : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // The type string gives the callback's shape: no result, then an int code, the array of
        // files and a 64-bit integer that carries the context pointer.
        static const NSClassInfo info(
            "VMGHIFileDialogControllerTestCaller", &NSObject::Class(),
            {{"dialogDone:files:context:", "v@:i@q", [](id self, NSInvocation &inv) {
                  // The file names are copied out while the callback runs, so the records stay
                  // valid whatever happens to the array afterwards.
                  static_cast<Caller *>(self)->calls.push_back(
                      {(int)inv.arguments()[0].integer,
                       Strings(dynamic_cast<NSArray *>(inv.arguments()[1].object)),
                       (void *)(intptr_t)inv.arguments()[2].integer});
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    static SEL Done() { return sel_registerName("dialogDone:files:context:"); }
    struct Call {
        int code;
        std::vector<std::string> files;
        void *context;
    };
    std::vector<Call> calls;
};

// Stands for the settings window: the document's actions hand it the category.
class SettingsDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // Answers this one selector and no other, which is enough for the sharing settings to be
        // asked for.
        static const NSClassInfo info(
            "VMGHIFileDialogControllerTestSettings", &NSObject::Class(),
            {{"delegateShowSettingsForCategory:", "v@:@", [](id self, NSInvocation &inv) {
                  static_cast<SettingsDelegate *>(self)->categories.push_back(
                      Text(inv.arguments()[0].object));
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> categories;
};

// Only its address matters: a callback has to bring back the same pointer the run was given.
int gContext;

class VMGHIFileDialogControllerTest : public VMDocumentTest {
protected:
    void SetUp() override
    {
        VMDocumentTest::SetUp();
        hostMgr = (new DUIHostMgr)->init();
        // Has to come before StartDocument, for the VM to be opened through this host manager.
        cui::SetHostMgr(hostMgr->adaptedHostMgr());
        // The extra configuration is empty: no shared folder is defined, so a share of the home
        // folder found later was made by the test's own run.
        StartDocument("vm1", {}, "");
        CompleteOpen(document);
        dialog = (new VMGHIFileDialogController)->initWithDocument(document);
        // Read after the base SetUp, as the tests expect the files that HomeFile writes below
        // home.dir() to lie under this path.
        homePath = getenv("HOME");
    }
    void TearDown() override
    {
        // The test that powers the VM on leaves it in state 1, so it is brought to state 2 before
        // the document goes. vm is checked because SetUp may have stopped early.
        if (vm != nullptr && vm->powerState() == 1) {
            vm->setPowerState(2, false);
            Reaches(2);
        }
        VMDocumentTest::TearDown();
    }
    void BeforeHomeTearDown() override
    {
        // Released while the document it was made for still exists, and before the host managers
        // are exchanged.
        NSRelease(dialog);
        cui::SetHostMgr(hosts.get());
        NSRelease(hostMgr);
    }
    // A file below the home folder, made.
    std::string HomeFile(const std::string &rel) { return home.dir().write(rel, rel); }
    void Run(const std::vector<std::string> &mapped, const std::vector<std::string> &unmapped)
    {
        // The lists are set before the run, which picks its sheet from where the unmapped files
        // lie.
        dialog->setMappedFiles(Paths(mapped), Paths(unmapped));
        dialog->runDialogWithCallbackTarget(&caller, Caller::Done(), &gContext);
    }
    // The shown sheet's button of that title, clicked by the user.
    bool Click(const std::string &title) { return user.clickButton(dialog->dlgWindow(), title); }
    bool Answered(size_t n)
    {
        // Counts all calls since the last clear, so a test that runs the dialog twice either
        // clears the records or waits for 2.
        return Wait([&] { return caller.calls.size() >= n; });
    }
    DUIVMSharedFolderProxy *HomeShare()
    {
        // Null as long as the home folder is not shared, which the Cancel and Skip cases rely on.
        return vm->sharedFolders()->customSharedFolderForPath(String(homePath));
    }

    DUIHostMgr *hostMgr = nullptr;
    VMGHIFileDialogController *dialog = nullptr;
    ScriptedUser user;
    Caller caller;
    std::string homePath;
};

TEST_F(VMGHIFileDialogControllerTest, TheFilesPlacesChooseTheSheet)
{
    const std::string a = HomeFile("Documents/a.txt");
    const std::string b = HomeFile("b.rtf");
    const std::string c = HomeFile("Pictures/deep/c.png");
    // The home sheet needs every listed file to be below the home folder; one outside is enough
    // for the other sheet. With a home of "/home/bob", the sibling case is "/home/bobby/x.txt",
    // which a bare prefix comparison would wrongly accept. With no files there is none outside, so
    // the home sheet is chosen.
    const struct {
        const char *what;
        std::vector<std::string> unmapped;
        bool home;
    } cases[] = {
        {"three under home", {a, b, c}, true},
        {"one outside", {a, "/srv/data/report.txt", c}, false},
        // A sibling whose name starts with the home folder's is not inside it.
        {"a longer sibling", {a, homePath + "by/x.txt"}, false},
        {"through ..", {homePath + "/../elsewhere/x.txt"}, false},
        {"nothing listed", {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Hides the fixture's user inside the loop and is asked below for the one sheet still
        // waiting. Click is a fixture method and goes on using the fixture's own user.
        ScriptedUser user;
        Run({}, c.unmapped);
        ASSERT_TRUE(dialog->inProgress());
        NSWindow *expected = c.home ? dialog->multiMultiHome() : dialog->multiMultiNoHome();
        EXPECT_EQ(expected, dialog->dlgWindow());
        ASSERT_EQ(1u, user.unanswered().size()) << "presented";
        const std::string shown = ScriptedUser::dumpWindow(dialog->dlgWindow());
        // The sharing button has to be absent from the other sheet, since sharing the home folder
        // could not reach a file outside it.
        EXPECT_EQ(c.home, shown.find("Share Home Folder") != std::string::npos) << shown;
        EXPECT_NE(std::string::npos, shown.find("Skip")) << shown;
        NSTableView *table = c.home ? dialog->homeTableView() : dialog->noHomeTableView();
        ASSERT_EQ((long)c.unmapped.size(), table->numberOfRows());
        // An empty list has no row 0 to look at.
        if (!c.unmapped.empty()) {
            const std::string &first = c.unmapped[0];
            // The path is split at its last slash: "/srv/data/report.txt" would show "report.txt"
            // and "/srv/data". The directory is shown as given, so in the ".." case it keeps its
            // dots.
            const size_t slash = first.rfind('/');
            EXPECT_EQ(
                first.substr(slash + 1),
                Text(table->objectValueForCell(table->tableColumnWithIdentifier("basename"), 0)));
            EXPECT_EQ(
                first.substr(0, slash),
                Text(table->objectValueForCell(table->tableColumnWithIdentifier("directory"), 0)));
            EXPECT_NE(nullptr,
                      table->objectValueForCell(table->tableColumnWithIdentifier("icon"), 0));
        }
        // Each pass has to close its sheet, because a run started while one is up is refused.
        ASSERT_TRUE(Click("Cancel"));
        ASSERT_TRUE(Answered(1));
        EXPECT_FALSE(dialog->inProgress());
        // Without this the next pass's Answered(1) would be satisfied by the old call.
        caller.calls.clear();
    }
}

TEST_F(VMGHIFileDialogControllerTest, EachButtonsResult)
{
    const std::string a = HomeFile("Documents/a.txt");
    const std::string b = HomeFile("b.rtf");
    const std::string c = HomeFile("Pictures/c.png");
    // The configuration has no share called Work; these entries stand for files mapped earlier and
    // are expected back unchanged and in the same order.
    const std::vector<std::string> before = {"x-ombrix-share://Work/plan.txt",
                                             "x-ombrix-share://Work/notes.txt"};
    // Cancel hands back no files even though two were already mapped, while Skip keeps those two
    // and drops the unmapped ones.
    const struct {
        const char *button;
        int code;
        std::vector<std::string> files;
    } cases[] = {
        {"Cancel", 3, {}},
        {"Skip", 2, before},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.button);
        caller.calls.clear();
        Run(before, {a, b, c});
        ASSERT_TRUE(Click(t.button));
        ASSERT_TRUE(Answered(1));
        EXPECT_EQ(t.code, caller.calls[0].code);
        EXPECT_EQ(t.files, caller.calls[0].files);
        EXPECT_EQ(&gContext, caller.calls[0].context);
        EXPECT_FALSE(dialog->inProgress());
        // Neither button may share the folder as a side effect, although the sheet offered to.
        EXPECT_EQ(nullptr, HomeShare()) << "nothing shared";
    }
}

// A sheet the window server answers ends the run with its code; the next run shows its sheet
// again.
TEST_F(VMGHIFileDialogControllerTest, ASheetTheWindowServerAnswersEndsTheRun)
{
    const std::string a = HomeFile("a.txt");
    // Set before the run, so the sheet is answered when it is presented and no button is clicked.
    // Code 2 then has the same outcome as Skip: the mapped file is handed back.
    user.answerWithCode(2);
    Run({"x-ombrix-share://Work/plan.txt"}, {a});
    ASSERT_TRUE(Answered(1));
    EXPECT_EQ(2, caller.calls[0].code);
    EXPECT_EQ((std::vector<std::string>{"x-ombrix-share://Work/plan.txt"}), caller.calls[0].files);
    EXPECT_FALSE(dialog->inProgress());
    // The sheet has to stay up this time, as the click needs its button.
    Run({}, {a});
    ASSERT_TRUE(Click("Cancel"));
    // The first call is still recorded, so this waits for the second one.
    ASSERT_TRUE(Answered(2));
    EXPECT_EQ(3, caller.calls[1].code);
}

// Sharing the home folder stores it in the VM's configuration and maps every listed file into
// it, in list order, after the files mapped before.
TEST_F(VMGHIFileDialogControllerTest, SharingTheHomeFolderMapsEveryFile)
{
    const std::vector<std::string> rels = {"Documents/a.txt", "b.rtf", "Pictures/c.png"};
    std::vector<std::string> paths;
    for (const std::string &rel : rels) {
        paths.push_back(HomeFile(rel));
    }
    Run({"x-ombrix-share://Work/plan.txt"}, paths);
    ASSERT_TRUE(Click("Share Home Folder"));
    ASSERT_TRUE(Answered(1));
    EXPECT_EQ(1, caller.calls[0].code);
    DUIVMSharedFolderProxy *share = HomeShare();
    ASSERT_NE(nullptr, share);
    // The name is chosen when the share is made, so it is read from the new share and not written
    // into the expectations.
    const std::string name = share->key()->UTF8String();
    std::vector<std::string> expected = {"x-ombrix-share://Work/plan.txt"};
    for (const std::string &rel : rels) {
        expected.push_back("x-ombrix-share://" + name + "/" + rel);
    }
    EXPECT_EQ(expected, caller.calls[0].files);
    for (size_t i = 0; i < paths.size(); i++) {
        // Turns each URL back into its host path. Entry 0 is the file mapped before, so paths[0]
        // belongs to expected[1].
        EXPECT_EQ(paths[i], Text(vm->sharedFolders()->pathFromShareURL(String(expected[i + 1]))));
    }
    // The share is stored, enabled, with sharing turned on.
    ombrix::test::RuxEntries rux = ombrix::test::ReadRux(bundle.cfgPath);
    bool stored = false;
    for (const auto &entry : rux) {
        // The share's number is not assumed; its entry is found by the home path as value.
        // "sharedFolder0.hostPath" would give the prefix "sharedFolder0", under which the other
        // two settings are looked up.
        if (entry.second == homePath && entry.first.find(".hostPath") != std::string::npos) {
            const std::string prefix = entry.first.substr(0, entry.first.find(".hostPath"));
            EXPECT_EQ("TRUE", rux[prefix + ".enabled"]);
            EXPECT_EQ(name, rux[prefix + ".guestName"]);
            stored = true;
        }
    }
    // Without this flag the loop would pass even if no entry named the home folder.
    EXPECT_TRUE(stored);
    // The setting is stored negated: "FALSE" for disable means that sharing is on.
    EXPECT_EQ("FALSE", rux["isolation.tools.hgfs.disable"]);
    EXPECT_FALSE(dialog->inProgress());
    EXPECT_TRUE(dialog->unmappedFiles().empty());
}

// A listed file the new share does not hold (gone from the disk) stays unmapped: the others
// are mapped and the run ends as a skip.
TEST_F(VMGHIFileDialogControllerTest, AFileThatDoesNotMapStaysUnmapped)
{
    const std::string a = HomeFile("a.txt");
    // Never written, yet its path lies below the home folder, so the sheet that offers sharing is
    // still the one chosen.
    const std::string gone = homePath + "/gone.txt";
    const std::string b = HomeFile("b.txt");
    Run({}, {a, gone, b});
    ASSERT_EQ(dialog->multiMultiHome(), dialog->dlgWindow());
    ASSERT_TRUE(Click("Share Home Folder"));
    ASSERT_TRUE(Answered(1));
    // Code 1 stands for every file mapped; one left over is enough to turn it into 2, although the
    // share itself was made.
    EXPECT_EQ(2, caller.calls[0].code);
    const std::string name = HomeShare()->key()->UTF8String();
    // The missing file sits between the other two in the list, so this also shows that mapping
    // goes on after a failure and keeps the order.
    EXPECT_EQ((std::vector<std::string>{"x-ombrix-share://" + name + "/a.txt",
                                        "x-ombrix-share://" + name + "/b.txt"}),
              caller.calls[0].files);
}

// The VM refuses the configuration change: the run ends as a skip with the files mapped before.
TEST_F(VMGHIFileDialogControllerTest, ARefusedShareEndsAsASkip)
{
    // Put in the configuration before the VM is started, so that the VM process runs with the
    // refusal from the beginning.
    ASSERT_EQ(DUDO_S_OK, SetVMSwitches(bundle.cfgPath, {"ombrix.test.cfgRefuse=msg.test.refused"}));
    // The VM has to run for this case, as it is the running VM that turns the change down.
    vm->setPowerState(1, false);
    ASSERT_TRUE(Reaches(1));
    Run({"x-ombrix-share://Work/plan.txt"}, {HomeFile("a.txt")});
    ASSERT_TRUE(Click("Share Home Folder"));
    ASSERT_TRUE(Answered(1));
    EXPECT_EQ(2, caller.calls[0].code);
    // The file exists and would have mapped, so its absence here comes from the refused share
    // alone.
    EXPECT_EQ((std::vector<std::string>{"x-ombrix-share://Work/plan.txt"}), caller.calls[0].files);
    EXPECT_FALSE(dialog->inProgress());
    // Looks at every stored value, since a share could have been written under any number.
    for (const auto &entry : ombrix::test::ReadRux(bundle.cfgPath)) {
        EXPECT_NE(homePath, entry.second) << entry.first << ": nothing stored";
    }
}

TEST_F(VMGHIFileDialogControllerTest, ASecondRunWhileTheSheetIsUpIsRefusedAtOnce)
{
    const std::string a = HomeFile("a.txt");
    Run({"x-ombrix-share://Work/plan.txt"}, {a});
    ASSERT_TRUE(dialog->inProgress());
    Caller second;
    // Never read; its address only tells the second run's context from the first one's.
    int otherContext;
    // Handing over new lists while the sheet is up must not disturb the run in progress, whose
    // table is checked below.
    dialog->setMappedFiles(Paths({"x-ombrix-share://Work/other.txt"}), Paths({}));
    dialog->runDialogWithCallbackTarget(&second, Caller::Done(), &otherContext);
    // There is no waiting here: the refusal reaches the second caller before the run method
    // returns. It is code 3 without files, the same as a cancel, so even the mapped other.txt is
    // not handed back.
    ASSERT_EQ(1u, second.calls.size());
    EXPECT_EQ(3, second.calls[0].code);
    EXPECT_TRUE(second.calls[0].files.empty());
    EXPECT_EQ(&otherContext, second.calls[0].context);
    // The refusal goes to the second caller only; the first is still waiting for its answer.
    EXPECT_TRUE(caller.calls.empty());
    // The first run goes on with its own lists.
    EXPECT_EQ(1L, dialog->homeTableView()->numberOfRows());
    ASSERT_TRUE(Click("Skip"));
    ASSERT_TRUE(Answered(1));
    // Skip brings back plan.txt and not other.txt, so the first run kept its own mapped list too.
    EXPECT_EQ((std::vector<std::string>{"x-ombrix-share://Work/plan.txt"}), caller.calls[0].files);
}

TEST_F(VMGHIFileDialogControllerTest, OpenSharedFoldersCancelsAndShowsTheSharingSettings)
{
    SettingsDelegate settings;
    auto *actions = (new VMDocumentActionController)->initWithDocument(document, &settings);
    // The dialog has no link to the settings delegate. It goes through the document, which has to
    // find these actions there before the button is clicked.
    document->pushActionController(actions);
    actions->release();
    // A path outside the home folder is needed to get the sheet with the "Open Shared Folders..."
    // button.
    Run({"x-ombrix-share://Work/plan.txt"}, {"/srv/data/report.txt"});
    ASSERT_EQ(dialog->multiMultiNoHome(), dialog->dlgWindow());
    ASSERT_TRUE(Click("Open Shared Folders..."));
    ASSERT_TRUE(Answered(1));
    // The button ends the run like Cancel: code 3 and no files, although one was already mapped.
    EXPECT_EQ(3, caller.calls[0].code);
    EXPECT_TRUE(caller.calls[0].files.empty());
    EXPECT_EQ(std::vector<std::string>{"SHARING"}, settings.categories);
}

// No fixture is needed, as the home folder is passed in as text and these paths are not created
// first.
TEST(VMGHIPathIsInHomeFolder, WholeComponentsOfAnAbsolutePath)
{
    // The home folder itself counts as inside. "/home/bobby" shares the letters but its second
    // component is "bobby", not "bob". A "." or ".." component is refused wherever it stands, even
    // in "/home/bob/./a.txt", which would resolve to a file inside. Relative and empty paths are
    // never inside.
    const struct {
        const char *path;
        bool inside;
    } cases[] = {
        {"/home/bob/a.txt", true},
        {"/home/bob/deep/er/a", true},
        {"/home/bob", true},
        {"/home/bobby/a.txt", false},
        {"/home/bo", false},
        {"/home/bob/../alice/a.txt", false},
        {"/home/bob/./a.txt", false},
        {"/home/bob/..", false},
        {"home/bob/a.txt", false},
        {"a.txt", false},
        {"", false},
        {"/", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.inside, VMGHIPathIsInHomeFolder(c.path, "/home/bob")) << c.path;
    }
}

// Hostile lists: the sheet takes them all and sharing maps none of them into the share.
TEST_F(VMGHIFileDialogControllerTest, HostileListsEndWithTheirCodes)
{
    std::vector<std::string> many;
    for (int i = 0; i < 10000; i++) {
        // By their text these all lie below the home folder, so the home sheet is chosen although
        // none of them exists.
        many.push_back(homePath + "/missing/" + std::to_string(i));
    }
    // The big list comes first and leaves the home folder shared. The later cases do not depend on
    // that, because their paths alone rule out the home sheet: empty and relative ones are not
    // absolute, and the last contains "..".
    const struct {
        const char *what;
        std::vector<std::string> unmapped;
        bool home;
        const char *button;
        int code;
    } cases[] = {
        {"10,000 missing files", many, true, "Share Home Folder", 2},
        {"empty paths", {"", ""}, false, "Skip", 2},
        {"relative paths", {"a.txt", "../b.txt"}, false, "Cancel", 3},
        {"through ..", {homePath + "/../../etc/passwd"}, false, "Skip", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The records are cleared for each case, so Answered(1) waits for this run's callback.
        caller.calls.clear();
        Run({}, c.unmapped);
        NSWindow *expected = c.home ? dialog->multiMultiHome() : dialog->multiMultiNoHome();
        // Fatal, because the button named in the case may not be on the other sheet.
        ASSERT_EQ(expected, dialog->dlgWindow());
        ASSERT_TRUE(Click(c.button));
        ASSERT_TRUE(Answered(1));
        EXPECT_EQ(c.code, caller.calls[0].code);
        // Nothing was mapped before any of these runs, so a file here could only be one the dialog
        // had mapped from the list. In the first case that also means the sharing went through
        // without a single URL for the 10,000 missing files, hence code 2.
        EXPECT_TRUE(caller.calls[0].files.empty());
    }
}

}  // namespace
