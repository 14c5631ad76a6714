/*
 * Answers questions about proxies, interface links and network services with key-value
 * dictionaries, built on each call from environment variables and sysfs unless a test value
 * replaces them. Dictionaries handed out are fresh and belong to the caller. Changes arrive from
 * the kernel's rtnetlink link group or from SCDynamicStore_SetTestValue; both queue keys through
 * Deliver and signal the store's run-loop source, whose Perform filters them by the store's keys
 * and patterns before calling back. Kernel changes are heard once that source has been added to a
 * run loop. The process-wide test settings and the set of stores each have their own mutex.
 */
#include "systemConfiguration.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// type tells which of the other fields counts; the setters leave the rest zero or empty, and the
// getters check type before they read.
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

// Guards the two variables below. The flag is separate from the pointer because a test may ask for
// NULL proxies, which differs from having set none.
std::mutex testProxiesLock;
bool useTestProxies;
SCDictionaryRef testProxies;

// The pointer leads into the dictionary's map and stays good until that entry is removed or the
// dictionary released.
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

// Signs and spaces count as non-digits, and an empty text is refused, so strtoll on an accepted
// text reads it to its end.
bool IsAllDigits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Fills the three keys of one proxy from "[scheme://][user:password@]host[:port][/...]".
void AddProxy(SCDictionaryRef dict, const char *value, const char *enableKey, const char *proxyKey,
              const char *portKey)
{
    // The enable key is written first as 0, so each early return below leaves a dictionary that
    // says the proxy is off, with no host or port key.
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
    // The last '@' is the separator, so a password holding one does not spill into the host:
    // "u:a@b@gate" gives "gate".
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority = authority.substr(at + 1);
    }
    std::string host;
    std::string port;
    // An IPv6 address has colons of its own, so brackets mark where it ends: "[::1]:3128" gives
    // host "::1" and port "3128". Without the closing bracket the proxy stays off.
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
    // An empty port, as in "gate" or "gate:", takes the default.
    if (port.empty()) {
        SCDictionary_SetNumber(dict, portKey, defaultPort);
    } else if (IsAllDigits(port) && port.size() <= 18) {
        // Eighteen digits at most always fit an int64, whose largest value has nineteen, so
        // strtoll cannot overflow here. Longer or non-numeric ports are kept as text, and
        // SCDictionary_GetInt32 then refuses them.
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
    // After the last entry start becomes size + 1, which ends the loop; start equal to size is a
    // last empty entry. "a, b,,c" gives "a", "b" and "c", as blank entries are skipped.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string entry = text.substr(start, end - start);
        size_t first = entry.find_first_not_of(" \t");
        if (first != std::string::npos) {
            size_t last = entry.find_last_not_of(" \t");
            // The list is made by its first entry, so a value of nothing but commas and blanks
            // leaves the key absent.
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
        // The lock ends with this block, before the environment is read. Copying under it keeps
        // the test dictionary from being deleted by another thread halfway through.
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
    // Values are held by value, texts and lists included, so the copy shares nothing with its
    // source.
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
    // A missing key has just been made by the lookup, and a key of another type loses its old
    // value; either way the list starts empty.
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
    // A number outside int32 is refused rather than cut: 2147483648 returns FALSE and leaves out
    // as it was.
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
    // The text belongs to the dictionary, so callers must copy it before they release or overwrite
    // the entry.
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
    // The test's dictionary is copied, so the caller still owns and releases its own.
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
    SCDynamicStoreCallBack callback = nullptr;
    void *info = nullptr;
    std::vector<std::string> keys;
    std::vector<std::string> patterns;
    CFRunLoopSourceRef source = nullptr;
    CFSocketRef links = nullptr;  // the kernel's link changes, while the source is in a loop
    // Guards pending alone: keys are added by whichever thread delivers them and taken by the
    // thread that runs the source.
    std::mutex pendingLock;
    std::vector<std::string> pending;
};

struct SCPreferences {
    std::string name;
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
    // Returned as a copy, so the path stays usable after the lock is gone, even if a test changes
    // the root meanwhile.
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
    // A refused "carrier" opens well and fails at the read, so the stream's error must be checked
    // and not just fopen. An empty file is no error and gives an empty text.
    bool ok = !ferror(f);
    fclose(f);
    if (!ok) {
        return false;
    }
    buf[n] = '\0';
    // Cuts at the first line end, so "1\n" reads as "1" and can be compared whole.
    buf[strcspn(buf, "\r\n")] = '\0';
    *text = buf;
    return true;
}

// The name becomes one path component below the interface root and one part of a key, so anything
// that would climb or descend is refused.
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
    // readdir gives no order of its own; sorting makes repeated answers comparable. A root that
    // cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

SCDictionaryRef CopyLink(const std::string &root, const std::string &name)
{
    std::string dir = root + "/" + name;
    struct stat st;
    // stat follows links, which is needed because the entries of /sys/class/net are links to
    // device folders. A plain file there is no interface.
    if (!IsPlainName(name) || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return NULL;
    }
    std::string type;
    if (ReadAttribute(dir + "/type", &type) && type == std::to_string(kArphrdLoopback)) {
        // Loopback has no link value, the same answer as for an interface that is not there.
        return NULL;
    }
    std::string carrier;
    std::string operstate;
    bool haveCarrier = ReadAttribute(dir + "/carrier", &carrier);
    bool haveOperstate = ReadAttribute(dir + "/operstate", &operstate);
    int active = SCDynamicStore_LinkActiveFromText(haveCarrier ? carrier.c_str() : NULL,
                                                   haveOperstate ? operstate.c_str() : NULL);
    SCDictionaryRef link = SCDictionary_Create();
    // An unknown state leaves the dictionary empty, which callers can tell from the NULL of a
    // missing interface.
    if (active >= 0) {
        SCDictionary_SetNumber(link, kSCPropNetLinkActive, active);
    }
    return link;
}

const unsigned kArphrdEther = 1;
const unsigned kArphrdIeee1394 = 24;
const unsigned kArphrdPpp = 512;
const char kInterfaceSuffix[] = "/Interface";

std::mutex testValuesLock;
// Owns its dictionaries. A key stored with NULL hides the real value, while a key not in the map
// falls through to sysfs.
std::map<std::string, SCDictionaryRef> testValues;  // NULL: absent

// The service type of an interface, or "" for none (loopback, other link types).
std::string ServiceType(const std::string &root, const std::string &name)
{
    const std::string dir = root + "/" + name;
    struct stat st;
    if (!IsPlainName(name) || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return "";
    }
    std::string type;
    // An unreadable type counts as 0, which matches none of the types below, so such an interface
    // gives no service.
    const unsigned linkType =
        ReadAttribute(dir + "/type", &type) ? (unsigned)strtoul(type.c_str(), NULL, 10) : 0;
    if (linkType == kArphrdPpp) {
        return "PPP";
    }
    if (linkType == kArphrdIeee1394) {
        return "FireWire";
    }
    if (linkType != kArphrdEther) {
        return "";
    }
    std::string devtype;
    // A wireless, bond or VLAN device has the Ethernet link type too; the DEVTYPE line of uevent
    // tells them apart. Without that line it counts as plain Ethernet.
    if (FILE *f = fopen((dir + "/uevent").c_str(), "re")) {
        char line[256];
        while (fgets(line, sizeof line, f) != NULL) {
            line[strcspn(line, "\r\n")] = '\0';
            if (strncmp(line, "DEVTYPE=", 8) == 0) {
                devtype = line + 8;
            }
        }
        fclose(f);
    }
    if (devtype.empty()) {
        return kSCNetworkInterfaceTypeEthernet;
    }
    if (devtype == "wlan") {
        return kSCNetworkInterfaceTypeIEEE80211;
    }
    if (devtype == "bond") {
        return kSCNetworkInterfaceTypeBond;
    }
    if (devtype == "vlan") {
        return kSCNetworkInterfaceTypeVLAN;
    }
    // Other device types pass through as the kernel names them, for example "bridge".
    return devtype;
}

// The service keys the interfaces give, or NULL.
SCDictionaryRef CopyServiceValue(const std::string &root, const std::string &key)
{
    const size_t prefix = strlen(kSCDynamicStoreServiceKeyPrefix);
    if (key.compare(0, prefix, kSCDynamicStoreServiceKeyPrefix) != 0) {
        return NULL;
    }
    std::string id = key.substr(prefix);
    const size_t suffix = strlen(kInterfaceSuffix);
    // With "eth0/Interface" after the prefix, the 10-byte suffix is cut and the id is "eth0".
    // Another ending, such as "eth0/IPv4", stays in the id, whose slash then makes ServiceType
    // refuse it.
    const bool interface =
        id.size() > suffix && id.compare(id.size() - suffix, suffix, kInterfaceSuffix) == 0;
    if (interface) {
        id.resize(id.size() - suffix);
    }
    const std::string type = ServiceType(root, id);
    if (type.empty()) {
        return NULL;
    }
    SCDictionaryRef dict = SCDictionary_Create();
    // The bare service key yields the name alone; the "/Interface" key adds device and type.
    SCDictionary_SetString(dict, kSCPropUserDefinedName, id.c_str());
    if (interface) {
        SCDictionary_SetString(dict, kSCPropNetInterfaceDeviceName, id.c_str());
        SCDictionary_SetString(dict, kSCPropNetInterfaceType, type.c_str());
    }
    return dict;
}

}  // namespace

