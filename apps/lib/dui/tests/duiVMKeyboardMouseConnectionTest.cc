// The keyboard connection of a powered-on VM against the VM process stand-in, which logs every
// key the connection sends and every table it uploads: modifier changes, the grab's snapshot
// of held modifiers, auto-repeat, the tables made of the user's profile, the numbers the
// console reports for application shortcuts, and the host's shortcut mode while grabbed.
// The profiles live in the process-wide preferences object: each case runs in a process of
// its own, as ctest runs them.
#include <functional>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitResponder.h"
#include "cuiPrefs.h"
#include "duiKeyboardAndMouseProfiles.h"
#include "duiMKS.h"
#include "duiSeamworkMgr.h"
#include "duiVMKeyboardMouseConnection.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "keyboardLayouts.h"
#include "logCapture.h"
#include "preference.h"
#include "quartzEventSource.h"
#include "quartzHotKeyMode.h"
#include "vmHome.h"
#include "vscancode.h"

using ns::String;

namespace {

// Device-dependent and device-independent modifier flags as the host's events carry them.
const unsigned kLeftShift = 0x2 | NSEventModifierFlagShift;
// The low bits tell left from right while both sides share one Shift flag. With both held the
// value is 0x6 plus Shift; letting go of the left leaves 0x4 plus Shift, so a comparison of the
// shared flag alone would miss that release.
const unsigned kRightShift = 0x4 | NSEventModifierFlagShift;
const unsigned kLeftControl = 0x1 | NSEventModifierFlagControl;
const unsigned kLeftCommand = 0x8 | NSEventModifierFlagCommand;
const unsigned kCapsLock = 0x10000;

// Mac key codes.
const unsigned short kKeyA = 0;
const unsigned short kKeyB = 11;
const unsigned short kKeyReturn = 36;

// Takes the actions a command may end in, as the application's delegate.
class Commands : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // Built once on the first call. The table ties the selector to a lambda, so a message sent
        // by name to the delegate ends in C++ code; "v@:@" stands for no result and one object
        // argument.
        static const NSClassInfo info(
            "DuiKeysTestCommands", &NSObject::Class(),
            {{"toggleViewModeFullScreen:", "v@:@", [](id self, NSInvocation &) {
                  static_cast<Commands *>(self)->performed.push_back("Fullscreen");
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> performed;
};

// The Seamwork side's delegate: the shortcuts handed to guest applications.
class GuestShortcuts : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiKeysTestGuestShortcuts", &NSObject::Class(),
            {{"onKeyboardShortcut:action:forGuestApp:", "v@:@@@", [](id self, NSInvocation &inv) {
                  // Joins the arguments with single spaces, giving for instance "Quit terminate:
                  // /guest/apps/editor". The cast relies on every argument being a string.
                  std::string line;
                  for (const NSArgument &a : inv.arguments()) {
                      line += (line.empty() ? "" : " ") +
                              static_cast<NSString *>(a.object)->UTF8String();
                  }
                  static_cast<GuestShortcuts *>(self)->received.push_back(line);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> received;
};

// Each case runs from a fresh process: the shared keyboard and mouse preferences are made once
// in a process, from the preferences of that time.
class DuiKeysTest : public VMHomeTest {
protected:
    void SetUp() override
    {
        // Fixes the process-wide input state first: layout, held modifiers and hot-key mode. The
        // scancodes and modes expected below would otherwise depend on what was set before.
        CarbonKeyboardLayout_Select(kCarbonUSLayoutID);
        QuartzEventSource_SetFlagsState(0);
        QuartzHotKeyMode_Reset(kCGSGlobalHotKeyEnable);
        // The empty preferences file has to be in place before Preference_Init, so that the cases
        // start from the default profiles.
        home.dir().write("Library/Preferences/Ombrix Halvar/preferences", "");
        VMHomeTest::SetUp();
        Preference_IDontWantPoll();
        Preference_Init();
        prefs = std::make_unique<cui::Prefs>();
        cui::SetPrefs(prefs.get());
        // The application gets a plain pointer to a member of the fixture, which is why TearDown
        // clears it before anything else.
        NSApp->setDelegate(&commands);
    }
    // Takes things down against the order of SetUp. The VM goes and the pool is drained while the
    // preferences object still exists; the global pointer is cleared before that object is
    // destroyed, and Preference_Exit comes after both. The null checks cover a case that never got
    // as far as a VM.
    void TearDown() override
    {
        NSApp->setDelegate(nullptr);
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        pool.reset();
        cui::SetPrefs(nullptr);
        prefs.reset();
        Preference_Exit();
        VMHomeTest::TearDown();
    }
    bool Settled()
    {
        // Waits until no preference change is left pending. The two loop passes before each look
        // give a change made just now time to be queued, so that an empty list isn't taken for a
        // finished one too early.
        return RunUntil([&] {
            AwaitLoopPasses(2);
            return Get("/user/prefState/new").empty();
        });
    }
    // A powered-on VM whose console is present, the user's profiles stored, the connection.
    void Start(std::vector<std::string> switches = {})
    {
        // Fetched before the VM exists: this call creates the shared preferences with their
        // default profiles, and the wait lets them be stored before the VM starts.
        preferences = DUIKeyboardAndMousePreferences::sharedKeyboardAndMousePreferences();
        ASSERT_TRUE(Settled());
        bundle = MakeBundle("vm1");
        ASSERT_NO_FATAL_FAILURE(Manage(bundle, switches));
        vm = Face(bundle);
        // The order matters: the console is taken once the VM is powered on, and the connection
        // once the console is present.
        vm->setPowerState(1, false);
        ASSERT_TRUE(RunUntil([&] { return vm->powerState() == 1; }));
        mks = vm->mks();
        ASSERT_NE(nullptr, mks);
        ASSERT_TRUE(RunUntil([&] { return mks->present(); }));
        keys = vm->keyboardMouseConnection();
        ASSERT_NE(nullptr, keys);
        // The console's tables and settings arrive as separate updates.
        ASSERT_TRUE(RunUntil([&] {
            // All four uploads must have been logged before a case begins. Last() returns an empty
            // string for a line that hasn't arrived, which a case would mistake for an empty
            // table.
            for (const char *upload : {"keyboard bindings", "keyboard eatKeys",
                                       "mks mouseShortcuts ", "mks delayGUIKeyUp "}) {
                if (LoggedStarting(bundle, upload) == 0) {
                    return false;
                }
            }
            return true;
        }));
    }
    void Grab()
    {
        // Setting the state is only a request, so the helper waits until the console reports the
        // grab as held.
        mks->setGrabState(2);
        ASSERT_TRUE(RunUntil([&] { return mks->isGrabbed(); }));
    }
    // The connection sees the grab (it takes the held modifiers), then its end.
    void GrabAndRelease(const std::function<void()> &whileGrabbed)
    {
        // 0x100 serves as a marker. The connection copies the system's modifier state when it sees
        // the grab, so reading 0x100 back proves that it has, and reading 0 later proves that it
        // has seen the end. Watching the console's state alone wouldn't show that the connection
        // had caught up.
        QuartzEventSource_SetFlagsState(0x100);
        ASSERT_NO_FATAL_FAILURE(Grab());
        ASSERT_TRUE(RunUntil([&] { return keys->currentModifierFlags() == 0x100; }));
        whileGrabbed();
        mks->setGrabState(0);
        ASSERT_TRUE(RunUntil([&] { return keys->currentModifierFlags() == 0; }));
        QuartzEventSource_SetFlagsState(0);
    }
    // A modifier change is also the system's modifier state from then on, as it is for a
    // real keyboard: the connection reads that state again whenever it sees the grab.
    bool Send(int type, unsigned flags, unsigned short keyCode = 0, bool repeat = false)
    {
        // Other events leave the system state alone: a key-down carrying Shift in its own flags
        // doesn't make Shift held for the system.
        if (type == NSEventTypeFlagsChanged) {
            QuartzEventSource_SetFlagsState(flags);
        }
        // True means the connection took the event, false that it is left to the application.
        return keys->handleEvent(NSEvent::keyEvent(type, flags, 0, "", keyCode, repeat));
    }
    // The keys the guest got, as "+scancode" or "-scancode".
    std::vector<std::string> Keys()
    {
        // Reads the whole log anew on each call, so the result covers every key since the VM
        // started; callers note its size beforehand to look at later keys only.
        std::vector<std::string> sent;
        for (const std::string &line : ReadLines(bundle.logPath)) {
            if (line.rfind("mks kblrSendKey ", 0) != 0) {
                continue;
            }
            // Finds " name=" and reads the number behind it; the added 2 skips the space and the
            // equals sign. A field that isn't there reads as 0, so a line without "down" would
            // count as a release.
            auto field = [&](const std::string &name) {
                size_t at = line.find(" " + name + "=");
                return at == std::string::npos ? 0 : atoi(line.c_str() + at + name.size() + 2);
            };
            // The log holds HID usages, while the cases speak in scancodes: the A key, usage 4 on
            // page 7, becomes 30.
            uint16 scancode =
                VScancode_FromHID(VScancode_PackHID(field("usagePage"), field("usageCode")));
            sent.push_back((field("down") ? "+" : "-") + std::to_string(scancode));
        }
        return sent;
    }
    // The keys sent from mark on once there are count of them.
    std::vector<std::string> KeysAfter(size_t mark, size_t count)
    {
        // Waits for at least count keys but returns everything after mark, so a surplus key that
        // is already logged makes the caller's comparison fail.
        EXPECT_TRUE(RunUntil([&] { return Keys().size() >= mark + count; }));
        std::vector<std::string> all = Keys();
        // The lower bound is clamped because fewer than mark keys would put the start of the range
        // behind its end.
        return std::vector<std::string>(all.begin() + std::min(mark, all.size()), all.end());
    }
    // The last log line that starts with prefix, without it.
    std::string Last(const std::string &prefix)
    {
        // The result is empty both when no line matches and when the line ends with the prefix. A
        // prefix given without its trailing space leaves that space at the front of the result.
        std::string last;
        for (const std::string &line : ReadLines(bundle.logPath)) {
            if (line.rfind(prefix, 0) == 0) {
                last = line.substr(prefix.size());
            }
        }
        return last;
    }
    // Posts a profile change and waits until the console has the bindings again.
    std::string Reuploaded(const std::string &prefix)
    {
        // Counted before the post, so an upload that follows at once isn't missed. The count is
        // compared rather than the text, because an upload may well repeat the same table.
        size_t before = LoggedStarting(bundle, prefix);
        NSNotificationCenter::defaultCenter()->postNotificationName(
            DUIKeyboardAndMouseProfileChangedNotificaiton, nullptr);
        EXPECT_TRUE(RunUntil([&] { return LoggedStarting(bundle, prefix) > before; }));
        return Last(prefix);
    }
    // Null once no default profile is left, as in the case that removes the profiles.
    DUIKeyboardAndMouseProfile *Profile() { return preferences->profileForVM(vm); }
    DUIKeyboardAndMouseMapping *KeyMapping(const std::string &fromHost)
    {
        // Searches by the exact text of the host side, such as "GUI" or "0x11c". Null means there
        // is no such mapping, so callers assert before using it.
        NSArray *list = Profile()->keyMappings();
        for (CFIndex i = 0; i < list->count(); i++) {
            auto *m = static_cast<DUIKeyboardAndMouseMapping *>(list->objectAtIndex(i));
            if (m->hostMappingInfo()->mappingString()->UTF8String() == fromHost) {
                return m;
            }
        }
        return nullptr;
    }

    std::unique_ptr<cui::Prefs> prefs;
    DUIKeyboardAndMousePreferences *preferences = nullptr;
    Bundle bundle;
    DUIVM *vm = nullptr;
    // The console and the connection are borrowed from vm: TearDown releases vm alone, and neither
    // pointer may be used after that.
    DUIMKS *mks = nullptr;
    DUIVMKeyboardMouseConnection *keys = nullptr;
    Commands commands;
};

TEST_F(DuiKeysTest, ModifierChangesSendTheirKeysAndCapsLockATapEachWay)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_NO_FATAL_FAILURE(Grab());
        // Each row gives the new flags and the keys that the change from the row above must send.
        // Caps Lock is pressed and released at once whether its flag comes or goes. In the sixth
        // row Control (29) precedes Command (347) although the flags are written the other way
        // round.
        const struct {
            unsigned flags;
            std::vector<std::string> sent;
        } steps[] = {
            {kCapsLock, {"+58", "-58"}},
            {0, {"+58", "-58"}},
            {kLeftShift, {"+42"}},
            {kLeftShift | kRightShift, {"+54"}},
            {kRightShift, {"-42"}},
            {kRightShift | kLeftCommand | kLeftControl, {"+29", "+347"}},
            {0, {"-54", "-29", "-347"}},
        };
        for (const auto &step : steps) {
            // Taken before the event, so that each step is compared with its own keys and not with
            // those of earlier steps.
            size_t mark = Keys().size();
            EXPECT_TRUE(Send(NSEventTypeFlagsChanged, step.flags));
            EXPECT_EQ(step.sent, KeysAfter(mark, step.sent.size())) << std::hex << step.flags;
        }
    });
}

// The hot key (Control-Command by default) typed while grabbed reaches the console, which
// releases the grab hard; Control alone does not.
TEST_F(DuiKeysTest, TheHotKeyTypedWhileGrabbedReleasesTheGrab)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_NO_FATAL_FAILURE(Grab());
        EXPECT_TRUE(Send(NSEventTypeFlagsChanged, kLeftControl));
        EXPECT_TRUE(Send(NSEventTypeFlagsChanged, 0));
        // Both Control keys must have reached the log before the grab is checked; otherwise the
        // check could pass simply because the console hadn't handled them yet.
        ASSERT_TRUE(RunUntil([&] { return Keys().size() >= 2; }));
        EXPECT_TRUE(mks->isGrabbed());
        EXPECT_TRUE(Send(NSEventTypeFlagsChanged, kLeftControl));
        EXPECT_TRUE(Send(NSEventTypeFlagsChanged, kLeftControl | kLeftCommand));
        ASSERT_TRUE(RunUntil([&] { return mks->grabState() == 0; }))
            << ombrix::test::ReadFile(bundle.logPath);
        EXPECT_TRUE(Logged(bundle, "mks hotkey released the grab"));
    });
}

