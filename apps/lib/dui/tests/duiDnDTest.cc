// The host side of drag and drop. Host drags: what the guest is offered, seen by a model that
// records it. Guest drags: the drags started from the guest view or handed to the Seamwork
// proxy, and drops into host folders, with a running VM whose guest speaks drag and drop
// (version 3) through the VM process stand-in.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "../../cui/tests/cuiRunningVMFixture.h"
#include "appKitApplication.h"
#include "appKitAttributedString.h"
#include "appKitBitmapImageRep.h"
#include "appKitPasteboard.h"
#include "appKitWindow.h"
#include "cfRunLoop.h"
#include "cuiDnDFileList.h"
#include "cuiDnDFileTransfer.h"
#include "duiClipboardFixture.h"
#include "duiClipboardHelpers.h"
#include "duiDnD.h"
#include "duiDockerDnDProxy.h"
#include "duiMKS.h"
#include "duiMKSView.h"
#include "duiVMSharedFolders.h"
#include "foundationText.h"
#include "pollRegistry.h"
#include "scriptedUser.h"
#include "vmHome.h"

using ns::String;

namespace {

using namespace std::string_literals;
using Names = std::vector<std::string>;
using ombrix::test::GreyPng;
using ombrix::test::SerialisedClipboard;
using State = cui::dnd::DnD;

const char kUuid[] = "56 4d 12 34 56 78 9a bc-de f0 12 34 56 78 9a bc";

// A model that keeps what it was offered and how often it was told to cancel; nothing
// reaches a guest.
class RecordingDnD : public cui::dnd::DnD {
public:
    using DnD::DnD;
    ~RecordingDnD() override { CPClipboard_Destroy(&offered); }
    void TargetDragEnter(const CPClipboard *clip) override
    {
        // Counted even for a null clipboard, so entered tells how often the model was called, and
        // Slots what it was last given. Clearing first keeps an earlier offer from showing
        // through.
        entered++;
        CPClipboard_Clear(&offered);
        if (clip != nullptr) {
            CPClipboard_Copy(&offered, clip);
        }
    }
    void SourceCancel() override { cancels++; }
    // The offered slots and their bytes.
    std::map<int, std::string> Slots() const
    {
        std::map<int, std::string> slots;
        // Walks the formats in rising order; an empty slot makes GetItem fail and is left out, so
        // the map holds what was offered and nothing else.
        for (int format = CPFORMAT_TEXT; format < CPFORMAT_MAX; format++) {
            void *data = nullptr;
            size_t size = 0;
            if (CPClipboard_GetItem(&offered, format, &data, &size)) {
                slots[format] = std::string(static_cast<const char *>(data), size);
            }
        }
        return slots;
    }