int SCDynamicStore_LinkActiveFromText(const char *carrier, const char *operstate)
{
    // carrier decides when it is a plain 0 or 1, and operstate is asked only otherwise. carrier
    // "0" with operstate "up" thus gives 0, and no carrier with "unknown" gives -1.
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
    return SCDynamicStoreCreateWithCallback(clientName, nullptr, nullptr);
}

SCDictionaryRef SCDynamicStoreCopyValue(SCDynamicStoreRef store, const char *key)
{
    if (store == NULL || key == NULL) {
        return NULL;
    }
    {
        std::lock_guard<std::mutex> guard(testValuesLock);
        // Test values come before everything else, so a test can replace or hide any key, whatever
        // its form.
        auto it = testValues.find(key);
        if (it != testValues.end()) {
            return it->second != NULL ? SCDictionary_Copy(it->second) : NULL;
        }
    }
    std::string root = InterfaceRoot();
    if (SCDictionaryRef service = CopyServiceValue(root, key)) {
        return service;
    }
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
    // The length test refuses "State:/Network/Interface/Link": its 29 bytes match the 25-byte
    // prefix and the 5-byte suffix by sharing a slash, and the name's length below would wrap
    // below zero.
    if (text.size() <= prefix + suffix || text.compare(0, prefix, kInterfaceKeyPrefix) != 0 ||
        text.compare(text.size() - suffix, suffix, kLinkSuffix) != 0) {
        return NULL;
    }
    // For "State:/Network/Interface/eth0/Link", 34 bytes, the name is the 34 - 25 - 5 = 4 bytes
    // after the prefix.
    return CopyLink(root, text.substr(prefix, text.size() - prefix - suffix));
}

