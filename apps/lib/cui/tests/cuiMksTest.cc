// The console model: its defaults, the signals of the watched nodes, attachment with its
// queue, grab and focus state, keyboard tables, key events and hot keys.
#include <string>
#include <vector>

#include "cuiMksFixture.h"
#include "cuiVMStatusDUDO.h"
#include "cuiVMTestClock.h"
#include "logCapture.h"
#include "preference.h"

namespace {

using cui::MKS;

// Each event is followed by a blank, so expected texts end in one and an empty log gives "". The
// log is cleared on reading, so the next check sees only what came after this one.
std::string Events(std::vector<std::string> &log)
{
    std::string all;
    for (const std::string &e : log) {
        all += e + " ";
    }
    log.clear();
    return all;
}

class CuiMksModelTest : public CuiMksTest {
protected:
    // The texts are chosen when a signal arrives, from the state at that moment. presentChanged
    // therefore logs "attached" again when it fires on a console that stays attached. Events
    // before this call are not recorded, so a test that wants to skip the first attach calls it
    // afterwards.
    void Record()
    {
        // Raw: a reset clears the holder before the destructor runs.
        MKS *m = mks.get();
        m->presentChanged.connect(
            [this, m] { events.push_back(m->IsAttached() ? "attached" : "detached"); });
        m->busyChanged.connect([this, m] { events.push_back(m->IsBusy() ? "busy" : "idle"); });
        mks->canGrabChanged.connect([this] { events.push_back("canGrab"); });
    }
    std::vector<std::string> events;
};

TEST_F(CuiMksModelTest, ANewConsoleReportsTheDefaultScreenUntilTheNodesHaveValues)
{
    Build();
    uint32 w = 0, h = 0, n = 0;
    mks->GetWindowSize(&w, &h);
    EXPECT_EQ(640u, w);
    EXPECT_EQ(480u, h);
    mks->GetVirtualScreenSize(&w, &h);
    EXPECT_EQ(640u, w);
    EXPECT_EQ(480u, h);
    mks->GetGuestTopologyLimits(&w, &h, &n);
    EXPECT_EQ(640u, w);
    EXPECT_EQ(480u, h);
    EXPECT_EQ(1u, n);
    std::vector<Rect> topology;
    // The false result says that the guest gave no topology, yet the vector is still filled with
    // one default rectangle. A caller must not take false to mean an empty vector.
    EXPECT_FALSE(mks->GetGuestTopology(&topology));
    ASSERT_EQ(1u, topology.size());
    EXPECT_EQ(0, topology[0].left);
    EXPECT_EQ(0, topology[0].top);
    EXPECT_EQ(640, topology[0].right);
    EXPECT_EQ(480, topology[0].bottom);
    EXPECT_FALSE(mks->GetGuestHintFullScreen());
    EXPECT_FALSE(mks->IsPresent());
    EXPECT_EQ(MKS::ungrabbedHard, mks->GetGrabState());

    // A size equal to the one announced is no change.
    int sizes = 0;
    // Width 640 equals the default already reported, so it gives no signal. Height 600 differs
    // from 480 and gives exactly one.
    mks->windowSizeChanged.connect([&] { sizes++; });
    SetNode("windowSize/width", "640");
    Deliver();
    EXPECT_EQ(0, sizes);
    SetNode("windowSize/height", "600");
    Deliver();
    EXPECT_EQ(1, sizes);
}

// Zero and empty presses are silent; the UI event is reported with every value, 0 too.
TEST_F(CuiMksModelTest, PressedNodesSignalOnlyRealPresses)
{
    Build();
    std::vector<std::string> seen;
    mks->mouseShortcutPressed.connect([&](int v) { seen.push_back("mouse " + std::to_string(v)); });
    mks->uiHookedKeyPressed.connect(
        [&](const utf::string &k) { seen.push_back("key " + std::string(k.c_str())); });
    mks->uiEventNotified.connect([&](int v) { seen.push_back("ui " + std::to_string(v)); });
    const struct {
        const char *node;
        const char *value;
        const char *expected;
    } cases[] = {
        {"mouseShortcut/pressed", "4", "mouse 4 "},  {"mouseShortcut/pressed", "0", ""},
        {"uiHookedKeys/pressed", "F11", "key F11 "}, {"uiHookedKeys/pressed", "", ""},
        {"keyboard/notifyUIEvent", "7", "ui 7 "},    {"keyboard/notifyUIEvent", "0", "ui 0 "},
    };
    // Every value is delivered and its events are drained before the next is set. The return to 0
    // or "" after a real press is thus checked separately and has to leave the log empty.
    for (const auto &c : cases) {
        SetNode(c.node, c.value);
        Deliver();
        EXPECT_EQ(c.expected, Events(seen)) << c.node << " = " << c.value;
    }
}

// The VM is told while the console is whole, and forgets it.
class ClearRecordingVM : public cui::VM {
public:
    using cui::VM::VM;
    // The path is read through the pointer before the base class forgets the console, so
    // ClearMKS() has to be called while the console's members are still alive. Null is passed on
    // without being recorded.
    void ClearMKS(cui::MKS *m) override
    {
        if (m != nullptr) {
            cleared.push_back(m->GetDUDOPath().c_str());
        }
        cui::VM::ClearMKS(m);
    }
    std::vector<std::string> cleared;
};

TEST_F(CuiMksModelTest, DestructionDetachesAndTellsTheVM)
{
    auto *recording = new ClearRecordingVM(Params());
    Build(true, recording);
    // The VM has to know the console first; otherwise the null GetMKS() at the end would prove
    // nothing.
    vm->SetMKS(mks.get());
    mks->SetAttached(true);
    ASSERT_TRUE(mks->IsAttached());
    Record();
    // The destructor runs the detach, which shows as the busy toggle, and no "detached" follows
    // it.
    mks.reset();
    // Detached without the presence signal of a living object.
    EXPECT_EQ("busy idle ", Events(events));
    EXPECT_EQ(std::vector<std::string>{mksRoot}, recording->cleared);
    EXPECT_EQ(nullptr, vm->GetMKS());
}

TEST_F(CuiMksModelTest, AttachingToTheCurrentStateOnlyTogglesBusy)
{
    Build();
    Record();
    // A request for the state the console already has still goes through a full busy cycle. It
    // skips presentChanged, because the attachment did not change.
    mks->SetAttached(false);
    EXPECT_EQ("busy idle ", Events(events));
    EXPECT_FALSE(mks->IsAttached());
    // The preferences were not sent: nothing touched the console's nodes.
    EXPECT_FALSE(IsSet("prefs/motionGrab"));
    EXPECT_FALSE(IsSet("hotkey/control"));
}

// Requests made while busy wait and run one after another, each after the one before ended.
TEST_F(CuiMksModelTest, RequestsMadeWhileBusyRunInOrder)
{
    Build();
    Record();
    bool queued = false;
    // The handler runs inside the first attach, before idle, so all three calls find the console
    // busy and are queued. The flag stops the later presentChanged signals from queueing three
    // more each time, which would never end. Four cycles follow: attach, detach, attach, detach,
    // each closed by idle before the next begins.
    mks->presentChanged.connect([&] {
        if (!queued) {
            queued = true;
            EXPECT_TRUE(mks->IsBusy());
            mks->SetAttached(false);
            mks->SetAttached(true);
            mks->SetAttached(false);
        }
    });
    mks->SetAttached(true);
    EXPECT_EQ("busy attached idle busy detached idle busy attached idle busy detached idle ",
              Events(events));
    EXPECT_FALSE(mks->IsAttached());
}

TEST_F(CuiMksModelTest, EachPoweredOnSignalReattaches)
{
    Build();
    Record();
    // The VM is not powered on yet, so the signal starts no request at all, not even a busy
    // toggle.
    vm->powerStateChanged.emit();
    EXPECT_EQ("", Events(events));
    powerState = 1;
    vm->powerStateChanged.emit();
    // A powered-on signal asks for a detach and then an attach. The first time the console is
    // already detached, so the first cycle is only "busy idle". The second time it is attached,
    // and the same pair gives "busy detached idle busy attached idle".
    EXPECT_EQ("busy idle busy attached idle ", Events(events));
    vm->powerStateChanged.emit();
    EXPECT_EQ("busy detached idle busy attached idle ", Events(events));
    EXPECT_TRUE(mks->IsAttached());
}

TEST_F(CuiMksModelTest, WithoutAVMClientAttachingOnlyResendsThePreferences)
{
    Build(false);
    Record();
    // Keys set while detached are kept in the console and not written. The attach below sends them
    // along with the preferences.
    mks->SetUIHookedKeys("F1 F2");
    EXPECT_FALSE(IsSet("uiHookedKeys/keylist"));
    mks->SetAttached(true);
    EXPECT_TRUE(mks->IsAttached());
    // Without a VM client the attachment takes effect at once: IsAttached() turns true with
    // neither a busy cycle nor a presence signal.
    EXPECT_EQ("", Events(events));
    EXPECT_EQ("F1 F2", Node("uiHookedKeys/keylist"));
    EXPECT_TRUE(IsSet("prefs/motionGrab"));
    EXPECT_TRUE(IsSet("prefs/fullScreenFitMode"));
    EXPECT_EQ("1", Node("hotkey/control"));
    // Unset tri-states go as -1, unset flags as 0.
    for (const char *name : {"rightControl", "leftControl", "rightShift", "leftShift", "rightAlt",
                             "leftAlt", "rightGUI", "leftGUI"}) {
        EXPECT_EQ("-1", Node(std::string("hotkey/") + name)) << name;
    }
    EXPECT_EQ("0", Node("hotkey/disableHotkeyDelete"));
}

TEST_F(CuiMksModelTest, PresenceChangesWhileAttachedAndItsLossDetaches)
{
    Build();
    mks->SetAttached(true);
    Record();
    SetNode("present", "1");
    Deliver();
    EXPECT_EQ("attached canGrab ", Events(events));
    EXPECT_TRUE(mks->CanGrab());
    SetNode("present", "0");
    Deliver();
    // The loss of presence is signalled while the console is still attached, hence the first
    // "attached" and "canGrab". The detach then follows as a request of its own, with its busy
    // cycle and a second presence signal that logs "detached".
    EXPECT_EQ("attached canGrab busy detached idle ", Events(events));
    EXPECT_FALSE(mks->IsAttached());
}

// Grab state.

TEST_F(CuiMksModelTest, GrabStatesReadAndRequestTheirOwnTexts)
{
    Build();
    const struct {
        MKS::GrabState state;
        const char *text;
    } cases[] = {{MKS::ungrabbedHard, "ungrabbedHard"},
                 {MKS::ungrabbedSoft, "ungrabbedSoft"},
                 {MKS::grabbed, "grabbed"},
                 {MKS::grabbedMotion, "grabbedMotion"}};
    for (const auto &c : cases) {
        SetNode("grabState/val", c.text);
        EXPECT_EQ(c.state, mks->GetGrabState()) << c.text;
        // A request is an element of its own holding the wanted state in val, and grabState/new
        // holds the path of that element. The test follows the path instead of assuming the
        // element's number.
        mks->SetGrabState(c.state, [](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); },
                          {});
        std::string request = Node("grabState/new");
        ASSERT_NE("", request) << c.text;
        EXPECT_EQ(c.text, Get(request + "val")) << c.text;
        // As the VM process frees the slot.
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (mksRoot + "grabState/new").c_str()));
        Deliver();
    }
}

