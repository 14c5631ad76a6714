// The records of the host services, shared by their source files.
#pragma once

#include <string.h>
#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "snapshot.h"
#include "syncRecMutex.h"
#include "syncWaitQ.h"
#include "vmhs.h"
#include "vmhsCmd.h"

enum VMHSVMState : int32 {
    VMHS_VM_OFFLINE = 0,
    VMHS_VM_LAUNCH = 1,
    VMHS_VM_MOUNT = 2,
    VMHS_VM_ONLINE = 3,
    VMHS_VM_UNMOUNT = 4,
};

struct DudoCmdModule;
struct VmhsHostDevWatcher;
struct PolicyState;
struct VMHSVM;
struct VMHSExecInfo;
struct IDudoPipe;
struct KeyLocatorState;
struct RoamingVMInfo;

// Told when a launch ends: ok FALSE comes with the launch's error text.
typedef void (*VMHSVMNotifyFn)(VMHSVM *vm, Bool ok, const char *text, void *data);
typedef void (*VMHSVMDoneFn)(VMHSVM *vm);

struct VMHSVMNotify {
    VMHSVMNotifyFn fn;
    void *data;
};

struct VMHSVM {
    Bool releasePending = FALSE;
    // Commands of this VM running on worker threads (under the state's vmLock): the sweep
    // frees the record only once the last one has ended.
    int32 runningCmds = 0;
    // Makes a check of the VM's busy mark and its setting one step.
    std::mutex busyLock;
    Bool unsetRootOnRelease = FALSE;
    VMHSVMState vmState = VMHS_VM_OFFLINE;
    uint32 manageFlags = 0;
    VMHSState *owner = NULL;
    DudoCtxH ctx = NULL;
    char *ctxUser = NULL;
    char *root = NULL;
    char *cfgPath = NULL;
    char *cnxPath = NULL;
    char **vmArgs = NULL;
    char **vmEnv = NULL;
    VMHSCmdCtx *cmds = NULL;
    int32 launchArg = 0;
    void *cfgLock = NULL;
    char *mountReqPath = NULL;
    char *pendingPowerReqPath = NULL;
    char *pendingSoftOption = NULL;
    std::string pendingCmdPath;  // the waiting power-on's command and start parameters
    Bool pendingStartPaused = FALSE;
    Bool pendingKeepStdio = FALSE;
    char *pendingJobPath = NULL;
    // A power command that came while the VM process could not take it (being unmounted or
    // connected again): issued once the VM is online or offline.
    std::string heldPowerOpPath;
    std::vector<VMHSVMNotify> notifyList;
    Bool cbSuspended = FALSE;
    VMHSExecInfo *execInfo = NULL;
    VMHSVMDoneFn unmountDoneFn = NULL;
    IDudoPipe *reconnectCnx = NULL;
    Bool fastSuspendReconnected = FALSE;  // connected again since the VM's fast suspend
    KeyLocatorState *klState = NULL;
    // The pending snapshot command and the VM-process status it waits for.
    char *snapshotCmdPath = NULL;
    char *snapshotWatchPath = NULL;
    void (*snapshotWatchFn)(void *data, DudoUpdateInfo *updates) = NULL;
    PolicyState *policyState = NULL;  // a managed VM's policy
    RoamingVMInfo *roaming = NULL;    // NULL for a VM that is not roaming
    // One password change at a time: the VM process has still to confirm it; the new
    // password is wiped when it goes.
    Bool pendingPwdChange = FALSE;
    std::string pendingPwdKeys;
    std::string pendingPwdCmdPath;  // the changePwd op, answered once the process has the change
    std::string convertCmdPath;     // the op path of a running "convertToMVMT"
    ~VMHSVM()
    {
        if (!pendingPwdKeys.empty()) {
            memset(&pendingPwdKeys[0], 0, pendingPwdKeys.size());
        }
    }
};

struct KeySafeUserRing;

