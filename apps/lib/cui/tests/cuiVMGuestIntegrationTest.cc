// Guest-host integration of the guest aspect against the VM process stand-in (peers/rux): the
// commands below "rux/ghIntegration/cmd/##/" as the stand-in receives them, the results it
// answers with as the callers get them, and what the guest publishes (launch-menu changes,
// host shell action requests).
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cuiGlobal.h"
#include "cuiRunningVMFixture.h"
#include "cuiVMGuestDUDO.h"

namespace {

using cui::GuestApp;
using cui::VMGuest;

// Drives the guest aspect against a scripted VM process and checks both ends of the exchange: the
// line the process logs for a command and the callback its caller gets. Start sets up the VM with
// the test's switches, creates the aspect and powers on, in that order; the last test takes these
// steps itself because it has signals to connect in between. Callbacks usually write into an
// Outcome, and Ends runs until one of them has fired. Sent and Inputs then turn the log into
// something that can be compared. Scripted answers and published guest state both come in as
// switches, so they are fixed before power-on.
class CuiVMGuestIntegrationTest : public CuiRunningVMTest {
protected:
    void TearDown() override
    {
        // The aspect goes before the fixture is torn down. A test that left early on a failed
        // assertion may have commands pending whose callbacks refer to its destroyed locals, and
        // an answer to a destroyed aspect reaches no callback, as
        // AnswersOfADestroyedAspectReachNobody checks.
        guest.reset();
        CuiRunningVMTest::TearDown();
    }
    // The aspect exists before the VM runs, so that it hears what the stand-in publishes.
    void Start(const std::vector<std::string> &switches)
    {
        // A fatal assertion leaves only the function it stands in, so both steps are wrapped here
        // and callers wrap Start in turn. Otherwise a test would go on with a null guest after a
        // failed ManageVM.
        ASSERT_NO_FATAL_FAILURE(ManageVM(switches));
        guest = std::make_unique<cui::VMGuestDUDO>(cui::NewCtx(), utf::string(vmRoot.c_str()));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
    }
    // What became of one command. Success and abort have separate flags so that a test can tell
    // which callback fired. The callbacks hold it by reference, so it has to outlive the command;
    // use a fresh one for each command, as nothing resets the flags.
    struct Outcome {
        bool done = false;
        bool aborted = false;
        bool cancelled = false;
        std::string error;
    };
    // Builds the abort callback only; the success callback is written by each test, which must set
    // done itself or Ends will not see the success.
    cui::AbortSlot AbortInto(Outcome &o)
    {
        return [&o](bool cancelled, const cui::Error &e) {
            o.aborted = true;
            o.cancelled = cancelled;
            o.error = e.what();
        };
    }
    // True means that an answer came, not that it was a good one: an abort ends the wait too, so
    // callers check done or aborted afterwards.
    bool Ends(Outcome &o)
    {
        return RunUntil([&] { return o.done || o.aborted; });
    }
    // The stand-in's log lines of the integration command op.
    std::vector<std::string> Sent(const std::string &op)
    {
        std::vector<std::string> lines;
        for (const std::string &line : ReadLines(logPath)) {
            // The compared length is "ghi " plus op plus one space, hence op.size() + 5. The
            // closing space keeps an op from matching a longer one that begins with it, and the
            // space added to the line lets a command without inputs, such as "ghi
            // trayIconStopUpdates", match as well.
            if ((line + " ").compare(0, op.size() + 5, "ghi " + op + " ") == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // The line must begin with "ghi ", whose four characters are skipped. With no space after the
    // command name, find gives npos and substr takes the whole rest, so commands without inputs
    // work too.
    static std::string Op(const std::string &line)
    {
        std::string rest = line.substr(4);
        return rest.substr(0, rest.find(' '));
    }
    // The "name=value" inputs of a logged line; a value may hold spaces.
    static std::set<std::string> Inputs(const std::string &line)
    {
        std::set<std::string> inputs;
        // Skips "ghi ", the command name and the space after it. A line without inputs ends one
        // character before that point, and substr would throw there, so the offset is capped at
        // the line's size and the set comes out empty.
        std::string rest = line.substr(std::min(line.size(), 5 + Op(line).size()));
        size_t start = 0;
        while (start < rest.size()) {
            // An input ends at the last space before the next equals sign, which is how values can
            // hold spaces. In "iconID=#1a event=3" the signs are at 6 and 16, the last space
            // before 16 is at 10, so "iconID=#1a" is taken and the scan goes on at 11. This works
            // only while names hold no space and values no equals sign.
            size_t equals = rest.find('=', start);
            size_t next = rest.find('=', equals + 1);
            size_t end = next == std::string::npos ? rest.size() : rest.rfind(' ', next);
            inputs.insert(rest.substr(start, end - start));
            start = end + 1;
        }
        return inputs;
    }

    // Null until Start or the test itself creates it. Tests may reset and replace it while the VM
    // runs.
    std::unique_ptr<cui::VMGuestDUDO> guest;
};

using GuestCmd = std::function<void(VMGuest &, const cui::AbortSlot &, const cui::DoneSlot &)>;

// Issues the commands one after another on a single aspect and compares what was logged for each.
// The order checked is that of numbered lists, whose position is part of the input name (#1, #2,
// ...), not the order of inputs within a line.
TEST_F(CuiVMGuestIntegrationTest, CommandsCarryTheirArgumentsInOrder)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    GuestApp::FileHandler text{"txt", "text/plain", "public.plain-text", "Text", {}};
    // The first and third action share a URI but are both expected in the command, under #1 and
    // #3, and the empty target of the third is sent as an empty input, not left out. The extension
    // gains a dot on the way, "txt" becoming ".txt", and the friendly name is not sent.
    text.actions = {{"x-ombrix-action:///run", "x-ombrix-guestapp://default"},
                    {"x-ombrix-action:///browse", "C:/Editor.exe"},
                    {"x-ombrix-action:///run", ""}};
    // A URL scheme goes into the same handlerType input as an extension but without a dot. The
    // MIME type and UTI, which a URL handler lacks, are still sent, empty.
    GuestApp::URLHandler mail{"mailto", "Mail", {{"x-ombrix-action:///run", "C:/Mail.exe"}}};
    // clang-format off
    const struct {
        // Adapts each method to one signature. The lambdas are needed because the methods differ
        // in the order of their callbacks: SetGuestFileHandler takes done before abort,
        // SetFocusedWindow abort before done. Check that order when adding a row.
        GuestCmd issue;
        // The expected log line. Its command name also selects which logged lines to look at, so
        // it must be spelled exactly as sent.
        const char *line;
    } rows[] = {
        {[&](auto &g, auto &a, auto &d) { g.SetGuestFileHandler(text, d, a); },
         "ghi setGuestHandler handlerType=.txt mimeType=text/plain UTI=public.plain-text "
         "actionURIs/#1/actionURI=x-ombrix-action:///run actionURIs/#1/targetURI=x-ombrix-guestapp://default "
         "actionURIs/#2/actionURI=x-ombrix-action:///browse actionURIs/#2/targetURI=C:/Editor.exe "
         "actionURIs/#3/actionURI=x-ombrix-action:///run actionURIs/#3/targetURI="},
        {[&](auto &g, auto &a, auto &d) { g.RestoreDefaultGuestFileHandler(text, d, a); },
         "ghi restoreDefaultGuestHandler handlerType=.txt mimeType=text/plain UTI=public.plain-text"},
        {[&](auto &g, auto &a, auto &d) { g.SetGuestURLHandler(mail, d, a); },
         "ghi setGuestHandler handlerType=mailto mimeType= UTI= actionURIs/#1/actionURI=x-ombrix-action:///run actionURIs/#1/targetURI=C:/Mail.exe"},
        {[&](auto &g, auto &a, auto &d) { g.RestoreDefaultGuestURLHandler("mailto", d, a); },
         "ghi restoreDefaultGuestHandler handlerType=mailto mimeType= UTI="},
        {[](auto &g, auto &a, auto &d) { g.GuestShellAction("run", "", {}, d, a); },
         "ghi guestShellAction actionURI=x-ombrix-action:///run targetURI="},
        {[](auto &g, auto &a, auto &d) { g.GuestShellAction("browse", "C:/Editor.exe", {"x-ombrix-share://Doc/a", "http://server.example/"}, d, a); },
         "ghi guestShellAction actionURI=x-ombrix-action:///browse targetURI=C:/Editor.exe "
         "locationURIs/#1/locationURI=x-ombrix-share://Doc/a locationURIs/#2/locationURI=http://server.example/"},
        {[](auto &g, auto &a, auto &d) { g.OpenGuestFile("C:/a b.txt", d, a); }, "ghi openGuestFile fileName=C:/a b.txt"},
        {[](auto &g, auto &a, auto &d) { g.SetOutlookTempFolder("C:/Temp", a, d); }, "ghi setOutlookTempFolder path=C:/Temp"},
        {[](auto &g, auto &a, auto &d) { g.RestoreOutlookTempFolder(a, d); }, "ghi restoreOutlookTempFolder"},
        {[](auto &g, auto &a, auto &d) { g.SetFocusedWindow(77, a, d); }, "ghi setFocusedWindow windowId=77"},
        {[](auto &g, auto &a, auto &d) { g.OpenTrashFolder(a, d); }, "ghi trashFolderAction action=open"},
        {[](auto &g, auto &a, auto &d) { g.EmptyTrashFolder(a, d); }, "ghi trashFolderAction action=empty"},
        {[](auto &g, auto &a, auto &d) { g.TrayIconStartUpdates(a, d); }, "ghi trayIconStartUpdates"},
        {[](auto &g, auto &a, auto &d) { g.TrayIconStopUpdates(a, d); }, "ghi trayIconStopUpdates"},
        {[](auto &g, auto &a, auto &d) { g.TrayIconSendEvent("#1a", VMGuest::TRAY_ICON_LEFT_CLICK, 5, -6, a, d); },
         "ghi trayIconSendEvent iconID=#1a event=3 x=5 y=-6"},
        {[](auto &g, auto &a, auto &d) { g.TrayIconSendEvent("#1a", VMGuest::TRAY_ICON_LEFT_DOUBLE_CLICK, 0, 0, a, d); },
         "ghi trayIconSendEvent iconID=#1a event=1 x=0 y=0"},
        {[](auto &g, auto &a, auto &d) { g.TrayIconSendEvent("#1a", VMGuest::TRAY_ICON_RIGHT_CLICK, 0, 0, a, d); },
         "ghi trayIconSendEvent iconID=#1a event=2 x=0 y=0"},
    };
    // clang-format on
    for (const auto &row : rows) {
        // Declared inside the loop so that the flags of one row cannot end the wait of the next.
        Outcome o;
        row.issue(*guest, AbortInto(o), [&o] { o.done = true; });
        ASSERT_TRUE(Ends(o)) << row.line;
        EXPECT_TRUE(o.done) << row.line << ": " << o.error;
        // The stand-in logs the inputs in the tree's order: compare them as a set.
        std::vector<std::string> sent = Sent(Op(row.line));
        // Has to be fatal, since back() on an empty vector is undefined.
        ASSERT_FALSE(sent.empty()) << row.line;
        // Several rows issue the same command, trayIconSendEvent three times for instance, and the
        // log still holds the earlier lines, so the last one belongs to this row.
        EXPECT_EQ(Inputs(row.line), Inputs(sent.back())) << sent.back();
    }
}

// clang-format off
// Switches of the scripted guest's answers.
const std::vector<std::string> kAnswers = {
    "ombrix.test.ghiReply1=getGuestHandlers@/apps/editor:handlers/#1/handlerType:.txt",
    "ombrix.test.ghiReply2=getGuestHandlers@/apps/editor:handlers/#1/mimetype:text/plain",
    "ombrix.test.ghiReply3=getGuestHandlers@/apps/editor:handlers/#1/UTI:public.plain-text",
    "ombrix.test.ghiReply4=getGuestHandlers@/apps/editor:handlers/#1/friendlyName:Text",
    "ombrix.test.ghiReply5=getGuestHandlers@/apps/editor:handlers/#1/actionURIs/#1/verb:x-ombrix-action:///run",
    "ombrix.test.ghiReply6=getGuestHandlers@/apps/editor:handlers/#1/actionURIs/#1/actionURI:x-ombrix-guestapp://default",
    "ombrix.test.ghiReply7=getGuestHandlers@/apps/editor:handlers/#2/handlerType:.",
    "ombrix.test.ghiReply8=getGuestHandlers@/apps/editor:handlers/#3/handlerType:mailto",
    "ombrix.test.ghiReply9=getGuestHandlers@/apps/editor:handlers/#3/mimetype:dropped",
    "ombrix.test.ghiReply10=getGuestHandlers@/apps/editor:handlers/#3/friendlyName:Mail",
    "ombrix.test.ghiReply11=getGuestHandlers@/apps/editor:handlers/#4/handlerType:.TXT",
    "ombrix.test.ghiReply12=getGuestFileInfo@/apps/editor:name:Editör",
    "ombrix.test.ghiReply13=getGuestFileInfo@/apps/editor:icon/#1/width:16",
    "ombrix.test.ghiReply14=getGuestFileInfo@/apps/editor:icon/#1/height:16",
    "ombrix.test.ghiReply15=getGuestFileInfo@/apps/editor:icon/#1/bgraData:bytes:1024",
    "ombrix.test.ghiReply16=getGuestFileInfo@/apps/editor:icon/#2/width:16",
    "ombrix.test.ghiReply17=getGuestFileInfo@/apps/editor:icon/#2/height:16",
    "ombrix.test.ghiReply18=getGuestFileInfo@/apps/editor:icon/#2/bgraData:bytes:1023",
    "ombrix.test.ghiReply19=getGuestFileInfo@/apps/editor:icon/#3/width:0",
    "ombrix.test.ghiReply20=getGuestFileInfo@/apps/editor:icon/#3/height:16",
    "ombrix.test.ghiReply21=getGuestFileInfo@/apps/editor:icon/#3/bgraData:bytes:0",
    "ombrix.test.ghiReply22=getGuestFileInfo@/apps/editor:icon/#4/width:2",
    "ombrix.test.ghiReply23=getGuestFileInfo@/apps/editor:icon/#4/height:1",
    "ombrix.test.ghiReply24=getGuestFileInfo@/apps/editor:icon/#4/bgraData:bytes:8",
    "ombrix.test.ghiReply25=getGuestFileInfo@/apps/wide:icon/#1/width:4294967296",
    "ombrix.test.ghiReply26=getGuestLaunchMenu@VMGuestLaunchItems:children/#1/item:C:/Programs/Editor.lnk",
    "ombrix.test.ghiReply27=getGuestLaunchMenu@VMGuestLaunchItems:children/#1/path:C:/Editor.exe",
    "ombrix.test.ghiReply28=getGuestLaunchMenu@VMGuestLaunchItems:children/#2/item:VMGuestLaunchItems/Games",
    "ombrix.test.ghiReply29=getGuestLaunchMenu@VMGuestLaunchItems:children/#2/itemLocalName:Spiele",
    "ombrix.test.ghiReply30=getGuestLaunchMenu@VMGuestLaunchItems:children/#2/folder:1",
    "ombrix.test.ghiReply31=getExecInfoHash@/apps/editor:execHash:a1b2",
    "ombrix.test.ghiReply32=trashFolderGetIcon:icon/pngData:bytes:5",
    "ombrix.test.ghiReply34=getGuestFileInfo@/apps/editor:icon/#5/width:1073741825",
    "ombrix.test.ghiReply35=getGuestFileInfo@/apps/editor:icon/#5/height:1",
    "ombrix.test.ghiReply36=getGuestFileInfo@/apps/editor:icon/#5/bgraData:bytes:4",
    "ombrix.test.ghiReply33=getGuestLaunchMenu@Keyless:children/#1/path:C:/Editor.exe",
    "ombrix.test.ghiRefuse1=getExecInfoHash@/apps/gone:-48",
    "ombrix.test.ghiRefuse2=getGuestFileInfo@/apps/gone:-1",
};
// clang-format on

TEST_F(CuiVMGuestIntegrationTest, HandlerRecordsBecomeFileAndURLHandlers)
{
    // The script gives four handler records for this path. The leading dot of handlerType decides
    // the kind: ".txt", "." and ".TXT" become file handlers and "mailto" a URL handler.
    ASSERT_NO_FATAL_FAILURE(Start(kAnswers));
    GuestApp::FileHandlerList files;
    GuestApp::URLHandlerList urls;
    Outcome o;
    guest->GetGuestHandlers(
        "/apps/editor",
        [&](const GuestApp::FileHandlerList &f, const GuestApp::URLHandlerList &u) {
            files = f;
            urls = u;
            o.done = true;
        },
        AbortInto(o));
    ASSERT_TRUE(Ends(o));
    ASSERT_TRUE(o.done) << o.error;
    EXPECT_TRUE(Logged("ghi getGuestHandlers path=/apps/editor"));
    // Fatal because the iterator below is stepped to the third element without checking for the
    // end.
    ASSERT_EQ(3u, files.size());
    auto file = files.begin();
    EXPECT_EQ("txt", std::string(file->extension.c_str()));
    EXPECT_EQ("text/plain", std::string(file->mimeType.c_str()));
    EXPECT_EQ("public.plain-text", std::string(file->UTI.c_str()));
    EXPECT_EQ("Text", std::string(file->friendlyName.c_str()));
    ASSERT_EQ(1u, file->actions.size());
    // The verb is the action, the guest's action URI its target.
    EXPECT_EQ("x-ombrix-action:///run", std::string(file->actions.front().actionURI.c_str()));
    EXPECT_EQ("x-ombrix-guestapp://default", std::string(file->actions.front().targetURI.c_str()));
    // The type "." loses its dot and leaves an empty extension; the record is kept all the same.
    EXPECT_EQ("", std::string((++file)->extension.c_str()));
    // Case is preserved, so "TXT" stays a handler of its own beside "txt".
    EXPECT_EQ("TXT", std::string((++file)->extension.c_str()));
    ASSERT_EQ(1u, urls.size());
    EXPECT_EQ("mailto", std::string(urls.front().scheme.c_str()));
    EXPECT_EQ("Mail", std::string(urls.front().friendlyName.c_str()));
    // The mailto record has no action records, which yields an empty list and not a failure.
    EXPECT_TRUE(urls.front().actions.empty());
}

TEST_F(CuiVMGuestIntegrationTest, FileInfoKeepsOnlyIconsOfTheirExactSize)
{
    // Five icons are scripted for the editor, and the three bad ones are to be dropped without
    // failing the whole answer.
    ASSERT_NO_FATAL_FAILURE(Start(kAnswers));
    std::string name;
    GuestApp::IconList icons;
    Outcome o;
    guest->GetGuestFileInfo(
        "/apps/editor",
        [&](const utf::string &n, const GuestApp::IconList &i) {
            name = n.c_str();
            icons = i;
            o.done = true;
        },
        AbortInto(o));
    ASSERT_TRUE(Ends(o));
    ASSERT_TRUE(o.done) << o.error;
    EXPECT_EQ("Editör", name);
    // 16 x 16 with 1024 bytes and 2 x 1 with 8 stay, in order; 1023 bytes, width 0 and a
    // size whose 32-bit product wraps to the 4 bytes given go.
    ASSERT_EQ(2u, icons.size());
    // A pixel takes four bytes, so 16 x 16 needs 1024 and 2 x 1 needs 8. For the icon 1073741825
    // wide and 1 high, the product is 4294967300, which is 4 in 32 bits and would match its 4
    // bytes; the size check therefore has to be done in wider arithmetic.
    EXPECT_EQ(16, icons.front().width);
    EXPECT_EQ(1024u, icons.front().size);
    ASSERT_EQ(1024u, icons.front().data.size());
    // Byte i of scripted data is 7 * i + 1 cut to eight bits. For the last index, 1023, that is
    // 7162, or 250, so this also shows that the data arrived in full.
    EXPECT_EQ(uint8(7 * 1023 + 1), icons.front().data[1023]);
    EXPECT_EQ(2, icons.back().width);
    EXPECT_EQ(1, icons.back().height);
    EXPECT_EQ(8u, icons.back().size);

    // A width that is no 32-bit number ends in the caller's abort.
    Outcome wide;
    // The width 4294967296 is 2 to the 32nd, one more than 32 bits can hold. Unlike a mismatched
    // size, it fails the whole answer instead of dropping the one icon.
    guest->GetGuestFileInfo(
        "/apps/wide", [&](const utf::string &, const GuestApp::IconList &) { wide.done = true; },
        AbortInto(wide));
    ASSERT_TRUE(Ends(wide));
    EXPECT_TRUE(wide.aborted);
    // An answer that cannot be read is reported as an error, not as a cancellation; a command the
    // guest refuses sets this flag, as the /apps/gone case in the next test shows.
    EXPECT_FALSE(wide.cancelled);
}

TEST_F(CuiVMGuestIntegrationTest, LaunchMenuHashAndTrashIconAnswerTheirCallers)
{
    ASSERT_NO_FATAL_FAILURE(Start(kAnswers));
    std::list<cui::GuestAppMgr::LaunchMenuItemData> items;
    Outcome menu;
    guest->GetGuestLaunchMenu(
        "VMGuestLaunchItems", 1,
        [&](const std::list<cui::GuestAppMgr::LaunchMenuItemData> &i) {
            items = i;
            menu.done = true;
        },
        AbortInto(menu));
    ASSERT_TRUE(Ends(menu));
    ASSERT_TRUE(menu.done) << menu.error;
    // One request has to bring the whole menu. This count must be taken before the Keyless call
    // below, which logs the same command again.
    ASSERT_EQ(1u, Sent("getGuestLaunchMenu").size());
    EXPECT_EQ(Inputs("ghi getGuestLaunchMenu key=VMGuestLaunchItems flags=1"),
              Inputs(Sent("getGuestLaunchMenu")[0]));
    ASSERT_EQ(2u, items.size());
    // Old tools send no local name: the key's last component stands in.
    EXPECT_EQ("C:/Programs/Editor.lnk", std::string(items.front().key.c_str()));
    EXPECT_EQ("C:/Editor.exe", std::string(items.front().path.c_str()));
    EXPECT_EQ("Editor.lnk", std::string(items.front().localName.c_str()));
    // The first record carries no folder input, and its absence means a plain item.
    EXPECT_FALSE(items.front().isFolder);
    EXPECT_EQ("Spiele", std::string(items.back().localName.c_str()));
    EXPECT_TRUE(items.back().isFolder);

    // Without a key old tools leave no name to parse: the caller hears the failure.
    Outcome keyless;
    guest->GetGuestLaunchMenu(
        "Keyless", 0, [&](const auto &) { keyless.done = true; }, AbortInto(keyless));
    ASSERT_TRUE(Ends(keyless));
    EXPECT_TRUE(keyless.aborted);

    std::string hash;
    Outcome h;
    guest->GetExecInfoHash(
        "/apps/editor",
        [&](const utf::string &value) {
            hash = value.c_str();
            h.done = true;
        },
        AbortInto(h));
    ASSERT_TRUE(Ends(h));
    // Done is not checked separately: an abort would leave hash empty and fail here.
    EXPECT_EQ("a1b2", hash);

    Outcome gone;
    guest->GetExecInfoHash(
        "/apps/gone", [&](const utf::string &) { gone.done = true; }, AbortInto(gone));
    ASSERT_TRUE(Ends(gone));
    // A refusal scripted for this path arrives as an abort with the cancelled flag set, so callers
    // can tell it from a broken answer.
    EXPECT_TRUE(gone.aborted && gone.cancelled);

    std::vector<uint8> png;
    Outcome trash;
    // Takes the abort callback first, unlike the other getters in this test.
    guest->GetTrashFolderIcon(AbortInto(trash), [&](const std::vector<uint8> &bytes) {
        png = bytes;
        trash.done = true;
    });
    ASSERT_TRUE(Ends(trash));
    ASSERT_TRUE(trash.done) << trash.error;
    // The five scripted bytes follow 7 * i + 1 for i from 0 to 4.
    EXPECT_EQ((std::vector<uint8>{1, 8, 15, 22, 29}), png);
}

TEST_F(CuiVMGuestIntegrationTest, AnswersOfADestroyedAspectReachNobody)
{
    ASSERT_NO_FATAL_FAILURE(Start(kAnswers));
    bool called = false;
    // Both callbacks set the same flag, so neither a result nor an abort may come through, not
    // even an abort raised by the destruction itself.
    guest->GetGuestFileInfo(
        "/apps/editor", [&](const utf::string &, const GuestApp::IconList &) { called = true; },
        [&](bool, const cui::Error &) { called = true; });
    guest.reset();
    ASSERT_TRUE(RunUntil([&] { return !Sent("getGuestFileInfo").empty(); }));
    // A second aspect on the same VM completes a full command of its own, which gives the earlier
    // answer time to arrive before the flag is read. It also shows that the new aspect works after
    // the old one went away with a request open.
    guest = std::make_unique<cui::VMGuestDUDO>(cui::NewCtx(), utf::string(vmRoot.c_str()));
    Outcome o;
    guest->OpenTrashFolder(AbortInto(o), [&o] { o.done = true; });
    ASSERT_TRUE(Ends(o));
    EXPECT_FALSE(called);
}

// What the guest publishes: two pending requests, a folder key twice.
TEST_F(CuiVMGuestIntegrationTest, PendingRequestsAreEmittedInOrderAndUnset)
{
    // Prefix of numbered switches, each naming a path and the value the guest publishes there.
    // Despite its name it serves the launch menu entries too.
    const std::string actions = "ombrix.test.guestState";
    ASSERT_NO_FATAL_FAILURE(ManageVM({
        actions + "1=rux/ghIntegration/hostShellActions/#1/actionURI=x-ombrix-action:///run",
        actions + "2=rux/ghIntegration/hostShellActions/#1/locationURIs/#1/locationURI=http://"
                  "server.example/a",
        actions + "3=rux/ghIntegration/hostShellActions/#1/locationURIs/#2/"
                  "locationURI=mailto:u@server.example",
        actions + "4=rux/ghIntegration/hostShellActions/#2/actionURI=x-ombrix-action:///browse",
        actions + "5=rux/ghIntegration/hostShellActions/#2/targetURI=C:/Editor.exe",
        actions + "6=rux/ghIntegration/launchMenu/changedFolderKeys/#1/folderKey=VMGuestFixedItems",
        actions + "7=rux/ghIntegration/launchMenu/changedFolderKeys/#2/folderKey=VMGuestFixedItems",
        actions +
            "8=rux/ghIntegration/launchMenu/changedFolderKeys/#3/folderKey=VMGuestAllHandlers",
        actions + "9=rux/ghIntegration/launchMenu/change=1",
    }));
    // Start cannot be used here, because the signals have to be connected after the aspect is
    // created but before power-on; anything emitted earlier would go unheard.
    guest = std::make_unique<cui::VMGuestDUDO>(cui::NewCtx(), utf::string(vmRoot.c_str()));
    std::vector<std::pair<cui::ShellAction, std::list<utf::string>>> heard;
    guest->hostShellAction.connect([&](const cui::ShellAction &a, const std::list<utf::string> &l) {
        heard.push_back({a, l});
    });
    std::vector<std::set<utf::string>> keys;
    // Each emission is stored as its own set, so the test does not depend on how many times the
    // signal fires.
    guest->launchMenuChanged.connect([&](const std::set<utf::string> &k) { keys.push_back(k); });
    ASSERT_NO_FATAL_FAILURE(PowerOn());
    ASSERT_TRUE(RunUntil([&] { return heard.size() >= 2 && !keys.empty(); }));
    // The wait above accepts two or more, and this exact count then catches a request that was
    // emitted twice by that time. It is fatal because both elements are indexed below.
    ASSERT_EQ(2u, heard.size());
    EXPECT_EQ("x-ombrix-action:///run", std::string(heard[0].first.actionURI.c_str()));
    // The first request publishes no target and the second no locations; they arrive as an empty
    // string and an empty list.
    EXPECT_EQ("", std::string(heard[0].first.targetURI.c_str()));
    EXPECT_EQ((std::list<utf::string>{"http://server.example/a", "mailto:u@server.example"}),
              heard[0].second);
    EXPECT_EQ("x-ombrix-action:///browse", std::string(heard[1].first.actionURI.c_str()));
    EXPECT_EQ("C:/Editor.exe", std::string(heard[1].first.targetURI.c_str()));
    EXPECT_TRUE(heard[1].second.empty());
    // Both requests are gone from the tree once handled.
    ASSERT_TRUE(RunUntil([&] {
        // Compares against the published value instead of expecting a particular result for an
        // unset node. One field of each request is watched, the action of the first and the target
        // of the second.
        return Get(vmRoot + "rux/ghIntegration/hostShellActions/#1/actionURI") !=
                   "x-ombrix-action:///run" &&
               Get(vmRoot + "rux/ghIntegration/hostShellActions/#2/targetURI") != "C:/Editor.exe";
    }));
    // Three keys were published, VMGuestFixedItems twice, and the set holds each once.
    EXPECT_EQ((std::set<utf::string>{"VMGuestAllHandlers", "VMGuestFixedItems"}), keys.back());
}

}  // namespace