class SecondaryStatus : public cui::VMStatusDUDO {
public:
    using cui::VMStatusDUDO::VMStatusDUDO;
    // The role for which the console refuses to take the input.
    int GetFaultToleranceRole() override { return 2; }
};

class SecondaryVM : public cui::VM {
public:
    using cui::VM::VM;
    // The status is created at the first call and kept, so callers get the same pointer each time.
    // The VM owns it.
    cui::VMStatus *GetStatus() override
    {
        if (!status) {
            status = std::make_unique<SecondaryStatus>(cui::NewCtx(), this);
        }
        return status.get();
    }
    std::unique_ptr<cui::VMStatus> status;
};

TEST_F(CuiMksModelTest, ASecondaryFaultTolerantVMRefusesTheGrab)
{
    Build(true, new SecondaryVM(Params()));
    std::string refusal;
    // Starting from true, the false expected below shows that the callback ran and called this a
    // refusal, not a cancellation.
    bool wasCancelled = true;
    mks->SetGrabState(
        MKS::grabbed,
        [&](bool cancelled, const cui::Error &e) {
            wasCancelled = cancelled;
            refusal = e.what();
        },
        [] { ADD_FAILURE() << "done"; });
    // The refusal arrives during the SetGrabState() call, with no delivery in between. It comes
    // before anything is written: neither the slot nor a request element exists afterwards.
    EXPECT_EQ("Cannot grab input on Secondary FT VM.", refusal);
    EXPECT_FALSE(wasCancelled);
    EXPECT_FALSE(IsSet("grabState/new"));
    EXPECT_EQ(0u, Elements("grabState/req/").size());
}

