// The transfer engine over libcurl's multi-socket interface.
#include "cdsHttp.h"

#include <strings.h>

#include <curl/curl.h>

#include "cdsClientInt.h"
#include "cdsProxy.h"
#include "gestalt.h"
#include "http.h"

struct CdsHttpTransfer {
    CdsHttp *engine;
    int progressState;
    char *url;
    CURL *easy;
    int16 lastPercent;
    CdsHttpStatus status;
    CdsHttpHook hook;
    void *data;
    uint64 received;
    uint64 maxBytes;
    CdsResult overLimit;
    Bool overflowed;
};

struct CdsProxyCacheEntry {
    char *host;
    Bool https;
    CdsProxy *proxy;
};

struct CdsHttp {
    CdsClient *client;
    CURLM *multi;
    int running;
    GPtrArray *queued;
    GPtrArray *active;
    char *certificateFile;
    char *userAgent;
    Bool verifyCert;
    Bool debug;
    GList *proxyCache;
    CdsProxy *fixedProxy;
    char *proxyUser;
    char *proxyPassword;
    unsigned maxRunning;
};

namespace {

struct SocketRecord {
    curl_socket_t fd;
    GArray *directions;  // int
    CdsHttp *engine;
};

Bool HasPrefix(const char *url, const char *prefix)
{
    return g_ascii_strncasecmp(url, prefix, strlen(prefix)) == 0;
}

CdsProxy *CopyProxy(const CdsProxy *p)
{
    return CdsProxy_New(p->type, p->host, p->port, p->user, p->password);
}

const char *ProxyWord(int type)
{
    return type == CDS_PROXY_NONE    ? "NONE"
           : type == CDS_PROXY_HTTP  ? "HTTP"
           : type == CDS_PROXY_SOCKS ? "SOCKS"
                                     : "INVALID";
}

}  // namespace

static void CdsHttpPerform(CdsHttp *engine, curl_socket_t fd);
static void CdsHttpStartQueued(CdsHttp *engine);
static void CdsHttpOnTimer(void *data);

static void CdsHttpLogDebug(CdsHttp *engine, const char *fmt, ...) PRINTF_DECL(2, 3);
static void CdsHttpLogDebug(CdsHttp *engine, const char *fmt, ...)
{
    if (engine->client->log == NULL) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    engine->client->log(CDS_LOG_DEBUG, fmt, args);
    va_end(args);
}

char *CdsHttp_BuildUserAgent(const char *product, const CdsVersion *version)
{
    int32 major, minor, bugFix;
    char *system;
    if (Gestalt(gestaltSystemVersionMajor, &major) == noErr &&
        Gestalt(gestaltSystemVersionMinor, &minor) == noErr &&
        Gestalt(gestaltSystemVersionBugFix, &bugFix) == noErr) {
        system = g_strdup_printf("Mac OS X v%ld.%ld.%ld", (long)major, (long)minor, (long)bugFix);
    } else {
        system = g_strdup("Mac OS (unknown)");
    }
    char *agent =
        g_strdup_printf("ombrix-%s/%ld.%ld.%ld (CDS %s; %s)", product, (long)version->major,
                        (long)version->minor, (long)version->patch, "1.0", system);
    g_free(system);
    return agent;
}

// The removeFd calls undoing every direction registered for the socket.
static void CdsHttpOnSocketReady(void *data);
static void UnregisterSocket(SocketRecord *record)
{
    CdsHttp *engine = record->engine;
    for (guint i = 0; i < record->directions->len; i++) {
        int direction = g_array_index(record->directions, int, i);
        if (engine->debug) {
            CdsHttpLogDebug(engine, "Unregister %s for fd %d", direction == 0 ? "READ" : "WRITE",
                            (int)record->fd);
        }
        engine->client->removeFd(record->fd, direction, TRUE, CdsHttpOnSocketReady, record);
    }
    g_array_set_size(record->directions, 0);
}

static void RegisterSocket(SocketRecord *record, int direction)
{
    CdsHttp *engine = record->engine;
    if (engine->debug) {
        CdsHttpLogDebug(engine, "Register %s for fd %d", direction == 0 ? "READ" : "WRITE",
                        (int)record->fd);
    }
    if (engine->client->addFd(record->fd, direction, TRUE, CdsHttpOnSocketReady, record)) {
        g_array_append_val(record->directions, direction);
    }
}

