// Screenshots of a VM's screens: items made from records, the suspended screens kept for
// their observers against the VM process stand-in, and answers to gone delegates.
#include <string>
#include <vector>

#include "appKitImage.h"
#include "duiVMScreenshot.h"
#include "vmHome.h"

namespace {

// A 4x3 RGB image.
const std::vector<uint8> kPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x08, 0x02, 0x00, 0x00, 0x00, 0x3b,
    0x96, 0x39, 0x91, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x68,
    0x70, 0x50, 0x80, 0x23, 0x06, 0x9c, 0x1c, 0x00, 0xd1, 0x67, 0x0a, 0x81, 0x65, 0xa6, 0x07,
    0x18, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Builds a record as the model would deliver it. The bytes are taken by value and moved in, so a
// caller can pass the shared kPng, a damaged copy or a short literal without affecting the others.
cui::Screenshot Record(std::vector<uint8> data, int id, bool primary, int x, int y)
{
    cui::Screenshot s;
    s.data = std::move(data);
    s.displayID = id;
    s.isPrimary = primary;
    s.positionX = x;
    s.positionY = y;
    return s;
}

TEST(DuiVMScreenshotItemTest, OnlyRecordsThatHoldAnImageBecomeItems)
{
    NSAutoreleasePool pool;
    // Keeps only the first 40 bytes: the start is that of a real image but the end is missing.
    std::vector<uint8> truncated(kPng.begin(), kPng.begin() + 40);
    std::vector<uint8> badBody = kPng;
    // Inverts every bit of one byte in the middle. Length and leading bytes stay as they were, so
    // a check of those alone would let this record through; the image has to be decoded to refuse
    // it.
    badBody[45] ^= 0xff;
    // The two good records stand second and last, with ids 2 and 0. The items must come out in
    // that order, neither sorted by id nor with the primary screen first. The bad ones carry ids 6
    // to 9, so one that slips through can be told by its id.
    std::vector<cui::Screenshot> records = {
        Record({}, 9, false, 0, 0),
        Record(kPng, 2, false, -1280, 16),
        Record({'G', 'I', 'F', '8', '9', 'a'}, 8, false, 0, 0),
        Record(truncated, 7, false, 0, 0),
        Record(badBody, 6, false, 0, 0),
        Record(kPng, 0, true, 0, 0),
    };
    NSMutableArray *items = DUIScreenshotItemsFromRecords(records);
    ASSERT_EQ(2, items->count());
    auto *first = static_cast<DUIVMScreenshotItem *>(items->objectAtIndex(0));
    EXPECT_EQ(2, first->screenID());
    // A negative coordinate must survive: this screen lies to the left of the origin.
    EXPECT_EQ(NSMakePoint(-1280, 16), first->root());
    EXPECT_EQ(NSMakeSize(4, 3), first->size());
    EXPECT_FALSE(first->isPrimary());
    EXPECT_TRUE(first->hasRoot());
    EXPECT_TRUE(first->isPresent());
    auto *second = static_cast<DUIVMScreenshotItem *>(items->objectAtIndex(1));
    EXPECT_EQ(0, second->screenID());
    EXPECT_TRUE(second->isPrimary());
}

// A record without an image still builds an item, with no image and no size.
TEST(DuiVMScreenshotItemTest, AnItemWithoutImageHasNoSize)
{
    NSAutoreleasePool pool;
    // Calls the initializer directly, past the filtering in DUIScreenshotItemsFromRecords. Three
    // arbitrary bytes give no image, yet the position is still taken from the record.
    auto *item = (new DUIVMScreenshotItem)->initWithScreenshot(Record({1, 2, 3}, 4, true, 5, 6));
    EXPECT_EQ(nullptr, item->image());
    EXPECT_EQ(NSMakeSize(0, 0), item->size());
    EXPECT_EQ(NSMakePoint(5, 6), item->root());
    item->release();
}

// Counts the answers it gets and keeps the last.
class Receiver : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiVMScreenshotTestReceiver", &NSObject::Class(),
                                      {{"shots:", "v@:@", [](id self, NSInvocation &inv) {
                                            auto *r = static_cast<Receiver *>(self);
                                            r->answers++;
                                            // The comparison adds 0 or 1, so a nil answer raises
                                            // both counters and nilAnswers never exceeds answers.
                                            // Index 0 is the first argument after self and the
                                            // selector.
                                            r->nilAnswers += inv.arguments()[0].object == nullptr;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    DUITrackableProxy *trackableProxy() override { return DUITrackableProxyGet(this, &proxy); }
    void invalidateTrackableProxy() override { DUITrackableProxyInvalidate(&proxy); }
    // Property changes are counted apart from delegate answers, whatever the key path, so a test
    // can tell the two ways of being informed apart.
    void observeValueForKeyPath(const std::string &, id) override { told++; }
    ~Receiver() override { invalidateTrackableProxy(); }
    int answers = 0;
    int nilAnswers = 0;
    int told = 0;
    DUITrackableProxySlot proxy;
};

class DuiVMScreenshotTest : public VMHomeTest {
protected:
    void TearDown() override
    {
        // Either pointer may be null when a test stopped early or the VM has already gone. The
        // adapted VM is deleted while the face is still held, and the face is released after it.
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        VMHomeTest::TearDown();
    }
    // Brings the VM up and then suspends it, leaving shots ready. Each power request is only a
    // start, so the state is polled before the next step. The process is waited for as well,
    // because state 3 alone does not show that it has exited.
    void Suspended(const std::vector<std::string> &switches)
    {
        bundle = MakeBundle("vm1");
        Manage(bundle, switches);
        vm = Face(bundle);
        vm->setPowerState(1, false);
        ASSERT_TRUE(RunUntil([&] { return vm->powerState() == 1; }));
        vm->setPowerState(3, false);
        ASSERT_TRUE(RunUntil([&] { return vm->powerState() == 3; }));
        ASSERT_TRUE(RunUntil([&] { return ProcessGone(bundle); }));
        shots = vm->screenshot();
        ASSERT_NE(nullptr, shots);
    }

    Bundle bundle;
    DUIVM *vm = nullptr;
    // Borrowed from vm without a retain, so it is not released in TearDown.
    DUIVMScreenshot *shots = nullptr;
};

// The first observer fetches once, a second one added meanwhile fetches nothing; the items
// are placed by their roots and the record that holds no image is skipped. The last observer
// gone, the list is dropped.
TEST_F(DuiVMScreenshotTest, TheFirstObserverFetchesTheSuspendedScreensOnce)
{
    Suspended({"ombrix.test.suspendScreens=1"});
    Receiver a, b;
    shots->addObserver(&a, "suspendedScreenshots");
    // Added before RunUntil gives the answer a chance to arrive, so this observer joins a fetch
    // already under way. Each receiver must then be told exactly once.
    shots->addObserver(&b, "suspendedScreenshots");
    ASSERT_TRUE(RunUntil([&] { return shots->suspendedScreenshots() != nullptr; }));
    EXPECT_EQ(1, a.told);
    EXPECT_EQ(1, b.told);
    NSArray *items = shots->suspendedScreenshots();
    ASSERT_EQ(2, items->count());
    const struct {
        int id;
        NSPoint root;
        NSSize size;
        // The sizes are those of the images, not of the gap between roots: screen 1 starts at x
        // 1024 but is only 2 by 2.
        bool primary;
    } expected[] = {{0, {0, 0}, {4, 3}, true}, {1, {1024, 0}, {2, 2}, false}};
    for (int i = 0; i < 2; i++) {
        auto *item = static_cast<DUIVMScreenshotItem *>(items->objectAtIndex(i));
        EXPECT_EQ(expected[i].id, item->screenID());
        EXPECT_EQ(expected[i].root, item->root());
        EXPECT_EQ(expected[i].size, item->size());
        EXPECT_EQ(expected[i].primary, item->isPrimary());
    }
    // The receivers are locals, so both must be taken off before they go out of scope. One at a
    // time shows that the list survives while b still watches.
    shots->removeObserver(&a, "suspendedScreenshots");
    EXPECT_NE(nullptr, shots->suspendedScreenshots());
    shots->removeObserver(&b, "suspendedScreenshots");
    EXPECT_EQ(nullptr, shots->suspendedScreenshots());
}

// A delegate gone before the answer hears nothing; one asked after it gets its answer.
TEST_F(DuiVMScreenshotTest, AGoneDelegateHearsNothing)
{
    Suspended({"ombrix.test.suspendScreens=1"});
    // Allocated with new, unlike the other receivers, so that the release below destroys it while
    // its request is still open. Its counters cannot be read afterwards; an answer sent to it
    // would touch freed memory.
    auto *gone = new Receiver;
    Receiver stays;
    SEL answer = sel_registerName("shots:");
    shots->suspendScreenshotsForDelegate(gone, answer);
    gone->release();
    // The later request gives the test something to wait for, and shows that losing one delegate
    // does not stop the answer to another.
    shots->suspendScreenshotsForDelegate(&stays, answer);
    ASSERT_TRUE(RunUntil([&] { return stays.answers == 1; }));
    EXPECT_EQ(0, stays.nilAnswers);
}

// A live screenshot of a VM without console answers nil.
TEST_F(DuiVMScreenshotTest, ALiveScreenshotWithoutConsoleAnswersNil)
{
    Suspended({});
    Receiver r;
    // The VM's process has exited by now, so there is no screen to capture. The delegate must
    // still be answered, or a caller would wait for good; the nil argument is what tells it that
    // there is no picture.
    shots->liveScreenshotsForDelegate(&r, sel_registerName("shots:"));
    ASSERT_TRUE(RunUntil([&] { return r.answers == 1; }));
    EXPECT_EQ(1, r.nilAnswers);
}

}  // namespace
