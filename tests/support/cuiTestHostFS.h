// A host file system whose every back-end command fails through its abort slot;
// tests override the commands they exercise.
#pragma once

#include "cuiHostFS.h"

namespace cui::test {

// Lets a test have a HostFS with no storage behind it. Each failing command ignores its arguments
// and its result slot and hands its abort slot and its own name to Fail, which builds the error
// and passes it on through CallAbort. Load is different and reports success, so code that loads
// the file system first can go on to the command under test. A subclass replaces single commands,
// and each replacement has to call one of its slots itself, since nothing here does it on its
// behalf.
class FailingHostFS : public HostFS {
public:
    using HostFS::HostFS;

    // Calls done before returning, so a caller must be ready for its slot to run inside the call.
    void Load(const AbortSlot &, const DoneSlot &done) override { done(); }
    // Has no slot to fail through, so the answer is an empty name for any path.
    utf::string GetConfigFileDisplayName(const utf::string &) override { return ""; }
    void GetWritablePath(const utf::string &, const AbortSlot &abort,
                         const WritablePathSlot &) override
    {
        Fail(abort, "GetWritablePath");
    }
    void ListDir(const utf::string &, const utf::string &, const ListDirDoneSlot &,
                 const AbortSlot &abort) override
    {
        Fail(abort, "ListDir");
    }
    void MakeDir(const utf::string &, const DoneSlot &, const AbortSlot &abort) override
    {
        Fail(abort, "MakeDir");
    }
    void Stat(const utf::string &, const StatDoneSlot &, const AbortSlot &abort) override
    {
        Fail(abort, "Stat");
    }
    void ParseFileName(const utf::string &, const ParseFileNameSlot &,
                       const AbortSlot &abort) override
    {
        Fail(abort, "ParseFileName");
    }
    void GetFreeSpace(const utf::string &, const AbortSlot &abort, const FreeSpaceSlot &) override
    {
        Fail(abort, "GetFreeSpace");
    }
    // The path and the VM are not looked at, so an empty path or a null VM fails just as real ones
    // do.
    void GetDiskInfo(const utf::string &, VM *, const AbortSlot &abort,
                     const DiskInfoSlot &) override
    {
        Fail(abort, "GetDiskInfo");
    }
    // The order of the slots differs between commands: here done comes before abort and a flag
    // follows, while RenameDisk takes abort first. An override in a test must repeat the exact
    // signature.
    void CreateDisk(const utf::string &, VM *, int, int, int64, bool, bool, int, bool, DlgMgr *,
                    const DoneSlot &, const AbortSlot &abort, bool) override
    {
        Fail(abort, "CreateDisk");
    }
    void RenameDisk(const utf::string &, const utf::string &, VM *, const AbortSlot &abort,
                    const DoneSlot &) override
    {
        Fail(abort, "RenameDisk");
    }
    void CreateFloppy(const utf::string &, const AbortSlot &abort, const DoneSlot &, int64) override
    {
        Fail(abort, "CreateFloppy");
    }
    void UnlinkDisk(const utf::string &, VM *, const AbortSlot &abort, const DoneSlot &) override
    {
        Fail(abort, "UnlinkDisk");
    }

    void GetDiskSpaceForClone(const utf::string &, VM *, int, const AbortSlot &abort,
                              const DiskSpaceForCloneSlot &) override
    {
        Fail(abort, "GetDiskSpaceForClone");
    }
    void CreateRawDisk(const utf::string &, int, int, const utf::string &, int, int,
                       const std::vector<PartitionInfo> &, DlgMgr *, const DoneSlot &,
                       const AbortSlot &abort, bool) override
    {
        Fail(abort, "CreateRawDisk");
    }
    void CloneDisk(const utf::string &, const utf::string &, VM *, DlgMgr *, const AbortSlot &abort,
                   const DoneSlot &, bool) override
    {
        Fail(abort, "CloneDisk");
    }
    void ConvertHwVersion(const utf::string &, int, DlgMgr *, const DoneSlot &,
                          const AbortSlot &abort) override
    {
        Fail(abort, "ConvertHwVersion");
    }
    void GetDiskPartitions(const utf::string &, const PartitionsSlot &,
                           const AbortSlot &abort) override
    {
        Fail(abort, "GetDiskPartitions");
    }
    void ConvertKoruMasterToVM(const utf::string &, const AbortSlot &abort,
                               const ConfigFileSlot &) override
    {
        Fail(abort, "ConvertKoruMasterToVM");
    }
    void SetVMAccess(const utf::string &, bool, const AbortSlot &abort, const DoneSlot &) override
    {
        Fail(abort, "SetVMAccess");
    }
    void DeleteVMFiles(const utf::string &, const utf::string &, const AbortSlot &abort,
                       const DoneSlot &) override
    {
        Fail(abort, "DeleteVMFiles");
    }
    void DeleteKoruPackage(const utf::string &, const AbortSlot &abort, const DoneSlot &) override
    {
        Fail(abort, "DeleteKoruPackage");
    }

private:
    // Shared by the failing commands so that their errors have one form, and static because it
    // uses no state of the object.
    static void Fail(const AbortSlot &abort, const char *what)
    {
        // The name at the end tells a test which command was reached without an override:
        // CloneDisk gives "test host file system: no CloneDisk". The prefix is made a utf::string
        // first because two C strings cannot be joined with +.
        CallAbort(abort, false, Error(utf::string("test host file system: no ") + what));
    }
};

}  // namespace cui::test
