// The file system of a remote server, through its host-system object and the session.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiHostFS.h"
#include "vm_assert.h"
#include "libgmorel.h"

#include <glibmm/object.h>

namespace cui {

class HostFSQOR : public HostFS {
public:
    // The session is not owned.
    HostFSQOR(Host *host, const Glib::RefPtr<Glib::Object> &hostSystem, GmorelSession *session)
        : HostFS(host), mHostSystem(hostSystem), mSession(session)
    {
    }

    // Nothing to read yet: done at once.
    void Load(const AbortSlot &, const DoneSlot &done) override { done(); }

    // The remote operations are not built yet.
    void GetWritablePath(const utf::string &, const AbortSlot &, const WritablePathSlot &) override
    {
        NOT_IMPLEMENTED();
    }
    void ListDir(const utf::string &, const utf::string &, const ListDirDoneSlot &,
                 const AbortSlot &) override
    {
        NOT_IMPLEMENTED();
    }
    void MakeDir(const utf::string &, const DoneSlot &, const AbortSlot &) override
    {
        NOT_IMPLEMENTED();
    }
    void Stat(const utf::string &, const StatDoneSlot &, const AbortSlot &) override
    {
        NOT_IMPLEMENTED();
    }
    void ParseFileName(const utf::string &, const ParseFileNameSlot &, const AbortSlot &) override
    {
        NOT_IMPLEMENTED();
    }
    void GetFreeSpace(const utf::string &, const AbortSlot &, const FreeSpaceSlot &) override
    {
        NOT_IMPLEMENTED();
    }
    void GetDiskInfo(const utf::string &, VM *, const AbortSlot &, const DiskInfoSlot &) override
    {
        NOT_IMPLEMENTED();
    }
    void CreateDisk(const utf::string &, VM *, int, int, int64, bool, bool, int, bool, DlgMgr *,
                    const DoneSlot &, const AbortSlot &, bool) override
    {
        NOT_IMPLEMENTED();
    }
    void RenameDisk(const utf::string &, const utf::string &, VM *, const AbortSlot &,
                    const DoneSlot &) override
    {
        NOT_IMPLEMENTED();
    }
    void UnlinkDisk(const utf::string &, VM *, const AbortSlot &, const DoneSlot &) override
    {
        NOT_IMPLEMENTED();
    }
    void CreateFloppy(const utf::string &, const AbortSlot &, const DoneSlot &, int64) override
    {
        NOT_IMPLEMENTED();
    }

    utf::string GetConfigFileDisplayName(const utf::string &) override { NOT_IMPLEMENTED(); }
    void GetDiskSpaceForClone(const utf::string &, VM *, int, const AbortSlot &,
                              const DiskSpaceForCloneSlot &) override
    {
        NOT_IMPLEMENTED();
    }
    void CreateRawDisk(const utf::string &, int, int, const utf::string &, int, int,
                       const std::vector<PartitionInfo> &, DlgMgr *, const DoneSlot &,
                       const AbortSlot &, bool) override
    {
        NOT_IMPLEMENTED();
    }
    void CloneDisk(const utf::string &, const utf::string &, VM *, DlgMgr *, const AbortSlot &,
                   const DoneSlot &, bool) override
    {
        NOT_IMPLEMENTED();
    }
    void ConvertHwVersion(const utf::string &, int, DlgMgr *, const DoneSlot &,
                          const AbortSlot &) override
    {
        NOT_IMPLEMENTED();
    }
    void GetDiskPartitions(const utf::string &, const PartitionsSlot &, const AbortSlot &) override
    {
        NOT_IMPLEMENTED();
    }
    void ConvertKoruMasterToVM(const utf::string &, const AbortSlot &,
                               const ConfigFileSlot &) override
    {
        NOT_IMPLEMENTED();
    }
    void SetVMAccess(const utf::string &, bool, const AbortSlot &, const DoneSlot &) override
    {
        NOT_IMPLEMENTED();
    }
    void DeleteVMFiles(const utf::string &, const utf::string &, const AbortSlot &,
                       const DoneSlot &) override
    {
        NOT_IMPLEMENTED();
    }
    void DeleteKoruPackage(const utf::string &, const AbortSlot &, const DoneSlot &) override
    {
        NOT_IMPLEMENTED();
    }

private:
    [[maybe_unused]] Glib::RefPtr<Glib::Object> mHostSystem;
    [[maybe_unused]] GmorelSession *mSession;
};

}  // namespace cui
