// The managed-VM aspect of a VM of the local host services, read from its DUDO tree. It
// watches nothing: getters read DUDO on each call, and only the needsPublish flag is cached
// (read at construction, changed afterwards only by SetNeedsPublish).
#pragma once

#include <list>
#include <memory>

#include "cuiDiskInfo.h"
#include "cuiVMKoru.h"
#include "cuiWeakPtr.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class VM;
namespace policy {
class ScriptBackend;
}
namespace vmdevice {
class Device;
class DeviceListBase;
}  // namespace vmdevice

class VMKoruDUDO : public VMKoru {
public:
    // Called by the VM's constructor only; throws dudo::Error when "needsPublish/" cannot
    // be read.
    VMKoruDUDO(VM *vm, const dudo::Ctx &vmCtx, const utf::string &vmPath);
    // Releases an adopted session, and one handed to a policy load still under way; a clone
    // of this template still under way ends with abort (cancelled).
    ~VMKoruDUDO() override;

    void EnableKoru(bool enable, const AbortSlot &abort, const DoneSlot &done) override;
    policy::MVMTPolicySet *GetPolicySet() override;
    policy::PkgSettings *GetPkgSettings() override;
    bool GetUseServer() override;
    utf::string GetServerHostname() override;
    unsigned GetServerPort() override;
    KORUServer *GetServer() override;
    void RegisterWithServer(KORUServer *server, const AbortSlot &abort,
                            const DoneSlot &done) override;
    void LeaveServer(const AbortSlot &abort, const DoneSlot &done) override;
    void WatchForServer() override;
    void ConnectToServer(bool interactive, const AbortSlot &abort, const DoneSlot &done) override;
    int GetConnectionState() override { return mConnectionState; }
    bool GetNeedsPublish() override { return mNeedsPublish; }
    void SetNeedsPublish(bool value, const AbortSlot &abort, const DoneSlot &done) override;
    void PublishPolicies(const AbortSlot &abort, const DoneSlot &done) override;
    std::vector<Package *> GetPackages() override;
    Package *GetPackage(const utf::string &packageId) override;
    void SaveDevicePolicy(const AbortSlot &abort, const DoneSlot &done) override;
    void SyncNameWithServer(const AbortSlot &abort, const DoneSlot &done) override;
    void CheckMissingFiles(const AbortSlot &abort, const MissingFilesSlot &done) override;
    void CheckGuestToolsVersion(const AbortSlot &abort, const BoolSlot &done) override;
    bool IsTemplateReady() override;
    bool CanFullClone() override;
    bool CanLinkedClone() override;
    void CloneKORUSettings(const WeakPtr<VM> &templateVM, const utf::string &clonePath,
                           const AbortSlot &abort, const DoneSlot &done) override;

    // Copies the server's certificate into "KORU Resources/koru.crt" beside the VM's
    // configuration, replacing whatever is there (a link included) without following it.
    static bool CopyCertFile(const utf::string &certPath, const utf::string &cfgPath);

private:
    // A new command of the VM's "cmd/##/" array with abort on its error signal.
    dudoLayout::rpc::Cmd NewCmd(const char *op, const AbortSlot &abort);
    void SetConnectionState(int state);
    // The policy set and the package settings read again from DUDO.
    void ReloadPolicies();
    void ReleaseServer(KORUServer *server);
    void RefuseNotConnected(const AbortSlot &abort);

    void OnEnableKoruDone(bool enable, const AbortSlot &abort, const DoneSlot &done);
    void OnRegisterDone(KORUServer *server, const AbortSlot &abort, const DoneSlot &done);
    void OnServerHeaderWritten(KORUServer *server, const DoneSlot &done);
    void OnLeaveServerDone(const DoneSlot &done);
    void OnConnectFailed(bool cancelled, const Error &error, const AbortSlot &abort);
    void LoadPolicySet(KORUServer *server, bool opened, const WeakPtr<VM> &vm,
                       const AbortSlot &abort, const DoneSlot &done);
    void OnLoadPolicySetFailed(const dudo::Error &error, KORUServer *server,
                               const AbortSlot &abort);
    void OnLoadPolicySetDone(const WeakPtr<VM> &vm, KORUServer *server, const DoneSlot &done,
                             const AbortSlot &abort);
    void OnServerConnected(const utf::string &key, const WeakPtr<VM> &vm);
    void OnNeedsPublishSet(bool value, const DoneSlot &done);
    void PublishPoliciesStep(const WeakPtr<VM> &vm, const AbortSlot &abort, const DoneSlot &done,
                             bool saveFirst);

