// The file system of the local host, through the host services' commands.
#pragma once

#include "cuiDUDOCmdRow.h"
#include "cuiHostFS.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"

#include <functional>

namespace cui {

class HostFSDUDO : public HostFS {
public:
    // path: the host's DUDO path, ending in "/".
    HostFSDUDO(Host *host, const utf::string &path);
    ~HostFSDUDO() override;

    // Nothing to load: done at once.
    void Load(const AbortSlot &abort, const DoneSlot &done) override;
    utf::string GetConfigFileDisplayName(const utf::string &cfgPath) override;
    void GetWritablePath(const utf::string &path, const AbortSlot &abort,
                         const WritablePathSlot &done) override;
    void ListDir(const utf::string &dir, const utf::string &filter, const ListDirDoneSlot &done,
                 const AbortSlot &abort) override;
    void MakeDir(const utf::string &dir, const DoneSlot &done, const AbortSlot &abort) override;
    void Stat(const utf::string &path, const StatDoneSlot &done, const AbortSlot &abort) override;
    void ParseFileName(const utf::string &fileName, const ParseFileNameSlot &done,
                       const AbortSlot &abort) override;
    void GetFreeSpace(const utf::string &dir, const AbortSlot &abort,
                      const FreeSpaceSlot &done) override;
    void GetDiskInfo(const utf::string &file, VM *vm, const AbortSlot &abort,
                     const DiskInfoSlot &done) override;
    void CreateDisk(const utf::string &file, VM *vm, int ctlrType, int adapterType, int64 capacity,
                    bool flat, bool mono, int hwVersion, bool hostAlignedGeometry, DlgMgr *dlgMgr,
                    const DoneSlot &done, const AbortSlot &abort, bool showProgress) override;
    void RenameDisk(const utf::string &file, const utf::string &newFile, VM *vm,
                    const AbortSlot &abort, const DoneSlot &done) override;
    void UnlinkDisk(const utf::string &file, VM *vm, const AbortSlot &abort,
                    const DoneSlot &done) override;
    void CreateFloppy(const utf::string &file, const AbortSlot &abort, const DoneSlot &done,
                      int64 sizeInBytes) override;
    void GetDiskSpaceForClone(const utf::string &file, VM *vm, int createType,
                              const AbortSlot &abort, const DiskSpaceForCloneSlot &done) override;
    void CreateRawDisk(const utf::string &file, int ctlrType, int adapterType,
                       const utf::string &hostdev, int accessType, int hwVersion,
                       const std::vector<PartitionInfo> &partitions, DlgMgr *dlgMgr,
                       const DoneSlot &done, const AbortSlot &abort, bool showProgress) override;
    void CloneDisk(const utf::string &file, const utf::string &newFile, VM *vm, DlgMgr *dlgMgr,
                   const AbortSlot &abort, const DoneSlot &done, bool showProgress) override;
    void ConvertHwVersion(const utf::string &file, int hwVersion, DlgMgr *dlgMgr,
                          const DoneSlot &done, const AbortSlot &abort) override;
    void GetDiskPartitions(const utf::string &hostdev, const PartitionsSlot &done,
                           const AbortSlot &abort) override;
    void ConvertKoruMasterToVM(const utf::string &masterFile, const AbortSlot &abort,
                               const ConfigFileSlot &done) override;
    void SetVMAccess(const utf::string &cfgPath, bool makePrivate, const AbortSlot &abort,
                     const DoneSlot &done) override;
    void DeleteVMFiles(const utf::string &cfgPath, const utf::string &exportedKeyCache,
                       const AbortSlot &abort, const DoneSlot &done) override;
    // An open VM only: its managed-VM id and policy server go with the command.
    void DeleteKoruPackage(const utf::string &cfgPath, const AbortSlot &abort,
                           const DoneSlot &done) override;

    // Builds the record of a finished "getDiskInfo" from out, or calls abort; then done.
    // Throws dudo::Error when a node cannot be read.
    using OutNode = std::function<dudo::ProxyContext(const utf::string &)>;
    static void ReadDiskInfo(const OutNode &out, const utf::string &file, const AbortSlot &abort,
                             const DiskInfoSlot &done);

    // Whether bytesFree holds a preallocated disk of capacity; if not, *error tells why.
    static bool HasSpaceFor(int64 bytesFree, int64 capacity, utf::string *error);

private:
    void Issue(const DUDOCmdRow &row, std::initializer_list<dudo::Value> values,
               const DUDOCmdDoneSlot &done, const AbortSlot &abort,
               const DUDOCmdPrepare &prepare = nullptr);
    void OnCreateDiskSpaceChecked(int64 bytesFree, bool supportsLargeFiles, int64 capacity,
                                  dudoLayout::rpc::Cmd cmd, DlgMgr *dlgMgr, bool showProgress,
                                  AbortSlot abort);
    void AttachProgress(dudoLayout::rpc::Cmd &cmd, const char *text, bool blocking, DlgMgr *dlgMgr);
    bool WritesHwVersion();

    dudo::Ctx mCtx;
};

}  // namespace cui
