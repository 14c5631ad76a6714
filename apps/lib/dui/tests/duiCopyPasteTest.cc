// Copy and paste between the host's general pasteboard and the guest of a running VM whose
// agent speaks copy/paste version 3: the stand-in logs each item of every host clipboard it
// receives and answers a request with the clipboard its switch gives.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../../cui/tests/cuiRunningVMFixture.h"
#include "appKitBitmapImageRep.h"
#include "appKitPasteboard.h"
#include "cfRunLoop.h"
#include "cuiCopyPaste.h"
#include "cuiDnDTransport.h"
#include "duiClipboardFixture.h"
#include "duiCopyPaste.h"
#include "duiMKS.h"
#include "pasteboard.h"
#include "preference.h"
#include "vmHome.h"

namespace {

using namespace std::string_literals;
using ombrix::test::EncodeGuestFiles;
using ombrix::test::GreyPng;
using ombrix::test::HexOf;
using ombrix::test::SerialisedClipboard;

// Fixture that plays both ends of the clipboard around one running VM. Start brings the VM up
// until its copy/paste model is ready, HostCopy acts as another program writing to the general
// pasteboard, and GuestReceived reads what the agent logged. Nothing arrives by itself: a test has
// to run the loops through Spin, SpinFor or Fence before it looks at either side. To show that
// nothing was sent, it first lets the retry come due with SpinFor and then calls Fence, so that a
// message still under way is not mistaken for silence.
class DuiCopyPasteTest : public VMHomeTest {
protected:
    void SetUp() override
    {
        VMHomeTest::SetUp();
        Preference_IDontWantPoll();
        Preference_Init();
        // Short retries keep the tests quick; their order against other timers is what counts.
        Preference_SetFromString("copyPaste.delay.copy=40", TRUE);
        ASSERT_EQ(0, mkdir((home.path() + "/tmp").c_str(), 0777));
        PasteboardCreate(kPasteboardClipboard, &hostApp);
        // The store lives for the process: nothing of an earlier test may answer a wait.
        PasteboardClear(hostApp);
    }
    void TearDown() override
    {
        // The model goes before the object that adapts it. Either pointer can be null here: vm
        // when Start stopped early, the adapted VM when the test deleted it itself.
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        CFRelease(hostApp);
        Preference_Exit();
        VMHomeTest::TearDown();
    }
    // The ASSERT macros in here only leave this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void Start(std::vector<std::string> switches = {})
    {
        switches.push_back("ombrix.test.guestState1=rux/copypaste/cap/copyPasteGuestVersion=3");
        switches.push_back("ombrix.test.screen0=0:0:640:480:primary");
        bundle = MakeBundle("vm1");
        ASSERT_NO_FATAL_FAILURE(Manage(bundle, switches));
        vm = Face(bundle);
        vm->setPowerState(1, false);
        ASSERT_TRUE(Spin([&] { return vm->powerState() == 1; }));
        // The model may not exist yet on the first passes, so the null check has to come before
        // the state is read. Tests use copyPaste straight after Start and rely on kReady having
        // been reached.
        ASSERT_TRUE(Spin([&] {
            cui::dnd::CopyPaste *model = vm->adaptedVM()->GetCopyPaste();
            return model != nullptr && model->GetState() == cui::dnd::CopyPaste::kReady;
        }));
        copyPaste = vm->copyPaste();
        ASSERT_NE(nullptr, copyPaste);
        // Asking twice must give the same object, because the tests keep this pointer for their
        // whole run.
        EXPECT_EQ(copyPaste, vm->copyPaste());
    }
    // The VM's messages arrive on the Poll loop, the retry timer on the run loop.
    bool Spin(const std::function<bool()> &done)
    {
        // The condition is checked before the first pass, so one that already holds runs no loop.
        // The pass limit makes a wait that never succeeds end in a failed test and not in a hang:
        // the run loop's share is at most 12000 times 5 ms, or 60 seconds.
        for (int pass = 0; pass < 12000 && !done(); pass++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 5000);
            // The last argument makes the call return once a source has been handled, so the
            // condition and the Poll loop get their turn without waiting out the 5 ms.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
        }
        // Evaluated once more to catch a condition met in the last pass. A condition is therefore
        // called again after it has held, and must not change anything by being asked.
        return done();
    }
    // Runs both loops until a run-loop timer of that delay, made now, has fired.
    void SpinFor(double seconds)
    {
        bool fired = false;
        CFRunLoopTimerContext context = {0, &fired, nullptr, nullptr, nullptr};
        // An interval of 0 makes the timer fire once. The callback is a plain C function and
        // cannot capture, so it reaches the local flag through the context's info pointer.
        CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
            nullptr, CFAbsoluteTimeGetCurrent() + seconds, 0, 0, 0,
            [](CFRunLoopTimerRef, void *info) { *static_cast<bool *>(info) = true; }, &context);
        // It must be the mode that Spin runs, or the timer would never fire.
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
        EXPECT_TRUE(Spin([&] { return fired; }));
        CFRelease(timer);
    }
    // A message on a transport of its own: once the agent logs it, everything sent before
    // has been handled.
    void Fence()
    {
        // The log keeps the fences of earlier calls, so the wait is for a higher count, not for
        // the first match. The size of 5 is the five bytes sent below.
        size_t before = LoggedStarting(bundle, "cp msg cmd=0 size=5");
        cui::dnd::DnDTransportDUDO fence(utf::string((bundle.vmRoot + "rux/copypaste").c_str()));
        const uint8 bytes[] = {'f', 'e', 'n', 'c', 'e'};
        ASSERT_TRUE(fence.SendMsg(bytes, sizeof bytes, cui::DoneSlot(), cui::AbortSlot()));
        // The transport is a local, so the wait has to end before this method returns.
        ASSERT_TRUE(Spin([&] { return LoggedStarting(bundle, "cp msg cmd=0 size=5") > before; }));
    }
    // Another program of the host copies: one item of these flavors.
    void HostCopy(const std::vector<std::pair<std::string, std::string>> &flavors)
    {
        // Clearing makes this reference the owner of the pasteboard, which PasteboardPutItemFlavor
        // requires. It also drops the flavors of the previous copy.
        ASSERT_EQ(noErr, PasteboardClear(hostApp));
        for (const auto &[type, bytes] : flavors) {
            CFDataRef data =
                CFDataCreate(NULL, reinterpret_cast<const uint8 *>(bytes.data()), bytes.size());
            CFStringRef cfType =
                CFStringCreateWithCString(NULL, type.c_str(), kCFStringEncodingUTF8);
            // The item identifier is the same on each pass, so the flavors are alternative forms
            // of one item and not several items.
            EXPECT_EQ(noErr, PasteboardPutItemFlavor(hostApp, (PasteboardItemID)1, cfType, data,
                                                     kPasteboardFlavorNoFlags));
            CFRelease(cfType);
            CFRelease(data);
        }
    }
    // The items of the host clipboards the guest received, from the given line on.
    std::vector<std::string> GuestReceived(size_t from = 0)
    {
        std::vector<std::string> items;
        const std::string start = "cp host clipboard ";
        // The whole log is read again on each call, so the result is always complete and in the
        // order of the log.
        for (const std::string &line : ReadLines(bundle.logPath)) {
            if (line.compare(0, start.size(), start) == 0) {
                items.push_back(line.substr(start.size()));
            }
        }
        // The parameter counts items, not lines of the log. It is clamped so that asking from 2
        // when one item has arrived gives an empty list and not an iterator past the end.
        items.erase(items.begin(), items.begin() + std::min(from, items.size()));
        return items;
    }
    static std::string TextItem(int format, const std::string &bytes)
    {
        // The length counts the closing NUL that text carries to the guest: "one\0"s is 4 bytes
        // and gives "format=1 length=4". Callers need the s suffix, since a plain literal would be
        // cut at the NUL.
        return "format=" + std::to_string(format) + " length=" + std::to_string(bytes.size()) +
               " bytes=" + HexOf(bytes);
    }

    Bundle bundle;
    // Set by Start and released in TearDown.
    DUIVM *vm = nullptr;
    // Borrowed from vm and not released by the fixture. A test that uses it after the model is
    // gone has to retain it first.
    DUICopyPaste *copyPaste = nullptr;
    PasteboardRef hostApp = nullptr;
};

