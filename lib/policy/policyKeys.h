// Key rings that lock a managed VM, the cached instance key, password-derived keys and the
// SHA-1 digests that sign resource files. Results: 0, 9 crypto, 15 arguments, 16 bad data,
// 17 file, 18 wrong credentials.
#pragma once

#include <stddef.h>

#include "policyAuth.h"
#include "policyState.h"
#include "vm_basic_types.h"

struct CryptoKey;
struct KeyLocatorState;
struct KeySafeUserRing;

// A new random AES-128 key, or NULL.
CryptoKey *PolicyGenerateKey(void);
// The key's export text without password (caller zeroes and frees).
PolicyError PolicyExportKey(CryptoKey *key, char **text, size_t *length);
PolicyError PolicyImportKey(const char *text, size_t length, CryptoKey **key);
// AES-128 key from PBKDF2-HMAC-SHA-1 of the text, 16 rounds, the engine's fixed salt.
PolicyError PolicyDeriveKeyFromPassword(const char *text, CryptoKey **key);
// The derived key of a directory user's joined user name, password and domain.
PolicyError PolicyGetADCredsKey(const PolicyAuthInfo *info, CryptoKey **key);

// The instance key in property 57, wrapped under wrappingKey when given; saves the policies.
PolicyError PolicyStoreInstanceKey(PolicyState *state, CryptoKey *wrappingKey,
                                   CryptoKey *instanceKey);
// NULL key and 0 when nothing is cached; 18 when wrappingKey does not open the cache.
PolicyError PolicyRetrieveInstanceKey(PolicyState *state, CryptoKey *wrappingKey,
                                      CryptoKey **instanceKey);

PolicyError PolicySetupPassphraseRing(KeyLocatorState *klState, const PolicyAuthInfo *info,
                                      KeySafeUserRing **ring);
// scriptFlags: which script settings, as PolicyRunAuthenticationScript.
PolicyError PolicySetupScriptRing(PolicyState *state, KeyLocatorState *klState, int scriptFlags,
                                  KeySafeUserRing **ring, char **errorMessage);
// A new implicit key stored in property 55 (not saved), in a new ring.
PolicyError PolicySetupImplicitAuthKey(PolicyState *state, KeyLocatorState *klState,
                                       KeySafeUserRing **ring);
PolicyError PolicyRetrieveImplicitAuthKey(PolicyState *state, KeyLocatorState *klState,
                                          KeySafeUserRing **ring);
// Adds the administrator's recovery key (property 28) unless the run-time level is clear.
PolicyError PolicyAddRecoveryKeyToRuntimeRing(PolicyState *state, KeySafeUserRing *ring);
// The ring that locks the instance for its authentication; at level clear the ring becomes the
// clear-crypto challenge instead and no ring is handed out.
PolicyError PolicySetupLocalRuntimeAuthInfo(PolicyState *state, const PolicyAuthInfo *info,
                                            int scriptFlags, KeyLocatorState *klState,
                                            KeySafeUserRing **ring, char **errorMessage);

// The clear-crypto challenge: a key safe holding a fixed marker, sealed for the ring and
// stored in property 53 (portable deployment) or 52; saved when save is set.
PolicyError PolicySetupClearCryptoAuth(PolicyState *state, KeySafeUserRing *ring,
                                       Bool portableDeployment, Bool save);
char *Policy_GetExportedTrivialKeySafeForRing(KeySafeUserRing *ring);
// 18 when the ring does not open the challenge text.
PolicyError PolicyCheckClearCryptoAuthNoState(const char *challenge, KeySafeUserRing *ring);

// Replaces *secret by its bytes in the default encoding when they differ (TRUE).
Bool Policy_NormalizeSecret(char **secret);
// Whether the instance is a virtual-desktop instance (property 92).
Bool Policy_IsMVDIKORU(PolicyState *state);

// The 20-byte SHA-1 of the file in a new buffer.
PolicyError Policy_SHA1HashOfFile(const char *path, uint8 **digest, size_t *length);
// Base64 of the SHA-1 of folder/relativePath (caller frees).
PolicyError PolicyGenerateSignature(const char *folder, const char *relativePath,
                                    char **signature);
// Reads the current VM's "koru.sig" into the state's resourceSignatures subtree.
PolicyError PolicyLoadSignatureFile(PolicyState *state, KeyLocatorState *klState,
                                    KeySafeUserRing *ring);