TEST_F(DuiKeysTest, AShiftHeldAtTheGrabIsNotSentDownButItsReleaseIs)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start());
        // Shift is held before the grab, so the connection learns of it from its snapshot and not
        // from an event.
        QuartzEventSource_SetFlagsState(kLeftShift);
        ASSERT_NO_FATAL_FAILURE(Grab());
        ASSERT_TRUE(RunUntil([&] { return keys->currentModifierFlags() == kLeftShift; }));
        EXPECT_TRUE(Send(NSEventTypeFlagsChanged, 0));
        // Compared from the very first key on, so a "+42" sent at the grab would show up ahead of
        // the release and fail the case.
        EXPECT_EQ(std::vector<std::string>{"-42"}, KeysAfter(0, 1));
    });
}

TEST_F(DuiKeysTest, AKeyWhileUngrabbedGrabsAndSendsTheHeldModifiersFirst)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_FALSE(mks->isGrabbed());
        // A key-up alone does not grab and is left to the application.
        EXPECT_FALSE(Send(NSEventTypeKeyUp, 0, kKeyB));
        // No modifier event came before this one: the connection has to derive the Shift press
        // from the key event's own flags and send it ahead of the key, 42 before 30.
        EXPECT_TRUE(Send(NSEventTypeKeyDown, kLeftShift, kKeyA));
        EXPECT_EQ((std::vector<std::string>{"+42", "+30"}), KeysAfter(0, 2));
        ASSERT_TRUE(RunUntil([&] { return mks->isGrabbed(); }));
        EXPECT_TRUE(Logged(bundle, "grab state grabbed"));
    });
}

