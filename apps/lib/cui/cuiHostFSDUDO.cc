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

using CmdRef = dudoLayout::rpc::CmdImpl::Ref;

const char kCreateDiskProgress[] = "@&!*@*@(msg.cui.Host.CreateDiskProgress)Creating Disk...";

// The host's utility commands; a VM's path, where a call names one, goes with them as vmPath.
const DUDOCmdRow kGetWritablePath{"util/file/cmd/##/", "getWritablePath", {"path/"}};
const DUDOCmdRow kListDir{"util/file/cmd/##/", "ls", {"dir/", "filter/"}};
const DUDOCmdRow kMakeDir{"util/file/cmd/##/", "mkdir", {"dir/"}};
const DUDOCmdRow kStat{"util/file/cmd/##/", "stat", {"path/"}};
const DUDOCmdRow kParseFileName{"util/file/cmd/##/", "parse", {"filename/"}};
const DUDOCmdRow kGetFreeSpace{"util/file/cmd/##", "ls", {"dir/"}};
const DUDOCmdRow kGetDiskInfo{"util/disk/cmd/##/", "getDiskInfo", {"file/"}};
const DUDOCmdRow kCreateDisk{"util/disk/cmd/##/",
                             "createDisk",
                             {"file/", "hostAlignedGeometry/", "hostif/", "hostif/file/size/",
                              "hostif/file/flat/", "hostif/file/mono/", "progress/"}};
const DUDOCmdRow kCreateRawDisk{
    "util/disk/cmd/##/",
    "createDisk",
    {"file/", "hostif/", "hostif/device/hostdev/", "hostif/device/accessType/"}};
const DUDOCmdRow kRenameDisk{"util/disk/cmd/##/", "renameDisk", {"file/", "newFile/"}};
const DUDOCmdRow kUnlinkDisk{"util/disk/cmd/##/", "unlinkDisk", {"file/"}};
const DUDOCmdRow kCreateFloppy{"util/floppy/cmd/##/", "createFloppy", {"file/", "sizeInBytes/"}};
const DUDOCmdRow kGetDiskSpaceForClone{
    "util/disk/cmd/##/", "getDiskSpaceForClone", {"file/", "createType/"}};
const DUDOCmdRow kCloneDisk{"util/disk/cmd/##/", "cloneDisk", {"file/", "newFile/"}};
const DUDOCmdRow kConvertHwVersion{
    "util/disk/cmd/##/", "convertHwVersion", {"file/", "hwVersion/"}};
const DUDOCmdRow kGetDiskPartitions{"util/disk/cmd/##/", "getDiskPartitions", {"hostdev/"}};
const DUDOCmdRow kConvertKoruMaster{"util/KORU/cmd/##/", "convertKORUMasterToVM", {"korumFile/"}};
const DUDOCmdRow kSetVMAccess{
    "util/access/cmd/##/", "setVmAccess", {"cfgPath/", "access/private/"}};
const DUDOCmdRow kDeleteVM{
    "util/vm/cmd/##/", "deleteVM", {"cfgPath/", "exportedKeyCache/", "flags/"}};
const DUDOCmdRow kDeleteKoru{"util/KORU/cmd/##/", "deleteKORU", {"cfgPath/"}};

const char *const kCtlrTypes[] = {"ide", "scsi"};
const char *const kAdapterTypes[] = {"buslogic", "lsilogic", "lsisas1068", "pvscsi"};

// A command that gives nothing back: done as it is.
DUDOCmdDoneSlot NoOutputs(const DoneSlot &done)
{
    return sigc::hide(done);
}

// Writes the VM's path, where the call names a VM.
DUDOCmdPrepare VMPath(VM *vm)
{
    return [vm](dudoLayout::rpc::Cmd &cmd) {
        if (vm != nullptr) {
            cmd.In("vmPath/") = vm->GetDUDOPath();
        }
        return true;
    };
}

HostFSDUDO::OutNode OutOf(const CmdRef &cmd)
{
    return [&cmd](const utf::string &name) { return cmd->Out(name); };
}

void ReadWritablePath(CmdRef cmd, HostFS::WritablePathSlot done)
{
    done(bool(cmd->Out("writable/")), utf::string(cmd->Out("existingPath/")),
         utf::string(cmd->Out("remainingPath/")));
}

void ReadListing(CmdRef cmd, HostFS::ListDirDoneSlot done)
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

void ReadStat(CmdRef cmd, HostFS::StatDoneSlot done)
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

void ReadFileNameParts(CmdRef cmd, HostFS::ParseFileNameSlot done)
{
    done(utf::string(cmd->Out("dirname/")), utf::string(cmd->Out("basename/")),
         utf::string(cmd->Out("suffix/")));
}

void ReadFreeSpace(CmdRef cmd, HostFS::FreeSpaceSlot done)
{
    done(int64(cmd->Out("bytesFree/")), bool(cmd->Out("supportsLargeFiles/")));
}