    int entered = 0;
    int cancels = 0;
    // A C structure that needs CPClipboard_Init before its first use; the lambda does this as part
    // of construction, so the destructor and the first Clear find it initialised.
    CPClipboard offered = [] {
        CPClipboard c;
        CPClipboard_Init(&c);
        return c;
    }();
};

NSData *Data(const std::string &bytes)
{
    return NSDataWithBytes(bytes.data(), bytes.size());
}

// Serialises a guest file list as it travels in the clipboard. totalSize is taken as given and not
// measured, which lets a test announce any size for a small file.
std::string FileListItem(const Names &names, uint64 totalSize)
{
    DnDFileList list;
    for (const std::string &name : names) {
        list.AddFile("/" + name, name);
    }
    list.SetFileSize(totalSize);
    DynBuf item;
    DynBuf_Init(&item);
    EXPECT_TRUE(list.ToCPClipboard(&item, false));
    std::string bytes(item.data, item.size);
    DynBuf_Destroy(&item);
    return bytes;
}

// Runs a callback when a key reaches it past the guest view.
class KeyCatcher : public NSView {
public:
    // A plain NSView refuses to be first responder and would not be given key events.
    bool acceptsFirstResponder() override { return true; }
    void keyDown(NSEvent *) override
    {
        if (onKey) {
            onKey();
        }
    }
    std::function<void()> onKey;
};

// There are two ways in. Record puts a DUIDnD over a recording model, with no running guest, for
// tests of what is offered or started; Run powers on a VM and takes the DUIDnD from its DUIMKS,
// for tests that need a guest's replies. A test calls one of them first, under
// ASSERT_NO_FATAL_FAILURE, because their own assertions only leave the helper. TearDown copes with
// either.
class DuiDnDTest : public VMHomeTest {
protected:
    // The loop of a waiting drop turns Poll too, as the application's run loop does.
    void SetUp() override
    {
        VMHomeTest::SetUp();
        // Fires at once and then every 2 ms. Being in the common modes, it keeps firing inside
        // nested loops that run in one of them, such as that of a drop waiting for its copy.
        pump = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent(), 0.002, 0, 0, TurnPoll,
                                    nullptr);
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), pump, kCFRunLoopCommonModes);
    }
    void TearDown() override
    {
        // Stopped first, so Poll is not turned while the objects below are taken apart.
        CFRunLoopTimerInvalidate(pump);
        CFRelease(pump);
        // The current drag belongs to the process, not to the test, and would still be there for
        // the next one.
        NSCancelPromisedFilesDrag();
        NSEndImageDrag(NSDragOperationNone, NSPoint());
        if (view != nullptr) {
            // A test that deletes the VM itself sets mks to null, and the view is then not
            // unregistered.
            if (mks != nullptr) {
                mks->unregisterView(view);
            }
            view->setMKS(nullptr);
            view->removeFromSuperview();
            view->release();
        }
        NSRelease(window);
        // The DUIDnD was given a bare pointer to the recording model, so it is released before the
        // model is destroyed; the model in turn goes before its VM.
        NSRelease(recorded);
        recording.reset();
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        NSEvent::setPressedMouseButtons(0);
        VMHomeTest::TearDown();
    }

    // A VM that is not running, and a drag-and-drop object over a recording model of it.
    void Record()
    {
        bundle = MakeBundle("vm1");
        ASSERT_NO_FATAL_FAILURE(Manage(bundle, {}));
        vm = Face(bundle);
        recording = std::make_unique<RecordingDnD>(*vm->adaptedVM());
        // The identifier given here is the private pasteboard type that marks a drag as coming
        // from this guest's view; uuid-1 turns up again in the expected types of a text drag.
        recorded = (new DUIDnD)->initWithDnD(recording.get(), String("uuid-1"), nullptr);
    }

    // A running VM whose guest answers a drag query with the clipboard, and its guest view
    // (the drag view unless withoutView) in a key window.
    void Run(const std::map<int, std::string> &guestClipboard, bool withoutView = false,
             const std::string &cfgLines = "")
    {
        bundle = MakeBundle("vm1", std::string("uuid.bios = \"") + kUuid + "\"\n" + cfgLines);
        std::vector<std::string> switches;
        int n = 0;
        for (const std::string &node : {"dndGuestVersion=3"s, "guestCapable=1"s, "hostCapable=1"s,
                                        "dndEnable=1"s, "ghCapable=1"s}) {
            // Numbered from 1: the first becomes
            // ombrix.test.guestState1=rux/dnd/cap/dndGuestVersion=3.
            switches.push_back("ombrix.test.guestState" + std::to_string(++n) + "=rux/dnd/cap/" +
                               node);
        }
        switches.push_back("ombrix.test.dndGuestFolder=" + home.path() + "/guest");
        switches.insert(switches.end(), extraSwitches.begin(), extraSwitches.end());
        // The serialised clipboard holds arbitrary bytes, NULs among them, so it is encoded to fit
        // a text setting.
        switches.push_back("ombrix.test.dndGuestClipboard=" +
                           Base64(SerialisedClipboard(guestClipboard)));
        ASSERT_NO_FATAL_FAILURE(Manage(bundle, switches));
        vm = Face(bundle);
        // Each wait is for something the process reports in its own time: the UUID, the power
        // state, the console, and last a drag model ready to start. The view is created only after
        // all of them.
        ASSERT_TRUE(RunUntil([&] { return vm->vmUUID() != nullptr; }));
        vm->setPowerState(1, false);
        ASSERT_TRUE(RunUntil([&] { return vm->powerState() == 1; }));
        mks = vm->mks();
        ASSERT_TRUE(RunUntil([&] { return mks->present(); }));
        model = vm->adaptedVM()->GetDnD();
        ASSERT_NE(nullptr, model);
        ASSERT_TRUE(RunUntil([&] { return model->GetState() == State::kReady; }));
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        catcher = new KeyCatcher;
        catcher->initWithFrame(NSMakeRect(0, 0, 400, 300));
        window->setContentView(catcher);
        // The window holds its content view from here on; catcher stays usable as long as the
        // window lives.
        catcher->release();
        view = (new DUIMKSView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
        view->setMKS(mks);
        view->setWantsDnD(true);
        // Without the registration the DUIDnD has no view to start a drag from, which is the
        // situation in Seamwork mode.
        if (!withoutView) {
            mks->registerView(view);
        }
        catcher->addSubview(view);
        window->makeKeyAndOrderFront(nullptr);
        window->makeFirstResponder(view);
        dnd = mks->dnd();
        ASSERT_NE(nullptr, dnd);
    }
    // The guest's drag leaves the console; its clipboard reaches the host.
    void GuestDrags()
    {
        model->DragLeave(5, 5);
        ASSERT_TRUE(RunUntil([&] { return model->GetState() == State::kGHDragging; }))
            << "state " << model->GetState();
    }
    std::string DropFolder()
    {
        std::string folder = home.dir().write("drop/.keep", "");
        // Writing a file creates the folder; cutting at the last slash turns .../drop/.keep into
        // .../drop.
        folder.erase(folder.rfind('/'));
        return folder;
    }
    bool Same(const std::string &a, const std::string &b)
    {
        // cmp exits with 0 only for two readable files of equal content, so this is false while
        // the copy is absent or partial and can be polled.
        return system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
    }

    static void TurnPoll(CFRunLoopTimerRef, void *)
    {
        Bool exit = FALSE;
        // A timeout of 0 takes what is ready and returns, so the timer does not hold up the run
        // loop.
        Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 0);
    }

    CFRunLoopTimerRef pump = nullptr;
    std::vector<std::string> extraSwitches;  // for the stand-in, beside those Run sets
    ScriptedUser user;
    Bundle bundle;
    DUIVM *vm = nullptr;
    DUIMKS *mks = nullptr;
    cui::dnd::DnD *model = nullptr;
    DUIDnD *dnd = nullptr;
    std::unique_ptr<RecordingDnD> recording;
    DUIDnD *recorded = nullptr;
    NSWindow *window = nullptr;
    KeyCatcher *catcher = nullptr;
    DUIMKSView *view = nullptr;
};

// Host drags: what the guest is offered.

struct HostDragCase {
    // Doubles as the name of the test, so it may hold only letters, digits and underscores.
    const char *what;
    const char *plain;  // nullptr: none
    const char *rtf;
    bool image;
    bool rtfdImage;
    std::vector<int> slots;  // empty: nothing offered
};

// Found by GoogleTest through argument-dependent lookup; without it a failure would print the raw
// bytes of the case.
void PrintTo(const HostDragCase &c, std::ostream *os)
{
    *os << c.what;
}

// One byte over the item limit once its NUL is counted.
const std::string kTooLongText(DUI_CLIPBOARD_MAX_ITEM_SIZE, 'x');

