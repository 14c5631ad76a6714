// The object model: messages by name, forwarding, pools, the main-thread perform, the
// notification centre, timers, delayed performs and errors.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include "cfRunLoop.h"
#include "foundationError.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationTimer.h"

namespace {

using ns::Sel;

// Counts its deallocation; answers "note:" and records its argument.
class Recorder : public NSObject {
public:
    // The rows give their type strings by hand here: "note:" takes an object and returns nothing,
    // "answer" takes nothing and returns an int. The table is a function-local static, built on
    // the first call and shared by all instances.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "FoundationTestRecorder", &NSObject::Class(),
            {{"note:", "v@:@",
              [](id self, NSInvocation &inv) {
                  auto *r = static_cast<Recorder *>(self);
                  // The pointer is stored without a retain, so the object may be gone later. The
                  // tests rely on the number of notes and on comparing addresses, and do not read
                  // through a stored pointer.
                  r->notes.push_back(inv.arguments()[0].object);
                  return NSArgument();
              }},
             {"answer", "i@:", [](id, NSInvocation &) { return NSArgument::Integer(42); }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // With the default null pointer the deallocation goes uncounted. A counter passed in must
    // outlive the object, since the destructor writes to it.
    explicit Recorder(int *deallocs = nullptr) : deallocs_(deallocs) {}
    std::vector<id> notes;

    ~Recorder() override
    {
        if (deallocs_ != nullptr) {
            ++*deallocs_;
        }
    }

private:
    int *deallocs_;
};
NS_REGISTER_CLASS(Recorder);

// Keeps the loop's modes from being empty.
struct KeepAlive {
    CFRunLoopSourceRef source;
    KeepAlive()
    {
        // All callbacks are null, so the source does no work. It matters by its presence:
        // CFRunLoopRunInMode returns at once from a mode that has neither sources nor timers, and
        // the waiting loops below would spin.
        CFRunLoopSourceContext none = {};
        source = CFRunLoopSourceCreate(NULL, 0, &none);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
    }
    ~KeepAlive()
    {
        // Invalidating takes the source off the run loop, which holds a reference of its own; the
        // release then gives up the one from the create call.
        CFRunLoopSourceInvalidate(source);
        CFRelease(source);
    }
};

TEST(NSObject, MessagesByNameRespondForwardOrRaise)
{
    NSAutoreleasePool pool;
    auto *r = new Recorder;
    EXPECT_TRUE(r->respondsToSelector(Sel("note:")));
    EXPECT_FALSE(r->respondsToSelector(Sel("unknownMessage")));
    EXPECT_EQ(r->performSelector(Sel("answer")).integer, 42);
    EXPECT_EQ(NSSend(nullptr, Sel("answer")).integer, 0) << "nil answers zero";
    EXPECT_STREQ(r->methodSignatureForSelector(Sel("note:"))->types, "v@:@");
    EXPECT_TRUE(r->isKindOfClass(NSObject::Class()));
    // The standard handler comes first on purpose: were NSException derived from std::exception,
    // it would be caught there and fail the test.
    try {
        r->performSelector(Sel("unknownMessage"));
        ADD_FAILURE() << "no exception";
    } catch (const std::exception &) {
        ADD_FAILURE() << "a Cocoa exception is no standard exception";
    } catch (const NSException &e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
    }
    // "note:" has the shape of an action, one object argument and no result; "answer" has no
    // argument and returns an int.
    EXPECT_TRUE(NSSelectorIsActionMethod(Sel("note:")));
    EXPECT_FALSE(NSSelectorIsActionMethod(Sel("answer")));
    // A lookup must not register the name it is asked for, so an unused name gives null.
    EXPECT_EQ(sel_lookupName("neverRegisteredAnywhere:"), nullptr);
    r->release();
}

// Three objects are counted. Draining the inner pool frees its own object (1) and takes back the
// extra retain on kept, which drops from 2 to 1; the explicit release then frees kept (2). The
// outer object goes last (3).
TEST(NSAutoreleasePool, NestedPoolsReleaseWhatTheyHoldWhenTheyEnd)
{
    int deallocs = 0;
    NSAutoreleasePool outer;
    (new Recorder(&deallocs))->autorelease();
    {
        NSAutoreleasePool inner;
        (new Recorder(&deallocs))->autorelease();
        Recorder *kept = new Recorder(&deallocs);
        kept->retain()->autorelease();
        inner.drain();
        EXPECT_EQ(deallocs, 1);
        EXPECT_EQ(kept->retainCount(), 1);
        kept->release();
        EXPECT_EQ(deallocs, 2);
    }
    // The inner pool's destructor has run by now, after its explicit drain, and must not have
    // released anything a second time.
    EXPECT_EQ(deallocs, 2) << "the outer pool still holds its object";
    outer.drain();
    EXPECT_EQ(deallocs, 3);
}

// Each case checks the counts along the way; at its end every object it made is freed,
// once.
TEST(NSHolder, CountsFollowAdoptRetainCopyMoveAndReset)
{
    using H = NSHolder<Recorder>;
    // The objects field is the number of deallocations expected once run has returned, so it must
    // match the number of Recorders the case creates.
    struct Case {
        const char *name;
        int objects;
        std::function<void(int *deallocs)> run;
    };
    const Case cases[] = {
        {"adopt takes the reference over", 1,
         [](int *d) {
             H h = H::Adopt(new Recorder(d));
             EXPECT_EQ(h->retainCount(), 1);
         }},
        {"the plain constructor retains", 1,
         [](int *d) {
             auto *r = new Recorder(d);
             {
                 // The holder adds its own reference to the caller's, so the count goes from 1 to
                 // 2 and back to 1 at the brace. The caller still has to release.
                 H h(r);
                 EXPECT_EQ(r->retainCount(), 2);
             }
             EXPECT_EQ(r->retainCount(), 1);
             r->release();
         }},
        {"a copy retains", 1,
         [](int *d) {
             H a = H::Adopt(new Recorder(d));
             H b(a);
             EXPECT_EQ(a.get(), b.get());
             EXPECT_EQ(a->retainCount(), 2);
         }},
        {"copy assignment releases what it held", 2,
         [](int *d) {
             H a = H::Adopt(new Recorder(d));
             H b = H::Adopt(new Recorder(d));
             // The second object had b as its only owner and is freed by the assignment; the first
             // one is now shared, with a count of 2.
             b = a;
             EXPECT_EQ(*d, 1);
             EXPECT_EQ(a->retainCount(), 2);
         }},
        {"a move hands the reference on", 1,
         [](int *d) {
             H a = H::Adopt(new Recorder(d));
             H b(std::move(a));
             EXPECT_FALSE(a);
             EXPECT_EQ(b->retainCount(), 1);
         }},
        {"move assignment releases what it held", 2,
         [](int *d) {
             H a = H::Adopt(new Recorder(d));
             H b = H::Adopt(new Recorder(d));
             // Kept as a plain pointer because a is empty after the move and can no longer name
             // the object.
             Recorder *first = a.get();
             b = std::move(a);
             EXPECT_EQ(*d, 1);
             EXPECT_FALSE(a);
             EXPECT_EQ(b.get(), first);
             EXPECT_EQ(first->retainCount(), 1);
         }},
        {"self-assignment keeps the count", 1,
         [](int *d) {
             H a = H::Adopt(new Recorder(d));
             // Both sides of the assignments below are the same holder. Releasing the old object
             // before taking the new one would free it here, as its count is 1.
             H &same = a;
             a = same;
             EXPECT_EQ(a->retainCount(), 1);
             a = std::move(same);
             ASSERT_TRUE(a);
             EXPECT_EQ(a->retainCount(), 1);
         }},
        {"reset releases at once", 1,
         [](int *d) {
             H a = H::Adopt(new Recorder(d));
             a.reset();
             EXPECT_EQ(*d, 1);
             EXPECT_FALSE(a);
         }},
        {"reset to the held object, its only owner, keeps it", 1,
         [](int *d) {
             H a = H::Adopt(new Recorder(d));
             // The same hazard as in self-assignment: a release before the new reference is
             // secured would take the count from 1 to 0, and a would point at a freed object.
             a.reset(a.get());
             EXPECT_EQ(*d, 0);
             EXPECT_EQ(a->retainCount(), 1);
         }},
        {"leak gives the reference to the caller", 1,
         [](int *d) {
             H a = H::Adopt(new Recorder(d));
             // Emptying the holder without a release leaves the count at 1, and that reference is
             // now the caller's to drop.
             Recorder *r = a.leak();
             EXPECT_FALSE(a);
             EXPECT_EQ(r->retainCount(), 1);
             EXPECT_EQ(*d, 0);
             r->release();
         }},
        {"nil is held and dropped without a message", 0,
         [](int *) {
             H a(nullptr), b = a;
             b.reset();
             EXPECT_FALSE(a);
             EXPECT_EQ(a.get(), nullptr);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int deallocs = 0;
        c.run(&deallocs);
        // Checked after run has returned and its holders are destroyed. A lower number means a
        // leaked reference, a higher one a second deallocation.
        EXPECT_EQ(deallocs, c.objects);
    }
}

// Posts a notification with itself while it is freed.
class PostsWhenFreed : public NSObject {
public:
    explicit PostsWhenFreed(int *deallocs) : deallocs_(deallocs) {}
    ~PostsWhenFreed() override
    {
        // The count has already run out when this posts, and delivery may retain and release the
        // object again. Such a pair must not start a second deallocation, which would raise the
        // counter to 2.
        NSNotificationCenter::defaultCenter()->postNotificationName("Freed", this);
        ++*deallocs_;
    }

private:
    int *deallocs_;
};

TEST(NSObject, RetainAndReleaseDuringDeallocFreeNothingTwice)
{
    int deallocs = 0;
    Recorder observer;
    NSNotificationCenter::defaultCenter()->addObserver(&observer, Sel("note:"), "Freed", nullptr);
    (new PostsWhenFreed(&deallocs))->release();
    // The observer lives on the stack, so the centre must forget it before the test returns.
    NSNotificationCenter::defaultCenter()->removeObserver(&observer);
    EXPECT_EQ(observer.notes.size(), 1u);
    EXPECT_EQ(deallocs, 1);
}

TEST(NSObject, PerformOnTheMainThreadWaitsUntilItRan)
{
    KeepAlive alive;
    CFRunLoopRef main = CFRunLoopGetCurrent();
    // The test thread has to own the main run loop, or the loop runs below would not serve the
    // worker's request.
    ASSERT_EQ(main, CFRunLoopGetMain());
    auto *r = new Recorder;
    std::atomic<bool> returned{false};
    // The worker blocks in the perform until this thread has run the message from its loop. The
    // handler runs here, so notes is touched by one thread only and needs no lock.
    std::thread worker([&] {
        r->performSelectorOnMainThread(Sel("note:"), nullptr, true);
        returned = true;
    });
    // The loop must be run before the join: joining first would leave the worker waiting for this
    // thread and this thread waiting for the worker. TRUE makes each run return after a source was
    // handled, so the condition is tested again soon.
    while (r->notes.empty()) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, TRUE);
    }
    worker.join();
    EXPECT_TRUE(returned.load());
    // On the main thread a waiting perform runs at once.
    r->performSelectorOnMainThread(Sel("note:"), nullptr, true);
    // No loop run lies between the call and this check, so a perform that was merely queued would
    // leave the size at 1.
    EXPECT_EQ(r->notes.size(), 2u);
    r->release();
}

// A null name or object in a registration matches anything. "Changed" from otherSender reaches
// byName and any; "Other" from sender reaches byObject and any, which gives 1, 1 and 2.
TEST(NSNotificationCenter, DeliversByNameAndObject)
{
    NSAutoreleasePool pool;
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    Recorder byName, byObject, any;
    Recorder sender, otherSender;
    center->addObserver(&byName, Sel("note:"), "Changed", nullptr);
    center->addObserver(&byObject, Sel("note:"), nullptr, &sender);
    center->addObserver(&any, Sel("note:"), nullptr, nullptr);
    center->postNotificationName("Changed", &otherSender);
    center->postNotificationName("Other", &sender);
    EXPECT_EQ(byName.notes.size(), 1u);
    EXPECT_EQ(byObject.notes.size(), 1u);
    EXPECT_EQ(any.notes.size(), 2u);
    center->removeObserver(&byName);
    center->removeObserver(&byObject);
    center->removeObserver(&any, "Changed");
    // This post would match all three original registrations, so it shows that byName and byObject
    // are gone while any still hears it.
    center->postNotificationName("Changed", &sender);
    EXPECT_EQ(byName.notes.size(), 1u);
    EXPECT_EQ(any.notes.size(), 3u) << "a removal by name leaves a registration for any name";
    center->removeObserver(&any);
}

// Runs a hook inside its "note:" handler, then counts the call on itself; removes itself from
// the default centre when it goes, as observers do.
class HookedObserver : public NSObject {
public:
    // The handler touches the observer again after the hook has returned, so the object must
    // survive whatever the hook lets happen. The count is raised last, which lets the destructor
    // report whether the call had finished.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("FoundationTestHookedObserver", &NSObject::Class(),
                                      {{"note:", "v@:@", [](id self, NSInvocation &) {
                                            auto *o = static_cast<HookedObserver *>(self);
                                            o->hook();
                                            ++o->calls;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    HookedObserver(std::function<void()> hook, int *callsAtDealloc)
        : hook(std::move(hook)), callsAtDealloc_(callsAtDealloc)
    {
    }
    // Leaving the centre is the first step, so that it keeps no pointer to a dead observer. The
    // final call count then goes out through a pointer, as the object itself can't be asked any
    // more.
    ~HookedObserver() override
    {
        NSNotificationCenter::defaultCenter()->removeObserver(this);
        *callsAtDealloc_ = calls;
    }
    std::function<void()> hook;
    int calls = 0;

private:
    int *callsAtDealloc_;
};
NS_REGISTER_CLASS(HookedObserver);

TEST(NSNotificationCenter, AnObserverReleasedElsewhereLivesUntilItsCallReturns)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // The two latches fix the order: entered opens once the handler is running, and released holds
    // the handler until the other thread has removed the observer and dropped its reference.
    std::latch entered(1), released(1);
    // Stays at -1 if the observer is not freed at all; 0 would mean it was freed while its handler
    // was still running.
    int callsAtDealloc = -1;
    auto *observer = new HookedObserver(
        [&] {
            entered.count_down();
            released.wait();
        },
        &callsAtDealloc);
    center->addObserver(observer, Sel("note:"), "Hooked", nullptr);
    // While the handler runs, another thread removes the observer and drops its only reference.
    std::thread other([&] {
        entered.wait();
        center->removeObserver(observer);
        observer->release();
        released.count_down();
    });
    // Posting runs the handler on this thread before it returns, so the hook's wait blocks here
    // until the other thread is done.
    center->postNotificationName("Hooked", nullptr);
    other.join();
    EXPECT_EQ(callsAtDealloc, 1) << "freed by the centre once its call returned";
}

TEST(NSTimer, TimersAndDelayedPerformsRunOnTheLoop)
{
    KeepAlive alive;
    NSAutoreleasePool pool;
    auto *r = new Recorder;
    NSTimer *timer = NSTimer::scheduledTimerWithTimeInterval(0, r, Sel("note:"), nullptr, false);
    NSObject_PerformSelectorAfterDelay(r, Sel("note:"), nullptr, 0);
    NSObject_PerformSelectorAfterDelay(r, Sel("note:"), r, 0);
    // The request is matched by its argument too: the one with r goes, the one with null stays.
    // Were both dropped, only the timer would add a note and the loop below would not end.
    NSObject_CancelPreviousPerformRequests(r, Sel("note:"), r);
    while (r->notes.size() < 2) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, TRUE);
    }
    // Three more passes give a perform that was wrongly kept the chance to run before the size is
    // checked.
    for (int i = 0; i < 3; i++) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, FALSE);
    }
    ASSERT_EQ(r->notes.size(), 2u) << "the cancelled perform never runs";
    EXPECT_EQ(r->notes[0], timer) << "a timer sends itself";
    EXPECT_EQ(r->notes[1], nullptr);
    // A timer that does not repeat is invalid once it has fired.
    EXPECT_FALSE(timer->isValid());
    r->release();
}

TEST(NSTimer, ATimerInTheCommonModesAlsoFiresInACommonModeOfItsOwn)
{
    NSAutoreleasePool pool;
    CFTestClockInstall(100);
    const CFRunLoopMode tracking = CFSTR("FoundationTestTrackingMode");
    // Core Foundation has no call to take a mode out of the common set again, so this one stays
    // common on this thread's loop.
    CFRunLoopAddCommonMode(CFRunLoopGetCurrent(), tracking);
    auto *common = new Recorder;
    auto *plain = new Recorder;
    NSTimer *commonTimer = NSTimer::scheduledTimerWithTimeInterval(
        0.1, common, Sel("note:"), nullptr, true, kCFRunLoopCommonModes);
    NSTimer *plainTimer =
        NSTimer::scheduledTimerWithTimeInterval(0.1, plain, Sel("note:"), nullptr, true);
    // With an interval of 0.1, an advance of 0.35 passes the fire times 0.1, 0.2 and 0.3, hence
    // three notes.
    CFTestClockAdvance(tracking, 0.35);
    EXPECT_EQ(3u, common->notes.size()) << "once per interval, in the tracking mode";
    EXPECT_TRUE(plain->notes.empty()) << "the default mode's timer waits for its mode";
    // The clock now stands 0.37 after the start. The common timer is next due at 0.4 and stays
    // silent; the plain one has been overdue since 0.1 and fires once, not once for each interval
    // it missed.
    CFTestClockAdvance(kCFRunLoopDefaultMode, 0.02);
    EXPECT_EQ(3u, common->notes.size());
    EXPECT_EQ(1u, plain->notes.size()) << "late, once";
    // Repeating timers stay scheduled until they are invalidated, so both are stopped before the
    // test clock goes away and later tests run.
    commonTimer->invalidate();
    plainTimer->invalidate();
    common->release();
    plain->release();
    CFTestClockRemove();
}

TEST(NSError, DescribesItselfFromItsUserInfoOrDomainAndCode)
{
    NSAutoreleasePool pool;
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(NSString::stringWithUTF8String("The VM was not found."),
                    NSLocalizedDescriptionKey);
    NSError *described = NSError::errorWithDomain("DUIErrorDomain", 1, info);
    NSError *bare = NSError::errorWithDomain("DUIErrorDomain", 5, nullptr);
    EXPECT_EQ(described->localizedDescription(), "The VM was not found.");
    EXPECT_EQ(bare->code(), 5);
    // Without user info the wording is left open; the text just has to contain the domain.
    EXPECT_NE(bare->localizedDescription().find("DUIErrorDomain"), std::string::npos);
}

}  // namespace

