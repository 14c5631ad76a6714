// Creating and freeing a client, its settings and its product table.
#include "cdsOperations.h"

#include "cdsHttp.h"
#include "cdsIndex.h"
#include "cdsInstallQueue.h"
#include "cdsInstallState.h"
#include "cdsPayload.h"
#include "file.h"

namespace {

const uint64 kWorkspaceBytesNeeded = 1048576;

const char *YesNo(Bool flag)
{
    return flag ? "TRUE" : "FALSE";
}

const char *OrNull(const char *text)
{
    return text != NULL ? text : "NULL";
}

bool Present(const char *text)
{
    return text != NULL && text[0] != '\0';
}

bool HooksPresent(const CdsClientOps *ops)
{
    return ops != NULL && ops->progress != NULL && ops->addFd != NULL && ops->addTimer != NULL &&
           ops->removeFd != NULL && ops->removeTimer != NULL;
}

char *CdsInstallKey::*const kKeyFields[] = {
    &CdsInstallKey::macPkgName,           &CdsInstallKey::macPkgBundleId,
    &CdsInstallKey::macPkgVersion,        &CdsInstallKey::vmisComponentName,
    &CdsInstallKey::vmisComponentVersion, &CdsInstallKey::msiProductCode,
    &CdsInstallKey::msiProductVersion,    &CdsInstallKey::rpmPkgName,
    &CdsInstallKey::rpmPkgVersion,
};
static_assert(sizeof kKeyFields / sizeof kKeyFields[0] * sizeof(char *) == sizeof(CdsInstallKey),
              "every field of an install key");

void FreeProduct(gpointer data)
{
    CdsProduct *product = (CdsProduct *)data;
    for (auto field : kKeyFields) {
        g_free(product->installKey.*field);
    }
    g_free(product->productId);
    g_free(product);
}

CdsProduct *CopyProduct(const CdsProduct *record)
{
    CdsProduct *copy = g_new0(CdsProduct, 1);
    copy->productId = g_strdup(record->productId);
    for (auto field : kKeyFields) {
        copy->installKey.*field = g_strdup(record->installKey.*field);
    }
    return copy;
}

void FreeBulletin(gpointer bulletin)
{
    CdsBulletin_Free((CdsBulletin *)bulletin);
}

void FreeInstallJob(gpointer job)
{
    CdsInstallJob_Free((CdsInstallJob *)job);
}

// Refused while connected: settings the last connect's bulletins depend on.
bool RefusedWhenConnected(const CdsClient *client)
{
    return client->state == CDS_SUCCESS;
}

}  // namespace

CdsClient *CdsClient_New(const char *product, const char *version, const char *hostDir,
                         const char *workspace, const CdsClientOps *ops)
{
    if (!Present(product) || !Present(version) || !Present(workspace) || !Present(hostDir) ||
        !HooksPresent(ops)) {
        return NULL;
    }
    uint32 build = 0;
    CdsVersion *parsed = CdsVersion_Parse(version, &build);
    if (parsed == NULL) {
        return NULL;
    }
    CdsClientLog(ops->log, CDS_LOG_INFO,
                 "Initializing CDS Client 1.0; product=%s version=%s workspace=%s", product,
                 version, workspace);
    CdsClient *client = g_new0(CdsClient, 1);
    client->state = CDS_CLIENT_NOT_CONNECTED_ERROR;
    client->product = g_strdup(product);
    client->version = *parsed;
    client->build = build;
    CdsVersion_Free(parsed);
    client->hostDir = g_strdup(hostDir);
    client->workspace = g_strdup(workspace);
    client->safeTmpDir = g_strdup(g_get_tmp_dir());
    client->progressTable = CdsProgressTable_New(ops->progress, NULL);
    client->progressMap = client->progressTable->map;
    client->autoCleanup = TRUE;
    client->log = ops->log;
    client->addFd = ops->addFd;
    client->removeFd = ops->removeFd;
    client->addTimer = ops->addTimer;
    client->removeTimer = ops->removeTimer;
    client->authRequest = ops->authRequest;
    client->connected = ops->connected;

    client->http = CdsHttp_New(client);
    // Installers run from the workspace: no other user may reach into it.
    Bool privateWorkspace = File_EnsurePrivateDirectoryHierarchy(workspace, 0700, 0700);
    if (!privateWorkspace) {
        CdsClientLog(ops->log, CDS_LOG_ERROR,
                     "Workspace %s is not a folder of this user alone, or cannot be made one",
                     workspace);
    }
    if (client->http == NULL || !privateWorkspace ||
        CdsPkgCache_New(client, &client->pkgCache) != CDS_SUCCESS ||
        CdsUtil_CheckFreeSpace(client, workspace, kWorkspaceBytesNeeded) != CDS_SUCCESS) {
        CdsClient_Free(client);
        return NULL;
    }
    return client;
}