void ReadFinishedDiskInfo(CmdRef cmd, utf::string file, AbortSlot abort, HostFS::DiskInfoSlot done)
{
    try {
        HostFSDUDO::ReadDiskInfo(OutOf(cmd), file, abort, done);
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

void ReadCloneSpace(CmdRef cmd, HostFS::DiskSpaceForCloneSlot done)
{
    done(int64(cmd->Out("bytesNeeded/")), int64(cmd->Out("bytesFree/")));
}

void ReadConfigFile(CmdRef cmd, HostFS::ConfigFileSlot done)
{
    done(utf::string(cmd->Out("configFile/")));
}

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

void ReadFinishedPartitions(CmdRef cmd, AbortSlot abort, HostFS::PartitionsSlot done)
{
    std::vector<PartitionInfo> partitions;
    try {
        partitions = ReadPartitions(OutOf(cmd), "partition/#/");
    } catch (const dudo::Error &e) {
        abort(false, e);
        return;
    }
    done(partitions);
}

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

HostFSDUDO::HostFSDUDO(Host *host, const utf::string &path) : HostFS(host), mCtx(NewCtx())
{
    mCtx->SetCurrentPath(path);
}

HostFSDUDO::~HostFSDUDO() = default;

void HostFSDUDO::Issue(const DUDOCmdRow &row, std::initializer_list<dudo::Value> values,
                       const DUDOCmdDoneSlot &done, const AbortSlot &abort,
                       const DUDOCmdPrepare &prepare)
{
    IssueDUDOCmd(mCtx->GetCurrentPath(), row, values, done, abort, prepare);
}

void HostFSDUDO::Load(const AbortSlot &, const DoneSlot &done)
{
    done();
}

void HostFSDUDO::GetWritablePath(const utf::string &path, const AbortSlot &abort,
                                 const WritablePathSlot &done)
{
    Issue(kGetWritablePath, {path}, sigc::bind(sigc::ptr_fun(&ReadWritablePath), done), abort);
}

void HostFSDUDO::ListDir(const utf::string &dir, const utf::string &filter,
                         const ListDirDoneSlot &done, const AbortSlot &abort)
{
    Issue(kListDir, {dir, filter}, sigc::bind(sigc::ptr_fun(&ReadListing), done), abort);
}

void HostFSDUDO::MakeDir(const utf::string &dir, const DoneSlot &done, const AbortSlot &abort)
{
    Issue(kMakeDir, {dir}, NoOutputs(done), abort);
}

void HostFSDUDO::Stat(const utf::string &path, const StatDoneSlot &done, const AbortSlot &abort)
{
    Issue(kStat, {path}, sigc::bind(sigc::ptr_fun(&ReadStat), done), abort);
}

void HostFSDUDO::ParseFileName(const utf::string &fileName, const ParseFileNameSlot &done,
                               const AbortSlot &abort)
{
    Issue(kParseFileName, {fileName}, sigc::bind(sigc::ptr_fun(&ReadFileNameParts), done), abort);
}

void HostFSDUDO::GetFreeSpace(const utf::string &dir, const AbortSlot &abort,
                              const FreeSpaceSlot &done)
{
    Issue(kGetFreeSpace, {dir}, sigc::bind(sigc::ptr_fun(&ReadFreeSpace), done), abort);
}

void HostFSDUDO::GetDiskInfo(const utf::string &file, VM *vm, const AbortSlot &abort,
                             const DiskInfoSlot &done)
{
    Issue(kGetDiskInfo, {file}, sigc::bind(sigc::ptr_fun(&ReadFinishedDiskInfo), file, abort, done),
          abort, VMPath(vm));
}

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

bool HostFSDUDO::WritesHwVersion()
{
    return GetHost()->GetHostInfo()->GetUIVersion() > 5u;
}

void HostFSDUDO::CreateDisk(const utf::string &file, VM *vm, int ctlrType, int adapterType,
                            int64 capacity, bool flat, bool mono, int hwVersion,
                            bool hostAlignedGeometry, DlgMgr *dlgMgr, const DoneSlot &done,
                            const AbortSlot &abort, bool showProgress)
{
    auto prepare = [=, this, vmPath = VMPath(vm)](dudoLayout::rpc::Cmd &cmd) {
        vmPath(cmd);
        if (WritesHwVersion()) {
            cmd.In("hwVersion/") = hwVersion;
        }
        if (ctlrType == 1) {
            cmd.In("scsiAdapterType/") = kAdapterTypes[adapterType];
        }
        cmd.In("ctlrType/") = kCtlrTypes[ctlrType];
        if (!flat) {
            return true;
        }
        GetFreeSpace(GetDirName(file), abort,
                     sigc::bind(sigc::mem_fun(*this, &HostFSDUDO::OnCreateDiskSpaceChecked),
                                capacity, cmd, dlgMgr, showProgress, abort));
        return false;
    };
    Issue(kCreateDisk, {file, hostAlignedGeometry, "file", capacity, flat, mono, true},
          NoOutputs(done), abort, prepare);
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
    Issue(kRenameDisk, {file, newFile}, NoOutputs(done), abort, VMPath(vm));
}

void HostFSDUDO::UnlinkDisk(const utf::string &file, VM *vm, const AbortSlot &abort,
                            const DoneSlot &done)
{
    Issue(kUnlinkDisk, {file}, NoOutputs(done), abort, VMPath(vm));
}

void HostFSDUDO::CreateFloppy(const utf::string &file, const AbortSlot &abort, const DoneSlot &done,
                              int64 sizeInBytes)
{
    Issue(kCreateFloppy, {file, sizeInBytes}, NoOutputs(done), abort);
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
    Issue(kGetDiskSpaceForClone, {file, createType},
          sigc::bind(sigc::ptr_fun(&ReadCloneSpace), done), abort, VMPath(vm));
}

void HostFSDUDO::CreateRawDisk(const utf::string &file, int ctlrType, int adapterType,
                               const utf::string &hostdev, int accessType, int hwVersion,
                               const std::vector<PartitionInfo> &partitions, DlgMgr *dlgMgr,
                               const DoneSlot &done, const AbortSlot &abort, bool showProgress)
{
    auto prepare = [=, this](dudoLayout::rpc::Cmd &cmd) {
        if (WritesHwVersion()) {
            cmd.In("hwVersion/") = hwVersion;
        }
        if (accessType == 1) {
            for (const PartitionInfo &partition : partitions) {
                utf::string element =
                    cmd.In("hostif/device/accessType/partition/#/").NewArrayIndex();
                cmd.In(element + "accessible/") = partition.accessible;
                cmd.In(element + "start/") = partition.start;
                cmd.In(element + "size/") = partition.size;
                cmd.In(element + "type/") = partition.type;
            }
        }
        cmd.In("scsiAdapterType/") = ctlrType == 1 ? kAdapterTypes[adapterType] : "buslogic";
        cmd.In("ctlrType/") = kCtlrTypes[ctlrType];
        if (showProgress) {
            AttachProgress(cmd, kCreateDiskProgress, false, dlgMgr);
        }
        return true;
    };
    Issue(kCreateRawDisk, {file, "device", hostdev, accessType == 1 ? "partition" : "wholeDisk"},
          NoOutputs(done), abort, prepare);
}

void HostFSDUDO::CloneDisk(const utf::string &file, const utf::string &newFile, VM *vm,
                           DlgMgr *dlgMgr, const AbortSlot &abort, const DoneSlot &done,
                           bool showProgress)
{
    auto prepare = [=, this, vmPath = VMPath(vm)](dudoLayout::rpc::Cmd &cmd) {
        vmPath(cmd);
        if (showProgress) {
            AttachProgress(cmd, "@&!*@*@(msg.cui.Host.CloneDiskProgress)Copying Disk...", true,
                           dlgMgr);
        }
        return true;
    };
    Issue(kCloneDisk, {file, newFile}, NoOutputs(done), abort, prepare);
}

void HostFSDUDO::ConvertHwVersion(const utf::string &file, int hwVersion, DlgMgr *,
                                  const DoneSlot &done, const AbortSlot &abort)
{
    Issue(kConvertHwVersion, {file, hwVersion}, NoOutputs(done), abort);
}

void HostFSDUDO::GetDiskPartitions(const utf::string &hostdev, const PartitionsSlot &done,
                                   const AbortSlot &abort)
{
    Issue(kGetDiskPartitions, {hostdev},
          sigc::bind(sigc::ptr_fun(&ReadFinishedPartitions), abort, done), abort);
}

void HostFSDUDO::ConvertKoruMasterToVM(const utf::string &masterFile, const AbortSlot &abort,
                                       const ConfigFileSlot &done)
{
    Issue(kConvertKoruMaster, {masterFile}, sigc::bind(sigc::ptr_fun(&ReadConfigFile), done),
          abort);
}

void HostFSDUDO::SetVMAccess(const utf::string &cfgPath, bool makePrivate, const AbortSlot &abort,
                             const DoneSlot &done)
{
    Issue(kSetVMAccess, {cfgPath, makePrivate}, NoOutputs(done), abort);
}

void HostFSDUDO::DeleteVMFiles(const utf::string &cfgPath, const utf::string &exportedKeyCache,
                               const AbortSlot &abort, const DoneSlot &done)
{
    Log("Deleting %s on %s\n", cfgPath.c_str(), GetHost()->GetDUDOPath().c_str());
    // The files are announced gone before done runs.
    sigc::slot<void> announce = sigc::bind(vmDeleted.make_slot(), cfgPath);
    Issue(
        kDeleteVM, {cfgPath, exportedKeyCache, 0},
        [announce, done](const CmdRef &) {
            announce();
            done();
        },
        abort);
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
    auto prepare = [vm](dudoLayout::rpc::Cmd &cmd) {
        SetCmdSessionArgs(cmd, vm);
        return true;
    };
    Issue(kDeleteKoru, {cfgPath},
          sigc::hide(sigc::bind(sigc::mem_fun(*this, &HostFS::DeleteVMAfterClose), cfgPath,
                                utf::string(), abort, done)),
          abort, prepare);
}

}  // namespace cui
