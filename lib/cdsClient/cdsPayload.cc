// The payload pipeline: transfer, digest, extraction and completion of a bulletin's component
// files, with one percent per bulletin.
#include "cdsPayload.h"

#include "cdsClientInt.h"
#include "file.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define PAYLOAD_LOG(client, level, ...) CdsClientLog((client)->log, level, __VA_ARGS__)

namespace {

// Component jobs alive now: the bulletin predicate must recognise them among transfers whose
// hook data is something else.
GHashTable *LiveJobs(void)
{
    static GHashTable *jobs = g_hash_table_new(g_direct_hash, g_direct_equal);
    return jobs;
}

}  // namespace

static void Report(CdsBulletinDownload *download, CdsProgress kind, const CdsProgressInfo *info)
{
    CdsClient *client = download->client;
    CdsProgressTable_Report(client->progressTable, client, download->bulletin, kind, info,
                            download->userData);
}

static void ReportFailure(CdsComponentDownload *job, CdsResult result, int32 httpStatus)
{
    CdsProgressInfo info = {(int32)result, httpStatus, 0, 0, 0};
    Report(job->owner, CDS_PROGRESS_DOWNLOAD_FAILED, &info);
}

static void CloseTempFile(CdsComponentDownload *job)
{
    if (job->file != NULL) {
        fclose(job->file);
        job->file = NULL;
    }
}

static void RemoveTempFile(CdsComponentDownload *job)
{
    CloseTempFile(job);
    if (job->tempPath != NULL && unlink(job->tempPath) != 0) {
        PAYLOAD_LOG(job->owner->client, CDS_LOG_ERROR, "Failed to delete temp file %s",
                    job->tempPath);
    }
    g_free(job->tempPath);
    job->tempPath = NULL;
}

static void FreeBulletinDownload(CdsBulletinDownload *download)
{
    for (GList *l = download->componentJobs; l != NULL; l = l->next) {
        CdsComponentDownload *job = (CdsComponentDownload *)l->data;
        g_hash_table_remove(LiveJobs(), job);
        CdsChecksum_Free(job->checksumJob);
        CdsTar_Free(job->unpackJob);
        CloseTempFile(job);
        g_free(job->tempPath);
        g_free(job);
    }
    g_list_free(download->componentJobs);
    g_free(download);
}

// A job that will make no more progress; the download goes once none is left. A failed
// bulletin never completes, so nothing else would free it.
static Bool AllEnded(CdsBulletinDownload *download)
{
    for (GList *l = download->componentJobs; l != NULL; l = l->next) {
        if (!((CdsComponentDownload *)l->data)->ended) {
            return FALSE;
        }
    }
    return TRUE;
}

static void EndJob(CdsComponentDownload *job)
{
    job->ended = TRUE;
    if (AllEnded(job->owner)) {
        FreeBulletinDownload(job->owner);
    }
}

static void FailJob(CdsComponentDownload *job, CdsResult result, int32 httpStatus)
{
    ReportFailure(job, result, httpStatus);
    RemoveTempFile(job);
    EndJob(job);
}

// Weighted by packedSize (a plain average when every size is 0); below 100 while any component
// is incomplete, so a component without size cannot be passed over; -1 when unknown.
static int32 BulletinPercent(CdsBulletinDownload *download)
{
    uint64 weighted = 0, total = 0, plain = 0, count = 0;
    Bool incomplete = FALSE;
    for (GList *l = download->componentJobs; l != NULL; l = l->next) {
        CdsComponentDownload *job = (CdsComponentDownload *)l->data;
        if (job->downloadPercent == -1 || job->checksumPercent == -1 || job->extractPercent == -1) {
            return -1;
        }
        int32 percent =
            (8 * job->downloadPercent + job->checksumPercent + job->extractPercent) / 10;
        incomplete = incomplete || percent < 100;
        weighted += (uint64)job->component->packedSize * (uint64)percent;
        total += job->component->packedSize;
        plain += (uint64)percent;
        count++;
    }
    uint64 result = total != 0 ? weighted / total : count != 0 ? plain / count : 100;
    return (int32)(incomplete ? MIN(result, (uint64)99) : result);
}

