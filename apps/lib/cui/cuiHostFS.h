// The file system of a host: the operations on files, disks and VM files that run there.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiDiskInfo.h"
#include "castrelError.h"
#include "castrelHandles.h"
#include "cuiError.h"
#include "utfString.h"
#include "vm_basic_types.h"

#include <list>
#include <memory>
#include <vector>

namespace castrel {
class Callback;
}  // namespace castrel

namespace cui {

class DlgMgr;
class DlgQuestion;
class Host;
class Team;
class VM;

struct DirEntry {
    enum { KIND_FILE = 1, KIND_DIR = 2 };
    int kind = 0;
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
    enum PathKind : int {
        PATH_NONE = 0,
        PATH_FILE = 1,
        PATH_DIR = 2,
        PATH_LINK = 3,
        PATH_SHARE = 4,  // a UNC path on a Windows host; the host is not asked
    };

    using ListDirDoneSlot = sigc::slot<void, const std::vector<DirEntry> &>;
    using StatDoneSlot = sigc::slot<void, const StatInfo &>;
    using CheckVMDirDoneSlot = sigc::slot<void, bool, utf::string>;
    using NameDoneSlot = sigc::slot<void, utf::string>;
    using PathKindDoneSlot = sigc::slot<void, int>;

    explicit HostFS(Host *host) : mHost(host) {}
    HostFS(const HostFS &) = delete;
    HostFS &operator=(const HostFS &) = delete;
    virtual ~HostFS() = default;

    using WritablePathSlot = sigc::slot<void, bool, const utf::string &, const utf::string &>;
    using ParseFileNameSlot =
        sigc::slot<void, const utf::string &, const utf::string &, const utf::string &>;
    using FreeSpaceSlot = sigc::slot<void, int64, bool>;
    using DiskInfoSlot = sigc::slot<void, const DiskInfo *>;
    // (bytesNeeded, bytesFree)
    using DiskSpaceForCloneSlot = sigc::slot<void, int64, int64>;
    using PartitionsSlot = sigc::slot<void, const std::vector<PartitionInfo> &>;
    using ConfigFileSlot = sigc::slot<void, const utf::string &>;

    sigc::signal<void, const utf::string &> vmDeleted;
    sigc::signal<void, const utf::string &> teamDeleted;