TEST_F(DuiKeysTest, ReleasesBeforeTheGrabHoldsReachTheGuest)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.grabUnanswered=1"}));
        // The grab is asked for and not granted yet.
        EXPECT_TRUE(Send(NSEventTypeKeyDown, kLeftShift, kKeyA));
        // The grab is still unanswered, so these releases can't be judged by isGrabbed. They are
        // taken because their keys went down earlier; dropping them would leave A and Shift stuck
        // in the guest.
        EXPECT_TRUE(Send(NSEventTypeKeyUp, kLeftShift, kKeyA));
        EXPECT_TRUE(Send(NSEventTypeFlagsChanged, 0));
        // A key that was never sent down is still the application's.
        EXPECT_FALSE(Send(NSEventTypeKeyUp, 0, kKeyB));
        EXPECT_EQ((std::vector<std::string>{"+42", "+30", "-30", "-42"}), KeysAfter(0, 4));
        EXPECT_TRUE(Logged(bundle, "grab state request held"));
        EXPECT_FALSE(mks->isGrabbed());
    });
}

TEST_F(DuiKeysTest, AutoRepeatSendsNothing)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_NO_FATAL_FAILURE(Grab());
        EXPECT_TRUE(Send(NSEventTypeKeyDown, 0, kKeyA));
        // Repeats are taken, so the application doesn't act on them, but nothing is sent. The
        // closing key-up makes the check firm: an extra "+30" would stand before the "-30".
        EXPECT_TRUE(Send(NSEventTypeKeyDown, 0, kKeyA, true));
        EXPECT_TRUE(Send(NSEventTypeKeyDown, 0, kKeyA, true));
        EXPECT_TRUE(Send(NSEventTypeKeyUp, 0, kKeyA));
        EXPECT_EQ((std::vector<std::string>{"+30", "-30"}), KeysAfter(0, 2));
    });
}