static void ReportPercent(CdsBulletinDownload *download)
{
    int32 percent = BulletinPercent(download);
    if (percent > download->lastPercent) {
        CdsProgressInfo info = {percent, 0, 0, 0, 0};
        Report(download, CDS_PROGRESS_DOWNLOADING, &info);
    }
    download->lastPercent = percent;
}

static Bool IsAborted(CdsBulletinDownload *download)
{
    return CdsProgressTable_Lookup(download->client->progressTable, download->bulletin->id) ==
           CDS_PROGRESS_ABORTED;
}

static void StartVerification(CdsComponentDownload *job)
{
    CdsClient *client = job->owner->client;
    CdsComponent *component = job->component;
    if (component->checksumType == CDS_CHECKSUM_NONE) {
        // No payload reaches the installer without a matching digest.
        FailJob(job, CDS_COMPONENT_CHECKSUM_ERROR, 0);
        return;
    }
    job->checksumJob = CdsChecksum_Start(client, job->tempPath, component->checksum,
                                         component->checksumType, CdsClientOnChecksumProgress, job);
    if (job->checksumJob == NULL) {
        PAYLOAD_LOG(client, CDS_LOG_ERROR, "Failed to begin verifying payload %s from %s",
                    component->payload, job->tempPath);
        FailJob(job, CDS_COMPONENT_CHECKSUM_ERROR, 0);
    }
}

static void CompleteBulletin(CdsBulletinDownload *download)
{
    Report(download, CDS_PROGRESS_DOWNLOADED, NULL);
    FreeBulletinDownload(download);
}

void CdsClientOnComponentTransfer(CdsHttp *, CdsHttpStatus *status, int kind, int percent,
                                  void *data)
{
    CdsComponentDownload *job = (CdsComponentDownload *)data;
    CdsBulletinDownload *download = job->owner;
    CdsClient *client = download->client;
    job->downloadPercent = percent;
    switch (kind) {
        case CDS_HTTP_STARTED:
            PAYLOAD_LOG(client, CDS_LOG_INFO, "Download has begun for %s.", job->component->id);
            if (download->lastPercent < 0) {
                Report(download, CDS_PROGRESS_START, NULL);
            }
            break;
        case CDS_HTTP_PROGRESS:
            ReportPercent(download);
            break;
        case CDS_HTTP_FINISHED:
            job->downloadPercent = 100;
            PAYLOAD_LOG(client, CDS_LOG_INFO, "Download has completed for %s.", job->component->id);
            if (status != NULL) {
                CloseTempFile(job);
            }
            if (job->checksumPercent < 100) {
                StartVerification(job);
            } else if (BulletinPercent(download) == 100) {
                CompleteBulletin(download);
            } else {
                EndJob(job);  // frees the download when the others have failed
            }
            break;
        case CDS_HTTP_FAILED:
            FailJob(job, status != NULL ? status->result : CDS_HTTP_ERROR,
                    status != NULL ? (int32)status->httpStatus : 0);
            break;
        default:
            break;
    }
}

static int AbortedStage(CdsComponentDownload *job, Bool removePayload)
{
    RemoveTempFile(job);
    if (removePayload) {
        CdsComponent_RemovePayloadDir(job->owner->client, job->component);
    }
    EndJob(job);
    return 0;
}

static int OnChecksumMatch(CdsComponentDownload *job)
{
    CdsClient *client = job->owner->client;
    PAYLOAD_LOG(client, CDS_LOG_INFO, "Checksum verification succeeded for %s.", job->tempPath);
    job->checksumPercent = 100;
    CdsChecksum_Free(job->checksumJob);
    job->checksumJob = NULL;
    if (job->extractPercent == 100) {
        return 0;
    }
    const char *format = NULL;
    CdsResult result =
        CdsComponent_Unpack(client, job->component, job->tempPath, CdsClientOnExtractProgress, job,
                            &job->unpackJob, &format);
    if (result != CDS_SUCCESS) {
        PAYLOAD_LOG(client, CDS_LOG_ERROR, "Failed to begin unpacking payload %s from %s: %s",
                    job->component->payload, job->tempPath, CdsResult_ToString(result));
        FailJob(job, result, 0);
    }
    return 0;
}

