// Hot fixes: an administrator's answer to a managed VM user's request, packed into one
// dictionary file locked with the VM's obfuscation key. The only kind applied is the
// password reset, which replaces the VM's configuration file (or, for a VM in the clear, its
// password challenge) and raises the generation id of its policies.
#pragma once

#include "vm_basic_types.h"

struct CryptoKey;

enum HotfixError {
    HOTFIX_OK = 0,
    HOTFIX_ERR_NO_MEMORY = 1,
    HOTFIX_ERR_CRYPTO = 2,
    HOTFIX_ERR_BAD_DATA = 4,
    HOTFIX_ERR_ENCODING = 5,
    HOTFIX_ERR_FILE = 7,
    HOTFIX_ERR_INVALID_ARGS = 8,
    HOTFIX_ERR_BAD_SCHEMA = 9,
    HOTFIX_ERR_UNSUPPORTED_VERSION = 10,
    HOTFIX_ERR_NOT_APPROVED = 11,
    HOTFIX_ERR_MASTER_MISMATCH = 12,
    HOTFIX_ERR_TARGET = 13,
    HOTFIX_ERR_GENERATION_MISMATCH = 14,
    HOTFIX_ERR_SHADOW_MISMATCH = 15,
};

// The largest configuration file a hot fix carries, before encoding and after decoding.
enum { HOTFIX_MAX_CONFIG_SIZE = 4 * 1024 * 1024 };

// Builds the hot-fix file from a metadata file in the clear (its "version" picks the
// fields) and the replacement configuration file, locked with the obfuscation key.
HotfixError Hotfix_PackHotfixFile(const char *hotfixPath, const char *metadataPath,
                                  const char *configPath, CryptoKey *obfuscationKey);
// Unpacks the metadata and/or the configuration; either output path may be NULL. A
// configuration written before a failed metadata write is deleted again.
HotfixError Hotfix_ExtractHotfixFile(const char *hotfixPath, const char *metadataOutPath,
                                     const char *configOutPath, CryptoKey *obfuscationKey);
// A new copy of the target configuration path, stored in the clear; NULL when there is none.
char *Hotfix_GetHotfixTarget(const char *hotfixPath);
// Applies the hot fix to its target, which must be an existing configuration file of a
// managed VM whose policies carry the hot fix's master id and generation.
HotfixError Hotfix_ApplyHotfixFile(const char *hotfixPath);
