// Names, logging, the progress table, proxy records, temporary files and the process-wide
// start and end of the download client.
#include "cdsClient.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "cdsBulletin.h"

namespace {

struct EnumName {
    int value;
    const char *name;
};

const char kUnknownEnum[] = "(unknown enum value)";

template <size_t N>
const char *NameOf(const EnumName (&table)[N], int value)
{
    for (const EnumName &entry : table) {
        if (entry.value == value) {
            return entry.name;
        }
    }
    return kUnknownEnum;
}

#define CDS_NAME(v) \
    {               \
        v, #v       \
    }

const EnumName kResultNames[] = {
    CDS_NAME(CDS_SUCCESS),
    CDS_NAME(CDS_PROXY_CONFIGURATION_ERROR),
    CDS_NAME(CDS_ARCHIVE_ERROR),
    CDS_NAME(CDS_FILESYSTEM_ERROR),
    CDS_NAME(CDS_FILESYSTEM_FULL_ERROR),
    CDS_NAME(CDS_ARGUMENT_ERROR),
    CDS_NAME(CDS_AUTHORIZATION_ERROR),
    CDS_NAME(CDS_AUTHORIZATION_CANCEL_ERROR),
    CDS_NAME(CDS_INVALID_SCHEMA_VERSION_ERROR),
    CDS_NAME(CDS_METADATA_XML_ERROR),
    CDS_NAME(CDS_VENDOR_XML_ERROR),
    CDS_NAME(CDS_INSTALLER_ERROR),
    CDS_NAME(CDS_SYSTEM_OUTDATED_ERROR),
    CDS_NAME(CDS_PENDING_DOWNLOADS_ERROR),
    CDS_NAME(CDS_PENDING_INSTALLS_ERROR),
    CDS_NAME(CDS_UNKNOWN_PRODUCT_ERROR),
    CDS_NAME(CDS_UNKNOWN_ERROR),
    CDS_NAME(CDS_CLIENT_NOT_CONNECTED_ERROR),
    CDS_NAME(CDS_CLIENT_ALREADY_CONNECTED_ERROR),
    CDS_NAME(CDS_CLIENT_WORKSPACE_NOT_WRITABLE_ERROR),
    CDS_NAME(CDS_HTTP_ERROR),
    CDS_NAME(CDS_HTTP_TIMEOUT_ERROR),
    CDS_NAME(CDS_HTTP_BAD_URL_ERROR),
    CDS_NAME(CDS_HTTP_HOST_RESOLVE_ERROR),
    CDS_NAME(CDS_HTTP_STATUS_ERROR),
    CDS_NAME(CDS_HTTP_CONNECT_ERROR),
    CDS_NAME(CDS_HTTP_CERTIFICATE_ERROR),
    CDS_NAME(CDS_HTTP_NOT_FOUND_ERROR),
    CDS_NAME(CDS_HTTP_UNAUTHORIZED_ERROR),
    CDS_NAME(CDS_HTTP_FORBIDDEN_ERROR),
    CDS_NAME(CDS_HTTP_PROXY_AUTHENTICATION_ERROR),
    CDS_NAME(CDS_HTTP_SERVER_FAILURE_ERROR),
    CDS_NAME(CDS_HTTP_CONNECTION_LOST_ERROR),
    CDS_NAME(CDS_BULLETIN_ERROR),
    CDS_NAME(CDS_BULLETIN_XML_ERROR),
    CDS_NAME(CDS_BULLETIN_INSTALL_ERROR),
    CDS_NAME(CDS_BULLETIN_DOWNLOAD_IN_PROGRESS_ERROR),
    CDS_NAME(CDS_BULLETIN_INFO_ONLY_ERROR),
    CDS_NAME(CDS_BULLETIN_UNAUTHORIZED_ERROR),
    CDS_NAME(CDS_COMPONENT_ERROR),
    CDS_NAME(CDS_COMPONENT_XML_ERROR),
    CDS_NAME(CDS_COMPONENT_CHECKSUM_ERROR),
    CDS_NAME(CDS_COMPONENT_SIZE_ERROR),
    CDS_NAME(CDS_COMPONENT_CONTENT_ERROR),
    CDS_NAME(CDS_COMPONENT_FORMAT_ERROR),
    CDS_NAME(CDS_COMPONENT_PAYLOAD_NOT_FOUND_ERROR),
};

const EnumName kProgressNames[] = {
    CDS_NAME(CDS_PROGRESS_START),          CDS_NAME(CDS_PROGRESS_DOWNLOADING),
    CDS_NAME(CDS_PROGRESS_DOWNLOADED),     CDS_NAME(CDS_PROGRESS_DOWNLOAD_FAILED),
    CDS_NAME(CDS_PROGRESS_INSTALLING),     CDS_NAME(CDS_PROGRESS_INSTALLED),
    CDS_NAME(CDS_PROGRESS_INSTALL_FAILED), CDS_NAME(CDS_PROGRESS_ABORTED),
    CDS_NAME(CDS_PROGRESS_WAITING),        CDS_NAME(CDS_PROGRESS_UNKNOWN),
};

const EnumName kInstallerStateNames[] = {
    CDS_NAME(CDS_INSTALLER_UNKNOWN),         CDS_NAME(CDS_INSTALLER_RUNNING),
    CDS_NAME(CDS_INSTALLER_SUCCESS),         CDS_NAME(CDS_INSTALLER_FAILED),
    CDS_NAME(CDS_INSTALLER_ALREADY_IN_USE),  CDS_NAME(CDS_INSTALLER_NOT_ADMIN),
    CDS_NAME(CDS_INSTALLER_WOULD_DOWNGRADE), CDS_NAME(CDS_INSTALLER_TERMINATED),
};

const EnumName kProxyTypeNames[] = {
    CDS_NAME(CDS_PROXY_NONE),
    CDS_NAME(CDS_PROXY_HTTP),
    CDS_NAME(CDS_PROXY_SOCKS),
};

const EnumName kLogLevelNames[] = {
    {CDS_LOG_DEBUG, "DEBUG"},
    {CDS_LOG_INFO, "INFO"},
    {CDS_LOG_WARNING, "WARNING"},
    {CDS_LOG_ERROR, "ERROR"},
};

unsigned globalUseCount = 0;

}  // namespace

