// Obfuscation keys of managed VMs: a random AES-128 key kept beside the VM in "koru.dat",
// itself wrapped under a key the program carries. Results are TRUE on success; key outputs
// are NULL on failure. A NULL VM path means the current directory.
#pragma once

#include "vm_basic_types.h"

struct CryptoKey;
struct KeySafeUserRing;

Bool Obfuskey_GenerateKey(CryptoKey **key);
Bool Obfuskey_SaveKey(const char *vmPath, CryptoKey *key);
// Obfuskey_SaveKey into a key file made for it, readable by its owner alone: FALSE without
// writing when a key file exists, and nothing left behind when writing fails.
Bool Obfuskey_SaveNewKey(const char *vmPath, CryptoKey *key);
// TRUE when the path's key file exists, whatever it holds.
Bool Obfuskey_KeyFileExists(const char *vmPath);
// Reads the key file written by Obfuskey_SaveKey.
Bool Obfuskey_LoadKey(const char *vmPath, CryptoKey **key);
// Reads a key file wrapped under the earlier built-in key.
Bool Obfuskey_LoadOldKey(const char *vmPath, CryptoKey **key);
Bool Obfuskey_LoadKeyFromFile(const char *keyFile, CryptoKey **key);
// TRUE also when there was no key file.
Bool Obfuskey_DeleteKeyFile(const char *vmPath);
// A ring holding the VM's key under an obfuscation-role locator; destroy it with
// KeySafeUserRing_Destroy.
Bool Obfuskey_GetKeyRing(const char *vmPath, KeySafeUserRing **ring);
