#include "systemConfiguration.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct SCValue {
    SCValueType type;
    int64 number;
    std::string text;
    std::vector<std::string> list;
};

struct SCDictionary {
    std::map<std::string, SCValue> values;
};

namespace {

std::mutex testProxiesLock;
bool useTestProxies;
SCDictionaryRef testProxies;

const SCValue *Find(SCDictionaryRef dict, const char *key)
{
    auto it = dict->values.find(key);
    return it == dict->values.end() ? NULL : &it->second;
}

// The variable's value, lower-case name first; NULL when both are unset or empty.
const char *GetProxyVariable(const char *lowerName, const char *upperName)
{
    const char *value = getenv(lowerName);
    if (value == NULL || *value == '\0') {
        value = getenv(upperName);
    }
    return value != NULL && *value != '\0' ? value : NULL;
}

bool IsAllDigits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Fills the three keys of one proxy from "[scheme://][user:password@]host[:port][/...]".
void AddProxy(SCDictionaryRef dict, const char *value, const char *enableKey, const char *proxyKey,
              const char *portKey)
{
    SCDictionary_SetNumber(dict, enableKey, 0);
    if (value == NULL) {
        return;
    }
    std::string rest = value;
    int64 defaultPort = 80;
    size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        std::string scheme = rest.substr(0, schemeEnd);
        if (strcasecmp(scheme.c_str(), "https") == 0) {
            defaultPort = 443;
        } else if (strcasecmp(scheme.c_str(), "http") != 0) {
            return;
        }
        rest = rest.substr(schemeEnd + 3);
    }
    std::string authority = rest.substr(0, rest.find('/'));
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority = authority.substr(at + 1);
    }
    std::string host;
    std::string port;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) {
            return;
        }
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') {
            port = authority.substr(close + 2);
        }
    } else {
        size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            port = authority.substr(colon + 1);
        }
    }
    if (host.empty()) {
        return;
    }
    SCDictionary_SetNumber(dict, enableKey, 1);
    SCDictionary_SetString(dict, proxyKey, host.c_str());
    if (port.empty()) {
        SCDictionary_SetNumber(dict, portKey, defaultPort);
    } else if (IsAllDigits(port) && port.size() <= 18) {
        SCDictionary_SetNumber(dict, portKey, strtoll(port.c_str(), NULL, 10));
    } else {
        SCDictionary_SetString(dict, portKey, port.c_str());
    }
}

void AddExceptions(SCDictionaryRef dict, const char *value)
{
    if (value == NULL) {
        return;
    }
    std::string text = value;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string entry = text.substr(start, end - start);
        size_t first = entry.find_first_not_of(" \t");
        if (first != std::string::npos) {
            size_t last = entry.find_last_not_of(" \t");
            SCDictionary_AppendToList(dict, kSCPropNetProxiesExceptionsList,
                                      entry.substr(first, last - first + 1).c_str());
        }
        start = end + 1;
    }
}

SCDictionaryRef ProxiesFromEnvironment(void)
{
    SCDictionaryRef dict = SCDictionary_Create();
    AddProxy(dict, GetProxyVariable("http_proxy", "HTTP_PROXY"), kSCPropNetProxiesHTTPEnable,
             kSCPropNetProxiesHTTPProxy, kSCPropNetProxiesHTTPPort);
    AddProxy(dict, GetProxyVariable("https_proxy", "HTTPS_PROXY"), kSCPropNetProxiesHTTPSEnable,
             kSCPropNetProxiesHTTPSProxy, kSCPropNetProxiesHTTPSPort);
    AddExceptions(dict, GetProxyVariable("no_proxy", "NO_PROXY"));
    return dict;
}

}  // namespace

SCDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store)
{
    (void)store;
    {
        std::lock_guard<std::mutex> guard(testProxiesLock);
        if (useTestProxies) {
            return testProxies != NULL ? SCDictionary_Copy(testProxies) : NULL;
        }
    }
    return ProxiesFromEnvironment();
}

SCDictionaryRef SCDictionary_Create(void)
{
    return new SCDictionary();
}

SCDictionaryRef SCDictionary_Copy(SCDictionaryRef dict)
{
    return new SCDictionary(*dict);
}

void SCDictionary_Release(SCDictionaryRef dict)
{
    delete dict;
}

void SCDictionary_SetNumber(SCDictionaryRef dict, const char *key, int64 value)
{
    dict->values[key] = SCValue{SC_VALUE_NUMBER, value, {}, {}};
}

void SCDictionary_SetString(SCDictionaryRef dict, const char *key, const char *value)
{
    dict->values[key] = SCValue{SC_VALUE_STRING, 0, value, {}};
}

void SCDictionary_AppendToList(SCDictionaryRef dict, const char *key, const char *value)
{
    SCValue &entry = dict->values[key];
    if (entry.type != SC_VALUE_STRING_LIST) {
        entry = SCValue{SC_VALUE_STRING_LIST, 0, {}, {}};
    }
    entry.list.push_back(value);
}

Bool SCDictionary_GetValueType(SCDictionaryRef dict, const char *key, SCValueType *type)
{
    const SCValue *value = Find(dict, key);
    if (value == NULL) {
        return FALSE;
    }
    *type = value->type;
    return TRUE;
}

Bool SCDictionary_GetInt32(SCDictionaryRef dict, const char *key, int32 *out)
{
    const SCValue *value = Find(dict, key);
    if (value == NULL || value->type != SC_VALUE_NUMBER || value->number < INT32_MIN ||
        value->number > INT32_MAX) {
        return FALSE;
    }
    *out = (int32)value->number;
    return TRUE;
}

const char *SCDictionary_GetString(SCDictionaryRef dict, const char *key)
{
    const SCValue *value = Find(dict, key);
    return value != NULL && value->type == SC_VALUE_STRING ? value->text.c_str() : NULL;
}

