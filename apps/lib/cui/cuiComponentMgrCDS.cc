// Construction, the client and its hooks, the component list, connecting and the lookups.
#include "cuiComponentMgrCDS.h"

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "cdsOperations.h"
#include "cdsVersion.h"
#include "config.h"
#include "cuiComponentMgrCDSTables.h"
#include "cuiProgressMgr.h"
#include "cuiText.h"
#include "httpUtil.h"
#include "locations.h"
#include "log.h"
#include "pollRegistry.h"
#include "vm_assert.h"

namespace cui {

namespace {

// The live managers in the order built; the first answers the client's authentication requests.
std::vector<ComponentMgrCDS *> sComponentMgrs;

const char *kArch = "i386";

void ComponentMgrCDSLog(CdsLogLevel level, const char *fmt, va_list args)
{
    if (level < CDS_LOG_INFO || level > CDS_LOG_ERROR) {
        return;
    }
    utf::string text = FormatV(fmt, args);
    if (level == CDS_LOG_INFO) {
        Log("CDS: %s\n", text.c_str());
    } else if (level == CDS_LOG_WARNING) {
        Log("CDS warning: %s\n", text.c_str());
    } else {
        Warning("CDS error: %s\n", text.c_str());
    }
}

int FdFlags(int direction, Bool isSocket)
{
    if (direction != CDS_FD_READABLE && direction != CDS_FD_WRITABLE) {
        NOT_REACHED();
    }
    return (direction == CDS_FD_READABLE ? 7 : 11) | (isSocket ? POLL_FLAG_SOCKET : 0);
}

Bool ComponentMgrCDSAddFd(int fd, int direction, Bool isSocket, CdsFdCallback callback, void *data)
{
    return Poll_Callback(PollClassSet_Singleton(POLL_CLASS_MAIN), FdFlags(direction, isSocket),
                         callback, data, POLL_DEVICE, fd, NULL) == 0;
}

void ComponentMgrCDSRemoveFd(int, int direction, Bool isSocket, CdsFdCallback callback, void *data)
{
    Poll_CallbackRemove(PollClassSet_Singleton(POLL_CLASS_MAIN), FdFlags(direction, isSocket),
                        callback, data, POLL_DEVICE);
}

Bool ComponentMgrCDSAddTimer(uint64 delayUs, Bool periodic, CdsTimerCallback callback, void *data)
{
    return Poll_CB_RTime(callback, data, int(delayUs), periodic, NULL) == 0;
}

void ComponentMgrCDSRemoveTimer(Bool periodic, CdsTimerCallback callback, void *data)
{
    Poll_CB_RTimeRemove(callback, data, periodic);
}

void ComponentMgrCDSProgress(CdsClient *, CdsBulletin *bulletin, CdsProgress kind,
                             const CdsProgressInfo *detail, void *userData)
{
    if (userData == NULL) {
        Warning("%s: Null context, skipping \n", "ComponentMgrCDSProgress");
        return;
    }
    static_cast<ComponentMgrCDS *>(userData)->HandleProgress(bulletin, kind, detail);
}

void ComponentMgrCDSAuthRequest(CdsAuthAnswerFunc answer, void *, void *answerData)
{
    ComponentMgrCDS *mgr = ComponentMgrCDS::FirstInstance();
    if (mgr == nullptr) {
        Warning("%s: Null context, skipping \n", "ComponentMgrCDSAuthRequest");
        answer(NULL, NULL, answerData);
        return;
    }
    mgr->HandleAuthRequest(answer, answerData);
}

void ComponentMgrCDSConnected(CdsClient *client, CdsResult result, void *userData)
{
    if (userData == NULL) {
        Warning("%s: Null context, skipping \n", "ComponentMgrCDSConnected");
        return;
    }
    static_cast<ComponentMgrCDS *>(userData)->ConnectCompleted(client, result);
}

const CdsClientOps kOps = {
    ComponentMgrCDSLog,         ComponentMgrCDSProgress,  ComponentMgrCDSAddFd,
    ComponentMgrCDSRemoveFd,    ComponentMgrCDSAddTimer,  ComponentMgrCDSRemoveTimer,
    ComponentMgrCDSAuthRequest, ComponentMgrCDSConnected,
};

utf::string Redacted(const utf::string &url)
{
    char *redacted = HttpUtil_RedactUrl(url.c_str());
    utf::string text = redacted != NULL ? redacted : "";
    free(redacted);
    return text;
}

}  // namespace

utf::string ComponentMgrDefaultRepository()
{
    char *url =
        Config_GetString("https://updates.server.example/cds", "componentMgr.defaultRepository");
    utf::string text = url != NULL ? url : "";
    free(url);
    return text;
}

utf::string ComponentMgrForceEmbeddedPath()
{
    char *path = Location_HostPath("/tmp/.macfuse-force-embedded");
    utf::string text = path != NULL ? path : "";
    free(path);
    return text;
}

ComponentCDS::ComponentCDS(const utf::string &id, const utf::string &name,
                           const utf::string &description, const utf::string &version, int32 build,
                           uint32 size, InstallState state, Kind kind, const utf::string &infoURL)
    : mId(id),
      mName(name),
      mDescription(description),
      mVersion(version),
      mBuild(build),
      mSize(size),
      mInstallState(state),
      mKind(kind),
      mInfoURL(infoURL)
{
}

ComponentMgrCDS::ComponentMgrCDS(const utf::string &product, const utf::string &version,
                                 const utf::string &hostDir, const utf::string &updateURL,
                                 const utf::string &certificateFile, const utf::string &workspace,
                                 uint32 build, uint32 maxDownloads)
    : mProductNames(ComponentMgrProductNames()),
      mProduct(product),
      mWorkspace(workspace),
      mHostDirectory(hostDir),
      mRepositoryURL(updateURL.empty() ? ComponentMgrDefaultRepository() : updateURL),
      mCertificateFile(certificateFile),
      mConnectResult(MakeConnectResult(CDS_SUCCESS)),
      mVersion(version),
      mBuild(build),
      mMaxDownloads(maxDownloads)
{
    RefreshComponentListWithDefaults();
    connectCompleted.connect(
        sigc::hide(sigc::mem_fun(*this, &ComponentMgrCDS::OnConnectCompleted)));
    sComponentMgrs.push_back(this);
}

ComponentMgrCDS::~ComponentMgrCDS()
{
    sComponentMgrs.erase(std::find(sComponentMgrs.begin(), sComponentMgrs.end(), this));
    delete mProgressMgr;
    CdsClient_Free(mClient);
}

ComponentMgrCDS *ComponentMgrCDS::FirstInstance()
{
    return sComponentMgrs.empty() ? nullptr : sComponentMgrs.front();
}

void ComponentMgrCDS::OnConnectCompleted()
{
    RefreshComponentList(AbortSlot(), DoneSlot());
}

bool ComponentMgrCDS::CreateClientIfNecessary()
{
    if (mClient != NULL) {
        return true;
    }
    if (mClientFailed) {
        // The system that refused the client is the same until the next start: asking again
        // on every query only repeats the refusal in the log.
        return false;
    }
    mClient = CdsClient_New(mProduct.c_str(), mVersion.c_str(), mHostDirectory.c_str(),
                            mWorkspace.empty() ? NULL : mWorkspace.c_str(), &kOps);
    if (mClient == NULL) {
        Warning("%s: Unable to create client\n", "CreateClientIfNecessary");
        mClientFailed = true;
        return false;
    }
    CdsClient_SetCertificateFile(mClient, mCertificateFile.c_str());
    CdsClient_SetVerifyCert(mClient, TRUE);
    CdsClient_SetMaxDownloads(mClient, mMaxDownloads);
    if (getenv("CDS_HTTP_DEBUG") != NULL) {
        CdsClient_SetHttpDebug(mClient, TRUE);
    }
    ProductInstallKeys keys;
    CdsClient_SetProducts(mClient, keys.records().data(), unsigned(keys.records().size()));
    RefreshComponentListWithDefaults();
    return true;
}

void ComponentMgrCDS::RefreshComponentListWithDefaults()
{
    if (!CreateClientIfNecessary()) {
        mComponents.clear();
        return;
    }
    mComponents.clear();
    CdsVersion *version = CdsVersion_Parse(mVersion.c_str(), NULL);
    for (const auto &[identifier, name] : mProductNames) {
        CdsInstallState cdsState = CDS_INSTALLED_UNKNOWN;
        CdsResult result = version == NULL
                               ? CDS_ARGUMENT_ERROR
                               : CdsClient_GetProductInstallState(mClient, identifier.c_str(),
                                                                  version, mBuild, &cdsState);
        if (result != CDS_SUCCESS) {
            Log("%s: %s for product %s\n", "RefreshComponentListWithDefaults",
                CdsResult_ToString(result), identifier.c_str());
            continue;
        }
        InstallState state = InstallStateFromCds(cdsState);
        int32 build = state == INSTALL_OLDER || state == INSTALL_NEWER ? -1 : int32(mBuild);
        mComponents.push_back(ComponentPtr(new ComponentCDS(
            identifier, name, name, mVersion, build, 0, state, Component::KIND_PRODUCT, "")));
    }
    CdsVersion_Free(version);
}

void ComponentMgrCDS::AddComponentFromBulletin(CdsBulletin *bulletin)
{
    CdsInstallState cdsState = CDS_INSTALLED_UNKNOWN;
    if (GetComponent(bulletin->id) != nullptr ||
        CdsClient_GetBulletinInstallState(mClient, bulletin, &cdsState) != CDS_SUCCESS) {
        return;
    }
    utf::string version;
    int32 build = -1;
    if (bulletin->products != NULL) {
        const CdsProductSpec *spec = static_cast<const CdsProductSpec *>(bulletin->products->data);
        if (spec->version != NULL) {
            version = Format("%ld.%ld.%ld", long(spec->version->major), long(spec->version->minor),
                             long(spec->version->patch));
        }
        build = int32(spec->build);
    }
    bool informational = bulletin->componentCount == 0;
    mComponents.push_back(ComponentPtr(new ComponentCDS(
        bulletin->id, bulletin->summary != NULL ? bulletin->summary : "",
        bulletin->description != NULL ? bulletin->description : "", version, build,
        bulletin->totalSize, InstallStateFromCds(cdsState),
        informational ? Component::KIND_INFORMATIONAL : Component::KIND_DOWNLOADABLE,
        informational && bulletin->websiteURL != NULL ? bulletin->websiteURL : "")));
}

// Adds the bulletins of one search; false after reporting a failed search to abort.
bool ComponentMgrCDS::AddBulletins(const char *version, uint32 build, const AbortSlot &abort)
{
    GList *found = NULL;
    CdsResult result = CdsClient_FindBulletins(mClient, NULL, version, build, kArch, &found);
    if (result != CDS_SUCCESS) {
        CallAbort(abort, false, Error(GetCdsResultText(result)));
        return false;
    }
    for (GList *l = found; l != NULL; l = l->next) {
        AddComponentFromBulletin(static_cast<CdsBulletin *>(l->data));
    }
    g_list_free(found);
    return true;
}

void ComponentMgrCDS::RefreshComponentList(AbortSlot abort, DoneSlot done)
{
    RefreshComponentListWithDefaults();
    if (mConnectionState == CONNECTION_CONNECTED) {
        if (!AddBulletins("latest", 0, abort)) {
            return;
        }
        if (mBuild != 0) {
            if (!AddBulletins(NULL, mBuild, abort)) {
                return;
            }
        } else {
            Log("%s: Build 0, skipping current components\n", "RefreshComponentList");
        }
        componentsChanged.emit();
    }
    if (done && !done.blocked()) {
        done();
    }
}

void ComponentMgrCDS::ConnectClient()
{
    if (mConnectionState == CONNECTION_CONNECTING) {
        return;
    }
    if (!CreateClientIfNecessary()) {
        // Whoever waits for the connection hears that it failed. No connect was tried: the
        // refused client is the cause, logged once when it was refused.
        mConnectionState = CONNECTION_CONNECTING;
        connectCompleted.emit(MakeConnectResult(CDS_SUCCESS));
        EndConnect(CDS_UNKNOWN_ERROR);
        return;
    }
    if (mConnectionState == CONNECTION_CONNECTED) {
        Log("%s: Refetching metadata\n", "ConnectClient");
    }
    int32 previous = mConnectionState;
    mConnectionState = CONNECTION_CONNECTING;
    connectCompleted.emit(MakeConnectResult(CDS_SUCCESS));
    CdsResult result;
    if (previous == CONNECTION_NONE) {
        result = CdsClient_Connect(mClient, mRepositoryURL.c_str(), this);
    } else {
        result = CdsClient_Connect(mClient, NULL, this);
        if (result == CDS_PENDING_DOWNLOADS_ERROR || result == CDS_PENDING_INSTALLS_ERROR) {
            Log("%s: Attempted to refresh metadata, but %s\n", "ConnectClient",
                CdsResult_ToString(result));
            // The earlier connection still holds: say so, so that waiters go on and the list
            // lists the running downloads again.
            mConnectionState = CONNECTION_CONNECTED;
            connectCompleted.emit(mConnectResult);
            return;
        }
    }
    if (result != CDS_SUCCESS) {
        Warning("%s: Couldn't connect client to %s, %s\n", "ConnectClient",
                Redacted(mRepositoryURL).c_str(), CdsResult_ToString(result));
        ConnectCompleted(mClient, result);
    }
}

void ComponentMgrCDS::ConnectCompleted(CdsClient *, CdsResult result)
{
    if (MakeConnectResult(result).code != ConnectResult::CONNECT_OK) {
        Log("%s: Client connect failed, %s\n", "ConnectCompleted", CdsResult_ToString(result));
    }
    EndConnect(result);
}

void ComponentMgrCDS::EndConnect(CdsResult result)
{
    mConnectResult = MakeConnectResult(result);
    mConnectionState =
        mConnectResult.code != ConnectResult::CONNECT_OK ? CONNECTION_NONE : CONNECTION_CONNECTED;
    connectCompleted.emit(mConnectResult);
}

void ComponentMgrCDS::SetLocale(const utf::string &locale)
{
    if (!locale.empty() && CreateClientIfNecessary()) {
        CdsClient_SetLocale(mClient, locale.c_str());
    }
}

int ComponentMgrCDS::CleanupCache()
{
    return CreateClientIfNecessary() ? CdsClient_CleanupCache(mClient) : CDS_ARGUMENT_ERROR;
}

ComponentPtr ComponentMgrCDS::GetComponent(const utf::string &id)
{
    if (id.empty()) {
        return ComponentPtr();
    }
    for (const ComponentPtr &component : mComponents) {
        if (component->GetID() == id) {
            return component;
        }
    }
    return ComponentPtr();
}

utf::string ComponentMgrCDS::GetProductName(ProductType type)
{
    return ProductTypeToName(type);
}

utf::string ComponentMgrCDS::GetProductComponentID(ProductType type)
{
    return GetLatestComponentIDForIdentifier(ProductTypeToIdentifier(type));
}

utf::string ComponentMgrCDS::GetLatestComponentIDForIdentifier(const utf::string &identifier)
{
    utf::string id = identifier;
    if (mConnectionState != CONNECTION_CONNECTED || !CreateClientIfNecessary()) {
        return id;
    }
    GList *found = NULL;
    if (CdsClient_FindBulletins(mClient, identifier.c_str(), "latest", 0, kArch, &found) ==
            CDS_SUCCESS &&
        found != NULL) {
        id = static_cast<CdsBulletin *>(found->data)->id;
    }
    g_list_free(found);
    return id;
}

utf::string ComponentMgrCDS::GetCurrentComponentIDForIdentifier(const utf::string &identifier)
{
    utf::string id = identifier;
    if (mConnectionState != CONNECTION_CONNECTED || !CreateClientIfNecessary()) {
        return id;
    }
    if (mBuild == 0) {
        Warning(
            "%s: Requested exact build number match for build 0, which is not allowed. "
            "Looking for the latest version instead.\n",
            "GetCurrentComponentIDForIdentifier");
        return GetLatestComponentIDForIdentifier(identifier);
    }
    GList *found = NULL;
    if (CdsClient_FindBulletins(mClient, identifier.c_str(), NULL, mBuild, kArch, &found) ==
            CDS_SUCCESS &&
        found != NULL) {
        id = static_cast<CdsBulletin *>(found->data)->id;
    }
    g_list_free(found);
    return id;
}

utf::string ComponentMgrCDS::GetToolsComponentID(const utf::string &guestOS)
{
    utf::string tools = ToolsIdentifierForGuestOS(guestOS);
    return tools.empty() ? tools : GetLatestComponentIDForIdentifier(tools);
}

utf::string ComponentMgrCDS::GetToolsComponentIDForBuild(const utf::string &guestOS)
{
    utf::string tools = ToolsIdentifierForGuestOS(guestOS);
    return tools.empty() ? tools : GetCurrentComponentIDForIdentifier(tools);
}

progress::ProgressMgr *ComponentMgrCDS::GetProgressMgr()
{
    if (mProgressMgr == nullptr) {
        mProgressMgr = new progress::ProgressMgr();
    }
    return mProgressMgr;
}

void ComponentMgrCDS::SetProgressMgr(progress::ProgressMgr *mgr)
{
    if (mgr != mProgressMgr) {
        delete mProgressMgr;
        mProgressMgr = mgr;
    }
}

int ComponentMgrCDS::SetProxy(const utf::string &url, const utf::string &user,
                              const utf::string &password)
{
    if (!CreateClientIfNecessary()) {
        return CDS_SUCCESS;
    }
    CdsProxyType type = CDS_PROXY_NONE;
    char *scheme = NULL;
    char *host = NULL;
    uint16 port = 0;
    if (!url.empty()) {
        if (!HttpUtil_ParseUrlLenient(url.c_str(), &scheme, &host, &port, NULL, NULL)) {
            Log("Invalid proxy URL: %s\n", Redacted(url).c_str());
        } else if (host != NULL && *host != '\0') {
            if (strcmp(scheme, "http") == 0) {
                type = CDS_PROXY_HTTP;
            } else if (strcmp(scheme, "socks") == 0) {
                type = CDS_PROXY_SOCKS;
            }
        }
    }
    if (type != CDS_PROXY_NONE) {
        CdsProxy *proxy = CdsProxy_New(type, host, port, NULL, NULL);
        CdsResult result = CdsClient_SetProxy(mClient, proxy);
        if (result != CDS_SUCCESS) {
            Log("Error setting proxy: %s\n", CdsResult_ToString(result));
        }
        CdsProxy_Free(proxy);
    } else {
        CdsResult result = CdsClient_SetProxy(mClient, NULL);
        if (result != CDS_SUCCESS) {
            Log("Error setting proxy to NULL: %s\n", CdsResult_ToString(result));
        }
    }
    free(scheme);
    free(host);
    return CdsClient_SetProxyCredentials(mClient, user.empty() ? NULL : user.c_str(),
                                         password.empty() ? NULL : password.c_str());
}

}  // namespace cui
