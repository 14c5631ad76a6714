// The payload pipeline: a bulletin's component files transferred, verified against their
// digests and unpacked into payload folders, with progress per bulletin; and the client's
// file utilities.
#pragma once

#include "cdsBulletin.h"
#include "cdsChecksum.h"
#include "cdsHttp.h"
#include "cdsTar.h"

// The detail of a progress report; values a kind does not use are 0.
struct CdsProgressInfo {
    int32 value0;
    int32 value1;
    int32 value2;
    int32 value3;
    int32 value4;
};

typedef struct CdsBulletinDownload {
    CdsClient *client;
    CdsBulletin *bulletin;
    GList *componentJobs;  // CdsComponentDownload *, bulletin order
    int32 lastPercent;
    void *userData;
} CdsBulletinDownload;

typedef struct CdsComponentDownload {
    CdsBulletinDownload *owner;
    CdsComponent *component;
    CdsTar *unpackJob;
    CdsChecksum *checksumJob;
    FILE *file;
    char *tempPath;
    int32 downloadPercent;
    int32 checksumPercent;
    int32 extractPercent;
    Bool ended;  // completed, failed or cleaned up after an abort
} CdsComponentDownload;

// Starts fetching, verifying and unpacking every component; later outcomes arrive as
// progress reports carrying userData. A bulletin whose index chain was not authenticated
// gives CDS_HTTP_CERTIFICATE_ERROR.
CdsResult CdsClient_DownloadBulletin(CdsClient *client, CdsBulletin *bulletin, void *userData);

// The stage hooks (exposed for the client's abort and for tests).
void CdsClientOnComponentTransfer(CdsHttp *engine, CdsHttpStatus *status, int kind, int percent,
                                  void *componentJob);
int CdsClientOnChecksumProgress(CdsChecksum *job, int kind, int percent, void *componentJob);
int CdsClientOnExtractProgress(CdsTar *job, int kind, int percent, void *componentJob);
// The bulletin id of a live component download, or NULL for other hook data.
const char *CdsClientDownloadBulletinId(void *hookData);
// Selects transfers of a bulletin: data is the bulletin id.
Bool CdsClientBulletinPredicate(CdsHttp *engine, void *hookData, void *data);

CdsResult CdsComponent_Unpack(CdsClient *client, CdsComponent *component, const char *archivePath,
                              CdsTarHook hook, void *hookData, CdsTar **job,
                              const char **formatName);
// A copy of the component's payload folder (made, 0700, when create is set), or NULL.
char *CdsComponent_GetPayloadDir(CdsClient *client, CdsComponent *component, Bool create);
// Whether the payload is a regular file inside the payload folder; the payload must be a plain
// relative name (no "..", no link on the way). *path (optional) receives its path.
Bool CdsComponent_HasPayload(CdsClient *client, CdsComponent *component, char **path);
CdsResult CdsComponent_RemovePayloadDir(CdsClient *client, CdsComponent *component);
// Whether name is a relative path of plain components (no "", "." or "..").
Bool CdsUtil_IsPlainRelativePath(const char *name);
// Whether a component of rel below base (the last one too when includeLast) is a symbolic
// link already present.
Bool CdsUtil_LeadsThroughLink(const char *base, const char *rel, Bool includeLast);
// Frees the jobs of an aborted bulletin whose transfers the engine dropped without a hook
// call; jobs in a later stage clean up at their next hook call.
void CdsClientReleaseAbortedDownloads(CdsClient *client, const char *bulletinId);

Bool CdsUtil_IsDirWritable(const char *directory);
// CDS_SUCCESS when more than 1.5 times bytesNeeded is free for this user on directory's file
// system.
CdsResult CdsUtil_CheckFreeSpace(CdsClient *client, const char *directory, uint64 bytesNeeded);
CdsResult CdsUtil_GetFileSize(const char *path, uint64 *size);
// Removes the folder (and, when recursive, what it holds) without following links.
CdsResult CdsUtil_RemoveDirectory(const char *path, Bool recursive);