// A taken request slot is stale data: the request is made again once the slot is free.
TEST_F(CuiMksModelTest, AGrabRequestMetByStaleDataIsSentAgain)
{
    Build();
    // These two nodes imitate an earlier request that the VM process has not taken yet: an element
    // with its state, and the slot pointing to it.
    SetNode("grabState/req/#1/val", "ungrabbedSoft");
    SetNode("grabState/new", mksRoot + "grabState/req/#1/");
    int aborts = 0;
    mks->SetGrabState(MKS::grabbedMotion, [&](bool, const cui::Error &) { aborts++; }, {});
    Deliver();
    // The waiting request must not overwrite the slot, or the earlier one would be lost before it
    // was read.
    EXPECT_EQ(mksRoot + "grabState/req/#1/", Node("grabState/new"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (mksRoot + "grabState/new").c_str()));
    ASSERT_TRUE(RunUntil([&] { return !Node("grabState/new").empty(); }));
    EXPECT_EQ("grabbedMotion", Get(Node("grabState/new") + "val"));
    // Waiting and sending again happen inside the console. The caller's abort callback hears
    // nothing of it.
    EXPECT_EQ(0, aborts);
}

// Two requests waiting for the taken slot: once it is free only the later state is sent, and
// the earlier request is reported cancelled, so that a release is never undone by an older grab.
TEST_F(CuiMksModelTest, ALaterGrabRequestSupersedesOneWaitingForTheSlot)
{
    Build();
    SetNode("grabState/req/#1/val", "grabbed");
    SetNode("grabState/new", mksRoot + "grabState/req/#1/");
    std::vector<std::string> outcomes;
    // Both requests are made while the slot is taken, so the first has not been sent when the
    // second replaces it. Its abort callback gets cancelled = true, which tells the caller apart
    // from a real failure, and its done callback must not run.
    mks->SetGrabState(
        MKS::grabbed,
        [&](bool cancelled, const cui::Error &) {
            outcomes.push_back(cancelled ? "grabbed cancelled" : "grabbed failed");
        },
        [&] { outcomes.push_back("grabbed done"); });
    mks->SetGrabState(
        MKS::ungrabbedSoft,
        [&](bool, const cui::Error &e) { outcomes.push_back(std::string("failed ") + e.what()); },
        {});
    Deliver();
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (mksRoot + "grabState/new").c_str()));
    ASSERT_TRUE(RunUntil([&] { return !Node("grabState/new").empty(); }));
    const std::string sent = Node("grabState/new");
    EXPECT_EQ("ungrabbedSoft", Get(sent + "val"));
    // The slot freed again: the superseded grab is not sent after the release.
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (mksRoot + "grabState/new").c_str()));
    Deliver();
    EXPECT_EQ("", Node("grabState/new"));
    // The second request has no done callback and would log only a failure, so the single entry
    // means that the grab was cancelled once and the release did not fail.
    EXPECT_EQ((std::vector<std::string>{"grabbed cancelled"}), outcomes);
}

