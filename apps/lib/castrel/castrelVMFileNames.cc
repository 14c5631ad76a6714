#include "castrelVMFileNames.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "castrelLog.h"
#include "castrelPropertiesInt.h"
#include "castrelLegacyVM.h"
#include "castrelVM.h"
#include "castrelFile.h"
#include "file.h"
#include "snapshotQuery.h"

namespace {

std::string DirectoryOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Copies list behind names in the order the library found the files (its lists hold the
// newest entry first); relative names are taken in the VM's directory.
void Append(const CastrelVM *vm, const SnapshotStringList *list, std::vector<std::string> *names)
{
    std::vector<std::string> found;
    for (const SnapshotStringList *f = list; f != NULL; f = f->next) {
        if (f->str == NULL || f->str[0] == '\0') {
            continue;
        }
        found.push_back(f->str[0] == '/' ? std::string(f->str)
                                         : DirectoryOf(vm->ruxFileName) + "/" + f->str);
    }
    names->insert(names->end(), found.rbegin(), found.rend());
}

QuibError Translated(SnapshotError err)
{
    return Quib_TranslateSnapshotError(SNAPSHOT_ERROR_TYPE(err), SNAPSHOT_ERROR_CODE(err));
}

typedef SnapshotError (*SnapshotLister)(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                        KeySafeUserRing *userRing, SnapshotStringList **list,
                                        int *count);

SnapshotError CurrentDisks(const char *cfgPath, KeyLocatorState *keyLocatorState,
                           KeySafeUserRing *userRing, SnapshotStringList **list, int *count)
{
    return Snapshot_GetCurrentDisks(cfgPath, keyLocatorState, userRing, NULL, list, count);
}

QuibError ListWith(SnapshotLister lister, const CastrelVM *vm, std::vector<std::string> *names)
{
    SnapshotStringList *files = NULL;
    int count = 0;
    SnapshotError err = lister(vm->ruxFileName, NULL, vm->keyRing, &files, &count);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        Append(vm, files, names);
    }
    Snapshot_FreeStringList(files);
    return SNAPSHOT_IS_SUCCESS(err) ? QUIB_OK : Translated(err);
}

QuibError HandOver(const std::vector<std::string> &names, char ***outNames, int32 *outCount);

QuibError LegacyFileNames(CastrelHandleState *record, CastrelVM *vm, uint32 kinds, char ***outNames,
                          int32 *outCount)
{
    char **names = NULL;
    int32 count = 0;
    DudoRet ret = CastrelLegacyVMGetFileNames(record, vm, kinds, &names, &count);
    if (ret < 0) {
        return Quib_TranslateDUDOError(ret);
    }
    *outNames = names;
    *outCount = count;
    return QUIB_OK;
}

}  // namespace

QuibError CastrelVMGetConfigFileNames(CastrelHandleState *record, CastrelVM *vm,
                                      std::vector<std::string> *names)
{
    if (vm->ruxFileName == NULL || !File_Exists(vm->ruxFileName)) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "%s", "CastrelVMGetConfigFileNames");
    }
    if (record->xmlFile == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    names->push_back(vm->ruxFileName);
    const char *store = record->xmlFile->fileName;
    if (store != NULL && File_Exists(store)) {
        names->push_back(store);
    }
    return ListWith(Snapshot_ListConfigFiles, vm, names);
}

namespace {

QuibError HandOver(const std::vector<std::string> &names, char ***outNames, int32 *outCount)
{
    if (names.empty()) {
        return QUIB_OK;
    }
    char **array = (char **)calloc(names.size(), sizeof *array);
    for (size_t i = 0; array != NULL && i < names.size(); i++) {
        if ((array[i] = strdup(names[i].c_str())) == NULL) {
            for (size_t j = 0; j < i; j++) {
                free(array[j]);
            }
            free(array);
            array = NULL;
        }
    }
    if (array == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    *outNames = array;
    *outCount = (int32)names.size();
    return QUIB_OK;
}

}  // namespace

QuibError QuibVM_GetFileNames(QuibHandle vmHandle, uint32 kinds, int32 configVersion,
                              char ***outNames, int32 *outCount)
{
    if (outNames == NULL || outCount == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outNames = NULL;
    *outCount = 0;
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_HANDLE, NULL);
    }
    CastrelHandleStateLock lock(record);
    if (vm->ruxFileName == NULL || !File_Exists(vm->ruxFileName)) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_HANDLE, NULL);
    }
    if (configVersion < 8) {
        if (configVersion == 7) {
            return LegacyFileNames(record, vm, kinds, outNames, outCount);
        }
        return QUIB_LOG_ERROR(QUIB_E_INVALID_PROPERTY_VALUE, NULL);
    }
    std::vector<std::string> names;
    QuibError err = QUIB_OK;
    if (kinds & QUIB_VMFILES_CONFIG) {
        err = CastrelVMGetConfigFileNames(record, vm, &names);
    }
    static const struct {
        uint32 kind;
        SnapshotLister lister;
    } kListers[] = {{QUIB_VMFILES_DISKS, CurrentDisks},
                    {QUIB_VMFILES_LOGS, Snapshot_ListLogFiles},
                    {QUIB_VMFILES_SUSPEND, Snapshot_ListSuspendFiles}};
    for (const auto &l : kListers) {
        if (err == QUIB_OK && (kinds & l.kind)) {
            err = ListWith(l.lister, vm, &names);
        }
    }
    return err != QUIB_OK ? QUIB_LOG_ERROR(err, NULL) : HandOver(names, outNames, outCount);
}
