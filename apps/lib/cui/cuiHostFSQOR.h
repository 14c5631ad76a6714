// The file system of a remote server: its datastores, searched through the host's datastore
// browser. Paths are datastore paths, handed to the server unchanged.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiHostFS.h"
#include "vm_assert.h"
#include "cuiFilePath.h"
#include "gmorelListener.h"
#include "libgmorel.h"

#include <glibmm/object.h>

#include <map>

namespace cui {

class HostFSQOR : public HostFS {
public:
    // The session is not owned.
    HostFSQOR(Host *host, const Glib::RefPtr<Glib::Object> &hostSystem, GmorelSession *session)
        : HostFS(host), mHostSystem(hostSystem), mSession(session)
    {
    }

    // Retrieves the host's datastores; a server that lists none fails.
    void Load(const AbortSlot &abort, const DoneSlot &done) override;
    // Folders (2) and files (1) of the folder, matching pattern unless it is empty.
    void ListDir(const utf::string &path, const utf::string &pattern, const ListDirDoneSlot &done,
                 const AbortSlot &abort) override;
    // Done at once with directory, base name and extension (empty without a "."); a path the
    // host's syntax refuses aborts.
    void ParseFileName(const utf::string &fileName, const ParseFileNameSlot &done,
                       const AbortSlot &abort) override;
    // Free bytes of a datastore Load found, and whether it takes files above 4 GiB.
    void GetFreeSpace(const utf::string &datastore, const AbortSlot &abort,
                      const FreeSpaceSlot &done) override;
    // Whether the server lists the file as a virtual disk; the VM is not asked.
    void GetDiskInfo(const utf::string &path, VM *, const AbortSlot &abort,
                     const DiskInfoSlot &done) override;

    // The split of ParseFileName in that path syntax; throws cui::Error for a path it refuses.
    static void SplitFileName(const FilePath &syntax, const utf::string &fileName, utf::string *dir,
                              utf::string *base, utf::string *extension);

    // Not offered for a remote host.
    void GetWritablePath(const utf::string &, const AbortSlot &, const WritablePathSlot &) override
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
    void OnDatastoresRetrieved(gmorel::Listener *listener, AbortSlot abort, DoneSlot done);
    void OnListDone(gmorel::Listener *listener, ListDirDoneSlot done, AbortSlot abort);
    void OnDiskInfoDone(gmorel::Listener *listener, utf::string path, DiskInfoSlot done,
                        AbortSlot abort);
    // Searches path through the host's datastore browser; completion runs on success.
    void Search(const utf::string &path, const utf::string &pattern,
                const sigc::slot<void, gmorel::Listener *> &completion, const AbortSlot &abort);

    Glib::RefPtr<Glib::Object> mHostSystem;
    GmorelSession *mSession;
    std::map<utf::string, Glib::RefPtr<Glib::Object>> mDatastores;
};

}  // namespace cui
