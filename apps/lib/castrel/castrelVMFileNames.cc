#include "castrelVMFileNames.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "castrelLog.h"
#include "castrelPropertiesInt.h"
#include "castrelVM.h"
#include "file.h"
#include "snapshotQuery.h"

namespace {

std::string DirectoryOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The disk files of the VM's current state, relative names taken in the VM's directory.
QuibError ListDisks(const CastrelVM *vm, std::vector<std::string> *names)
{
    SnapshotStringList *files = NULL;
    SnapshotError err =
        Snapshot_GetCurrentDisks(vm->ruxFileName, NULL, vm->keyRing, NULL, &files, NULL);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Snapshot_FreeStringList(files);
        return Quib_TranslateSnapshotError(SNAPSHOT_ERROR_TYPE(err), SNAPSHOT_ERROR_CODE(err));
    }
    for (const SnapshotStringList *f = files; f != NULL; f = f->next) {
        if (f->str == NULL || f->str[0] == '\0') {
            continue;
        }
        names->push_back(f->str[0] == '/' ? std::string(f->str)
                                          : DirectoryOf(vm->ruxFileName) + "/" + f->str);
    }
    Snapshot_FreeStringList(files);
    return QUIB_OK;
}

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
    CastrelRecordLock lock(record);
    if (vm->ruxFileName == NULL || !File_Exists(vm->ruxFileName)) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_HANDLE, NULL);
    }
    if (configVersion < 8) {
        return QUIB_LOG_ERROR(
            configVersion == 7 ? QUIB_E_NOT_SUPPORTED : QUIB_E_INVALID_PROPERTY_VALUE, NULL);
    }
    if (kinds & ~(uint32)QUIB_VMFILES_DISKS) {
        return QUIB_LOG_ERROR(QUIB_E_NOT_SUPPORTED, NULL);
    }
    std::vector<std::string> names;
    QuibError err = (kinds & QUIB_VMFILES_DISKS) ? ListDisks(vm, &names) : QUIB_OK;
    return err != QUIB_OK ? QUIB_LOG_ERROR(err, NULL) : HandOver(names, outNames, outCount);
}