// Templates and hot fixes share one record shape; the hot fix alone has a file lock, a key
// ring and a work folder for its unpacked files.
struct VMHSEntry {
    Bool releasePending = FALSE;
    uint32 manageFlags = 0;
    VMHSState *owner = NULL;
    DudoCtxH ctx = NULL;
    char *root = NULL;
    char *path = NULL;
    char *cnxPath = NULL;
    VMHSCmdCtx *cmds = NULL;
    void *fileLock = NULL;
    KeySafeUserRing *keyRing = NULL;
    char *workDir = NULL;
};

struct VMHSState {
    DudoCtxH ctx = NULL;
    DudoDbH db = NULL;
    DudoCmdModule *cmdModule = NULL;
    SyncWaitQ releaseQueue{};
    int releaseFd = -1;
    Bool exiting = FALSE;
    char *hostId = NULL;
    char *hostRoot = NULL;
    char *userRoot = NULL;
    char *principal = NULL;
    IDudoPoll *poll = NULL;
    SyncRecMutex vmLock{}, mvmtLock{}, hotfixLock{};
    Bool locksReady = FALSE;
    std::map<std::string, VMHSVM *> vms;
    // The roots a manageVM has claimed (under vmLock), from its first look-up until it ends:
    // another manageVM of the VM waits for that end, then finds the record or claims anew.
    std::set<std::string> managing;
    std::mutex manageEndLock;  // guards manageEnds
    std::condition_variable manageEnded;
    uint64 manageEnds = 0;  // the count of claims ended
    std::map<std::string, VMHSEntry *> mvmts;
    std::map<std::string, VMHSEntry *> hotfixes;
    VMHSLaunchFn launchFn = NULL;
    char **vmProcessArgs = NULL;
    uint32 flags = 0;
    char *errorText = NULL;
    VMHSCmdCtx *hostCmds = NULL;
    std::mutex workerLock;  // guards the three below
    std::condition_variable workersIdle;
    int32 workerCount = 0;
    int32 maxWorkers = 10;
    VmhsHostDevWatcher *hostDevWatch = NULL;
    // Opens the encrypted preference, settings and hints files, and a roaming VM's keys.
    KeyLocatorState *klState = NULL;
    Bool diskLibReady = FALSE;  // the setup pass keeps the disk library initialised
    Bool snapshotReady = FALSE;
    // The VM processes this host attached to through their sockets: one found on a VM's
    // socket name at a launch that is not among them outlived an earlier host.
    std::vector<pid_t> attachedVMProcesses;
};

// The roaming-VM steps of managing a VM, shared by VMHS_ManageVM and the manageVM command.
// The roaming cache of *path: *roaming receives its handle (NULL for a VM that does not
// roam) and *path becomes the local shadow configuration path of one that does.
SnapshotError VMHSRoamingShadowPath(std::string *path, RoamingVMInfo **roaming);
// Unlocks a roaming VM's keys with the state's key locator and refreshes its local shadow.
SnapshotError VMHSRoamingRefreshShadow(VMHSState *state, RoamingVMInfo *roaming);
// The localised text of a roaming step's error.
std::string VMHSRoamingErrorText(SnapshotError err);

// Records and sweep.
DudoRet VMHSVMCreate(VMHSState *state, const char *root, const char *cfgPath, uint32 manageFlags,
                     int32 launchArg, VMHSVM **vm);
void VMHSVMFree(VMHSVM *vm);
void VMHSReleasePending(void *data);
// Takes back a record (VMHSVM or VMHSEntry) found in its table under the table's lock: a
// pending release is dropped with the connection it kept. DUDO_S_OK when it waited for
// release, DUDO_S_FALSE when it was live.
template <typename Record>
DudoRet VMHSRevive(VMHSState *state, Record *rec);
// A new context for the state's principal whose callbacks reach data through the trampoline.
DudoRet VMHSAllocCtx(VMHSState *state, void *data, DudoCtxH *ctx);

// A NULL-terminated owned copy of list (NULL for NULL or empty); the count in *count.
char **VMHSCopyList(const char *const *list, size_t *count);
void VMHSFreeList(char **list);

// The launch of a VM process and its attachment.
DudoRet VMHSLaunchVM(VMHSState *state, const char *root, const char *cfgPath, Bool start,
                     int32 launchArg, Bool pause, Bool keepStdio);