TEST_F(DuiKeysTest, TheDefaultProfileBecomesTheConsolesTables)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start());
        // "GUI" -> "GUI" and "ALT" -> "ALT" are identities; "0x11c" -> "0x138" is off.
        EXPECT_EQ("", Last("keyboard oneToOne"));
        EXPECT_EQ(" lControl=0 rControl=0 lAlt=0 rAlt=0 lShift=0 rShift=0 lGui=0 rGui=0",
                  Last("keyboard eatKeys"));
        std::string bindings = Last("keyboard bindings ");
        // Position 0 is required, not mere presence: this binding has to lead the table.
        EXPECT_EQ(0u,
                  bindings.find("gui=oneDownOtherDontCare delay key=7:29 -> send lControl 7:29; "))
            << bindings;
        EXPECT_NE(std::string::npos,
                  bindings.find("gui=oneDownOtherDontCare delay key=7:9 -> send 7:60; "))
            << bindings;  // "GUI F" -> "0x03d"
        EXPECT_NE(std::string::npos,
                  bindings.find("gui=oneDownOtherDontCare delay key=7:26 -> send lAlt 7:61; "))
            << bindings;  // "GUI W" -> "ALT 0x03e"
        const std::string quote = "hotkey key=7:44 -> setQuote";
        // The quote key's binding must come last, hence the comparison with the table's length
        // minus the length of the entry.
        EXPECT_EQ(bindings.size() - quote.size(), bindings.rfind(quote)) << bindings;
        EXPECT_EQ(std::string::npos, bindings.find("Ungrab"));
        EXPECT_EQ("1,2,2;1,8,3", Last("mks mouseShortcuts "));
        EXPECT_EQ("100", Last("mks delayGUIKeyUp "));
    });
}

