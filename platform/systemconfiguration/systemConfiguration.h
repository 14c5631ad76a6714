// The system's proxy settings on Linux, read from the usual environment variables.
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
