// The download client's shared records: result codes and enumerations with their names, the
// hook table, the client context, proxy records, the progress table, logging, temporary
// files and the process-wide start and end.
#pragma once

#include <stdarg.h>
#include <stdio.h>

// Before glib.h, whose MIN and MAX replace this header's without a warning.
#include "vm_basic_types.h"

#include <glib.h>

#include "cdsVersion.h"

typedef enum CdsResult {
    CDS_SUCCESS = 0,
    CDS_PROXY_CONFIGURATION_ERROR = 1,
    CDS_ARCHIVE_ERROR = 2,
    CDS_FILESYSTEM_ERROR = 3,
    CDS_FILESYSTEM_FULL_ERROR = 4,
    CDS_ARGUMENT_ERROR = 5,
    CDS_AUTHORIZATION_ERROR = 6,
    CDS_AUTHORIZATION_CANCEL_ERROR = 7,
    CDS_INVALID_SCHEMA_VERSION_ERROR = 8,
    CDS_METADATA_XML_ERROR = 9,
    CDS_VENDOR_XML_ERROR = 10,
    CDS_INSTALLER_ERROR = 11,
    CDS_SYSTEM_OUTDATED_ERROR = 12,
    CDS_PENDING_DOWNLOADS_ERROR = 13,
    CDS_PENDING_INSTALLS_ERROR = 14,
    CDS_UNKNOWN_PRODUCT_ERROR = 15,
    CDS_UNKNOWN_ERROR = 16,
    CDS_CLIENT_NOT_CONNECTED_ERROR = 17,
    CDS_CLIENT_ALREADY_CONNECTED_ERROR = 18,
    CDS_CLIENT_WORKSPACE_NOT_WRITABLE_ERROR = 19,
    CDS_HTTP_ERROR = 20,
    CDS_HTTP_TIMEOUT_ERROR = 21,
    CDS_HTTP_BAD_URL_ERROR = 22,
    CDS_HTTP_HOST_RESOLVE_ERROR = 23,
    CDS_HTTP_STATUS_ERROR = 24,
    CDS_HTTP_CONNECT_ERROR = 25,
    CDS_HTTP_CERTIFICATE_ERROR = 26,
    CDS_HTTP_NOT_FOUND_ERROR = 27,
    CDS_HTTP_UNAUTHORIZED_ERROR = 28,
    CDS_HTTP_FORBIDDEN_ERROR = 29,
    CDS_HTTP_PROXY_AUTHENTICATION_ERROR = 30,
    CDS_HTTP_SERVER_FAILURE_ERROR = 31,
    CDS_HTTP_CONNECTION_LOST_ERROR = 32,
    CDS_BULLETIN_ERROR = 33,
    CDS_BULLETIN_XML_ERROR = 34,
    CDS_BULLETIN_INSTALL_ERROR = 35,
    CDS_BULLETIN_DOWNLOAD_IN_PROGRESS_ERROR = 36,
    CDS_BULLETIN_INFO_ONLY_ERROR = 37,
    CDS_BULLETIN_UNAUTHORIZED_ERROR = 38,
    CDS_COMPONENT_ERROR = 39,
    CDS_COMPONENT_XML_ERROR = 40,
    CDS_COMPONENT_CHECKSUM_ERROR = 41,
    CDS_COMPONENT_SIZE_ERROR = 42,
    CDS_COMPONENT_CONTENT_ERROR = 43,
    CDS_COMPONENT_FORMAT_ERROR = 44,
    CDS_COMPONENT_PAYLOAD_NOT_FOUND_ERROR = 45,
} CdsResult;

typedef enum CdsProgress {
    CDS_PROGRESS_START = 0,
    CDS_PROGRESS_DOWNLOADING = 1,
    CDS_PROGRESS_DOWNLOADED = 2,
    CDS_PROGRESS_DOWNLOAD_FAILED = 3,
    CDS_PROGRESS_INSTALLING = 4,
    CDS_PROGRESS_INSTALLED = 5,
    CDS_PROGRESS_INSTALL_FAILED = 6,
    CDS_PROGRESS_ABORTED = 7,
    CDS_PROGRESS_WAITING = 8,
    CDS_PROGRESS_UNKNOWN = 9,
} CdsProgress;

typedef enum CdsInstallerState {
    CDS_INSTALLER_UNKNOWN = 0,
    CDS_INSTALLER_RUNNING = 1,
    CDS_INSTALLER_SUCCESS = 2,
    CDS_INSTALLER_FAILED = 3,
    CDS_INSTALLER_ALREADY_IN_USE = 4,
    CDS_INSTALLER_NOT_ADMIN = 5,
    CDS_INSTALLER_WOULD_DOWNGRADE = 6,
    CDS_INSTALLER_TERMINATED = 7,
} CdsInstallerState;

typedef enum CdsProxyType {
    CDS_PROXY_NONE = 0,
    CDS_PROXY_HTTP = 1,
    CDS_PROXY_SOCKS = 2,
} CdsProxyType;

typedef enum CdsLogLevel {
    CDS_LOG_DEBUG = 0,
    CDS_LOG_INFO = 1,
    CDS_LOG_WARNING = 2,
    CDS_LOG_ERROR = 3,
} CdsLogLevel;

// Ordered: a lower value means less is installed.
typedef enum CdsInstallState {
    CDS_INSTALLED_UNKNOWN = 0,
    CDS_INSTALLED_NONE = 1,
    CDS_INSTALLED_OLDER = 2,
    CDS_INSTALLED_MATCH = 3,
    CDS_INSTALLED_NEWER = 4,
} CdsInstallState;

