// The parts of a package folder that come from the master beside the VM: its settings file,
// its resources with their signature file, its obfuscation key, and the disk extent limits
// a build runs under.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "crypto.h"
#include "diskLib.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "file.h"
#include "fileBeneath.h"
#include "keySafe.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"
#include "policyFile.h"
#include "policyKeys.h"
#include "policyPackage.h"
#include "policyPackageInt.h"
#include "util.h"

namespace {

// The disk library's default extent sizes in sectors, and 256/297 of a medium goes to data.
constexpr uint64 kDefaultSparseExtent = 4192256;
constexpr uint64 kDefaultFlatExtent = 4193792;
constexpr double kExtentFactor = 0.8619528619528619;
constexpr uint64 kMediaReserve = kDefaultFlatExtent - kDefaultSparseExtent;

std::mutex extentLock;

// The master's settings file beside the configuration; NULL when it cannot be loaded.
Dictionary *LoadMasterData(const char *masterConfigPath)
{
    char *path = Util_DeriveFileName(masterConfigPath, POLICY_MASTER_DATA_FILE, NULL);
    Dictionary *dict = Dictionary_Create();
    if (path == NULL || !Dictionary_Load(dict, path, 0)) {
        Dictionary_Free(dict);
        dict = NULL;
    }
    free(path);
    return dict;
}

void Prepend(PolicyFileList **list, const std::string &relative)
{
    PolicyFileList *node = (PolicyFileList *)calloc(1, sizeof *node);
    std::string backslashed = relative;
    for (char &c : backslashed) {
        c = c == '/' ? '\\' : c;
    }
    node->relPathFS = strdup(relative.c_str());
    node->relPathBS = strdup(backslashed.c_str());
    node->next = *list;
    *list = node;
}

bool ListInto(const std::string &folder, const std::string &prefix, PolicyFileList **list)
{
    char **names = NULL;
    int count = File_ListDirectory(folder.c_str(), &names);
    if (count < 0) {
        return false;
    }
    bool ok = true;
    for (int i = 0; i < count; i++) {
        std::string path = folder + "/" + names[i];
        std::string relative = prefix + names[i];
        if (File_IsSymLink(path.c_str())) {
            // Links could lead out of the resource folder; they are never packaged.
        } else if (File_IsDirectory(path.c_str())) {
            ok = ok && ListInto(path, relative + "/", list);
        } else {
            Prepend(list, relative);
        }
    }
    for (int i = 0; i < count; i++) {
        free(names[i]);
    }
    free(names);
    return ok;
}

// Copies one listed file into the target folder (the folder targetName of package) and adds
// it to the signature dictionary. No link below the package folder is followed.
PolicyError PackageResourceFile(const std::string &source, const std::string &package,
                                const std::string &targetName, const PolicyFileList *file,
                                int index, Dictionary *signatures, char **message)
{
    static const char kName[] = "PolicyPackageResourcesInternal";
    char *signature = NULL;
    PolicyError err = PolicyGenerateSignature(source.c_str(), file->relPathFS, &signature);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error signing file '%s' in '%s': %d.\n", kName, file->relPathFS, source.c_str(),
            err);
        return err;
    }
    std::string from = source + "/" + file->relPathFS;
    std::string relTo = targetName + "/" + file->relPathFS;
    std::string to = package + "/" + relTo;
    if (!File_CopyBeneath(from.c_str(), package.c_str(), relTo.c_str(), TRUE)) {
        Log("%s: couldn't copy file '%s' to '%s'.\n", kName, from.c_str(), to.c_str());
        PolicyPackageSetMessage(message, Msg_Format(kPolicyPackageCopyMsg, from.c_str(), to.c_str()));
        err = POLICY_ERROR_FILE_FAILURE;
    } else {
        Dict_SetString(signatures, file->relPathFS, "sig.%d.fsPath", index);
        Dict_SetString(signatures, file->relPathBS, "sig.%d.bsPath", index);
        Dict_SetString(signatures, signature, "sig.%d.filehash", index);
    }
    free(signature);
    return err;
}