int CdsClientOnChecksumProgress(CdsChecksum *checksum, int kind, int percent, void *data)
{
    CdsComponentDownload *job = (CdsComponentDownload *)data;
    CdsBulletinDownload *download = job->owner;
    if (percent >= 0) {
        job->checksumPercent = percent;
    }
    // The start call is still returning the job: an abort is seen at the next call.
    if (kind != CDS_CHECKSUM_STARTED && IsAborted(download)) {
        PAYLOAD_LOG(download->client, CDS_LOG_DEBUG, "Bulletin was aborted during checksum");
        CdsChecksum_Free(checksum);
        job->checksumJob = NULL;
        return AbortedStage(job, FALSE);
    }
    switch (kind) {
        case CDS_CHECKSUM_STARTED:
            job->checksumJob = checksum;
            PAYLOAD_LOG(download->client, CDS_LOG_INFO, "Checksum verification has begun for %s.",
                        job->tempPath);
            return 1;
        case CDS_CHECKSUM_PERCENT:
            ReportPercent(download);
            return 1;
        case CDS_CHECKSUM_MATCH:
            return OnChecksumMatch(job);
        default:
            CdsChecksum_Free(checksum);
            job->checksumJob = NULL;
            FailJob(job, CDS_COMPONENT_CHECKSUM_ERROR, 0);
            return 0;
    }
}

static void OnExtractFinished(CdsComponentDownload *job)
{
    CdsBulletinDownload *download = job->owner;
    CdsClient *client = download->client;
    PAYLOAD_LOG(client, CDS_LOG_INFO, "Extraction has completed for %s.", job->tempPath);
    job->extractPercent = 100;
    CdsTar_Free(job->unpackJob);
    job->unpackJob = NULL;
    RemoveTempFile(job);
    if (BulletinPercent(download) != 100) {
        PAYLOAD_LOG(client, CDS_LOG_DEBUG, "Bulletin is not yet complete");
        EndJob(job);  // frees the download when the others have failed
        return;
    }
    if (download->lastPercent < 100) {
        CdsProgressInfo info = {100, 0, 0, 0, 0};
        Report(download, CDS_PROGRESS_DOWNLOADING, &info);
    }
    download->lastPercent = 100;
    PAYLOAD_LOG(client, CDS_LOG_DEBUG, "Bulletin is complete - sending DOWNLOADED event");
    CompleteBulletin(download);
}

int CdsClientOnExtractProgress(CdsTar *tar, int kind, int percent, void *data)
{
    CdsComponentDownload *job = (CdsComponentDownload *)data;
    CdsBulletinDownload *download = job->owner;
    if (percent >= 0) {
        // Every record read is not yet the archive's end: the bulletin must not complete (and
        // free this job with its download file) before it.
        job->extractPercent = kind == CDS_TAR_FINISHED ? percent : MIN(percent, 99);
    }
    if (kind == CDS_TAR_STARTED) {
        job->unpackJob = tar;
    }
    if (kind != CDS_TAR_STARTED && IsAborted(download)) {
        PAYLOAD_LOG(download->client, CDS_LOG_DEBUG, "Bulletin was aborted during tar extraction");
        CdsTar_Free(tar);
        job->unpackJob = NULL;
        return AbortedStage(job, TRUE);
    }
    switch (kind) {
        case CDS_TAR_STARTED:
            PAYLOAD_LOG(download->client, CDS_LOG_INFO, "Extraction has begun for %s.",
                        job->tempPath);
            return 1;
        case CDS_TAR_PROGRESS:
            ReportPercent(download);
            return 1;
        case CDS_TAR_FINISHED:
            OnExtractFinished(job);
            return 0;
        default:
            CdsTar_Free(tar);
            job->unpackJob = NULL;
            CdsComponent_RemovePayloadDir(download->client, job->component);
            FailJob(job, CDS_ARCHIVE_ERROR, 0);
            return 0;
    }
}

const char *CdsClientDownloadBulletinId(void *hookData)
{
    if (!g_hash_table_contains(LiveJobs(), hookData)) {
        return NULL;
    }
    return ((const CdsComponentDownload *)hookData)->owner->bulletin->id;
}

Bool CdsClientBulletinPredicate(CdsHttp *, void *hookData, void *data)
{
    const char *id = CdsClientDownloadBulletinId(hookData);
    return id != NULL && data != NULL && strcmp(id, (const char *)data) == 0;
}