TEST_F(CuiMksModelTest, AnEqualFocusStateWritesNothing)
{
    Build();
    int writes = 0;
    dudo::Ctx watcher = cui::NewCtx();
    // The node is watched through a context of its own, so the count shows writes as another
    // client of the tree would see them.
    watcher[utf::string((mksRoot + "focusState").c_str())].Register([&] { writes++; }, false);
    // A new console has no focus, so false is already its state and must not be written. The same
    // holds for the second true further down: one change, one write.
    mks->SetFocusState(false);
    Deliver();
    EXPECT_EQ(0, writes);
    mks->SetFocusState(true);
    Deliver();
    EXPECT_EQ(1, writes);
    EXPECT_EQ("1", Node("focusState"));
    mks->SetFocusState(true);
    Deliver();
    EXPECT_EQ(1, writes);
}

// While detached, not cooperating or absent, these send nothing.
TEST_F(CuiMksModelTest, GuardedWritesStayQuiet)
{
    Build();
    mks->StartWatermark(100);
    // An empty text means that no command was put into the node.
    EXPECT_EQ("", CommandIn("startWatermark"));
    mks->SyncInputPrefs();
    mks->SyncHotKeyPrefs();
    mks->PushUIHookedKeys();
    mks->SendFocusEvent();
    for (const char *node : {"prefs/motionGrab", "prefs/fullScreenFitMode", "hotkey/control",
                             "uiHookedKeys/keylist", "focusEvent"}) {
        EXPECT_FALSE(IsSet(node)) << node;
    }
    // The console is still detached here, so cooperating is what the watermark was waiting for.
    mks->SetCooperating(true);
    mks->StartWatermark(100);
    ASSERT_NE("", CommandIn("startWatermark"));
    EXPECT_EQ("100", Get(CommandIn("startWatermark") + "delay"));
}

