// The component manager over the download client: the component list built from the
// product table and the repository's bulletins, connecting, download jobs, installation and
// cancelling. Main thread only; the client's callbacks arrive on the main poll class.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <set>

#include "cdsClient.h"
#include "cdsPayload.h"
#include "cuiComponentMgr.h"

namespace cui {

class ComponentCDS : public Component {
public:
    ComponentCDS(const utf::string &id, const utf::string &name, const utf::string &description,
                 const utf::string &version, int32 build, uint32 size, InstallState state,
                 Kind kind, const utf::string &infoURL);

    InstallState GetInstallState() const override { return mInstallState; }
    Kind GetKind() const override { return mKind; }
    utf::string GetInfoURL() const override { return mInfoURL; }
    bool IsFlagged() const override { return mFlag; }
    utf::string GetName() const override { return mName; }
    utf::string GetDescription() const override { return mDescription; }
    utf::string GetVersion() const override { return mVersion; }
    int GetBuild() const override { return mBuild; }
    utf::string GetID() const override { return mId; }

    uint32 GetSize() const { return mSize; }
    void SetInstallState(InstallState state) { mInstallState = state; }

private:
    utf::string mId;
    utf::string mName;
    utf::string mDescription;
    utf::string mVersion;
    int32 mBuild;
    uint32 mSize;
    InstallState mInstallState;
    Kind mKind;
    utf::string mInfoURL;
    bool mFlag = false;
};

// One open download request: the ids still to be installed and the signals its caller and
// its progress item listen to.
class Component::ComponentMgrDownloadJob {
public:
    std::set<utf::string> ids;
    sigc::signal<void, bool, const Error &> aborted;
    sigc::signal<void> done;
    sigc::signal<void, int, const utf::string &> progress;
};

class ComponentMgrCDS : public ComponentMgr {
public:
    using AuthAnswerSlot = sigc::slot<void, const utf::string &, const utf::string &, AbortSlot>;

    struct ComponentMgrCDSDownloadStatus {
        CdsProgressInfo detail = {};
        utf::string text;
        ComponentStatus status = STATUS_STARTED;
        // The component the download was asked for, also once a rebuild dropped it.
        ComponentPtr component;
    };

    ComponentMgrCDS(const utf::string &product, const utf::string &version,
                    const utf::string &hostDir, const utf::string &updateURL,
                    const utf::string &certificateFile, const utf::string &workspace, uint32 build,
                    uint32 maxDownloads);
    ~ComponentMgrCDS() override;
    ComponentMgrCDS(const ComponentMgrCDS &) = delete;
    ComponentMgrCDS &operator=(const ComponentMgrCDS &) = delete;

    void SetLocale(const utf::string &locale) override;
    int CleanupCache() override;
    utf::string GetProductName(ProductType type) override;
    utf::string GetProductComponentID(ProductType type) override;
    utf::string GetToolsComponentID(const utf::string &guestOS) override;
    utf::string GetToolsComponentIDForBuild(const utf::string &guestOS) override;
    ComponentPtr GetComponent(const utf::string &id) override;
    void DownloadComponents(const ComponentList &components, AbortSlot abort, DoneSlot done,
                            ProgressSlot progress) override;
    void RefreshComponentList(AbortSlot abort, DoneSlot done) override;
    ComponentList GetComponents() override { return mComponents; }
    ComponentList GetDownloadingComponents() override;
    int GetComponentProgress(const ComponentPtr &component) override;
    ComponentStatus GetComponentStatus(const ComponentPtr &component) override;
    utf::string GetComponentStatusText(const ComponentPtr &component) override;
    void CancelDownloads(const ComponentList &components, AbortSlot abort, DoneSlot done,
                         bool cancelled, const utf::string &message) override;
    progress::ProgressMgr *GetProgressMgr() override;
    void SetProgressMgr(progress::ProgressMgr *mgr) override;
    void ConnectClient() override;
    ConnectionState GetConnectionState() override { return ConnectionState(mConnectionState); }
    ConnectResult GetConnectResult() override { return mConnectResult; }

    int SetProxy(const utf::string &url, const utf::string &user, const utf::string &password);
    int GetTotalProgress();

    // Entry points of the client's hooks.
    void ConnectCompleted(CdsClient *client, CdsResult result);
    void HandleProgress(CdsBulletin *bulletin, CdsProgress kind, const CdsProgressInfo *detail);
    int HandleAuthRequest(CdsAuthAnswerFunc answer, void *answerData);
    static ComponentMgrCDS *FirstInstance();

    sigc::signal<void, AbortSlot, AuthAnswerSlot> authRequested;

private:
    using Job = Component::ComponentMgrDownloadJob;
    using JobRef = std::shared_ptr<Job>;

    bool CreateClientIfNecessary();
    void RefreshComponentListWithDefaults();
    void AddComponentFromBulletin(CdsBulletin *bulletin);
    bool AddBulletins(const char *version, uint32 build, const AbortSlot &abort);
    utf::string GetLatestComponentIDForIdentifier(const utf::string &identifier);
    utf::string GetCurrentComponentIDForIdentifier(const utf::string &identifier);
    void OnConnectCompleted();
    // Stores the connect's result and state and tells the waiters.
    void EndConnect(CdsResult result);

    CdsBulletin *FindBulletinForComponent(const ComponentPtr &component);
    ComponentPtr FindComponentForBulletin(CdsBulletin *bulletin);
    ComponentPtr ComponentForDownload(const utf::string &id);
    int ComponentSize(const ComponentPtr &component);
    void UpdateJobProgress(const utf::string &id);
    void ProcessFinishedDownloads();
    void InstallBulletinList(GList *bulletins);
    void InstallFailed(bool cancelled, const Error &error, GList *bulletins);
    void CleanupFinishedInstalls(const utf::string &id);
    void AbortJobsHolding(const utf::string &id, bool cancelled, const utf::string &message);

    ComponentList mComponents;
    std::map<utf::string, ComponentMgrCDSDownloadStatus> mDownloads;
    std::list<JobRef> mJobs;
    std::map<utf::string, utf::string> mProductNames;
    CdsClient *mClient = nullptr;
    bool mClientFailed = false;  // the one attempt to make mClient failed
    utf::string mProduct;
    utf::string mWorkspace;
    utf::string mHostDirectory;
    progress::ProgressMgr *mProgressMgr = nullptr;
    utf::string mRepositoryURL;
    utf::string mCertificateFile;
    int32 mConnectionState = CONNECTION_NONE;
    ConnectResult mConnectResult;
    utf::string mVersion;
    uint32 mBuild;
    uint32 mMaxDownloads;
};

// The repository used when the update URL is empty (setting "componentMgr.defaultRepository").
utf::string ComponentMgrDefaultRepository();
// The file the installers of the file-system add-on look for.
utf::string ComponentMgrForceEmbeddedPath();

}  // namespace cui