DudoRet VMHSGetRUX(VMHSState *state, const char *cfgPath, char **monitorType, char **errorText,
                   char **executable);
DudoRet VMHSConnectAuthd(VMHSState *state, VMHSVM *vm, const char *cfgPath, Bool start,
                         const char *monitorType, IDudoPipe **pipe);
DudoRet VMHSVMReconnectCnx(VMHSVM *vm);
DudoRet VMHSVMAttachReconnect(VMHSVM *vm);
DudoRet VMHSAttachVM(VMHSState *state, VMHSVM *vm, IDudoPipe *pipe);
DudoRet VMHSLaunchFailed(VMHSState *state, const char *root, DudoRet errCode, const char *errText);
// Fails the power-on that waits for the launch: its request and its command, whose busy
// marker goes.
void VMHSFailPendingPowerOn(VMHSVM *vm, DudoRet errCode, const std::string &text);
// The local start; argv holds the executable and the extra arguments (items 1-4).
DudoRet VMHSHostExecRUX(VMHSState *state, VMHSVM *vm, const char *executable,
                        const std::vector<std::string> &args, const char *cfgPath);
void VMHSExecInfoFree(VMHSExecInfo *info);
char *GetSafeTmpDirDaemon(void);
// Host CD-ROM drives: the device path of the drive of that name, or NULL; unmounting the
// first drive or a whole disk.
char *VMHSFindHostCDROM(const char *name);
void VMHSUnmountFirstHostCDROM(void);
void VMHSUnmountHostDisk(const char *bsdName);
void VMHSRedirectToDevNull(int fd);
// Whether a VM process starts with only allow-listed variables: a restricted start, or one
// whose effective user differs from the real one.
bool VMHSLaunchCleansEnv(uint32 flags);
// Mounts the VM's process over cnxPath when it is offline or launching (-43 otherwise).
DudoRet VMHSVMRunOnEntry(VMHSState *state, const char *root, const char *cnxPath,
                         const std::vector<std::string> &names);
// -43 once the VM is mounting, online or unmounting.
DudoRet VMHSVMAddNotify(VMHSVM *vm, VMHSVMNotifyFn fn, void *data);
void VMHSVMRunNotify(VMHSVM *vm, Bool ok, const char *text);
VMHSVM *VMHSFindVM(VMHSState *state, const char *root);

// Attachment (per-VM tree).
DudoRet VMHSVMCbRegisterCallbacks(VMHSVM *vm, uint32 flags);
DudoRet VMHSVMMount(VMHSVM *vm, const char *cnxPath, const std::vector<std::string> &names);
void VMHSVMUnmountVM(VMHSVM *vm);
void VMHSVMUnmountDUDO(VMHSVM *vm, VMHSVMDoneFn doneFn, Bool keepAll);
void VMHSVMReconnectVM(VMHSVM *vm);
void VMHSVMSuspendCallbacks(VMHSVM *vm, Bool on);
void VMHSVMCbMountStateVal(VMHSVM *vm);
void VMHSVMFailHeldPowerRequest(VMHSVM *vm, DudoRet code, const char *text);
DudoRet VMHSVMLoadConfig(VMHSVM *vm, void *dict, char **errorText);
// Copies a request's status into its command and removes finished requests.
DudoRet VMHSVMCbCopyReqStatus(VMHSVM *vm, const char *requestPath);
// Whether a command path read from a request, which the mounted VM process may have written,
// names one of the VM's own commands; a warning says when it does not.
bool VMHSVMNamesOwnCommand(VMHSVM *vm, const std::string &cmdPath);
// The elements of the array whose parent node is parent, as absolute paths.
std::vector<std::string> VMHSListElements(DudoCtxH ctx, const std::string &parent);
// The localised form of a text that may carry a message id (caller frees).
char *VMHSLocalize(const char *text);
DudoRet VMHSCb_RegisterCallbacks(VMHSState *state);
// Managed-VM templates: the command table of a template record and the load of its tree from
// the template file named by "<path>cfgPath/" (-55 when the file is missing; -44 with
// *message).
DudoRet VMHSKORUCb_RegisterCallbacks(VMHSEntry *mvmt);
// Managed VMs: the policy of the VM into vm->policyState, and the check that only a
// virtual-desktop instance is managed here (-6 with the state's error text otherwise).
DudoRet VMHSVMLoadPolicy(VMHSVM *vm, char **errText);
DudoRet VMHSVMCheckManagedVM(VMHSVM *vm, const char *cfgPath);
DudoRet VMHSMVMTLoadConfig(VMHSEntry *mvmt, const char *path, char **message);
DudoRet VMHSUtilFileRegisterCallbacks(VMHSState *state);
DudoRet VmhsHostSetupPopulate(VMHSState *state);

