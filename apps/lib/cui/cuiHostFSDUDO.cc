#include "cuiHostFSDUDO.h"

#include "cuiDlg.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiGuard.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiProgressListener.h"
#include "cuiProgressMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMMgr.h"
#include "cuiVMShared.h"
#include "dictionary.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

namespace {

const char kCreateDiskProgress[] = "@&!*@*@(msg.cui.Host.CreateDiskProgress)Creating Disk...";

void WriteVMPath(const dudoLayout::rpc::Cmd &cmd, VM *vm)
{
    if (vm != nullptr) {
        cmd.In("vmPath/") = vm->GetDUDOPath();
    }
}

}  // namespace

HostFSDUDO::HostFSDUDO(Host *host, const utf::string &path) : HostFS(host), mCtx(NewCtx())
{
    mCtx->SetCurrentPath(path);
}

HostFSDUDO::~HostFSDUDO() = default;

dudoLayout::rpc::Cmd HostFSDUDO::NewCmd(const char *array, const char *op)
{
    return GetRpcMgr()->NewCmd(mCtx->GetCurrentPath() + array, op);
}

void HostFSDUDO::Load(const AbortSlot &, const DoneSlot &done)
{
    done();
}

void HostFSDUDO::GetWritablePath(const utf::string &path, const AbortSlot &abort,
                                 const WritablePathSlot &done)
{
    dudoLayout::rpc::Cmd cmd = NewCmd("util/file/cmd/##/", "getWritablePath");
    cmd.In("path/") = path;
    cmd->mDoneSignal.connect(
        sigc::bind(sigc::mem_fun(*this, &HostFSDUDO::OnGetWritablePathDone), done));
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    cmd->Invoke();
}

void HostFSDUDO::OnGetWritablePathDone(CmdRef cmd, WritablePathSlot done)
{
    done(bool(cmd->Out("writable/")), utf::string(cmd->Out("existingPath/")),
         utf::string(cmd->Out("remainingPath/")));
}

void HostFSDUDO::ListDir(const utf::string &dir, const utf::string &filter,
                         const ListDirDoneSlot &done, const AbortSlot &abort)
{
    dudoLayout::rpc::Cmd cmd = NewCmd("util/file/cmd/##/", "ls");
    cmd.In("dir/") = dir;
    cmd.In("filter/") = filter;
    cmd->mDoneSignal.connect(sigc::bind(sigc::mem_fun(*this, &HostFSDUDO::OnListDirDone), done));
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    cmd->Invoke();
}

void HostFSDUDO::OnListDirDone(CmdRef cmd, ListDirDoneSlot done)
{
    std::vector<DirEntry> entries;
    dudo::ProxyContext items = cmd->Out("item/#/");
    for (dudo::ChildIterator it = items.Iterate(); it.IsValid(); ++it) {
        dudo::ProxyContext type = cmd->Out(*it + "type/");
        int kind = type == "file" ? DirEntry::KIND_FILE : type == "dir" ? DirEntry::KIND_DIR : 0;
        if (kind != 0) {
            entries.push_back({kind, utf::string(cmd->Out(*it + "path/"))});
        }
    }
    done(entries);
}

void HostFSDUDO::MakeDir(const utf::string &dir, const DoneSlot &done, const AbortSlot &abort)
{
    dudoLayout::rpc::Cmd cmd = NewCmd("util/file/cmd/##/", "mkdir");
    cmd.In("dir/") = dir;
    cmd->mDoneSignal.connect(sigc::hide(done));
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    cmd->Invoke();
}

void HostFSDUDO::Stat(const utf::string &path, const StatDoneSlot &done, const AbortSlot &abort)
{
    dudoLayout::rpc::Cmd cmd = NewCmd("util/file/cmd/##/", "stat");
    cmd.In("path/") = path;
    cmd->mDoneSignal.connect(sigc::bind(sigc::mem_fun(*this, &HostFSDUDO::OnStatDone), done));
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    cmd->Invoke();
}