// The rows fix the order of preference below files: text with its RTF, then the image, then the
// picture inside the RTFD. RTF goes only along with a text, so a text that is empty or too long
// takes its RTF out of the offer as well.
const HostDragCase kHostDrags[] = {
    {"TextAndImageOfferTheTextWithItsRTF",
     "one\r\ntwo\rthree",
     "{\\rtf1 one}",
     true,
     true,
     {CPFORMAT_TEXT, CPFORMAT_RTF}},
    {"RTFWithoutTextOffersTheImage", nullptr, "{\\rtf1 one}", true, true, {CPFORMAT_IMG_PNG}},
    {"RTFWithoutTextOffersTheRTFDImage", nullptr, "{\\rtf1 one}", false, true, {CPFORMAT_IMG_PNG}},
    {"EmptyTextCountsAsNone", "", "{\\rtf1 one}", false, false, {}},
    {"RTFAloneOffersNothing", nullptr, "{\\rtf1 one}", false, false, {}},
    {"ATextTooLongGoesWithItsRTFAndTheImageIsOffered",
     kTooLongText.c_str(),
     "{\\rtf1 one}",
     true,
     false,
     {CPFORMAT_IMG_PNG}},
};

class DuiDnDHostDragTest : public DuiDnDTest, public testing::WithParamInterface<HostDragCase> {};

TEST_P(DuiDnDHostDragTest, TheGuestIsOfferedWhatComesFirst)
{
    ASSERT_NO_FATAL_FAILURE(Record());
    const HostDragCase &c = GetParam();
    const std::string png = GreyPng(2, 2, 0xff);
    const std::string rtfd = NSAttributedString::flattenedRTFD("{\\rtf1 pic}", {{"a.png", png}});
    recorded->targetDragEnterWithFiles(
        nullptr, c.image ? Data(png) : nullptr, c.rtf ? String(c.rtf) : nullptr,
        c.plain ? String(c.plain) : nullptr, c.rtfdImage ? Data(rtfd) : nullptr);
    std::vector<int> slots;
    for (const auto &[format, bytes] : recording->Slots()) {
        slots.push_back(format);
    }
    // With nothing to offer, the model must not be entered at all, not even with an empty
    // clipboard.
    EXPECT_EQ(c.slots.empty() ? 0 : 1, recording->entered);
    EXPECT_EQ(c.slots, slots);
    if (c.image && c.slots == std::vector<int>{CPFORMAT_IMG_PNG}) {
        EXPECT_EQ(png, recording->Slots()[CPFORMAT_IMG_PNG]);
    }
    if (c.plain != nullptr && !c.slots.empty() && c.slots.front() == CPFORMAT_TEXT) {
        // CR LF and a lone CR both become LF, and the terminating NUL counts as part of the item;
        // the s suffix keeps that NUL in the expected string.
        EXPECT_EQ("one\ntwo\nthree\0"s, recording->Slots()[CPFORMAT_TEXT]);
        EXPECT_EQ("{\\rtf1 one}\0"s, recording->Slots()[CPFORMAT_RTF]);
    }
}

INSTANTIATE_TEST_SUITE_P(Offer, DuiDnDHostDragTest, testing::ValuesIn(kHostDrags),
                         [](const testing::TestParamInfo<HostDragCase> &info) {
                             return std::string(info.param.what);
                         });

TEST_F(DuiDnDTest, AnEmptyImageIsNotOfferedAtAll)
{
    ASSERT_NO_FATAL_FAILURE(Record());
    // The RTFD does hold a picture, but image data that is present yet empty ends the offer
    // instead of falling through to it.
    recorded->targetDragEnterWithFiles(
        nullptr, Data(""), nullptr, nullptr,
        Data(NSAttributedString::flattenedRTFD("{\\rtf1 pic}", {{"a.png", GreyPng(2, 2, 0xff)}})));
    EXPECT_EQ(0, recording->entered);
}

// Files come before everything else; relative paths are skipped and names precomposed.
TEST_F(DuiDnDTest, DraggedFilesAreListedWithTheirTotalSize)
{
    ASSERT_NO_FATAL_FAILURE(Record());
    const std::string a = home.dir().write("host/a.txt", "12345");
    const std::string b = home.dir().write("host/b.bin", "123");
    // A relative path, two real files and one that does not exist, its name ending in a decomposed
    // accent. The first is dropped; the last is listed under its precomposed name and adds nothing
    // to the size, hence 5 + 3 = 8 bytes.
    const Names files = {"host/a.txt", a, b, "/nowhere/cafe\xcc\x81.txt"};
    recorded->targetDragEnterWithFiles(&files, Data(GreyPng(2, 2, 0xff)), nullptr, String("text"),
                                       nullptr);
    ASSERT_EQ(1, recording->entered);
    std::map<int, std::string> slots = recording->Slots();
    ASSERT_EQ(1u, slots.size());
    DnDFileList list;
    ASSERT_TRUE(
        list.FromCPClipboard(slots[CPFORMAT_FILELIST].data(), slots[CPFORMAT_FILELIST].size()));
    EXPECT_EQ((Names{"a.txt", "b.bin", "caf\xc3\xa9.txt"}), list.GetRelPaths());
    EXPECT_EQ(8u, list.GetFileSize());
}

TEST_F(DuiDnDTest, APathThatDoesNotConvertCancelsTheWholeOffer)
{
    ASSERT_NO_FATAL_FAILURE(Record());
    // Bytes ff fe are not valid UTF-8. One such name withdraws the good file too, and the text is
    // not offered in its place.
    const Names files = {home.dir().write("host/a.txt", "12345"), "/host/\xff\xfe.txt"};
    recorded->targetDragEnterWithFiles(&files, nullptr, nullptr, String("text"), nullptr);
    EXPECT_EQ(0, recording->entered);
}

