// Proxy detection: the system settings give a proxy list for the URL, the first usable entry
// wins (a PAC entry is run on a private run-loop mode), and stored credentials are added.
#include "cdsProxy.h"

#include <strings.h>

#include "cdsClientInt.h"
#include "keychain.h"

namespace {

const char kPacRunLoopMode[] = "com.ombrix.cds.pac";

struct PacContext {
    CdsClient *client;
    const char *url;
    CdsProxy *result;
    int status;  // 0 success, 1 failure
};

void ClearProxy(CdsProxy *proxy)
{
    g_free(proxy->host);
    g_free(proxy->user);
    g_free(proxy->password);
    *proxy = {CDS_PROXY_NONE, NULL, 0, NULL, NULL};
}

void CdsProxyOnPacResult(void *info, const CFNetworkProxyList *proxies, int error)
{
    PacContext *context = (PacContext *)info;
    context->status =
        error != 0 ? 1 : CdsProxy_Choose(context->client, context->url, proxies, context->result);
    CFRunLoopStop(CFRunLoopGetCurrent());
}

// 0 when the PAC run chose a proxy, 1 when it gave none, -1 when it could not start.
int RunPacFile(CdsClient *client, const char *url, const CFNetworkProxy &entry, CdsProxy *proxy)
{
    PacContext context = {client, url, proxy, 1};
    CFRunLoopSourceRef source =
        CFNetworkExecuteProxyAutoConfigurationURL(entry.pacURL, url, CdsProxyOnPacResult, &context);
    if (source == NULL) {
        CdsClientLog(client->log, CDS_LOG_ERROR, "Failed to run PAC file! Giving up.");
        return -1;
    }
    CFStringRef mode = CFStringCreateWithCString(NULL, kPacRunLoopMode, kCFStringEncodingUTF8);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, mode);
    CFRunLoopRunInMode(mode, CdsClientPacTimeout(), FALSE);
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
    CFRelease(mode);
    return context.status;
}

char *Utf8Copy(const void *data, uint32 length)
{
    if (data == NULL || !g_utf8_validate((const char *)data, length, NULL)) {
        return NULL;
    }
    return g_strndup((const char *)data, length);
}

void AddStoredCredentials(CdsClient *client, const char *url, CdsProxy *proxy)
{
    SecProtocolType protocol = proxy->type == CDS_PROXY_SOCKS ? kSecProtocolTypeSOCKS
                               : g_ascii_strncasecmp(url, "https://", 8) == 0
                                   ? kSecProtocolTypeHTTPSProxy
                                   : kSecProtocolTypeHTTPProxy;
    uint32 passwordLength = 0;
    void *password = NULL;
    SecKeychainItemRef item = NULL;
    OSStatus status = SecKeychainFindInternetPassword(proxy->host, (uint16)proxy->port, protocol,
                                                      &passwordLength, &password, &item);
    if (status == errSecItemNotFound) {
        CdsClientLog(client->log, CDS_LOG_DEBUG, "No proxy credentials available for %s:%d.",
                     proxy->host, proxy->port);
        return;
    }
    if (status != errSecSuccess) {
        CdsClientLog(client->log, CDS_LOG_WARNING,
                     "Failed to ask Keychain Services for credentials related to %s:%d.",
                     proxy->host, proxy->port);
        return;
    }
    uint32 accountLength = 0;
    void *account = NULL;
    if (SecKeychainItemCopyAccount(item, &accountLength, &account) != errSecSuccess) {
        CdsClientLog(client->log, CDS_LOG_WARNING,
                     "Failed to retrieve credential attributes/data for %s:%d", proxy->host,
                     proxy->port);
    } else {
        char *user = Utf8Copy(account, accountLength);
        char *secret = Utf8Copy(password, passwordLength);
        if (user != NULL && secret != NULL) {
            proxy->user = user;
            proxy->password = secret;
        } else {
            g_free(user);
            g_free(secret);
        }
    }
    if (password != NULL) {
        memset(password, 0, passwordLength);
    }
    SecKeychainItemFreeContent(password);
    SecKeychainItemFreeContent(account);
    SecKeychainItemRelease(item);
}

}  // namespace

