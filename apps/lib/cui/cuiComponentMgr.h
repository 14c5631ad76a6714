// The UI model's view of downloadable components: which exist, which version of each is
// installed, what is downloading, and the operations that download, install and cancel them.
#pragma once

#include <boost/shared_ptr.hpp>
#include <sigc++/sigc++.h>

#include <vector>

#include "cuiError.h"
#include "utfString.h"

namespace cui {

namespace progress {
class ProgressMgr;
}

enum ProductType {
    PRODUCT_HALVAR = 0,
    PRODUCT_TRESTLE_WINDOWS = 1,
    PRODUCT_TRESTLE_LINUX = 2,
    PRODUCT_DROVER_WINDOWS = 3,
    PRODUCT_DROVER_LINUX = 4,
    PRODUCT_ANTIVIRUS_WINDOWS = 5,
    PRODUCT_MACFUSE = 6,
};

enum InstallState {
    INSTALL_NONE = 0,
    INSTALL_OLDER = 1,
    INSTALL_NEWER = 2,
    INSTALL_SAME = 3,
};

enum ComponentStatus {
    STATUS_NONE = 0,
    STATUS_STARTED = 1,
    STATUS_DOWNLOADING = 2,
    STATUS_DOWNLOADED = 3,
    STATUS_INSTALLING = 4,
    STATUS_INSTALLED = 5,
    STATUS_ABORTED = 6,
    STATUS_FAILED = 7,
};

enum ConnectionState {
    CONNECTION_NONE = 0,
    CONNECTION_CONNECTING = 1,
    CONNECTION_CONNECTED = 2,
};

// "" for a value outside the enumeration.
utf::string ProductTypeToIdentifier(int type);
// The localised display name; "" for a value outside the enumeration.
utf::string ProductTypeToName(int type);
// The client's CdsInstallState as the UI sees it.
InstallState InstallStateFromCds(int cdsState);
// The user text of a CdsResult; a value outside the client's results is a programming error.
utf::string GetCdsResultText(int cdsResult);

class Component {
public:
    enum Kind {
        KIND_PRODUCT = 0,
        KIND_DOWNLOADABLE = 1,
        KIND_INFORMATIONAL = 2,
    };
    class ComponentMgrDownloadJob;

    virtual ~Component();
    virtual InstallState GetInstallState() const = 0;
    virtual Kind GetKind() const = 0;
    virtual utf::string GetInfoURL() const = 0;
    virtual bool IsFlagged() const = 0;
    virtual utf::string GetName() const = 0;
    virtual utf::string GetDescription() const = 0;
    virtual utf::string GetVersion() const = 0;
    virtual int GetBuild() const = 0;
    virtual utf::string GetID() const = 0;
};

using ComponentPtr = boost::shared_ptr<Component>;
using ComponentList = std::vector<ComponentPtr>;

// The outcome of connecting to the update repository.
class ConnectResult : public Error {
public:
    enum Code {
        CONNECT_OK = 0,
        CONNECT_PROXY_AUTH = 1,
        CONNECT_NETWORK = 2,
        CONNECT_SERVER = 3,
        CONNECT_OTHER = 4,
    };
    ConnectResult(int code, const utf::string &message) : Error(message), code(code) {}
    ~ConnectResult() override;

    int32 code;
};

ConnectResult MakeConnectResult(int cdsResult);

class ComponentMgr : public sigc::trackable {
public:
    using InstallHook = sigc::slot<void, const ComponentList &, AbortSlot, DoneSlot>;

    virtual ~ComponentMgr();

    virtual void SetLocale(const utf::string &locale) = 0;
    virtual int CleanupCache() = 0;
    virtual utf::string GetProductName(ProductType type) = 0;
    virtual utf::string GetProductComponentID(ProductType type) = 0;
    virtual utf::string GetToolsComponentID(const utf::string &guestOS) = 0;
    virtual utf::string GetToolsComponentIDForBuild(const utf::string &guestOS) = 0;
    virtual ComponentPtr GetComponent(const utf::string &id) = 0;
    virtual void DownloadComponents(const ComponentList &components, AbortSlot abort, DoneSlot done,
                                    ProgressSlot progress) = 0;
    virtual void RefreshComponentList(AbortSlot abort, DoneSlot done) = 0;
    virtual ComponentList GetComponents() = 0;
    virtual ComponentList GetDownloadingComponents() = 0;
    virtual int GetComponentProgress(const ComponentPtr &component) = 0;
    virtual ComponentStatus GetComponentStatus(const ComponentPtr &component) = 0;
    virtual utf::string GetComponentStatusText(const ComponentPtr &component) = 0;
    virtual void CancelDownloads(const ComponentList &components, AbortSlot abort, DoneSlot done,
                                 bool cancelled, const utf::string &message) = 0;
    virtual progress::ProgressMgr *GetProgressMgr() = 0;
    virtual void SetProgressMgr(progress::ProgressMgr *mgr) = 0;
    virtual void ConnectClient() = 0;
    virtual ConnectionState GetConnectionState() = 0;
    virtual ConnectResult GetConnectResult() = 0;

    sigc::signal<void> changed;
    sigc::signal<void> componentsChanged;
    sigc::signal<void, ComponentPtr> componentDownloadStarted;
    sigc::signal<void, ComponentPtr> componentInstalled;
    sigc::signal<void, ConnectResult> connectCompleted;
    InstallHook installHook;
};

}  // namespace cui