TEST_F(DuiDnDTest, AHostPasteboardOfTextAndImageOffersTheText)
{
    ASSERT_NO_FATAL_FAILURE(Record());
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("dui-dnd-test");
    // The types are declared before data is set for them; both kinds are on the pasteboard, yet
    // only the text slot may be filled.
    pasteboard->declareTypes({NSStringPboardType, NSTIFFPboardType}, nullptr);
    ASSERT_TRUE(pasteboard->setString(String("from the host"), NSStringPboardType));
    NSImage *image =
        (new NSImage)->initWithData(GreyPng(2, 2, 0xff).data(), GreyPng(2, 2, 0xff).size());
    ASSERT_TRUE(pasteboard->setData(NSImageTIFFRepresentation(image), NSTIFFPboardType));
    image->release();
    recorded->targetDragEnterExternal(pasteboard);
    EXPECT_EQ((std::map<int, std::string>{{CPFORMAT_TEXT, "from the host\0"s}}),
              recording->Slots());
}

struct FeedbackCase {
    DND_DROPEFFECT effect;
    NSDragOperation shown;
};

TEST_F(DuiDnDTest, TheGuestsMoveShowsAsCopy)
{
    ASSERT_NO_FATAL_FAILURE(Record());
    // The last row shows that the bits are translated one by one: Move and Link together give Copy
    // and Link.
    const FeedbackCase cases[] = {
        {DROP_EFFECT_NONE, NSDragOperationNone},
        {DROP_EFFECT_COPY, NSDragOperationCopy},
        {DROP_EFFECT_MOVE, NSDragOperationCopy},
        {DROP_EFFECT_LINK, NSDragOperationLink},
        {DND_DROPEFFECT(DROP_EFFECT_MOVE | DROP_EFFECT_LINK),
         NSDragOperationCopy | NSDragOperationLink},
    };
    for (const FeedbackCase &c : cases) {
        recording->hgFeedback.emit(c.effect);
        // The model's signal is passed on during emit, so no loop has to turn before both the
        // object and its Seamwork proxy show the new answer.
        EXPECT_EQ(c.shown, recorded->targetGetFeedback()) << "effect " << c.effect;
        EXPECT_EQ(c.shown, recorded->dockerDnDProxy()->dragOperationEffect());
    }
}

// The guest's file list.

TEST(DuiDnDFileList, PromisedTypesAreTheDistinctExtensions)
{
    // The txt of a.txt and e.txt is listed once, and b and c., which have no extension, share one
    // entry as well.
    const std::string item = FileListItem({"a.txt", "b", "c.", "d.rtf", "e.txt"}, 7);
    std::optional<Names> types = DUIDnD::fileExtensionsFromClipboardData(item.data(), item.size());
    ASSERT_TRUE(types);
    EXPECT_EQ((std::set<std::string>{"txt", ""}),
              std::set<std::string>(types->begin(), types->end()));
    EXPECT_EQ(2u, types->size());
    EXPECT_EQ((Names{"a.txt", "b", "c.", "d.rtf", "e.txt"}),
              DUIDnD::fileListFromClipboardData(item.data(), item.size()));
    EXPECT_EQ(7u, DUIDnD::fileSizeFromClipboardData(item.data(), item.size()));

    const std::string empty = FileListItem({}, 0);
    EXPECT_FALSE(DUIDnD::fileExtensionsFromClipboardData(empty.data(), empty.size()));
    // Three bytes short, the list cannot be parsed: types and names come back as no value and the
    // size as 0, not as a partial result.
    const std::string cut = item.substr(0, item.size() - 3);
    EXPECT_FALSE(DUIDnD::fileExtensionsFromClipboardData(cut.data(), cut.size()));
    EXPECT_FALSE(DUIDnD::fileListFromClipboardData(cut.data(), cut.size()));
    EXPECT_EQ(0u, DUIDnD::fileSizeFromClipboardData(cut.data(), cut.size()));
}

TEST(DuiDnDTextImage, TheLastLineThatFitsEndsInAnEllipsisWhenTextIsCut)
{
    const std::string longLine(50, 'x');
    std::string manyLines;
    for (int i = 0; i < 20; i++) {
        manyLines += "line " + std::to_string(i) + "\n";
    }
    const Names shortText = DUIDnD::textDragImageLines("one\ntwo");
    EXPECT_EQ((Names{"one", "two"}), shortText);
    const Names cutLine = DUIDnD::textDragImageLines(longLine);
    EXPECT_EQ((Names{std::string(39, 'x') + "\xe2\x80\xa6"}), cutLine);
    const Names cutText = DUIDnD::textDragImageLines(manyLines);
    ASSERT_EQ(15u, cutText.size());
    EXPECT_EQ("line 0", cutText.front());
    EXPECT_EQ("line 14\xe2\x80\xa6", cutText.back());
}

// Without a UUID nothing marks a drag as coming from a guest view.
TEST_F(DuiDnDTest, AnUnknownUUIDMarksNoDrag)
{
    ASSERT_NO_FATAL_FAILURE(Record());
    // With a null UUID the private type must not match a pasteboard of plain text, while ordinary
    // types are supported as before.
    DUIDnD *unnamed = (new DUIDnD)->initWithDnD(recording.get(), nullptr, nullptr);
    const std::vector<std::string> &types = unnamed->supportedTypes();
    EXPECT_EQ(types.end(), std::find(types.begin(), types.end(), ""));
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("dui-dnd-unnamed");
    pasteboard->declareTypes({NSStringPboardType}, nullptr);
    NSDraggingInfo info(pasteboard, NSPoint(), nullptr, NSDragOperationEvery);
    EXPECT_FALSE(unnamed->isTypeSupported(&info, unnamed->privateType()));
    EXPECT_TRUE(unnamed->isTypeSupported(&info, NSStringPboardType));
    unnamed->release();
}

// Guest drags.