struct Dictionary;
int32 VMHSConfigGetLong(Dictionary *dict, int32 defaultValue, const char *key);
Bool VMHSConfigGetBool(Dictionary *dict, Bool defaultValue, const char *key);
char *VMHSConfigGetString(Dictionary *dict, const char *defaultValue, const char *key);
void VMHSParseMetadataWritePolicy(int32 *policy, const char *value, const char *label);
DudoRet VmhsHostSetupPopulateRuxFilePath(DudoCtxH ctx, Dictionary *dict);
DudoRet VMHSVMSetState(VMHSVM *vm, VMHSVMState vmState);
DudoRet VmhsHostInfoPopulateSystem(DudoCtxH ctx);
// TRUE for a kernel release older than 10.0.0 (or 10.0.0 with an early development suffix), and
// for a release that cannot be read (NULL or unparsable).
Bool VMHSIsOldOSRelease(const char *release);

struct KeyLocatorState;
struct KeyLocatorIndirect;
struct CryptoKey;
struct KeySafeUserRing;
Bool VMHSKeyLocatorCallback(KeyLocatorState *state, void *data, KeyLocatorIndirect *kli,
                            uint8 **out, size_t *outSize);
DudoRet VMHSVMGetKeyLocatorState(DudoCtxH ctx, const char *vmRoot, KeyLocatorState **state);
DudoRet VMHSVMGetDataFileKey(DudoCtxH ctx, const char *vmRoot, CryptoKey **key,
                             KeySafeUserRing **ring);
DudoRet VMHSVMGetKeyRing(DudoCtxH ctx, const char *vmRoot, KeySafeUserRing **parents,
                         KeySafeUserRing **full);
// The encryption of a new disk of the VM: nothing without a crypto state; otherwise params
// (holding *ring, which the caller keeps until params is freed) when data or descriptor are
// encrypted, and the data-file key.
struct DiskLibEncryptionParams;
DudoRet VMHSVMGetDiskCryptoParams(DudoCtxH ctx, const char *vmRoot, Bool *encryptData,
                                  Bool *encryptDescriptor, DiskLibEncryptionParams **params,
                                  CryptoKey **key, KeySafeUserRing **ring);
void VMHSLockErrorMessage(int err, const char *lockedPath, const char *cfgPath, char **text,
                          DudoRet *code);

