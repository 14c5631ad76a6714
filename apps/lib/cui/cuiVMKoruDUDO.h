// The managed-VM aspect of a VM of the local host services, read from its DUDO tree. It
// watches nothing: getters read DUDO on each call, and only the needsPublish flag is cached
// (read at construction, changed afterwards only by SetNeedsPublish).
#pragma once

#include "cuiVMKoru.h"
#include "cuiWeakPtr.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class VM;

class VMKoruDUDO : public VMKoru {
public:
    // Called by the VM's constructor only; throws dudo::Error when "needsPublish/" cannot
    // be read.
    VMKoruDUDO(VM *vm, const dudo::Ctx &vmCtx, const utf::string &vmPath);
    // Releases an adopted session, and one handed to a policy load still under way.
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
    // The operations whose code is not in place yet.
    void Refuse(const AbortSlot &abort);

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
    // knows its id.
    Package *NewPackage(const utf::string &elementPath, const utf::string &packageId);
    // Owns the package settings, made on first use.
    struct PkgSettingsHolder {
        ~PkgSettingsHolder();
        policy::PkgSettings *settings = nullptr;
    };
    PkgSettingsHolder mPkgSettings;
};

}  // namespace cui