void SCDynamicStore_SetTestInterfaceRoot(const char *dir)
{
    std::lock_guard<std::mutex> guard(interfaceRootLock);
    testInterfaceRoot = dir != NULL ? dir : "";
}

/*
 * Services and watching.
 */

namespace {

// Held during a whole delivery, so a store cannot be freed by SCDynamicStore_Release while
// DeliverToAll still uses it.
std::mutex storesLock;
std::set<SCDynamicStoreRef> stores;

// Queues the keys for the store's callback, which runs from its source.
void Deliver(SCDynamicStoreRef store, const std::vector<std::string> &keys)
{
    {
        std::lock_guard<std::mutex> guard(store->pendingLock);
        store->pending.insert(store->pending.end(), keys.begin(), keys.end());
    }
    // Without a source the keys stay queued in pending.
    if (store->source != NULL) {
        CFRunLoopSourceSignal(store->source);
    }
}

void DeliverToAll(const std::vector<std::string> &keys)
{
    std::lock_guard<std::mutex> guard(storesLock);
    for (SCDynamicStoreRef store : stores) {
        Deliver(store, keys);
    }
}

void Perform(void *info)
{
    auto *store = static_cast<SCDynamicStoreRef>(info);
    std::vector<std::string> keys;
    {
        std::lock_guard<std::mutex> guard(store->pendingLock);
        // Taking the whole queue at once lets the callback run without the lock, so it may cause
        // new deliveries; those signal the source again.
        keys.swap(store->pending);
    }
    std::vector<std::string> watched;
    for (const std::string &key : keys) {
        // The filter is applied here and not at delivery, so keys queued before a change of the
        // watched set are judged by the new one. If nothing is left, the callback is not called.
        if (std::find(store->keys.begin(), store->keys.end(), key) != store->keys.end() ||
            SCDynamicStore_KeyMatches(key, store->patterns)) {
            watched.push_back(key);
        }
    }
    if (!watched.empty() && store->callback != nullptr) {
        store->callback(store, watched, store->info);
    }
}

// The name in a link message's attributes (from offset to end), or "" for none. Every length
// is checked against the bytes there; nothing is read unaligned.
std::string LinkName(const unsigned char *bytes, size_t offset, size_t end)
{
    // offset must not exceed end on entry, or the unsigned difference would wrap; the caller
    // checks this, and the test after each step keeps it so.
    while (end - offset >= sizeof(struct rtattr)) {
        struct rtattr a;
        memcpy(&a, bytes + offset, sizeof a);
        // A length below the header's own would make the payload size wrap, and a zero length
        // would never advance.
        if (a.rta_len < sizeof a || a.rta_len > end - offset) {
            break;
        }
        if (a.rta_type == IFLA_IFNAME) {
            const char *name = (const char *)bytes + offset + sizeof a;
            // The kernel's name carries a terminator: for "eth0" rta_len is 4 + 5 = 9, and strnlen
            // over those 5 bytes gives 4. A name without a terminator ends with its attribute.
            return std::string(name, strnlen(name, a.rta_len - sizeof a));
        }
        // Attributes start on 4-byte bounds, so one of length 9 is followed 12 bytes on.
        offset += RTA_ALIGN(a.rta_len);
        if (offset > end) {
            break;
        }
    }
    return "";
}

// The link keys (and for a link gone, its service keys) of the kernel's messages.
std::vector<std::string> KeysOfLinkMessages(const unsigned char *bytes, size_t length)
{
    std::vector<std::string> keys;
    size_t at = 0;
    // One read may hold several messages. at never exceeds length here, which keeps the unsigned
    // difference from wrapping. A malformed or cut message ends the walk, and the keys found
    // before it are kept.
    while (length - at >= sizeof(struct nlmsghdr)) {
        struct nlmsghdr h;
        memcpy(&h, bytes + at, sizeof h);
        if (h.nlmsg_len < sizeof h || h.nlmsg_len > length - at) {
            break;
        }
        const size_t body = at + NLMSG_HDRLEN;
        const size_t end = at + h.nlmsg_len;
        // The body must hold a whole ifinfomsg before its attributes are looked for; this also
        // gives LinkName an offset no greater than end.
        if ((h.nlmsg_type == RTM_NEWLINK || h.nlmsg_type == RTM_DELLINK) &&
            end >= body + NLMSG_ALIGN(sizeof(struct ifinfomsg))) {
            const std::string name =
                LinkName(bytes, body + NLMSG_ALIGN(sizeof(struct ifinfomsg)), end);
            if (IsPlainName(name)) {
                keys.push_back(kInterfaceKeyPrefix + name + kLinkSuffix);
                if (h.nlmsg_type == RTM_DELLINK) {
                    keys.push_back(kSCDynamicStoreServiceKeyPrefix + name);
                    keys.push_back(kSCDynamicStoreServiceKeyPrefix + name + kInterfaceSuffix);
                }
            }
        }
        at += NLMSG_ALIGN(h.nlmsg_len);
        // The last message's padding may be missing, so the aligned step can pass the end of the
        // buffer.
        if (at > length) {
            break;
        }
    }
    return keys;
}

void LinksReadable(CFSocketRef s, CFSocketCallBackType, CFDataRef, const void *, void *info)
{
    unsigned char buf[16384];
    // Reads until the socket has no more, so several waiting messages are handled in one callback.
    // MSG_DONTWAIT makes the last recv fail instead of blocking the run loop.
    for (;;) {
        ssize_t n = recv(CFSocketGetNative(s), buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        std::vector<std::string> keys = KeysOfLinkMessages(buf, (size_t)n);
        if (!keys.empty()) {
            Deliver(static_cast<SCDynamicStoreRef>(info), keys);
        }
    }
}

void Schedule(void *info, CFRunLoopRef rl, CFRunLoopMode mode)
{
    auto *store = static_cast<SCDynamicStoreRef>(info);
    if (store->links != NULL) {
        return;
    }
    // A failure here or at bind leaves the store without kernel changes, while keys set by tests
    // still reach it through its own source.
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        return;
    }
    struct sockaddr_nl addr;
    memset(&addr, 0, sizeof addr);
    addr.nl_family = AF_NETLINK;
    // Joins the kernel's link group; without it a bound socket would get no notices of links
    // coming, changing or going.
    addr.nl_groups = RTMGRP_LINK;
    if (bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        close(fd);
        return;
    }
    // No retain function is given, so the socket holds a bare pointer to the store.
    // SCDynamicStore_Release must therefore invalidate it before the store is deleted.
    CFSocketContext context = {0, store, NULL, NULL, NULL};
    store->links =
        CFSocketCreateWithNative(NULL, fd, kCFSocketReadCallBack, LinksReadable, &context);
    CFRunLoopSourceRef source = CFSocketCreateRunLoopSource(NULL, store->links, 0);
    CFRunLoopAddSource(rl, source, mode);
    // The run loop keeps its own reference to the source; the socket's reference stays in links
    // until the store is released.
    CFRelease(source);
}

}  // namespace

