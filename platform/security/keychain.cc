// The in-memory keychain of internet passwords.
#include "keychain.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

// One stored password with its lookup keys. The same type serves as the store's element and as the
// caller's item, which is a separate copy.
struct SecKeychainItem {
    std::string server;
    uint16 port;
    SecProtocolType protocol;
    std::string account;
    std::string password;
};

namespace {

std::mutex storeLock;
// The vector is created on first use. It is returned by reference, so callers hold storeLock for
// as long as they use it.
std::vector<SecKeychainItem> &Store()
{
    static std::vector<SecKeychainItem> items;
    return items;
}

// The buffer comes from malloc to match the free in SecKeychainItemFreeContent. The extra byte
// keeps the request above zero for an empty string; it is not set, so readers must go by the
// length.
void *CopyBytes(const std::string &bytes)
{
    void *copy = malloc(bytes.size() + 1);
    memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

}  // namespace

OSStatus SecKeychainFindInternetPassword(const char *server, uint16 port, SecProtocolType protocol,
                                         uint32 *passwordLength, void **passwordData,
                                         SecKeychainItemRef *item)
{
    if (server == NULL) {
        return errSecParam;
    }
    std::lock_guard<std::mutex> guard(storeLock);
    // Items are searched in the order they were added, so of two with equal keys the earlier one
    // is returned.
    for (const SecKeychainItem &candidate : Store()) {
        if (candidate.server == server && candidate.port == port &&
            candidate.protocol == protocol) {
            if (passwordLength != NULL) {
                *passwordLength = (uint32)candidate.password.size();
            }
            if (passwordData != NULL) {
                *passwordData = CopyBytes(candidate.password);
            }
            // The caller owns this copy, which stays valid after the store is cleared.
            if (item != NULL) {
                *item = new SecKeychainItem(candidate);
            }
            return errSecSuccess;
        }
    }
    return errSecItemNotFound;
}

OSStatus SecKeychainItemCopyAccount(SecKeychainItemRef item, uint32 *length, void **data)
{
    if (item == NULL || length == NULL || data == NULL) {
        return errSecParam;
    }
    *length = (uint32)item->account.size();
    *data = CopyBytes(item->account);
    return errSecSuccess;
}

void SecKeychainItemFreeContent(void *data)
{
    free(data);
}

void SecKeychainItemRelease(SecKeychainItemRef item)
{
    delete item;
}

void SecKeychain_AddTestInternetPassword(const char *server, uint16 port, SecProtocolType protocol,
                                         const void *account, uint32 accountLength,
                                         const void *password, uint32 passwordLength)
{
    std::lock_guard<std::mutex> guard(storeLock);
    // Pointer and length are used together, so zero bytes inside an account or password are kept.
    Store().push_back({server, port, protocol, std::string((const char *)account, accountLength),
                       std::string((const char *)password, passwordLength)});
}

void SecKeychain_ClearTestItems(void)
{
    std::lock_guard<std::mutex> guard(storeLock);
    Store().clear();
}
