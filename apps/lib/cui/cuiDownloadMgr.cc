#include "cuiDownloadMgr.h"

#include "cuiText.h"
#include "hostinfo.h"
#include "log.h"
#include "productState.h"
#include "vm_assert.h"

namespace cui {

namespace {

void CallDone(const DoneSlot &done)
{
    if (done && !done.blocked()) {
        done();
    }
}

void CallResult(const DownloadMgr::UpdateCheckSlot &result, const ComponentPtr &component)
{
    if (result && !result.blocked()) {
        result(component);
    }
}

Error LocalError(const char *message)
{
    return Error(GetLocalString(message));
}

Error LocalError(const char *message, const utf::string &argument)
{
    return Error(Format(GetLocalString(message).c_str(), argument.c_str()));
}

}  // namespace

DownloadMgr::DownloadMgr(ComponentMgr *componentMgr) : mComponentMgr(componentMgr)
{
    mComponentMgr->connectCompleted.connect(sigc::mem_fun(*this, &DownloadMgr::OnConnectCompleted));
    mComponentMgr->installHook = sigc::mem_fun(*this, &DownloadMgr::OnInstallHook);
}

DownloadMgr::~DownloadMgr() = default;

int DownloadMgr::GetDownloadPermission() const
{
    switch (mOverridePermission) {
        case PERMISSION_ALLOW:
            return mUserPermission;
        case PERMISSION_ASK:
            return mUserPermission == PERMISSION_ASK || mUserPermission == PERMISSION_DENY
                       ? mUserPermission
                       : PERMISSION_ASK;
        case PERMISSION_DENY:
            return PERMISSION_DENY;
        default:
            NOT_REACHED();
    }
}

int64 DownloadMgr::Now()
{
    if (mClock) {
        return mClock();
    }
    VmTimeType now = 0;
    Hostinfo_GetTimeOfDay(&now);
    return now;
}

bool DownloadMgr::IsRefreshDue()
{
    return mLastRefresh + mRefreshInterval < Now();
}

void DownloadMgr::Connect(AbortSlot abort, DoneSlot done)
{
    ConnectionState state = mComponentMgr->GetConnectionState();
    if (GetDownloadPermission() == PERMISSION_DENY || state == CONNECTION_CONNECTED) {
        CallDone(done);
        return;
    }
    mConnectRequests.push_back({abort, done});
    if (state != CONNECTION_CONNECTING && !mAwaitingProxyCredentials) {
        mComponentMgr->ConnectClient();
    }
}

void DownloadMgr::RefreshAfterConnect()
{
    sigc::slot<void> done = sigc::mem_fun(*this, &DownloadMgr::ConnectDone);
    Refresh(sigc::hide(sigc::hide(done)), done);
}

void DownloadMgr::OnConnectCompleted(ConnectResult result)
{
    if (mAwaitingProxyCredentials) {
        return;
    }
    switch (mComponentMgr->GetConnectionState()) {
        case CONNECTION_CONNECTED:
            RefreshAfterConnect();
            break;
        case CONNECTION_CONNECTING:
            break;
        default:
            if (result.code == ConnectResult::CONNECT_PROXY_AUTH && !proxyAuthRequired.empty()) {
                mAwaitingProxyCredentials = true;
                proxyAuthRequired.emit(sigc::mem_fun(*this, &DownloadMgr::ConnectAbort),
                                       sigc::mem_fun(*this, &DownloadMgr::RetryConnect));
            } else {
                // Also without a listener for proxy credentials: nobody could answer.
                ConnectAbort(false, LocalError("@&!*@*@(msg.cui.downloadMgr.NotConnected)Unable to "
                                               "connect to update server. %s",
                                               result.what()));
            }
            break;
    }
}

void DownloadMgr::RetryConnect()
{
    mAwaitingProxyCredentials = false;
    switch (mComponentMgr->GetConnectionState()) {
        case CONNECTION_NONE:
            mComponentMgr->ConnectClient();
            break;
        case CONNECTION_CONNECTED:
            RefreshAfterConnect();
            break;
        default:
            break;
    }
}

void DownloadMgr::ConnectDone()
{
    while (!mConnectRequests.empty()) {
        ConnectRequest request = mConnectRequests.front();
        mConnectRequests.pop_front();
        CallDone(request.done);
    }
}

void DownloadMgr::ConnectAbort(bool cancelled, const Error &error)
{
    mAwaitingProxyCredentials = false;
    while (!mConnectRequests.empty()) {
        ConnectRequest request = mConnectRequests.front();
        mConnectRequests.pop_front();
        CallAbort(request.abort, cancelled, error);
    }
}

void DownloadMgr::CancelConnect()
{
    while (!mConnectRequests.empty()) {
        ConnectRequest request = mConnectRequests.front();
        mConnectRequests.pop_front();
        ReportCancelled(request.abort);
    }
}

void DownloadMgr::Refresh(AbortSlot abort, DoneSlot done)
{
    if (GetDownloadPermission() == PERMISSION_DENY || (!mRefreshing && !IsRefreshDue())) {
        CallDone(done);
        return;
    }
    mRefreshRequests.push_back({abort, done});
    if (!mRefreshing) {
        mLastRefresh = Now();
        mRefreshing = true;
        mComponentMgr->RefreshComponentList(sigc::mem_fun(*this, &DownloadMgr::RefreshAbort),
                                            sigc::mem_fun(*this, &DownloadMgr::RefreshDone));
    }
}

void DownloadMgr::RefreshDone()
{
    while (!mRefreshRequests.empty()) {
        RefreshRequest request = mRefreshRequests.front();
        mRefreshRequests.pop_front();
        CallDone(request.done);
    }
    mRefreshing = false;
}

void DownloadMgr::RefreshAbort(bool cancelled, const Error &error)
{
    while (!mRefreshRequests.empty()) {
        RefreshRequest request = mRefreshRequests.front();
        mRefreshRequests.pop_front();
        CallAbort(request.abort, cancelled, error);
    }
    mRefreshing = false;
}

void DownloadMgr::ConnectThenRefresh(AbortSlot connectAbort, AbortSlot refreshAbort, DoneSlot done)
{
    sigc::slot<void, AbortSlot, DoneSlot> refresh = sigc::mem_fun(*this, &DownloadMgr::Refresh);
    Connect(connectAbort, sigc::bind(refresh, refreshAbort, done));
}

void DownloadMgr::CheckForUpdates(ProductType type, UpdateCheckSlot result, unsigned flags)
{
    DoneSlot refreshed =
        sigc::bind(sigc::mem_fun(*this, &DownloadMgr::CheckForUpdatesRefreshed), type, result);
    if ((flags & FETCH_CONNECT) == 0) {
        refreshed();
        return;
    }
    AbortSlot fail = [result](bool, const Error &) { CallResult(result, ComponentPtr()); };
    ConnectThenRefresh(fail, fail, refreshed);
}

void DownloadMgr::CheckForUpdatesRefreshed(ProductType type, UpdateCheckSlot result)
{
    CallResult(result, mComponentMgr->GetComponent(mComponentMgr->GetProductComponentID(type)));
}

void DownloadMgr::FetchProduct(ProductType type, AbortSlot abort, DoneSlot done,
                               ProgressSlot progress, unsigned flags, ConfirmSlot confirm)
{
    DoneSlot refreshed = sigc::bind(sigc::mem_fun(*this, &DownloadMgr::FetchProductRefreshDone),
                                    type, abort, done, progress, confirm);
    if ((flags & FETCH_CONNECT) == 0) {
        refreshed();
        return;
    }
    ConnectThenRefresh(
        sigc::bind(sigc::mem_fun(*this, &DownloadMgr::FetchProductConnectAbort), type, abort, done),
        abort, refreshed);
}

void DownloadMgr::FetchProductConnectAbort(bool cancelled, const Error &error, ProductType type,
                                           AbortSlot abort, DoneSlot done)
{
    if (cancelled) {
        CallAbort(abort, true, error);
        return;
    }
    utf::string id = mComponentMgr->GetProductComponentID(type);
    ComponentPtr component = mComponentMgr->GetComponent(id);
    if (component != nullptr && component->GetInstallState() != INSTALL_NONE) {
        Log("%s: Connection error (%s) but have %s, falling back to existing version\n",
            "FetchProductConnectAbort", error.what(), id.c_str());
        CallDone(done);
        return;
    }
    CallAbort(abort, false, error);
}

void DownloadMgr::FetchProductRefreshDone(ProductType type, AbortSlot abort, DoneSlot done,
                                          ProgressSlot progress, ConfirmSlot confirm)
{
    ComponentPtr component =
        mComponentMgr->GetComponent(mComponentMgr->GetProductComponentID(type));
    if (component != nullptr) {
        FetchComponents({component}, abort, done, progress, confirm);
    } else if (GetDownloadPermission() == PERMISSION_DENY) {
        DenyDownload(mComponentMgr->GetProductName(type), abort);
    } else {
        Warning("%s: No component for product type %d.\n", "FetchProductRefreshDone", int(type));
        CallAbort(abort, false,
                  LocalError("@&!*@*@(msg.cui.downloadMgr.componentNotAvailable)No available "
                             "component."));
    }
}

void DownloadMgr::FetchToolsForGuest(const utf::string &guest, AbortSlot abort, DoneSlot done,
                                     ProgressSlot progress, unsigned flags, ConfirmSlot confirm)
{
    if ((flags & FETCH_LATEST) == 0) {
        ComponentPtr current =
            mComponentMgr->GetComponent(mComponentMgr->GetToolsComponentIDForBuild(guest));
        if (current != nullptr && current->GetInstallState() == INSTALL_SAME) {
            CallDone(done);
            return;
        }
    }
    // The component is looked up once the repository answered: before, a component manager
    // may know the guest's tools only by their identifier.
    const bool latest = (flags & FETCH_LATEST) != 0;
    DoneSlot refreshed =
        sigc::bind(sigc::mem_fun(*this, &DownloadMgr::FetchToolsForGuestRefreshDone), guest, latest,
                   abort, done, progress, confirm);
    if ((flags & FETCH_CONNECT) == 0) {
        refreshed();
        return;
    }
    ConnectThenRefresh(
        sigc::bind(sigc::mem_fun(*this, &DownloadMgr::FetchToolsForGuestConnectAbort), guest,
                   latest, abort, done),
        abort, refreshed);
}

utf::string DownloadMgr::ToolsComponentID(const utf::string &guest, bool latest)
{
    return latest ? mComponentMgr->GetToolsComponentID(guest)
                  : mComponentMgr->GetToolsComponentIDForBuild(guest);
}

void DownloadMgr::FetchToolsForGuestConnectAbort(bool cancelled, const Error &error,
                                                 utf::string guest, bool latest, AbortSlot abort,
                                                 DoneSlot done)
{
    if (cancelled) {
        CallAbort(abort, true, error);
        return;
    }
    const utf::string id = ToolsComponentID(guest, latest);
    ComponentPtr component = mComponentMgr->GetComponent(id);
    if (component != nullptr && component->GetInstallState() != INSTALL_NONE) {
        Log("%s: Connection error (%s) but have %s, falling back to existing version\n",
            "FetchToolsForGuestConnectAbort", error.what(), id.c_str());
        CallDone(done);
        return;
    }
    CallAbort(abort, false, error);
}

void DownloadMgr::FetchToolsForGuestRefreshDone(utf::string guest, bool latest, AbortSlot abort,
                                                DoneSlot done, ProgressSlot progress,
                                                ConfirmSlot confirm)
{
    ComponentPtr component = mComponentMgr->GetComponent(ToolsComponentID(guest, latest));
    if (component != nullptr) {
        FetchComponents({component}, abort, done, progress, confirm);
    } else if (GetDownloadPermission() == PERMISSION_DENY) {
        DenyDownload(GetLocalString("@&!*@*@(msg.cui.downloadMgr.genericToolsName)Ombrix Tools"),
                     abort);
    } else {
        Warning("%s: Ombrix Tools not available for guest OS %s.\n",
                "FetchToolsForGuestRefreshDone", guest.c_str());
        CallAbort(abort, false,
                  LocalError("@&!*@*@(msg.cui.downloadMgr.toolsNotAvailable)Ombrix Tools are not "
                             "available for this guest."));
    }
}

void DownloadMgr::InstallUpdate(AbortSlot abort, DoneSlot done, ProgressSlot progress,
                                unsigned flags, ConfirmSlot confirm)
{
    DoneSlot refresh = sigc::bind(sigc::mem_fun(*this, &DownloadMgr::InstallUpdateRefresh), abort,
                                  done, progress, confirm);
    if ((flags & FETCH_CONNECT) != 0) {
        Connect(abort, refresh);
    } else {
        refresh();
    }
}

void DownloadMgr::InstallUpdateRefresh(AbortSlot abort, DoneSlot done, ProgressSlot progress,
                                       ConfirmSlot confirm)
{
    sigc::slot<void, ComponentList, AbortSlot, DoneSlot, ProgressSlot, ConfirmSlot> fetch =
        sigc::mem_fun(*this, &DownloadMgr::FetchComponents);
    Refresh(abort, sigc::bind(fetch, ComponentList(), abort, done, progress, confirm));
}

void DownloadMgr::FetchComponents(const ComponentList &components, AbortSlot abort, DoneSlot done,
                                  ProgressSlot progress, ConfirmSlot confirm)
{
    ComponentList candidates;
    if (components.empty()) {
        for (const ComponentPtr &component : mComponentMgr->GetComponents()) {
            if (component->GetInstallState() == INSTALL_OLDER &&
                component->GetKind() == Component::KIND_DOWNLOADABLE) {
                candidates.push_back(component);
            }
        }
    } else {
        for (const ComponentPtr &component : components) {
            candidates.push_back(component);
        }
    }
    std::erase_if(candidates,
                  [](const ComponentPtr &c) { return c->GetInstallState() == INSTALL_SAME; });
    if (GetDownloadPermission() == PERMISSION_DENY) {
        if (candidates.empty()) {
            CallDone(done);
        } else {
            DenyDownload(candidates.front()->GetName(), abort);
        }
        return;
    }

    ComponentList downloading = mComponentMgr->GetDownloadingComponents();
    ComponentList toDownload, offered, toConfirm, missing;
    for (const ComponentPtr &component : candidates) {
        Component::Kind kind = component->GetKind();
        if (kind == Component::KIND_DOWNLOADABLE) {
            toDownload.push_back(component);
        }
        if (kind == Component::KIND_DOWNLOADABLE || kind == Component::KIND_INFORMATIONAL) {
            offered.push_back(component);
            if (std::find(downloading.begin(), downloading.end(), component) == downloading.end()) {
                toConfirm.push_back(component);
            }
        } else if (kind == Component::KIND_PRODUCT &&
                   component->GetInstallState() == INSTALL_NONE) {
            missing.push_back(component);
        }
    }
    if (!missing.empty()) {
        Log("%s: Requested non-installed component but no update is available. Are you sure "
            "you're using the right update repository?\n",
            "FetchComponents");
        ConnectResult result = mComponentMgr->GetConnectResult();
        if (result.code != ConnectResult::CONNECT_OK) {
            CallAbort(abort, false, result);
        } else {
            CallAbort(abort, false,
                      LocalError("@&!*@*@(msg.cui.downloadMgr.connectSuccessButNoComponents)Could "
                                 "not find expected packages. Make sure you are using the correct "
                                 "update repository and that it is configured correctly."));
        }
        return;
    }
    if (offered.empty()) {
        CallDone(done);
        return;
    }
    sigc::slot<void, ComponentList, AbortSlot, DoneSlot, ProgressSlot> download =
        sigc::mem_fun(*mComponentMgr, &ComponentMgr::DownloadComponents);
    DoneSlot proceed = sigc::bind(download, toDownload, abort, done, progress);
    if (GetDownloadPermission() == PERMISSION_ASK && !toConfirm.empty()) {
        if (confirm && !confirm.blocked()) {
            confirm(toConfirm, abort, proceed);
        } else if (!confirmDownload.empty()) {
            confirmDownload.emit(toConfirm, abort, proceed);
        } else {
            // Nobody can be asked: nothing is downloaded without the user's consent.
            DenyDownload(toConfirm.front()->GetName(), abort);
        }
        return;
    }
    proceed();
}

void DownloadMgr::DenyDownload(const utf::string &name, AbortSlot abort)
{
    const char *text;
    if (mOverridePermission == PERMISSION_DENY) {
        text =
            "@&!*@*@(msg.cui.downloadMgr.downloadToolsDeniedAdmin)Downloading %s has been "
            "disabled by your system administrator. To enable downloads, contact your system "
            "administrator.";
    } else if (ProductState_GetProduct() == PRODUCT_TRESTLE) {
        text =
            "@&!*@*@(msg.cui.downloadMgr.downloadToolsDenyTRQ)Cannot download %s, because "
            "component downloads are disabled. See the Updates tab of the preferences dialog.";
    } else if (ProductState_GetProduct() == PRODUCT_DROVER) {
        text =
            "@&!*@*@(msg.cui.downloadMgr.downloadToolsDenyDrover)Cannot download %s, because "
            "component downloads are disabled. See the preferences dialog.";
    } else {
        text =
            "@&!*@*@(msg.cui.downloadMgr.downloadToolsDeny)Cannot download %s, because "
            "component downloads are disabled.";
    }
    CallAbort(abort, false, LocalError(text, name));
}

void DownloadMgr::OnInstallHook(const ComponentList &components, AbortSlot abort, DoneSlot done)
{
    utf::string productId = mComponentMgr->GetProductComponentID(PRODUCT_HALVAR);
    bool product = !productId.empty() &&
                   std::any_of(components.begin(), components.end(),
                               [&](const ComponentPtr &c) { return c->GetID() == productId; });
    if (!product || !quiesceSlot) {
        CallDone(done);
    } else if (quiesceSlot.blocked()) {
        // Nobody may answer a blocked slot: the installation is refused.
        ReportCancelled(abort);
    } else {
        quiesceSlot(abort, done);
    }
}

void DownloadMgr::CancelAllDownloads(AbortSlot abort, DoneSlot done)
{
    mComponentMgr->CancelDownloads(mComponentMgr->GetDownloadingComponents(), abort, done, true,
                                   "");
}

int DownloadMgr::GetToolsStatus(const utf::string &guest)
{
    if (IsRefreshDue() || mRefreshing) {
        return 0;
    }
    ComponentPtr component = mComponentMgr->GetComponent(mComponentMgr->GetToolsComponentID(guest));
    if (component == nullptr) {
        return 1;
    }
    ComponentStatus status = mComponentMgr->GetComponentStatus(component);
    if (status >= STATUS_STARTED && status <= STATUS_INSTALLING) {
        return 4;
    }
    switch (component->GetInstallState()) {
        case INSTALL_NONE:
            return 2;
        case INSTALL_OLDER:
            return 3;
        default:
            return 5;
    }
}

}  // namespace cui