static int CdsHttpSocketFunction(CURL *, curl_socket_t fd, int what, void *data, void *socketData)
{
    CdsHttp *engine = (CdsHttp *)data;
    SocketRecord *record = (SocketRecord *)socketData;
    if (what == CURL_POLL_REMOVE) {
        if (record != NULL) {
            UnregisterSocket(record);
            g_array_free(record->directions, TRUE);
            g_free(record);
            curl_multi_assign(engine->multi, fd, NULL);
        }
        return 0;
    }
    if (record != NULL) {
        UnregisterSocket(record);
    } else {
        record = g_new0(SocketRecord, 1);
        record->fd = fd;
        record->engine = engine;
        record->directions = g_array_new(FALSE, FALSE, sizeof(int));
        curl_multi_assign(engine->multi, fd, record);
    }
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) {
        RegisterSocket(record, CDS_FD_READABLE);
    }
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) {
        RegisterSocket(record, CDS_FD_WRITABLE);
    }
    return 0;
}

static void CdsHttpOnSocketReady(void *data)
{
    SocketRecord *record = (SocketRecord *)data;
    CdsHttp *engine = record->engine;
    if (engine->debug) {
        CdsHttpLogDebug(engine, "Callback on fd %d", (int)record->fd);
    }
    CdsHttpPerform(engine, record->fd);
}

static int CdsHttpTimerFunction(CURLM *, long timeoutMs, void *data)
{
    CdsHttp *engine = (CdsHttp *)data;
    engine->client->removeTimer(FALSE, CdsHttpOnTimer, engine);
    // libcurl refuses to be driven from inside its own callback: a time-out due now runs from
    // the loop at once instead.
    long delayMs = timeoutMs < 0 ? 25 : timeoutMs;
    if (engine->debug) {
        CdsHttpLogDebug(engine, "HTTP debug: registering new timeout = %ld ms", delayMs);
    }
    engine->client->addTimer((uint64)delayMs * 1000, FALSE, CdsHttpOnTimer, engine);
    return 0;
}

static void CdsHttpOnTimer(void *data)
{
    CdsHttp *engine = (CdsHttp *)data;
    if (engine->debug) {
        CdsHttpLogDebug(engine, "HTTP debug: timer fired and invalidated!");
    }
    CdsHttpPerform(engine, CURL_SOCKET_TIMEOUT);
}

CdsHttp *CdsHttp_New(CdsClient *client)
{
    CdsHttp *engine = g_new0(CdsHttp, 1);
    engine->client = client;
    engine->multi = curl_multi_init();
    if (engine->multi == NULL) {
        g_free(engine);
        return NULL;
    }
    engine->maxRunning = 4;
    if (curl_multi_setopt(engine->multi, CURLMOPT_SOCKETFUNCTION, CdsHttpSocketFunction) ||
        curl_multi_setopt(engine->multi, CURLMOPT_SOCKETDATA, engine) ||
        curl_multi_setopt(engine->multi, CURLMOPT_TIMERFUNCTION, CdsHttpTimerFunction) ||
        curl_multi_setopt(engine->multi, CURLMOPT_TIMERDATA, engine)) {
        curl_multi_cleanup(engine->multi);
        g_free(engine);
        return NULL;
    }
    engine->queued = g_ptr_array_new();
    engine->active = g_ptr_array_new();
    engine->userAgent = CdsHttp_BuildUserAgent(client->product, &client->version);
    CdsClientLog(client->log, CDS_LOG_DEBUG, "User-agent string: %s", engine->userAgent);
    return engine;
}

static void FreeTransfer(CdsHttpTransfer *transfer)
{
    curl_easy_cleanup(transfer->easy);
    g_free(transfer->url);
    g_free(transfer);
}

static void FreeCacheEntry(gpointer data)
{
    CdsProxyCacheEntry *entry = (CdsProxyCacheEntry *)data;
    g_free(entry->host);
    CdsProxy_Free(entry->proxy);
    g_free(entry);
}

