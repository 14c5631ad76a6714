// The snapshot tree face over a VM the host services manage: node faces made afresh by each
// query and invalidated by a refresh, UIDs that match across refreshes, the operations'
// context keys, the restore progress, screenshot ordering and the neutral answers of a tree
// whose VM is gone.
#include <memory>
#include <string>
#include <vector>

#include "appKitImage.h"
#include "cuiVM.h"
#include "cuiVMSnapshotTreeDUDO.h"
#include "duiProgress.h"
#include "duiSnapshotTree.h"
#include "duiTrackableProxy.h"
#include "duiVM.h"
#include "foundationDate.h"
#include "foundationNotificationCenter.h"
#include "nsTextOrNil.h"
#include "vmHome.h"

using ombrix::test::TextOrNil;

namespace {

// A 4x3 and a 2x5 RGB image.
const std::vector<uint8> kWide = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x08, 0x02, 0x00, 0x00, 0x00, 0x3b,
    0x96, 0x39, 0x91, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x68,
    0x70, 0x50, 0x80, 0x23, 0x06, 0x9c, 0x1c, 0x00, 0xd1, 0x67, 0x0a, 0x81, 0x65, 0xa6, 0x07,
    0x18, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
const std::vector<uint8> kTall = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x08, 0x02, 0x00, 0x00, 0x00, 0xe0,
    0xd1, 0xaa, 0xcb, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x10,
    0x50, 0x30, 0x00, 0x22, 0x06, 0x3c, 0x14, 0x00, 0x40, 0x83, 0x03, 0xc1, 0x9b, 0x3b, 0xad,
    0x14, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

cui::Screenshot Record(const std::vector<uint8> &data, bool first)
{
    cui::Screenshot s;
    s.data = data;
    s.isPrimary = first;
    return s;
}

// Keeps the context dictionary of the last outcome.
class Delegate : public NSObject, public DUITrackable {
public:
    // The method table is a function-local static, built on the first call. Each type string
    // describes a void method taking one object, and each handler reads that object from
    // arguments()[0] as the operation's context.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiSnapshotTreeTestDelegate", &NSObject::Class(),
                                      {{"done:", "v@:@",
                                        [](id self, NSInvocation &inv) {
                                            auto *d = static_cast<Delegate *>(self);
                                            d->dones++;
                                            d->Keep(inv.arguments()[0].object);
                                            return NSArgument();
                                        }},
                                       {"aborted:", "v@:@", [](id self, NSInvocation &inv) {
                                            auto *d = static_cast<Delegate *>(self);
                                            d->aborts++;
                                            d->Keep(inv.arguments()[0].object);
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // The slot is passed by address, so the proxy belongs to this one delegate and
    // invalidateTrackableProxy() acts on the same slot.
    DUITrackableProxy *trackableProxy() override { return DUITrackableProxyGet(this, &proxy); }
    void invalidateTrackableProxy() override { DUITrackableProxyInvalidate(&proxy); }
    ~Delegate() override
    {
        // The proxy is invalidated while the members are still whole; the context reference taken
        // by Keep() is given up after that.
        invalidateTrackableProxy();
        NSRelease(context);
    }
    // Holds one reference to the latest context, which lets a test read the dictionary after the
    // callback has returned. Objects reachable only through the previous context may die here, so
    // a test that needs one for longer has to retain it.
    void Keep(id object)
    {
        NSRelease(context);
        context = static_cast<NSMutableDictionary *>(NSRetain(object));
    }
    bool Ended() const { return dones + aborts > 0; }
    // Clears the counts but not the context: until the next outcome arrives, the dictionary of the
    // previous operation is still there. Tests therefore wait for Ended() before they look into
    // it.
    void Reset() { dones = aborts = 0; }

    int dones = 0;
    int aborts = 0;
    // Owned; null until the first outcome.
    NSMutableDictionary *context = nullptr;
    DUITrackableProxySlot proxy;
};

// Counts the tree's refresh notifications.
class RefreshCounter : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiSnapshotTreeTestRefreshCounter", &NSObject::Class(),
                                      {{"refreshed:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<RefreshCounter *>(self)->count++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Never reset, so a test compares it with an earlier reading instead of with a fixed number.
    int count = 0;
};

// The name has to match the entry in Delegate::Class(), since the tree is handed nothing but this
// selector and the delegate. The same goes for Aborted().
SEL Done()
{
    return sel_registerName("done:");
}

SEL Aborted()
{
    return sel_registerName("aborted:");
}

TEST(DuiSnapshotUIDTest, EqualityAndHashFollowTheCarriedUID)
{
    struct Case {
        int a;
        int b;
        bool equal;
    } cases[] = {{7, 7, true}, {7, 8, false}, {0, 0, true}, {-1, -1, true}, {-1, 1, false}};
    NSAutoreleasePool pool;
    for (const Case &c : cases) {
        DUISnapshotUID *a = DUISnapshotUID::uidWithUID(c.a);
        DUISnapshotUID *b = DUISnapshotUID::uidWithUID(c.b);
        EXPECT_EQ(c.equal, a->isEqual(b)) << c.a << " " << c.b;
        if (c.equal) {
            EXPECT_EQ(a->hash(), b->hash()) << c.a;
        }
        // The copy comes back owned, hence the release() by hand. It has to be a distinct object
        // that still compares equal, so returning the same object retained would fail here.
        auto *copy = static_cast<DUISnapshotUID *>(a->copyWithZone(nullptr));
        EXPECT_TRUE(copy->isEqual(a));
        EXPECT_NE(copy, a);
        copy->release();
    }
    DUISnapshotUID *seven = DUISnapshotUID::uidWithUID(7);
    // Carrying the same number is not enough: an object of another class is unequal, and so is
    // null.
    EXPECT_FALSE(seven->isEqual(NSNumber::numberWithInt(7)));
    EXPECT_FALSE(seven->isEqual(nullptr));
    EXPECT_EQ("Snapshot UID 7", seven->description());
    // The hash of the unsigned decimal text.
    EXPECT_EQ(NSString::stringWithUTF8String("4294967295")->hash(),
              DUISnapshotUID::uidWithUID(-1)->hash());
}

TEST(DuiSnapshotScreenshotTest, TheFirstRecordLandsAtZeroAndBrokenOnesAreSkipped)
{
    // Only the first 40 bytes are kept, which leaves an image that cannot be decoded. Its record
    // is marked primary below, to show that a broken primary leaves no gap: the other image moves
    // up to index 0.
    std::vector<uint8> truncated(kWide.begin(), kWide.begin() + 40);
    struct Case {
        const char *name;
        std::vector<cui::Screenshot> records;
        // Expected widths in result order. The width identifies the image, 4 for kWide and 2 for
        // kTall, so {2, 4} means that kTall was put in front.
        std::vector<double> widths;
    } cases[] = {
        {"first comes last", {Record(kWide, false), Record(kTall, true)}, {2, 4}},
        {"first comes first", {Record(kTall, true), Record(kWide, false)}, {2, 4}},
        {"none first", {Record(kWide, false), Record(kTall, false)}, {4, 2}},
        {"undecodable skipped", {Record(truncated, true), Record(kWide, false)}, {4}},
        {"empty bytes skipped", {Record({}, false), Record(kTall, false)}, {2}},
        {"nothing", {}, {}},
    };
    NSAutoreleasePool pool;
    for (const Case &c : cases) {
        NSMutableArray *images = DUISnapshotScreenshotImages(c.records);
        // An assertion that stops the test, because the loop below indexes by the expected size
        // and would run past the end of a shorter array.
        ASSERT_EQ((CFIndex)c.widths.size(), images->count()) << c.name;
        for (size_t i = 0; i < c.widths.size(); i++) {
            auto *image = static_cast<NSImage *>(images->objectAtIndex((CFIndex)i));
            EXPECT_EQ(c.widths[i], image->size().width) << c.name << " " << i;
        }
    }
}

// Runs each test on a managed VM whose snapshot tree is set up by hand. The fixture owns the back
// end and the delegate, while the tree pointer is borrowed from the VM face.
class DuiSnapshotTreeTest : public VMHomeTest {
protected:
    void SetUp() override
    {
        VMHomeTest::SetUp();
        bundle = MakeBundle("vm1");
        Manage(bundle, {});
        vm = Face(bundle);
        // The tree of a managed VM read without an automation handle, as the host services
        // publish it.
        backEnd = std::make_unique<cui::VMSnapshotTreeDUDO>(root, bundle.vmRoot.c_str(),
                                                            castrel::Handle(), vm->adaptedVM(),
                                                            cfgVersionChanged, true);
        // The SnapshotTree is handed over to the VM model, but it gets only a plain pointer to the
        // back end, which the fixture keeps. The back end must therefore outlive the model.
        vm->adaptedVM()->SetSnapshotTree(
            std::make_unique<cui::SnapshotTree>(vm->adaptedVM(), backEnd.get()));
        // Asked for only after SetSnapshotTree(), so that the face has a model tree to stand for.
        // No reference is taken, so TearDown() has nothing to release.
        tree = vm->snapshotTree();
        ASSERT_NE(nullptr, tree);
        delegate = new Delegate;
    }
    void TearDown() override
    {
        // The counter is a plain member that the center knows by address, so it is unregistered
        // before anything is torn down.
        NSNotificationCenter::defaultCenter()->removeObserver(&refreshes);
        // A test may have deleted the model already, and vm is still null if SetUp() stopped
        // early. The model goes before backEnd because its snapshot tree points into the back end.
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        backEnd.reset();
        NSRelease(vm);
        NSRelease(delegate);
        VMHomeTest::TearDown();
    }
    NSMutableDictionary *Context() { return NSMutableDictionary::dictionary(); }
    bool WaitForOutcome()
    {
        return RunUntil([&] { return delegate->Ended(); });
    }
    // Takes a snapshot and waits until it has ended. The returned UID is not retained for the
    // caller: it is kept alive by the delegate's context, which the next outcome replaces. Callers
    // that need it beyond the next operation retain it.
    DUISnapshotUID *Take(const char *name)
    {
        delegate->Reset();
        tree->takeSnapshot(NSString::stringWithUTF8String(name), NSString::stringWithUTF8String(""),
                           delegate, Aborted(), Done(), Context());
        EXPECT_TRUE(WaitForOutcome());
        EXPECT_EQ(1, delegate->dones) << name;
        // Null when there is no context, when the key is missing or when the object under it is of
        // another class, so a wrong answer fails the expectation instead of crashing.
        auto *uid = delegate->context != nullptr
                        ? dynamic_cast<DUISnapshotUID *>(
                              delegate->context->objectForKey(DUISnapshotTreeSnapshotUIDKey))
                        : nullptr;
        EXPECT_NE(nullptr, uid);
        return uid;
    }
    // The done callback does not promise that the model has been rebuilt, so the count is polled.
    // A failed assertion here returns from this helper only, and the calling test goes on.
    void WaitForCount(int count)
    {
        ASSERT_TRUE(RunUntil([&] { return tree->snapshotCount() == count; }))
            << tree->snapshotCount();
    }

    Bundle bundle;
    DUIVM *vm = nullptr;
    // Handed to the back end's constructor. It is declared before backEnd so that it is destroyed
    // after it.
    sigc::signal<void> cfgVersionChanged;
    std::unique_ptr<cui::VMSnapshotTreeDUDO> backEnd;
    DUISnapshotTree *tree = nullptr;
    Delegate *delegate = nullptr;
    RefreshCounter refreshes;
};

TEST_F(DuiSnapshotTreeTest, WithoutSnapshotsTheCurrentStateHangsBelowTheRoot)
{
    EXPECT_EQ(0, tree->snapshotCount());
    EXPECT_EQ(nullptr, tree->currentSnapshot());
    EXPECT_EQ(0, tree->snapshots()->count());
    DUISnapshot *here = tree->currentState();
    ASSERT_NE(nullptr, here);
    EXPECT_TRUE(here->isKindOfClass(DUISnapshotCurrentState::Class()));
    EXPECT_FALSE(here->isValid());
    EXPECT_TRUE(here->isYah());
    EXPECT_TRUE(here->isVisible());
    EXPECT_FALSE(here->isRoot());
    // The root below answers UID 0 as well, and neither is valid, so these two answers do not tell
    // the pair apart; isRoot() does.
    EXPECT_EQ(0, here->uid()->uid());
    EXPECT_EQ("Current State", TextOrNil(here->displayName()));
    EXPECT_EQ("", TextOrNil(here->desc()));
    // The root is not reported as a parent: a node directly below it answers null, although
    // rootSnapshot() exists.
    EXPECT_EQ(nullptr, here->parent());
    EXPECT_EQ(nullptr, here->visibleParent());
    EXPECT_EQ(0, here->descendants()->count());
    ASSERT_NE(nullptr, here->timestamp());

    DUISnapshot *root = tree->rootSnapshot();
    ASSERT_NE(nullptr, root);
    EXPECT_TRUE(root->isRoot());
    EXPECT_FALSE(root->isValid());
    EXPECT_TRUE(root->isVisible());
    EXPECT_EQ(0, root->uid()->uid());
    EXPECT_EQ(nullptr, root->parent());
    EXPECT_EQ(0, root->powerState());
    EXPECT_EQ(0, root->tiers()->count());
}

// Taking a snapshot rebuilds the model's nodes: faces taken before answer neutral values, and
// their UIDs still match the rebuilt nodes'.
TEST_F(DuiSnapshotTreeTest, ARefreshInvalidatesFacesWhileUIDsStayEqual)
{
    // Passing the tree as the object limits the counter to notifications posted for this tree.
    NSNotificationCenter::defaultCenter()->addObserver(&refreshes, sel_registerName("refreshed:"),
                                                       DUISnapshotTreeDidRefreshNotification, tree);
    // Retained because Take("two") replaces the context that would otherwise keep this UID alive.
    DUISnapshotUID *firstUID = static_cast<DUISnapshotUID *>(NSRetain(Take("one")));
    ASSERT_NE(nullptr, firstUID);
    WaitForCount(1);
    DUISnapshot *before = tree->snapshotWithUID(firstUID);
    ASSERT_NE(nullptr, before);
    EXPECT_TRUE(before->isValid());
    EXPECT_EQ("one", TextOrNil(before->displayName()));
    EXPECT_NE(nullptr, before->timestamp());
    // Fetched and retained now, since the face answers a null uid() once it has been invalidated.
    DUISnapshotUID *heldUID = static_cast<DUISnapshotUID *>(NSRetain(before->uid()));
    ASSERT_TRUE(tree->currentSnapshot() != nullptr);
    EXPECT_TRUE(tree->currentSnapshot()->uid()->isEqual(firstUID));

    // Taking "one" may already have caused refreshes, so only growth beyond this reading counts.
    // How many refreshes one snapshot causes is left open.
    int told = refreshes.count;
    ASSERT_NE(nullptr, Take("two"));
    WaitForCount(2);
    EXPECT_GT(refreshes.count, told);

    EXPECT_FALSE(before->adaptationIsValid());
    EXPECT_FALSE(before->isValid());
    EXPECT_EQ(nullptr, before->uid());
    EXPECT_EQ("", TextOrNil(before->displayName()));
    EXPECT_EQ(nullptr, before->timestamp());
    EXPECT_EQ(0, before->descendants()->count());

    // A UID object obtained from a dead face still finds the new one, as UIDs compare by the
    // number they carry.
    DUISnapshot *after = tree->snapshotWithUID(heldUID);
    ASSERT_NE(nullptr, after);
    EXPECT_TRUE(after->uid()->isEqual(heldUID));
    EXPECT_EQ(after->uid()->hash(), heldUID->hash());
    // The second hangs below the first; the first lists it as its descendant.
    NSMutableArray *all = tree->snapshots();
    ASSERT_EQ(2, all->count());
    auto *second = static_cast<DUISnapshot *>(all->objectAtIndex(1));
    ASSERT_NE(nullptr, second->parent());
    EXPECT_TRUE(second->parent()->uid()->isEqual(heldUID));
    // The chain is root, "one", "two". The first has one descendant and the root has two, so
    // descendants() reaches beyond direct children, and the current state is not counted.
    EXPECT_EQ(1, after->descendants()->count());
    EXPECT_EQ(2, tree->rootSnapshot()->descendants()->count());
    NSRelease(firstUID);
    NSRelease(heldUID);
}

// The blocking "Restoring snapshot..." ends whether the restore succeeds or fails.
TEST_F(DuiSnapshotTreeTest, TheRestoreProgressEndsOnBothOutcomes)
{
    DUISnapshotUID *uid = static_cast<DUISnapshotUID *>(NSRetain(Take("base")));
    ASSERT_NE(nullptr, uid);
    DUIProgressMgr *progresses = vm->progressMgr();
    ASSERT_NE(nullptr, progresses);

    struct Case {
        const char *name;
        // The second case uses a UID that no snapshot of this VM is expected to carry, which
        // drives the restore into its abort.
        int uid;
        bool succeeds;
    } cases[] = {{"known", uid->uid(), true}, {"unknown", 98765, false}};
    for (const Case &c : cases) {
        delegate->Reset();
        tree->restoreSnapshotWithUID(DUISnapshotUID::uidWithUID(c.uid), true, delegate, Aborted(),
                                     Done(), Context(), nullptr);
        // The outcome may arrive before the call returns, and then the progress may be gone too.
        // It is inspected only while the restore is still pending.
        if (!delegate->Ended()) {
            ASSERT_EQ(1u, progresses->activeProgresses().size()) << c.name;
            DUIProgress *shown = progresses->activeProgresses()[0];
            EXPECT_TRUE(shown->isBlocking());
            EXPECT_FALSE(shown->isCancellable());
            EXPECT_EQ("Restoring snapshot...", TextOrNil(shown->text()));
        }
        ASSERT_TRUE(WaitForOutcome()) << c.name;
        EXPECT_EQ(c.succeeds ? 1 : 0, delegate->dones) << c.name;
        ASSERT_NE(nullptr, delegate->context);
        if (c.succeeds) {
            EXPECT_NE(nullptr,
                      delegate->context->objectForKey(DUISnapshotTreeRestoredPowerStateKey));
        } else {
            EXPECT_NE(nullptr, delegate->context->objectForKey(DUICBInfoAbortError)) << c.name;
        }
        // The progress may end a little after the outcome, so it is polled. The wait also leaves
        // the list empty for the next case, which expects exactly one entry.
        EXPECT_TRUE(RunUntil([&] { return progresses->activeProgresses().empty(); })) << c.name;
    }
    NSRelease(uid);
}

TEST_F(DuiSnapshotTreeTest, AnEmptyNameIsRefusedThroughTheAbort)
{
    tree->takeSnapshot(NSString::stringWithUTF8String(""), nullptr, delegate, Aborted(), Done(),
                       Context());
    // Has to stop the test on failure: without an outcome the context is still null and is
    // dereferenced below.
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_EQ(1, delegate->aborts);
    EXPECT_NE(nullptr, delegate->context->objectForKey(DUICBInfoAbortError));
    EXPECT_EQ(0, tree->snapshotCount());
}

TEST_F(DuiSnapshotTreeTest, RenameAndDeleteReachTheTree)
{
    DUISnapshotUID *uid = static_cast<DUISnapshotUID *>(NSRetain(Take("old")));
    ASSERT_NE(nullptr, uid);
    delegate->Reset();
    tree->renameSnapshotWithUID(uid, NSString::stringWithUTF8String("new"),
                                NSString::stringWithUTF8String("notes"), delegate, Aborted(),
                                Done(), Context());
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_EQ(1, delegate->dones);
    // The new name can show up later than the done callback. Each poll looks the face up again,
    // because a refresh invalidates faces obtained earlier, and the lookup may answer null.
    ASSERT_TRUE(RunUntil([&] {
        DUISnapshot *s = tree->snapshotWithUID(uid);
        return s != nullptr && TextOrNil(s->displayName()) == "new";
    }));
    EXPECT_EQ("notes", TextOrNil(tree->snapshotWithUID(uid)->desc()));

    delegate->Reset();
    tree->deleteSnapshotWithUID(uid, false, false, delegate, Aborted(), Done(), Context());
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_EQ(1, delegate->dones);
    WaitForCount(0);
    NSRelease(uid);
}

TEST_F(DuiSnapshotTreeTest, AConsolidationWithoutAProgressPointerStillEnds)
{
    tree->consolidateInteractive(false, delegate, Aborted(), Done(), Context(), nullptr);
    // Either outcome will do, since the VM has no snapshots. What matters is that a null last
    // argument does not keep the operation from ending.
    ASSERT_TRUE(WaitForOutcome());
}

// Once the VM's model object is gone the tree answers neutral values and starts nothing.
TEST_F(DuiSnapshotTreeTest, AGoneTreeAnswersNeutralValuesAndStartsNothing)
{
    // Both faces are retained so that they can still be questioned after the model has been
    // deleted.
    DUISnapshot *here = static_cast<DUISnapshot *>(NSRetain(tree->currentState()));
    NSRetain(tree);
    // Same order as in TearDown(), model first and back end second. TearDown() then finds no model
    // and does not delete it again.
    delete vm->adaptedVM();
    backEnd.reset();
    EXPECT_FALSE(tree->adaptationIsValid());
    EXPECT_EQ(0, tree->snapshotCount());
    EXPECT_EQ(nullptr, tree->currentState());
    EXPECT_EQ(nullptr, tree->rootSnapshot());
    EXPECT_EQ(nullptr, tree->snapshotWithUID(DUISnapshotUID::uidWithUID(1)));
    EXPECT_EQ(0, tree->snapshots()->count());
    EXPECT_EQ(0, tree->visibleSnapshots()->count());
    EXPECT_FALSE(tree->canTakeSnapshots());
    EXPECT_FALSE(tree->canRestoreSnapshots());
    EXPECT_FALSE(tree->needsConsolidate());
    EXPECT_EQ(nullptr, tree->dlgMgr());
    tree->takeSnapshot(NSString::stringWithUTF8String("x"), nullptr, delegate, Aborted(), Done(),
                       Context());
    tree->restoreSnapshotWithUID(DUISnapshotUID::uidWithUID(1), true, delegate, Aborted(), Done(),
                                 Context(), nullptr);
    // Neither selector has been called, not even the aborted one, so a caller cannot count on an
    // outcome from a tree whose model is gone.
    EXPECT_FALSE(delegate->Ended());
    // The current state keeps its UID 0 while its other answers go neutral.
    EXPECT_EQ(0, here->uid()->uid());
    EXPECT_FALSE(here->isYah());
    NSRelease(here);
    NSRelease(tree);
}

}  // namespace
