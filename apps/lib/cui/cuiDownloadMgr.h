// The policy between the user interface and a component manager: one connection and one
// list refresh shared by the waiting requests, the download permission, confirmation,
// falling back to an installed version, and holding the product's own installation until the
// application has quiesced.
#pragma once

#include <list>

#include "cuiComponentMgr.h"
#include "vm_basic_types.h"

namespace cui {

class DownloadMgr : public sigc::trackable {
public:
    enum DownloadPermission {
        PERMISSION_ALLOW = 0,
        PERMISSION_ASK = 1,
        PERMISSION_DENY = 2,
    };
    enum FetchFlags {
        FETCH_CONNECT = 1,
        FETCH_LATEST = 2,
    };
    using QuiesceSlot = sigc::slot<void, AbortSlot, DoneSlot>;
    using ConfirmSlot = sigc::slot<void, const ComponentList &, AbortSlot, DoneSlot>;
    using UpdateCheckSlot = sigc::slot<void, ComponentPtr>;
    using ClockSlot = sigc::slot<int64>;

    struct RefreshRequest {
        AbortSlot abort;
        DoneSlot done;
    };
    struct ConnectRequest {
        AbortSlot abort;
        DoneSlot done;
    };

    explicit DownloadMgr(ComponentMgr *componentMgr);
    ~DownloadMgr();
    DownloadMgr(const DownloadMgr &) = delete;
    DownloadMgr &operator=(const DownloadMgr &) = delete;

    void SetUserPermission(int permission) { mUserPermission = permission; }
    void SetOverridePermission(int permission) { mOverridePermission = permission; }
    int GetDownloadPermission() const;

    void CheckForUpdates(ProductType type, UpdateCheckSlot result, unsigned flags);
    void FetchProduct(ProductType type, AbortSlot abort, DoneSlot done, ProgressSlot progress,
                      unsigned flags, ConfirmSlot confirm);
    void FetchToolsForGuest(const utf::string &guest, AbortSlot abort, DoneSlot done,
                            ProgressSlot progress, unsigned flags, ConfirmSlot confirm);
    void InstallUpdate(AbortSlot abort, DoneSlot done, ProgressSlot progress, unsigned flags,
                       ConfirmSlot confirm);
    void FetchComponents(const ComponentList &components, AbortSlot abort, DoneSlot done,
                         ProgressSlot progress, ConfirmSlot confirm);
    void CancelAllDownloads(AbortSlot abort, DoneSlot done);
    void CancelConnect();
    int GetToolsStatus(const utf::string &guest);

    // The microseconds clock of the refresh rule; tests replace it.
    void SetClock(const ClockSlot &clock) { mClock = clock; }

    QuiesceSlot quiesceSlot;
    sigc::signal<void, const ComponentList &, AbortSlot, DoneSlot> confirmDownload;
    sigc::signal<void, AbortSlot, DoneSlot> proxyAuthRequired;

private:
    void Connect(AbortSlot abort, DoneSlot done);
    void Refresh(AbortSlot abort, DoneSlot done);
    void RefreshAfterConnect();
    void ConnectDone();
    void ConnectAbort(bool cancelled, const Error &error);
    void RefreshDone();
    void RefreshAbort(bool cancelled, const Error &error);
    void OnConnectCompleted(ConnectResult result);
    void RetryConnect();
    void OnInstallHook(const ComponentList &components, AbortSlot abort, DoneSlot done);
    void DenyDownload(const utf::string &name, AbortSlot abort);
    bool IsRefreshDue();
    int64 Now();

    void FetchProductConnectAbort(bool cancelled, const Error &error, ProductType type,
                                  AbortSlot abort, DoneSlot done);
    void FetchProductRefreshDone(ProductType type, AbortSlot abort, DoneSlot done,
                                 ProgressSlot progress, ConfirmSlot confirm);
    void FetchToolsForGuestConnectAbort(bool cancelled, const Error &error, utf::string guest,
                                        bool latest, AbortSlot abort, DoneSlot done);
    void FetchToolsForGuestRefreshDone(utf::string guest, bool latest, AbortSlot abort,
                                       DoneSlot done, ProgressSlot progress, ConfirmSlot confirm);
    // The guest's tools component: of the latest version, or of this build.
    utf::string ToolsComponentID(const utf::string &guest, bool latest);
    void ConnectThenRefresh(AbortSlot connectAbort, AbortSlot refreshAbort, DoneSlot done);
    void CheckForUpdatesRefreshed(ProductType type, UpdateCheckSlot result);
    void InstallUpdateRefresh(AbortSlot abort, DoneSlot done, ProgressSlot progress,
                              ConfirmSlot confirm);

    ComponentMgr *mComponentMgr;
    int64 mLastRefresh = 0;
    int64 mRefreshInterval = 180000000;
    bool mRefreshing = false;
    std::list<RefreshRequest> mRefreshRequests;
    std::list<ConnectRequest> mConnectRequests;
    int mUserPermission = PERMISSION_ALLOW;
    int mOverridePermission = PERMISSION_ALLOW;
    bool mAwaitingProxyCredentials = false;
    ClockSlot mClock;
};

}  // namespace cui