std::vector<std::string> SCDynamicStore_KeysOfLinkMessages(const unsigned char *bytes,
                                                           size_t length)
{
    return KeysOfLinkMessages(bytes, length);
}

SCDynamicStoreRef SCDynamicStoreCreateWithCallback(const char *clientName,
                                                   SCDynamicStoreCallBack callback, void *info)
{
    if (clientName == NULL || *clientName == '\0') {
        return NULL;
    }
    auto *store = new SCDynamicStore;
    store->clientName = clientName;
    store->callback = callback;
    store->info = info;
    // From here on DeliverToAll reaches the store, so its fields are filled in first.
    std::lock_guard<std::mutex> guard(storesLock);
    stores.insert(store);
    return store;
}

void SCDynamicStore_Release(SCDynamicStoreRef store)
{
    if (store == NULL) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(storesLock);
        // Leaves the set first, so no new test value is delivered to the store while it is taken
        // down.
        stores.erase(store);
    }
    if (store->links != NULL) {
        CFSocketInvalidate(store->links);
        CFRelease(store->links);
    }
    if (store->source != NULL) {
        // The source's context holds the store as a bare pointer, and the caller may still own a
        // reference to the source. Invalidating it keeps Perform from running on a deleted store.
        CFRunLoopSourceInvalidate(store->source);
        CFRelease(store->source);
    }
    delete store;
}