size_t SCDictionary_GetListCount(SCDictionaryRef dict, const char *key)
{
    const SCValue *value = Find(dict, key);
    return value != NULL && value->type == SC_VALUE_STRING_LIST ? value->list.size() : 0;
}

const char *SCDictionary_GetListItem(SCDictionaryRef dict, const char *key, size_t index)
{
    const SCValue *value = Find(dict, key);
    if (value == NULL || value->type != SC_VALUE_STRING_LIST || index >= value->list.size()) {
        return NULL;
    }
    return value->list[index].c_str();
}

void SCDynamicStore_SetTestProxies(SCDictionaryRef proxies)
{
    std::lock_guard<std::mutex> guard(testProxiesLock);
    SCDictionaryRef old = testProxies;
    testProxies = proxies != NULL ? SCDictionary_Copy(proxies) : NULL;
    useTestProxies = true;
    delete old;
}

void SCDynamicStore_ClearTestProxies(void)
{
    std::lock_guard<std::mutex> guard(testProxiesLock);
    delete testProxies;
    testProxies = NULL;
    useTestProxies = false;
}

/*
 * Network interface keys.
 */

struct SCDynamicStore {
    std::string clientName;
};

namespace {

const char kSysClassNet[] = "/sys/class/net";
const char kInterfaceKeyPrefix[] = "State:/Network/Interface/";
const char kLinkSuffix[] = "/Link";
const unsigned kArphrdLoopback = 772;

std::mutex interfaceRootLock;
std::string testInterfaceRoot;

std::string InterfaceRoot(void)
{
    std::lock_guard<std::mutex> guard(interfaceRootLock);
    return testInterfaceRoot.empty() ? kSysClassNet : testInterfaceRoot;
}

// The first line of a small attribute file, or false when it cannot be read (the kernel
// refuses "carrier" of an interface that is down).
bool ReadAttribute(const std::string &path, std::string *text)
{
    FILE *f = fopen(path.c_str(), "re");
    if (f == NULL) {
        return false;
    }
    char buf[64];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    bool ok = !ferror(f);
    fclose(f);
    if (!ok) {
        return false;
    }
    buf[n] = '\0';
    buf[strcspn(buf, "\r\n")] = '\0';
    *text = buf;
    return true;
}

bool IsPlainName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::vector<std::string> ListInterfaces(const std::string &root)
{
    std::vector<std::string> names;
    DIR *dir = opendir(root.c_str());
    if (dir == NULL) {
        return names;
    }
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (IsPlainName(name)) {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

SCDictionaryRef CopyLink(const std::string &root, const std::string &name)
{
    std::string dir = root + "/" + name;
    struct stat st;
    if (!IsPlainName(name) || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return NULL;
    }
    std::string type;
    if (ReadAttribute(dir + "/type", &type) && type == std::to_string(kArphrdLoopback)) {
        return NULL;
    }
    std::string carrier;
    std::string operstate;
    bool haveCarrier = ReadAttribute(dir + "/carrier", &carrier);
    bool haveOperstate = ReadAttribute(dir + "/operstate", &operstate);
    int active = SCDynamicStore_LinkActiveFromText(haveCarrier ? carrier.c_str() : NULL,
                                                   haveOperstate ? operstate.c_str() : NULL);
    SCDictionaryRef link = SCDictionary_Create();
    if (active >= 0) {
        SCDictionary_SetNumber(link, kSCPropNetLinkActive, active);
    }
    return link;
}

}  // namespace

int SCDynamicStore_LinkActiveFromText(const char *carrier, const char *operstate)
{
    if (carrier != NULL && (strcmp(carrier, "1") == 0 || strcmp(carrier, "0") == 0)) {
        return carrier[0] == '1';
    }
    if (operstate != NULL) {
        if (strcmp(operstate, "up") == 0) {
            return 1;
        }
        if (strcmp(operstate, "down") == 0 || strcmp(operstate, "lowerlayerdown") == 0) {
            return 0;
        }
    }
    return -1;
}

SCDynamicStoreRef SCDynamicStoreCreate(const char *clientName)
{
    if (clientName == NULL || *clientName == '\0') {
        return NULL;
    }
    return new SCDynamicStore{clientName};
}

void SCDynamicStore_Release(SCDynamicStoreRef store)
{
    delete store;
}

SCDictionaryRef SCDynamicStoreCopyValue(SCDynamicStoreRef store, const char *key)
{
    if (store == NULL || key == NULL) {
        return NULL;
    }
    std::string root = InterfaceRoot();
    if (strcmp(key, kSCDynamicStoreNetworkInterfaceKey) == 0) {
        struct stat st;
        if (stat(root.c_str(), &st) != 0) {
            return NULL;
        }
        SCDictionaryRef dict = SCDictionary_Create();
        for (const std::string &name : ListInterfaces(root)) {
            SCDictionary_AppendToList(dict, kSCPropNetInterfaces, name.c_str());
        }
        return dict;
    }
    std::string text = key;
    size_t prefix = strlen(kInterfaceKeyPrefix);
    size_t suffix = strlen(kLinkSuffix);
    if (text.size() <= prefix + suffix || text.compare(0, prefix, kInterfaceKeyPrefix) != 0 ||
        text.compare(text.size() - suffix, suffix, kLinkSuffix) != 0) {
        return NULL;
    }
    return CopyLink(root, text.substr(prefix, text.size() - prefix - suffix));
}

void SCDynamicStore_SetTestInterfaceRoot(const char *dir)
{
    std::lock_guard<std::mutex> guard(interfaceRootLock);
    testInterfaceRoot = dir != NULL ? dir : "";
}