const char *CdsResult_ToString(int value)
{
    return NameOf(kResultNames, value);
}
const char *CdsProgress_ToString(int value)
{
    return NameOf(kProgressNames, value);
}
const char *CdsInstallerState_ToString(int value)
{
    return NameOf(kInstallerStateNames, value);
}
const char *CdsProxyType_ToString(int value)
{
    return NameOf(kProxyTypeNames, value);
}
const char *CdsLogLevel_ToString(int value)
{
    return NameOf(kLogLevelNames, value);
}

void CdsClientLog(CdsLogFunc log, CdsLogLevel level, const char *fmt, ...)
{
    if (log == NULL) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    log(level, fmt, args);
    va_end(args);
}

CdsProgressTable *CdsProgressTable_New(CdsProgressFunc progress, GHashTable *map)
{
    CdsProgressTable *table = g_new0(CdsProgressTable, 1);
    table->progress = progress;
    table->map = map != NULL ? map : g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    return table;
}

GHashTable *CdsProgressTable_Free(CdsProgressTable *table)
{
    if (table == NULL) {
        return NULL;
    }
    GHashTable *map = table->map;
    g_free(table);
    return map;
}

void CdsProgressTable_Report(CdsProgressTable *table, CdsClient *client, CdsBulletin *bulletin,
                             CdsProgress kind, const CdsProgressInfo *detail, void *userData)
{
    if (bulletin != NULL && bulletin->id != NULL) {
        g_hash_table_replace(table->map, g_strdup(bulletin->id), g_memdup2(&kind, sizeof kind));
    }
    if (table->progress != NULL) {
        table->progress(client, bulletin, kind, detail, userData);
    }
}

CdsProgress CdsProgressTable_Lookup(const CdsProgressTable *table, const char *bulletinId)
{
    const CdsProgress *kind =
        bulletinId == NULL ? NULL
                           : (const CdsProgress *)g_hash_table_lookup(table->map, bulletinId);
    return kind != NULL ? *kind : CDS_PROGRESS_UNKNOWN;
}

CdsProxy *CdsProxy_New(CdsProxyType type, const char *host, int32 port, const char *user,
                       const char *password)
{
    CdsProxy *proxy = g_new0(CdsProxy, 1);
    proxy->type = type;
    proxy->host = g_strdup(host);
    proxy->port = port;
    proxy->user = g_strdup(user);
    proxy->password = g_strdup(password);
    return proxy;
}

void CdsProxy_Free(CdsProxy *proxy)
{
    if (proxy == NULL) {
        return;
    }
    g_free(proxy->host);
    g_free(proxy->user);
    if (proxy->password != NULL) {
        memset(proxy->password, 0, strlen(proxy->password));
        g_free(proxy->password);
    }
    g_free(proxy);
}

static char *TempNameFor(const char *directory, uint32 n)
{
    char *name = g_strdup_printf("cdstmp_%d_%d", (int)getpid(), (int32)n);
    char *path = g_build_filename(directory, name, NULL);
    g_free(name);
    return path;
}

char *CdsUtil_MakeTempDir(const char *directory)
{
    // mkdtemp makes the folder (0700) or fails: a name somebody else took is never used.
    char *path = g_build_filename(directory, "cdstmp_XXXXXX", NULL);
    if (mkdtemp(path) == NULL) {
        g_free(path);
        return NULL;
    }
    return path;
}

// Made with O_EXCL: a name taken (or a link planted) between the look and the open moves on to
// the next counter instead of writing through someone else's file.
FILE *CdsUtil_OpenTempFile(const char *directory, char **pathOut)
{
    for (uint32 n = 0; n < 4294967295u; n++) {
        char *path = TempNameFor(directory, n);
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            g_free(path);
            if (errno == EEXIST) {
                continue;
            }
            return NULL;
        }
        FILE *file = fdopen(fd, "wb");
        if (file == NULL) {
            close(fd);
            unlink(path);
            g_free(path);
            return NULL;
        }
        if (pathOut != NULL) {
            *pathOut = path;
        } else {
            g_free(path);
        }
        return file;
    }
    return NULL;
}

void CdsClient_GlobalInit(void)
{
    if (globalUseCount++ == 0) {
        curl_global_init(CURL_GLOBAL_ALL);
        OpenSSL_add_all_digests();
    }
}

void CdsClient_GlobalCleanup(void)
{
    if (globalUseCount == 0) {
        return;
    }
    if (--globalUseCount == 0) {
        curl_global_cleanup();
    }
}

unsigned CdsClient_GlobalUseCount(void)
{
    return globalUseCount;
}
