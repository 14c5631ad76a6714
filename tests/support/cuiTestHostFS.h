// A host file system whose every back-end command fails through its abort slot;
// tests override the commands they exercise.
#pragma once

#include "cuiHostFS.h"

namespace cui::test {

class FailingHostFS : public HostFS {
public:
    using HostFS::HostFS;

    void Load(const AbortSlot &, const DoneSlot &done) override { done(); }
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
    void GetDiskInfo(const utf::string &, VM *, const AbortSlot &abort,
                     const DiskInfoSlot &) override
    {
        Fail(abort, "GetDiskInfo");
    }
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

private:
    static void Fail(const AbortSlot &abort, const char *what)
    {
        CallAbort(abort, false, Error(utf::string("test host file system: no ") + what));
    }
};

}  // namespace cui::test
