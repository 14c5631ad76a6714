// The download client's interface: creating and freeing a client, its settings, connecting to a
// repository, the queries on bulletins and install states, abort, installation and the
// administrator right. Downloads are cdsPayload.h, the bulletin search cdsBulletin.h.
#pragma once

#include "cdsBulletin.h"

// A product the client knows the install key of (CdsClient_SetProducts).
typedef struct CdsProduct {
    char *productId;
    CdsInstallKey installKey;
} CdsProduct;

// NULL when an argument is missing, the version does not parse, or the engine, the package
// cache or the workspace's free space fails.
CdsClient *CdsClient_New(const char *product, const char *version, const char *hostDir,
                         const char *workspace, const CdsClientOps *ops);
void CdsClient_Free(CdsClient *client);

CdsResult CdsClient_SetSafeTempDir(CdsClient *client, const char *directory);
CdsResult CdsClient_SetCertificateFile(CdsClient *client, const char *path);
CdsResult CdsClient_SetVerifyCert(CdsClient *client, Bool verify);
CdsResult CdsClient_SetHttpDebug(CdsClient *client, Bool debug);
CdsResult CdsClient_SetLocale(CdsClient *client, const char *locale);
CdsResult CdsClient_SetProxy(CdsClient *client, const CdsProxy *proxy);
CdsResult CdsClient_SetProxyCredentials(CdsClient *client, const char *user, const char *password);
CdsResult CdsClient_SetAutoCleanup(CdsClient *client, Bool autoCleanup);
CdsResult CdsClient_SetMaxDownloads(CdsClient *client, unsigned count);
Bool CdsClient_GetAutoCleanup(CdsClient *client);
// A new record (CdsProxy_Free) of the proxy for url.
CdsResult CdsClient_GetProxyForURL(CdsClient *client, const char *url, CdsProxy **proxy);
// Copies count records into the product table (replacing it; none empties it).
CdsResult CdsClient_SetProducts(CdsClient *client, const CdsProduct *records, unsigned count);

// Forgets the bulletins and fetches them anew from url (NULL: the last repository). The
// outcome arrives once through the connected hook when CDS_SUCCESS is returned.
CdsResult CdsClient_Connect(CdsClient *client, const char *url, void *userData);

// The bulletins stay the client's.
CdsResult CdsClient_FindBulletin(CdsClient *client, const char *id, CdsBulletin **bulletin);
void CdsClient_FreeBulletinList(GList *list);
void CdsClient_ForEach(GList *list, GFunc function);

// The lowest install state of the bulletin's components.
CdsResult CdsClient_GetBulletinInstallState(CdsClient *client, CdsBulletin *bulletin,
                                            CdsInstallState *state);
CdsResult CdsClient_GetProductInstallState(CdsClient *client, const char *productId,
                                           const CdsVersion *version, uint32 build,
                                           CdsInstallState *state);

CdsResult CdsClient_AbortBulletin(CdsClient *client, CdsBulletin *bulletin, void *userData);
// Selects the transfers of the bulletin whose id is data.
Bool CdsClientAbortPredicate(CdsHttp *engine, void *hookData, void *data);

// Only bulletins whose index chain came over a verified channel are installed (else
// CDS_HTTP_CERTIFICATE_ERROR).
CdsResult CdsClientQueueBulletin(CdsClient *client, CdsBulletin *bulletin, void *userData,
                                 Bool run);
CdsResult CdsClient_InstallBulletin(CdsClient *client, CdsBulletin *bulletin, void *userData);
CdsResult CdsClient_InstallBulletins(CdsClient *client, GList *bulletins, void *userData);

CdsResult CdsClient_Authorize(CdsClient *client);
// Removes every unpacked payload folder; the last failure, or CDS_SUCCESS.
CdsResult CdsClient_CleanupCache(CdsClient *client);
