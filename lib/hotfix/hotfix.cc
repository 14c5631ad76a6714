/*
 * Packs a metadata dictionary and a configuration file into one partly encrypted dictionary file,
 * and unpacks it again. The version number in the dictionary selects a schema, which lists the
 * fields, tells which stay in the clear and where the configuration is kept. Packing copies the
 * metadata, adds the configuration as Base64 text, encrypts with a ring built from the caller's
 * key and writes the file. Extracting loads the file, unlocks it with the same kind of ring and
 * writes the configuration, then the metadata. The schema has to be set before fields are reached
 * by position, and the dictionary unlocked before encrypted fields are read.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "base64.h"
#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "file.h"
#include "hotfixInt.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "log.h"

namespace {

// These are the flags of the tables below. A field with flags 0 is one to be encrypted.
constexpr int kClear = DICT_DONTENCRYPT;
constexpr int kMark = DICT_VERSIONSPEC;

// The order matters: fields are addressed by position, and the schema's count and configuration
// index refer to these positions.
const HotfixField kVersion1[] = {
    {"version", kMark},           {"projid", kClear},
    {"projName", kClear},         {"username", 0},
    {"email", 0},                 {"hostname", 0},
    {"hostid", 0},                {"cfgPath", 0},
    {"request.type", 0},          {"request.date", 0},
    {"request.data", 0},          {"request.comments", 0},
    {"response.type", 0},         {"response.date", 0},
    {"response.reason", 0},       {"response.sentDate", 0},
    {"AppPolicy", kClear},        {"VMPolicy", kClear},
    {"VMConfig", kClear},         {"AppPref", kClear},
};

// Differs from version 1 in four names: request.date, response.date and response.sentDate became
// request.time, response.time and response.sentTime, and response.reason became response.data.
const HotfixField kVersion2[] = {
    {"version", kMark},           {"projid", kClear},
    {"projName", kClear},         {"username", 0},
    {"email", 0},                 {"hostname", 0},
    {"hostid", 0},                {"cfgPath", 0},
    {"request.type", 0},          {"request.time", 0},
    {"request.data", 0},          {"request.comments", 0},
    {"response.type", 0},         {"response.time", 0},
    {"response.data", 0},         {"response.sentTime", 0},
    {"AppPolicy", kClear},        {"VMPolicy", kClear},
    {"VMConfig", kClear},         {"AppPref", kClear},
};

// Here cfgPath is in the clear, so the target can be read without a key. Config, at position 19,
// holds the configuration file itself; it must stay where configIndex in kSchemas points.
const HotfixField kVersion3[] = {
    {"version", kClear},          {"masterID", kClear},
    {"masterName", kClear},       {"username", 0},
    {"email", 0},                 {"hostname", 0},
    {"hostid", 0},                {"cfgPath", kClear},
    {"request.type", 0},          {"request.time", 0},
    {"request.data", 0},          {"request.comments", 0},
    {"response.type", 0},         {"response.time", 0},
    {"response.data", 0},         {"response.sentTime", 0},
    {"response.newChallenge", 0}, {"genID", 0},
    {"shadowLevel", 0},           {"Config", kClear},
};

// Each row gives the version, its table, the number of fields and the position of the
// configuration, or -1 for none. Count and position are written by hand, so they must be changed
// along with the table. As versions 1 and 2 have no such position, InsertDataFile refuses them and
// packing works for version 3 only.
const HotfixSchema kSchemas[] = {
    {1, kVersion1, 20, -1},
    {2, kVersion2, 20, -1},
    {3, kVersion3, 20, 19},
};

// Encoded length of the largest configuration; a longer text is refused before decoding.
constexpr size_t kMaxEncodedConfig = (HOTFIX_MAX_CONFIG_SIZE + 2) / 3 * 4;

// On success the caller owns the buffer and frees it; on failure *data and *size are not touched.
// The contents are not NUL-terminated, so the size must go with them.
HotfixError ReadFileToBuf(const char *path, char **data, size_t *size)
{
    static const char step[] = "HotfixReadFileToBuf";
    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        Log("%s: %s open: %s.\n", step, path, strerror(errno));
        return HOTFIX_ERR_FILE;
    }
    struct stat st;
    HotfixError err = HOTFIX_OK;
    // Starts as NULL so that the error path can free it whichever step failed. The allocation has
    // one byte more than the file, because malloc(0) may return NULL and an empty file would then
    // look like a lack of memory.
    char *buffer = NULL;
    if (fstat(fileno(file), &st) != 0) {
        Log("%s: %s stat: %s.\n", step, path, strerror(errno));
        err = HOTFIX_ERR_FILE;
    } else if (st.st_size > HOTFIX_MAX_CONFIG_SIZE) {
        Log("%s: %s too big.\n", step, path);
        err = HOTFIX_ERR_BAD_DATA;
    } else if ((buffer = (char *)malloc(st.st_size + 1)) == NULL) {
        Log("%s: No memory.\n", step);
        err = HOTFIX_ERR_NO_MEMORY;
    } else if (fread(buffer, 1, st.st_size, file) != (size_t)st.st_size) {
        // errno only means something after a real read error; a file that ended early sets none,
        // hence the separate text.
        Log("%s: %s read: %s.\n", step, path, ferror(file) ? strerror(errno) : "short read");
        err = HOTFIX_ERR_FILE;
    }
    // All the data is in memory by now, so a failed close is logged but does not fail the read.
    if (fclose(file) != 0) {
        Log("%s: %s close: error\n", step, path);
    }
    if (err != HOTFIX_OK) {
        free(buffer);
        return err;
    }
    *data = buffer;
    *size = st.st_size;
    return HOTFIX_OK;
}

HotfixError WriteBufToFile(const char *path, const uint8 *data, size_t size)
{
    static const char step[] = "HotfixWriteBufToFile";
    FILE *file = fopen(path, "wb");
    if (file == NULL) {
        Log("%s: %s open: %s.\n", step, path, strerror(errno));
        return HOTFIX_ERR_FILE;
    }
    HotfixError err = HOTFIX_OK;
    // An empty buffer, whose pointer may be NULL, skips the write and still leaves an empty file.
    if (size > 0 && fwrite(data, 1, size, file) != size) {
        Log("%s: %s write: %s.\n", step, path, strerror(errno));
        err = HOTFIX_ERR_FILE;
    }
    // Buffered data may reach the disk only at the close, so unlike in ReadFileToBuf a failure
    // here is an error.
    if (fclose(file) != 0) {
        Log("%s: %s close: error\n", step, path);
        err = HOTFIX_ERR_FILE;
    }
    return err;
}

// Takes the version from the metadata and sets the schema from it, which the later packing steps
// rely on. Only fields named in that schema are copied; other entries are dropped silently.
HotfixError InsertMetaDataFromDict(Hotfix *hotfix, Dictionary *metadata)
{
    if (HotfixSetSchema(hotfix, HotfixGetVersion(metadata)) != HOTFIX_OK) {
        Log("%s: Bad schema version.\n", "HotfixInsertMetaDataFromDict");
        return HOTFIX_ERR_UNSUPPORTED_VERSION;
    }
    const HotfixSchema *schema = hotfix->schema;
    for (int i = 0; i < schema->count; i++) {
        const HotfixField &field = schema->fields[i];
        char *value = Dict_GetStringPlain(metadata, NULL, "%s", field.name);
        // An absent field is simply left out. A configuration field in the metadata is ignored,
        // because its value must come from the configuration file.
        if (i != schema->configIndex && value != NULL) {
            // The schema's flags are stored with the value, so this is where a field is marked as
            // clear or to be encrypted.
            Dictionary_Set(hotfix->dict, &value, DICT_STRING | field.flags, field.name);
        }
        free(value);
    }
    return HOTFIX_OK;
}

// The metadata is loaded into a dictionary of its own and copied field by field, so that entries
// outside the schema do not get into the hotfix.
HotfixError InsertMetaData(Hotfix *hotfix, const char *metadataPath)
{
    static const char step[] = "HotfixInsertMetaData";
    Dictionary *metadata = Dictionary_Create();
    if (metadata == NULL) {
        Log("%s: failed to create dictionary.\n", step);
        return HOTFIX_ERR_NO_MEMORY;
    }
    HotfixError err;
    if (!Dictionary_Load(metadata, metadataPath, 0)) {
        Log("%s: bad metadata dictionary format.\n", step);
        err = HOTFIX_ERR_BAD_DATA;
    } else {
        err = InsertMetaDataFromDict(hotfix, metadata);
    }
    Dictionary_Free(metadata);
    return err;
}

// Must run after InsertMetaData, which sets the schema used here without a NULL check.
HotfixError InsertDataFile(Hotfix *hotfix, const char *configPath)
{
    if (hotfix->schema->configIndex < 0) {
        Log("%s: Bad schema.\n", "HotfixInsertDataFile");
        return HOTFIX_ERR_BAD_SCHEMA;
    }
    char *data = NULL;
    size_t size = 0;
    HotfixError err = ReadFileToBuf(configPath, &data, &size);
    if (err != HOTFIX_OK) {
        return err;
    }
    char *encoded = NULL;
    // A dictionary value is a text, so arbitrary bytes, NULs included, have to be encoded before
    // they can be stored.
    if (!Base64_EasyEncode((const uint8 *)data, size, &encoded)) {
        Log("%s: call to Base64_EasyEncode failed.\n", "HotfixInsertDataFile");
        err = HOTFIX_ERR_ENCODING;
    } else {
        const HotfixField &field = hotfix->schema->fields[hotfix->schema->configIndex];
        Dictionary_Set(hotfix->dict, &encoded, DICT_STRING | DICT_DONTENCRYPT, field.name);
    }
    free(encoded);
    free(data);
    return err;
}

// The counterpart of InsertMetaDataFromDict: copies the schema's fields, except the configuration,
// into a fresh dictionary. The hotfix must be unlocked first, since most of these fields are
// encrypted.
HotfixError ExtractMetaData(Hotfix *hotfix, const char *metadataOutPath)
{
    static const char step[] = "HotfixExtractMetaData";
    Dictionary *metadata = Dictionary_Create();
    if (metadata == NULL) {
        Log("%s: No memory.\n", step);
        return HOTFIX_ERR_NO_MEMORY;
    }
    const HotfixSchema *schema = hotfix->schema;
    HotfixError err = HOTFIX_OK;
    for (int i = 0; i < schema->count && err == HOTFIX_OK; i++) {
        char *value = NULL;
        // An absent field gives HOTFIX_OK with a NULL value and is left out of the output; an
        // error ends the loop through its condition.
        err = i == schema->configIndex ? HOTFIX_OK : HotfixGetField(hotfix, i, &value);
        if (value != NULL) {
            Dict_SetString(metadata, value, "%s", schema->fields[i].name);
        }
        free(value);
    }
    if (err == HOTFIX_OK && !Dictionary_Write(metadata, metadataOutPath)) {
        Log("%s: Failed to write dictionary.\n", step);
        err = HOTFIX_ERR_FILE;
    }
    Dictionary_Free(metadata);
    return err;
}

}  // namespace

// The zeroed record has no schema yet, so HotfixSetSchema has to follow before fields can be read.
// *hotfix is set only on success, and the caller then releases it with HotfixFree.
HotfixError HotfixCreate(Hotfix **hotfix)
{
    Hotfix *record = (Hotfix *)calloc(1, sizeof *record);
    // dict is also NULL when the record could not be allocated, so one test covers both failures.
    Dictionary *dict = record != NULL ? Dictionary_Create() : NULL;
    if (dict == NULL) {
        Log("%s: No memory.\n", "HotfixCreate");
        free(record);
        return HOTFIX_ERR_NO_MEMORY;
    }
    record->dict = dict;
    *hotfix = record;
    return HOTFIX_OK;
}

// Accepts NULL. The schema is not freed, as it points into the static table.
void HotfixFree(Hotfix *hotfix)
{
    if (hotfix != NULL) {
        Dictionary_Free(hotfix->dict);
        free(hotfix);
    }
}

// Read without decryption, because the version is needed before anything can be unlocked. A
// missing version gives 0, which matches no schema, so such a dictionary is rejected as
// unsupported.
int HotfixGetVersion(Dictionary *dict)
{
    return Dict_GetLongPlain(dict, 0, "version");
}

// Stores a pointer into the static table, so there is nothing to release. An unknown version
// leaves the previous schema in place.
HotfixError HotfixSetSchema(Hotfix *hotfix, int version)
{
    for (const HotfixSchema &schema : kSchemas) {
        if (schema.version == version) {
            hotfix->schema = &schema;
            return HOTFIX_OK;
        }
    }
    Log("%s: Unsupported version specified.\n", "HotfixSetSchema");
    return HOTFIX_ERR_UNSUPPORTED_VERSION;
}

// Returns -1 for an unknown name or when no schema is set. HotfixGetField turns that into a bad
// schema error, so callers can pass the result on unchecked.
int HotfixFieldIndex(const Hotfix *hotfix, const char *name)
{
    for (int i = 0; hotfix->schema != NULL && i < hotfix->schema->count; i++) {
        if (strcmp(hotfix->schema->fields[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

// HOTFIX_OK with a NULL value means the field is absent, so callers that need it must test both.
// The caller frees the value.
HotfixError HotfixGetField(const Hotfix *hotfix, int position, char **value)
{
    *value = NULL;
    if (hotfix->schema == NULL || position < 0 || position >= hotfix->schema->count) {
        return HOTFIX_ERR_BAD_SCHEMA;
    }
    const HotfixField &field = hotfix->schema->fields[position];
    // A version mark, like a "don't encrypt" field, stands in the clear head of the file.
    if (field.flags & (DICT_DONTENCRYPT | DICT_VERSIONSPEC)) {
        *value = Dict_GetStringPlain(hotfix->dict, NULL, "%s", field.name);
    } else {
        *value = Dict_GetString(hotfix->dict, NULL, "%s", field.name);
    }
    return HOTFIX_OK;
}

HotfixError HotfixGetNamedField(const Hotfix *hotfix, const char *name, char **value)
{
    return HotfixGetField(hotfix, HotfixFieldIndex(hotfix, name), value);
}

// Only loads and identifies the file: clear fields can be read afterwards, encrypted ones need
// HotfixDecrypt first. *hotfix is set only on success.
HotfixError HotfixLoad(Hotfix **hotfix, const char *path)
{
    static const char step[] = "HotfixLoad";
    Hotfix *record = NULL;
    HotfixError err = HotfixCreate(&record);
    if (err != HOTFIX_OK) {
        return err;
    }
    if (!Dictionary_Load(record->dict, path, 0)) {
        Log("%s: Unable to load %s into dictionary.\n", step, path);
        HotfixFree(record);
        return HOTFIX_ERR_BAD_DATA;
    }
    // Many files may parse as a dictionary; a supported version number is what makes this one
    // count as a hotfix.
    if (HotfixSetSchema(record, HotfixGetVersion(record->dict)) != HOTFIX_OK) {
        Dictionary_Clear(record->dict);
        Log("%s: %s is not a hotfix file or has an unsupported version.\n", step, path);
        HotfixFree(record);
        return HOTFIX_ERR_UNSUPPORTED_VERSION;
    }
    *hotfix = record;
    return HOTFIX_OK;
}

HotfixError HotfixCreateRing(const char *step, CryptoKey *key, KeySafeUserRing **ring)
{
    *ring = NULL;
    KeyLocator *role = NULL;
    KeySafeUserRing *newRing = NULL;
    // Assumes failure, so the failing branches below only have to log.
    HotfixError err = HOTFIX_ERR_CRYPTO;
    KeyLocError klErr = KeyLocator_CreateLinkToRole(KEYLOCATOR_ROLE_OBFUSCATION, &role);
    KeySafeError ksErr;
    if (klErr != KEYLOC_SUCCESS) {
        Log("%s: call to KeyLocator_CreateLinkToRole failed, error code = %d.\n", step, klErr);
    } else if ((ksErr = KeySafeUserRing_Create(&newRing)) != KEYSAFE_SUCCESS) {
        Log("%s: call to KeySafeUserRing_Create failed, error code = %d.\n", step, ksErr);
    } else if ((ksErr = KeySafeUserRing_AddLocator(newRing, role, key)) != KEYSAFE_SUCCESS) {
        Log("%s: call to KeySafeUserRing_AddLocator failed, error code = %d.\n", step, ksErr);
    } else {
        *ring = newRing;
        // The ring now belongs to the caller; clearing the local pointer keeps the common cleanup
        // below from destroying it.
        newRing = NULL;
        err = HOTFIX_OK;
    }
    KeySafeUserRing_Destroy(newRing);
    KeyLocator_Destroy(role);
    return err;
}

HotfixError HotfixDecrypt(Hotfix *hotfix, KeySafeUserRing *ring)
{
    if (!Dictionary_Unlock(hotfix->dict, NULL, ring, 0)) {
        Log("%s: call to Dictionary_Unlock failed.\n", "HotfixDecrypt");
        return HOTFIX_ERR_CRYPTO;
    }
    return HOTFIX_OK;
}

HotfixError HotfixExtractDataFile(Hotfix *hotfix, const char *configOutPath)
{
    static const char step[] = "HotfixExtractDataFile";
    int index = hotfix->schema->configIndex;
    char *encoded = NULL;
    // The test for -1 comes first, as versions 1 and 2 have no configuration field. A field that
    // is missing from the file is reported as a bad schema too.
    if (index < 0 || HotfixGetField(hotfix, index, &encoded) != HOTFIX_OK || encoded == NULL) {
        Log("%s: Bad schema.\n", step);
        return HOTFIX_ERR_BAD_SCHEMA;
    }
    uint8 *data = NULL;
    size_t size = 0;
    // The length is tested first so that an oversized text is never decoded. The decoded size
    // needs its own test because the encoded limit is rounded up to whole groups: with a limit of
    // 4 bytes it would be (4 + 2) / 3 * 4 = 8 characters, which can hold 6 bytes.
    Bool decoded = strlen(encoded) <= kMaxEncodedConfig &&
                   Base64_EasyDecode(encoded, &data, &size) && size <= HOTFIX_MAX_CONFIG_SIZE;
    free(encoded);
    HotfixError err;
    if (!decoded) {
        Log("%s: Bad data value.\n", step);
        err = HOTFIX_ERR_BAD_DATA;
    } else {
        err = WriteBufToFile(configOutPath, data, size);
    }
    free(data);
    return err;
}

// Either output path may be NULL to skip that part. The configuration is written first, so if it
// fails no metadata file is written.
HotfixError HotfixExtract(Hotfix *hotfix, const char *metadataOutPath, const char *configOutPath,
                          KeySafeUserRing *ring)
{
    HotfixError err = HotfixDecrypt(hotfix, ring);
    if (err == HOTFIX_OK && configOutPath != NULL) {
        err = HotfixExtractDataFile(hotfix, configOutPath);
    }
    if (err == HOTFIX_OK && metadataOutPath != NULL) {
        err = ExtractMetaData(hotfix, metadataOutPath);
        // Removes the configuration written just before, so that a failed call does not leave half
        // a result behind.
        if (err != HOTFIX_OK && configOutPath != NULL) {
            File_UnlinkNoFollowIfExists(configOutPath);
        }
    }
    return err;
}

// The order of steps is fixed: the metadata sets the schema that the configuration needs, and both
// must be in the dictionary before it is encrypted. The hotfix file is opened for writing only
// after encryption has succeeded, so earlier failures do not touch it.
HotfixError Hotfix_PackHotfixFile(const char *hotfixPath, const char *metadataPath,
                                  const char *configPath, CryptoKey *obfuscationKey)
{
    static const char step[] = "Hotfix_PackHotfixFile";
    if (hotfixPath == NULL || metadataPath == NULL || configPath == NULL ||
        obfuscationKey == NULL) {
        return HOTFIX_ERR_INVALID_ARGS;
    }
    Hotfix *hotfix = NULL;
    HotfixError err = HotfixCreate(&hotfix);
    if (err != HOTFIX_OK) {
        Log("%s: failed to create hotfix struct: %d.\n", step, err);
        return err;
    }
    KeySafeUserRing *ring = NULL;
    if ((err = InsertMetaData(hotfix, metadataPath)) != HOTFIX_OK) {
        Log("%s: failed to pack metadata file: %d.\n", step, err);
    } else if ((err = InsertDataFile(hotfix, configPath)) != HOTFIX_OK) {
        Log("%s: failed to pack config file: %d.\n", step, err);
    } else if ((err = HotfixCreateRing("HotfixEncrypt", obfuscationKey, &ring)) != HOTFIX_OK ||
               !Dictionary_Rekey(hotfix->dict, ring)) {
        // Two failures lead here. If err is still HOTFIX_OK the ring was built and the rekeying
        // failed, so the error has to be set now.
        if (err == HOTFIX_OK) {
            Log("%s: call to Dictionary_Rekey failed", "HotfixEncrypt");
            err = HOTFIX_ERR_CRYPTO;
        }
        Log("%s: failed to encrypt hotfix: %d.\n", step, err);
    } else if (!Dictionary_Write(hotfix->dict, hotfixPath)) {
        Log("%s: Failed to write dictionary.\n", "HotfixSave");
        err = HOTFIX_ERR_FILE;
        Log("%s: failed to save hotfix file: %d.\n", step, err);
    }
    // The ring is still NULL if a step before its creation failed.
    KeySafeUserRing_Destroy(ring);
    HotfixFree(hotfix);
    return err;
}

// Only the hotfix path and the key are required; a NULL output path skips that output. Loading
// errors come back before a ring is built, so a wrong file type is reported without using the key.
HotfixError Hotfix_ExtractHotfixFile(const char *hotfixPath, const char *metadataOutPath,
                                     const char *configOutPath, CryptoKey *obfuscationKey)
{
    if (hotfixPath == NULL || obfuscationKey == NULL) {
        return HOTFIX_ERR_INVALID_ARGS;
    }
    Hotfix *hotfix = NULL;
    HotfixError err = HotfixLoad(&hotfix, hotfixPath);
    if (err != HOTFIX_OK) {
        return err;
    }
    KeySafeUserRing *ring = NULL;
    err = HotfixCreateRing("HotfixDecrypt", obfuscationKey, &ring);
    if (err == HOTFIX_OK) {
        err = HotfixExtract(hotfix, metadataOutPath, configOutPath, ring);
    }
    KeySafeUserRing_Destroy(ring);
    HotfixFree(hotfix);
    return err;
}

// Needs no key, because version 3 keeps cfgPath in the clear and it can be read right after
// loading. Returns NULL if the file cannot be loaded or has no such field; otherwise the caller
// frees the text.
char *Hotfix_GetHotfixTarget(const char *hotfixPath)
{
    Hotfix *hotfix = NULL;
    if (hotfixPath == NULL || HotfixLoad(&hotfix, hotfixPath) != HOTFIX_OK) {
        return NULL;
    }
    char *target = NULL;
    if (HotfixGetNamedField(hotfix, "cfgPath", &target) != HOTFIX_OK) {
        Log("%s: Bad schema.\n", "Hotfix_GetHotfixTarget");
    }
    HotfixFree(hotfix);
    return target;
}
