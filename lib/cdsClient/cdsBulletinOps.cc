// Connecting, the bulletin queries and install states, abort and the installation entry.
#include <string.h>
#include <unistd.h>

#include "cdsClientInt.h"
#include "cdsHttp.h"
#include "cdsIndex.h"
#include "cdsInstallQueue.h"
#include "cdsInstallState.h"
#include "cdsOperations.h"
#include "cdsPayload.h"

namespace {

const char *InstallStateName(CdsInstallState state)
{
    switch (state) {
        case CDS_INSTALLED_UNKNOWN:
            return "CDS_INSTALLED_UNKNOWN";
        case CDS_INSTALLED_NONE:
            return "CDS_INSTALLED_NONE";
        case CDS_INSTALLED_OLDER:
            return "CDS_INSTALLED_OLDER";
        case CDS_INSTALLED_MATCH:
            return "CDS_INSTALLED_MATCH";
        case CDS_INSTALLED_NEWER:
            return "CDS_INSTALLED_NEWER";
    }
    return "???";
}

void FreeBulletin(gpointer bulletin)
{
    CdsBulletin_Free((CdsBulletin *)bulletin);
}

GList *ComponentsOf(const CdsBulletin *bulletin)
{
    return bulletin->location != NULL ? bulletin->location->components : NULL;
}

CdsResult RemoveAllPayloadDirs(CdsClient *client)
{
    CdsResult result = CDS_SUCCESS;
    for (GList *b = client->bulletins; b != NULL; b = b->next) {
        for (GList *c = ComponentsOf((CdsBulletin *)b->data); c != NULL; c = c->next) {
            CdsResult removed = CdsComponent_RemovePayloadDir(client, (CdsComponent *)c->data);
            if (removed != CDS_SUCCESS) {
                result = removed;
            }
        }
    }
    return result;
}

// A download between its transfers and its end (verifying or unpacking) uses the bulletin
// without an active transfer; its last report is START or DOWNLOADING.
bool DownloadUnderWay(const CdsClient *client)
{
    for (GList *b = client->bulletins; b != NULL; b = b->next) {
        CdsProgress kind =
            CdsProgressTable_Lookup(client->progressTable, ((CdsBulletin *)b->data)->id);
        if (kind == CDS_PROGRESS_START || kind == CDS_PROGRESS_DOWNLOADING) {
            return true;
        }
    }
    return false;
}

// Past a connect, versions compare over all parts and then the builds.
CdsInstallState CompareWithClient(const CdsClient *client, const CdsProductSpec *entry)
{
    int order = CdsVersion_Compare(&client->version, entry->version, CDS_VERSION_ALL);
    if (order == 0) {
        order = client->build < entry->build ? -1 : client->build > entry->build ? 1 : 0;
    }
    return order > 0 ? CDS_INSTALLED_NEWER : order < 0 ? CDS_INSTALLED_OLDER : CDS_INSTALLED_MATCH;
}

// What the abort predicate matches: the bulletin's id, and the client for logging.
struct AbortSelection {
    const char *bulletinId;
    CdsClient *client;
};

}  // namespace

CdsResult CdsClient_Connect(CdsClient *client, const char *url, void *userData)
{
    if (client == NULL || client->http == NULL || (url == NULL && client->repositoryURL == NULL)) {
        return CDS_ARGUMENT_ERROR;
    }
    const char *target = url != NULL ? url : client->repositoryURL;
    CdsClientLog(client->log, CDS_LOG_DEBUG, "Attempting connection to repository %s",
                 CdsRedactedUrl(target).c_str());
    // A connect still decompressing metadata, or a download still verifying or unpacking, has
    // no active transfer but uses the client's lists.
    if (CdsHttp_GetActiveCount(client->http) > 0 || client->pendingSteps > 0 ||
        DownloadUnderWay(client)) {
        CdsClientLog(client->log, CDS_LOG_INFO, "Connect failed: transfers pending");
        return CDS_PENDING_DOWNLOADS_ERROR;
    }
    if (client->installQueue != NULL) {
        CdsClientLog(client->log, CDS_LOG_INFO, "Connect failed: installs pending");
        return CDS_PENDING_INSTALLS_ERROR;
    }
    CdsResult removed = RemoveAllPayloadDirs(client);
    if (removed != CDS_SUCCESS) {
        return removed;
    }
    client->state = CDS_CLIENT_NOT_CONNECTED_ERROR;
    g_list_free_full(client->bulletins, FreeBulletin);
    client->bulletins = NULL;
    client->connectData = userData;
    if (url != NULL) {
        char *copy = g_strdup(url);
        g_free(client->repositoryURL);
        client->repositoryURL = copy;
    }
    return CdsClientStartConnect(client);
}

