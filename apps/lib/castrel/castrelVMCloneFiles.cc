// The clone's XML companion: a copy of the source's, re-keyed for an encrypted clone, with the
// clone's own identity, and the clone's configuration keys that must not point at the source.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "castrelFile.h"
#include "castrelLog.h"
#include "castrelVMClone.h"
#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "encFile.h"
#include "file.h"
#include "msg.h"
#include "uuid.h"

namespace {

const int kAdapterCount = 10;

// The dictionaries, keys and store of one call, freed together.
struct CloneFiles {
    Dictionary *source = NULL;
    Dictionary *clone = NULL;
    CryptoKey *sourceKey = NULL;
    CryptoKey *cloneKey = NULL;
    CastrelFile *store = NULL;
    Bool encrypted = FALSE;
    std::string cloneCompanion;

    ~CloneFiles()
    {
        Dictionary_Free(source);
        Dictionary_Free(clone);
        CryptoKey_Free(sourceKey);
        CryptoKey_Free(cloneKey);
        if (store != NULL) {
            CastrelFile_Release(store);
        }
    }
};

std::string DirectoryOf(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != NULL ? std::string(path, slash - path) : std::string(".");
}

std::string FileNameOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The configuration path without its extension.
std::string WithoutExtension(const char *path)
{
    std::string text(path);
    size_t dot = text.rfind('.');
    size_t slash = text.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        text.erase(dot);
    }
    return text;
}

QuibError LoadDictionary(const char *path, KeySafeUserRing *keySafe, Dictionary **out)
{
    *out = Dictionary_Create();
    if (*out == NULL || !Dictionary_LoadAndUnlock(*out, path, NULL, keySafe, 0)) {
        Msg_Reset(FALSE);
        return QUIB_E_CANNOT_READ_VM_CONFIG;
    }
    return QUIB_OK;
}

// The "dataFileKey" of dict as a key; the text is wiped.
QuibError ImportDataFileKey(Dictionary *dict, CryptoKey **outKey)
{
    char *text = Dict_GetString(dict, NULL, "dataFileKey");
    if (text == NULL) {
        QUIB_LOG("%s: Failed to get proper key from Dictionary.\n", __func__);
        return QUIB_E_CRYPTO_NOT_IN_DICTIONARY;
    }
    CryptoError err = CryptoKey_Import(text, strlen(text), NULL, outKey);
    memset(text, 0, strlen(text));
    free(text);
    if (err != CRYPTO_ERROR_SUCCESS) {
        QUIB_LOG("%s: Failed to import CryptoKey.\n", __func__);
        return QUIB_E_CRYPTO_ERROR;
    }
    return QUIB_OK;
}

// An encrypted source: when the copied companion opens with the source's key, it is re-keyed
// for the clone; otherwise it was never encrypted.
QuibError RekeyCompanion(CloneFiles &files)
{
    QuibError err = ImportDataFileKey(files.source, &files.sourceKey);
    if (err != QUIB_OK) {
        return err;
    }
    EncFile *probe = NULL;
    if (EncFile_Open(&probe, files.cloneCompanion.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN,
                     files.sourceKey) != FILEIO_SUCCESS) {
        return QUIB_OK;
    }
    EncFile_Close(probe);
    err = ImportDataFileKey(files.clone, &files.cloneKey);
    if (err != QUIB_OK) {
        return err;
    }
    EncFileRekey *rekey = NULL;
    FileIOResult result =
        EncFile_RekeyBegin(files.cloneCompanion.c_str(), files.sourceKey, files.cloneKey, &rekey);
    if (result != FILEIO_SUCCESS) {
        QUIB_LOG("%s: EncFile_RekeyStart failed: Error %d.\n", __func__, (int)result);
        return QUIB_E_FILE_ERROR;
    }
    result = EncFile_RekeyCommit(rekey);
    if (result != FILEIO_SUCCESS) {
        QUIB_LOG("%s: EncFile_RekeyCommit failed: Error %d.\n", __func__, (int)result);
        return QUIB_E_FILE_ERROR;
    }
    files.encrypted = TRUE;
    return QUIB_OK;
}

QuibError OpenCloneStore(CloneFiles &files)
{
    int objectType = 0;
    QuibError err = CastrelFile_OpenEx(files.cloneCompanion.c_str(), &files.store, &objectType,
                                       files.encrypted ? files.cloneKey : NULL);
    if (err == QUIB_E_FILE_ERROR) {
        return QUIB_E_VM_NOT_FOUND;
    }
    if (err == QUIB_OK && objectType != CASTREL_HANDLE_TYPE_VM) {
        return QUIB_E_INCORRECT_FILE_TYPE;
    }
    return err;
}