PolicyError SignatureLevel(PolicyState *state, Bool newPackage, PolicyCryptoLevel *level)
{
    *level = POLICY_CRYPTO_ENCRYPTED;
    if (!newPackage) {
        return POLICY_ERROR_NONE;
    }
    PolicyCryptoLevel current;
    if (PolicyGetCurrentCryptoLevels(state, &current, level) != POLICY_ERROR_NONE) {
        Log("%s: unable to get current crypto level: %d.\n", "PolicyPackageResourcesInternal",
            POLICY_ERROR_INVALID_DATA);
        return POLICY_ERROR_INVALID_DATA;
    }
    return POLICY_ERROR_NONE;
}

PolicyError WriteSignatureFile(PolicyState *state, Bool newPackage, const std::string &master,
                               const std::string &package, const std::string &targetName,
                               Dictionary *signatures, char **message)
{
    static const char kName[] = "PolicyPackageResourcesInternal";
    PolicyCryptoLevel level;
    PolicyError err = SignatureLevel(state, newPackage, &level);
    if (err != POLICY_ERROR_NONE) {
        return err;
    }
    if (level != POLICY_CRYPTO_CLEAR) {
        // Any file in the master's folder names the obfuscation key beside it.
        std::string keyOwner = master + "/koru.sig";
        KeySafeUserRing *ring = NULL;
        if (!Obfuskey_GetKeyRing(keyOwner.c_str(), &ring)) {
            Log("%s: could not create obfuscation key.\n", kName);
            return POLICY_ERROR_CRYPTO_FAILURE;
        }
        Bool locked = Dictionary_Rekey(signatures, ring);
        KeySafeUserRing_Destroy(ring);
        if (!locked) {
            Log("%s: unable to protect signature file.\n", kName);
            return POLICY_ERROR_CRYPTO_FAILURE;
        }
    }
    std::string relPath = targetName + "/koru.sig";
    std::string path = package + "/" + relPath;
    char *text = NULL;
    size_t size = 0;
    Bool written = Dictionary_WriteToBuffer(signatures, TRUE, &text, &size) &&
                   File_ReplaceContentsBeneath(package.c_str(), relPath.c_str(), text, size - 1,
                                               FALSE);
    free(text);
    if (!written) {
        Log("%s: error writing out signature file.\n", kName);
        PolicyPackageSetMessage(message, Msg_Format(kPolicyPackageWriteMsg, path.c_str()));
        return POLICY_ERROR_FILE_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

}  // namespace

const char kPolicyPackageCreateDirMsg[] = "@&!*@*@(msg.policy.packageCreateDirFailed)Could not "
                                          "create directory '%s'.";
const char kPolicyPackageCopyMsg[] = "@&!*@*@(msg.policy.packageComponentCopyFailed)Could not "
                                     "copy file '%s' to '%s'.";
const char kPolicyPackageWriteMsg[] = "@&!*@*@(msg.policy.packageWriteFileFailed)Could not write "
                                      "file '%s'.";

void PolicyPackageSetMessage(char **message, char *text)
{
    if (message != NULL && *message == NULL) {
        *message = text;
    } else {
        free(text);
    }
}

std::string PolicyPackageFolderOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string PolicyPackageBaseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PolicyPackageTrimSlashes(const std::string &folder)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

uint64 PolicyPackageSparseSplitSize(uint64 mediaSize)
{
    uint64 medium = mediaSize / 512;
    if (mediaSize == 0 || medium >= kDefaultSparseExtent) {
        return (uint64)(kDefaultSparseExtent * kExtentFactor);
    }
    if (medium < kMediaReserve) {
        return 0;
    }
    return (uint64)((medium - kMediaReserve) * kExtentFactor);
}

PolicyExtentLimits::PolicyExtentLimits()
{
    extentLock.lock();
    savedSparse_ = DiskLib_Tunables()->twoGBSparseExtentSize;
    savedFlat_ = DiskLib_Tunables()->twoGBFlatExtentSize;
}

PolicyExtentLimits::~PolicyExtentLimits()
{
    DiskLib_Tunables()->twoGBSparseExtentSize = savedSparse_;
    DiskLib_Tunables()->twoGBFlatExtentSize = savedFlat_;
    extentLock.unlock();
}

PolicyError PolicyExtentLimits::SetForPackage(uint64 mediaSize)
{
    uint64 split = PolicyPackageSparseSplitSize(mediaSize);
    if (split == 0) {
        Log("%s: media size too small, under our fudge size.\n", "Policy_PackageResourcesAndMVM");
        return POLICY_ERROR_INVALID_ARGS;
    }
    DiskLib_Tunables()->twoGBSparseExtentSize = split;
    return POLICY_ERROR_NONE;
}

void PolicyExtentLimits::SetForDeployment()
{
    DiskLib_Tunables()->twoGBFlatExtentSize = kDefaultFlatExtent;
}

Bool Policy_EnumerateFilesInDirectory(const char *folder, PolicyFileList **list)
{
    if (folder == NULL || list == NULL) {
        Warning("%s: invalide arguments to function.\n", "Policy_EnumerateFilesInDirectory");
        return FALSE;
    }
    *list = NULL;
    if (!ListInto(PolicyPackageTrimSlashes(folder), "", list)) {
        Policy_FreeFileList(*list);
        *list = NULL;
        return FALSE;
    }
    return TRUE;
}

void Policy_FreeFileList(PolicyFileList *list)
{
    while (list != NULL) {
        PolicyFileList *next = list->next;
        free(list->relPathFS);
        free(list->relPathBS);
        free(list);
        list = next;
    }
}

PolicyError PolicyAdjustPackageOptions(const char *masterConfigPath,
                                       const PolicyPackageOptions *options,
                                       PolicyPackageOptions **adjusted)
{
    static const char kName[] = "PolicyAdjustPackageOptions";
    if (masterConfigPath == NULL || options == NULL || adjusted == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *adjusted = NULL;
    Dictionary *masterData = LoadMasterData(masterConfigPath);
    if (masterData == NULL) {
        Log("%s: failed to load master data file.\n", kName);
        return POLICY_ERROR_FILE_FAILURE;
    }
    PolicyPackageOptions *copy = (PolicyPackageOptions *)malloc(sizeof *copy);
    *copy = *options;
    if (Dict_GetLong(masterData, 0, "uncompressedPackages") == 1) {
        if (copy->type == POLICY_PACKAGE_TYPE_FULL) {
            copy->u.full.compress = FALSE;
        } else if (copy->type == POLICY_PACKAGE_TYPE_POCKET_KORU) {
            copy->u.pocket.compress = FALSE;
        }
    }
    Dictionary_Free(masterData);
    *adjusted = copy;
    return POLICY_ERROR_NONE;
}

PolicyError PolicyPackagingGetDeployedDiskType(PolicyState *state, const char *masterConfigPath,
                                               const PolicyPackageOptions *options, int *type)
{
    static const char kName[] = "PolicyPackagingGetDeployedDiskType";
    if (state == NULL || masterConfigPath == NULL || options == NULL || type == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *type = POLICY_DISK_SPARSE_COMPRESSED;
    if (options->type != POLICY_PACKAGE_TYPE_FULL) {
        return POLICY_ERROR_NONE;
    }
    Dictionary *masterData = LoadMasterData(masterConfigPath);
    char *value = masterData != NULL ? Dict_GetString(masterData, NULL, "deployedDiskType") : NULL;
    if (value == NULL || strcasecmp(value, "sparseCompressed") == 0) {
    } else if (strcasecmp(value, "sparse") == 0) {
        *type = POLICY_DISK_SPARSE;
    } else if (strcasecmp(value, "flat") == 0) {
        *type = POLICY_DISK_FLAT;
    } else {
        Log("%s: option 'deployedDiskType' set, but to an invalid value: '%s'. Ignoring.\n",
            kName, value);
    }
    free(value);
    Dictionary_Free(masterData);
    return POLICY_ERROR_NONE;
}

PolicyError PolicyPackageObfuscationKey(const char *sourcePath, const char *targetPath,
                                        char **message)
{
    static const char kName[] = "PolicyPackageObfuscationKey";
    if (sourcePath == NULL || targetPath == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    CryptoKey *key = NULL;
    if (!Obfuskey_LoadKey(sourcePath, &key)) {
        const char *messages = Msg_GetMessagesAndReset();
        Log("%s: error copying obfuscation key. Couldn't find key. %s\n", kName,
            messages != NULL ? messages : "");
        return POLICY_ERROR_FILE_FAILURE;
    }
    Bool saved = Obfuskey_SaveKey(targetPath, key);
    CryptoKey_Free(key);
    if (!saved) {
        Log("%s: error copying obfuscation key. Couldn't hide key.\n", kName);
        char *keyFile = Util_DeriveFileName(targetPath, "koru.dat", NULL);
        PolicyPackageSetMessage(message, Msg_Format(kPolicyPackageWriteMsg, keyFile != NULL ? keyFile : targetPath));
        free(keyFile);
        return POLICY_ERROR_FILE_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

PolicyError PolicyPackageResourcesInternal(PolicyState *state, Bool newPackage,
                                           const char *masterFolder, const char *packageFolder,
                                           char **message)
{
    static const char kName[] = "PolicyPackageResourcesInternal";
    if (state == NULL || masterFolder == NULL || packageFolder == NULL || message == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    std::string master = PolicyPackageTrimSlashes(masterFolder);
    std::string package = PolicyPackageTrimSlashes(packageFolder);
    std::string source = master + "/KORU Resources";
    // The package folder is the caller's; below it no link is followed.
    std::string targetName = newPackage ? "KORU Resources" : "KORU Resources-update";
    std::string target = package + "/" + targetName;
    int targetFd = -1;
    for (const std::string &folder : {package, target}) {
        if (folder == package ? File_IsDirectory(folder.c_str()) ||
                                    File_CreateDirectoryHierarchy(folder.c_str())
                              : (targetFd = File_OpenFolderBeneath(package.c_str(),
                                                                   targetName.c_str(), TRUE)) >= 0) {
            continue;
        }
        Log("%s: unable to create directory: '%s'.\n", kName, folder.c_str());
        PolicyPackageSetMessage(message, Msg_Format(kPolicyPackageCreateDirMsg, folder.c_str()));
        return POLICY_ERROR_FILE_FAILURE;
    }
    close(targetFd);
    PolicyFileList *files = NULL;
    if (!Policy_EnumerateFilesInDirectory(source.c_str(), &files)) {
        Log("%s: error enumerating resources.\n", kName);
        return POLICY_ERROR_FILE_FAILURE;
    }
    Dictionary *signatures = Dictionary_Create();
    PolicyError err = POLICY_ERROR_NONE;
    int index = 0;
    for (PolicyFileList *f = files; f != NULL && err == POLICY_ERROR_NONE; f = f->next) {
        err = PackageResourceFile(source, package, targetName, f, index++, signatures, message);
    }
    if (err == POLICY_ERROR_NONE) {
        err = WriteSignatureFile(state, newPackage, master, package, targetName, signatures,
                                 message);
    }
    Dictionary_Free(signatures);
    Policy_FreeFileList(files);
    return err;
}

PolicyError Policy_PackageResources(PolicyState *state, const char *masterFolder,
                                    const char *packageFolder, char **message)
{
    return PolicyPackageResourcesInternal(state, FALSE, masterFolder, packageFolder, message);
}
