// The file system of a host: the operations on files, disks and VM files that run there.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiDiskInfo.h"
#include "cuiError.h"
#include "utfString.h"

#include <vector>

namespace cui {

class Host;
class DlgMgr;
class VM;

struct DirEntry {
    enum { KIND_FILE = 1, KIND_DIR = 2 };
    int kind;
    utf::string path;
};

struct StatInfo {
    int64 size = 0;
    int64 atime = 0;
    int64 mtime = 0;
    int64 ctime = 0;
    bool isFifo = false;
    bool isDir = false;
    bool isBlk = false;
    bool isChr = false;
    bool isReg = false;
    bool isLnk = false;
    bool isSock = false;
};

class HostFS : public sigc::trackable {
public:
    explicit HostFS(Host *host) : mHost(host) {}
    HostFS(const HostFS &) = delete;
    HostFS &operator=(const HostFS &) = delete;
    virtual ~HostFS() = default;

    using WritablePathSlot = sigc::slot<void, bool, const utf::string &, const utf::string &>;
    using ListDirSlot = sigc::slot<void, const std::vector<DirEntry> &>;
    using StatSlot = sigc::slot<void, const StatInfo &>;
    using ParseFileNameSlot =
        sigc::slot<void, const utf::string &, const utf::string &, const utf::string &>;
    using FreeSpaceSlot = sigc::slot<void, int64, bool>;
    using DiskInfoSlot = sigc::slot<void, const DiskInfo *>;

    sigc::signal<void, const utf::string &> vmDeleted;
    sigc::signal<void, const utf::string &> teamDeleted;

    virtual void Load(const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void GetWritablePath(const utf::string &path, const AbortSlot &abort,
                                 const WritablePathSlot &done) = 0;
    virtual void ListDir(const utf::string &dir, const utf::string &filter, const ListDirSlot &done,
                         const AbortSlot &abort) = 0;
    virtual void MakeDir(const utf::string &dir, const DoneSlot &done, const AbortSlot &abort) = 0;
    virtual void Stat(const utf::string &path, const StatSlot &done, const AbortSlot &abort) = 0;
    virtual void ParseFileName(const utf::string &fileName, const ParseFileNameSlot &done,
                               const AbortSlot &abort) = 0;
    virtual void GetFreeSpace(const utf::string &dir, const AbortSlot &abort,
                              const FreeSpaceSlot &done) = 0;
    virtual void GetDiskInfo(const utf::string &file, VM *vm, const AbortSlot &abort,
                             const DiskInfoSlot &done) = 0;
    virtual void CreateDisk(const utf::string &file, VM *vm, int ctlrType, int adapterType,
                            int64 capacity, bool flat, bool mono, int hwVersion,
                            bool hostAlignedGeometry, DlgMgr *dlgMgr, const DoneSlot &done,
                            const AbortSlot &abort, bool showProgress) = 0;
    virtual void RenameDisk(const utf::string &file, const utf::string &newFile, VM *vm,
                            const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void CreateFloppy(const utf::string &file, const AbortSlot &abort, const DoneSlot &done,
                              int64 sizeInBytes) = 0;
    virtual void UnlinkDisk(const utf::string &file, VM *vm, const AbortSlot &abort,
                            const DoneSlot &done) = 0;

    Host *GetHost() const { return mHost; }
    // "C:\" on a Windows host, "/" elsewhere.
    utf::string GetRootPath() const;
    // Reads the file on this machine, whatever the host; every failure is a warning and false.
    bool IsEncryptedConfigFile(const utf::string &cfgPath) const;

private:
    Host *mHost;
};

}  // namespace cui