TEST_F(DuiKeysTest, ModifierAndSingleKeyMappingsBecomeOneToOnePairs)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start());
        DUIKeyboardAndMouseMapping *gui = KeyMapping("GUI");
        ASSERT_NE(nullptr, gui);
        // One mapping of a modifier yields two pairs, one for each side of the keyboard: left GUI
        // to left Alt (227 to 226) and right GUI to right Alt (231 to 230).
        gui->setGuestMappingInfo(
            DUIKeyboardAndMouseMappingInfo::infoWithMappingString(String("ALT"), false));
        ASSERT_TRUE(Settled());
        EXPECT_EQ(" 7:227>7:226 7:231>7:230", Reuploaded("keyboard oneToOne"));
        DUIKeyboardAndMouseMapping *enter = KeyMapping("0x11c");
        ASSERT_NE(nullptr, enter);
        // This mapping exists in the default profile but is switched off. Once enabled it adds the
        // single pair 7:88>7:230 behind the two that are already there.
        enter->setEnabled(true);
        ASSERT_TRUE(Settled());
        EXPECT_EQ(" 7:227>7:226 7:231>7:230 7:88>7:230", Reuploaded("keyboard oneToOne"));
    });
}

TEST_F(DuiKeysTest, NotifyNumbersStayTheSameAcrossUploads)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start());
        std::string first = Last("keyboard bindings ");
        for (int n = 1; n <= 8; n++) {
            // The semicolon belongs to the search text, so that 1 can't be found in a longer
            // number such as 10.
            EXPECT_NE(std::string::npos, first.find("-> notifyUI " + std::to_string(n) + ";")) << n;
        }
        EXPECT_EQ(std::string::npos, first.find("-> notifyUI 9;"));
        // The whole table must come out the same. Were the numbers handed out afresh with each
        // upload, a number reported by the console could be matched with the wrong command.
        EXPECT_EQ(first, Reuploaded("keyboard bindings "));
    });
}