TEST_F(DuiCopyPasteTest, EnteringTwiceSendsOnceAndTheRetryOnlyWhatChanged)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(HostCopy({{NSStringPboardType, "one"}}));
    copyPaste->updateRemoteClipboard();
    ASSERT_NO_FATAL_FAILURE(Fence());
    // The first entry sends at once: no SpinFor comes before the check.
    EXPECT_EQ(std::vector<std::string>{TextItem(1, "one\0"s)}, GuestReceived());

    // Nothing new: the retry finds nothing either.
    copyPaste->updateRemoteClipboard();
    // Five times the 40 ms retry delay, so the retry has run before the fence is sent.
    SpinFor(0.2);
    ASSERT_NO_FATAL_FAILURE(Fence());
    EXPECT_EQ(1u, GuestReceived().size());

    // A copy made just after entering goes with the retry.
    copyPaste->updateRemoteClipboard();
    ASSERT_NO_FATAL_FAILURE(HostCopy({{NSStringPboardType, "two"}}));
    // Nothing calls updateRemoteClipboard after the second copy, so only the pending retry can
    // deliver it.
    ASSERT_TRUE(Spin([&] { return GuestReceived().size() == 2; }));
    EXPECT_EQ(std::vector<std::string>{TextItem(1, "two\0"s)}, GuestReceived(1));
    // A second wait shows that the retry which sent "two" does not send it again.
    SpinFor(0.2);
    ASSERT_NO_FATAL_FAILURE(Fence());
    EXPECT_EQ(2u, GuestReceived().size());
}