void CdsClientReleaseAbortedDownloads(CdsClient *client, const char *bulletinId)
{
    GList *downloads = NULL;
    GHashTableIter iter;
    gpointer key;
    g_hash_table_iter_init(&iter, LiveJobs());
    while (g_hash_table_iter_next(&iter, &key, NULL)) {
        CdsComponentDownload *job = (CdsComponentDownload *)key;
        if (job->owner->client == client && !job->ended && job->checksumJob == NULL &&
            job->unpackJob == NULL && job->owner->bulletin->id != NULL && bulletinId != NULL &&
            strcmp(job->owner->bulletin->id, bulletinId) == 0 &&
            g_list_find(downloads, job->owner) == NULL) {
            downloads = g_list_prepend(downloads, job->owner);
        }
    }
    for (GList *l = downloads; l != NULL; l = l->next) {
        CdsBulletinDownload *download = (CdsBulletinDownload *)l->data;
        GList *jobs = g_list_copy(download->componentJobs);
        for (GList *j = jobs; j != NULL; j = j->next) {
            CdsComponentDownload *job = (CdsComponentDownload *)j->data;
            if (!job->ended && job->checksumJob == NULL && job->unpackJob == NULL) {
                job->ended = TRUE;
                RemoveTempFile(job);
            }
        }
        g_list_free(jobs);
        if (AllEnded(download)) {
            FreeBulletinDownload(download);
        }
    }
    g_list_free(downloads);
}

CdsResult CdsComponent_Unpack(CdsClient *client, CdsComponent *component, const char *archivePath,
                              CdsTarHook hook, void *hookData, CdsTar **job,
                              const char **formatName)
{
    const char *format = component->format != NULL ? component->format : "(none)";
    PAYLOAD_LOG(client, CDS_LOG_DEBUG, "Unpacking the payload from a \"%s\" component file",
                format);
    if (strcmp(format, "tar") != 0) {
        return CDS_COMPONENT_FORMAT_ERROR;
    }
    char *dir = CdsComponent_GetPayloadDir(client, component, TRUE);
    if (dir == NULL) {
        PAYLOAD_LOG(client, CDS_LOG_ERROR, "Failed to get cache directory for component \"%s\"",
                    component->id);
        return CDS_FILESYSTEM_ERROR;
    }
    PAYLOAD_LOG(client, CDS_LOG_DEBUG, "Extracting %s from %s into %s", component->payload,
                archivePath, dir);
    CdsTar *tar = CdsTar_Start(client, archivePath, dir, hook, hookData);
    g_free(dir);
    if (tar == NULL) {
        PAYLOAD_LOG(client, CDS_LOG_ERROR, "Couldn't extract %s: Failed to instantiate tar handler",
                    archivePath);
        return CDS_COMPONENT_ERROR;
    }
    *job = tar;
    *formatName = "tar";
    return CDS_SUCCESS;
}

char *CdsComponent_GetPayloadDir(CdsClient *client, CdsComponent *component, Bool create)
{
    if (create && component->payloadDir == NULL) {
        // Only this user may read or change what the installer will run: a private workspace,
        // and a folder this call made.
        char *dir = File_EnsurePrivateDirectoryHierarchy(client->workspace, 0700, 0700)
                        ? CdsUtil_MakeTempDir(client->workspace)
                        : NULL;
        if (dir == NULL) {
            PAYLOAD_LOG(client, CDS_LOG_ERROR, "Couldn't create directory for payload %s.",
                        component->id);
            g_free(dir);
            return NULL;
        }
        component->payloadDir = dir;
    }
    return g_strdup(component->payloadDir);
}

Bool CdsComponent_HasPayload(CdsClient *client, CdsComponent *component, char **pathOut)
{
    if (component->payloadDir == NULL) {
        PAYLOAD_LOG(client, CDS_LOG_DEBUG,
                    "No local path recorded for component %s yet; no payload!", component->id);
        return FALSE;
    }
    const char *payload = component->payload != NULL ? component->payload : "";
    char *path = g_build_filename(component->payloadDir, payload, NULL);
    struct stat st;
    // The payload is run and made executable: it must be a file of its own folder.
    Bool present = CdsUtil_IsPlainRelativePath(payload) &&
                   !CdsUtil_LeadsThroughLink(component->payloadDir, payload, FALSE) &&
                   lstat(path, &st) == 0 && S_ISREG(st.st_mode);
    PAYLOAD_LOG(client, CDS_LOG_DEBUG, "Payload for component %s (%s) %s.", component->id, path,
                present ? "present" : "not present");
    if (present && pathOut != NULL) {
        *pathOut = path;
    } else {
        g_free(path);
    }
    return present;
}