// The clone's own identity: no team, a new VMId and its own configuration's file name.
QuibError RewriteVMGroup(CloneFiles &files, const char *cloneConfigPath)
{
    xmlNodePtr group = NULL;
    QuibError err = CastrelFile_GetValueGroup(files.store, NULL, "VM", 0, &group);
    if (err != QUIB_OK) {
        return err;
    }
    CastrelFile_DeleteAllValues(files.store, group, "VMTeamId");
    CastrelFile_DeleteAllValues(files.store, group, "ParentVMTeamPathName");
    char *uuid = UUID_CreateRandom();
    err = uuid != NULL ? CastrelFile_SetStringValue(files.store, group, "VMId", 0, uuid)
                       : QUIB_E_OUT_OF_MEMORY;
    free(uuid);
    if (err != QUIB_OK) {
        return err;
    }
    return CastrelFile_SetStringValue(files.store, group, "ruxPathName", 0,
                                      FileNameOf(cloneConfigPath).c_str());
}

// A private-network adapter would join the source's network: the clone's is bridged and
// starts disconnected.
void BridgePrivateAdapters(Dictionary *dict)
{
    for (int n = 0; n < kAdapterCount; n++) {
        if (!Dict_GetBool(dict, FALSE, "ethernet%d.present", n)) {
            continue;
        }
        char *type = Dict_GetString(dict, NULL, "ethernet%d.connectionType", n);
        bool pvn = type != NULL && strcasecmp(type, "pvn") == 0;
        free(type);
        if (!pvn) {
            continue;
        }
        Dict_SetString(dict, "bridged", "ethernet%d.connectionType", n);
        std::string pvnId = "ethernet" + std::to_string(n) + ".pvnId";
        if (Dictionary_IsDefined(dict, pvnId.c_str())) {
            Dictionary_Unset(dict, pvnId.c_str());
        }
        Dict_SetBool(dict, FALSE, "ethernet%d.startConnected", n);
    }
}

QuibError RewriteClone(CloneFiles &files, const char *cloneConfigPath)
{
    QuibError err = Dictionary_IsEncrypted(files.source) ? RekeyCompanion(files) : QUIB_OK;
    if (err == QUIB_OK) {
        err = OpenCloneStore(files);
    }
    if (err == QUIB_OK) {
        err = RewriteVMGroup(files, cloneConfigPath);
    }
    if (err != QUIB_OK) {
        return err;
    }
    Dict_SetBool(files.clone, FALSE, "inVMTeam");
    BridgePrivateAdapters(files.clone);
    if (!Dictionary_Write(files.clone, cloneConfigPath)) {
        return QUIB_E_FILE_ERROR;
    }
    return files.encrypted ? CastrelFile_SaveEx(files.store, files.cloneKey)
                           : CastrelFile_Save(files.store);
}

}  // namespace

QuibError CastrelCloneCastrelVMFiles(const char *sourceConfigPath, const char *cloneConfigPath,
                                     KeySafeUserRing *keySafe)
{
    if (sourceConfigPath == NULL || cloneConfigPath == NULL || !File_Exists(sourceConfigPath) ||
        !File_Exists(cloneConfigPath)) {
        return QUIB_E_FILE_NOT_FOUND;
    }
    CloneFiles files;
    QuibError err = LoadDictionary(sourceConfigPath, keySafe, &files.source);
    if (err == QUIB_OK) {
        err = LoadDictionary(cloneConfigPath, keySafe, &files.clone);
    }
    if (err != QUIB_OK) {
        return err;
    }
    char *xmlPath = NULL;
    if (QuibVM_GetXMLPath(sourceConfigPath, &xmlPath) != QUIB_OK || xmlPath == NULL) {
        return QUIB_OK;
    }
    std::string sourceCompanion = DirectoryOf(sourceConfigPath) + "/" + FileNameOf(xmlPath);
    free(xmlPath);
    if (!File_Exists(sourceCompanion.c_str())) {
        return QUIB_OK;
    }
    files.cloneCompanion = WithoutExtension(cloneConfigPath) + ".ruxf";
    if (!File_CopyFromNameToName(sourceCompanion.c_str(), files.cloneCompanion.c_str(),
                                 FILEIO_OPEN_CREATE_EMPTY)) {
        return QUIB_OK;
    }
    Dict_SetString(files.clone, FileNameOf(files.cloneCompanion).c_str(), "extendedConfigFile");
    err = RewriteClone(files, cloneConfigPath);
    if (err != QUIB_OK) {
        File_UnlinkNoFollow(files.cloneCompanion.c_str());
    }
    return err;
}
