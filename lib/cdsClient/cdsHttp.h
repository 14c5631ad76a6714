// The HTTP transfer engine: any number of downloads into open files over one libcurl multi
// handle, driven by the client's descriptor and timer hooks, with a limit on how many run at
// once. Only http and https are spoken (and file:// for a file:// URL); at most 10 redirects
// are followed, never from https to http; every body is bounded.
#pragma once

#include "cdsClient.h"

typedef struct CdsHttpTransfer CdsHttpTransfer;

// Given to the hook: the output file (the starter's), the result and the HTTP status (0 until
// the end; -1 when none could be read; the CONNECT status for a failed transfer).
typedef struct CdsHttpStatus {
    FILE *output;
    CdsResult result;
    long httpStatus;
} CdsHttpStatus;

// Transfer hook kinds.
#define CDS_HTTP_STARTED 1
#define CDS_HTTP_PROGRESS 2
#define CDS_HTTP_FINISHED 3
#define CDS_HTTP_FAILED 4

typedef void (*CdsHttpHook)(CdsHttp *engine, CdsHttpStatus *status, int kind, int percent,
                            void *data);
typedef Bool (*CdsHttpPredicate)(CdsHttp *engine, void *hookData, void *data);

CdsHttp *CdsHttp_New(CdsClient *client);
void CdsHttp_Free(CdsHttp *engine);

// Bounded by the index setting: a longer body fails with CDS_HTTP_ERROR.
CdsResult CdsHttp_StartTransfer(CdsHttp *engine, const char *url, CdsHttpHook hook, void *data,
                                FILE *output);
// A body longer than maxBytes (0: the index setting) fails with overLimit.
CdsResult CdsHttp_StartBoundedTransfer(CdsHttp *engine, const char *url, CdsHttpHook hook,
                                       void *data, FILE *output, uint64 maxBytes,
                                       CdsResult overLimit);
CdsResult CdsHttp_AbortTransfers(CdsHttp *engine, CdsHttpPredicate predicate, void *data);
CdsHttpStatus *CdsHttp_FindActiveTransfer(CdsHttp *engine, CdsHttpPredicate predicate, void *data);
unsigned CdsHttp_GetActiveCount(CdsHttp *engine);

// Whether a fetch of url proves where its bytes came from: a file:// URL, or https with the
// peer's certificate verified.
Bool CdsHttp_IsAuthenticatedUrl(CdsHttp *engine, const char *url);

CdsResult CdsHttp_SetCertificateFile(CdsHttp *engine, const char *path);
CdsResult CdsHttp_SetVerifyCert(CdsHttp *engine, Bool verify);
CdsResult CdsHttp_SetDebug(CdsHttp *engine, Bool debug);
CdsResult CdsHttp_SetMaxRunning(CdsHttp *engine, unsigned limit);
CdsResult CdsHttp_SetProxy(CdsHttp *engine, const CdsProxy *proxy);
CdsResult CdsHttp_SetProxyCredentials(CdsHttp *engine, const char *user, const char *password);

// A new record (CdsProxy_Free) for url: the fixed proxy, a cached answer or a detection.
CdsResult CdsHttp_GetProxyForURL(CdsHttp *engine, const char *url, CdsProxy **proxy);
// "ombrix-<product>/<version> (CDS 1.0; <system>)"
char *CdsHttp_BuildUserAgent(const char *product, const CdsVersion *version);