TEST_F(DuiKeysTest, WithMappingsOffOnlyShortcutsAndTheQuoteKeyAreBound)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start());
        // With both switches off no binding may send keys to the guest, yet the application's own
        // shortcuts keep their numbers, and the delay of the GUI key's release falls from 100 to
        // 0.
        Profile()->setKeyMappingsEnabled(false);
        Profile()->setOSShortcutsEnabled(false);
        ASSERT_TRUE(Settled());
        std::string bindings = Reuploaded("keyboard bindings ");
        EXPECT_EQ(std::string::npos, bindings.find("-> send")) << bindings;
        EXPECT_NE(std::string::npos, bindings.find("-> notifyUI 1;")) << bindings;
        EXPECT_NE(std::string::npos, bindings.find("hotkey key=7:44 -> setQuote")) << bindings;
        EXPECT_EQ("0", Last("mks delayGUIKeyUp "));
    });
}

TEST_F(DuiKeysTest, WithoutAnyProfileOnlyTheQuoteKeyIsUploaded)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start());
        // Runs from the end because each removal moves the later profiles down by one; going
        // upwards would skip some.
        for (CFIndex i = preferences->profiles()->count() - 1; i >= 0; i--) {
            auto *p = static_cast<DUIKeyboardAndMouseProfile *>(
                preferences->profiles()->objectAtIndex(i));
            if (!p->isMacProfile()) {
                preferences->removeProfile(p);
            }
        }
        ASSERT_TRUE(Settled());
        // Only the Mac profile is left, and it is no default.
        ASSERT_EQ(nullptr, Profile());
        // The prefix has no trailing space here, so the expected text starts with one. Equality
        // shows that the quote key is the sole binding.
        EXPECT_EQ(" hotkey key=7:44 -> setQuote", Reuploaded("keyboard bindings"));
        EXPECT_EQ("", Last("keyboard oneToOne"));
        // The first upload held "1,2,2;1,8,3", so an empty result means that a newer, empty list
        // has replaced it.
        EXPECT_EQ("", Last("mks mouseShortcuts "));
    });
}

TEST_F(DuiKeysTest, ANumberFromTheConsolePerformsItsCommandAndOthersAreIgnored)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.notifyUIOnKey=1"}));
        ASSERT_NO_FATAL_FAILURE(Grab());
        // Command-Control-Return is the "Fullscreen" shortcut; the stand-in reports its number.
        EXPECT_TRUE(Send(NSEventTypeFlagsChanged, kLeftCommand));
        EXPECT_TRUE(Send(NSEventTypeFlagsChanged, kLeftCommand | kLeftControl));
        EXPECT_TRUE(Send(NSEventTypeKeyDown, kLeftCommand | kLeftControl, kKeyReturn));
        ASSERT_TRUE(RunUntil([&] { return !commands.performed.empty(); }));
        EXPECT_EQ(std::vector<std::string>{"Fullscreen"}, commands.performed);
        EXPECT_EQ("1", Last("keyboard notifyUI "));

        // The default profile hands out the numbers 1 to 8, so 0, -1 and 99 belong to no command.
        // The count is checked right after the signals, with no wait in between.
        for (int unknown : {0, -1, 99}) {
            mks->adaptedMKS()->uiEventNotified.emit(unknown);
        }
        EXPECT_EQ(1u, commands.performed.size());
        // A known number still works after the unknown ones and performs the command a second
        // time.
        mks->adaptedMKS()->uiEventNotified.emit(1);
        EXPECT_EQ(2u, commands.performed.size());
    });
}

