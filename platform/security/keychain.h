// Internet passwords of the user's keychain. This host has no keychain: the store is in
// memory and starts empty, so lookups find nothing unless a test added an item.
#pragma once

#include "vm_basic_types.h"

typedef int32 OSStatus;
typedef uint32 SecProtocolType;
typedef struct SecKeychainItem *SecKeychainItemRef;

enum {
    errSecSuccess = 0,
    errSecParam = -50,
    errSecItemNotFound = -25300,
};

#define SEC_FOURCC(a, b, c, d) \
    (((uint32)(a) << 24) | ((uint32)(b) << 16) | ((uint32)(c) << 8) | (uint32)(d))
#define kSecProtocolTypeHTTPProxy SEC_FOURCC('h', 't', 'p', 'x')
#define kSecProtocolTypeHTTPSProxy SEC_FOURCC('h', 't', 's', 'x')
#define kSecProtocolTypeSOCKS SEC_FOURCC('s', 'o', 'x', ' ')

// The first item for server, port and protocol (any authentication type, domain, account and
// path). passwordData (freed with SecKeychainItemFreeContent) and item (released with
// SecKeychainItemRelease) are optional.
OSStatus SecKeychainFindInternetPassword(const char *server, uint16 port, SecProtocolType protocol,
                                         uint32 *passwordLength, void **passwordData,
                                         SecKeychainItemRef *item);
// The item's account attribute, as stored (not terminated); freed with
// SecKeychainItemFreeContent.
OSStatus SecKeychainItemCopyAccount(SecKeychainItemRef item, uint32 *length, void **data);
void SecKeychainItemFreeContent(void *data);
void SecKeychainItemRelease(SecKeychainItemRef item);

// Test store: an item with the given bytes (which need not be text).
void SecKeychain_AddTestInternetPassword(const char *server, uint16 port, SecProtocolType protocol,
                                         const void *account, uint32 accountLength,
                                         const void *password, uint32 passwordLength);
void SecKeychain_ClearTestItems(void);