// The default delay on the test clock: an entry that finds no new host copy arms one retry,
// due 300 ms later; a copy made before then goes with it, and a retry that finds nothing new
// sends nothing.
TEST_F(DuiCopyPasteTest, TheRetryOfAnEntryIsDueAfter300msAndSendsOnlyANewCopy)
{
    // Starting the preferences afresh drops the 40 ms that SetUp put in, and the check below
    // proves that the default applies. TearDown's Preference_Exit then pairs with this Init.
    Preference_Exit();
    Preference_Init();
    ASSERT_TRUE(Preference_NotSet("copyPaste.delay.copy"));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(HostCopy({{NSStringPboardType, "one"}}));
    copyPaste->updateRemoteClipboard();
    ASSERT_NO_FATAL_FAILURE(Fence());
    ASSERT_EQ(std::vector<std::string>{TextItem(1, "one\0"s)}, GuestReceived());

    // The destructor removes the test clock even when an ASSERT leaves the test early, so later
    // tests get the real clock back.
    struct TestClock {
        TestClock() { CFTestClockInstall(CFAbsoluteTimeGetCurrent()); }
        ~TestClock() { CFTestClockRemove(); }
    } clock;
    copyPaste->updateRemoteClipboard();
    // 0.29 and the later 0.01 add up to the 300 ms exactly. The copy is made at 290 ms, must still
    // be unsent there, and must go at 300 ms.
    CFTestClockAdvance(kCFRunLoopDefaultMode, 0.29);
    ASSERT_NO_FATAL_FAILURE(HostCopy({{NSStringPboardType, "two"}}));
    ASSERT_NO_FATAL_FAILURE(Fence());
    EXPECT_EQ(1u, GuestReceived().size()) << "not due yet";
    CFTestClockAdvance(kCFRunLoopDefaultMode, 0.01);
    EXPECT_TRUE(Spin([&] { return GuestReceived().size() == 2; }));
    EXPECT_EQ(std::vector<std::string>{TextItem(1, "two\0"s)}, GuestReceived(1));

    // Nothing new: the one retry sends nothing, and no other follows it.
    copyPaste->updateRemoteClipboard();
    CFTestClockAdvance(kCFRunLoopDefaultMode, 0.3);
    // Far longer than 300 ms, so a retry that armed another one would show up here.
    CFTestClockAdvance(kCFRunLoopDefaultMode, 5);
    ASSERT_NO_FATAL_FAILURE(Fence());
    EXPECT_EQ(2u, GuestReceived().size());
}