typedef enum CdsChecksumType {
    CDS_CHECKSUM_NONE = 0,
    CDS_CHECKSUM_SHA1 = 1,
    CDS_CHECKSUM_SHA256 = 2,
    CDS_CHECKSUM_UNKNOWN = 3,
} CdsChecksumType;

const char *CdsResult_ToString(int value);
const char *CdsProgress_ToString(int value);
const char *CdsInstallerState_ToString(int value);
const char *CdsProxyType_ToString(int value);
const char *CdsLogLevel_ToString(int value);

typedef struct CdsClient CdsClient;
typedef struct CdsBulletin CdsBulletin;
typedef struct CdsProgressInfo CdsProgressInfo;
typedef struct CdsHttp CdsHttp;
typedef struct CdsPkgCache CdsPkgCache;

typedef void (*CdsLogFunc)(CdsLogLevel level, const char *fmt, va_list args);
typedef void (*CdsProgressFunc)(CdsClient *client, CdsBulletin *bulletin, CdsProgress kind,
                                const CdsProgressInfo *detail, void *userData);
typedef void (*CdsFdCallback)(void *data);
typedef Bool (*CdsAddFdFunc)(int fd, int direction, Bool isSocket, CdsFdCallback callback,
                             void *data);
typedef void (*CdsRemoveFdFunc)(int fd, int direction, Bool isSocket, CdsFdCallback callback,
                                void *data);
typedef void (*CdsTimerCallback)(void *data);
typedef Bool (*CdsAddTimerFunc)(uint64 delayUs, Bool periodic, CdsTimerCallback callback,
                                void *data);
typedef void (*CdsRemoveTimerFunc)(Bool periodic, CdsTimerCallback callback, void *data);
// Asks the user for proxy credentials; answer(user, password, answerData) gives them.
typedef void (*CdsAuthAnswerFunc)(const char *user, const char *password, void *answerData);
typedef void (*CdsAuthRequestFunc)(CdsAuthAnswerFunc answer, void *unused, void *answerData);
typedef void (*CdsConnectedFunc)(CdsClient *client, CdsResult state, void *userData);

// Descriptor directions of addFd and removeFd.
#define CDS_FD_READABLE 0
#define CDS_FD_WRITABLE 1

typedef struct CdsClientOps {
    CdsLogFunc log;
    CdsProgressFunc progress;
    CdsAddFdFunc addFd;
    CdsRemoveFdFunc removeFd;
    CdsAddTimerFunc addTimer;
    CdsRemoveTimerFunc removeTimer;
    CdsAuthRequestFunc authRequest;
    CdsConnectedFunc connected;
} CdsClientOps;

typedef struct CdsProxy {
    CdsProxyType type;
    char *host;
    int32 port;
    char *user;
    char *password;
} CdsProxy;

// The last progress kind reported for each bulletin id.
typedef struct CdsProgressTable {
    CdsProgressFunc progress;
    GHashTable *map;  // bulletin id -> CdsProgress, both owned by the map
} CdsProgressTable;

struct CdsClient {
    CdsResult state;
    uint32 pendingSteps;
    GList *vendorList;
    GList *metadataList;
    char *product;
    CdsVersion version;
    uint32 build;
    char *repositoryURL;
    GList *bulletins;  // CdsBulletin *, owned
    char *hostDir;
    char *workspace;
    char *safeTmpDir;
    char *locale;
    GList *installQueue;
    GList *processes;  // CdsProcess *, the installer watches in place
    GList *products;
    CdsProgressTable *progressTable;
    GHashTable *progressMap;
    Bool autoCleanup;
    CdsHttp *http;
    CdsLogFunc log;
    CdsAddFdFunc addFd;
    CdsRemoveFdFunc removeFd;
    CdsAddTimerFunc addTimer;
    CdsRemoveTimerFunc removeTimer;
    CdsAuthRequestFunc authRequest;
    CdsConnectedFunc connected;
    void *connectData;
    CdsPkgCache *pkgCache;
    void *authorization;
    // The repository index download of a connect while its step runs, and whether it goes
    // over a verified channel.
    char *indexPath;
    FILE *indexFile;
    Bool indexAuthenticated;
};

void CdsClientLog(CdsLogFunc log, CdsLogLevel level, const char *fmt, ...) PRINTF_DECL(3, 4);

CdsProgressTable *CdsProgressTable_New(CdsProgressFunc progress, GHashTable *map);
// Frees the table and hands its map to the caller.
GHashTable *CdsProgressTable_Free(CdsProgressTable *table);
void CdsProgressTable_Report(CdsProgressTable *table, CdsClient *client, CdsBulletin *bulletin,
                             CdsProgress kind, const CdsProgressInfo *detail, void *userData);
CdsProgress CdsProgressTable_Lookup(const CdsProgressTable *table, const char *bulletinId);

CdsProxy *CdsProxy_New(CdsProxyType type, const char *host, int32 port, const char *user,
                       const char *password);
void CdsProxy_Free(CdsProxy *proxy);

// A new folder "cdstmp_<6 random characters>" in directory, made by this call for this user
// alone (0700); NULL when none could be made.
char *CdsUtil_MakeTempDir(const char *directory);
// A new file of this user only (0600) under such a name, opened for writing; never reuses
// an existing name or follows a link. *path (optional) receives the name on success.
FILE *CdsUtil_OpenTempFile(const char *directory, char **path);

void CdsClient_GlobalInit(void);
void CdsClient_GlobalCleanup(void);
// The process-wide use count of the start and end (for tests).
unsigned CdsClient_GlobalUseCount(void);