// File utility commands and configuration limits.
DudoRet VMHSUtilFileErrnoToDudo(int err, DudoRet defaultCode);
DudoRet VMHSUtilFileMkdir(const char *dir);
DudoRet VMHSUtilFileMkParentDir(const char *path);
// The extended regular expression of an ls name filter ("*" matches any run of characters).
std::string VMHSUtilFileFilterToRegex(const char *filter);
void VMHSCbUtilFileGetWritablePath(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilFileLs(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilFileMv(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilFileStat(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilFileMkdir(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilFileParse(DudoCtxH ctx, const char *opPath);
// The current path of ctx is the host root.
DudoRet VMHSCfgLimitsPopulate(DudoCtxH ctx);
int32 VMHSAllVMMaxMemoryMb(int32 hostMb);

// Host utility commands and VM registration.
void VMHSCbUtilManageVM(DudoCtxH ctx, const char *opPath, VMHSState *state);
// The policy checks of a managed VM (-1 with *text when one blocks), and its steps on the way
// in: *nextStep when the client must finish one with a per-VM command.
DudoRet VMHSCheckPolicies(DudoCtxH ctx, VMHSVM *vm, char **text);
DudoRet VMHSManagedVMSteps(DudoCtxH ctx, const char *opPath, VMHSVM *vm, Bool *nextStep,
                           char **text);

// The snapshot subtree of a VM. message (optional) receives the library's text with -44.
DudoRet VMHSSnapshotPublishTree(DudoCtxH ctx, KeyLocatorState *klState, const char *root,
                                VMHSVM *vm, char **message);
// The list of count most recently used uids; a uid of 0 ends it early.
DudoRet VMHSSnapshotPublishMRU(DudoCtxH ctx, const char *root, int count, const int *uids);
Bool VMHSSnapshotHasCurrent(DudoCtxH ctx, const char *root);
// Adds an element of "filenames/#" below the current path.
DudoRet VMHSSnapshotAddFilename(DudoCtxH ctx, const char *file);

// Snapshot commands: one per VM at a time, completed through VMHSSnapshotComplete.
// The tools library reads the tools version of a VM's disks through the snapshot and disk
// libraries while they are started (ready), and knows none otherwise.
void VMHSSetToolsVersionDiskOps(Bool ready);
// message (a catalogue text or plain) is localised before it becomes the error.
void VMHSSnapshotComplete(DudoCtxH ctx, VMHSVM *vm, DudoRet result, const char *message);
typedef void (*VMHSSnapshotRelay)(void *data, DudoUpdateInfo *updates);
DudoRet VMHSSnapshotWatch(VMHSVM *vm, const char *vmCmdPath, VMHSSnapshotRelay relay);
void VMHSSnapshotUnwatch(VMHSVM *vm);
// The command result for a snapshot-library error; *message (caller frees) for -44.
DudoRet VMHSSnapshotFormatError(uint32 type, int32 extra, DudoRet result, char **message,
                                const char *prefixFormat, ...) PRINTF_DECL(5, 6);
// The same for an automation layer's error: its text under the prefix.
DudoRet VMHSSnapshotFormatQuibError(uint64 error, DudoRet result, char **message,
                                    const char *prefixFormat, ...) PRINTF_DECL(4, 5);

// Disk commands and the disk routines other commands share.
typedef uint32 DiskLibError;
struct KeySafeUserRing;
void VMHSCbUtilDiskGetDiskInfo(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilDiskGetDiskSpaceForClone(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilDiskCreateDisk(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilDiskCloneDisk(DudoCtxH ctx, const char *opPath);  // also renameDisk
void VMHSCbUtilDiskGetDiskPartitions(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilDiskDefragmentDisk(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilDiskShrinkDisk(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilDiskMigrateDisk(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilDiskGrowDisk(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilDiskUnlinkDisk(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilDiskReparentDisk(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilDiskAdminAddHostDisks(DudoCtxH ctx, const char *opPath);
// Creates the disk described below paramPath; -1 with *libErr for a library failure, -3 for a
// legacy form that does not exist, -6 for a bad parameter. progressData of progressFn.
typedef Bool (*DiskLibProgressFunc)(void *data, uint64 done, uint64 total);
DudoRet VMHSCreateDiskFromParams(DudoCtxH ctx, const char *paramPath,
                                 DiskLibProgressFunc progressFn, void *progressData,
                                 Bool forceProgress, DiskLibError *libErr);
// Deletes a disk with all its files; a disk already gone counts as deleted.
DudoRet VMHS_DeleteDisk(const char *path, KeySafeUserRing *keyRing, DiskLibError *libErr);
// data is a context whose current path is the op path; FALSE once "../../cancel" is set.
Bool VMHSDiskLibProgressFunc(void *data, uint64 done, uint64 total);
// Progress over several disks made one after the other; index counts from 0.
struct VMHSMultiDiskProgress {
    int32 count;
    int32 index;
    void (*callback)(void *data, int32 percent);
    void *data;
};
Bool VMHSMultiDiskProgressFunc(void *record, uint64 done, uint64 total);
// A file named in a VM's configuration, found through its search path (caller frees *path);
// -6 without the VM's configuration path, -55 when not found.
DudoRet VMHSResolveVMFile(DudoCtxH ctx, const char *name, const char *vmPath, char **path);
DudoRet VMHSCreateParentDir(const char *path);
// Held while the disk library's process-wide temporary folder is changed.
std::mutex &VMHSDiskTmpDirLock();
// Whether a VM has a disk on a host device: from its tree, or from its configuration file.
DudoRet VMHSVMHasRawDisk(DudoCtxH ctx, const char *vmRoot, Bool *result);
DudoRet VMHSCfgFileHasRawDisk(const char *cfgPath, KeyLocatorState *klState, Bool *result);
// Hardware-version change and the managed-VM state of a VM and of a template.
// Moves a VM that is not running to newHW/newCfg (0 keeps the current one) on platform 2
// (hosted) or 4 (server); *errText may receive the reload's message.
DudoRet VMHSVMChangeVirtualHW(DudoCtxH ctx, VMHSVM *vm, uint32 newHW, uint32 newCfg, int32 platform,
                              char **errText);
void VMHSVMCbGetReplayCompat(DudoCtxH ctx, const char *opPath, void *vm);
// The per-VM command: in/hwVersion and in/cfgVersion (0 keeps), in/product "tarn" or "hosted".
void VMHSVMCbChangeVirtualHW(DudoCtxH ctx, const char *opPath, void *vm);
// Host CD-ROM commands.
void VMHSCbUtilCdromGetRawSupport(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilCdromGetHostPath(DudoCtxH ctx, const char *opPath);

// Host files of a VM, VM deletion, configuration, floppy and further host utility commands.
enum {
    VMHS_FILE_PARENT = 0x01,  // another disk of the list is a child of it
    VMHS_FILE_KEEP = 0x02,    // never deleted with the VM
    VMHS_FILE_IMAGE = 0x04,
    VMHS_FILE_HOSTDEV = 0x08,
    VMHS_FILE_DESCRIPTOR = 0x10,
    VMHS_FILE_EXTENT = 0x20,
    VMHS_FILE_BACKING = 0x40,  // also: a parent disk that was listed directly
};
struct VMHSFileListItem {
    char *name;
    uint32 flags;
    char *key;  // NULL or the configuration key the file came from
};
struct VMHSFileList {
    int count = 0;
    VMHSFileListItem *items = NULL;
};
void VMHSFileListAdd(const char *name, uint32 flags, VMHSFileList *list);
void VMHSFileListAddWithKey(const char *name, uint32 flags, const char *key, VMHSFileList *list);
void VMHSFileListAddFile(const char *name, VMHSFileList *list);
void VMHSFileListAddExtent(void *list, const char *name, int32 numExtents, int32 index);
int VMHSFileListFind(const char *name, const VMHSFileList *list);
void VMHSFileListDump(const VMHSFileList *list);
void VMHSFileListClear(VMHSFileList *list);
int VMHSDeleteFile(const char *path, char **text);
int VMHSFileListDeleteAll(const VMHSFileList *list, char **text);
DudoRet VMHSAddCfgStateFile(DudoCtxH ctx, const char *vmRoot, const char *dir, const char *key,
                            VMHSFileList *list);
DudoRet VMHSAddMigrateHostlog(DudoCtxH ctx, const char *vmRoot, const char *dir,
                              VMHSFileList *list);
DudoRet VMHSAddNvramFiles(DudoCtxH ctx, const char *vmRoot, const char *dir, VMHSFileList *list);
DudoRet VMHSAddLogFiles(DudoCtxH ctx, const char *vmRoot, const char *dir, VMHSFileList *list);
int VMHSAddCoreFiles(const char *dir, VMHSFileList *list);
void VMHSAddStatsFiles(const char *dir, VMHSFileList *list);
void VMHSAddGmonFiles(const char *dir, VMHSFileList *list);
// "?" matches one character, "*" whatever follows.
Bool VMHSCoreFilePatternMatch(const char *pattern, const char *name);
DudoRet VMHSEnumDisk(DudoCtxH ctx, const char *vmRoot, VMHSFileList *list);
DudoRet VMHS_EnumVmFilesForCfgFile(const char *cfgPath, VMHSFileList *list);
typedef void (*VMHSHostFileFn)(void *data, const char *path, Bool isParent, int32 a, int32 b);
Bool VMHSEnumHostFilesForVm(const char *cfgPath, KeyLocatorState *klState, KeySafeUserRing *keyRing,
                            VMHSHostFileFn callback, void *data);
Bool VMHSEnumHostFilesForVmdkFile(const char *path, Bool isParent, VMHSHostFileFn callback,
                                  void *data);
void CallbackForEachHostDiskFile(void *list, const char *path, Bool isParent, int32 a, int32 b);
int32 VMHSVMGetMaxToolsVersion(DudoCtxH ctx, const char *vmRoot);
// A private database with the VM schema, a context on it and an open transaction.
struct VMHSPrivateDb {
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    DudoRet Open();
    ~VMHSPrivateDb();
};
void VMHSCbUtilVMDeleteVM(DudoCtxH ctx, const char *opPath, void *state);
DudoRet VMHSDeleteVMFiles(DudoCtxH ctx, const char *vmRoot, Bool deleteDisks, char **text);
void VMHSCbUtilVMReadVMCfg(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilVMCreateVMCfg(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilFloppyCreateFloppy(DudoCtxH ctx, const char *opPath);
DudoRet VMHSCreateVMCfg(DudoCtxH ctx, const char *opPath, char **text);
void VMHSCbNotImplemented(DudoCtxH ctx, const char *opPath);
// Records user (NULL clears it) as the VM's private user in the database's vmuser policy:
// 0, or -1 with a static text. VMHSSetPrivateUser is the same call under its older name.
int VMHSSetVMPrivateUser(DudoCtxH ctx, const char *cfgPath, const char *user, const char **text);
int VMHSSetPrivateUser(DudoCtxH ctx, const char *cfgPath, const char *user, const char **text);
#define VMHS_FLOPPY_DEFAULT_BYTES 1474560
#define VMHS_FLOPPY_MAX_BYTES (2880 * 1024)  // the largest floppy format
void VMHSCbUtilAccessGetVmAccess(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilAccessSetVmAccess(DudoCtxH ctx, const char *opPath, void *state);
void VMHSCbUtilAccessHasAdminPriv(DudoCtxH ctx, const char *opPath);
void VMHSCbUtilMemoryGetVmMaxMb(DudoCtxH ctx, const char *opPath);
// The largest memory a VM may get, or -1 for a negative input.
int32 VMHSVmMaxMb(int32 hostMemForVms, int32 minVmMemPct);
void VMHSCbSetHostSettings(DudoCtxH ctx, const char *opPath, void *state);
void VMHSCbUtilDiskConvertHwVersion(DudoCtxH ctx, const char *opPath);
DudoRet VMHSUtilDiskConvertHwVersion(DudoCtxH ctx, const char *hostRoot, const char *vmRoot,
                                     int32 hwVersion);
DudoRet VMHSUtilDiskConvertOneDisk(DudoCtxH ctx, const char *hostRoot, const char *vmRoot,
                                   int32 hwVersion, const char *file);
// The text at path, "" when it has none or cannot be read (*ret, when given, the read's result).
std::string VMHSText(DudoCtxH ctx, const std::string &path, DudoRet *ret = NULL);
// Ends a command: done, or failed with text (the DUDO text of ret when NULL).
void VMHSFinishCmd(DudoCtxH ctx, const char *opPath, DudoRet ret, const char *text = NULL);
// Whether user (a host account name) may act as an administrator.
Bool VMHSUserIsAdmin(const char *user, int32 uid);
struct DiskLibHandleInt;
DiskLibError VMHSOpenDiskWithRing(const char *path, uint32 openFlags, KeySafeUserRing *ring,
                                  DiskLibHandleInt **disk);