TEST_F(DuiCopyPasteTest, TheHostPasteboardReachesTheGuestInItsBestForm)
{
    const std::string png = GreyPng(3, 1);
    // Takes the autoreleased objects made while the image data is prepared.
    NSAutoreleasePool local;
    NSImage *image = (new NSImage)->initWithData(png.data(), png.size());
    const std::string tiff = NSDataBytes(NSImageTIFFRepresentation(image));
    image->release();
    const std::string rtfd = NSAttributedString::flattenedRTFD("{\\rtf1 pic}", {{"a.png", png}});
    // The first case offers all three forms with the image first, so the order of the flavors does
    // not decide. In its text both CR LF and a lone CR become LF, "a\r\nb\rc\n" arriving as
    // "a\nb\nc\n" plus a NUL, while the RTF keeps its line ends.
    const struct {
        const char *what;
        std::vector<std::pair<std::string, std::string>> flavors;
        std::vector<std::string> received;  // "image": one PNG item
    } cases[] = {
        {"text and RTF win over an image",
         {{NSPNGPboardType, png},
          {NSRTFPboardType, "{\\rtf1 a\r\nb}"},
          {NSStringPboardType, "a\r\nb\rc\n"}},
         {TextItem(1, "a\nb\nc\n\0"s), TextItem(3, "{\\rtf1 a\r\nb}\0"s)}},
        {"RTF alone is nothing", {{NSRTFPboardType, "{\\rtf1 x}"}}, {}},
        {"empty text gives way to the image",
         {{NSStringPboardType, ""}, {NSTIFFPboardType, tiff}},
         {"image"}},
        {"PNG", {{NSPNGPboardType, png}}, {"image"}},
        {"an image in rich text with attachments", {{NSRTFDPboardType, rtfd}}, {"image"}},
        {"no image decodes", {{NSPNGPboardType, "junk"}, {NSTIFFPboardType, "junk"}}, {}},
        {"unknown types", {{"server.example.private", "x"}}, {}},
    };
    ASSERT_NO_FATAL_FAILURE(Start());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one VM and one log, so each looks only at the items added since its own
        // start.
        size_t before = GuestReceived().size();
        ASSERT_NO_FATAL_FAILURE(HostCopy(c.flavors));
        copyPaste->updateRemoteClipboard();
        ASSERT_NO_FATAL_FAILURE(Fence());
        std::vector<std::string> got = GuestReceived(before);
        if (c.received == std::vector<std::string>{"image"}) {
            ASSERT_EQ(1u, got.size());
            // Only the format and the presence of a length are checked; the bytes of the encoded
            // image are left open.
            EXPECT_EQ(0u, got[0].find("format=6 length=")) << got[0];
        } else {
            EXPECT_EQ(c.received, got);
        }
    }
}

TEST_F(DuiCopyPasteTest, GuestTextReachesTheHostAndIsNotSentBack)
{
    ASSERT_NO_FATAL_FAILURE(
        Start({"ombrix.test.cpGuestClipboard=" +
               Base64(SerialisedClipboard(
                   {{CPFORMAT_TEXT, "gu\xc3\xa9st\0"s}, {CPFORMAT_RTF, "{\\rtf1 g}\0"s}}))}));
    NSPasteboard *general = NSPasteboard::generalPasteboard();
    copyPaste->updateLocalClipboard();
    // SetUp cleared the pasteboard, so a string found here can only have come from the guest.
    ASSERT_TRUE(Spin([&] { return general->stringForType(NSStringPboardType) != nullptr; }));
    // The NUL that ends the guest's text and RTF must not reach the host's strings.
    EXPECT_EQ("gu\xc3\xa9st", general->stringForType(NSStringPboardType)->UTF8String());
    EXPECT_EQ("{\\rtf1 g}", NSDataBytes(general->dataForType(NSRTFPboardType)));
    EXPECT_EQ((std::vector<std::string>{NSRTFPboardType, NSStringPboardType}), general->types());

    // The guest's clipboard is now new content on the host pasteboard, yet entering the VM must
    // not return it. The wait covers the retry as well as the direct send.
    copyPaste->updateRemoteClipboard();
    SpinFor(0.2);
    ASSERT_NO_FATAL_FAILURE(Fence());
    EXPECT_EQ(std::vector<std::string>{}, GuestReceived());
}