void CdsHttp_Free(CdsHttp *engine)
{
    if (engine == NULL) {
        return;
    }
    if (engine->active->len > 0) {
        CdsClientLog(engine->client->log, CDS_LOG_WARNING, "Aborting %d active transfer(s)",
                     (int)engine->active->len);
    }
    for (guint i = 0; i < engine->active->len; i++) {
        CdsHttpTransfer *transfer = (CdsHttpTransfer *)engine->active->pdata[i];
        curl_multi_remove_handle(engine->multi, transfer->easy);
        FreeTransfer(transfer);
    }
    for (guint i = 0; i < engine->queued->len; i++) {
        FreeTransfer((CdsHttpTransfer *)engine->queued->pdata[i]);
    }
    g_ptr_array_free(engine->active, TRUE);
    g_ptr_array_free(engine->queued, TRUE);
    g_list_free_full(engine->proxyCache, FreeCacheEntry);
    curl_multi_cleanup(engine->multi);
    engine->client->removeTimer(FALSE, CdsHttpOnTimer, engine);
    CdsProxy_Free(engine->fixedProxy);
    g_free(engine->certificateFile);
    g_free(engine->userAgent);
    g_free(engine->proxyUser);
    if (engine->proxyPassword != NULL) {
        memset(engine->proxyPassword, 0, strlen(engine->proxyPassword));
    }
    g_free(engine->proxyPassword);
    g_free(engine);
}

static bool SameKey(const CdsProxyCacheEntry *entry, const char *host, Bool https)
{
    return entry->https == https && g_strcmp0(entry->host, host) == 0;
}

static void CdsHttpForgetProxy(CdsHttp *engine, const char *url)
{
    char *host = CdsUtil_HostFromURL(url);
    Bool https = HasPrefix(url, "https://");
    for (GList *l = engine->proxyCache; l != NULL; l = l->next) {
        if (SameKey((CdsProxyCacheEntry *)l->data, host, https)) {
            FreeCacheEntry(l->data);
            engine->proxyCache = g_list_delete_link(engine->proxyCache, l);
            break;
        }
    }
    g_free(host);
}

static void CdsHttpCacheProxy(CdsHttp *engine, const char *url, const CdsProxy *proxy)
{
    CdsHttpForgetProxy(engine, url);
    CdsProxyCacheEntry *entry = g_new0(CdsProxyCacheEntry, 1);
    entry->host = CdsUtil_HostFromURL(url);
    entry->https = HasPrefix(url, "https://");
    entry->proxy = CopyProxy(proxy);
    engine->proxyCache = g_list_append(engine->proxyCache, entry);
}

CdsResult CdsHttp_GetProxyForURL(CdsHttp *engine, const char *url, CdsProxy **proxy)
{
    if (engine->fixedProxy != NULL) {
        *proxy = CopyProxy(engine->fixedProxy);
        return CDS_SUCCESS;
    }
    char *host = CdsUtil_HostFromURL(url);
    Bool https = HasPrefix(url, "https://");
    for (GList *l = engine->proxyCache; l != NULL; l = l->next) {
        CdsProxyCacheEntry *entry = (CdsProxyCacheEntry *)l->data;
        if (SameKey(entry, host, https)) {
            g_free(host);
            *proxy = CopyProxy(entry->proxy);
            return CDS_SUCCESS;
        }
    }
    g_free(host);
    CdsProxy *detected = NULL;
    CdsResult result = CdsProxy_DetectForURL(engine->client, url, &detected);
    if (result != CDS_SUCCESS) {
        return result;
    }
    CdsHttpCacheProxy(engine, url, detected);
    *proxy = detected;
    return CDS_SUCCESS;
}

static size_t CdsHttpWriteFunction(char *bytes, size_t size, size_t count, void *data)
{
    CdsHttpTransfer *transfer = (CdsHttpTransfer *)data;
    size_t length = size * count;
    if (transfer->received + length > transfer->maxBytes) {
        transfer->overflowed = TRUE;
        return 0;
    }
    transfer->received += length;
    return fwrite(bytes, 1, length, transfer->status.output);
}

static int CdsHttpProgressFunction(void *data, curl_off_t total, curl_off_t now, curl_off_t,
                                   curl_off_t)
{
    CdsHttpTransfer *transfer = (CdsHttpTransfer *)data;
    int percent = total > 0 ? (int)((uint64)now * 100 / (uint64)total) : 0;
    int kind = transfer->progressState == 0 ? CDS_HTTP_STARTED : CDS_HTTP_PROGRESS;
    if (percent > transfer->lastPercent) {
        transfer->hook(transfer->engine, &transfer->status, kind, percent, transfer->data);
    }
    transfer->progressState = kind;
    transfer->lastPercent = (int16)percent;
    return 0;
}