TEST_F(DuiKeysTest, TheHostsShortcutsAreOffWhileGrabbedWhenTheProfileSaysSo)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start());
        // The profile keeps the host's shortcuts: the mode is left alone.
        ASSERT_NO_FATAL_FAILURE(GrabAndRelease([] {}));
        EXPECT_EQ(kCGSGlobalHotKeyEnable, QuartzHotKeyMode_Current());
        EXPECT_EQ(0, QuartzHotKeyMode_SetCount());

        Profile()->setOSShortcutsEnabled(false);
        ASSERT_TRUE(Settled());
        // The callback runs while the connection holds the grab, the one moment at which the
        // host's shortcuts must be off.
        ASSERT_NO_FATAL_FAILURE(
            GrabAndRelease([] { EXPECT_EQ(kCGSGlobalHotKeyDisable, QuartzHotKeyMode_Current()); }));
        EXPECT_EQ(kCGSGlobalHotKeyEnable, QuartzHotKeyMode_Current());
        // Two changes in all: one that turns the shortcuts off at the grab and one that turns them
        // on again at its end.
        EXPECT_EQ(2, QuartzHotKeyMode_SetCount());

        // A mode of its own is not changed either way.
        QuartzHotKeyMode_Reset(kCGSGlobalHotKeyDisableAllButUniversalAccess);
        // The profile still asks for the shortcuts to be off, but a mode other than plain
        // "enabled" was there first. It has to survive both the grab and the release, with no
        // change counted since the reset.
        ASSERT_NO_FATAL_FAILURE(GrabAndRelease([] {}));
        EXPECT_EQ(kCGSGlobalHotKeyDisableAllButUniversalAccess, QuartzHotKeyMode_Current());
        EXPECT_EQ(0, QuartzHotKeyMode_SetCount());
    });
}

TEST_F(DuiKeysTest, WithoutTheHotKeyFunctionsOneLineIsLogged)
{
    ombrix::test::InFreshProcess([&] {
        // Set before the VM starts, so that the connection never finds the functions.
        QuartzHotKeyMode_SetFunctionsAvailable(FALSE);
        ombrix::test::LogCapture log;
        ASSERT_NO_FATAL_FAILURE(Start());
        Profile()->setOSShortcutsEnabled(false);
        ASSERT_TRUE(Settled());
        ASSERT_NO_FATAL_FAILURE(GrabAndRelease([] {}));
        // The second grab is the point of the case: the message must not be repeated for it, so
        // the count below stays at one.
        ASSERT_NO_FATAL_FAILURE(GrabAndRelease([] {}));
        const std::string line =
            "-[DUIVMKeyboardMouseConnection enableMacOSKeyboardShortcuts:], Unable to lookup "
            "private "
            "APIs to disable Mac OS shortcut keys\n";
        EXPECT_EQ(1u, log.count(line)) << log.text();
        EXPECT_EQ(0, QuartzHotKeyMode_SetCount());
        QuartzHotKeyMode_SetFunctionsAvailable(TRUE);
    });
}

TEST_F(DuiKeysTest, TheSendKeyMenuReachesOnlyAPoweredOnGuest)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start());
        EXPECT_TRUE(keys->canSendKey());
        // The key arrives through the VM's state and not as a logged console key: 0x153 appears
        // there as decimal 339, with no modifiers.
        keys->sendKey(0x153);
        ASSERT_TRUE(
            RunUntil([&] { return Get(bundle.vmRoot + "mks/keyEvent/scancode") == "339"; }));
        EXPECT_EQ("0", Get(bundle.vmRoot + "mks/keyEvent/modifiers"));
    });
}

