// Shared between the policy engine's sources and their tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "policyState.h"
#include "vm_basic_types.h"

// Fixed values that data written with them depends on: settings whose defaults never change.
// The names end in ".key" so that setting logs hide their values.
#define POLICY_EXPORT_PASSWORD_SETTING "policy.instanceKeyExport.key"
#define POLICY_PASSWORD_SALT_SETTING "policy.passwordSalt.key"
#define POLICY_SCRIPT_SALT_SETTING "policy.scriptSalt.key"
#define POLICY_LEGACY_SCRIPT_SALT_SETTING "policy.legacyScriptSalt.key"
#define POLICY_SALT_SIZE 8

// The export password of cached instance keys (free with Crypto_FreeString).
char *PolicyExportPassword(void);
// The salt of the setting; FALSE (logged) when it is not 8 bytes in hex.
Bool PolicyGetSalt(const char *setting, uint8 salt[POLICY_SALT_SIZE]);
// An AES-128 key from secret: PBKDF2-HMAC-SHA-1, 16 rounds, the salt of the setting.
struct CryptoKey;
PolicyError PolicyDeriveKey(const uint8 *secret, size_t length, const char *saltSetting,
                            CryptoKey **key);

// The free space of the file system holding folder; replaced by tests.
extern uint64 (*PolicyFreeSpaceQuery)(const char *folder);
// Commits the policy files of a roaming VM back to its master copy (nothing for another VM):
// 0, or the snapshot library's error type (3: a file failure).
int PolicyCommitPolicyFiles(const char *configPath);

// Whether a policy update is pending (needsUpdate of the managed-VM actions).
PolicyError PolicyNeedsUpdate(PolicyState *state, Bool *needsUpdate);

// Zeroes a secret text, then frees it; NULL is ignored.
void PolicyZeroFree(char *text);
void PolicyZeroFreeBytes(void *data, size_t size);

// The element paths of the list "<array>/#/" (absolute, ending in "/"), in list order.
DudoRet PolicyListEntries(DudoCtxH ctx, const char *listPath, std::vector<std::string> *entries);