char *CdsUtil_HostFromURL(const char *url)
{
    if (url == NULL) {
        return NULL;
    }
    const char *rest;
    if (g_ascii_strncasecmp(url, "https://", 8) == 0) {
        rest = url + 8;
    } else if (g_ascii_strncasecmp(url, "http://", 7) == 0) {
        rest = url + 7;
    } else {
        return NULL;
    }
    return g_strndup(rest, strcspn(rest, "/:"));
}

int CdsProxy_Choose(CdsClient *client, const char *url, const CFNetworkProxyList *proxies,
                    CdsProxy *proxy)
{
    if (proxies == NULL || proxies->count == 0) {
        return 1;
    }
    for (size_t i = 0; i < proxies->count; i++) {
        const CFNetworkProxy &entry = proxies->entries[i];
        switch (entry.type) {
            case kCFProxyTypeHTTP:
            case kCFProxyTypeHTTPS:
            case kCFProxyTypeSOCKS:
                if (entry.port != -1 && entry.host != NULL) {
                    ClearProxy(proxy);
                    proxy->type =
                        entry.type == kCFProxyTypeSOCKS ? CDS_PROXY_SOCKS : CDS_PROXY_HTTP;
                    proxy->host = g_strdup(entry.host);
                    proxy->port = entry.port;
                    return 0;
                }
                break;
            case kCFProxyTypeNone:
                ClearProxy(proxy);
                return 0;
            case kCFProxyTypeAutoConfigurationURL: {
                int ran = RunPacFile(client, url, entry, proxy);
                if (ran == 0) {
                    return 0;
                }
                if (ran < 0) {
                    return 1;
                }
                CdsClientLog(client->log, CDS_LOG_WARNING,
                             "Failed to execute PAC file or select a proxy. Proxy settings may be "
                             "incorrect.");
                break;
            }
        }
    }
    return 1;
}

CdsResult CdsProxy_DetectForURL(CdsClient *client, const char *url, CdsProxy **out)
{
    if (g_ascii_strncasecmp(url, "file://", 7) == 0) {
        *out = CdsProxy_New(CDS_PROXY_NONE, NULL, 0, NULL, NULL);
        return CDS_SUCCESS;
    }
    char *host = CdsUtil_HostFromURL(url);
    if (host == NULL) {
        return CDS_HTTP_BAD_URL_ERROR;
    }
    g_free(host);
    SCDictionaryRef settings = SCDynamicStoreCopyProxies(NULL);
    if (settings == NULL) {
        CdsClientLog(client->log, CDS_LOG_DEBUG,
                     "Could not retrieve proxy settings from data store.");
        return CDS_PROXY_CONFIGURATION_ERROR;
    }
    CFNetworkProxyList *proxies = CFNetworkCopyProxiesForURL(url, settings);
    SCDictionary_Release(settings);
    if (proxies == NULL) {
        CdsClientLog(client->log, CDS_LOG_DEBUG, "Failed to get proxy list for URL %s",
                     CdsRedactedUrl(url).c_str());
        return CDS_PROXY_CONFIGURATION_ERROR;
    }
    CdsProxy chosen = {CDS_PROXY_NONE, NULL, 0, NULL, NULL};
    int failed = CdsProxy_Choose(client, url, proxies, &chosen);
    size_t count = proxies->count;
    CFNetworkProxyList_Release(proxies);
    if (failed) {
        ClearProxy(&chosen);
        CdsClientLog(client->log, CDS_LOG_ERROR,
                     "Failed to select appropriate proxy from a list of %d proxies.", (int)count);
        return CDS_PROXY_CONFIGURATION_ERROR;
    }
    if (chosen.type != CDS_PROXY_NONE) {
        AddStoredCredentials(client, url, &chosen);
    }
    *out = g_new(CdsProxy, 1);
    **out = chosen;
    return CDS_SUCCESS;
}