TEST_F(DuiKeysTest, KeysTypedIntoAGuestApplicationRememberIt)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_NO_FATAL_FAILURE(Grab());
        EXPECT_TRUE(keys->handleEventForGuestApp(
            NSEvent::keyEvent(NSEventTypeKeyDown, 0, 0, "", kKeyA), String("/guest/apps/editor")));
        // The release takes the ordinary route and names no application, yet the address
        // remembered from the key-down must still be there.
        EXPECT_TRUE(Send(NSEventTypeKeyUp, 0, kKeyA));
        ASSERT_NE(nullptr, keys->lastGuestAppURI());
        EXPECT_EQ("/guest/apps/editor", keys->lastGuestAppURI()->UTF8String());
        EXPECT_EQ((std::vector<std::string>{"+30", "-30"}), KeysAfter(0, 2));
    });
}

TEST_F(DuiKeysTest, AGuestApplicationsShortcutGoesToTheSeamworkSide)
{
    ombrix::test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_NE(nullptr, vm->seamworkMgr());
        dui::SeamworkMgr *seamwork = vm->seamworkMgr()->adaptedSeamworkMgr();
        ASSERT_NE(nullptr, seamwork);
        GuestShortcuts delegate;
        // The delegate lives on the stack of this block, so it has to be taken out again at the
        // end, before it goes out of scope.
        seamwork->SetDelegate(&delegate);
        seamwork->OnEmitShortcut("Quit", DUIApplicationCommandSelector("Quit"),
                                 "/guest/apps/editor");
        // Cycling raises the application's windows; the guest shows none.
        seamwork->OnEmitShortcut("CycleWindow", DUIApplicationCommandSelector("CycleWindow"),
                                 "/guest/apps/editor");
        // Exactly one entry: Quit is passed on with its selector and the application's address,
        // while CycleWindow never reaches the delegate.
        EXPECT_EQ(std::vector<std::string>{"Quit terminate: /guest/apps/editor"},
                  delegate.received);
        seamwork->SetDelegate(nullptr);
    });
}

TEST(DuiApplicationCommands, WhereEachCommandIsCarriedOut)
{
    // Quit goes to the guest application or to the host depending on where it was typed, while
    // Fullscreen stays with the host even inside a guest application. Ungrab has a target but no
    // selector. Names are matched by case, so "quit" is unknown, and an unknown or empty name
    // gives neither target nor selector.
    const struct {
        const char *command;
        bool inGuestApp;
        DUIApplicationCommandTarget target;
        const char *selector;
    } cases[] = {
        {"Quit", true, DUIApplicationCommandGuestApp, "terminate:"},
        {"Quit", false, DUIApplicationCommandHost, "terminate:"},
        {"CycleWindow", true, DUIApplicationCommandGuestApp, "_cycleWindows:"},
        {"HideOtherApplications", true, DUIApplicationCommandGuestApp, "hideOtherApplications:"},
        {"Fullscreen", true, DUIApplicationCommandHost, "toggleViewModeFullScreen:"},
        {"Settings", true, DUIApplicationCommandHost, "showVMSettings:"},
        {"Grab", false, DUIApplicationCommandHost, "grabInput:"},
        {"Ungrab", true, DUIApplicationCommandUngrab, nullptr},
        {"NoOp", false, DUIApplicationCommandNone, nullptr},
        {"quit", false, DUIApplicationCommandNone, nullptr},
        {"", false, DUIApplicationCommandNone, nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.target, DUIApplicationCommandTargetFor(c.command, c.inGuestApp))
            << c.command << " " << c.inGuestApp;
        SEL selector = DUIApplicationCommandSelector(c.command);
        // Missing selectors are turned into empty text on both sides, because a string can't be
        // built from a null pointer.
        EXPECT_EQ(std::string(c.selector != nullptr ? c.selector : ""),
                  selector != nullptr ? sel_getName(selector) : "")
            << c.command;
    }
}

}  // namespace
