// Shared between the obfuscation key sources and their tests.
#pragma once

#include "obfuskey.h"

// The built-in wrapping keys and password are settings whose defaults are the values every
// key file so far was written with. Their names end in ".key" so that setting logs hide them.
#define OBFUSKEY_BUILTIN_KEY0_SETTING "obfuskey.builtin0.key"
#define OBFUSKEY_BUILTIN_KEY1_SETTING "obfuskey.builtin1.key"
#define OBFUSKEY_PASSWORD_SETTING "obfuskey.password.key"

#define OBFUSKEY_KEY_FILE_NAME "koru"
#define OBFUSKEY_KEY_FILE_EXT "dat"
#define OBFUSKEY_DATA_ENTRY "data"

// Index 0 wraps earlier key files, index 1 is used for writing.
enum { OBFUSKEY_OLD_KEY = 0, OBFUSKEY_CURRENT_KEY = 1 };

Bool ObfuskeyGetBuiltinKey(int index, CryptoKey **key);
Bool ObfuskeyLoadKeyFile(const char *keyFile, int index, CryptoKey **key);
Bool ObfuskeyLoadKeyForVM(const char *vmPath, int index, CryptoKey **key);
// The key file of the VM, or "koru.dat" for a NULL path; the caller frees it.
char *ObfuskeyKeyFileName(const char *vmPath);
