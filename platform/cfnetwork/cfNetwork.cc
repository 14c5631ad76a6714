// Proxy lists from the system settings, and PAC runs that answer what tests registered.
#include "cfNetwork.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <mutex>
#include <string>

namespace {

// A registered answer, owning its proxy list. A list means success, a NULL list with an error
// means failure, and a NULL list with error 0 means a script that does not answer: its source is
// created but not signalled.
struct PacAnswer {
    CFNetworkProxyList *proxies = NULL;
    int error = 0;
};

// Guards the map and the lists in it; hold it for any use of PacAnswers().
std::mutex pacLock;
std::map<std::string, PacAnswer> &PacAnswers()
{
    static std::map<std::string, PacAnswer> answers;
    return answers;
}

// The copy comes from malloc, so CFNetworkProxyList_Release can free it.
char *CopyOrNull(const char *text)
{
    return text == NULL ? NULL : strdup(text);
}

std::string HostOf(const char *url)
{
    const char *start = strstr(url, "://");
    if (start == NULL) {
        return "";
    }
    start += 3;
    const char *at = start + strcspn(start, "/");
    const char *user = (const char *)memrchr(start, '@', at - start);
    if (user != NULL) {
        start = user + 1;
    }
    return std::string(start, strcspn(start, ":/"));
}

bool HasSuffix(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() &&
           strcasecmp(text.c_str() + text.size() - suffix.size(), suffix.c_str()) == 0;
}

// Ignores case. "example.com" matches itself and "a.example.com" but not "badexample.com", because
// the suffix is tried with a dot in front; ".example.com" matches only the names below it; "*"
// matches every host.
bool IsException(SCDictionaryRef settings, const std::string &host)
{
    size_t count = SCDictionary_GetListCount(settings, kSCPropNetProxiesExceptionsList);
    for (size_t i = 0; i < count; i++) {
        std::string entry = SCDictionary_GetListItem(settings, kSCPropNetProxiesExceptionsList, i);
        // An empty entry would otherwise become the suffix "." and match a host written with a
        // trailing dot.
        if (entry.empty()) {
            continue;
        }
        if (entry == "*" || strcasecmp(entry.c_str(), host.c_str()) == 0 ||
            (entry[0] == '.' && HasSuffix(host, entry)) || HasSuffix(host, "." + entry)) {
            return true;
        }
    }
    return false;
}

// A missing key counts as off, the same as zero.
bool Enabled(SCDictionaryRef settings, const char *key)
{
    int32 value = 0;
    return SCDictionary_GetInt32(settings, key, &value) && value != 0;
}

// What one PAC run needs when its source fires. The URL is copied, so the caller's string may go;
// info is passed through and stays the caller's.
struct PacRun {
    std::string pacURL;
    CFProxyAutoConfigurationResultCallback callback;
    void *info;
};

// Looks the answer up when the source fires, so one registered after the source was created still
// counts. A URL with no entry reports ENOENT.
void PacPerform(void *info)
{
    PacRun *run = (PacRun *)info;
    CFNetworkProxyList *answer = NULL;
    int error = ENOENT;
    {
        std::lock_guard<std::mutex> guard(pacLock);
        auto found = PacAnswers().find(run->pacURL);
        if (found != PacAnswers().end()) {
            // Copied under the lock, so the list stays valid if another thread replaces or clears
            // the answer during the callback.
            answer = CFNetworkProxyList_Copy(found->second.proxies);
            error = found->second.error;
        }
    }
    // Called with the lock released, so the callback may itself register or clear answers without
    // deadlock. A list always goes with error 0, even if an error was registered beside it.
    run->callback(run->info, answer, answer != NULL ? 0 : error);
    // The callback only borrows the list and must copy what it wants to keep.
    CFNetworkProxyList_Release(answer);
}

// Runs when the source lets go of its context, whether or not it ever fired.
void PacRelease(const void *info)
{
    delete (PacRun *)info;
}

}  // namespace

CFNetworkProxyList *CFNetworkProxyList_Create(void)
{
    // All zero is a valid empty list: realloc takes the NULL entries as a first allocation.
    return (CFNetworkProxyList *)calloc(1, sizeof(CFNetworkProxyList));
}

// Copies both strings, so the caller keeps its own. The array may move, so pointers to earlier
// entries do not survive a call.
void CFNetworkProxyList_Append(CFNetworkProxyList *list, CFNetworkProxyType type, const char *host,
                               int32 port, const char *pacURL)
{
    list->entries =
        (CFNetworkProxy *)realloc(list->entries, (list->count + 1) * sizeof(CFNetworkProxy));
    list->entries[list->count++] = {type, CopyOrNull(host), port, CopyOrNull(pacURL)};
}