CdsResult CdsComponent_RemovePayloadDir(CdsClient *, CdsComponent *component)
{
    if (component->payloadDir == NULL) {
        return CDS_SUCCESS;
    }
    CdsResult result = CdsUtil_RemoveDirectory(component->payloadDir, TRUE);
    g_free(component->payloadDir);
    component->payloadDir = NULL;
    return result;
}

static Bool IsBulletinDownloading(CdsClient *client, CdsBulletin *bulletin)
{
    CdsHttpStatus *found =
        client->http != NULL
            ? CdsHttp_FindActiveTransfer(client->http, CdsClientBulletinPredicate, bulletin->id)
            : NULL;
    PAYLOAD_LOG(client, CDS_LOG_DEBUG, "IsBulletinDownloading found %p for bulletin %s", found,
                bulletin->id);
    return found != NULL;
}

static CdsResult CheckDownload(CdsClient *client, CdsBulletin *bulletin)
{
    if (client->state != CDS_SUCCESS) {
        return client->state;
    }
    if (bulletin->componentCount == 0 || bulletin->location == NULL) {
        return CDS_BULLETIN_INFO_ONLY_ERROR;
    }
    // Digests are only as good as the channel of the metadata that carries them.
    if (!bulletin->trustedSource) {
        PAYLOAD_LOG(client, CDS_LOG_ERROR,
                    "Bulletin %s did not come over an authenticated channel; not downloading",
                    bulletin->id);
        return CDS_HTTP_CERTIFICATE_ERROR;
    }
    if (IsBulletinDownloading(client, bulletin)) {
        return CDS_BULLETIN_DOWNLOAD_IN_PROGRESS_ERROR;
    }
    PAYLOAD_LOG(client, CDS_LOG_DEBUG, "Attempting to download bulletin %s to %s", bulletin->id,
                client->workspace);
    if (!CdsUtil_IsDirWritable(client->workspace)) {
        return CDS_CLIENT_WORKSPACE_NOT_WRITABLE_ERROR;
    }
    uint64 total = 0;
    for (GList *l = bulletin->location->components; l != NULL; l = l->next) {
        total += ((CdsComponent *)l->data)->packedSize;
    }
    CdsResult space = CdsUtil_CheckFreeSpace(client, client->workspace, total);
    if (space != CDS_SUCCESS) {
        PAYLOAD_LOG(client, CDS_LOG_ERROR, "Not enough free space on disk: %s",
                    CdsResult_ToString(space));
    }
    return space;
}

static CdsBulletinDownload *NewBulletinDownload(CdsClient *client, CdsBulletin *bulletin,
                                                void *userData)
{
    CdsBulletinDownload *download = g_new0(CdsBulletinDownload, 1);
    download->client = client;
    download->bulletin = bulletin;
    download->lastPercent = -1;
    download->userData = userData;
    for (GList *l = bulletin->location->components; l != NULL; l = l->next) {
        CdsComponentDownload *job = g_new0(CdsComponentDownload, 1);
        job->owner = download;
        job->component = (CdsComponent *)l->data;
        download->componentJobs = g_list_append(download->componentJobs, job);
        g_hash_table_add(LiveJobs(), job);
        job->file = CdsUtil_OpenTempFile(client->safeTmpDir, &job->tempPath);
        if (job->file == NULL) {
            FreeBulletinDownload(download);
            return NULL;
        }
    }
    return download;
}

static char *JoinUrl(const char *a, const char *b, const char *c)
{
    return g_build_path("/", a != NULL ? a : "", b != NULL ? b : "", c != NULL ? c : "", NULL);
}

