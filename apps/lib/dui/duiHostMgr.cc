/*
 * Ties the lifetime of a model host to the DUI face that wraps it. HostMgr::CreateHost() makes the
 * face, takes the host out of it and files the face in mFaces under that host, until the host's
 * destroyed signal reaches OnHostDestroyed(). DUIHostMgr::init() sets up the manager and a tracker
 * on it, and the destructor takes both down.
 */
#include "duiHostMgr.h"

#include "duiHost.h"
#include "duiAdaptationTracker.h"

namespace dui {

HostMgr::~HostMgr()
{
    for (auto &[host, kept] : mFaces) {
        // Hosts can outlive the manager, so the signal must be cut or a later destruction would
        // call into a dead object.
        kept.destroyed.disconnect();
    }
    mFaces.clear();
}

cui::Host *HostMgr::CreateHost(const cui::Host::Params *params)
{
    DUIHost *face = DUIHost::hostWithParams(params);
    cui::Host *host = face != nullptr ? face->adaptedHost() : nullptr;
    if (host == nullptr) {
        return nullptr;
    }
    sigc::connection destroyed =
        host->destroyed.connect(sigc::bind(sigc::mem_fun(*this, &HostMgr::OnHostDestroyed), host));
    mFaces[host] = Kept{NSHolder<DUIHost>(face), destroyed};
    return host;
}

cui::LocalHost *HostMgr::CreateLocalHost(const cui::Host::Params *params)
{
    // This face gets no entry in mFaces; DUIHostMgr::init() takes hold of it through
    // GetDUIClientHost().
    DUIClientHost *face = DUIClientHost::clientHostWithParams(params);
    return face != nullptr ? face->adaptedClientHost() : nullptr;
}

// The host is on its way out: its face must not delete it again.
void HostMgr::OnHostDestroyed(cui::Host *host)
{
    auto it = mFaces.find(host);
    if (it == mFaces.end()) {
        return;
    }
    // Moved out first, so that erasing the entry does not drop the face while it is still used
    // below.
    NSHolder<DUIHost> face = std::move(it->second.face);
    mFaces.erase(it);
    face->invalidateAdaptation();
    face.leak()->autorelease();  // let go once the destruction under way is over
}

}  // namespace dui

const NSClassInfo &DUIHostMgr::Class()
{
    static const NSClassInfo info("DUIHostMgr", &NSObject::Class(),
                                  {{"invalidateAdaptation", "v@:", [](id self, NSInvocation &) {
                                        static_cast<DUIHostMgr *>(self)->invalidateAdaptation();
                                        return NSArgument();
                                    }}});
    return info;
}

NS_REGISTER_CLASS(DUIHostMgr);

DUIHostMgr *DUIHostMgr::hostMgr()
{
    auto *mgr = (new DUIHostMgr)->init();
    mgr->autorelease();
    return mgr;
}

DUIHostMgr *DUIHostMgr::init()
{
    mAdaptedHostMgr = new dui::HostMgr(this);
    mTracker = new Tracker(mAdaptedHostMgr, this, sel_registerName("invalidateAdaptation"));
    auto *local = dynamic_cast<dui::ClientHost *>(mAdaptedHostMgr->GetLocalHost());
    if (local != nullptr) {
        mDUIClientHost.reset(local->GetDUIClientHost());
    }
    return this;
}

DUIHostMgr::~DUIHostMgr()
{
    // The tracker was built on the manager, so it goes while that still exists.
    delete mTracker;
    mTracker = nullptr;
    delete mAdaptedHostMgr;
    mAdaptedHostMgr = nullptr;
}