CFNetworkProxyList *CFNetworkProxyList_Copy(const CFNetworkProxyList *list)
{
    if (list == NULL) {
        return NULL;
    }
    CFNetworkProxyList *copy = CFNetworkProxyList_Create();
    for (size_t i = 0; i < list->count; i++) {
        const CFNetworkProxy &e = list->entries[i];
        CFNetworkProxyList_Append(copy, e.type, e.host, e.port, e.pacURL);
    }
    return copy;
}

void CFNetworkProxyList_Release(CFNetworkProxyList *list)
{
    if (list == NULL) {
        return;
    }
    for (size_t i = 0; i < list->count; i++) {
        free(list->entries[i].host);
        free(list->entries[i].pacURL);
    }
    free(list->entries);
    free(list);
}

// Lists the proxies to try in order; the caller releases the list. An enabled PAC script comes
// first, then the fixed proxy or a direct connection, so the list has one or two entries.
// Exceptions affect only the fixed proxy: an excepted host with PAC on gets the PAC entry and then
// a direct one. NULL means a null argument or a URL without a host.
CFNetworkProxyList *CFNetworkCopyProxiesForURL(const char *url, SCDictionaryRef settings)
{
    if (url == NULL || settings == NULL) {
        return NULL;
    }
    std::string host = HostOf(url);
    if (host.empty()) {
        return NULL;
    }
    CFNetworkProxyList *list = CFNetworkProxyList_Create();
    const char *pac = SCDictionary_GetString(settings, kSCPropNetProxiesProxyAutoConfigURLString);
    if (Enabled(settings, kSCPropNetProxiesProxyAutoConfigEnable) && pac != NULL) {
        CFNetworkProxyList_Append(list, kCFProxyTypeAutoConfigurationURL, NULL, -1, pac);
    }
    // Any scheme other than https uses the HTTP settings.
    bool https = strncasecmp(url, "https://", 8) == 0;
    const char *enableKey = https ? kSCPropNetProxiesHTTPSEnable : kSCPropNetProxiesHTTPEnable;
    const char *hostKey = https ? kSCPropNetProxiesHTTPSProxy : kSCPropNetProxiesHTTPProxy;
    const char *portKey = https ? kSCPropNetProxiesHTTPSPort : kSCPropNetProxiesHTTPPort;
    const char *proxyHost = SCDictionary_GetString(settings, hostKey);
    if (Enabled(settings, enableKey) && proxyHost != NULL && !IsException(settings, host)) {
        int32 port = -1;
        if (!SCDictionary_GetInt32(settings, portKey, &port)) {
            // Set again after a failed read, so -1 stands for "no port" whatever the getter left
            // there.
            port = -1;
        }
        CFNetworkProxyList_Append(list, https ? kCFProxyTypeHTTPS : kCFProxyTypeHTTP, proxyHost,
                                  port, NULL);
    } else {
        CFNetworkProxyList_Append(list, kCFProxyTypeNone, NULL, -1, NULL);
    }
    return list;
}

// Returns a source that calls back once it is added to a run loop and signalled; adding it is left
// to the caller.
CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationURL(
    const char *pacURL, const char *targetURL, CFProxyAutoConfigurationResultCallback callback,
    void *info)
{
    (void)targetURL;
    if (pacURL == NULL || callback == NULL) {
        return NULL;
    }
    bool answers;
    {
        std::lock_guard<std::mutex> guard(pacLock);
        auto found = PacAnswers().find(pacURL);
        // Signalled unless the URL is registered with neither list nor error. An unknown URL is
        // signalled too and reports ENOENT. This is decided now, so an answer registered later
        // does not wake a silent source.
        answers = found == PacAnswers().end() || found->second.proxies != NULL ||
                  found->second.error != 0;
    }
    CFRunLoopSourceContext context = {};
    context.info = new PacRun{pacURL, callback, info};
    context.release = PacRelease;
    context.perform = PacPerform;
    CFRunLoopSourceRef source = CFRunLoopSourceCreate(NULL, 0, &context);
    if (answers) {
        CFRunLoopSourceSignal(source);
    }
    return source;
}

// Keeps its own copy of the answer. Passing NULL with error 0 makes the URL one that does not
// answer, which is not the same as leaving it unregistered.
void CFNetwork_SetTestPacAnswer(const char *pacURL, const CFNetworkProxyList *answer, int error)
{
    std::lock_guard<std::mutex> guard(pacLock);
    PacAnswer &slot = PacAnswers()[pacURL];
    // A new slot starts with NULL, which the release accepts; an older list is freed before it is
    // replaced.
    CFNetworkProxyList_Release(slot.proxies);
    slot.proxies = CFNetworkProxyList_Copy(answer);
    slot.error = error;
}

void CFNetwork_ClearTestPacAnswers(void)
{
    std::lock_guard<std::mutex> guard(pacLock);
    // PacAnswer has no destructor, so the lists must be released before the map drops them.
    for (auto &entry : PacAnswers()) {
        CFNetworkProxyList_Release(entry.second.proxies);
    }
    PacAnswers().clear();
}
