// The drag-and-drop model of a running VM with a console: the guest agent of the VM
// stand-in plays a guest of version 2 or 3, moves the version on a switch and logs what the
// host sent; the test plays the user interface and, where it needs to, the console.
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiDnD.h"
#include "cuiDnDFileList.h"
#include "cuiDnDRpcV3.h"
#include "cuiMks.h"
#include "cuiRunningVMFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"

namespace {

using namespace std::string_literals;
using State = cui::dnd::DnD;

// Copies the value's four bytes as they lie in memory, so the result follows the byte order of the
// machine: on a little-endian host U32(4) is 04 00 00 00.
std::string U32(uint32 v)
{
    return std::string(reinterpret_cast<const char *>(&v), 4);
}

// Builds one protocol message: the byte 3, then the command, the number of arguments and the size
// of the body, then the body, in which each argument follows its own length. Msg(12, {U32(4),
// U32(5)}) has two arguments of 4 + 4 bytes, so a body of 16 bytes after a head of 13, 29 bytes in
// all.
std::string Msg(uint32 cmd, const std::vector<std::string> &args)
{
    std::string body;
    for (const std::string &a : args) {
        body += U32(a.size()) + a;
    }
    return "\x03"s + U32(cmd) + U32(args.size()) + U32(body.size()) + body;
}

// Gives the bytes of a file list with one entry, ready for CPClipboard_SetItem. The check is an
// EXPECT because a fatal assertion cannot be used in a function that returns a value.
std::string FileListItem(const std::string &full, const std::string &rel)
{
    DnDFileList list;
    list.AddFile(full, rel);
    DynBuf item;
    DynBuf_Init(&item);
    EXPECT_TRUE(list.ToCPClipboard(&item, true));
    // The copy takes an explicit size, since the bytes may hold zeros, and has to be made before
    // the buffer is destroyed.
    std::string bytes(item.data, item.size);
    DynBuf_Destroy(&item);
    return bytes;
}

// A clock the test moves; with a tick it also moves by that much at each reading.
class ClockedDnD : public cui::dnd::DnD {
public:
    using DnD::DnD;
    // Added to the real clock, in microseconds: 1000000 moves the model one second on without a
    // sleep.
    VmTimeType offset = 0;
    VmTimeType tick = 0;

protected:
    VmTimeType Now() override
    {
        // The tick is added before the reading is returned, so even the first reading after
        // setting it is a full tick ahead, and two readings in one call already differ by at least
        // a tick.
        offset += tick;
        return DnD::Now() + offset;
    }
};

class CuiDnDTest : public CuiRunningVMTest {
protected:
    void SetUp() override
    {
        CuiRunningVMTest::SetUp();
        CPClipboard_Init(&hostClip);
    }
    // Takes things down in the reverse of the order in Start: the model was built on the VM, and
    // the VM still points at the console until ClearMKS. The console is null when Start failed
    // before creating it; when it exists, so does the VM.
    void TearDown() override
    {
        dnd.reset();
        if (mks) {
            vm->ClearMKS(mks.get());
        }
        mks.reset();
        vm.reset();
        CPClipboard_Destroy(&hostClip);
        CuiRunningVMTest::TearDown();
    }
    // Brings up a VM whose guest announces the given version, then the console, then the model. A
    // fatal assertion in here returns from this method alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. The members ghCapable and guestFolder are read here and must be set
    // before the call.
    void Start(const std::string &version, std::vector<std::string> switches = {})
    {
        int n = 0;
        for (const std::string &node :
             {"dndGuestVersion=" + version, "guestCapable=1"s, "hostCapable=1"s, "dndEnable=1"s,
              "ghCapable=" + ghCapable}) {
            // The counter is raised before use, so the nodes take the numbers 1 to 5 of
            // guestState.
            switches.push_back("ombrix.test.guestState" + std::to_string(++n) + "=rux/dnd/cap/" +
                               node);
        }
        switches.push_back("ombrix.test.dndGuestFolder=" + guestFolder);
        ASSERT_NO_FATAL_FAILURE(ManageVM(switches));
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<cui::VM>(params);
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        // The model must not be built before the guest's state is in place. The log line shows
        // that the agent set something, and the wait after it that the version itself can be read.
        ASSERT_TRUE(RunUntil([&] { return LoggedStart("guest state: set"); }));
        ASSERT_TRUE(
            RunUntil([&] { return Get(vmRoot + "rux/dnd/cap/dndGuestVersion") == version; }));
        mks = std::make_unique<cui::MKS>(nullptr, vm.get());
        vm->SetMKS(mks.get());
        dnd = std::make_unique<ClockedDnD>(*vm);
        // The slots are connected once the model is constructed, so what it signals during
        // construction is not in events. A test that finds the model ready after Start therefore
        // still begins with an empty list.
        dnd->connected.connect([this] { events.push_back("connected"); });
        dnd->disconnected.connect([this] { events.push_back("disconnected"); });
        dnd->dragCancelled.connect([this] { events.push_back("dragCancelled"); });
        dnd->ghDragEnter.connect([this](const CPClipboard *clip) {
            // The two texts tell whether the clipboard handed to the user interface still carries
            // files, which is what the ghCapable cases turn on.
            events.push_back(CPClipboard_ItemExists(clip, CPFORMAT_FILELIST)
                                 ? "ghDragEnter with files"
                                 : "ghDragEnter");
        });
        dnd->hgFeedback.connect(
            [this](DND_DROPEFFECT e) { events.push_back("hgFeedback " + std::to_string(e)); });
    }
    // Reads the whole log again at each call and keeps the lines with this beginning, in order, so
    // it can be polled from RunUntil.
    std::vector<std::string> AgentLines(const std::string &start)
    {
        std::vector<std::string> lines;
        for (const std::string &line : ReadLines(logPath)) {
            if (line.compare(0, start.size(), start) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    size_t Sent(uint32 cmd)
    {
        // The space after the number keeps command 1 from also counting 17 and 18.
        return AgentLines("dnd msg cmd=" + std::to_string(cmd) + " ").size();
    }
    // Everything sent before on the version 3 channel has reached the agent.
    void Fence()
    {
        // Sends one more message, command 17, and waits for the agent to log it; as messages
        // arrive in order, the earlier ones are then logged too. It compares with the count
        // before, so it can be used several times in a test. Checks that a command was not sent
        // mean something only after this.
        size_t before = Sent(17);
        dnd->GetRpc()->UpdateDetWnd(false, 0);
        ASSERT_TRUE(RunUntil([&] { return Sent(17) > before; }));
    }
    // A message from the guest, straight to the protocol object.
    void FromGuest(const std::string &msg)
    {
        // The cast gives null while another protocol is in use, and the assertion then ends the
        // helper before the call.
        auto *rpc = dynamic_cast<cui::dnd::DnDRpcV3 *>(dnd->GetRpc());
        ASSERT_NE(nullptr, rpc);
        // Goes past the transport and runs the handler within this call, so a test can check the
        // state on its next line without waiting.
        rpc->OnRecvMsg(reinterpret_cast<const uint8 *>(msg.data()), msg.size());
    }
    void WaitForState(int state)
    {
        // The text is put together only when the wait has failed, so it shows the state the model
        // was stuck in.
        ASSERT_TRUE(RunUntil([&] { return dnd->GetState() == state; }))
            << "state " << dnd->GetState();
    }

    std::string ghCapable = "1";
    // Lies under the test's home directory, so a test can compare a file the guest received, or
    // put one there for the guest to offer.
    std::string guestFolder = home.path() + "/guest";
    ombrix::test::TestDlgMgr dialogs;
    std::unique_ptr<cui::VM> vm;
    std::unique_ptr<cui::MKS> mks;
    std::unique_ptr<ClockedDnD> dnd;
    CPClipboard hostClip;
    std::vector<std::string> events;
};

TEST_F(CuiDnDTest, AVersionBeyondThreeDisconnects)
{
    // The guest starts with version 3 and goes to 4 when the host queries it, which makes the
    // change happen in the middle of a query.
    ASSERT_NO_FATAL_FAILURE(Start("3", {"ombrix.test.dndVersionOnQuery=4"}));
    EXPECT_EQ(State::kReady, dnd->GetState());
    EXPECT_TRUE(dnd->IsDnDAllowed());
    dnd->DragLeave(5, 5);  // the query moves the guest's version
    ASSERT_NO_FATAL_FAILURE(WaitForState(State::kDisconnected));
    EXPECT_EQ(std::vector<std::string>{"disconnected"}, events);
    // The protocol object is gone as well, so neither Fence nor FromGuest can be used from here
    // on.
    EXPECT_EQ(nullptr, dnd->GetRpc());
    EXPECT_FALSE(dnd->IsDnDAllowed());
    // Nothing reconnects it: a stray event resets without leaving state 0.
    dnd->TargetMouseUpdate(1, 1, true);
    EXPECT_EQ(State::kDisconnected, dnd->GetState());
}

TEST_F(CuiDnDTest, FromTwoToThreeTheProtocolIsReplacedAndReady)
{
    ASSERT_NO_FATAL_FAILURE(Start("2", {"ombrix.test.dndVersionOnQuery=3"}));
    EXPECT_EQ(State::kReady, dnd->GetState());
    dnd->DragLeave(5, 5);
    EXPECT_EQ(State::kGHQuerying, dnd->GetState());
    // The cast succeeds only once the version 2 object has been replaced, so this waits for the
    // change itself and not just for a state.
    ASSERT_TRUE(RunUntil([&] { return dynamic_cast<cui::dnd::DnDRpcV3 *>(dnd->GetRpc()); }));
    // The query that was under way ends with the old protocol: the new one is announced first,
    // then the drag is cancelled, and the model is ready instead of still querying.
    EXPECT_EQ((std::vector<std::string>{"connected", "dragCancelled"}), events);
    EXPECT_EQ(State::kReady, dnd->GetState());
    ASSERT_TRUE(RunUntil([&] { return Sent(18) == 1; }));
}

TEST_F(CuiDnDTest, AfterAVersionChangeOneLeaveAttemptIsOneQuery)
{
    ASSERT_NO_FATAL_FAILURE(Start("2", {"ombrix.test.dndVersionOnQuery=3"}));
    dnd->DragLeave(5, 5);
    ASSERT_TRUE(RunUntil([&] { return dynamic_cast<cui::dnd::DnDRpcV3 *>(dnd->GetRpc()); }));
    // Each reading of the clock is past the hold: a second handler would query again.
    dnd->tick = 3 * State::kQueryHoldUs;
    mks->attemptDnDUngrabChanged.emit();
    ASSERT_NO_FATAL_FAILURE(Fence());
    // The query that set off the change went out under version 2 and is not among these lines. The
    // one counted comes from the signal above; a handler left connected from before the change
    // would make it two.
    EXPECT_EQ(1u, Sent(2));
    EXPECT_EQ(State::kGHQuerying, dnd->GetState());
}

TEST_F(CuiDnDTest, LeaveAttemptsWithinTwoSecondsSendOneQuery)
{
    ASSERT_NO_FATAL_FAILURE(Start("3"));
    // The console's signal leads to the same query as a call of DragLeave.
    mks->attemptDnDUngrabChanged.emit();
    dnd->offset += 1000000;
    mks->attemptDnDUngrabChanged.emit();
    ASSERT_NO_FATAL_FAILURE(Fence());
    EXPECT_EQ(1u, Sent(2));
    // This brings the clock to three seconds after the first attempt, beyond the hold, while the
    // attempt at one second was still inside it.
    dnd->offset += 2000000;
    mks->attemptDnDUngrabChanged.emit();
    ASSERT_NO_FATAL_FAILURE(Fence());
    EXPECT_EQ(2u, Sent(2));
}

// One way for the pointer to leave before the guest has started the drag. The version and switches
// decide how far the drag gets by itself, and leaveIn is asserted before the pointer leaves, so a
// wrong setup fails there.
struct LeaveCase {
    const char *what;
    const char *version;
    std::vector<std::string> switches;
    int leaveIn;         // the state the pointer leaves in
    bool guestConfirms;  // else the test delivers the guest's messages
    const char *cancel;  // what the agent logs for the host cancel
};

// Found by googletest through the type's namespace; failures then show the name of the case
// instead of its raw bytes.
void PrintTo(const LeaveCase &c, std::ostream *os)
{
    *os << c.what;
}

// The first two cases leave while the agent's confirmation is still to come. The third has no
// dndTakeDrag switch, so the test itself delivers message 12 to reach kHGStarting and message 13
// to confirm.
const LeaveCase kLeaveCases[] = {
    {"VersionTwoEntered", "2", {}, State::kHGEntered, true, "dnd cancelDnD"},
    {"VersionThreeEntered",
     "3",
     {"ombrix.test.dndTakeDrag=4,5"},
     State::kHGEntered,
     true,
     "dnd msg cmd=9 "},
    {"VersionThreeStarting", "3", {}, State::kHGStarting, false, "dnd msg cmd=9 "},
};

class CuiDnDLeaveTest : public CuiDnDTest, public testing::WithParamInterface<LeaveCase> {};

// Leaving does not cancel at once: the state stays as it was and no cancel is logged until the
// guest confirms. Only then does the model go back to ready, signal dragCancelled once and send
// the cancel of its protocol version.
TEST_P(CuiDnDLeaveTest, LeavingBeforeTheStartCancelsAtTheGuestsConfirmation)
{
    const LeaveCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(c.version, c.switches));
    std::string item = FileListItem(home.path() + "/a.txt", "a.txt");
    CPClipboard_SetItem(&hostClip, CPFORMAT_FILELIST, item.data(), item.size());
    events.clear();
    dnd->TargetDragEnter(&hostClip);
    if (!c.guestConfirms) {
        ASSERT_NO_FATAL_FAILURE(FromGuest(Msg(12, {U32(4), U32(5)})));
    }
    ASSERT_EQ(c.leaveIn, dnd->GetState());
    dnd->DragLeave(0, 0);
    EXPECT_EQ(c.leaveIn, dnd->GetState());
    EXPECT_TRUE(AgentLines(c.cancel).empty());
    if (!c.guestConfirms) {
        ASSERT_NO_FATAL_FAILURE(FromGuest(Msg(13, {})));
    }
    ASSERT_NO_FATAL_FAILURE(WaitForState(State::kReady));
    EXPECT_EQ(std::vector<std::string>{"dragCancelled"}, events);
    ASSERT_TRUE(RunUntil([&] { return AgentLines(c.cancel).size() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Leave, CuiDnDLeaveTest, testing::ValuesIn(kLeaveCases),
                         [](const testing::TestParamInfo<LeaveCase> &info) {
                             // The name becomes part of the test's name, so it has to be unique in
                             // the table and made of letters, digits or underscores.
                             return std::string(info.param.what);
                         });

TEST_F(CuiDnDTest, DroppedFilesWaitForTheGuestsRequestAndReachIt)
{
    std::string file = home.dir().write("host/report.txt", "quarterly figures\n");
    // With these switches the agent takes the drag and, after the drop, asks for the files with a
    // root of its own.
    ASSERT_NO_FATAL_FAILURE(
        Start("3", {"ombrix.test.dndTakeDrag=4,5", "ombrix.test.dndRequestFiles=C:\\guest"}));
    std::string item = FileListItem(file, "report.txt");
    CPClipboard_SetItem(&hostClip, CPFORMAT_FILELIST, item.data(), item.size());
    dnd->TargetDragEnter(&hostClip);
    ASSERT_NO_FATAL_FAILURE(WaitForState(State::kHGDragging));
    EXPECT_FALSE(dnd->IsDragIdle());
    dnd->TargetMouseUpdate(6, 7, true);
    dnd->TargetMouseUpdate(6, 7, true);  // the same position is not sent again
    // The drop is at 7,8 and not at 6,7, so a position sent with it cannot add to the count of 6,7
    // lines below.
    dnd->TargetDrop(nullptr, 7, 8);
    // The drop alone does not end the drag. The model stays in this state until the guest has
    // asked for the files, and is ready once they have been sent.
    EXPECT_EQ(State::kHGDragging, dnd->GetState());
    ASSERT_TRUE(RunUntil([&] { return Logged("dnd files sent 1 root=C:\\guest"); }));
    EXPECT_EQ(State::kReady, dnd->GetState());
    EXPECT_EQ(1u, AgentLines("dnd sendFiles files=1 ").size());
    // First waits for the line to appear and then counts, so that a log still empty is not taken
    // for a result.
    ASSERT_TRUE(RunUntil([&] { return !AgentLines("dnd mouseV3 x=6 y=7 ").empty(); }));
    EXPECT_EQ(1u, AgentLines("dnd mouseV3 x=6 y=7 ").size());
    // cmp -s prints nothing and exits with 0 only when both files can be read and are equal byte
    // for byte.
    EXPECT_EQ(0, system(("cmp -s '" + file + "' '" + guestFolder + "/report.txt'").c_str()));
}

TEST_F(CuiDnDTest, UnderVersionTwoTheStartedDragDropsItsFilesIntoTheGuest)
{
    std::string file = home.dir().write("host/notes.txt", "minutes\n");
    ASSERT_NO_FATAL_FAILURE(Start("2"));
    std::string item = FileListItem(file, "notes.txt");
    CPClipboard_SetItem(&hostClip, CPFORMAT_FILELIST, item.data(), item.size());
    dnd->TargetDragEnter(nullptr);  // no clipboard: nothing
    EXPECT_EQ(State::kReady, dnd->GetState());
    dnd->TargetDragEnter(&hostClip);
    ASSERT_NO_FATAL_FAILURE(WaitForState(State::kHGDragging));  // straight from state 2
    dnd->TargetDrop(nullptr, 3, 4);
    // Under version 2 the drop ends the drag at once, with no wait for a request; the copying goes
    // on afterwards, hence the waits below.
    EXPECT_EQ(State::kReady, dnd->GetState());
    ASSERT_TRUE(RunUntil([&] { return LoggedStart("dnd sendFiles files=1 "); }));
    ASSERT_TRUE(RunUntil([&] {
        return system(("cmp -s '" + file + "' '" + guestFolder + "/notes.txt'").c_str()) == 0;
    }));
    // The data is the file's relative name in hexadecimal with its terminating zero: nine
    // characters of notes.txt and 00 make the dataSize of 10.
    EXPECT_EQ(
        1u,
        AgentLines("dnd drop data=6e6f7465732e74787400 dataSize=10 format=CF_DROP x=3 y=4").size());
}

TEST_F(CuiDnDTest, WithoutTheConsoleTheModelStaysDisconnected)
{
    ASSERT_NO_FATAL_FAILURE(Start("3"));
    // Taking the console away disconnects the model within the call, but unlike a version beyond 3
    // it leaves the protocol object in place, which is why Fence still works below.
    vm->ClearMKS(mks.get());
    EXPECT_EQ(State::kDisconnected, dnd->GetState());
    EXPECT_EQ(std::vector<std::string>{"disconnected"}, events);
    dnd->TargetMouseUpdate(1, 1, true);
    EXPECT_EQ(State::kDisconnected, dnd->GetState());
    dnd->DragLeave(5, 5);
    EXPECT_EQ(State::kDisconnected, dnd->GetState());
    ASSERT_NO_FATAL_FAILURE(Fence());
    // The DragLeave while disconnected sent no query; the fence makes sure that one would have
    // been logged by now.
    EXPECT_EQ(0u, Sent(2));
    vm->SetMKS(mks.get());
    EXPECT_EQ(State::kReady, dnd->GetState());
}

TEST_F(CuiDnDTest, ADropWithoutFilesIsDoneAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start("3", {"ombrix.test.dndTakeDrag=4,5"}));
    // The size of 2 counts the terminating zero of the text.
    CPClipboard_SetItem(&hostClip, CPFORMAT_TEXT, "t", 2);
    dnd->TargetDragEnter(&hostClip);
    ASSERT_NO_FATAL_FAILURE(WaitForState(State::kHGDragging));
    // Message 14 carries the effect the guest would apply, and during a host drag it is passed on
    // as hgFeedback.
    ASSERT_NO_FATAL_FAILURE(FromGuest(Msg(14, {U32(DROP_EFFECT_COPY)})));
    dnd->TargetDrop(nullptr, 7, 8);
    // With no files there is no request to wait for, so the same drop that keeps a file drag in
    // kHGDragging ends this one immediately.
    EXPECT_EQ(State::kReady, dnd->GetState());
    ASSERT_NO_FATAL_FAILURE(FromGuest(Msg(14, {U32(DROP_EFFECT_MOVE)})));  // not dragging
    // Looks at the last event only. Had the second message been passed on after the drag ended,
    // the last event would show the other effect's number.
    EXPECT_EQ(std::vector<std::string>{"hgFeedback 1"},
              std::vector<std::string>(events.end() - 1, events.end()));
}

TEST_F(CuiDnDTest, AResetDuringAHostDragCancelsTheGuestDrag)
{
    ASSERT_NO_FATAL_FAILURE(Start("3", {"ombrix.test.dndTakeDrag=4,5"}));
    CPClipboard_SetItem(&hostClip, CPFORMAT_TEXT, "t", 2);
    dnd->TargetDragEnter(&hostClip);
    ASSERT_NO_FATAL_FAILURE(WaitForState(State::kHGDragging));
    dnd->SourceDrop(DROP_EFFECT_COPY);  // unexpected in state 4
    EXPECT_EQ(State::kReady, dnd->GetState());
    ASSERT_NO_FATAL_FAILURE(Fence());
    // Once the guest has started the drag, the reset sends command 3; command 9 is the cancel of a
    // drag that the guest had not started, as in the leave cases.
    EXPECT_EQ(1u, Sent(3));
    EXPECT_EQ(0u, Sent(9));
}

struct GuestDragCase {
    const char *what;
    const char *ghCapable;
    const char *entered;
};

void PrintTo(const GuestDragCase &c, std::ostream *os)
{
    *os << c.what;
}

// The guest offers the same file list in both cases. Without the capability the drag still reaches
// the host, but the clipboard handed on has no files.
const GuestDragCase kGuestDrags[] = {
    {"Capable", "1", "ghDragEnter with files"},
    {"NotCapable", "0", "ghDragEnter"},
};

class CuiDnDGuestDragTest : public CuiDnDTest, public testing::WithParamInterface<GuestDragCase> {};

TEST_P(CuiDnDGuestDragTest, AGuestDragReachesTheHostAndItsDropCancelsUnderVersionThree)
{
    // The agent hands out a whole serialised clipboard taken from a switch, so one is built here
    // and encoded in base64 to pass as text.
    CPClipboard guest;
    CPClipboard_Init(&guest);
    std::string item = FileListItem("/guest/a.txt", "a.txt");
    CPClipboard_SetItem(&guest, CPFORMAT_FILELIST, item.data(), item.size());
    DynBuf out;
    DynBuf_Init(&out);
    ASSERT_TRUE(CPClipboard_Serialize(&guest, &out));
    std::string bytes(out.data, out.size);
    DynBuf_Destroy(&out);
    CPClipboard_Destroy(&guest);
    // Has to come before Start, which writes the value into the guest's state.
    ghCapable = GetParam().ghCapable;
    ASSERT_NO_FATAL_FAILURE(Start("3", {"ombrix.test.dndGuestClipboard=" + Base64(bytes)}));

    std::string refusal;
    // No guest drag is under way yet, so the request is refused: the abort slot runs within the
    // call and the returned directory is empty.
    utf::string dir = dnd->SourceSetDropDestination(
        cui::DoneSlot(), [&](bool, const cui::Error &e) { refusal = e.what(); },
        utf::string(home.path().c_str()));
    EXPECT_TRUE(dir.empty());
    EXPECT_EQ("invalid state.\n", refusal);

    events.clear();
    dnd->DragLeave(5, 5);
    ASSERT_NO_FATAL_FAILURE(WaitForState(State::kGHDragging));
    EXPECT_EQ(std::vector<std::string>{GetParam().entered}, events);
    // A null clipboard does nothing in the ready state, but during a guest drag it marks the
    // pointer's return to the console, and the next DragLeave resumes the same drag.
    dnd->TargetDragEnter(nullptr);  // back over the console
    EXPECT_EQ(State::kGHOverConsole, dnd->GetState());
    dnd->DragLeave(9, 9);
    EXPECT_EQ(State::kGHDragging, dnd->GetState());
    dnd->SourceDrop(DROP_EFFECT_COPY);
    EXPECT_EQ(State::kReady, dnd->GetState());
    ASSERT_NO_FATAL_FAILURE(Fence());
    EXPECT_EQ(1u, Sent(3));
}

TEST_F(CuiDnDTest, TheGuestsDraggedFilesReachTheHostDropDestination)
{
    // Written into guestFolder, so the path /report.txt in the list below names this file from the
    // guest's point of view.
    std::string file = home.dir().write("guest/report.txt", "quarterly figures\n");
    DnDFileList list;
    list.AddFile("/report.txt", "report.txt");
    DynBuf item;
    DynBuf_Init(&item);
    ASSERT_TRUE(list.ToCPClipboard(&item, false));
    CPClipboard guest;
    CPClipboard_Init(&guest);
    CPClipboard_SetItem(&guest, CPFORMAT_FILELIST, item.data, item.size);
    DynBuf_Destroy(&item);
    DynBuf out;
    DynBuf_Init(&out);
    ASSERT_TRUE(CPClipboard_Serialize(&guest, &out));
    std::string bytes(out.data, out.size);
    DynBuf_Destroy(&out);
    CPClipboard_Destroy(&guest);
    ASSERT_NO_FATAL_FAILURE(Start("3", {"ombrix.test.dndGuestClipboard=" + Base64(bytes)}));
    dnd->DragLeave(5, 5);
    ASSERT_NO_FATAL_FAILURE(WaitForState(State::kGHDragging));
    // Writing a file creates the directory. Cutting after the last slash leaves the directory with
    // its slash, so a file name can be appended directly.
    std::string drop = home.dir().write("drop/.keep", "");
    drop.erase(drop.rfind('/') + 1);
    bool done = false;
    // Accepted now because a guest drag is running: the destination comes back at once, while the
    // copying ends later with the done slot.
    utf::string dir = dnd->SourceSetDropDestination(
        [&] { done = true; }, [&](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); },
        utf::string(drop.c_str()));
    EXPECT_EQ(drop, std::string(dir.c_str()));
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_EQ(1u, AgentLines("dnd getData files=1 isDnD=1 ").size());
    EXPECT_EQ(0, system(("cmp -s '" + file + "' '" + drop + "report.txt'").c_str()));
    dnd->SourceDrop(DROP_EFFECT_COPY);
    EXPECT_EQ(State::kReady, dnd->GetState());
}

INSTANTIATE_TEST_SUITE_P(Capability, CuiDnDGuestDragTest, testing::ValuesIn(kGuestDrags),
                         [](const testing::TestParamInfo<GuestDragCase> &info) {
                             return std::string(info.param.what);
                         });

}  // namespace
