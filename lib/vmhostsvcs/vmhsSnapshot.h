// What the snapshot commands of a VM share: the per-command view of the VM, the handler table,
// progress and follow-up commands, and the maintenance commands of the per-VM table.
#pragma once

#include <string>

#include "vmhsInt.h"

struct KeyLocatorState;

// The clone of a context a snapshot command's later steps work on.
constexpr uint32 kVMHSSnapshotCloneAll =
    DUDO_CLONE_USER | DUDO_CLONE_CALLBACKS | DUDO_CLONE_CURRENT_PATH | DUDO_CLONE_POLL;

struct VMHSSnapshotVMInfo {
    char root[255];
    Bool undoDisabled;
    Bool readOnlyCfg;
    char *execState;
    char *cfgPath;
    KeyLocatorState *klState;
};

struct SnapshotOpHandler {
    const char *name;
    void (*handler)(DudoCtxH ctx, const char *opPath, VMHSVM *vm);
};

// The handler of a snapshot operation (name compared without regard to case), or NULL.
const SnapshotOpHandler *VMHSSnapshotFindHandler(const char *name);

// -3 for a configuration version below 8; the current path is left at opPath.
DudoRet VMHSSnapshotVMInfoGet(DudoCtxH ctx, const char *opPath, VMHSSnapshotVMInfo **info);
void VMHSSnapshotVMInfoFree(VMHSSnapshotVMInfo *info);
Bool VMHSSnapshotCfgVersionOK(DudoCtxH ctx, const char *root);
// Progress of a long library operation; data is the context whose current path is the op
// path. FALSE once a cancel was asked for.
Bool VMHSSnapshotProgress(void *data, int percent);
void VMHSSnapshotBumpGenerationNo(DudoCtxH ctx, const char *root);
// The path, relative to the VM root, of a follow-up command element of the same table.
DudoRet VMHSSnapshotNewCmdPath(DudoCtxH ctx, const char *opPath, std::string *newPath);

// Maintenance commands of the per-VM table.
DudoRet VMHSSnapshot_RegisterCallbacks(VMHSVM *vm, Bool impersonate);
// Hands the completion of the command at opPath to the VM's "reloadCfgState".
void VMHSSnapshotReloadCfg(DudoCtxH ctx, const char *opPath, DudoRet result,
                           const char *message);

// The first step of a disk defragmentation: FALSE for a VM below configuration version 8,
// else the command is handled completely.
Bool VMHSSnapshotDefragment(DudoCtxH ctx, const char *opPath);

// Small DUDO helpers: a joined path ("" when too long), a text ("" when unreadable) and a
// bool (FALSE when unreadable).
std::string VMHSSnapPath(const char *base, const char *rel);
std::string VMHSSnapText(DudoCtxH ctx, const std::string &path, size_t max = 254);
Bool VMHSSnapFlag(DudoCtxH ctx, const std::string &path);
