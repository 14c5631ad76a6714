/*
 * Turns the change signals of a screen model into key-value changes of this object and answers its
 * getters from the model. initWithCUIScreenPtr() must come first, since the getters read through
 * mScreen. Nothing is cached, so an observer told of a change reads the current value; when the
 * model throws, the size, root and flag getters answer zero or false.
 */
#include "duiMKSScreen.h"

#include "cuiMksScreenMgr.h"
#include "dudoError.h"
#include "duiGlue.h"
#include "log.h"

const NSClassInfo &DUIMKSScreen::Class()
{
    static const NSClassInfo info("DUIMKSScreen", &NSObject::Class(), {});
    return info;
}

NS_REGISTER_CLASS(DUIMKSScreen);

DUIMKSScreen *DUIMKSScreen::initWithCUIScreenPtr(const boost::shared_ptr<cui::MKSScreen> &screen)
{
    mScreen = screen;
    // The strings must match the key names observers register with; the compiler does not notice a
    // misspelt one.
    mScreen->sizeChanged.connect(DUIMakeKVOChangeSlotForObject(this, "size"));
    mScreen->rootChanged.connect(DUIMakeKVOChangeSlotForObject(this, "root"));
    mScreen->presentChanged.connect(DUIMakeKVOChangeSlotForObject(this, "isPresent"));
    mScreen->hasRootChanged.connect(DUIMakeKVOChangeSlotForObject(this, "hasRoot"));
    mScreen->isPrimaryChanged.connect(DUIMakeKVOChangeSlotForObject(this, "isPrimary"));
    return this;
}

DUIMKSScreen::~DUIMKSScreen()
{
    // Invalidated before mScreen goes, so nothing that comes through the proxy finds the object
    // without its model.
    invalidateTrackableProxy();
    mScreen.reset();
}

int DUIMKSScreen::screenID() const
{
    return mScreen->GetID();
}

// A value of the VM process that is no int reads as 0: a screen without size is not shown.
NSSize DUIMKSScreen::size() const
{
    int32 width = 0;
    int32 height = 0;
    try {
        mScreen->GetSize(width, height);
    } catch (const dudo::Error &e) {
        // A width already written before the throw is not used: the answer is a fresh NSSize.
        ReadFailed("size", e);
        return NSSize();
    }
    return NSMakeSize(width, height);
}

NSPoint DUIMKSScreen::root() const
{
    int32 x = 0;
    int32 y = 0;
    try {
        mScreen->GetRoot(x, y);
    } catch (const dudo::Error &e) {
        ReadFailed("root", e);
        return NSPoint();
    }
    return NSMakePoint(x, y);
}

void DUIMKSScreen::ReadFailed(const char *what, const dudo::Error &e) const
{
    // One flag serves all the getters: after a failed size a failed root is not logged. Without it
    // a screen that is read often would flood the log.
    if (!mReadFailed) {
        mReadFailed = true;
        Warning("DUIMKSScreen: cannot read the %s of screen %d: %s\n", what, mScreen->GetID(),
                e.what());
    }
}

bool DUIMKSScreen::isPresent() const
{
    try {
        return mScreen->IsPresent();
    } catch (const dudo::Error &e) {
        ReadFailed("isPresent", e);
        // A flag that cannot be read counts as false, so the screen is taken as not present.
        return false;
    }
}

bool DUIMKSScreen::hasRoot() const
{
    try {
        return mScreen->HasRoot();
    } catch (const dudo::Error &e) {
        ReadFailed("hasRoot", e);
        return false;
    }
}

bool DUIMKSScreen::isPrimary() const
{
    try {
        return mScreen->IsPrimary();
    } catch (const dudo::Error &e) {
        ReadFailed("isPrimary", e);
        return false;
    }
}

DUITrackableProxy *DUIMKSScreen::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIMKSScreen::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}
