// The system's proxy settings on Linux, read from the usual environment variables; the
// network interfaces and their services, and changes of them, as the dynamic store and the
// network preferences show them.
//
// SCDynamicStoreCopyProxies answers a dictionary with the same keys and value types as the
// network configuration store: http_proxy (or HTTP_PROXY) gives the HTTP keys, https_proxy
// (or HTTPS_PROXY) the HTTPS keys and no_proxy (or NO_PROXY) the exception list. The
// lower-case form of a variable wins over the upper-case one. A proxy is written as
// "[http://][user:password@]host[:port][/]"; the port defaults to 80 for "http://" and no
// scheme, 443 for "https://". Credentials are dropped. A variable that is unset, empty or
// names another scheme (a SOCKS proxy) leaves its Enable key at 0; a port that is not a
// number is kept as text, so that readers find no number under the port key.
//
// Tests replace the environment with a dictionary of their own (SCDynamicStore_SetTestProxies).
#pragma once

#include <string>
#include <vector>

#include "cfRunLoop.h"
#include "cfSocket.h"
#include "vm_basic_types.h"

typedef struct SCDictionary *SCDictionaryRef;
typedef struct SCDynamicStore *SCDynamicStoreRef;

#define kSCPropNetProxiesHTTPEnable "HTTPEnable"
#define kSCPropNetProxiesHTTPProxy "HTTPProxy"
#define kSCPropNetProxiesHTTPPort "HTTPPort"
#define kSCPropNetProxiesHTTPSEnable "HTTPSEnable"
#define kSCPropNetProxiesHTTPSProxy "HTTPSProxy"
#define kSCPropNetProxiesHTTPSPort "HTTPSPort"
#define kSCPropNetProxiesExceptionsList "ExceptionsList"

typedef enum SCValueType {
    SC_VALUE_NUMBER = 0,
    SC_VALUE_STRING = 1,
    SC_VALUE_STRING_LIST = 2,
} SCValueType;

// The current proxy settings (the store argument is not used and may be NULL), or NULL when
// there are none (only a test fixture says so). The caller releases the dictionary.
SCDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store);

SCDictionaryRef SCDictionary_Create(void);
SCDictionaryRef SCDictionary_Copy(SCDictionaryRef dict);
void SCDictionary_Release(SCDictionaryRef dict);

// Each setter replaces the key's value.
void SCDictionary_SetNumber(SCDictionaryRef dict, const char *key, int64 value);
void SCDictionary_SetString(SCDictionaryRef dict, const char *key, const char *value);
// Appends to the key's list of texts (a value of another type is replaced by a new list).
void SCDictionary_AppendToList(SCDictionaryRef dict, const char *key, const char *value);

// The type of the key's value; FALSE when the key is absent.
Bool SCDictionary_GetValueType(SCDictionaryRef dict, const char *key, SCValueType *type);
// The key's number as a 32-bit integer; FALSE when it is absent, not a number or out of range.
Bool SCDictionary_GetInt32(SCDictionaryRef dict, const char *key, int32 *value);
// The key's text (owned by the dictionary); NULL when it is absent or not a text.
const char *SCDictionary_GetString(SCDictionaryRef dict, const char *key);
// The number of texts in the key's list (0 when it is absent or not a list), and one of them.
size_t SCDictionary_GetListCount(SCDictionaryRef dict, const char *key);
const char *SCDictionary_GetListItem(SCDictionaryRef dict, const char *key, size_t index);

// From now on SCDynamicStoreCopyProxies answers a copy of proxies (NULL: no dictionary at all)
// instead of reading the environment.
void SCDynamicStore_SetTestProxies(SCDictionaryRef proxies);
// Back to the environment.
void SCDynamicStore_ClearTestProxies(void);

/*
 * The dynamic store's network interface keys, read from the kernel's interface folder
 * (/sys/class/net):
 *   "State:/Network/Interface" holds "Interfaces", the list of interface names in name order;
 *   "State:/Network/Interface/<name>/Link" holds "Active" (number 1 or 0) for every interface
 *   that has a link: loopback interfaces have no Link key. "Active" is the interface's
 *   "carrier" when readable, otherwise derived from "operstate" ("up" 1, "down" and
 *   "lowerlayerdown" 0); without either the dictionary has no "Active".
 */
#define kSCDynamicStoreNetworkInterfaceKey "State:/Network/Interface"
#define kSCPropNetInterfaces "Interfaces"
#define kSCPropNetLinkActive "Active"