void CdsClient_Free(CdsClient *client)
{
    if (client == NULL) {
        return;
    }
    CdsClientEndWatches(client);  // their timers would fire into the freed client
    g_list_free_full(client->installQueue, FreeInstallJob);
    client->installQueue = NULL;
    // Drops the transfers without their hooks; a connect under way then leaves its files here.
    CdsHttp_Free(client->http);
    client->http = NULL;
    CdsClientDropConnect(client);
    g_list_free_full(client->bulletins, FreeBulletin);
    client->bulletins = NULL;
    CdsClientReleaseAdminRight(client);
    CdsPkgCache_Free(client, client->pkgCache);
    g_list_free_full(client->products, FreeProduct);
    g_free(client->product);
    g_free(client->repositoryURL);
    g_free(client->hostDir);
    g_free(client->workspace);
    g_free(client->safeTmpDir);
    g_free(client->locale);
    g_hash_table_destroy(CdsProgressTable_Free(client->progressTable));
    g_free(client);
}

CdsResult CdsClient_SetSafeTempDir(CdsClient *client, const char *directory)
{
    if (client == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    CdsClientLog(client->log, CDS_LOG_DEBUG, "Setting safeTempDir to %s",
                 directory != NULL ? directory : "system-defined default");
    g_free(client->safeTmpDir);
    client->safeTmpDir = g_strdup(directory != NULL ? directory : g_get_tmp_dir());
    if (directory == NULL) {
        CdsClientLog(client->log, CDS_LOG_DEBUG, "safeTempDir is %s", client->safeTmpDir);
    }
    return CDS_SUCCESS;
}

CdsResult CdsClient_SetCertificateFile(CdsClient *client, const char *path)
{
    if (client == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    if (RefusedWhenConnected(client)) {
        return CDS_CLIENT_ALREADY_CONNECTED_ERROR;
    }
    CdsClientLog(client->log, CDS_LOG_DEBUG, "Setting SSL certificate file to %s", OrNull(path));
    return CdsHttp_SetCertificateFile(client->http, path);
}

CdsResult CdsClient_SetVerifyCert(CdsClient *client, Bool verify)
{
    if (client == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    CdsClientLog(client->log, CDS_LOG_DEBUG, "Setting verifyCert to %s", YesNo(verify));
    return CdsHttp_SetVerifyCert(client->http, verify);
}

CdsResult CdsClient_SetHttpDebug(CdsClient *client, Bool debug)
{
    if (client == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    CdsClientLog(client->log, CDS_LOG_DEBUG, "Setting HTTP debug to %s", YesNo(debug));
    return CdsHttp_SetDebug(client->http, debug);
}

CdsResult CdsClient_SetLocale(CdsClient *client, const char *locale)
{
    if (client == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    if (RefusedWhenConnected(client)) {
        return CDS_CLIENT_ALREADY_CONNECTED_ERROR;
    }
    CdsClientLog(client->log, CDS_LOG_DEBUG, "Setting locale to %s", OrNull(locale));
    g_free(client->locale);
    client->locale = g_strdup(locale);
    return CDS_SUCCESS;
}

CdsResult CdsClient_SetProxy(CdsClient *client, const CdsProxy *proxy)
{
    if (client == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    if (RefusedWhenConnected(client)) {
        return CDS_CLIENT_ALREADY_CONNECTED_ERROR;
    }
    return CdsHttp_SetProxy(client->http, proxy);
}

CdsResult CdsClient_SetProxyCredentials(CdsClient *client, const char *user, const char *password)
{
    if (client == NULL || (user == NULL) != (password == NULL)) {
        return CDS_ARGUMENT_ERROR;
    }
    if (RefusedWhenConnected(client)) {
        return CDS_CLIENT_ALREADY_CONNECTED_ERROR;
    }
    return CdsHttp_SetProxyCredentials(client->http, user, password);
}

CdsResult CdsClient_SetAutoCleanup(CdsClient *client, Bool autoCleanup)
{
    if (client == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    CdsClientLog(client->log, CDS_LOG_DEBUG, "Setting autoCleanup to %s", YesNo(autoCleanup));
    client->autoCleanup = autoCleanup;
    return CDS_SUCCESS;
}

CdsResult CdsClient_SetMaxDownloads(CdsClient *client, unsigned count)
{
    if (client == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    return CdsHttp_SetMaxRunning(client->http, count);
}

Bool CdsClient_GetAutoCleanup(CdsClient *client)
{
    return client != NULL && client->autoCleanup;
}

CdsResult CdsClient_GetProxyForURL(CdsClient *client, const char *url, CdsProxy **proxy)
{
    if (client == NULL || !Present(url) || proxy == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    return CdsHttp_GetProxyForURL(client->http, url, proxy);
}

CdsResult CdsClient_SetProducts(CdsClient *client, const CdsProduct *records, unsigned count)
{
    if (client == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    g_list_free_full(client->products, FreeProduct);
    client->products = NULL;
    for (unsigned i = 0; records != NULL && i < count; i++) {
        client->products = g_list_append(client->products, CopyProduct(&records[i]));
    }
    return CDS_SUCCESS;
}

CdsResult CdsClient_Authorize(CdsClient *client)
{
    if (client == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    return CdsClientAcquireAdminRight(client);
}