static int CdsHttpDebugFunction(CURL *, curl_infotype type, char *text, size_t size, void *data)
{
    CdsHttp *engine = (CdsHttp *)data;
    if (type == CURLINFO_TEXT) {
        std::string line(text, size > 0 ? size - 1 : 0);
        CdsHttpLogDebug(engine, "cURL debug: %s", line.c_str());
    } else if (type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN ||
               type == CURLINFO_SSL_DATA_IN) {
        CdsHttpLogDebug(engine, "cURL debug: Data received, %d bytes", (int)size);
    } else {
        CdsHttpLogDebug(engine, "cURL debug: Data sent, %d bytes", (int)size);
    }
    return 0;
}

// The proxy of step 3 of a start: detected, or none with the failure cached.
static CdsProxy *ChooseProxy(CdsHttp *engine, const char *url)
{
    if (HasPrefix(url, "file://")) {
        return NULL;
    }
    CdsProxy *proxy = NULL;
    std::string safeUrl = CdsRedactedUrl(url);
    if (CdsHttp_GetProxyForURL(engine, url, &proxy) != CDS_SUCCESS) {
        CdsProxy none = {CDS_PROXY_NONE, NULL, 0, NULL, NULL};
        CdsHttpCacheProxy(engine, url, &none);
        CdsClientLog(engine->client->log, CDS_LOG_WARNING,
                     "Could not automatically detect a proxy for %s. Assuming none.",
                     safeUrl.c_str());
        return NULL;
    }
    CdsClientLog(engine->client->log, CDS_LOG_INFO, "Using %s proxy %s:%d for %s.",
                 ProxyWord(proxy->type), proxy->host != NULL ? proxy->host : "(null)", proxy->port,
                 safeUrl.c_str());
    return proxy;
}

// Every option of steps 2 to 7; FALSE when libcurl refused one that matters.
static bool SetUpHandle(CdsHttp *engine, CdsHttpTransfer *transfer)
{
    CURL *easy = transfer->easy;
    const char *url = transfer->url;
    bool isFile = HasPrefix(url, "file://");
    bool isHttps = HasPrefix(url, "https://");
    bool ok =
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, CdsClientConnectTimeout()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, CdsClientLowSpeedTime()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, (long)HTTP_MAX_REDIRECTS) == CURLE_OK &&
        // Only the web protocols, and a redirect never leaves https.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, isFile ? "file" : "http,https") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, isHttps ? "https" : "http,https") ==
            CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_USERAGENT, engine->userAgent) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_URL, url) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY) == CURLE_OK;
    if (ok && engine->debug) {
        ok = curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, CdsHttpDebugFunction) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_DEBUGDATA, engine) == CURLE_OK;
    }
    if (!ok) {
        return false;
    }

    CdsProxy *proxy = ChooseProxy(engine, url);
    const char *user = NULL;
    const char *password = NULL;
    if (engine->proxyUser != NULL && engine->proxyPassword != NULL) {
        user = engine->proxyUser;
        password = engine->proxyPassword;
    } else if (proxy != NULL && proxy->user != NULL && proxy->password != NULL) {
        user = proxy->user;
        password = proxy->password;
    }
    if (user != NULL) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, user);
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, password);
    }
    if (proxy != NULL && (proxy->type == CDS_PROXY_HTTP || proxy->type == CDS_PROXY_SOCKS)) {
        long type = proxy->type == CDS_PROXY_HTTP ? CURLPROXY_HTTP
                    : user != NULL                ? CURLPROXY_SOCKS5
                                                  : CURLPROXY_SOCKS4;
        ok = curl_easy_setopt(easy, CURLOPT_PROXY, proxy->host) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_PROXYPORT, (long)proxy->port) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_PROXYTYPE, type) == CURLE_OK;
    } else if (!isFile) {
        // Direct: libcurl must not take a proxy from the environment behind our back.
        ok = curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK;
    }
    CdsProxy_Free(proxy);

    if (ok && isHttps && engine->certificateFile != NULL) {
        CdsClientLog(engine->client->log, CDS_LOG_DEBUG, "Using certificate %s for URL %s",
                     engine->certificateFile, CdsRedactedUrl(url).c_str());
        ok = curl_easy_setopt(easy, CURLOPT_CAINFO, engine->certificateFile) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, engine->verifyCert ? 1L : 0L) ==
                 CURLE_OK;
    }
    return ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CdsHttpWriteFunction) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, CdsHttpProgressFunction) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer) == CURLE_OK;
}