// A store session named after its client; NULL when clientName is NULL or empty.
SCDynamicStoreRef SCDynamicStoreCreate(const char *clientName);
void SCDynamicStore_Release(SCDynamicStoreRef store);
// The key's value (caller releases), or NULL when the store has no such key.
SCDictionaryRef SCDynamicStoreCopyValue(SCDynamicStoreRef store, const char *key);

// The link state an interface's "carrier" and "operstate" texts give (either may be NULL):
// 1 active, 0 inactive, -1 unknown.
int SCDynamicStore_LinkActiveFromText(const char *carrier, const char *operstate);

// From now on the interface keys are read from dir, laid out like /sys/class/net (a folder
// per interface holding "carrier", "operstate" and "type"); NULL goes back to the kernel's.
void SCDynamicStore_SetTestInterfaceRoot(const char *dir);

/*
 * Network services and their setup keys. Every interface that carries Ethernet frames, and
 * the modem (PPP) and FireWire ones, has one service whose ID is the interface's name, named
 * after it:
 *   "Setup:/Network/Service/<id>" holds "UserDefinedName", the service's name;
 *   "Setup:/Network/Service/<id>/Interface" holds "DeviceName" (the interface), "Type" and
 *   "UserDefinedName".
 * The type comes from the interface's "uevent" DEVTYPE: "wlan" gives "IEEE80211", "bond"
 * "Bond", "vlan" "VLAN", none "Ethernet", any other the DEVTYPE itself ("bridge"); link
 * types 512 and 24 give "PPP" and "FireWire". Loopback and other link types have none.
 */
#define kSCDynamicStoreServiceKeyPrefix "Setup:/Network/Service/"
#define kSCPropUserDefinedName "UserDefinedName"
#define kSCPropNetInterfaceDeviceName "DeviceName"
#define kSCPropNetInterfaceType "Type"
#define kSCNetworkInterfaceTypeEthernet "Ethernet"
#define kSCNetworkInterfaceTypeIEEE80211 "IEEE80211"
#define kSCNetworkInterfaceTypeBond "Bond"
#define kSCNetworkInterfaceTypeVLAN "VLAN"

// The network configuration preferences: the services of the current set (there is always
// one here), in interface name order.
typedef struct SCPreferences *SCPreferencesRef;
struct SCNetworkServiceInfo {
    std::string serviceID;
    std::string name;
    std::string bsdName;
    std::string interfaceType;
};
// NULL for a NULL or empty name.
SCPreferencesRef SCPreferencesCreate(const char *name);
void SCPreferences_Release(SCPreferencesRef prefs);
// FALSE when there is no current set (never here, but callers take all services then).
bool SCPreferences_HasCurrentSet(SCPreferencesRef prefs);
std::vector<SCNetworkServiceInfo> SCPreferences_CopyServices(SCPreferencesRef prefs);

// Watching: the callback gets the changed keys that match the store's keys or patterns
// (POSIX extended expressions over the whole key), in the order they changed, from the run
// loop the store's source was added to. Link keys change as the kernel reports its links
// (rtnetlink); service keys as interfaces come and go, and when a test changes them.
typedef void (*SCDynamicStoreCallBack)(SCDynamicStoreRef store,
                                       const std::vector<std::string> &changedKeys, void *info);
// NULL when clientName is NULL or empty; info is not retained.
SCDynamicStoreRef SCDynamicStoreCreateWithCallback(const char *clientName,
                                                   SCDynamicStoreCallBack callback, void *info);
bool SCDynamicStoreSetNotificationKeys(SCDynamicStoreRef store,
                                       const std::vector<std::string> &keys,
                                       const std::vector<std::string> &patterns);
// The store's source (the caller's reference); adding it to a run loop also watches the
// kernel's link changes from that loop. Releasing the store invalidates it.
CFRunLoopSourceRef SCDynamicStoreCreateRunLoopSource(SCDynamicStoreRef store);
// The keys that the kernel's link messages (rtnetlink) change: a link's key for each new or
// changed link, and for one gone its service keys too.
std::vector<std::string> SCDynamicStore_KeysOfLinkMessages(const unsigned char *bytes,
                                                           size_t length);
// Whether the key matches one of the patterns (a bad pattern matches nothing).
bool SCDynamicStore_KeyMatches(const std::string &key, const std::vector<std::string> &patterns);

// Tests: the key reads as the dictionary (copied; NULL: the key is absent) over what the
// interfaces give, and every store watching it hears the change; a service key of a new ID
// adds a service. Clear drops every such value.
void SCDynamicStore_SetTestValue(const char *key, SCDictionaryRef value);
void SCDynamicStore_ClearTestValues(void);