TEST_F(CuiMksModelTest, CanGrabNeedsThePresentConsole)
{
    Build();
    // The console can grab only when it is present and no release event is held. The third row has
    // the first condition without the second, and the last row clears the release event to show
    // that it does not stick.
    const struct {
        const char *present;
        bool release;
        bool canGrab;
    } cases[] = {{"0", false, false}, {"0", true, false}, {"1", true, false}, {"1", false, true}};
    for (const auto &c : cases) {
        SetNode("present", c.present);
        mks->SetReleaseEvent(c.release);
        EXPECT_EQ(c.canGrab, mks->CanGrab()) << c.present << " " << c.release;
    }
}

// Keyboard.

TEST_F(CuiMksModelTest, KeyBindingsReplaceTheTable)
{
    Build();
    ombrix::test::LogCapture log;
    MKS::KeyBinding send;
    send.key.control = MKS::bothDown;
    send.key.numLock = MKS::on;
    // A usage packs its page into the low 16 bits and its code into the high 16: 7 | (0x4c << 16)
    // is page 7, code 76. The action's 0x2a is code 42 in the same way.
    send.key.usage.value = 7 | (0x4c << 16);
    send.action.type = MKS::sendGuestKeys;
    send.action.sendGuestKeys.lAlt = true;
    send.action.sendGuestKeys.usage.value = 7 | (0x2a << 16);
    MKS::KeyBinding unknown;
    // The type is cast from a bare number, and the binding must still get an element of its own,
    // so that the table keeps one element for each binding passed in.
    unknown.action.type = MKS::KeyBindingAction(3);
    mks->SetKeyBindings({send, unknown});
    // Setting bindings on an absent console only warns. The nodes are written all the same, which
    // is why they can be read below.
    EXPECT_TRUE(
        log.contains("SetKeyBindings: the MKS is not present so trying to set "
                     "keybindings will not actually work."));
    std::vector<std::string> elements = Elements("keyboard/keyBindings/");
    ASSERT_EQ(2u, elements.size());
    const std::string &a = elements[0], &b = elements[1];
    EXPECT_EQ("bothDown", Get(a + "keyBinding/control"));
    EXPECT_EQ("bothUp", Get(a + "keyBinding/alt"));
    EXPECT_EQ("on", Get(a + "keyBinding/numLock"));
    EXPECT_EQ("76", Get(a + "keyBinding/usageCode"));
    EXPECT_EQ("sendGuestKeys", Get(a + "action"));
    EXPECT_EQ("1", Get(a + "action/sendGuestKeys/lAlt"));
    EXPECT_EQ("42", Get(a + "action/sendGuestKeys/usageCode"));
    EXPECT_EQ(DUDO_S_OK, Dudo_IsUnset(ctx, (b + "keyBinding/usagePage").c_str()));
    EXPECT_NE(DUDO_S_OK, Dudo_IsUnset(ctx, (b + "action").c_str()));

    // The list replaces the table and is not merged into it, so an empty one removes both earlier
    // elements.
    mks->SetKeyBindings({});
    EXPECT_EQ(0u, Elements("keyboard/keyBindings/").size());
}

