// The host manager of the windows: every host the model asks for is made together with its
// face. DUIHostMgr owns the manager and keeps the local host's face; the application installs
// adaptedHostMgr with cui::SetHostMgr.
#pragma once

#include "duiAdaptationTracker.h"
#include <map>

#include "cuiHostMgr.h"
#include "duiGlue.h"
#include "duiHost.h"
#include "foundationObject.h"

class DUIHost;
class DUIHostMgr;

namespace dui {

class HostMgr : public cui::HostMgr {
public:
    // owner is not retained.
    explicit HostMgr(DUIHostMgr *owner) : mOwner(owner) {}
    // Gives up the faces of the other hosts, which then end with them.
    ~HostMgr() override;

    // The host of a new face; the face is kept until its host is destroyed.
    cui::Host *CreateHost(const cui::Host::Params *params) override;
    cui::LocalHost *CreateLocalHost(const cui::Host::Params *params) override;

    DUIHostMgr *GetDUIHostMgr() const { return mOwner; }

private:
    struct Kept {
        NSHolder<DUIHost> face;
        sigc::connection destroyed;
    };
    void OnHostDestroyed(cui::Host *host);

    DUIHostMgr *mOwner;
    std::map<cui::Host *, Kept> mFaces;
};

}  // namespace dui

class DUIHostMgr : public NSObject, public DUIAdaptor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static DUIHostMgr *hostMgr();  // autoreleased
    DUIHostMgr *init();

    dui::HostMgr *adaptedHostMgr() const { return mAdaptedHostMgr; }
    bool adaptationIsValid() const override { return mAdaptedHostMgr != nullptr; }
    void invalidateAdaptation() override { mAdaptedHostMgr = nullptr; }
    DUIClientHost *clientHost() const { return mDUIClientHost.get(); }

protected:
    ~DUIHostMgr() override;

private:
    Tracker *mTracker = nullptr;
    dui::HostMgr *mAdaptedHostMgr = nullptr;
    NSHolder<DUIClientHost> mDUIClientHost;
};
