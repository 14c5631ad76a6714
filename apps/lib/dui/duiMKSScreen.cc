#include "duiMKSScreen.h"

#include "cuiMksScreenMgr.h"
#include "duiGlue.h"

const NSClassInfo &DUIMKSScreen::Class()
{
    static const NSClassInfo info("DUIMKSScreen", &NSObject::Class(), {});
    return info;
}

NS_REGISTER_CLASS(DUIMKSScreen);

DUIMKSScreen *DUIMKSScreen::initWithCUIScreenPtr(const boost::shared_ptr<cui::MKSScreen> &screen)
{
    mScreen = screen;
    mScreen->sizeChanged.connect(DUIMakeKVOChangeSlotForObject(this, "size"));
    mScreen->rootChanged.connect(DUIMakeKVOChangeSlotForObject(this, "root"));
    mScreen->presentChanged.connect(DUIMakeKVOChangeSlotForObject(this, "isPresent"));
    mScreen->hasRootChanged.connect(DUIMakeKVOChangeSlotForObject(this, "hasRoot"));
    mScreen->isPrimaryChanged.connect(DUIMakeKVOChangeSlotForObject(this, "isPrimary"));
    return this;
}

DUIMKSScreen::~DUIMKSScreen()
{
    invalidateTrackableProxy();
    mScreen.reset();
}

int DUIMKSScreen::screenID() const
{
    return mScreen->GetID();
}

NSSize DUIMKSScreen::size() const
{
    int32 width = 0;
    int32 height = 0;
    mScreen->GetSize(width, height);
    return NSMakeSize(width, height);
}

NSPoint DUIMKSScreen::root() const
{
    int32 x = 0;
    int32 y = 0;
    mScreen->GetRoot(x, y);
    return NSMakePoint(x, y);
}

bool DUIMKSScreen::isPresent() const
{
    return mScreen->IsPresent();
}

bool DUIMKSScreen::hasRoot() const
{
    return mScreen->HasRoot();
}

bool DUIMKSScreen::isPrimary() const
{
    return mScreen->IsPrimary();
}

DUITrackableProxy *DUIMKSScreen::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIMKSScreen::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}