static void Activate(CdsHttp *engine, CdsHttpTransfer *transfer)
{
    g_ptr_array_add(engine->active, transfer);
    if (curl_multi_add_handle(engine->multi, transfer->easy) == CURLM_OK &&
        HasPrefix(transfer->url, "file://")) {
        CdsHttpPerform(engine, CURL_SOCKET_TIMEOUT);
    }
}

CdsResult CdsHttp_StartBoundedTransfer(CdsHttp *engine, const char *url, CdsHttpHook hook,
                                       void *data, FILE *output, uint64 maxBytes,
                                       CdsResult overLimit)
{
    CdsHttpTransfer *transfer = g_new0(CdsHttpTransfer, 1);
    transfer->engine = engine;
    transfer->url = g_strdup(url);
    transfer->lastPercent = -1;
    transfer->status.output = output;
    transfer->hook = hook;
    transfer->data = data;
    transfer->maxBytes = maxBytes != 0 ? maxBytes : CdsClientIndexLimit();
    transfer->overLimit = overLimit;
    transfer->easy = curl_easy_init();
    if (transfer->easy == NULL) {
        CdsClientLog(engine->client->log, CDS_LOG_ERROR, "Failed to create CURL handle");
        FreeTransfer(transfer);
        return CDS_HTTP_ERROR;
    }
    if (!SetUpHandle(engine, transfer)) {
        FreeTransfer(transfer);
        return CDS_HTTP_ERROR;
    }
    CdsClientLog(engine->client->log, CDS_LOG_DEBUG, "Starting a non-blocking transfer");
    if (engine->maxRunning != 0 && engine->active->len >= engine->maxRunning) {
        CdsClientLog(engine->client->log, CDS_LOG_INFO,
                     "Deferring download (currently running DLs: %d/%d)", (int)engine->active->len,
                     (int)engine->maxRunning);
        g_ptr_array_add(engine->queued, transfer);
        return CDS_SUCCESS;
    }
    CdsClientLog(engine->client->log, CDS_LOG_DEBUG,
                 "Beginning transfer now (currently running DLs: %d/%d)", (int)engine->active->len,
                 (int)engine->maxRunning);
    Activate(engine, transfer);
    return CDS_SUCCESS;
}

CdsResult CdsHttp_StartTransfer(CdsHttp *engine, const char *url, CdsHttpHook hook, void *data,
                                FILE *output)
{
    return CdsHttp_StartBoundedTransfer(engine, url, hook, data, output, 0, CDS_HTTP_ERROR);
}

static CdsResult JudgeStatus(CdsHttp *engine, long status)
{
    if (status >= 200 && status <= 299) {
        return CDS_SUCCESS;
    }
    CdsClientLog(engine->client->log, CDS_LOG_ERROR, "HTTP error %d received!", (int)status);
    switch (status) {
        case 401:
            return CDS_HTTP_UNAUTHORIZED_ERROR;
        case 403:
            return CDS_HTTP_FORBIDDEN_ERROR;
        case 404:
            return CDS_HTTP_NOT_FOUND_ERROR;
        case 407:
            return CDS_HTTP_PROXY_AUTHENTICATION_ERROR;
        default:
            return status >= 500 && status <= 599 ? CDS_HTTP_SERVER_FAILURE_ERROR
                                                  : CDS_HTTP_STATUS_ERROR;
    }
}

static CdsResult MapCurlCode(CURLcode code)
{
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return CDS_HTTP_BAD_URL_ERROR;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
            return CDS_HTTP_CONNECT_ERROR;
        case CURLE_COULDNT_RESOLVE_HOST:
            return CDS_HTTP_HOST_RESOLVE_ERROR;
        case CURLE_PARTIAL_FILE:
            return CDS_HTTP_CONNECTION_LOST_ERROR;
        case CURLE_OPERATION_TIMEDOUT:
            return CDS_HTTP_TIMEOUT_ERROR;
        case CURLE_FILE_COULDNT_READ_FILE:
            return CDS_HTTP_NOT_FOUND_ERROR;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case (CURLcode)51:  // the peer-verification code of older libcurl
            return CDS_HTTP_CERTIFICATE_ERROR;
        default:
            return CDS_HTTP_ERROR;
    }
}