TEST_F(CuiMksModelTest, KeyEventsCarryTheirCodes)
{
    Build();
    // Same packing as for key bindings: the value splits into usagePage 7 and usageCode 224 in the
    // command. The two empty arguments leave out the callbacks.
    mks->SendKey(7 | (224u << 16), true, {}, {});
    std::string in = CommandIn("kblrSendKey");
    ASSERT_NE("", in);
    EXPECT_EQ("7", Get(in + "usagePage"));
    EXPECT_EQ("224", Get(in + "usageCode"));
    EXPECT_EQ("1", Get(in + "down"));

    // This goes through the keyEvent nodes, as one scancode with its modifiers, and not through
    // the kblrSendKey command used above.
    mks->SendCtrlAltDel();
    EXPECT_EQ("3", Node("keyEvent/modifiers"));
    EXPECT_EQ("339", Node("keyEvent/scancode"));
    EXPECT_EQ(0u, dialogs.Count("error"));
}

TEST_F(CuiMksModelTest, TheHotKeyPrefixLosesItsLastCharacter)
{
    Build();
    const struct {
        const char *stored;
        const char *prefix;
    } cases[] = {{"", ""}, {"a", ""}, {"ab", "a"}, {"\xC3\xA9\xE2\x82\xAC", "\xC3\xA9"}};
    // The last character goes, not the last byte. The fourth text has a two-byte character
    // followed by a three-byte one, and the prefix keeps exactly the first two bytes; cutting one
    // byte would leave invalid UTF-8. An empty text stays empty.
    for (const auto &c : cases) {
        SetNode("hotKeyPrefix", c.stored);
        EXPECT_EQ(utf::string(c.prefix), mks->GetHotKeyPrefix()) << c.stored;
    }
}

TEST_F(CuiMksModelTest, HookedKeysWaitForTheNextAttach)
{
    Build();
    // While detached the keys are only remembered. Once attached, a new list is written at once
    // without another attach.
    mks->SetUIHookedKeys("F11");
    EXPECT_FALSE(IsSet("uiHookedKeys/keylist"));
    mks->SetAttached(true);
    EXPECT_EQ("F11", Node("uiHookedKeys/keylist"));
    mks->SetUIHookedKeys("F12");
    EXPECT_EQ("F12", Node("uiHookedKeys/keylist"));
}