static char *ComponentUrl(CdsClient *client, CdsComponent *component)
{
    CdsLocation *location = component->bulletin->location;
    const char *base = location->baseURL;
    const char *remote = component->remotePath != NULL ? component->remotePath : "";
    char *url;
    if (component->pathType == CDS_PATH_RELATIVE_METADATA) {
        url = JoinUrl(base, location->metadataDir, remote);
        PAYLOAD_LOG(client, CDS_LOG_INFO, "Component file relative to metadata: %s + %s + %s = %s",
                    CdsRedactedUrl(base).c_str(), location->metadataDir, remote,
                    CdsRedactedUrl(url).c_str());
    } else if (component->pathType == CDS_PATH_RELATIVE_VENDOR) {
        url = JoinUrl(base, remote, NULL);
        PAYLOAD_LOG(client, CDS_LOG_INFO, "Component file relative to vendor: %s + %s = %s",
                    CdsRedactedUrl(base).c_str(), remote, CdsRedactedUrl(url).c_str());
    } else {
        PAYLOAD_LOG(client, CDS_LOG_INFO, "Component file absolute: %s",
                    CdsRedactedUrl(remote).c_str());
        return g_strdup(remote);
    }
    if (!component->secureDownload && g_ascii_strncasecmp(url, "https://", 8) == 0) {
        char *plain = g_strconcat("http", url + 5, NULL);
        PAYLOAD_LOG(client, CDS_LOG_DEBUG, "Downgraded %s to %s for component %s",
                    CdsRedactedUrl(url).c_str(), CdsRedactedUrl(plain).c_str(), component->id);
        g_free(url);
        url = plain;
    }
    return url;
}

// FALSE when the transfer could not start (its result in *result).
static Bool StartComponent(CdsComponentDownload *job, CdsResult *result)
{
    CdsClient *client = job->owner->client;
    CdsComponent *component = job->component;
    char *url = ComponentUrl(client, component);
    PAYLOAD_LOG(client, CDS_LOG_DEBUG, "Downloading %s to %s", CdsRedactedUrl(url).c_str(),
                job->tempPath);
    uint64 bound = component->packedSize != 0 ? component->packedSize : UINT64_MAX;
    *result = CdsHttp_StartBoundedTransfer(client->http, url, CdsClientOnComponentTransfer, job,
                                           job->file, bound, CDS_COMPONENT_SIZE_ERROR);
    if (*result != CDS_SUCCESS) {
        PAYLOAD_LOG(client, CDS_LOG_ERROR, "Failed to start download of %s",
                    CdsRedactedUrl(url).c_str());
        PAYLOAD_LOG(client, CDS_LOG_ERROR, "Failed to download %s from bulletin %s: error %d (%s)",
                    component->id, component->bulletin->id, (int)*result,
                    CdsResult_ToString(*result));
    }
    g_free(url);
    return *result == CDS_SUCCESS;
}

// The components from job on will never start: their temporary files go now.
static void DropUnstarted(GList *from)
{
    GList *l = from;
    while (l != NULL) {
        GList *next = l->next;
        CdsComponentDownload *job = (CdsComponentDownload *)l->data;
        RemoveTempFile(job);
        job->ended = TRUE;
        if (next == NULL) {
            job->ended = FALSE;
            EndJob(job);  // frees the download when nothing else runs
        }
        l = next;
    }
}

CdsResult CdsClient_DownloadBulletin(CdsClient *client, CdsBulletin *bulletin, void *userData)
{
    if (client == NULL || bulletin == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    CdsResult result = CheckDownload(client, bulletin);
    if (result != CDS_SUCCESS) {
        return result;
    }
    CdsBulletinDownload *download = NewBulletinDownload(client, bulletin, userData);
    if (download == NULL) {
        return CDS_FILESYSTEM_ERROR;
    }
    for (GList *l = download->componentJobs; l != NULL;) {
        GList *next = l->next;  // the last present payload may complete and free the download
        CdsComponentDownload *job = (CdsComponentDownload *)l->data;
        PAYLOAD_LOG(client, CDS_LOG_INFO, "Starting download of component file");
        if (CdsComponent_HasPayload(client, job->component, NULL)) {
            job->downloadPercent = job->checksumPercent = job->extractPercent = 100;
            RemoveTempFile(job);
            CdsClientOnComponentTransfer(client->http, NULL, CDS_HTTP_FINISHED, 100, job);
        } else if (!StartComponent(job, &result)) {
            DropUnstarted(l);
            return result;
        }
        l = next;
    }
    return CDS_SUCCESS;
}