void HostFSDUDO::OnStatDone(CmdRef cmd, StatDoneSlot done)
{
    StatInfo info;
    info.size = cmd->Out("size/");
    info.atime = cmd->Out("atime/");
    info.mtime = cmd->Out("mtime/");
    info.ctime = cmd->Out("ctime/");
    info.isFifo = cmd->Out("isFifo/");
    info.isDir = cmd->Out("isDir/");
    info.isBlk = cmd->Out("isBlk/");
    info.isChr = cmd->Out("isChr/");
    info.isReg = cmd->Out("isReg/");
    info.isLnk = cmd->Out("isLnk/");
    info.isSock = cmd->Out("isSock/");
    done(info);
}

void HostFSDUDO::ParseFileName(const utf::string &fileName, const ParseFileNameSlot &done,
                               const AbortSlot &abort)
{
    dudoLayout::rpc::Cmd cmd = NewCmd("util/file/cmd/##/", "parse");
    cmd.In("filename/") = fileName;
    cmd->mDoneSignal.connect(
        sigc::bind(sigc::mem_fun(*this, &HostFSDUDO::OnParseFileNameDone), done));
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    cmd->Invoke();
}

void HostFSDUDO::OnParseFileNameDone(CmdRef cmd, ParseFileNameSlot done)
{
    done(utf::string(cmd->Out("dirname/")), utf::string(cmd->Out("basename/")),
         utf::string(cmd->Out("suffix/")));
}

void HostFSDUDO::GetFreeSpace(const utf::string &dir, const AbortSlot &abort,
                              const FreeSpaceSlot &done)
{
    dudoLayout::rpc::Cmd cmd = NewCmd("util/file/cmd/##", "ls");
    cmd.In("dir/") = dir;
    cmd->mDoneSignal.connect(
        sigc::bind(sigc::mem_fun(*this, &HostFSDUDO::OnGetFreeSpaceDone), done));
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    cmd->Invoke();
}

void HostFSDUDO::OnGetFreeSpaceDone(CmdRef cmd, FreeSpaceSlot done)
{
    done(int64(cmd->Out("bytesFree/")), bool(cmd->Out("supportsLargeFiles/")));
}