TEST_F(DuiDnDTest, AGuestDragWithNowhereToStartIsCancelled)
{
    ASSERT_NO_FATAL_FAILURE(Record());
    CPClipboard clip;
    CPClipboard_Init(&clip);
    CPClipboard_SetItem(&clip, CPFORMAT_TEXT, "guest\0", 6);
    recording->ghDragEnter.emit(&clip);
    // Neither a view nor the proxy can start the drag, so the guest is told to cancel. Once the
    // proxy has a view the same clipboard becomes a pending drag and the count stays at 1.
    EXPECT_EQ(1, recording->cancels);
    recorded->dockerDnDProxy()->setHasView();
    recording->ghDragEnter.emit(&clip);
    EXPECT_EQ(1, recording->cancels);
    EXPECT_EQ(DUIDockerDnDProxy::Drag::Text, recorded->dockerDnDProxy()->pendingDrag());
    CPClipboard_Clear(&clip);
    // An empty clipboard has nothing to drag and is cancelled even though the proxy could start
    // it.
    recording->ghDragEnter.emit(&clip);
    EXPECT_EQ(2, recording->cancels);
    CPClipboard_Destroy(&clip);
}

struct GuestDragCase {
    const char *what;
    std::map<int, std::string> clipboard;
    DUIDockerDnDProxy::Drag seamwork;
    std::vector<std::string> pasteboardTypes;  // of the drag from the view; empty: files promised
};

void PrintTo(const GuestDragCase &c, std::ostream *os)
{
    *os << c.what;
}

// The first two rows carry a text as well, which shows the order: files, then an image, then text.
const GuestDragCase kGuestDrags[] = {
    {"FilesArePromised",
     {{CPFORMAT_FILELIST, FileListItem({"a.txt"}, 3)}, {CPFORMAT_TEXT, "t\0"s}},
     DUIDockerDnDProxy::Drag::PromisedFiles,
     {}},
    {"AnImageIsDraggedAsTIFF",
     {{CPFORMAT_IMG_PNG, GreyPng(4, 4, 0xff)}, {CPFORMAT_TEXT, "t\0"s}},
     DUIDockerDnDProxy::Drag::Image,
     {NSTIFFPboardType}},
    {"TextCarriesItsRTFAndTheGuestViewMark",
     {{CPFORMAT_TEXT, "plain\0"s}, {CPFORMAT_RTF, "{\\rtf1 rich}\0"s}},
     DUIDockerDnDProxy::Drag::Text,
     {"uuid-1", NSRTFPboardType, NSStringPboardType}},
};

class DuiDnDGuestDragTest : public DuiDnDTest, public testing::WithParamInterface<GuestDragCase> {};

