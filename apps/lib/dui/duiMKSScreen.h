// One guest monitor made observable: "size", "root", "isPresent", "hasRoot" and "isPrimary"
// are told whenever the screen model reports the change. The getters ask the model each time;
// a size or root the model cannot read answers zero.
#pragma once

#include <boost/shared_ptr.hpp>

#include "appKitGeometry.h"
#include "duiTrackableProxy.h"
#include "foundationObject.h"

namespace cui {
class MKSScreen;
}
namespace dudo {
class Error;
}

class DUIMKSScreen : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIMKSScreen *initWithCUIScreenPtr(const boost::shared_ptr<cui::MKSScreen> &screen);

    int screenID() const;
    NSSize size() const;
    NSPoint root() const;
    bool isPresent() const;
    bool hasRoot() const;
    bool isPrimary() const;

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~DUIMKSScreen() override;

private:
    // Logs the first failed read of the screen.
    void ReadFailed(const char *what, const dudo::Error &e) const;

    boost::shared_ptr<cui::MKSScreen> mScreen;
    mutable bool mReadFailed = false;
    DUITrackableProxySlot trackableProxyImpl;
};