namespace {

// A node with an object-valued key "child" (automatic) and "label" (notified by hand).
class Node : public NSObject {
public:
    // The "setChild:" row is what setValueForKey uses for "child". "label" has a getter row but no
    // setter row, so the tests change it through SetLabel.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "FoundationTestNode", &NSObject::Class(),
            {{"child", "@@:",
              [](id self, NSInvocation &) {
                  return NSArgument::Object(static_cast<Node *>(self)->child);
              }},
             {"setChild:", "v@:@",
              [](id self, NSInvocation &inv) {
                  // The child is stored without a retain, so a node must outlive any parent that
                  // points to it.
                  static_cast<Node *>(self)->child = static_cast<Node *>(inv.arguments()[0].object);
                  return NSArgument();
              }},
             {"label", "@@:", [](id self, NSInvocation &) {
                  return NSArgument::Object(static_cast<Node *>(self)->label);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // False for "label" leaves its notifications to the will and did calls in SetLabel; other keys
    // are notified by the set itself.
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override
    {
        return key != "label";
    }
    // The assignment must sit between the two calls, which together form one change. Setting the
    // field alone would tell no observer.
    void SetLabel(id value)
    {
        willChangeValueForKey("label");
        label = value;
        didChangeValueForKey("label");
    }
    // Records the path and whether the changed object is the observer itself, for example
    // "child.label@other" for a watcher that is a separate node.
    void observeValueForKeyPath(const std::string &keyPath, id object) override
    {
        seen.push_back(keyPath + "@" + (object == this ? "self" : "other"));
    }
    Node *child = nullptr;
    id label = nullptr;
    std::vector<std::string> seen;
};

TEST(NSKeyValue, KeyPathsAreFollowedThroughNewIntermediateObjects)
{
    NSAutoreleasePool pool;
    Node root, first, second, watcher;
    NSString *a = NSString::stringWithUTF8String("a");
    NSString *b = NSString::stringWithUTF8String("b");
    first.label = a;
    second.label = b;
    root.setValueForKey(&first, "child");
    EXPECT_EQ(root.valueForKeyPath("child.label"), a);
    // second has no child, so the path ends at null and the result is null. An unknown key, by
    // contrast, raises.
    EXPECT_EQ(second.valueForKeyPath("child.label"), nullptr) << "nil along the path";
    EXPECT_THROW(root.valueForKey("missing"), NSException);

    // Three of the four changes below are heard: the label of first, the swap of the child, and
    // the label of second. The observation has to move from first to second at the swap, or first
    // would still be heard and second would not.
    root.addObserver(&watcher, "child.label");
    first.SetLabel(b);  // manual notification
    root.setValueForKey(&second, "child");
    first.SetLabel(a);  // no longer on the path
    second.SetLabel(a);
    EXPECT_EQ(watcher.seen, (std::vector<std::string>{"child.label@other", "child.label@other",
                                                      "child.label@other"}));
    // Removed under the same path it was added with, and before the stack nodes it connects are
    // destroyed.
    root.removeObserver(&watcher, "child.label");
    second.SetLabel(b);
    EXPECT_EQ(watcher.seen.size(), 3u);
}

// "title" depends on "label": its observers hear each label change, along a path too, and
// the getter of the observed key is never read (a change-only key may have none).
class Titled : public Node {
public:
    // Keys other than "title" have an empty list, so a change to one of them tells the observers
    // of "title" nothing.
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(
        const std::string &key) const override
    {
        return key == "title" ? std::vector<std::string>{"label"} : std::vector<std::string>{};
    }
};

// Titled adds no row for "title", so reading its value would raise as "missing" does above. The
// test passes because the notifications get by without that read.
TEST(NSKeyValue, DependentKeysAreToldWithTheKeysTheyDependOn)
{
    NSAutoreleasePool pool;
    Titled titled;
    Node root, watcher;
    root.setValueForKey(&titled, "child");
    titled.addObserver(&watcher, "title");
    root.addObserver(&watcher, "child.title");
    // One label change is reported twice: to the observer on titled itself, and to the one on root
    // that reaches it through "child".
    titled.SetLabel(NSString::stringWithUTF8String("x"));
    // "other" has no row either and nothing depends on it, so this pair adds no entry.
    titled.willChangeValueForKey("other");
    titled.didChangeValueForKey("other");
    EXPECT_EQ(watcher.seen, (std::vector<std::string>{"title@other", "child.title@other"}));
    titled.removeObserver(&watcher, "title");
    root.removeObserver(&watcher, "child.title");
}

}  // namespace

namespace {

TEST(NSAutoreleasePool, EachRunOfTheLoopDrainsItsOwnPool)
{
    KeepAlive alive;
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    NSAutoreleasePool_InstallPerPass(rl);
    int deallocs = 0;
    // seenInside starts at -1, so a value of 0 proves both that the callback ran and that its
    // object was still alive at that point.
    struct Ctx {
        int *deallocs;
        int seenInside = -1;
    } ctx{&deallocs};
    // The null callbacks mean that the timer does not manage ctx, which therefore has to outlive
    // it on the stack.
    CFRunLoopTimerContext tc = {0, &ctx, NULL, NULL, NULL};
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
        NULL, CFAbsoluteTimeGetCurrent(), 0, 0, 0,
        [](CFRunLoopTimerRef, void *info) {
            auto *c = static_cast<Ctx *>(info);
            (new Recorder(c->deallocs))->autorelease();
            c->seenInside = *c->deallocs;
        },
        &tc);
    CFRunLoopAddTimer(rl, timer, kCFRunLoopDefaultMode);
    // The timer is already due and has no interval, so a single pass with no waiting fires it
    // once. The test opens no pool of its own: the autoreleased Recorder must land in the one set
    // up for the loop.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, FALSE);
    EXPECT_EQ(ctx.seenInside, 0);
    EXPECT_EQ(deallocs, 1) << "drained when the run ended";
    CFRelease(timer);
}

// A context dictionary carries objects that are no property-list values, retained while kept.
TEST(NSMutableDictionary, KeepsAnyObjectRetainedUntilReplaced)
{
    NSAutoreleasePool pool;
    NSMutableDictionary *dict = NSMutableDictionary::dictionary();
    NSError *error = NSError::errorWithDomain("D", 3, nullptr);
    // The starting count is read instead of assumed, because the error comes from a factory method
    // and its pool reference counts too.
    int before = error->retainCount();
    dict->setAnyObject(error, "error");
    dict->setAnyObject(NSNumber::numberWithBool(true), "flag");
    EXPECT_EQ(error->retainCount(), before + 1);
    EXPECT_EQ(dict->objectForKey("error"), error);
    EXPECT_EQ(dict->count(), 2);
    EXPECT_EQ(dict->objectForKey("flag")->description(), "1");
    // Replacing the value drops the dictionary's reference, so the count is back at its starting
    // value, while the number of keys stays 2. The pool still keeps the error alive for the next
    // check.
    dict->setAnyObject(NSString::stringWithUTF8String("text"), "error");
    EXPECT_EQ(error->retainCount(), before);
    EXPECT_EQ(dict->objectForKey("error")->description(), "text");
    EXPECT_EQ(dict->count(), 2);
    // A null object removes the key instead of storing an empty entry, so the count goes from 2 to
    // 1.
    dict->setAnyObject(nullptr, "flag");
    EXPECT_EQ(dict->count(), 1);
}

}  // namespace
