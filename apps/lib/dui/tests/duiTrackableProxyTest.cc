// Trackable proxies: slots die with their owner; the proxy stands in for its tracked object.
#include <gtest/gtest.h>

#include <sigc++/sigc++.h>

#include "duiTrackableProxy.h"
#include "foundationText.h"

namespace {

using ns::Sel;

// An owner in the pattern every interface class follows.
class Owner : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUITestOwner", &NSObject::Class(),
                                      {{"ping:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<Owner *>(self)->pings++;
                                            return NSArgument::Integer(7);
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    explicit Owner(int *seen) : seen_(seen) {}
    DUITrackableProxy *trackableProxy() override
    {
        return DUITrackableProxyGet(this, &trackableProxyImpl_);
    }
    void invalidateTrackableProxy() override { DUITrackableProxyInvalidate(&trackableProxyImpl_); }
    void onChanged() { (*seen_)++; }
    bool isEqual(id other) const override { return other == this; }
    unsigned long hash() const override { return 4242; }

    int pings = 0;

protected:
    ~Owner() override { invalidateTrackableProxy(); }

private:
    int *seen_;
    DUITrackableProxySlot trackableProxyImpl_;
};

// A slot that calls the owner, bound to its proxy's trackable.
sigc::slot<void()> SlotFor(Owner *owner)
{
    const sigc::trackable *t = owner->trackableProxy()->sigcTrackable();
    return sigc::track_obj([owner] { owner->onChanged(); }, *t);
}

TEST(DUITrackableProxy, SlotsBoundToTheProxyEndWithTheOwner)
{
    int seen = 0;
    sigc::signal<void()> changed;
    auto *owner = new Owner(&seen);
    changed.connect(SlotFor(owner));
    changed.connect(SlotFor(owner));
    changed.emit();
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(changed.size(), 2u);

    owner->release();  // the owner is freed: ASan reports any later call into it
    EXPECT_EQ(changed.size(), 0u);
    changed.emit();
    EXPECT_EQ(seen, 2);
}

// Ending a proxy that was never made ends nothing: the owner still makes one when asked, and
// its slots still end with it.
TEST(DUITrackableProxy, AnOwnerThatNeverConnectedHasNoProxyToEnd)
{
    int seen = 0;
    auto *owner = new Owner(&seen);
    owner->invalidateTrackableProxy();
    owner->invalidateTrackableProxy();
    EXPECT_EQ(owner->trackableProxy()->tracked(), owner);
    sigc::signal<void()> changed;
    changed.connect(SlotFor(owner));
    changed.emit();
    EXPECT_EQ(seen, 1);
    owner->release();
    EXPECT_EQ(changed.size(), 0u);
}

// A slot that goes with its proxy still live (its owner never invalidated it) ends the proxy's
// slots and lets the proxy go, though someone else still holds the proxy.
TEST(DUITrackableProxy, ASlotThatGoesEndsItsProxy)
{
    auto tracked = NSAdopt(new NSObject);
    sigc::signal<void()> changed;
    int seen = 0;
    NSHolder<DUITrackableProxy> kept;
    {
        DUITrackableProxySlot slot;
        kept.reset(DUITrackableProxyGet(tracked.get(), &slot));
        EXPECT_EQ(DUITrackableProxyGet(tracked.get(), &slot), kept.get());
        changed.connect(sigc::track_obj([&seen] { seen++; }, *kept->sigcTrackable()));
        changed.emit();
    }
    EXPECT_EQ(changed.size(), 0u);
    changed.emit();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(kept->tracked(), nullptr);
    EXPECT_EQ(kept->retainCount(), 1) << "the slot's reference is gone";
}

TEST(DUITrackableProxy, InvalidatingTwiceOnlyClearsTheTrackedObjectAgain)
{
    int seen = 0;
    auto *owner = new Owner(&seen);
    auto *proxy = (new DUITrackableProxy)->initWithTrackedObject(owner);
    proxy->invalidateProxy();
    proxy->invalidateProxy();
    EXPECT_EQ(proxy->tracked(), nullptr);
    proxy->release();
    owner->release();
}

TEST(DUITrackableProxy, StandsInForItsTrackedObjectUntilInvalidated)
{
    int seen = 0;
    auto *owner = new Owner(&seen);
    DUITrackableProxy *proxy = owner->trackableProxy();

    EXPECT_TRUE(proxy->isEqual(owner));
    EXPECT_EQ(proxy->hash(), owner->hash());
    EXPECT_TRUE(proxy->isKindOfClass(Owner::Class()));
    EXPECT_TRUE(proxy->isKindOfClass(DUITrackableProxy::Class()));
    static const NSClassInfo unrelated("DUITestUnrelated", &NSObject::Class());
    EXPECT_FALSE(proxy->isKindOfClass(unrelated));
    EXPECT_EQ(proxy->copyWithZone(nullptr), proxy);
    proxy->release();  // the copy's reference

    EXPECT_TRUE(proxy->respondsToSelector(Sel("ping:")));
    EXPECT_EQ(proxy->performSelector(Sel("ping:")).integer, 7);
    EXPECT_EQ(owner->pings, 1);
    EXPECT_THROW(proxy->performSelector(Sel("noSuchMessage:")), NSException);

    proxy->retain();  // keep it past the owner's invalidation to look at it
    owner->invalidateTrackableProxy();
    EXPECT_FALSE(proxy->respondsToSelector(Sel("ping:")));
    EXPECT_NE(proxy->methodSignatureForSelector(Sel("ping:")), nullptr) << "the class stays";
    EXPECT_EQ(proxy->performSelector(Sel("ping:")).integer, 0) << "dropped";
    EXPECT_EQ(owner->pings, 1);
    EXPECT_FALSE(proxy->isEqual(owner));
    EXPECT_EQ(proxy->hash(), 0u);
    EXPECT_EQ(proxy->tracked(), nullptr);
    proxy->release();
    owner->release();
}

TEST(DUITrackableProxyDeathTest, AskingAnInvalidatedProxyForItsTrackableEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto *proxy = (new DUITrackableProxy)->initWithTrackedObject(nullptr);
    proxy->invalidateProxy();
    EXPECT_DEATH(proxy->sigcTrackable(), "NOT_IMPLEMENTED .*duiTrackableProxy");
    proxy->release();
}

}  // namespace