TEST_F(DuiCopyPasteTest, AGuestImageAndFilesBecomeTiffAndPaths)
{
    ASSERT_NO_FATAL_FAILURE(
        Start({"ombrix.test.cpGuestClipboard=" +
               Base64(SerialisedClipboard(
                   {{CPFORMAT_IMG_PNG, GreyPng(5, 1)},
                    {CPFORMAT_FILECONTENTS,
                     EncodeGuestFiles({{"notes.txt", false, "from the guest", -1}})}}))}));
    NSPasteboard *general = NSPasteboard::generalPasteboard();
    copyPaste->updateLocalClipboard();
    // Waiting for both types avoids looking at a pasteboard that is only half filled.
    ASSERT_TRUE(Spin([&] { return general->types().size() == 2; }));
    // The guest's PNG is offered as TIFF. The width of 5 read below shows that it is still the
    // same picture.
    EXPECT_EQ((std::vector<std::string>{NSTIFFPboardType, NSFilenamesPboardType}),
              general->types());
    NSImage *image = NSImageFromPasteboard(general);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(5, image->size().width);
    auto *paths = dynamic_cast<NSArray *>(general->propertyListForType(NSFilenamesPboardType));
    ASSERT_NE(nullptr, paths);
    ASSERT_EQ(1, paths->count());
    std::string path = paths->objectAtIndex(0)->description();
    // A match at position 0 means that the file lies under the test's own home directory.
    EXPECT_EQ(0u, path.find(home.path())) << path;
    EXPECT_EQ("from the guest", ombrix::test::ReadFile(path));
}

TEST_F(DuiCopyPasteTest, AGuestClipboardOfNoKnownFormLeavesTheHostAlone)
{
    ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.cpGuestClipboard=" +
                                   Base64(SerialisedClipboard({{CPFORMAT_FILELIST_URI, "x"}}))}));
    ASSERT_NO_FATAL_FAILURE(HostCopy({{NSStringPboardType, "kept"}}));
    cui::dnd::CopyPaste *model = vm->adaptedVM()->GetCopyPaste();
    copyPaste->updateLocalClipboard();
    // Checked before any loop has run: the request is out as soon as the call returns. The return
    // to kReady then shows that the answer was dealt with, so "kept" is not merely read too early.
    EXPECT_EQ(cui::dnd::CopyPaste::kAwaitingClipboard, model->GetState());
    ASSERT_TRUE(Spin([&] { return model->GetState() == cui::dnd::CopyPaste::kReady; }));
    ASSERT_NO_FATAL_FAILURE(Fence());
    EXPECT_EQ("kept",
              NSPasteboard::generalPasteboard()->stringForType(NSStringPboardType)->UTF8String());
}

// Input entering the VM sends the host clipboard; input leaving it fetches the guest's.
TEST_F(DuiCopyPasteTest, TheConsoleHandsTheClipboardOverOnGrabChanges)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    DUIMKS *mks = vm->mks();
    ASSERT_NE(nullptr, mks);
    // The console must drive the same object, since from here on the test changes only the grab
    // state and never calls copyPaste itself.
    EXPECT_EQ(copyPaste, mks->copyPaste());
    ASSERT_TRUE(Spin([&] { return mks->present(); }));
    mks->adaptedMKS()->presentChanged.emit();
    ASSERT_NO_FATAL_FAILURE(HostCopy({{NSStringPboardType, "to the guest"}}));
    mks->setGrabState(2);
    ASSERT_TRUE(Spin([&] { return !GuestReceived().empty(); }));
    EXPECT_EQ(std::vector<std::string>{TextItem(1, "to the guest\0"s)}, GuestReceived());

    mks->setGrabState(0);
    NSPasteboard *general = NSPasteboard::generalPasteboard();
    ASSERT_TRUE(Spin([&] {
        NSString *text = general->stringForType(NSStringPboardType);
        // The host's own "to the guest" is still on the pasteboard at first, so the wait compares
        // the content and not just the presence of a string.
        return text != nullptr && text->UTF8String() == "guest text";
    }));
}

TEST_F(DuiCopyPasteTest, AfterTheModelIsGoneNothingHappens)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // Keeps the object alive past the deletion of the model, so that the calls below reach a live
    // object. Balanced by the release at the end.
    copyPaste->retain();
    ASSERT_NO_FATAL_FAILURE(HostCopy({{NSStringPboardType, "x"}}));
    // The first call sends "x". The second finds nothing new and so arms the retry that the
    // deletion has to cope with.
    copyPaste->updateRemoteClipboard();
    copyPaste->updateRemoteClipboard();  // a retry pending
    delete vm->adaptedVM();
    EXPECT_FALSE(copyPaste->adaptationIsValid());
    copyPaste->updateRemoteClipboard();
    copyPaste->updateLocalClipboard();
    // Long enough for the 40 ms retry to have come due with the model gone.
    SpinFor(0.2);
    copyPaste->release();
}

}  // namespace