CdsResult CdsClient_FindBulletin(CdsClient *client, const char *id, CdsBulletin **bulletin)
{
    if (client == NULL || id == NULL || bulletin == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    if (client->state != CDS_SUCCESS) {
        return client->state;
    }
    for (GList *l = client->bulletins; l != NULL; l = l->next) {
        CdsBulletin *candidate = (CdsBulletin *)l->data;
        if (strcmp(candidate->id, id) == 0) {
            *bulletin = candidate;
            return CDS_SUCCESS;
        }
    }
    return CDS_BULLETIN_ERROR;
}

void CdsClient_FreeBulletinList(GList *list)
{
    g_list_free(list);
}

void CdsClient_ForEach(GList *list, GFunc function)
{
    if (list != NULL && function != NULL) {
        g_list_foreach(list, function, NULL);
    }
}

static CdsResult InformationalState(CdsClient *client, CdsBulletin *bulletin,
                                    CdsInstallState *state)
{
    CdsClientLog(client->log, CDS_LOG_DEBUG,
                 "Bulletin %s is informational: keying on %s/%s (build %lu)", bulletin->id,
                 client->product, CdsVersion_ToString(&client->version),
                 (unsigned long)client->build);
    for (GList *l = bulletin->products; l != NULL; l = l->next) {
        CdsProductSpec *entry = (CdsProductSpec *)l->data;
        if (entry->productId != NULL && strcmp(entry->productId, client->product) == 0) {
            *state = CompareWithClient(client, entry);
            return CDS_SUCCESS;
        }
    }
    return CDS_BULLETIN_INFO_ONLY_ERROR;
}

CdsResult CdsClient_GetBulletinInstallState(CdsClient *client, CdsBulletin *bulletin,
                                            CdsInstallState *state)
{
    if (client == NULL || bulletin == NULL || state == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    if (client->state != CDS_SUCCESS) {
        return client->state;
    }
    CdsClientLog(client->log, CDS_LOG_DEBUG, "Checking install state for bulletin %s",
                 bulletin->id);
    *state = CDS_INSTALLED_NEWER;
    GList *components = ComponentsOf(bulletin);
    if (components == NULL) {
        if (bulletin->websiteURL == NULL) {
            CdsClientLog(client->log, CDS_LOG_ERROR,
                         "Malformed bulletin %s has no components, and no URL.", bulletin->id);
            return CDS_BULLETIN_XML_ERROR;
        }
        return InformationalState(client, bulletin, state);
    }
    int count = (int)g_list_length(components), number = 1;
    for (GList *l = components; l != NULL; l = l->next, number++) {
        CdsComponent *component = (CdsComponent *)l->data;
        CdsProductSpec *product = component->product;
        CdsClientLog(client->log, CDS_LOG_INFO, "Component %d of %d : %s version %s build %ld",
                     number, count, product->productId, CdsVersion_ToString(product->version),
                     (long)product->build);
        CdsInstallState componentState = CdsInstallKey_GetInstallState(
            client, component->installKey, product->version, product->build);
        CdsClientLog(client->log, CDS_LOG_INFO, "Component install state = %s",
                     InstallStateName(componentState));
        if (componentState < *state) {
            *state = componentState;
        }
    }
    return CDS_SUCCESS;
}

CdsResult CdsClient_GetProductInstallState(CdsClient *client, const char *productId,
                                           const CdsVersion *version, uint32 build,
                                           CdsInstallState *state)
{
    if (client == NULL || productId == NULL || version == NULL || state == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    if (client->products == NULL) {
        return CDS_UNKNOWN_PRODUCT_ERROR;
    }
    for (GList *l = client->products; l != NULL; l = l->next) {
        CdsProduct *record = (CdsProduct *)l->data;
        if (record->productId != NULL && strcmp(record->productId, productId) == 0) {
            *state = CdsInstallKey_GetInstallState(client, &record->installKey, version, build);
            return CDS_SUCCESS;
        }
    }
    return CDS_UNKNOWN_ERROR;
}

Bool CdsClientAbortPredicate(CdsHttp *, void *hookData, void *data)
{
    AbortSelection *selection = (AbortSelection *)data;
    // Transfers of other kinds carry other hook data.
    const char *id = CdsClientDownloadBulletinId(hookData);
    if (id == NULL) {
        return FALSE;
    }
    Bool selected = strcmp(id, selection->bulletinId) == 0;
    CdsClientLog(selection->client->log, CDS_LOG_DEBUG, "Abort bulletin %s ? %s", id,
                 selected ? "YES" : "no");
    return selected;
}

// The engine drops aborted transfers without their hooks: the pipeline then frees their jobs
// and download files; jobs still verifying or unpacking clean up at their next step.
static CdsResult AbortDownloads(CdsClient *client, CdsBulletin *bulletin)
{
    AbortSelection selection = {bulletin->id, client};
    CdsResult result = CdsHttp_AbortTransfers(client->http, CdsClientAbortPredicate, &selection);
    if (result == CDS_SUCCESS) {
        CdsClientReleaseAbortedDownloads(client, bulletin->id);
    }
    return result;
}

CdsResult CdsClient_AbortBulletin(CdsClient *client, CdsBulletin *bulletin, void *userData)
{
    if (client == NULL || bulletin == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    if (client->state != CDS_SUCCESS) {
        return client->state;
    }
    CdsProgress kind = CdsProgressTable_Lookup(client->progressTable, bulletin->id);
    CdsClientLog(client->log, CDS_LOG_INFO, "Aborting bulletin %s, action = %s", bulletin->id,
                 CdsProgress_ToString(kind));
    CdsResult result = CDS_SUCCESS;
    if (kind == CDS_PROGRESS_START || kind == CDS_PROGRESS_DOWNLOADING ||
        kind == CDS_PROGRESS_UNKNOWN) {
        CdsClientLog(client->log, CDS_LOG_DEBUG, "Aborting download");
        result = AbortDownloads(client, bulletin);
    } else if (kind == CDS_PROGRESS_INSTALLING) {
        CdsClientLog(client->log, CDS_LOG_DEBUG, "Aborting installation");
        result = CdsClientAbortInstalls(client, bulletin);
    }
    if (result != CDS_SUCCESS) {
        return result;
    }
    // A queued install that has not begun would otherwise still run when its turn comes.
    CdsInstallQueue_DropWaiting(client, bulletin);
    CdsProgressTable_Report(client->progressTable, client, bulletin, CDS_PROGRESS_ABORTED, NULL,
                            userData);
    return CDS_SUCCESS;
}

CdsResult CdsClientQueueBulletin(CdsClient *client, CdsBulletin *bulletin, void *userData, Bool run)
{
    if (client == NULL || bulletin == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    if (client->state != CDS_SUCCESS) {
        return client->state;
    }
    if (ComponentsOf(bulletin) == NULL) {
        return CDS_BULLETIN_INFO_ONLY_ERROR;
    }
    if (!bulletin->trustedSource) {
        CdsClientLog(client->log, CDS_LOG_ERROR,
                     "Bulletin %s did not come over a verified channel; not installing it",
                     bulletin->id);
        return CDS_HTTP_CERTIFICATE_ERROR;
    }
    // The job takes the bulletin's components in order.
    CdsInstallJob *job = CdsInstallJob_New(client, bulletin, userData);
    for (GList *l = job->components; l != NULL; l = l->next) {
        if (!CdsComponent_HasPayload(client, (CdsComponent *)l->data, NULL)) {
            CdsInstallJob_Free(job);
            return CDS_COMPONENT_PAYLOAD_NOT_FOUND_ERROR;
        }
    }
    CdsResult result = CdsInstallQueue_Add(client, job);
    if (result == CDS_SUCCESS && run) {
        CdsInstallQueue_Run(client);
    }
    return result;
}

CdsResult CdsClient_InstallBulletin(CdsClient *client, CdsBulletin *bulletin, void *userData)
{
    return CdsClientQueueBulletin(client, bulletin, userData, TRUE);
}

CdsResult CdsClient_InstallBulletins(CdsClient *client, GList *bulletins, void *userData)
{
    if (client == NULL || bulletins == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    if (client->state != CDS_SUCCESS) {
        return client->state;
    }
    CdsResult result = CDS_SUCCESS;
    for (GList *l = bulletins; l != NULL && result == CDS_SUCCESS; l = l->next) {
        result = CdsClientQueueBulletin(client, (CdsBulletin *)l->data, userData, FALSE);
    }
    CdsInstallQueue_Run(client);
    return result;
}

CdsResult CdsClient_CleanupCache(CdsClient *client)
{
    if (client == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    return RemoveAllPayloadDirs(client);
}