TEST_P(DuiDnDGuestDragTest, TheFirstKindPresentIsDragged)
{
    ASSERT_NO_FATAL_FAILURE(Record());
    const GuestDragCase &c = GetParam();
    CPClipboard clip;
    CPClipboard_Init(&clip);
    for (const auto &[format, bytes] : c.clipboard) {
        CPClipboard_SetItem(&clip, format, bytes.data(), bytes.size());
    }
    // In Seamwork mode the proxy's window starts it.
    recorded->dockerDnDProxy()->setHasView();
    recording->ghDragEnter.emit(&clip);
    EXPECT_EQ(c.seamwork, recorded->dockerDnDProxy()->pendingDrag());

    DUIMKSView *guestView = (new DUIMKSView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
    // Giving the object a view takes the start back from the proxy, so the same clipboard, sent
    // again, now starts a drag in the view.
    recorded->setView(guestView);
    guestView->release();
    EXPECT_FALSE(recorded->dockerDnDProxy()->hasView());
    recorded->sourceSetMouseInfo(nullptr, NSMakeRect(34, 44, 32, 32));
    recording->ghDragEnter.emit(&clip);
    CPClipboard_Destroy(&clip);
    EXPECT_EQ(0, recording->cancels);
    if (c.pasteboardTypes.empty()) {
        const NSPromisedFilesDrag *drag = NSCurrentPromisedFilesDrag();
        ASSERT_NE(nullptr, drag);
        EXPECT_EQ(Names{"txt"}, drag->types);
        EXPECT_EQ(34, drag->rect.origin.x);
        return;
    }
    const NSImageDrag *drag = NSCurrentImageDrag();
    ASSERT_NE(nullptr, drag);
    EXPECT_EQ(guestView, drag->source);
    EXPECT_TRUE(drag->slideBack);
    EXPECT_EQ(c.pasteboardTypes, drag->pasteboard->types());
    NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithImage(drag->image.get());
    ASSERT_NE(nullptr, rep);
    if (c.seamwork == DUIDockerDnDProxy::Drag::Text) {
        // Below the pointer in the flipped view.
        EXPECT_EQ(NSMakePoint(34, 44 + 240), drag->at);
        // The drag's position is the image's lower left corner, so in the flipped view an image
        // 240 high hangs below y 44 when it is placed at 284.
        EXPECT_EQ(320u, rep->pixelsWide());
        EXPECT_EQ(240u, rep->pixelsHigh());
        EXPECT_EQ("plain", drag->pasteboard->stringForType(NSStringPboardType)->UTF8String());
        EXPECT_EQ("{\\rtf1 rich}", drag->pasteboard->stringForType(NSRTFPboardType)->UTF8String());
    } else {
        // Dissolved at half strength.
        EXPECT_EQ(NSMakePoint(34, 44), drag->at);
        EXPECT_EQ(4u, rep->pixelsWide());
        // Byte 3 is the alpha of the first pixel: 255 halved and rounded down is 127.
        EXPECT_EQ(0x7f, rep->bitmapData()[3]);
        const std::string tiff = NSDataBytes(drag->pasteboard->dataForType(NSTIFFPboardType));
        // Reading it back shows that the bytes are TIFF and not the guest's PNG under another
        // type.
        EXPECT_NE(nullptr, NSImageFromTIFF(tiff.data(), tiff.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Kind, DuiDnDGuestDragTest, testing::ValuesIn(kGuestDrags),
                         [](const testing::TestParamInfo<GuestDragCase> &info) {
                             return std::string(info.param.what);
                         });

// Drops of the guest's files into a host folder, with the running guest.

TEST_F(DuiDnDTest, AGuestFileDroppedOnAHostFolderArrivesThere)
{
    // Lies in the folder that Run names as the guest's, and has the 18 bytes the file list
    // announces.
    const std::string guestFile = home.dir().write("guest/report.txt", "quarterly figures\n");
    ASSERT_NO_FATAL_FAILURE(Run({{CPFORMAT_FILELIST, FileListItem({"report.txt"}, 18)}}));
    EXPECT_EQ(view, dnd->view());
    EXPECT_EQ(vm, dnd->vm());
    ASSERT_NO_FATAL_FAILURE(GuestDrags());
    ASSERT_NE(nullptr, NSCurrentPromisedFilesDrag());
    EXPECT_EQ(Names{"txt"}, NSCurrentPromisedFilesDrag()->types);
    const std::string folder = DropFolder();
    // The drop waits for the copy in a loop of its own.
    EXPECT_EQ(Names{"report.txt"}, NSDropPromisedFiles(folder));
    EXPECT_FALSE(dnd->sourceBlockingTarget());
    EXPECT_TRUE(Same(guestFile, folder + "/report.txt"));
}

// The size announced in the file list decides, not that of the file, which has 18 bytes in every
// case. 10000000 still holds the drop, one more does not, and neither does 0.
struct BlockingCase {
    uint64 totalSize;
    bool blocks;
};

class DuiDnDBlockingTest : public DuiDnDTest, public testing::WithParamInterface<BlockingCase> {};

TEST_P(DuiDnDBlockingTest, OnlyACopyWithinTheLimitHoldsTheDrop)
{
    const std::string guestFile = home.dir().write("guest/report.txt", "quarterly figures\n");
    ASSERT_NO_FATAL_FAILURE(
        Run({{CPFORMAT_FILELIST, FileListItem({"report.txt"}, GetParam().totalSize)}}));
    ASSERT_NO_FATAL_FAILURE(GuestDrags());
    const std::string folder = DropFolder();
    // Called directly and not through a promised drop, which would return only after the wait;
    // this way the blocking state can be seen while the copy runs.
    dnd->sourceSetDropDestination(folder);
    EXPECT_EQ(GetParam().blocks, dnd->sourceBlockingTarget());
    ASSERT_TRUE(RunUntil([&] { return Same(guestFile, folder + "/report.txt"); }));
    // The file can be complete before the model reports the end, so the two are waited for
    // separately.
    ASSERT_TRUE(RunUntil([&] { return !dnd->sourceBlockingTarget(); }));
    EXPECT_EQ(Names{"report.txt"}, dnd->sourceGetFileList());
}

INSTANTIATE_TEST_SUITE_P(Size, DuiDnDBlockingTest,
                         testing::Values(BlockingCase{0, false}, BlockingCase{10000000, true},
                                         BlockingCase{10000001, false}),
                         [](const testing::TestParamInfo<BlockingCase> &info) {
                             return "Total" + std::to_string(info.param.totalSize);
                         });

// A copy the model cannot start (another transfer runs) reports no files at once instead of
// holding the drop.
TEST_F(DuiDnDTest, ACopyThatCannotStartReleasesTheDrop)
{
    home.dir().write("guest/report.txt", "quarterly figures\n");
    extraSwitches = {"ombrix.test.dndBusyAfterQuery=1"};
    ASSERT_NO_FATAL_FAILURE(Run({{CPFORMAT_FILELIST, FileListItem({"report.txt"}, 18)}}));
    ASSERT_NO_FATAL_FAILURE(GuestDrags());
    // The drop must come after the other transfer has begun, or the copy could start.
    ASSERT_TRUE(RunUntil([&] { return vm->adaptedVM()->GetDnDFileTransfer()->IsTransferring(); }));
    EXPECT_EQ(Names{}, NSDropPromisedFiles(DropFolder()));
    EXPECT_FALSE(dnd->sourceBlockingTarget());
    EXPECT_EQ(0u, LoggedStarting(bundle, "dnd getData"));
}

// A URI list of the slot 4 form.
std::string UriListItem(const Names &uris)
{
    std::string block;
    for (const std::string &uri : uris) {
        block += uri + '\0';
    }
    uint64 total = 0;
    // The layout is 8 bytes of total size, left at 0, 4 bytes of block length, then the URIs, each
    // ended by a NUL. One URI of 32 characters gives a block of 33 bytes and an item of 45.
    uint32 length = block.size();
    return std::string(reinterpret_cast<const char *>(&total), 8) +
           std::string(reinterpret_cast<const char *>(&length), 4) + block;
}

// Dropping a file of a shared folder back into that folder would overwrite it with itself.
TEST_F(DuiDnDTest, AGuestFileOfASharedFolderIsNotCopiedOntoItself)
{
    home.dir().write("guest/report.txt", "the guest's copy\n");
    // One folder is both the share's host path and the drop target, so the dropped file and the
    // one at its destination are the same. The copy in the guest folder has other text, which
    // would show if it were copied over.
    const std::string folder = DropFolder();
    const std::string original = home.dir().write("drop/report.txt", "the host's file\n");
    const std::string share =
        "sharedFolder.maxNum = \"1\"\n"
        "sharedFolder0.present = \"TRUE\"\n"
        "sharedFolder0.enabled = \"TRUE\"\n"
        "sharedFolder0.readAccess = \"TRUE\"\n"
        "sharedFolder0.writeAccess = \"TRUE\"\n"
        "sharedFolder0.hostPath = \"" +
        folder +
        "\"\n"
        "sharedFolder0.guestName = \"Drop\"\n"
        "sharedFolder0.expiration = \"never\"\n";
    ASSERT_NO_FATAL_FAILURE(
        Run({{CPFORMAT_FILELIST, FileListItem({"report.txt"}, 18)},
             {CPFORMAT_FILELIST_URI, UriListItem({"x-ombrix-share://Drop/report.txt"})}},
            false, share));
    // The share becomes known to the VM object some time after power-on; until its URL resolves to
    // a host path, the drop could not be recognised as a copy onto itself.
    ASSERT_TRUE(RunUntil([&] {
        return vm->sharedFolders()->pathFromShareURL(String("x-ombrix-share://Drop/report.txt")) !=
               nullptr;
    }));
    ASSERT_NO_FATAL_FAILURE(GuestDrags());
    // The file named is the one already there.
    EXPECT_EQ(Names{"report.txt"}, NSDropPromisedFiles(folder));
    EXPECT_FALSE(dnd->sourceBlockingTarget());
    // Back to ready without a getData in the log: the drag was ended and no transfer asked for.
    EXPECT_EQ(State::kReady, model->GetState());
    EXPECT_EQ(0u, LoggedStarting(bundle, "dnd getData"));
    EXPECT_EQ(std::vector<std::string>{"the host's file"}, ReadLines(original));
}

// The VM going away while the drop waits ends the wait, with no files.
TEST_F(DuiDnDTest, TheDropStopsWaitingWhenTheModelGoes)
{
    home.dir().write("guest/report.txt", "quarterly figures\n");
    ASSERT_NO_FATAL_FAILURE(Run({{CPFORMAT_FILELIST, FileListItem({"report.txt"}, 18)}}));
    ASSERT_NO_FATAL_FAILURE(GuestDrags());
    // Held so that the object can still be questioned after the VM that provides it is deleted.
    DUIDnD *kept = static_cast<DUIDnD *>(dnd->retain());
    bool gone = false;
    // Runs inside the drop's own loop, when the posted key event is dispatched; that deletes the
    // VM in the middle of the wait.
    catcher->onKey = [&] {
        delete vm->adaptedVM();
        gone = true;
    };
    // Handled by the drop's loop before the guest can answer.
    window->makeFirstResponder(catcher);
    NSApp->postEvent(NSEvent::keyEvent(NSEventTypeKeyDown, 0, window->windowNumber(), "q", 12),
                     false);
    EXPECT_EQ(Names{}, NSDropPromisedFiles(DropFolder()));
    EXPECT_TRUE(gone);
    EXPECT_FALSE(kept->adaptationIsValid());
    EXPECT_FALSE(kept->sourceBlockingTarget());
    EXPECT_FALSE(kept->sourceGetFileList());
    kept->release();
    // Tells TearDown not to unregister the view from an object that went with the VM.
    mks = nullptr;
}

TEST_F(DuiDnDTest, InSeamworkModeTheProxyStartsTheDragAndHearsTheWait)
{
    home.dir().write("guest/report.txt", "quarterly figures\n");
    // The last argument leaves the view unregistered, so the drag waits in the proxy and no
    // promised drag is started.
    ASSERT_NO_FATAL_FAILURE(Run({{CPFORMAT_FILELIST, FileListItem({"report.txt"}, 18)}}, true));
    DUIDockerDnDProxy *proxy = dnd->dockerDnDProxy();
    proxy->setHasView();
    ASSERT_NO_FATAL_FAILURE(GuestDrags());
    EXPECT_EQ(nullptr, NSCurrentPromisedFilesDrag());
    EXPECT_EQ(DUIDockerDnDProxy::Drag::PromisedFiles, proxy->pendingDrag());
    EXPECT_EQ(Names{"report.txt"}, proxy->pendingFiles());
    EXPECT_EQ(Names{"txt"}, proxy->pendingExtensions());
    dnd->sourceSetDropDestination(DropFolder());
    // The proxy is told of the wait as well, both when it begins and when it ends.
    EXPECT_TRUE(proxy->blockingTarget());
    ASSERT_TRUE(RunUntil([&] { return !proxy->blockingTarget(); }));
    EXPECT_FALSE(dnd->sourceBlockingTarget());
}

// The guest view's part.

TEST_F(DuiDnDTest, ADragOutOfTheViewIsHandedOverOncePerLeaving)
{
    ASSERT_NO_FATAL_FAILURE(Run({}));
    // A second view neither replaces the first on registering nor clears it on leaving.
    DUIMKSView *second = (new DUIMKSView)->initWithFrame(NSMakeRect(0, 0, 10, 10));
    mks->registerView(second);
    EXPECT_EQ(view, dnd->view());
    mks->unregisterView(second);
    second->release();
    EXPECT_EQ(view, dnd->view());
    EXPECT_EQ(dnd->supportedTypes(), view->registeredDraggedTypes());

    // The view is 400 wide, so 200 and 300 lie inside and 450, 460 and 470 outside.
    auto drag = [&](CGFloat x) {
        view->mouseDragged(
            NSEvent::mouseEvent(NSEventTypeLeftMouseDragged, NSMakePoint(x, 100), 0, 0, 0));
    };
    drag(200);  // the press moves inside the view first
    EXPECT_EQ(1, view->dndDraggingState());
    // Cleared by hand so that a handover shows as the view being set again. State 1 is a press
    // moving inside, 2 one already handed over; only going back to 1 allows another handover.
    dnd->setView(nullptr);
    drag(450);
    EXPECT_EQ(view, dnd->view());
    EXPECT_EQ(2, view->dndDraggingState());
    dnd->setView(nullptr);
    drag(460);  // still outside: not again
    EXPECT_EQ(nullptr, dnd->view());
    drag(300);  // back inside, then out again during the same press
    EXPECT_EQ(1, view->dndDraggingState());
    drag(470);
    EXPECT_EQ(view, dnd->view());
    mks->unregisterView(view);
    EXPECT_EQ(nullptr, dnd->view());
}

TEST_F(DuiDnDTest, AnExternalDragGetsTheGuestsAnswer)
{
    ASSERT_NO_FATAL_FAILURE(Run({}));
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("dui-dnd-external");
    pasteboard->declareTypes({NSStringPboardType}, nullptr);
    pasteboard->setString(String("from the host"), NSStringPboardType);
    // No answer from the guest has arrived yet, so the first reply is None; the feedback emitted
    // below takes its place on the next move.
    EXPECT_EQ(NSDragOperationNone, user.dragEnter(view, pasteboard, NSMakePoint(20, 30)));
    EXPECT_EQ(State::kHGEntered, model->GetState());
    model->hgFeedback.emit(DROP_EFFECT_MOVE);
    EXPECT_EQ(NSDragOperationCopy, user.dragMove(NSMakePoint(25, 30)));
    user.dragExit();
    // With drag and drop turned off the view refuses the enter, and the drop as a result.
    view->setWantsDnD(false);
    EXPECT_EQ(NSDragOperationNone, user.dragEnter(view, pasteboard, NSMakePoint(20, 30)));
    EXPECT_FALSE(user.dragDrop());
}

// Host text dragged onto the guest view and dropped there reaches the guest: the agent
// records the clipboard of the enter and of the drop, its line ends made the guest's.
TEST_F(DuiDnDTest, HostTextDroppedOnTheGuestViewReachesTheGuest)
{
    extraSwitches = {"ombrix.test.dndTakeDrag=4,5"};
    ASSERT_NO_FATAL_FAILURE(Run({}));
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("dui-dnd-text");
    pasteboard->declareTypes({NSStringPboardType}, nullptr);
    ASSERT_TRUE(pasteboard->setString(String("from\r\nthe host"), NSStringPboardType));
    user.dragEnter(view, pasteboard, NSMakePoint(20, 30));
    ASSERT_TRUE(RunUntil([&] { return model->GetState() == State::kHGDragging; }));
    EXPECT_TRUE(user.dragDrop());
    // CR LF has become LF and the NUL is counted: 13 + 1 = 14 bytes.
    const std::string text = "from\nthe host\0"s;
    const std::string item = "dnd host clipboard format=" + std::to_string(CPFORMAT_TEXT) +
                             " length=" + std::to_string(text.size()) +
                             " bytes=" + ombrix::test::HexOf(text);
    // Waits for two clipboard records of whatever content first; the next line then checks that
    // both hold this text.
    ASSERT_TRUE(RunUntil([&] { return LoggedStarting(bundle, "dnd host clipboard ") == 2; }));
    EXPECT_EQ(2u, LoggedStarting(bundle, item)) << "the enter's and the drop's";
}

// A host file dragged onto the guest view and dropped there reaches the guest's folder.
TEST_F(DuiDnDTest, AHostFileDroppedOnTheGuestViewReachesTheGuest)
{
    const std::string file = home.dir().write("host/report.txt", "quarterly figures\n");
    extraSwitches = {"ombrix.test.dndTakeDrag=4,5", "ombrix.test.dndRequestFiles=C:\\guest"};
    ASSERT_NO_FATAL_FAILURE(Run({}));
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("dui-dnd-files");
    pasteboard->declareTypes({NSFilenamesPboardType}, nullptr);
    NSMutableArray *paths = NSMutableArray::array();
    paths->addObject(String(file));
    ASSERT_TRUE(pasteboard->setPropertyList(paths, NSFilenamesPboardType));
    user.dragEnter(view, pasteboard, NSMakePoint(20, 30));
    ASSERT_TRUE(RunUntil([&] { return model->GetState() == State::kHGDragging; }));
    EXPECT_TRUE(user.dragDrop());
    // The folder is the one Run names for the guest; the file is compared by content, so the wait
    // ends only when it is complete.
    ASSERT_TRUE(RunUntil([&] { return Same(file, home.path() + "/guest/report.txt"); }));
}

struct EndCase {
    NSDragOperation operation;
    bool cancelled;
};

class DuiDnDEndTest : public DuiDnDTest, public testing::WithParamInterface<EndCase> {};

// A guest text drag brought back over the guest view is answered Move; how it ends decides
// whether the guest hears a cancel.
TEST_P(DuiDnDEndTest, OnlyCopyGenericOrMoveCountsAsADrop)
{
    ASSERT_NO_FATAL_FAILURE(Run({{CPFORMAT_TEXT, "guest text\0"s}}));
    ASSERT_NO_FATAL_FAILURE(GuestDrags());
    const NSImageDrag *drag = NSCurrentImageDrag();
    ASSERT_NE(nullptr, drag);
    // The pasteboard is that of the guest's own drag, so the model goes to kGHOverConsole and not
    // to kHGEntered as for a host drag.
    EXPECT_EQ(NSDragOperationMove,
              user.dragEnter(view, drag->pasteboard, NSMakePoint(20, 30), view));
    EXPECT_EQ(State::kGHOverConsole, model->GetState());
    user.dropDraggedImage(GetParam().operation);
    // A drag ended by Link, Private or Delete is cancelled and the model is ready again; after
    // Copy, Generic or Move it keeps its state.
    EXPECT_EQ(GetParam().cancelled ? State::kReady : State::kGHOverConsole, model->GetState());
}

INSTANTIATE_TEST_SUITE_P(
    Operation, DuiDnDEndTest,
    testing::Values(EndCase{NSDragOperationCopy, false}, EndCase{NSDragOperationGeneric, false},
                    EndCase{NSDragOperationMove, false}, EndCase{NSDragOperationLink, true},
                    EndCase{NSDragOperationPrivate, true}, EndCase{NSDragOperationDelete, true}),
    [](const testing::TestParamInfo<EndCase> &info) {
        return "Operation" + std::to_string(info.param.operation);
    });

}  // namespace