bool SCDynamicStoreSetNotificationKeys(SCDynamicStoreRef store,
                                       const std::vector<std::string> &keys,
                                       const std::vector<std::string> &patterns)
{
    if (store == NULL) {
        return false;
    }
    // Replaces the former keys and patterns rather than adding to them.
    store->keys = keys;
    store->patterns = patterns;
    return true;
}

CFRunLoopSourceRef SCDynamicStoreCreateRunLoopSource(SCDynamicStoreRef store)
{
    if (store == NULL) {
        return NULL;
    }
    // One source serves the store for its whole life; later calls return the same one.
    if (store->source == NULL) {
        CFRunLoopSourceContext context = {};
        context.info = store;
        context.schedule = Schedule;
        context.perform = Perform;
        store->source = CFRunLoopSourceCreate(NULL, 0, &context);
    }
    // The store keeps the first reference and the caller gets this one, to be released by the
    // caller.
    CFRetain(store->source);
    return store->source;
}

bool SCDynamicStore_KeyMatches(const std::string &key, const std::vector<std::string> &patterns)
{
    for (const std::string &pattern : patterns) {
        regex_t re;
        // The anchors make a pattern cover the whole key, and the brackets keep alternatives
        // together: "a|b" without them would become "^a|b$" and match "ax". A pattern that does
        // not compile is passed over.
        if (regcomp(&re, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
            continue;
        }
        const bool match = regexec(&re, key.c_str(), 0, NULL, 0) == 0;
        regfree(&re);
        if (match) {
            return true;
        }
    }
    return false;
}

void SCDynamicStore_SetTestValue(const char *key, SCDictionaryRef value)
{
    if (key == NULL) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(testValuesLock);
        SCDictionaryRef &slot = testValues[key];
        // A new slot starts as NULL, which SCDictionary_Release accepts because deleting NULL does
        // nothing.
        SCDictionary_Release(slot);
        slot = value != NULL ? SCDictionary_Copy(value) : NULL;
    }
    // Done after testValuesLock is released. The callbacks run later from their sources, where
    // SCDynamicStoreCopyValue can take that lock.
    DeliverToAll({key});
}