    utf::string mPath;
    dudo::Ctx mCtx;
    VM *mVM;
    bool mNeedsPublish;
    policy::MVMTPolicySet *mPolicySet;
    KORUServer *mServer;
    int mConnectionState;
    sigc::connection mServerWatch;
    // The session handed to a policy load under way, not yet adopted.
    KORUServer *mLoadingServer = nullptr;

    // packages
    // A package object for the record element at the absolute path, managed when the server
    // knows its id; nullptr, with a warning, for a record whose fields do not read.
    Package *NewPackage(const utf::string &elementPath, const utf::string &packageId);
    // A record given an id: found again by its name and creation time.
    struct AssignedId {
        utf::string name;
        uint64 createTime;
        utf::string id;
    };
    // Gives the packages without an id a fresh one, stored in the object and, by one request,
    // in its record; only once per aspect unless forced.
    void AssignPackageIds(VM *vm, const std::vector<Package *> &packages, bool force);
    // The request that writes the ids; its retry runs it again from the records alone.
    void RequestPackageIds(const std::vector<AssignedId> &ids);
    bool mPackageIdsAssigned = false;

    // missing files and guest tools
    using MissingFiles = std::list<utf::string>;
    void OnCheckMissingFilesDone(dudoLayout::rpc::CmdImpl::Ref cmd, const AbortSlot &abort,
                                 const MissingFilesSlot &done);
    // Whether the file exists; a missing one is added to missing. A relative path is taken
    // below the VM's folder.
    bool CheckFileExists(const utf::string &path, MissingFiles &missing);
    void CheckScriptFiles(const policy::ScriptBackend *script, const char *windowsName,
                          const char *linuxName, MissingFiles &missing);
    void CheckDeviceFiles(const std::vector<vmdevice::Device *> &devices, MissingFiles &missing);
    void CheckControllerFiles(const vmdevice::DeviceListBase &controllers, MissingFiles &missing);
    void CollectDeviceFiles(MissingFiles &missing);
    void CollectDiskToolsVersion(std::list<utf::string> disks, int highest,
                                 const AbortSlot &abort, const BoolSlot &done);
    void OnDiskToolsVersion(const DiskInfo *info, const std::list<utf::string> &disks,
                            int highest, const AbortSlot &abort, const BoolSlot &done);

    // cloning
    // One clone under way: it ends once, through the caller's abort or done.
    struct CloneRun;
    using CloneRunRef = std::shared_ptr<CloneRun>;
    void OnCloneVMOpened(VM *clone, bool, const WeakPtr<VM> &templateVM, const CloneRunRef &run);
    void OnCloneKORUSettingsDone(const WeakPtr<VM> &clone, const WeakPtr<VM> &templateVM,
                                 int step, const CloneRunRef &run);
    void EnableKoruOnClone(VM *templateVM, VM *clone, const AbortSlot &abort,
                           const DoneSlot &done);
    void RegisterCloneWithServer(VM *clone, const AbortSlot &abort, const DoneSlot &done);
    void CopyAccessList(VM *templateVM, VM *clone, const AbortSlot &abort, const DoneSlot &done);
    void PackageResources(VM *templateVM, VM *clone, const AbortSlot &abort,
                          const DoneSlot &done);
    // Puts "KORU Resources-update" in place of the clone's "KORU Resources".
    void SwapCloneResources(VM *clone, const AbortSlot &abort, const DoneSlot &done);
    // Ends every clone under way with abort (cancelled): the aspect goes.
    void AbortCloneRuns();
    std::list<CloneRunRef> mCloneRuns;
    // Owns the package settings, made on first use.
    struct PkgSettingsHolder {
        ~PkgSettingsHolder();
        policy::PkgSettings *settings = nullptr;
    };
    PkgSettingsHolder mPkgSettings;
};

}  // namespace cui