TEST_F(CuiMksModelTest, SetTriStatesAreSentAsSet)
{
    Preference_IDontWantPoll();
    ASSERT_TRUE(Preference_Init());
    // The preferences are set before the console is built and attached, since the attach is what
    // sends them. An explicit FALSE goes as 0 and stays distinct from the untouched leftControl,
    // which goes as -1.
    Preference_SetFromString("pref.hotkey.leftAlt=TRUE", TRUE);
    Preference_SetFromString("pref.hotkey.rightGUI=FALSE", TRUE);
    Preference_SetFromString("pref.hotkey.disableHotkeyEscape=TRUE", TRUE);
    Build(false);
    mks->SetAttached(true);
    EXPECT_EQ("1", Node("hotkey/leftAlt"));
    EXPECT_EQ("0", Node("hotkey/rightGUI"));
    EXPECT_EQ("-1", Node("hotkey/leftControl"));
    EXPECT_EQ("1", Node("hotkey/disableHotkeyEscape"));
    // Ends the preference state this test set up, so that its values do not reach the tests after
    // it.
    Preference_Exit();
}

}  // namespace

namespace {

// The client does not know this VM, and no console program is set up for it.
TEST_F(CuiMksModelTest, AFailedAttachIsShownAndEndsTheRequest)
{
    std::string cfg = home.dir().write("vms/vm2/vm2.rux", "config.version = \"8\"\n");
    char rootPath[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, rootPath));
    // The paths are switched before Build(), so the console is made for the second VM and not for
    // the one the fixture prepared.
    vmRoot = rootPath;
    mksRoot = vmRoot + "mks/";
    Build();
    Record();
    mks->SetAttached(true);
    // A failure closes the busy cycle as a success does, so queued requests could go on, but it
    // gives no presence signal.
    EXPECT_EQ("busy idle ", Events(events));
    EXPECT_FALSE(mks->IsAttached());
    ASSERT_EQ(1u, dialogs.Count("error"));
    // Position 0 makes this a check of the beginning only; the reason after the colon is left
    // open.
    EXPECT_EQ(0u,
              std::string(dialogs.dialog(0).text.c_str()).find("Unable to connect to the MKS: "));
}

}  // namespace

namespace {

// A console whose link can be renewed asks for it; 3250 ms after the link dropped it reports
// reconnecting, and a detach leaves that state as it is.
TEST_F(CuiMksModelTest, ADroppedLinkReportsReconnectingAfter3250Ms)
{
    // The link may become renewable before the attach or while attached, and both ways have to
    // start the same request and the same delay.
    for (bool before : {true, false}) {
        // Each round gets its own clock, created before the console whose timer it drives. The
        // console is reset at the end of the round, before the clock and the local counter its
        // slot refers to are gone.
        ManualClock clock;
        Build();
        // Both rounds use the same nodes, so the values left by the first are put back to 0.
        SetNode("remote/canReconnect", "0");
        SetNode("remote/attemptReconnect", "0");
        if (before) {
            SetNode("remote/canReconnect", "1");
        }
        int reconnecting = 0;
        mks->reconnectingChanged.connect([&] { reconnecting++; });
        mks->SetAttached(true);
        if (!before) {
            EXPECT_EQ("0", Node("remote/attemptReconnect"));
            SetNode("remote/canReconnect", "1");
            Deliver();
        }
        EXPECT_EQ("1", Node("remote/attemptReconnect")) << before;
        // One millisecond short of 3250 gives no signal, and the next one gives exactly one.
        clock.Advance(3249);
        EXPECT_EQ(0, reconnecting) << before;
        clock.Advance(1);
        EXPECT_EQ(1, reconnecting) << before;
        EXPECT_TRUE(mks->IsReconnecting());
        mks->SetAttached(false);
        // The detach takes back the request to reconnect but not the reported state, so
        // IsReconnecting() alone does not show that an attempt is still being asked for.
        EXPECT_EQ("0", Node("remote/attemptReconnect")) << before;
        EXPECT_TRUE(mks->IsReconnecting());
        mks.reset();
        // Destroying the console must leave no timer behind that could call into it later.
        EXPECT_EQ(0u, clock.Pending());
    }
}

}  // namespace
