// The files of VMs whose configuration version is below 8: which files belong to such a VM
// (from its DUDO configuration state and naming rules), their listing and their deletion.
// Only files whose real location lies inside the VM's folder are ever deleted.
#pragma once

#include "castrelHandles.h"
#include "dudolib.h"
#include "vm_basic_types.h"

struct CastrelVM;

// Entry flag: passed over when the list is deleted.
#define CASTREL_LEGACY_FILE_SKIP 0x2

struct CastrelLegacyVMFileEntry {
    char *path;
    int32 flags;
    char *keyName;  // the configuration key that named the file, or NULL
};

struct CastrelLegacyVMFileList {
    CastrelLegacyVMFileEntry *entries;
    int32 count;
};

void CastrelLegacyVMFileListAdd(CastrelLegacyVMFileList *list, const char *path, int32 flags);
void CastrelLegacyVMFileListAddWithKey(CastrelLegacyVMFileList *list, const char *path, int32 flags,
                                       const char *keyName);
void CastrelLegacyVMFileListFree(CastrelLegacyVMFileList *list);
// On success moves the paths behind *paths (grown by the list's count) and frees the key
// names; on failure frees everything. Returns status.
int CastrelLegacyVMFileListTakePaths(CastrelLegacyVMFileList *list, int status, char ***paths,
                                     int32 *count);

// path with everything after the file name's last '.' replaced by extension; without a '.'
// in the name, extension is appended directly. A new string the caller frees; NULL when the
// result would not fit 1024 bytes.
char *CastrelLegacyVMReplaceExtension(const char *path, const char *extension);
// The number of core-dump name patterns that name matches.
int CastrelLegacyVMCoreDumpMatches(const char *name);

// 0 when deleted, absent or a directory; -1 on failure, with a new message when asked.
int CastrelLegacyVMDeleteFile(const char *path, char **outMessage);
// Deletes the entries without the skip flag in order; with a message request the first
// failure ends it.
int CastrelLegacyVMDeleteFileList(const CastrelLegacyVMFileList *list, char **outMessage);
// 0 when the disk was removed or was gone already; -6 for NULL; -1 on failure.
int CastrelLegacyVMDeleteDisk(const char *diskPath);

// Deletes the VM at vmPath of ctx, its disks first when deleteDisks; 0, or the first failure
// to delete a disk. The context's current path is restored.
int CastrelLegacyVMDeleteFiles(DudoCtxH ctx, const char *vmPath, Bool deleteDisks);
// The VM's disk files (kinds bit 0x2 only): per disk its redo file when one is known, else
// the disk. A DUDO status; the caller owns the array and its strings.
DudoRet CastrelLegacyVMGetFileNames(CastrelHandleState *record, CastrelVM *vm, uint32 kinds,
                                    char ***outNames, int32 *outCount);