static void FinishTransfer(CdsHttp *engine, CdsHttpTransfer *transfer, CURLcode code)
{
    CdsResult result;
    long status = -1;
    if (code == CURLE_OK && HasPrefix(transfer->url, "file://")) {
        result = CDS_SUCCESS;
    } else if (code == CURLE_OK) {
        result = curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK
                     ? JudgeStatus(engine, status)
                     : CDS_HTTP_ERROR;
    } else if (transfer->overflowed) {
        CdsClientLog(engine->client->log, CDS_LOG_ERROR,
                     "Transfer of %s exceeds its limit of %llu bytes",
                     CdsRedactedUrl(transfer->url).c_str(), (unsigned long long)transfer->maxBytes);
        result = transfer->overLimit;
        curl_easy_getinfo(transfer->easy, CURLINFO_HTTP_CONNECTCODE, &status);
    } else {
        long connectStatus = 0;
        if (curl_easy_getinfo(transfer->easy, CURLINFO_HTTP_CONNECTCODE, &connectStatus) ==
            CURLE_OK) {
            status = connectStatus;
        }
        if (status > 0 && (status < 200 || status > 299)) {
            result = JudgeStatus(engine, status);
        } else {
            CdsClientLog(engine->client->log, CDS_LOG_INFO, "cURL error: %s (%d)",
                         curl_easy_strerror(code), (int)code);
            result = MapCurlCode(code);
        }
    }
    transfer->status.result = result;
    transfer->status.httpStatus = status;
    curl_multi_remove_handle(engine->multi, transfer->easy);
    g_ptr_array_remove(engine->active, transfer);
    if (result != CDS_SUCCESS) {
        // Forgotten before the hook: a transfer the hook starts to this host (a retry with new
        // proxy credentials) must detect its proxy again rather than reuse the failed choice.
        CdsHttpForgetProxy(engine, transfer->url);
        transfer->hook(engine, &transfer->status, CDS_HTTP_FAILED, 0, transfer->data);
        CdsClientLog(engine->client->log, CDS_LOG_ERROR,
                     "Failed to finish active transfer for %s: %s",
                     CdsRedactedUrl(transfer->url).c_str(), CdsResult_ToString(result));
    } else {
        transfer->hook(engine, &transfer->status, CDS_HTTP_FINISHED, 100, transfer->data);
    }
    FreeTransfer(transfer);
    CdsHttpStartQueued(engine);
}

static CdsHttpTransfer *FindByHandle(CdsHttp *engine, CURL *easy)
{
    for (guint i = 0; i < engine->active->len; i++) {
        CdsHttpTransfer *transfer = (CdsHttpTransfer *)engine->active->pdata[i];
        if (transfer->easy == easy) {
            return transfer;
        }
    }
    return NULL;
}

// fd: a socket, or CURL_SOCKET_TIMEOUT for what is due (a new handle is due at once).
static void CdsHttpPerform(CdsHttp *engine, curl_socket_t fd)
{
    CURLMcode code;
    do {
        code = curl_multi_socket_action(engine->multi, fd, 0, &engine->running);
    } while (code == CURLM_CALL_MULTI_PERFORM);
    CURLMsg *message;
    int left;
    while ((message = curl_multi_info_read(engine->multi, &left)) != NULL) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CURL *easy = message->easy_handle;
        CURLcode result = message->data.result;
        CdsHttpLogDebug(engine, "Finishing async transfer of easy handle %p", (void *)easy);
        CdsHttpTransfer *transfer = FindByHandle(engine, easy);
        if (transfer == NULL) {
            CdsClientLog(engine->client->log, CDS_LOG_ERROR,
                         "No active transfer found for easy handle %p", (void *)easy);
            continue;
        }
        CdsHttpLogDebug(engine, "Found active transfer %p for easy handle %p", (void *)transfer,
                        (void *)easy);
        FinishTransfer(engine, transfer, result);
    }
    if (code != CURLM_OK) {
        CdsClientLog(engine->client->log, CDS_LOG_INFO, "cURL error: %s (%d)",
                     curl_multi_strerror(code), (int)code);
    }
}

static void CdsHttpStartQueued(CdsHttp *engine)
{
    int moved = 0;
    while (engine->queued->len > 0 &&
           (engine->maxRunning == 0 || engine->active->len < engine->maxRunning)) {
        // The last entry takes the head's place, as the queue has always done.
        CdsHttpTransfer *transfer =
            (CdsHttpTransfer *)g_ptr_array_remove_index_fast(engine->queued, 0);
        CdsHttpLogDebug(engine, "Moving transfer %p from queued to active", (void *)transfer);
        Activate(engine, transfer);
        moved++;
    }
    CdsHttpLogDebug(engine, "Moved %d transfers from 'queued' to 'active'", moved);
}

