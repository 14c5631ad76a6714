// Disk commands of the host tree ("util/disk/cmd/##/op"): information, space for a clone,
// creation, clone and rename, host partitions, defragmentation, shrink, migration, growth,
// deletion and re-parenting, and the disk routines other commands share.
#include <errno.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "crypto.h"
#include "createParam.h"
#include "deviceCreate.h"
#include "diskLib.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "encryption.h"
#include "err.h"
#include "file.h"
#include "geometry.h"
#include "hwversion.h"
#include "keySafe.h"
#include "log.h"
#include "msg.h"
#include "undopoint.h"
#include "vmhsInt.h"
#include "vmhsSnapshot.h"

namespace {

// Finish passes this through Localized, so the part in parentheses is the catalogue key and the
// rest is the text. VMHSCbUtilDiskGetDiskInfo shows it in place of the library's own message when
// the error category is DISKLIB_NEEDKEY.
const char kEncryptedDisk[] =
    "@&!*@*@(msg.vmhsCb.getDiskInfo.encryptedDisk)Failed to get information about the disk.\n"
    "This disk may be used by an encrypted virtual machine.";

// The smallest file disk PrepareFileDisk accepts: 1048576 bytes, which is 2048 sectors of 512
// bytes.
const uint64 kMinDiskBytes = 1024 * 1024;
// Counted in sectors: 128 * 512 bytes makes grains of 64 KB. Creation and migration share the
// value for sparse disks.
const uint64 kGrainSectors = 128;

// Handed unchanged to DiskLib_Open as its flags argument. The commands differ in what they need
// from the open disk, so a new command should not borrow another's value without checking the
// library's meaning of the bits.
enum OpenFlags : uint32 {
    OPEN_INFO = 7,
    OPEN_CLONE = 6,
    OPEN_MIGRATE = 5,
    OPEN_CREATED = 1,
    OPEN_DEFRAG = 24,
    OPEN_SHRINK = 26,
};

// What a handler ends with: the last DUDO result and the last disk-library error.
struct Outcome {
    // Both fields start as success and are kept apart because Finish reports them differently. A
    // handler goes on to its next step only while neither has failed.
    DudoRet ret = DUDO_S_OK;
    DiskLibError lib = DISKLIB_SUCCESS;
    bool failed() const { return ret < 0 || !DISKLIB_IS_SUCCESS(lib); }
};

// The library returns an allocated string, which is copied and freed here so that callers deal
// with std::string only. When there is no localised string the input text itself is used.
std::string Localized(const char *text)
{
    char *local = Msg_GetStringSafe(text);
    std::string result = local != NULL ? local : text;
    free(local);
    return result;
}

// The localised catalogue text of a library error, or the DUDO text of code.
std::string LibText(DiskLibError err, DudoRet code)
{
    // An error can come without a catalogue message, as NULL or as an empty string; in both cases
    // the DUDO text keeps the user from seeing an empty error.
    const char *text = DiskLib_Err2MsgString(err);
    return text != NULL && text[0] != '\0' ? Localized(text) : Dudo_GetErrorText(code);
}

// Ends the command with an error and puts the same text in the log.
void Fail(DudoCtxH ctx, const char *opPath, DudoRet code, const std::string &text)
{
    Log("Cmd %s failed: %s\n", opPath, text.c_str());
    // The text goes in as an argument to "%s", not as the format, because messages may contain
    // percent signs, for example from a file name.
    VMHSCmd_SetError(ctx, opPath, code, "%s", text.c_str());
}

// Ends the command: a library failure with libCode and its message (or message), else the
// DUDO failure, else done.
void Finish(DudoCtxH ctx, const char *opPath, const Outcome &out, DudoRet libCode = DUDO_E_FAIL,
            const char *message = NULL)
{
    // Work done for the command may have left the context on another node, so the path is put back
    // before the command's result is written.
    Dudo_SetCurrentPath(ctx, opPath);
    // The library error is tested first because it is the more precise one: helpers such as
    // CreateDisk return a plain DUDO_E_FAIL together with a library error, and the user should get
    // the text of the latter.
    if (!DISKLIB_IS_SUCCESS(out.lib)) {
        Fail(ctx, opPath, libCode, message != NULL ? Localized(message) : LibText(out.lib, libCode));
    } else if (out.ret < 0) {
        Fail(ctx, opPath, out.ret, Dudo_GetErrorText(out.ret));
    } else {
        VMHSCmd_SetDone(ctx, opPath);
    }
}

// A text node ("" when unset); a failed read goes to *ret.
std::string Text(DudoCtxH ctx, const std::string &path, DudoRet *ret, size_t max = 1024)
{
    // One byte more than max leaves room for the terminator, so the default holds 1024 characters
    // of text.
    std::string buf(max + 1, '\0');
    DudoRet got = Dudo_Get(ctx, path.c_str(), &buf[0], (int)buf.size());
    if (got < 0) {
        // Only the first failure is kept. Callers can therefore read several nodes in a row and
        // test *ret once at the end, and a later successful read does not hide an earlier error.
        if (*ret >= 0) {
            *ret = got;
        }
        return std::string();
    }
    // Going through c_str() cuts the string at its terminator; returning buf itself would carry
    // the zero padding up to max + 1 bytes and break comparisons and empty().
    return buf.c_str();
}

// Follows the same rule as Text: the first failure stays in *ret, and a failed read yields FALSE.
Bool Flag(DudoCtxH ctx, const std::string &path, DudoRet *ret)
{
    Bool value = FALSE;
    DudoRet got = Dudo_GetBool(ctx, path.c_str(), &value);
    if (got < 0 && *ret >= 0) {
        *ret = got;
    }
    return got < 0 ? FALSE : value;
}

// A failed read yields 0 and leaves its code in *ret unless an earlier failure is already there,
// so callers must test *ret before they trust a 0.
int64 Int64(DudoCtxH ctx, const std::string &path, DudoRet *ret)
{
    int64 value = 0;
    DudoRet got = Dudo_GetInt64(ctx, path.c_str(), &value);
    if (got < 0 && *ret >= 0) {
        *ret = got;
    }
    return got < 0 ? 0 : value;
}

// The disk ("in/file", required) and the VM ("in/vmPath", optional) of a disk command.
DudoRet ReadDiskOfVM(DudoCtxH ctx, std::string *file, std::string *vmPath)
{
    DudoRet ret = DUDO_S_OK;
    *file = Text(ctx, "in/file", &ret);
    *vmPath = Text(ctx, "in/vmPath", &ret);
    // A read error wins over the empty-file check, so the caller learns the real cause. An empty
    // vmPath is passed on as it is and means that no VM is involved.
    return ret >= 0 && file->empty() ? DUDO_E_INVALID_ARG : ret;
}

// Only the tree of a VM ("/vm/#<16 hex digits>/") may lend its keys to a disk command.
bool IsVMRoot(const std::string &path)
{
    // The accepted length is 5 + 16 + 1 = 22 characters, as in "/vm/#0123456789abcdef/". Because
    // the length is fixed and the digits are checked one by one, no further path component can
    // follow the VM's own node.
    const size_t prefix = 5, digits = 16;
    if (path.size() != prefix + digits + 1 || path.compare(0, prefix, "/vm/#") != 0 ||
        path.back() != '/') {
        return false;
    }
    // Lower-case digits only: "/vm/#0123456789ABCDEF/" is refused.
    for (size_t i = prefix; i < prefix + digits; i++) {
        if (strchr("0123456789abcdef", path[i]) == NULL) {
            return false;
        }
    }
    return true;
}

// The configuration file of the VM at vmPath ("" without a VM).
std::string VMConfigPath(DudoCtxH ctx, const std::string &vmPath, DudoRet *ret)
{
    // A vmPath that is not a VM root gives "" here without an error. The handlers that use this
    // get the error afterwards from Keys::Load, which refuses a non-empty path of the wrong form.
    return *ret >= 0 && IsVMRoot(vmPath) ? Text(ctx, vmPath + "cfgPath/", ret) : "";
}

// The key ring of the VM at vmPath; none without a VM.
DudoRet VMRing(DudoCtxH ctx, const std::string &vmPath, KeySafeUserRing **ring)
{
    *ring = NULL;
    // No VM is a success with a NULL ring: the disk is then opened without keys. Callers must test
    // the ring as well as the result.
    if (vmPath.empty()) {
        return DUDO_S_OK;
    }
    if (!IsVMRoot(vmPath)) {
        return DUDO_E_INVALID_ARG;
    }
    return VMHSVMGetKeyRing(ctx, vmPath.c_str(), NULL, ring);
}

// A key ring and the open parameters that carry it.
struct Keys {
    // The struct owns both members. In the handlers it is declared before the OpenDisk that uses
    // it, so the disk is closed before the keys go away; keep that order when adding code.
    KeySafeUserRing *ring = NULL;
    DiskLibEncryptionParams *params = NULL;
    ~Keys()
    {
        // The parameters refer to the ring through DiskLib_EncryptionParamsSetKeySafe, so they are
        // released before it.
        if (params != NULL) {
            DiskLib_EncryptionParamsFree(params);
        }
        KeySafeUserRing_Destroy(ring);
    }
    // To be called once on a fresh object, since it overwrites the members without releasing old
    // values. Without a VM both stay NULL, and the open calls then get NULL parameters. After a
    // failure the destructor still releases a ring that was already fetched.
    DudoRet Load(DudoCtxH ctx, const std::string &vmPath)
    {
        DudoRet ret = VMRing(ctx, vmPath, &ring);
        if (ret >= 0 && ring != NULL) {
            params = DiskLib_EncryptionParamsCreate(0);
            if (params == NULL) {
                return DUDO_E_NO_MEMORY;
            }
            DiskLib_EncryptionParamsSetKeySafe(params, ring);
        }
        return ret;
    }
};

// Marks the VM busy for the scope of a long command.
class Busy {
public:
    // The path of the VM is copied but opPath is kept as a pointer, so the string behind it must
    // outlive the object. Without a valid VM root the object does nothing.
    Busy(DudoCtxH ctx, const std::string &vmPath, const char *opPath)
        : ctx_(ctx), vmPath_(vmPath), opPath_(opPath)
    {
        if (IsVMRoot(vmPath_)) {
            // Remembers whether the mark was really set, so that Clear does not take away a busy
            // state that this command failed to obtain.
            set_ = VMHSSetBusy(ctx_, vmPath_.c_str(), opPath_, TRUE) >= 0;
        }
    }
    // Covers early returns. After an explicit Clear it has no effect, because set_ is false by
    // then.
    ~Busy() { Clear(); }
    // Before the command completes, so that its issuer never sees the VM busy after it.
    void Clear()
    {
        // The flag makes a second call harmless. The handlers call this just before Finish, which
        // publishes the end of the command.
        if (set_) {
            VMHSSetBusy(ctx_, vmPath_.c_str(), opPath_, FALSE);
            set_ = false;
        }
    }

private:
    DudoCtxH ctx_;
    std::string vmPath_;
    const char *opPath_;
    bool set_ = false;
};

// Owns one open disk handle. The address of handle is given to DiskLib_Open, and the disk is
// closed at the end of the scope unless a handler closes it earlier and sets handle to NULL.
class OpenDisk {
public:
    ~OpenDisk()
    {
        if (handle != NULL) {
            DiskLib_Close(handle);
        }
    }
    DiskHandle handle = NULL;
};

// The file as named, or as found through the VM's search path when a VM is given.
std::string ResolvedFile(DudoCtxH ctx, const std::string &file, const std::string &vmPath)
{
    // Failure to resolve is not an error here: the name is returned as given, and the following
    // DiskLib_Open reports what is wrong with it.
    char *found = NULL;
    if (!vmPath.empty() && VMHSResolveVMFile(ctx, file.c_str(), vmPath.c_str(), &found) >= 0) {
        std::string path = found;
        free(found);
        return path;
    }
    return file;
}

// The format must take a string, a string and an int in this order: the file (or other name), the
// error's text and its number.
void LogLib(const char *format, const std::string &file, DiskLibError err)
{
    Log(format, file.c_str(), DiskLib_Err2String(err), (int)err);
}

DudoRet SetFreeSpace(DudoCtxH ctx, const char *node, const std::string &file)
{
    // A result of all ones means that the free space is unknown. The node is then left unset and
    // the command still succeeds, since the other outputs remain useful.
    uint64 space = File_GetFreeSpace(file.c_str(), FALSE);
    return space == (uint64)-1 ? DUDO_S_OK : Dudo_SetUint64(ctx, node, space);
}

// The outputs of getDiskInfo that follow the create type of the opened link.
DudoRet SetHostifOutputs(DudoCtxH ctx, const DiskLibInfo *info, const std::string &file)
{
    // The number picks one of three forms, file, device or other, and the nodes written below
    // out/hostif belong to that form.
    int32 type = info->createType;
    DudoRet ret = DUDO_S_OK;
    switch (type) {
    case 2: case 3: case 4: case 5: case 7: case 8: case 11: case 12: case 13: case 14:
    case 18: {
        // Both properties come from the type number alone. Type 2 gives mono but not flat, type 8
        // gives flat but not mono, type 3 gives both and type 4 neither. A new case label above
        // also has to be placed in these two lists.
        bool mono = type != 4 && type != 5 && type != 7 && type != 8;
        bool flat = type == 3 || type == 5 || type == 8 || type == 11 || type == 13 || type == 18;
        ret = Dudo_Set(ctx, "out/hostif", "file");
        // In chains of this form the first negative result sticks and the later writes are
        // skipped.
        ret = ret < 0 ? ret : Dudo_SetBool(ctx, "out/hostif/file/mono", mono);
        ret = ret < 0 ? ret : Dudo_SetBool(ctx, "out/hostif/file/flat", flat);
        ret = ret < 0 ? ret : SetFreeSpace(ctx, "out/hostif/file/freeSpace", file);
        ret = ret < 0 ? ret : Dudo_SetUint64(ctx, "out/hostif/file/spaceUsed", info->hostBytes);
        ret = ret < 0 ? ret
                      : Dudo_SetBool(ctx, "out/hostif/file/bottomEmpty", info->contentUnchanged);
        return ret;
    }
    case 6: case 9: case 10: case 15: case 16: case 17: case 19:
        ret = Dudo_Set(ctx, "out/hostif", "device");
        return ret < 0 ? ret
                       : Dudo_Set(ctx, "out/hostif/device/accessType",
                                  type == 6 || type == 10 ? "partition" : "wholeDisk");
    // An unlisted type is reported by its number rather than refused, so that disks of other kinds
    // still deliver the rest of their information.
    default:
        ret = Dudo_Set(ctx, "out/hostif", "other");
        return ret < 0 ? ret : Dudo_SetInt(ctx, "out/hostif/other", type);
    }
}

const char *CtlrType(const char *adapter)
{
    // The comparison ignores case, and both SCSI adapter names fall together into one controller
    // type. An adapter name not tested here gives "other" instead of an error.
    if (strcasecmp(adapter, "ide") == 0) {
        return "ide";
    }
    return strcasecmp(adapter, "buslogic") == 0 || strcasecmp(adapter, "lsilogic") == 0 ? "scsi"
                                                                                         : "other";
}

// A disk-database entry as a number (missing: dflt); FALSE after a failed read.
bool DBNumber(DiskHandle handle, const char *key, const std::string &file, int32 dflt,
              int32 *value, DiskLibError *err)
{
    // Three outcomes are possible: a failed read is logged and leaves *value alone, a missing
    // entry (success with NULL text) gives dflt, and a present one is converted with atoi, so text
    // without leading digits gives 0.
    char *text = NULL;
    *err = DiskLib_DBGet(handle, key, &text);
    if (!DISKLIB_IS_SUCCESS(*err)) {
        Log("VMHS: failed to get entry '%s' on '%s' : %s (%d).\n", key, file.c_str(),
            DiskLib_Err2String(*err), (int)*err);
        return false;
    }
    *value = text != NULL ? atoi(text) : dflt;
    free(text);
    return true;
}

DudoRet SetInfoOutputs(DudoCtxH ctx, const DiskLibInfo *info, const char *adapter,
                       int32 hwVersion, int32 toolsVersion, const std::string &file)
{
    // Works on data already collected, so a failure here is a DUDO failure only. The file
    // parameter serves the free-space query and should be the resolved path.
    DudoRet ret = Dudo_SetInt(ctx, "out/hwVersion", hwVersion);
    ret = ret < 0 ? ret : Dudo_SetInt(ctx, "out/toolsVersion", toolsVersion);
    ret = ret < 0 ? ret : Dudo_SetInt(ctx, "out/numLinks", info->numLinks);
    // Base first, the opened file last.
    for (int32 i = info->numLinks - 1; i >= 0 && ret >= 0; i--) {
        // Dudo_NewArrayIndex writes the path of the new element here, and the file name is stored
        // below it. With three links the loop visits indexes 2, 1, 0.
        char rel[DUDO_PATH_BUF_SIZE];
        ret = Dudo_NewArrayIndex(ctx, "out/filesInChain/#", rel);
        ret = ret < 0 ? ret
                      : Dudo_Set(ctx, (std::string(rel) + "file").c_str(), info->linkFileNames[i]);
    }
    ret = ret < 0 ? ret : Dudo_SetBool(ctx, "out/encryptedDesc", info->descriptorEncrypted);
    ret = ret < 0 ? ret : Dudo_SetBool(ctx, "out/encryptedData", info->hasKeys);
    ret = ret < 0 ? ret : Dudo_Set(ctx, "out/ctlrType", CtlrType(adapter));
    int32 type = info->createType;
    // Written only for these three types; for others the node is not touched.
    if (ret >= 0 && (type == 4 || type == 5 || type == 6)) {
        ret = Dudo_SetBool(ctx, "out/legacy", TRUE);
    }
    // The library counts sectors while the tree holds bytes: 2097152 sectors become 1073741824
    // bytes.
    ret = ret < 0 ? ret : Dudo_SetUint64(ctx, "out/capacity", info->capacity * 512);
    return ret < 0 ? ret : SetHostifOutputs(ctx, info, file);
}

}  // namespace

