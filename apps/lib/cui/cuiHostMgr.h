// The library-wide registry from connections to hosts. The UI layer subclasses it to make its
// own host classes, creates it at start-up and installs it with SetHostMgr.
#pragma once

#include <map>
#include <memory>

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "cuiHost.h"

namespace gmorel {
class Listener;
}

namespace cui {

class LocalHost;

class HostMgr : public sigc::trackable {
public:
    using OpenDoneSlot = sigc::slot<void, Host *>;

    HostMgr() = default;
    HostMgr(const HostMgr &) = delete;
    HostMgr &operator=(const HostMgr &) = delete;
    // Deletes the local host; remote hosts end with their connections.
    virtual ~HostMgr();

    // The caller owns what these make.
    virtual Host *CreateHost(const Host::Params *params);
    virtual LocalHost *CreateLocalHost(const Host::Params *params);

    // Made on the first call.
    LocalHost *GetLocalHost();
    // The host opened for cnx, the local host for the local connection, else null.
    Host *GetHost(const Cnx *cnx);
    // Finds or makes the host of cnx. Destroying cnx before the host is ready reaches abort
    // with cancelled true.
    void OpenHosts(Cnx *cnx, const AbortSlot &abort, const OpenDoneSlot &done);

private:
    using Opening = OnceAnswer<Host *>;
    using OpeningRef = std::shared_ptr<Opening>;

    void CancelOnClose(Cnx *cnx, const OpeningRef &opening);
    void RetrieveHosts(Cnx *cnx, const OpeningRef &opening);
    void OnHostsRetrieved(gmorel::Listener *retrieval, Cnx *cnx, OpeningRef opening);
    void OnHostLoaded(Host *host, Cnx *cnx, OpeningRef opening);
    void OnHostLoadFailed(bool cancelled, const Error &error, Host *host, OpeningRef opening);
    void ForgetHost(const Cnx *cnx);

    std::map<const Cnx *, Host *> mHosts;
    LocalHost *mLocalHost = nullptr;
};

// The installed host manager's local host.
Host *GetLocalHost();

}  // namespace cui