static guint AbortFrom(CdsHttp *engine, GPtrArray *list, bool active, CdsHttpPredicate predicate,
                       void *data)
{
    guint aborted = 0;
    for (guint i = 0; i < list->len;) {
        CdsHttpTransfer *transfer = (CdsHttpTransfer *)list->pdata[i];
        bool selected = predicate == NULL || predicate(engine, transfer->data, data);
        CdsHttpLogDebug(engine, "%s transfer of callbackData %p %s be aborted",
                        active ? "Active" : "Queued", transfer->data,
                        selected ? "should" : "should not");
        if (!selected) {
            i++;
            continue;
        }
        if (active) {
            curl_multi_remove_handle(engine->multi, transfer->easy);
            engine->running--;
        }
        g_ptr_array_remove_index(list, i);
        FreeTransfer(transfer);
        aborted++;
    }
    return aborted;
}

CdsResult CdsHttp_AbortTransfers(CdsHttp *engine, CdsHttpPredicate predicate, void *data)
{
    CdsHttpLogDebug(engine, "Aborting transfers for data %p", data);
    guint aborted = AbortFrom(engine, engine->active, true, predicate, data);
    aborted += AbortFrom(engine, engine->queued, false, predicate, data);
    CdsHttpLogDebug(engine, "Aborted %d transfers for data %p", (int)aborted, data);
    if (aborted > 0) {
        CdsHttpStartQueued(engine);
    }
    return CDS_SUCCESS;
}

CdsHttpStatus *CdsHttp_FindActiveTransfer(CdsHttp *engine, CdsHttpPredicate predicate, void *data)
{
    for (guint i = 0; i < engine->active->len; i++) {
        CdsHttpTransfer *transfer = (CdsHttpTransfer *)engine->active->pdata[i];
        if (predicate(engine, transfer->data, data)) {
            return &transfer->status;
        }
    }
    return NULL;
}

unsigned CdsHttp_GetActiveCount(CdsHttp *engine)
{
    return engine == NULL ? 0 : engine->active->len;
}

// Without a certificate file libcurl's own verification stays on.
Bool CdsHttp_IsAuthenticatedUrl(CdsHttp *engine, const char *url)
{
    if (engine == NULL || url == NULL) {
        return FALSE;
    }
    if (HasPrefix(url, "file://")) {
        return TRUE;
    }
    return HasPrefix(url, "https://") && (engine->certificateFile == NULL || engine->verifyCert);
}

CdsResult CdsHttp_SetCertificateFile(CdsHttp *engine, const char *path)
{
    if (engine == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    g_free(engine->certificateFile);
    engine->certificateFile = g_strdup(path);
    return CDS_SUCCESS;
}

CdsResult CdsHttp_SetVerifyCert(CdsHttp *engine, Bool verify)
{
    if (engine == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    engine->verifyCert = verify;
    return CDS_SUCCESS;
}

CdsResult CdsHttp_SetDebug(CdsHttp *engine, Bool debug)
{
    if (engine == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    engine->debug = debug;
    return CDS_SUCCESS;
}

CdsResult CdsHttp_SetMaxRunning(CdsHttp *engine, unsigned limit)
{
    if (engine == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    engine->maxRunning = limit;
    return CDS_SUCCESS;
}

CdsResult CdsHttp_SetProxy(CdsHttp *engine, const CdsProxy *proxy)
{
    if (engine == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    CdsProxy_Free(engine->fixedProxy);
    engine->fixedProxy = proxy != NULL ? CopyProxy(proxy) : NULL;
    return CDS_SUCCESS;
}

CdsResult CdsHttp_SetProxyCredentials(CdsHttp *engine, const char *user, const char *password)
{
    if (engine == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    g_free(engine->proxyUser);
    if (engine->proxyPassword != NULL) {
        memset(engine->proxyPassword, 0, strlen(engine->proxyPassword));
    }
    g_free(engine->proxyPassword);
    engine->proxyUser = g_strdup(user);
    engine->proxyPassword = g_strdup(password);
    return CDS_SUCCESS;
}
