// The proxies for a URL, chosen from the system proxy settings of platform/systemconfiguration,
// and the execution of proxy auto-configuration (PAC) files.
//
// This host has no script engine: a PAC run answers only what a test registered for its PAC
// URL (a proxy list, an error, or no answer ever); any other PAC URL fails with an error.
// The settings yield a PAC entry only when they carry the two PAC keys below, which only a
// test's dictionary does.
#pragma once

#include "cfRunLoop.h"
#include "systemConfiguration.h"
#include "vm_basic_types.h"

#define kSCPropNetProxiesProxyAutoConfigEnable "ProxyAutoConfigEnable"
#define kSCPropNetProxiesProxyAutoConfigURLString "ProxyAutoConfigURLString"

typedef enum CFNetworkProxyType {
    kCFProxyTypeNone = 0,  // a direct connection
    kCFProxyTypeHTTP = 1,
    kCFProxyTypeHTTPS = 2,
    kCFProxyTypeSOCKS = 3,
    kCFProxyTypeAutoConfigurationURL = 4,
} CFNetworkProxyType;

// One entry of a proxy list; host and pacURL are NULL and port -1 when absent.
typedef struct CFNetworkProxy {
    CFNetworkProxyType type;
    char *host;
    int32 port;
    char *pacURL;
} CFNetworkProxy;

typedef struct CFNetworkProxyList {
    size_t count;
    CFNetworkProxy *entries;
} CFNetworkProxyList;

CFNetworkProxyList *CFNetworkProxyList_Create(void);
void CFNetworkProxyList_Append(CFNetworkProxyList *list, CFNetworkProxyType type, const char *host,
                               int32 port, const char *pacURL);
CFNetworkProxyList *CFNetworkProxyList_Copy(const CFNetworkProxyList *list);
void CFNetworkProxyList_Release(CFNetworkProxyList *list);

// The proxies to try for url under settings, in order (the caller releases the list), or NULL
// for a URL without "scheme://host" or without settings. An https URL takes the HTTPS keys,
// any other the HTTP keys; a host in the exception list (equal, or ending in "." followed by
// an entry, or an entry starting with "." that ends the host) or no enabled proxy gives one
// direct entry. The PAC entry, when enabled, comes first.
CFNetworkProxyList *CFNetworkCopyProxiesForURL(const char *url, SCDictionaryRef settings);

// proxies is the PAC file's answer (NULL on error), error 0 or an error number.
typedef void (*CFProxyAutoConfigurationResultCallback)(void *client,
                                                       const CFNetworkProxyList *proxies,
                                                       int error);

// A run-loop source that delivers the PAC answer for targetURL to callback(info, ...) once it
// is added to a run loop that runs in one of its modes; NULL when pacURL is NULL.
CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationURL(
    const char *pacURL, const char *targetURL, CFProxyAutoConfigurationResultCallback callback,
    void *info);

// The answer of the PAC file at pacURL from now on: a copy of answer, or error when answer
// is NULL and error is not 0, or never an answer when both are NULL and 0.
void CFNetwork_SetTestPacAnswer(const char *pacURL, const CFNetworkProxyList *answer, int error);
void CFNetwork_ClearTestPacAnswers(void);