    virtual void Load(const AbortSlot &abort, const DoneSlot &done) = 0;
    // The "displayName" of a configuration file on this machine, "" when there is none.
    virtual utf::string GetConfigFileDisplayName(const utf::string &cfgPath) = 0;
    virtual void GetWritablePath(const utf::string &path, const AbortSlot &abort,
                                 const WritablePathSlot &done) = 0;
    virtual void ListDir(const utf::string &dir, const utf::string &filter,
                         const ListDirDoneSlot &done, const AbortSlot &abort) = 0;
    virtual void MakeDir(const utf::string &dir, const DoneSlot &done, const AbortSlot &abort) = 0;
    virtual void Stat(const utf::string &path, const StatDoneSlot &done,
                      const AbortSlot &abort) = 0;
    virtual void ParseFileName(const utf::string &fileName, const ParseFileNameSlot &done,
                               const AbortSlot &abort) = 0;
    virtual void GetFreeSpace(const utf::string &dir, const AbortSlot &abort,
                              const FreeSpaceSlot &done) = 0;
    virtual void GetDiskInfo(const utf::string &file, VM *vm, const AbortSlot &abort,
                             const DiskInfoSlot &done) = 0;
    virtual void GetDiskSpaceForClone(const utf::string &file, VM *vm, int createType,
                                      const AbortSlot &abort,
                                      const DiskSpaceForCloneSlot &done) = 0;
    virtual void CreateDisk(const utf::string &file, VM *vm, int ctlrType, int adapterType,
                            int64 capacity, bool flat, bool mono, int hwVersion,
                            bool hostAlignedGeometry, DlgMgr *dlgMgr, const DoneSlot &done,
                            const AbortSlot &abort, bool showProgress) = 0;
    virtual void CreateRawDisk(const utf::string &file, int ctlrType, int adapterType,
                               const utf::string &hostdev, int accessType, int hwVersion,
                               const std::vector<PartitionInfo> &partitions, DlgMgr *dlgMgr,
                               const DoneSlot &done, const AbortSlot &abort, bool showProgress) = 0;
    virtual void CloneDisk(const utf::string &file, const utf::string &newFile, VM *vm,
                           DlgMgr *dlgMgr, const AbortSlot &abort, const DoneSlot &done,
                           bool showProgress) = 0;
    virtual void RenameDisk(const utf::string &file, const utf::string &newFile, VM *vm,
                            const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void CreateFloppy(const utf::string &file, const AbortSlot &abort, const DoneSlot &done,
                              int64 sizeInBytes) = 0;
    virtual void UnlinkDisk(const utf::string &file, VM *vm, const AbortSlot &abort,
                            const DoneSlot &done) = 0;
    virtual void ConvertHwVersion(const utf::string &file, int hwVersion, DlgMgr *dlgMgr,
                                  const DoneSlot &done, const AbortSlot &abort) = 0;
    virtual void GetDiskPartitions(const utf::string &hostdev, const PartitionsSlot &done,
                                   const AbortSlot &abort) = 0;
    virtual void ConvertKoruMasterToVM(const utf::string &masterFile, const AbortSlot &abort,
                                       const ConfigFileSlot &done) = 0;
    virtual void SetVMAccess(const utf::string &cfgPath, bool makePrivate, const AbortSlot &abort,
                             const DoneSlot &done) = 0;
    // Emits vmDeleted with cfgPath before done.
    virtual void DeleteVMFiles(const utf::string &cfgPath, const utf::string &exportedKeyCache,
                               const AbortSlot &abort, const DoneSlot &done) = 0;
    // Removes the package of an open managed VM, then the VM through DeleteVMAfterClose.
    virtual void DeleteKoruPackage(const utf::string &cfgPath, const AbortSlot &abort,
                                   const DoneSlot &done) = 0;

    Host *GetHost() const { return mHost; }
    // True, after abort(false, the refusal), when the host is remote: its file system offers
    // no operation that makes, changes or deletes files.
    bool RefuseOnRemoteHost(const AbortSlot &abort) const;
    // "C:\" on a Windows host, "/" elsewhere.
    utf::string GetRootPath() const;
    // Empty except on a Windows host.
    utf::string GetInvalidFileNameChars(bool forPath) const;
    // The override when set, else "ombrix-remotemks" beside the running executable.
    utf::string GetRemoteMKSPath() const;
    void SetRemoteMKSPath(const utf::string &path) { mRemoteMKSPath = path; }
    // Reads the file on this machine, whatever the host; every failure is a warning and false.
    bool IsEncryptedConfigFile(const utf::string &cfgPath) const;

    // done(false, text) for the first entry of dir with a VM-file suffix, else done(true, "");
    // an unreadable dir counts as holding none.
    void CheckVMDir(const utf::string &dir, const CheckVMDirDoneSlot &done);
    // baseName when dir has no entry of that name, else nameFormat with the first free index
    // from startIndex; names compare case-sensitively.
    void FindAvailable(const utf::string &dir, const utf::string &baseName,
                       const utf::string &nameFormat, const NameDoneSlot &done,
                       const AbortSlot &abort, unsigned startIndex);
    // done with a PathKind; a relative path is taken below basePath.
    void ValidateExistence(const utf::string &path, const utf::string &basePath,
                           const PathKindDoneSlot &done, const AbortSlot &abort);

    // Asks unless skipConfirm, then deletes the VM's files once it is closed. A team member
    // goes to its team; a powered-on VM is refused without a question.
    // The refusal of a powered-on VM's deletion, and the question before one (the linked-clone
    // warning when the VM has clones).
    static Error PoweredOnError(VM *vm, const utf::string &cfgPath);
    static utf::string DeletionText(VM *vm, const utf::string &cfgPath);
    void DeleteVM(const utf::string &cfgPath, DlgMgr *dlgMgr, bool skipConfirm,
                  const AbortSlot &abort, const DoneSlot &done);
    void DeleteVM(const utf::string &cfgPath, const utf::string &exportedKeyCache, DlgMgr *dlgMgr,
                  bool skipConfirm, const AbortSlot &abort, const DoneSlot &done);
    void DeleteVMAfterClose(const utf::string &cfgPath, const utf::string &exportedKeyCache,
                            const AbortSlot &abort, const DoneSlot &done);
    void DeleteKoruVM(const utf::string &cfgPath, DlgMgr *dlgMgr, bool skipConfirm,
                      const AbortSlot &abort, const DoneSlot &done);
    void DeleteKoruVMStep(const utf::string &cfgPath, bool confirmed, DlgMgr *dlgMgr,
                          const AbortSlot &abort, const DoneSlot &done);

    // Asks whether to delete the open team alone or with its members, unless skipConfirm,
    // which deletes the team alone. A powered-on team is refused without a question.
    void DeleteTeam(const utf::string &teamPath, DlgMgr *dlgMgr, bool skipConfirm,
                    const AbortSlot &abort, const DoneSlot &done);
    // Closes the team, waits for the members to close when they go too, then deletes the
    // team's files; done runs before teamDeleted. A failed job opens the team again before
    // abort.
    void DeleteTeamNow(const utf::string &teamPath, bool deleteVMs, const AbortSlot &abort,
                       const DoneSlot &done);

protected:
    // One team deletion, from DeleteTeamNow until its job has ended.
    struct TeamDeletion {
        ~TeamDeletion();
        int remaining = 1;                      // members still to close before the job starts
        QuibHandle teamHandle = 0;              // one reference of our own
        castrel::Callback *listener = nullptr;  // deletes itself when the job ends
        int options = 0;
        std::vector<VM *> retainedVMs;  // one use each, given back when the job ends
        utf::string path;
        DlgMgr *dlgMgr = nullptr;  // the team's, for opening it again after a failure
        DoneSlot done;
    };

    // The refusal for a VM that is not open (any more) when its deletion needs it.
    static Error ClosedVMError(const utf::string &cfgPath);

private:
    // The question before a deletion; accepting runs next.
    void ConfirmDeletion(const utf::string &text, DlgMgr *dlgMgr, const AbortSlot &abort,
                         const DoneSlot &next);
    void OnCheckVMDirListed(const std::vector<DirEntry> &entries, const CheckVMDirDoneSlot &done);
    void OnFindAvailableListed(const std::vector<DirEntry> &entries, const utf::string &baseName,
                               const utf::string &nameFormat, const NameDoneSlot &done,
                               const AbortSlot &abort, unsigned startIndex);
    void OnValidateExistenceStat(const StatInfo &info, const PathKindDoneSlot &done,
                                 const AbortSlot &abort);
    void OnValidateExistenceStatFailed(bool cancelled, const Error &error,
                                       const PathKindDoneSlot &done);
    bool IsWindowsHost() const;

    // Null after abort(false, error) for a team the team manager has not open.
    static Team *FindOpenTeam(const utf::string &teamPath, const AbortSlot &abort);
    void AskDeleteTeamMembers(Team *team, const utf::string &teamPath, const utf::string &text,
                              DlgMgr *dlgMgr, const AbortSlot &abort, const DoneSlot &done);
    int OnDeleteTeamAnswer(DlgQuestion *question, utf::string teamPath, AbortSlot abort,
                           DoneSlot done);
    void OnTeamMemberClosed(TeamDeletion *deletion, AbortSlot abort);
    void StartTeamDeleteJob(TeamDeletion *deletion, AbortSlot abort);
    void OnTeamDeleteJobDone(TeamDeletion *deletion);
    void FinishTeamDeletion(TeamDeletion *deletion);
    void OnTeamDeleteJobFailed(bool cancelled, const Error &error, TeamDeletion *deletion,
                               AbortSlot abort);
    void FailTeamDeletion(TeamDeletion *deletion, bool cancelled, castrel::Error error,
                          AbortSlot abort);
    // Gives back the retained VMs and frees the record.
    void EndTeamDeletion(TeamDeletion *deletion);

    Host *mHost;
    utf::string mRemoteMKSPath;
    std::list<std::unique_ptr<TeamDeletion>> mTeamDeletions;
};

}  // namespace cui
