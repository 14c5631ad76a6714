// The VM encryptor's whole-VM operations that the per-VM crypto commands call. The encryptor
// defines them; until it does, vmhsVMCryptoSeams.cc holds least forms.
#pragma once

#include "vmEncryptor.h"

struct VMEncryptorDiskOps;
typedef Bool (*VMEncryptorProgressFunc)(void *clientData, int percent, Bool committing);

VMEncryptorError VMEncryptor_SetCryptoState(const char *configPath,
                                            VMEncryptorCryptoState targetState,
                                            const VMEncryptorDiskOps *diskOps,
                                            KeyLocatorState *keyLocatorState,
                                            KeySafeUserRing *userRing, KeySafeUserRing *authKeys,
                                            VMEncryptorProgressFunc progressFunc,
                                            void *progressData);
VMEncryptorError VMEncryptor_ValidateVMEncryptedFiles(const char *configPath,
                                                      KeySafeUserRing *userRing,
                                                      KeyLocatorState *keyLocatorState);