// Looks for name along the VM's search path with the folder of its configuration file as the base.
// A NULL vmPath makes the nodes relative to the context's current path. On success the caller owns
// *path and frees it; on failure it is NULL.
DudoRet VMHSResolveVMFile(DudoCtxH ctx, const char *name, const char *vmPath, char **path)
{
    *path = NULL;
    DudoRet ret = DUDO_S_OK;
    std::string root = vmPath != NULL ? vmPath : "";
    std::string search = Text(ctx, root + "rux/cfgState/val/opt/fileSearchPath", &ret);
    ret = DUDO_S_OK;  // a VM without a search path searches its folder
    std::string cfgPath = Text(ctx, root + "cfgPath", &ret);
    if (ret < 0 || cfgPath.empty() || name == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    Unicode dir = NULL;
    File_GetPathName(cfgPath.c_str(), &dir, NULL);
    Unicode found = NULL;
    // The search gets the folder of the configuration file along with the search path, which is
    // why a VM without a cfgPath is refused above.
    Bool ok = File_FindFileInSearchPath(name, search.c_str(), dir, &found);
    free(dir);
    if (!ok) {
        free(found);
        return DUDO_E_FILE_NOT_FOUND;
    }
    // Disks are opened at the link's target: the extents a linked descriptor names lie beside
    // the target, not beside the link.
    *path = File_FullPath(found);
    free(found);
    return *path != NULL ? DUDO_S_OK : DUDO_E_FILE_NOT_FOUND;
}

// Opens the disk with the VM's keys, collects the library's information and three disk-database
// entries, and writes the outputs only once all of these have been read.
void VMHSCbUtilDiskGetDiskInfo(DudoCtxH ctx, const char *opPath)
{
    Outcome out;
    std::string file, vmPath;
    out.ret = ReadDiskOfVM(ctx, &file, &vmPath);
    Keys keys;
    if (out.ret >= 0) {
        out.ret = keys.Load(ctx, vmPath);
    }
    if (out.ret < 0) {
        return Finish(ctx, opPath, out);
    }
    // The resolved path is used for opening and for the free space, while the log lines name the
    // file as the caller gave it.
    std::string path = ResolvedFile(ctx, file, vmPath);
    OpenDisk disk;
    DiskLibInfo *info = NULL;
    out.lib = DiskLib_Open(path.c_str(), OPEN_INFO, keys.params, &disk.handle);
    if (!DISKLIB_IS_SUCCESS(out.lib)) {
        LogLib("VMHS: failed to open '%s' : %s (%d).\n", file, out.lib);
    } else if (!DISKLIB_IS_SUCCESS(out.lib = DiskLib_GetInfoWithoutPartitions(disk.handle, &info))) {
        LogLib("VMHS: failed to get info on '%s' : %s (%d).\n", file, out.lib);
    }
    char *adapter = NULL;
    if (DISKLIB_IS_SUCCESS(out.lib)) {
        out.lib = DiskLib_DBGet(disk.handle, "adapterType", &adapter);
        if (!DISKLIB_IS_SUCCESS(out.lib) || adapter == NULL) {
            Log("VMHS: failed to get DDB entry 'adapterType' from '%s' : %s (%d).\n",
                file.c_str(), DiskLib_Err2String(out.lib), (int)out.lib);
        }
    }
    // These defaults stand for entries the disk does not have: -1 for the hardware version, 0 for
    // the tools version.
    int32 hwVersion = -1, toolsVersion = 0;
    // The order of the tests matters: DBNumber overwrites out.lib, so it must not run after an
    // earlier failure, and the second call runs only when the first one succeeded.
    if (DISKLIB_IS_SUCCESS(out.lib) && adapter != NULL &&
        DBNumber(disk.handle, "virtualHWVersion", file, -1, &hwVersion, &out.lib) &&
        DBNumber(disk.handle, "toolsVersion", file, 0, &toolsVersion, &out.lib)) {
        out.ret = SetInfoOutputs(ctx, info, adapter, hwVersion, toolsVersion, path);
    }
    free(adapter);
    DiskLib_FreeInfo(info);
    // A missing key is the failure a user can understand, so it gets its own wording; for other
    // errors NULL makes Finish use the library's text.
    bool needKey = DISKLIB_ERR_CATEGORY(out.lib) == DISKLIB_NEEDKEY;
    Finish(ctx, opPath, out, DUDO_E_FAIL, needKey ? kEncryptedDisk : NULL);
}

// Asks the library how large a clone of the given createType would be. The free space is taken at
// the resolved source path, as the inputs name no destination.
void VMHSCbUtilDiskGetDiskSpaceForClone(DudoCtxH ctx, const char *opPath)
{
    Outcome out;
    std::string file, vmPath;
    out.ret = ReadDiskOfVM(ctx, &file, &vmPath);
    int32 createType = 0;
    if (out.ret >= 0) {
        out.ret = Dudo_GetInt(ctx, "in/createType", &createType);
    }
    Keys keys;
    if (out.ret >= 0) {
        out.ret = keys.Load(ctx, vmPath);
    }
    if (out.ret < 0) {
        return Finish(ctx, opPath, out);
    }
    std::string path = ResolvedFile(ctx, file, vmPath);
    OpenDisk disk;
    uint64 needed = 0;
    out.lib = DiskLib_Open(path.c_str(), OPEN_CLONE, keys.params, &disk.handle);
    if (!DISKLIB_IS_SUCCESS(out.lib)) {
        LogLib("VMHS: failed to open '%s' : %s (%d).\n", file, out.lib);
    } else if (!DISKLIB_IS_SUCCESS(out.lib = DiskLib_GetClonedSize(disk.handle, createType,
                                                                   &needed))) {
        LogLib("VMHS: failed to get spaceNeeded on '%s' : %s (%d).\n", file, out.lib);
    } else {
        out.ret = Dudo_SetUint64(ctx, "out/bytesNeeded", needed);
        out.ret = out.ret < 0 ? out.ret : SetFreeSpace(ctx, "out/bytesFree", path);
    }
    Finish(ctx, opPath, out);
}

// The library calls this during long operations with a context as data. That context must stand on
// the command's node, since both the progress and the relative "../../cancel" are found from
// there. Returning FALSE tells the library to stop.
Bool VMHSDiskLibProgressFunc(void *data, uint64 done, uint64 total)
{
    DudoCtxH ctx = static_cast<DudoCtxH>(data);
    // A total of 0 has nothing left to do.
    int32 percent = total != 0 ? (int32)(done * 100 / total) : (done == 0 ? 100 : 0);
    char opPath[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetCurrentPath(ctx, opPath);
    ret = ret < 0 ? ret : VMHSCmd_SetProgress(ctx, opPath, percent);
    Bool cancel = FALSE;
    ret = ret < 0 ? ret : Dudo_GetBool(ctx, "../../cancel", &cancel);
    // Trouble with the tree does not abort the disk operation: it is logged, and TRUE lets the
    // library go on.
    if (ret < 0) {
        Log("%s failed: ret = %s\n", "VMHSDiskLibProgressFunc", Dudo_GetErrorText(ret));
        return TRUE;
    }
    // The user's cancel request, turned around because the library expects "continue" as its
    // answer.
    return !cancel;
}

// Maps the progress of one disk among several onto one scale. It returns TRUE in all cases, so an
// operation cannot be cancelled through it.
Bool VMHSMultiDiskProgressFunc(void *data, uint64 done, uint64 total)
{
    VMHSMultiDiskProgress *record = static_cast<VMHSMultiDiskProgress *>(data);
    if (record->callback == NULL) {
        return TRUE;
    }
    int32 percent = 0;
    if (record->count > 0) {
        // Disks before this one count as complete, then the current one adds its share. With count
        // 4, index 1 and 50 of 100 done: 1 * 100 / 4 = 25, plus 50 * 100 / 400 = 12, gives 37
        // percent.
        percent = record->index * 100 / record->count;
        uint64 whole = total * (uint64)record->count;
        percent += whole != 0 ? (int32)(done * 100 / whole) : 0;
    }
    record->callback(record->data, percent);
    return TRUE;
}

DudoRet VMHSCreateParentDir(const char *path)
{
    return VMHSUtilFileMkParentDir(path);
}

namespace {

// The inputs of one disk creation.
struct CreateInputs {
    std::string hostif, file, vmPath, cfgPath, ctlrType, scsiAdapterType;
    Bool createDir = FALSE, legacy = FALSE, progress = FALSE, hostAligned = FALSE;
    int32 hwVersion = 0;
};

// All names are relative, so the context must stand on the parameter node;
// VMHSCreateDiskFromParams sees to that. Inputs that apply to one kind of disk only, such as the
// size, are read later by the Prepare functions.
DudoRet ReadCreateInputs(DudoCtxH ctx, CreateInputs *in)
{
    DudoRet ret = DUDO_S_OK;
    in->hostif = Text(ctx, "hostif", &ret, 40);
    in->file = Text(ctx, "file", &ret);
    in->vmPath = Text(ctx, "vmPath", &ret);
    in->createDir = Flag(ctx, "createDir", &ret);
    in->ctlrType = Text(ctx, "ctlrType", &ret, 40);
    if (ret >= 0 && !in->vmPath.empty()) {
        // Checked before the path is used to build another one, so that cfgPath is read from a
        // VM's tree and nowhere else.
        if (!IsVMRoot(in->vmPath)) {
            return DUDO_E_INVALID_ARG;
        }
        in->cfgPath = Text(ctx, in->vmPath + "cfgPath/", &ret);
    }
    // Read only for SCSI; for other controllers the string stays empty and AdapterType does not
    // look at it.
    if (ret >= 0 && in->ctlrType == "scsi") {
        in->scsiAdapterType = Text(ctx, "scsiAdapterType", &ret, 40);
    }
    in->legacy = Flag(ctx, "legacy", &ret);
    in->progress = Flag(ctx, "progress", &ret);
    in->hostAligned = Flag(ctx, "hostAlignedGeometry", &ret);
    if (ret >= 0) {
        ret = Dudo_GetInt(ctx, "hwVersion", &in->hwVersion);
    }
    return ret;
}

// Returns 0 for a combination it does not know, which CreateDisk turns into DUDO_E_INVALID_ARG.
// Names are compared exactly, including case.
int32 AdapterType(const CreateInputs &in)
{
    if (in.ctlrType == "ide") {
        return DISKLIB_ADAPTER_IDE;
    }
    if (in.ctlrType != "scsi") {
        return 0;
    }
    const std::string &a = in.scsiAdapterType;
    if (a == "buslogic") {
        return DISKLIB_ADAPTER_BUSLOGIC;
    }
    // The disk records one adapter type for all three of these controllers.
    return a == "lsilogic" || a == "lsisas1068" || a == "pvscsi" ? DISKLIB_ADAPTER_LSILOGIC : 0;
}

// The kind of a file disk; -3 for a legacy form that does not exist.
DudoRet ChooseFileKind(Bool zeldra, Bool mono, Bool flat, Bool legacy, uint64 capacity,
                       DiskLibCreateParam *param)
{
    // The order of the tests decides. Zeldra comes first and overrides the other flags. Mono with
    // flat comes before the legacy test, so legacy has no effect on it. Legacy with exactly one of
    // the two is refused, and legacy with neither gives the legacy sparse type. The capacity is in
    // sectors throughout.
    if (zeldra) {
        param->createType = DISKLIB_CREATETYPE_ZELDRA;
        param->u.zeldra.capacity = capacity;
        param->u.zeldra.allocateType = DISKLIB_ALLOC_ZEROEDTHICK;
    } else if (mono && flat) {
        param->createType = DISKLIB_CREATETYPE_MONOLITHIC_FLAT;
        param->u.monolithicFlat.capacity = capacity;
        param->u.monolithicFlat.allocateType = DISKLIB_ALLOC_ZERO;
    } else if (legacy && (mono || flat)) {
        return DUDO_E_NOT_IMPLEMENTED;
    } else if (mono) {
        param->createType = DISKLIB_CREATETYPE_MONOLITHIC_SPARSE;
        param->u.sparse.capacity = capacity;
        param->u.sparse.grainSize = kGrainSectors;
    } else if (flat) {
        param->createType = DISKLIB_CREATETYPE_2GBMAX_FLAT;
        param->u.twoGbFlat.capacity = capacity;
        param->u.twoGbFlat.preallocate = TRUE;
    } else if (legacy) {
        param->createType = DISKLIB_CREATETYPE_LEGACY_SPARSE;
        param->u.legacySparse.capacity = capacity;
        param->u.legacySparse.dynamicAllocGT = TRUE;
    } else {
        param->createType = DISKLIB_CREATETYPE_2GBMAX_SPARSE;
        param->u.sparse.capacity = capacity;
        param->u.sparse.grainSize = kGrainSectors;
    }
    return DUDO_S_OK;
}

// The encryption a new disk of the VM gets.
struct NewDiskCrypto {
    // Filled by VMHSVMGetDiskCryptoParams and released as a whole at the end of CreateDisk, also
    // when a step in between fails. The defaults describe a disk without encryption, which is what
    // a disk outside a VM gets.
    Bool encryptData = FALSE;
    Bool encryptDescriptor = FALSE;
    DiskLibEncryptionParams *params = NULL;
    CryptoKey *key = NULL;
    KeySafeUserRing *ring = NULL;
    ~NewDiskCrypto()
    {
        // The parameters go first, then the key and the ring that were delivered with them.
        if (params != NULL) {
            DiskLib_EncryptionParamsFree(params);
        }
        CryptoKey_Free(key);
        KeySafeUserRing_Destroy(ring);
    }
};

DudoRet PrepareFileDisk(DudoCtxH ctx, const CreateInputs &in, DiskLibCreateParam *param,
                        NewDiskCrypto *crypto)
{
    DudoRet ret = DUDO_S_OK;
    int64 size = Int64(ctx, "hostif/file/size", &ret);
    if (ret < 0) {
        return ret;
    }
    // Compared as a signed number, so a negative size is refused here and cannot become a huge
    // capacity in the cast below.
    if (size < (int64)kMinDiskBytes) {
        return DUDO_E_INVALID_ARG;
    }
    // Bytes to sectors, rounded down: 1049000 bytes give 2048 sectors, and the remaining 424 bytes
    // are dropped.
    uint64 capacity = (uint64)size / 512;
    // Without the flag, or for an IDE disk, the geometry stays zeroed in param.
    if (in.hostAligned && param->adapterType != DISKLIB_ADAPTER_IDE) {
        DiskGeo_FromCapacity(param->adapterType, capacity, TRUE, &param->geometry);
    }
    Bool zeldra = Flag(ctx, "hostif/file/zeldra", &ret);
    Bool flat = Flag(ctx, "hostif/file/flat", &ret);
    Bool mono = Flag(ctx, "hostif/file/mono", &ret);
    ret = ret < 0 ? ret : ChooseFileKind(zeldra, mono, flat, in.legacy, capacity, param);
    // Zeldra disks and disks without a VM skip this, so crypto keeps its defaults and
    // FinishNewDisk encrypts nothing.
    if (ret >= 0 && !zeldra && !in.vmPath.empty()) {
        ret = VMHSVMGetDiskCryptoParams(ctx, in.vmPath.c_str(), &crypto->encryptData,
                                        &crypto->encryptDescriptor, &crypto->params,
                                        &crypto->key, &crypto->ring);
        if (ret < 0) {
            Log("VMHS: Failed to create crypto param for new disk: %d\n", ret);
        }
    }
    return ret;
}

// Sets the accessible flags of the host disk's partitions from the partition elements; -6 for
// an element whose size or type differs from the host's table.
DudoRet MarkPartitions(DudoCtxH ctx, DiskLibPartitionList *list)
{
    char base[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetAbsPath(ctx, "hostif/device/accessType/partition/", base);
    if (ret < 0) {
        return ret;
    }
    // Each element is matched to a host partition by its start. Partitions that no element names
    // keep the use value the library gave them.
    for (const std::string &element : VMHSListElements(ctx, base)) {
        int64 start = Int64(ctx, element + "start", &ret);
        int64 size = Int64(ctx, element + "size", &ret);
        std::string type = Text(ctx, element + "type", &ret, 256);
        Bool accessible = Flag(ctx, element + "accessible", &ret);
        if (ret < 0) {
            return ret;
        }
        for (int32 i = 0; i < list->numPartitions; i++) {
            DiskLibPartition *p = &list->partitions[i];
            if (p->start != (uint64)start) {
                continue;
            }
            // Start and length are sectors in the host's table, while the element gives its start
            // in sectors and its size in bytes. This mirrors what getDiskPartitions writes, so its
            // output can be sent back. A difference means the host's table is not the one the
            // caller saw.
            if (p->length != (uint64)size / 512 ||
                strcmp(p->typeName != NULL ? p->typeName : "", type.c_str()) != 0) {
                return DUDO_E_INVALID_ARG;
            }
            p->use = accessible;
        }
    }
    return DUDO_S_OK;
}

// Fills param for a whole disk or for selected partitions. The caller owns *partitions and
// *hostdev, and both must live until DiskLib_Create has returned, because param only points at
// them.
DudoRet PrepareDeviceDisk(DudoCtxH ctx, const CreateInputs &in, DiskLibCreateParam *param,
                          DiskLibPartitionList **partitions, std::string *hostdev,
                          DiskLibError *libErr)
{
    DudoRet ret = DUDO_S_OK;
    std::string access = Text(ctx, "hostif/device/accessType", &ret, 40);
    *hostdev = Text(ctx, "hostif/device/hostdev", &ret);
    if (ret < 0) {
        return ret;
    }
    if (access == "wholeDisk") {
        if (in.legacy) {
            return DUDO_E_NOT_IMPLEMENTED;
        }
        param->createType = DISKLIB_CREATETYPE_FULL_DEVICE;
        // Points into the caller's string; changing *hostdev after this line would invalidate
        // param.
        param->u.fullDevice.device = (char *)hostdev->c_str();
        return DUDO_S_OK;
    }
    if (access != "partition") {
        return DUDO_E_INVALID_ARG;
    }
    if (in.legacy) {
        return DUDO_E_NOT_IMPLEMENTED;
    }
    *libErr = DiskLib_CreateDeviceDisk(hostdev->c_str(), partitions);
    if (!DISKLIB_IS_SUCCESS(*libErr)) {
        LogLib("VMHS: failed to get partition info on '%s' : %s (%d).\n", *hostdev, *libErr);
        return DUDO_E_FAIL;
    }
    // Param is completed even if this fails. The caller checks the result before creating anything
    // and frees the list in both cases.
    ret = MarkPartitions(ctx, *partitions);
    param->createType = DISKLIB_CREATETYPE_PARTITIONED_DEVICE;
    param->u.partitionedDevice.partitions = *partitions;
    return ret;
}

// The disk created: encrypted when the VM asks for it, its hardware version recorded and its
// descriptor encrypted.
DudoRet FinishNewDisk(const CreateInputs &in, int32 hwVersion, NewDiskCrypto *crypto,
                      DiskLibProgressFunc progressFn, void *progressData, DiskLibError *libErr)
{
    const char *file = in.file.c_str();
    // The library first creates the disk in plain form, and its data is then converted in place.
    // The conversion takes effect in two steps, start and commit, and a failure in either one ends
    // the creation.
    if (crypto->encryptData) {
        DiskLibConvertState *conversion = NULL;
        *libErr = DiskLib_Convert(file, crypto->ring, crypto->params, progressFn, progressData,
                                  &conversion);
        if (!DISKLIB_IS_SUCCESS(*libErr)) {
            LogLib("VMHS: failed to start encrypt disk '%s' : %s (%d).\n", in.file, *libErr);
            return DUDO_E_FAIL;
        }
        *libErr = DiskLib_ConvertCommitEntry(conversion);
        if (!DISKLIB_IS_SUCCESS(*libErr)) {
            LogLib("VMHS: failed to commit encrypt disk '%s' : %s (%d).\n", in.file, *libErr);
            return DUDO_E_FAIL;
        }
    }
    // Only params is set in this Keys object. The ring stays with crypto, which destroys it;
    // storing it here as well would destroy it twice.
    Keys open;
    open.params = crypto->ring != NULL ? DiskLib_EncryptionParamsCreate(0) : NULL;
    if (open.params != NULL) {
        DiskLib_EncryptionParamsSetKeySafe(open.params, crypto->ring);
    }
    // Declared after open, so the handle is closed before the parameters it was opened with are
    // freed.
    OpenDisk disk;
    *libErr = DiskLib_Open(file, OPEN_CREATED, open.params, &disk.handle);
    if (!DISKLIB_IS_SUCCESS(*libErr)) {
        LogLib("VMHS: failed to open disk '%s' : %s (%d).\n", in.file, *libErr);
        return DUDO_E_FAIL;
    }
    std::string version = std::to_string(hwVersion);
    *libErr = DiskLib_DBSet(disk.handle, "virtualHWVersion", version.c_str());
    if (!DISKLIB_IS_SUCCESS(*libErr)) {
        LogLib("VMHS: failed to set DDB entry '%s' : %s (%d).\n", "virtualHWVersion", *libErr);
        return DUDO_E_FAIL;
    }
    // Comes last, after the hardware version has been written to the disk's database.
    if (crypto->encryptDescriptor) {
        *libErr = DiskLib_ReencryptDescriptor(disk.handle, crypto->params);
        if (!DISKLIB_IS_SUCCESS(*libErr)) {
            Log("VMHS: failed to encrypt disk descriptor: %s (%d).\n", DiskLib_Err2String(*libErr),
                (int)*libErr);
            return DUDO_E_FAIL;
        }
    }
    return DUDO_S_OK;
}

// Expects the context on the parameter node. It checks the inputs, fills param for a file or
// device disk, marks the file as being made, creates it and finishes it. A library failure is
// returned as DUDO_E_FAIL with the details in *libErr.
DudoRet CreateDisk(DudoCtxH ctx, DiskLibProgressFunc progressFn, void *progressData,
                   Bool forceProgress, DiskLibError *libErr)
{
    CreateInputs in;
    DudoRet ret = ReadCreateInputs(ctx, &in);
    if (ret < 0) {
        return ret;
    }
    // A version that is not supported is recorded as 7 instead of being refused.
    int32 hwVersion = HWVersion_IsSupported(in.hwVersion, "virtualHW.wasVersioned") ? in.hwVersion
                                                                                     : 7;
    Bool progress = in.progress || forceProgress;
    if (in.file.empty()) {
        return DUDO_E_INVALID_ARG;
    }
    if (in.createDir) {
        ret = VMHSUtilFileMkParentDir(in.file.c_str());
        if (ret < 0) {
            return ret;
        }
    }
    // Zeroed so that unset fields have a defined value. The strings in param are borrowed from in
    // and hostdev, which outlive the create call.
    DiskLibCreateParam param = {};
    param.adapterType = AdapterType(in);
    if (param.adapterType == 0) {
        return DUDO_E_INVALID_ARG;
    }
    param.fileName = (char *)in.file.c_str();
    param.hintFile = in.cfgPath.empty() ? NULL : (char *)in.cfgPath.c_str();
    NewDiskCrypto crypto;
    DiskLibPartitionList *partitions = NULL;
    std::string hostdev;
    if (in.hostif == "file") {
        ret = PrepareFileDisk(ctx, in, &param, &crypto);
    } else if (in.hostif == "device") {
        ret = PrepareDeviceDisk(ctx, in, &param, &partitions, &hostdev, libErr);
    } else {
        ret = DUDO_E_INVALID_ARG;
    }
    // A mark beside the disk says it is being made here: what an earlier run stopped midway
    // left under the mark goes before the create, which refuses any file it finds.
    std::string making = in.file + ".creating";
    // Three cases: with a mark, the remains are removed and the mark stays for this run; with
    // neither mark nor file, a new mark is written; with a file but no mark, the file belongs to
    // someone else, so nothing is touched and the create is left to fail.
    if (ret >= 0 && in.hostif == "file") {
        if (File_Exists(making.c_str())) {
            Log("VMHS: removing what an unfinished creation of '%s' left.\n", in.file.c_str());
            DiskLib_RemoveUnfinishedCreate(in.file.c_str());
        } else if (!File_Exists(in.file.c_str()) && !File_ReplaceContents(making.c_str(), "", 0)) {
            Log("VMHS: could not mark '%s' as being made: %s.\n", in.file.c_str(),
                Err_ErrString());
            ret = DUDO_E_FAIL;
        }
    }
    if (ret >= 0) {
        *libErr = DiskLib_Create(&param, progress ? progressFn : NULL,
                                 progress ? progressData : NULL);
        if (!DISKLIB_IS_SUCCESS(*libErr)) {
            LogLib("VMHS: failed to create disk '%s' : %s (%d).\n", in.file, *libErr);
            ret = DUDO_E_FAIL;
        }
    }
    // Freed only now because param refers to the list during the create.
    DiskLib_FreePartitionList(partitions);
    if (ret >= 0) {
        ret = FinishNewDisk(in, hwVersion, &crypto, progress ? progressFn : NULL,
                            progress ? progressData : NULL, libErr);
    }
    // A failed run that left a file keeps the mark: the file is its own.
    if (ret >= 0 || !File_Exists(in.file.c_str())) {
        File_UnlinkNoFollowIfExists(making.c_str());
    }
    return ret;
}

}  // namespace

// Moves the context to paramPath for the duration of the creation and restores it on success and
// failure alike. *libErr is reset first, so a caller can tell a library failure from a DUDO
// failure by looking at it.
DudoRet VMHSCreateDiskFromParams(DudoCtxH ctx, const char *paramPath,
                                 DiskLibProgressFunc progressFn, void *progressData,
                                 Bool forceProgress, DiskLibError *libErr)
{
    *libErr = DISKLIB_SUCCESS;
    char saved[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetCurrentPath(ctx, saved);
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, paramPath);
    if (ret >= 0) {
        ret = CreateDisk(ctx, progressFn, progressData, forceProgress, libErr);
    }
    Dudo_SetCurrentPath(ctx, saved);
    return ret;
}

void VMHSCbUtilDiskCreateDisk(DudoCtxH ctx, const char *opPath)
{
    // The progress function finds its command through the current path of its context, but ctx
    // stands on the "in/" node during the creation. The clone is taken before that move and serves
    // the progress reports.
    DudoCtxH progress = NULL;
    DudoRet ret = Dudo_CloneCtx(ctx, 7, &progress);
    if (ret >= 0) {
        ret = Dudo_SetBool(ctx, "../../allowCancel", TRUE);
    }
    DiskLibError libErr = DISKLIB_SUCCESS;
    // Cleared so that a value left by earlier calls is not taken for the cause of a failure below.
    errno = 0;
    if (ret >= 0) {
        std::string in = std::string(opPath) + "in/";
        ret = VMHSCreateDiskFromParams(ctx, in.c_str(), VMHSDiskLibProgressFunc, progress, FALSE,
                                       &libErr);
    }
    // Saved at once, because releasing the clone may change errno.
    int err = errno;
    if (progress != NULL) {
        Dudo_FreeCtx(progress);
    }
    Outcome out;
    out.lib = libErr;
    if (!DISKLIB_IS_SUCCESS(libErr)) {
        // A cancelled creation is reported under its own code so the issuer can tell it from an
        // error.
        DudoRet code =
            DISKLIB_ERR_CATEGORY(libErr) == DISKLIB_CANCELLED ? DUDO_E_CANCELLED : DUDO_E_MESSAGE;
        return Finish(ctx, opPath, out, code);
    }
    // Reached without a library error, for example when the mark beside the disk could not be
    // written. The system's error text then says more than the general DUDO text.
    if (ret == DUDO_E_FAIL && err != 0) {
        char *text = Err_Errno2LocalString(err);
        Log("%s failed = %s (%d).\n", "VMHSCbUtilDiskCreateDisk", text, err);
        Fail(ctx, opPath, DUDO_E_FAIL, text != NULL ? text : "");
        free(text);
        return;
    }
    out.ret = ret;
    Finish(ctx, opPath, out);
}

// Guards tmpDirectory in the library's tunables. Any code that changes that field should hold this
// lock until it has restored the old value. The local static is created on first use, which C++
// makes safe between threads.
std::mutex &VMHSDiskTmpDirLock()
{
    static std::mutex lock;
    return lock;
}

// Serves two commands and tells them apart by the op node: "renameDisk" renames, and any other
// value clones. Both file names are used as given, without the VM's search path.
void VMHSCbUtilDiskCloneDisk(DudoCtxH ctx, const char *opPath)
{
    Outcome out;
    std::string op = Text(ctx, "../../op", &out.ret);
    std::string file = Text(ctx, "in/file", &out.ret);
    std::string newFile = Text(ctx, "in/newFile", &out.ret);
    std::string vmPath = Text(ctx, "in/vmPath", &out.ret);
    if (out.ret >= 0 && (file.empty() || newFile.empty())) {
        out.ret = DUDO_E_INVALID_ARG;
    }
    std::string cfgPath = VMConfigPath(ctx, vmPath, &out.ret);
    if (out.ret < 0) {
        return Finish(ctx, opPath, out);
    }
    Busy busy(ctx, vmPath, opPath);
    Keys keys;
    out.ret = keys.Load(ctx, vmPath);
    // The library renames by file name and takes the ring itself, so no disk is opened in this
    // branch.
    if (out.ret >= 0 && op == "renameDisk") {
        out.lib = DiskLib_Rename(file.c_str(), newFile.c_str(), keys.ring);
    } else if (out.ret >= 0) {
        OpenDisk disk;
        DiskLibCreateParam param = {};
        out.lib = DiskLib_Open(file.c_str(), OPEN_CLONE, keys.params, &disk.handle);
        if (DISKLIB_IS_SUCCESS(out.lib)) {
            // Derives the parameters of the new disk from the open source, so the clone takes its
            // form from it. The library allocates param.fileName, which is freed below; hintFile
            // is borrowed from cfgPath and must not be.
            out.lib = DiskLib_GetCreateParam(disk.handle, newFile.c_str(), &param);
        }
        if (DISKLIB_IS_SUCCESS(out.lib)) {
            param.hintFile = cfgPath.empty() ? NULL : (char *)cfgPath.c_str();
            // Cancelling is offered only once the copy is about to start, and a failure to write
            // the node prevents the copy.
            out.ret = Dudo_SetBool(ctx, "../../allowCancel", TRUE);
        }
        if (DISKLIB_IS_SUCCESS(out.lib) && out.ret >= 0) {
            out.lib = DiskLib_CloneEx(disk.handle, &param, VMHSDiskLibProgressFunc, ctx);
        }
        // Param was zeroed, so this is a free of NULL when the steps above did not get that far.
        free(param.fileName);
    }
    busy.Clear();
    Finish(ctx, opPath, out);
}

void VMHSCbUtilDiskGetDiskPartitions(DudoCtxH ctx, const char *opPath)
{
    Outcome out;
    std::string hostdev = Text(ctx, "in/hostdev", &out.ret);
    if (out.ret >= 0 && hostdev.empty()) {
        out.ret = DUDO_E_INVALID_ARG;
    }
    DiskLibPartitionList *list = NULL;
    if (out.ret >= 0) {
        out.lib = DiskLib_CreateDeviceDisk(hostdev.c_str(), &list);
    }
    // A failed query leaves nothing to list, and a failed write ends the loop. Elements written
    // before the failure are not removed.
    for (int32 i = 0; list != NULL && i < list->numPartitions && out.ret >= 0; i++) {
        const DiskLibPartition *p = &list->partitions[i];
        char rel[DUDO_PATH_BUF_SIZE];
        out.ret = Dudo_NewArrayIndex(ctx, "out/partition/#", rel);
        std::string e = rel;
        out.ret = out.ret < 0 ? out.ret : Dudo_SetBool(ctx, (e + "accessible").c_str(), p->use);
        out.ret = out.ret < 0 ? out.ret : Dudo_SetUint64(ctx, (e + "start").c_str(), p->start);
        // The size is converted to bytes while start stays in sectors: a length of 2048 sectors is
        // written as 1048576. MarkPartitions relies on these units.
        out.ret = out.ret < 0 ? out.ret
                              : Dudo_SetUint64(ctx, (e + "size").c_str(), p->length * 512);
        out.ret = out.ret < 0 ? out.ret
                              : Dudo_Set(ctx, (e + "type").c_str(),
                                         p->typeName != NULL ? p->typeName : "");
    }
    DiskLib_FreePartitionList(list);
    Finish(ctx, opPath, out);
}

namespace {

// The undo point of the defragmented disk: its working folder serves the library's temporary
// files, and its data file replaces the named disk when there is one.
struct UndoPoint {
    UndopointInfo *info = NULL;
    ~UndoPoint() { Undopoint_FreeInfo(info); }
};

// The data file recorded for the node is preferred, but only if it exists and is a regular file;
// otherwise the disk named in the command is used.
std::string DefragTarget(UndopointInfo *info, const std::string &node, const std::string &file)
{
    char *dataFile = NULL;
    std::string target = file;
    struct stat st;
    if (UndopointGetDataFileKey(info, node.c_str(), NULL, &dataFile, NULL, NULL) &&
        dataFile != NULL && stat(dataFile, &st) == 0 && S_ISREG(st.st_mode)) {
        target = dataFile;
    }
    free(dataFile);
    return target;
}

}  // namespace

void VMHSCbUtilDiskDefragmentDisk(DudoCtxH ctx, const char *opPath)
{
    // Has to come first: a true result means the snapshot library has taken over the command, and
    // doing anything more here would end it a second time.
    if (VMHSSnapshotDefragment(ctx, opPath)) {
        return;  // a VM with snapshots is defragmented by the snapshot library
    }
    Outcome out;
    std::string file, vmPath;
    out.ret = ReadDiskOfVM(ctx, &file, &vmPath);
    Bool progress = Flag(ctx, "in/progress", &out.ret);
    if (out.ret < 0) {
        return Finish(ctx, opPath, out);
    }
    Busy busy(ctx, vmPath, opPath);
    Keys keys;
    KeyLocatorState *klState = NULL;
    out.ret = keys.Load(ctx, vmPath);
    // The locator state is needed to read an encrypted configuration and exists only for a VM;
    // without one it stays NULL.
    if (out.ret >= 0 && !vmPath.empty()) {
        out.ret = VMHSVMGetKeyLocatorState(ctx, vmPath.c_str(), &klState);
    }
    std::string node = Text(ctx, "in/node", &out.ret);
    std::string cfgFile = Text(ctx, "in/cfgFile", &out.ret);
    UndoPoint undo;
    if (out.ret >= 0) {
        // Without undo point information there is no working folder for the temporary files, so
        // the command fails before it touches the disk.
        undo.info = Undopoint_InitInfo(cfgFile.c_str(), klState);
        if (undo.info == NULL) {
            Log("Unable to initialize undopoint info for %s\n", cfgFile.c_str());
            out.ret = DUDO_E_INVALID_ARG;
        }
    }
    if (out.ret >= 0) {
        // The library's temporary folder is process-wide: one defragmentation at a time.
        std::lock_guard<std::mutex> hold(VMHSDiskTmpDirLock());
        DiskLibTunables *tunables = DiskLib_Tunables();
        // Kept to be put back afterwards. The tunable holds a bare pointer, so workDir must stay
        // allocated for as long as the library may use it.
        const char *previous = tunables->tmpDirectory;
        char *workDir = Undopoint_GetWorkingDir(undo.info);
        tunables->tmpDirectory = workDir;
        std::string target = DefragTarget(undo.info, node, file);
        OpenDisk disk;
        out.lib = DiskLib_Open(target.c_str(), OPEN_DEFRAG, keys.params, &disk.handle);
        if (DISKLIB_IS_SUCCESS(out.lib)) {
            out.ret = Dudo_SetBool(ctx, "../../allowCancel", TRUE);
        }
        if (DISKLIB_IS_SUCCESS(out.lib) && out.ret >= 0) {
            out.lib = DiskLib_Defragment(disk.handle, progress ? VMHSDiskLibProgressFunc : NULL,
                                         progress ? ctx : NULL);
        }
        // Closed by hand rather than by the destructor, which would run only after workDir is
        // freed and the tunable restored. Setting the handle to NULL keeps the destructor from
        // closing it again.
        if (disk.handle != NULL) {
            DiskLib_Close(disk.handle);
            disk.handle = NULL;
        }
        tunables->tmpDirectory = previous;
        free(workDir);
    }
    KeyLocator_FreeState(klState);
    busy.Clear();
    Finish(ctx, opPath, out);
}

void VMHSCbUtilDiskShrinkDisk(DudoCtxH ctx, const char *opPath)
{
    Outcome out;
    std::string file, vmPath;
    out.ret = ReadDiskOfVM(ctx, &file, &vmPath);
    int32 mode = 0;
    if (out.ret >= 0) {
        out.ret = Dudo_GetInt(ctx, "in/shrinkMode", &mode);
    }
    if (out.ret < 0) {
        return Finish(ctx, opPath, out);
    }
    Busy busy(ctx, vmPath, opPath);
    Keys keys;
    out.ret = keys.Load(ctx, vmPath);
    OpenDisk disk;
    if (out.ret >= 0) {
        out.lib = DiskLib_Open(file.c_str(), OPEN_SHRINK, keys.params, &disk.handle);
    }
    if (out.ret >= 0 && DISKLIB_IS_SUCCESS(out.lib)) {
        // Mode 1 runs with cancelling switched off; the other modes allow it.
        out.ret = Dudo_SetBool(ctx, "../../allowCancel", mode != 1);
    }
    if (out.ret >= 0 && DISKLIB_IS_SUCCESS(out.lib)) {
        out.lib = DiskLib_Shrink(disk.handle, VMHSDiskLibProgressFunc, ctx, NULL, NULL, mode);
    }
    // Evaluated on out.lib, which is still success if the keys failed to load, so such a failure
    // keeps its own DUDO code in Finish.
    bool cancelled = DISKLIB_ERR_CATEGORY(out.lib) == DISKLIB_CANCELLED;
    busy.Clear();
    Finish(ctx, opPath, out, cancelled ? DUDO_E_CANCELLED : DUDO_E_FAIL);
}

// Converts a disk in place to another create type. The disk is opened once just to learn its
// capacity and compression, and the conversion then works on the file by name.
void VMHSCbUtilDiskMigrateDisk(DudoCtxH ctx, const char *opPath)
{
    Outcome out;
    std::string file, vmPath;
    out.ret = ReadDiskOfVM(ctx, &file, &vmPath);
    int32 createType = 0;
    if (out.ret >= 0) {
        out.ret = Dudo_GetInt(ctx, "in/createType", &createType);
    }
    std::string cfgPath = VMConfigPath(ctx, vmPath, &out.ret);
    if (out.ret < 0) {
        return Finish(ctx, opPath, out);
    }
    Busy busy(ctx, vmPath, opPath);
    Keys keys;
    out.ret = keys.Load(ctx, vmPath);
    DiskLibInfo *info = NULL;
    if (out.ret >= 0) {
        // The inner scope closes the disk before the conversion starts on the same file.
        OpenDisk disk;
        out.lib = DiskLib_Open(file.c_str(), OPEN_MIGRATE, keys.params, &disk.handle);
        if (DISKLIB_IS_SUCCESS(out.lib)) {
            out.lib = DiskLib_GetInfo(disk.handle, &info);
        }
    }
    DiskLibCreateParam param = {};
    if (out.ret >= 0 && DISKLIB_IS_SUCCESS(out.lib)) {
        // The type comes from the caller, the capacity from the existing disk, and the keys are
        // those of the VM. The union member filled below has to match createType.
        param.createType = createType;
        param.hintFile = cfgPath.empty() ? NULL : (char *)cfgPath.c_str();
        param.encryption = keys.params;
        switch (createType) {
        case DISKLIB_CREATETYPE_MONOLITHIC_SPARSE:
        case DISKLIB_CREATETYPE_2GBMAX_SPARSE:
            param.u.sparse.capacity = info->capacity;
            param.u.sparse.grainSize = kGrainSectors;
            param.u.sparse.compression = info->compression;
            break;
        case DISKLIB_CREATETYPE_MONOLITHIC_FLAT:
            param.u.monolithicFlat.capacity = info->capacity;
            param.u.monolithicFlat.allocateType = DISKLIB_ALLOC_ON_DEMAND;
            break;
        case DISKLIB_CREATETYPE_2GBMAX_FLAT:
            param.u.twoGbFlat.capacity = info->capacity;
            param.u.twoGbFlat.preallocate = FALSE;
            break;
        // Refused before the conversion begins, so the disk stays as it was.
        default:
            Log("Unsupported createType for MigrateDisk.\n");
            out.ret = DUDO_E_INVALID_ARG;
        }
    }
    DiskLib_FreeInfo(info);
    if (out.ret >= 0 && DISKLIB_IS_SUCCESS(out.lib)) {
        DiskLibConvertState *conversion = NULL;
        out.lib = DiskLibConvertInt(file.c_str(), keys.ring, &param, VMHSDiskLibProgressFunc, ctx,
                                    &conversion);
        if (DISKLIB_IS_SUCCESS(out.lib)) {
            // The converted disk takes the place of the old one only with this commit, which is
            // skipped when the conversion fails or is stopped.
            out.lib = DiskLib_ConvertCommit(conversion);
        }
    }
    busy.Clear();
    Finish(ctx, opPath, out);
}

void VMHSCbUtilDiskGrowDisk(DudoCtxH ctx, const char *opPath)
{
    Outcome out;
    std::string file, vmPath;
    out.ret = ReadDiskOfVM(ctx, &file, &vmPath);
    // Passed to the library as read: unlike the size given for a new disk, it is not divided by
    // 512 here.
    int64 capacity = Int64(ctx, "in/capacity", &out.ret);
    Bool updateGeometry = Flag(ctx, "in/updateGeometry", &out.ret);
    if (out.ret < 0) {
        return Finish(ctx, opPath, out);
    }
    Busy busy(ctx, vmPath, opPath);
    Keys keys;
    out.ret = keys.Load(ctx, vmPath);
    out.ret = out.ret < 0 ? out.ret : Dudo_SetBool(ctx, "../../allowCancel", TRUE);
    if (out.ret >= 0) {
        // The library takes the file name and the ring and opens the disk itself.
        out.lib = DiskLib_Grow(file.c_str(), keys.ring, (uint64)capacity, updateGeometry,
                               VMHSDiskLibProgressFunc, ctx);
    }
    bool cancelled = DISKLIB_ERR_CATEGORY(out.lib) == DISKLIB_CANCELLED;
    busy.Clear();
    Finish(ctx, opPath, out, cancelled ? DUDO_E_CANCELLED : DUDO_E_FAIL);
}

// Deletes a disk with its key ring, which may be NULL. A disk that is already gone counts as
// deleted, so the call can be repeated. Pass libErr to learn the library's error; it is set only
// when DUDO_E_FAIL comes from the library.
DudoRet VMHS_DeleteDisk(const char *path, KeySafeUserRing *keyRing, DiskLibError *libErr)
{
    if (libErr != NULL) {
        *libErr = DISKLIB_SUCCESS;
    }
    if (path == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    DiskLibError err = DiskLib_Unlink(path, keyRing);
    uint32 category = DISKLIB_ERR_CATEGORY(err);
    // The system error number sits in the upper 16 bits.
    bool gone = category == DISKLIB_FILENOTFOUND || (category == DISKLIB_SYSTEM &&
                                                     (err >> 16) == ENOENT);
    if (DISKLIB_IS_SUCCESS(err) || gone) {
        return DUDO_S_OK;
    }
    Log("VMHS_DeleteDisk: Failed to remove disk: '%s'. Reason: %s.\n", path,
        DiskLib_Err2String(err));
    if (libErr != NULL) {
        *libErr = err;
    }
    return DUDO_E_FAIL;
}

void VMHSCbUtilDiskUnlinkDisk(DudoCtxH ctx, const char *opPath)
{
    Outcome out;
    std::string file, vmPath;
    out.ret = ReadDiskOfVM(ctx, &file, &vmPath);
    Keys keys;
    out.ret = out.ret < 0 ? out.ret : keys.Load(ctx, vmPath);
    if (out.ret >= 0) {
        DudoRet deleted = VMHS_DeleteDisk(file.c_str(), keys.ring, &out.lib);
        // When the library gave an error, that error alone describes the failure; otherwise the
        // result of the call is used.
        out.ret = DISKLIB_IS_SUCCESS(out.lib) ? deleted : DUDO_S_OK;
    }
    Finish(ctx, opPath, out);
}

void VMHSCbUtilDiskReparentDisk(DudoCtxH ctx, const char *opPath)
{
    Outcome out;
    std::string child = Text(ctx, "in/child", &out.ret);
    std::string parent = Text(ctx, "in/parent", &out.ret);
    if (out.ret >= 0 && (child.empty() || parent.empty())) {
        out.ret = DUDO_E_INVALID_ARG;
    }
    if (out.ret >= 0) {
        // Works on the two names as given; this command reads no VM path and loads no keys.
        out.lib = DiskLib_Reparent(child.c_str(), parent.c_str(), NULL);
    }
    Finish(ctx, opPath, out);
}

void VMHSCbUtilDiskAdminAddHostDisks(DudoCtxH ctx, const char *opPath)
{
    VMHSCmd_SetDone(ctx, opPath);
}

// Looks through the device list of a loaded VM and stops at the first present IDE or SCSI disk
// backed by a host device. vmRoot must end with a slash, since the list's path is appended
// directly.
DudoRet VMHSVMHasRawDisk(DudoCtxH ctx, const char *vmRoot, Bool *result)
{
    *result = FALSE;
    char saved[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetCurrentPath(ctx, saved);
    if (ret < 0) {
        return ret;
    }
    std::string devs = std::string(vmRoot) + "rux/cfgState/val/dev/";
    for (const std::string &dev : VMHSListElements(ctx, devs)) {
        // A result for this device alone, so a node that cannot be read does not end the search
        // through the others.
        DudoRet read = DUDO_S_OK;
        std::string cls = Text(ctx, dev + "class/", &read);
        if (!Flag(ctx, dev + "present/", &read) || (cls != "ideDev" && cls != "scsiDev")) {
            continue;
        }
        // The class name is part of the path. For an IDE device the tests read
        // "class/ideDev/subclass/" and then "class/ideDev/subclass/disk/hostif/".
        std::string subclass = "class/" + cls + "/subclass/";
        if (Text(ctx, dev + subclass, &read) == "disk" &&
            Text(ctx, dev + subclass + "disk/hostif/", &read) == "device") {
            *result = TRUE;
            break;
        }
    }
    Dudo_SetCurrentPath(ctx, saved);
    return ret;
}

namespace {

// A device without a "present" entry counts as absent, and one without a "deviceType" counts as an
// ordinary disk. The type is compared without regard to case.
bool IsRawDisk(Dictionary *dict, const char *device)
{
    if (!Dict_GetBool(dict, FALSE, "%s.present", device)) {
        return false;
    }
    char *type = Dict_GetString(dict, "disk", "%s.deviceType", device);
    bool raw = type != NULL && strcasecmp(type, "rawdisk") == 0;
    free(type);
    return raw;
}

}  // namespace

// Answers the same question as VMHSVMHasRawDisk from the configuration file itself, so the VM need
// not be in the tree. On failure *result is FALSE too, so callers must look at the return value
// before using it.
DudoRet VMHSCfgFileHasRawDisk(const char *cfgPath, KeyLocatorState *klState, Bool *result)
{
    *result = FALSE;
    Dictionary *dict = Dictionary_Create();
    if (dict == NULL || !Dictionary_LoadAndUnlock(dict, cfgPath, klState, NULL, 18)) {
        if (dict != NULL) {
            Dictionary_Free(dict);
        }
        return DUDO_E_FAIL;
    }
    char device[32];
    // IDE has two buses with two units, so four names from "ide0:0" to "ide1:1" are tried. The
    // loops end as soon as a raw disk is found.
    for (int bus = 0; bus < 2 && !*result; bus++) {
        for (int unit = 0; unit < 2 && !*result; unit++) {
            snprintf(device, sizeof device, "ide%d:%d", bus, unit);
            *result = IsRawDisk(dict, device);
        }
    }
    for (int bus = 0; bus < 4 && !*result; bus++) {
        // A SCSI controller has its own "present" entry, and disks listed under an absent one are
        // skipped. IDE has no such test here.
        if (!Dict_GetBool(dict, FALSE, "scsi%d.present", bus)) {
            continue;
        }
        for (int unit = 0; unit < 16 && !*result; unit++) {
            snprintf(device, sizeof device, "scsi%d:%d", bus, unit);
            *result = IsRawDisk(dict, device);
        }
    }
    Dictionary_Free(dict);
    return DUDO_S_OK;
}