void SCDynamicStore_ClearTestValues(void)
{
    std::lock_guard<std::mutex> guard(testValuesLock);
    for (auto &entry : testValues) {
        SCDictionary_Release(entry.second);
    }
    // The real values show again from now on, but no keys are delivered, so watchers are not told.
    testValues.clear();
}

SCPreferencesRef SCPreferencesCreate(const char *name)
{
    if (name == NULL || *name == '\0') {
        return NULL;
    }
    return new SCPreferences{name};
}

void SCPreferences_Release(SCPreferencesRef prefs)
{
    delete prefs;
}

bool SCPreferences_HasCurrentSet(SCPreferencesRef prefs)
{
    return prefs != NULL;
}

std::vector<SCNetworkServiceInfo> SCPreferences_CopyServices(SCPreferencesRef prefs)
{
    std::vector<SCNetworkServiceInfo> services;
    if (prefs == NULL) {
        return services;
    }
    const std::string root = InterfaceRoot();
    // A set, because a test value may name a service that is also an interface; the result also
    // comes out sorted by id.
    std::set<std::string> ids;
    for (const std::string &name : ListInterfaces(root)) {
        ids.insert(name);
    }
    {
        // The lock must end with this block: SCDynamicStoreCopyValue below takes the same mutex,
        // which cannot be locked twice by one thread.
        std::lock_guard<std::mutex> guard(testValuesLock);
        const size_t prefix = strlen(kSCDynamicStoreServiceKeyPrefix);
        for (const auto &entry : testValues) {
            const std::string &key = entry.first;
            // Takes bare service keys only; one with a further slash, such as the "/Interface"
            // key, describes a part of a service.
            if (key.compare(0, prefix, kSCDynamicStoreServiceKeyPrefix) == 0 &&
                key.find('/', prefix) == std::string::npos) {
                ids.insert(key.substr(prefix));
            }
        }
    }
    // A local store that is never put in stores, so it gets no deliveries. It merely satisfies the
    // check for a null store.
    SCDynamicStore store;
    store.clientName = "SCPreferences";
    for (const std::string &id : ids) {
        const std::string key = kSCDynamicStoreServiceKeyPrefix + id;
        SCDictionaryRef service = SCDynamicStoreCopyValue(&store, key.c_str());
        // Drops interfaces that give no service, such as loopback, and ids a test has hidden with
        // NULL.
        if (service == NULL) {
            continue;
        }
        SCNetworkServiceInfo info;
        info.serviceID = id;
        const char *name = SCDictionary_GetString(service, kSCPropUserDefinedName);
        // The name is copied into info before the dictionary that owns the text is released.
        info.name = name != NULL ? name : id;
        SCDictionary_Release(service);
        // A service without an "/Interface" value is still listed, with its device name and type
        // left as they were.
        if (SCDictionaryRef interface =
                SCDynamicStoreCopyValue(&store, (key + kInterfaceSuffix).c_str())) {
            const char *device = SCDictionary_GetString(interface, kSCPropNetInterfaceDeviceName);
            const char *type = SCDictionary_GetString(interface, kSCPropNetInterfaceType);
            info.bsdName = device != NULL ? device : "";
            info.interfaceType = type != NULL ? type : "";
            SCDictionary_Release(interface);
        }
        services.push_back(info);
    }
    return services;
}