void HostFSDUDO::GetDiskInfo(const utf::string &file, VM *vm, const AbortSlot &abort,
                             const DiskInfoSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd("util/disk/cmd/##/", "getDiskInfo");
        cmd.In("file/") = file;
        WriteVMPath(cmd, vm);
        cmd->mDoneSignal.connect(
            sigc::bind(sigc::mem_fun(*this, &HostFSDUDO::OnGetDiskInfoDone), file, abort, done));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

void HostFSDUDO::OnGetDiskInfoDone(CmdRef cmd, utf::string file, AbortSlot abort, DiskInfoSlot done)
{
    try {
        ReadDiskInfo([&cmd](const utf::string &name) { return cmd->Out(name); }, file, abort, done);
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

namespace {

// The host's chain, at most numLinks of it: the count comes from outside.
std::vector<utf::string> ReadChain(const HostFSDUDO::OutNode &out, int numLinks)
{
    std::vector<utf::string> chain;
    dudo::ProxyContext array = out("filesInChain/#/");
    for (dudo::ChildIterator it = array.Iterate(); it.IsValid() && int(chain.size()) < numLinks;
         ++it) {
        chain.push_back(utf::string(out(*it + "file/")));
    }
    return chain;
}

std::vector<PartitionInfo> ReadPartitions(const HostFSDUDO::OutNode &out, const utf::string &array)
{
    std::vector<PartitionInfo> partitions;
    int position = 1;
    dudo::ProxyContext elements = out(array);
    for (dudo::ChildIterator it = elements.Iterate(); it.IsValid(); ++it, ++position) {
        partitions.emplace_back(
            Format(GetLocalString("@&!*@*@(msg.cui.host.partition)Partition %d").c_str(), position),
            bool(out(*it + "accessible/")), int64(out(*it + "start/")), int64(out(*it + "size/")),
            utf::string(out(*it + "type/")));
    }
    return partitions;
}

}  // namespace

namespace {

void ReadCommon(const HostFSDUDO::OutNode &out, DiskInfo *info)
{
    utf::string ctlr = out("ctlrType/");
    info->ctlrType = ctlr == "ide" ? 0 : ctlr == "scsi" ? 1 : 2;
    info->legacy = out("legacy/");
    info->hwVersion = out("hwVersion/");
    info->capacity = out("capacity/");
    info->toolsVersion = out("toolsVersion/");
    info->encryptedDesc = out("encryptedDesc/");
    info->encryptedData = out("encryptedData/");
}

}  // namespace

void HostFSDUDO::ReadDiskInfo(const HostFSDUDO::OutNode &out, const utf::string &file,
                              const AbortSlot &abort, const DiskInfoSlot &done)
{
    utf::string hostif = out("hostif/");
    if (hostif == "file") {
        FileDiskInfo info;
        info.flat = out("hostif/file/flat/");
        info.mono = out("hostif/file/mono/");
        info.freeSpace = out("hostif/file/freeSpace/");
        info.spaceUsed = out("hostif/file/spaceUsed/");
        info.bottomEmpty = out("hostif/file/bottomEmpty/");
        info.numLinks = out("numLinks/");
        info.filesInChain = ReadChain(out, info.numLinks);
        ReadCommon(out, &info);
        done(&info);
    } else if (hostif == "device") {
        DeviceDiskInfo info;
        info.kind = 1;
        info.hostdev = utf::string(out("hostif/device/hostdev/"));
        info.accessType = out("hostif/device/accessType/") == "partition" ? 1 : 0;
        if (info.accessType == 1) {
            info.partitions = ReadPartitions(out, "hostif/device/accessType/partition/#/");
        }
        ReadCommon(out, &info);
        done(&info);
    } else if (hostif == "other") {
        FileDiskInfo info;
        info.mono = true;
        info.freeSpace = -1;
        info.spaceUsed = -1;
        info.numLinks = 1;
        info.filesInChain = {file};
        ReadCommon(out, &info);
        done(&info);
    } else {
        Warning("Unrecognized disk type: %s\n", hostif.c_str());
        abort(false, Error(Format(GetLocalString("@&!*@*@(msg.cui.Host.invalidDisk)%s is not a "
                                                 "valid virtual disk file.")
                                      .c_str(),
                                  file.c_str())));
    }
}

namespace {

const char *const kCtlrTypes[] = {"ide", "scsi"};
const char *const kAdapterTypes[] = {"buslogic", "lsilogic", "lsisas1068", "pvscsi"};

}  // namespace

bool HostFSDUDO::WritesHwVersion()
{
    return GetHost()->GetHostInfo()->GetUIVersion() > 5u;
}

void HostFSDUDO::CreateDisk(const utf::string &file, VM *vm, int ctlrType, int adapterType,
                            int64 capacity, bool flat, bool mono, int hwVersion,
                            bool hostAlignedGeometry, DlgMgr *dlgMgr, const DoneSlot &done,
                            const AbortSlot &abort, bool showProgress)
{
    dudoLayout::rpc::Cmd cmd = NewCmd("util/disk/cmd/##/", "createDisk");
    cmd.In("file/") = file;
    WriteVMPath(cmd, vm);
    if (WritesHwVersion()) {
        cmd.In("hwVersion/") = hwVersion;
    }
    cmd.In("hostAlignedGeometry/") = hostAlignedGeometry;
    cmd.In("hostif/") = "file";
    cmd.In("hostif/file/size/") = capacity;
    cmd.In("hostif/file/flat/") = flat;
    cmd.In("hostif/file/mono/") = mono;
    cmd.In("progress/") = true;
    if (ctlrType == 1) {
        cmd.In("scsiAdapterType/") = kAdapterTypes[adapterType];
    }
    cmd.In("ctlrType/") = kCtlrTypes[ctlrType];
    cmd->mDoneSignal.connect(sigc::hide(done));
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    if (!flat) {
        cmd->Invoke();
        return;
    }
    GetFreeSpace(GetDirName(file), abort,
                 sigc::bind(sigc::mem_fun(*this, &HostFSDUDO::OnCreateDiskSpaceChecked), capacity,
                            cmd, dlgMgr, showProgress, abort));
}

bool HostFSDUDO::HasSpaceFor(int64 bytesFree, int64 capacity, utf::string *error)
{
    if (bytesFree >= capacity) {
        return true;
    }
    *error = Format(GetLocalString("@&!*@*@(msg.cui.Host.InsufficientSpace)The current amount of "
                                   "free space on the hard disk (%0.1f GB) is not enough to "
                                   "create the specified disk file. Please choose a different "
                                   "location or specify a smaller disk size.")
                        .c_str(),
                    double(bytesFree) / 1024 / 1024 / 1024);
    return false;
}

void HostFSDUDO::OnCreateDiskSpaceChecked(int64 bytesFree, bool, int64 capacity,
                                          dudoLayout::rpc::Cmd cmd, DlgMgr *dlgMgr,
                                          bool showProgress, AbortSlot abort)
{
    utf::string error;
    if (!HasSpaceFor(bytesFree, capacity, &error)) {
        abort(false, Error(error));
        return;
    }
    if (showProgress) {
        AttachProgress(cmd, kCreateDiskProgress, false, dlgMgr);
    }
    cmd->Invoke();
}

void HostFSDUDO::AttachProgress(dudoLayout::rpc::Cmd &cmd, const char *text, bool blocking,
                                DlgMgr *dlgMgr)
{
    progress::ProgressListener::Ref listener(
        new progress::ProgressListener(cmd.get().operator->(), GetLocalString(text), blocking));
    GetHost()->GetProgressMgr()->AddProgress(listener);
    if (dlgMgr != nullptr) {
        DlgMgr::ShowProgress(dlgMgr, listener);
    }
}

void HostFSDUDO::RenameDisk(const utf::string &file, const utf::string &newFile, VM *vm,
                            const AbortSlot &abort, const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd("util/disk/cmd/##/", "renameDisk");
        cmd.In("file/") = file;
        cmd.In("newFile/") = newFile;
        WriteVMPath(cmd, vm);
        cmd->mDoneSignal.connect(sigc::hide(done));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

void HostFSDUDO::UnlinkDisk(const utf::string &file, VM *vm, const AbortSlot &abort,
                            const DoneSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd("util/disk/cmd/##/", "unlinkDisk");
        cmd.In("file/") = file;
        WriteVMPath(cmd, vm);
        cmd->mDoneSignal.connect(sigc::hide(done));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

void HostFSDUDO::CreateFloppy(const utf::string &file, const AbortSlot &abort, const DoneSlot &done,
                              int64 sizeInBytes)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd("util/floppy/cmd/##/", "createFloppy");
        cmd.In("file/") = file;
        cmd.In("sizeInBytes/") = sizeInBytes;
        cmd->mDoneSignal.connect(sigc::hide(done));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

utf::string HostFSDUDO::GetConfigFileDisplayName(const utf::string &cfgPath)
{
    if (cfgPath.empty()) {
        Warning("HostFS::GetConfigFileDisplayName: Invalid cfgPath.\n");
        return "";
    }
    Dictionary *dict = Dictionary_Create();
    if (dict == nullptr) {
        Warning("HostFS::GetConfigFileDisplayName: Failed to create dictionary.\n");
        return "";
    }
    Guard freeDict([dict] { Dictionary_Free(dict); });
    if (!Dictionary_Load(dict, cfgPath.c_str(), 0)) {
        Warning("HostFS::GetConfigFileDisplayName: Failed to load dictionary.\n");
        return "";
    }
    char *name = Dict_GetStringPlain(dict, nullptr, "displayName");
    if (name == nullptr) {
        return "";
    }
    utf::string result(name);
    free(name);
    return result;
}

void HostFSDUDO::GetDiskSpaceForClone(const utf::string &file, VM *vm, int createType,
                                      const AbortSlot &abort, const DiskSpaceForCloneSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd("util/disk/cmd/##/", "getDiskSpaceForClone");
        cmd.In("file/") = file;
        cmd.In("createType/") = createType;
        WriteVMPath(cmd, vm);
        cmd->mDoneSignal.connect(
            sigc::bind(sigc::mem_fun(*this, &HostFSDUDO::OnGetDiskSpaceForCloneDone), done));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

void HostFSDUDO::OnGetDiskSpaceForCloneDone(CmdRef cmd, DiskSpaceForCloneSlot done)
{
    done(int64(cmd->Out("bytesNeeded/")), int64(cmd->Out("bytesFree/")));
}

void HostFSDUDO::CreateRawDisk(const utf::string &file, int ctlrType, int adapterType,
                               const utf::string &hostdev, int accessType, int hwVersion,
                               const std::vector<PartitionInfo> &partitions, DlgMgr *dlgMgr,
                               const DoneSlot &done, const AbortSlot &abort, bool showProgress)
{
    dudoLayout::rpc::Cmd cmd = NewCmd("util/disk/cmd/##/", "createDisk");
    cmd.In("file/") = file;
    if (WritesHwVersion()) {
        cmd.In("hwVersion/") = hwVersion;
    }
    cmd.In("hostif/") = "device";
    cmd.In("hostif/device/hostdev/") = hostdev;
    cmd.In("hostif/device/accessType/") = accessType == 1 ? "partition" : "wholeDisk";
    if (accessType == 1) {
        for (const PartitionInfo &partition : partitions) {
            utf::string element = cmd.In("hostif/device/accessType/partition/#/").NewArrayIndex();
            cmd.In(element + "accessible/") = partition.accessible;
            cmd.In(element + "start/") = partition.start;
            cmd.In(element + "size/") = partition.size;
            cmd.In(element + "type/") = partition.type;
        }
    }
    cmd.In("scsiAdapterType/") = ctlrType == 1 ? kAdapterTypes[adapterType] : "buslogic";
    cmd.In("ctlrType/") = kCtlrTypes[ctlrType];
    cmd->mDoneSignal.connect(sigc::hide(done));
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    if (showProgress) {
        AttachProgress(cmd, kCreateDiskProgress, false, dlgMgr);
    }
    cmd->Invoke();
}

void HostFSDUDO::CloneDisk(const utf::string &file, const utf::string &newFile, VM *vm,
                           DlgMgr *dlgMgr, const AbortSlot &abort, const DoneSlot &done,
                           bool showProgress)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd("util/disk/cmd/##/", "cloneDisk");
        cmd.In("file/") = file;
        cmd.In("newFile/") = newFile;
        WriteVMPath(cmd, vm);
        cmd->mDoneSignal.connect(sigc::hide(done));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        if (showProgress) {
            AttachProgress(cmd, "@&!*@*@(msg.cui.Host.CloneDiskProgress)Copying Disk...", true,
                           dlgMgr);
        }
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

void HostFSDUDO::ConvertHwVersion(const utf::string &file, int hwVersion, DlgMgr *,
                                  const DoneSlot &done, const AbortSlot &abort)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd("util/disk/cmd/##/", "convertHwVersion");
        cmd.In("file/") = file;
        cmd.In("hwVersion/") = hwVersion;
        cmd->mDoneSignal.connect(sigc::hide(done));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

void HostFSDUDO::GetDiskPartitions(const utf::string &hostdev, const PartitionsSlot &done,
                                   const AbortSlot &abort)
{
    dudoLayout::rpc::Cmd cmd = NewCmd("util/disk/cmd/##/", "getDiskPartitions");
    cmd.In("hostdev/") = hostdev;
    cmd->mDoneSignal.connect(
        sigc::bind(sigc::mem_fun(*this, &HostFSDUDO::OnGetDiskPartitionsDone), abort, done));
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    cmd->Invoke();
}

void HostFSDUDO::OnGetDiskPartitionsDone(CmdRef cmd, AbortSlot abort, PartitionsSlot done)
{
    std::vector<PartitionInfo> partitions;
    try {
        partitions = ReadPartitions([&cmd](const utf::string &name) { return cmd->Out(name); },
                                    "partition/#/");
    } catch (const dudo::Error &e) {
        abort(false, e);
        return;
    }
    done(partitions);
}

void HostFSDUDO::ConvertKoruMasterToVM(const utf::string &masterFile, const AbortSlot &abort,
                                       const ConfigFileSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd("util/KORU/cmd/##/", "convertKORUMasterToVM");
        cmd.In("korumFile/") = masterFile;
        cmd->mDoneSignal.connect(
            sigc::bind(sigc::mem_fun(*this, &HostFSDUDO::OnConvertKoruMasterToVMDone), done));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const Error &e) {
        abort(false, e);
    }
}

void HostFSDUDO::OnConvertKoruMasterToVMDone(CmdRef cmd, ConfigFileSlot done)
{
    done(utf::string(cmd->Out("configFile/")));
}

void HostFSDUDO::SetVMAccess(const utf::string &cfgPath, bool makePrivate, const AbortSlot &abort,
                             const DoneSlot &done)
{
    dudoLayout::rpc::Cmd cmd = NewCmd("util/access/cmd/##/", "setVmAccess");
    cmd.In("cfgPath/") = cfgPath;
    cmd.In("access/private/") = makePrivate;
    cmd->mDoneSignal.connect(sigc::hide(done));
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    cmd->Invoke();
}

void HostFSDUDO::DeleteVMFiles(const utf::string &cfgPath, const utf::string &exportedKeyCache,
                               const AbortSlot &abort, const DoneSlot &done)
{
    Log("Deleting %s on %s\n", cfgPath.c_str(), GetHost()->GetDUDOPath().c_str());
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd("util/vm/cmd/##/", "deleteVM");
        cmd.In("cfgPath/") = cfgPath;
        cmd.In("exportedKeyCache/") = exportedKeyCache;
        cmd.In("flags/") = 0;
        cmd->mDoneSignal.connect(sigc::hide(sigc::bind(vmDeleted.make_slot(), cfgPath)));
        cmd->mDoneSignal.connect(sigc::hide(done));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const Error &e) {
        abort(false, e);
    }
}

void HostFSDUDO::DeleteKoruPackage(const utf::string &cfgPath, const AbortSlot &abort,
                                   const DoneSlot &done)
{
    VM *vm = GetVMMgr()->GetVM(cfgPath);
    if (vm == nullptr) {
        // Its managed-VM id and server come from the open VM.
        CallAbort(abort, false, ClosedVMError(cfgPath));
        return;
    }
    dudoLayout::rpc::Cmd cmd = NewCmd("util/KORU/cmd/##/", "deleteKORU");
    cmd.In("cfgPath/") = cfgPath;
    SetCmdSessionArgs(cmd, vm);
    cmd->mDoneSignal.connect(sigc::hide(sigc::bind(
        sigc::mem_fun(*this, &HostFS::DeleteVMAfterClose), cfgPath, utf::string(), abort, done)));
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    cmd->Invoke();
}

}  // namespace cui
