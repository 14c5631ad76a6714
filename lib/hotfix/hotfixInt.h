// The hot-fix record, its schemas and the steps shared by packing, unpacking and applying.
#pragma once

#include "hotfix.h"

struct Dictionary;
struct KeySafeUserRing;

struct HotfixField {
    const char *name;
    int flags;  // DICT_DONTENCRYPT, DICT_VERSIONSPEC or 0 (written encrypted)
};

struct HotfixSchema {
    int version;
    const HotfixField *fields;
    int count;
    int configIndex;  // the field holding the configuration file, -1 when there is none
};

struct Hotfix {
    const HotfixSchema *schema;
    Dictionary *dict;
};

HotfixError HotfixCreate(Hotfix **hotfix);
void HotfixFree(Hotfix *hotfix);
// "version" as a number; 0 when missing.
int HotfixGetVersion(Dictionary *dict);
HotfixError HotfixSetSchema(Hotfix *hotfix, int version);
// The position of the named field in the schema in force, or -1.
int HotfixFieldIndex(const Hotfix *hotfix, const char *name);
// A new copy of the field's value (NULL when unset); 9 for a position outside the schema.
HotfixError HotfixGetField(const Hotfix *hotfix, int position, char **value);
// HotfixGetField by name; 9 when the schema has no such field.
HotfixError HotfixGetNamedField(const Hotfix *hotfix, const char *name, char **value);
HotfixError HotfixLoad(Hotfix **hotfix, const char *path);
// A ring of one obfuscation-role locator holding the key.
HotfixError HotfixCreateRing(const char *step, CryptoKey *key, KeySafeUserRing **ring);
HotfixError HotfixDecrypt(Hotfix *hotfix, KeySafeUserRing *ring);
HotfixError HotfixExtract(Hotfix *hotfix, const char *metadataOutPath, const char *configOutPath,
                          KeySafeUserRing *ring);
// Decodes the configuration field into the file, creating or emptying it.
HotfixError HotfixExtractDataFile(Hotfix *hotfix, const char *configOutPath);
