// The managed-VM aspect of a VM of the local host services, read from its DUDO tree.
#pragma once

#include "cuiVMKoru.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class VM;

class VMKoruDUDO : public VMKoru {
public:
    VMKoruDUDO(VM *vm, const dudo::Ctx &vmCtx, const utf::string &vmPath);
    ~VMKoruDUDO() override;

    // The operations below that the management-server, package and clone code provides
    // refuse with a clear error (or answer empty) until that code is in place.
    void EnableKoru(bool enable, const AbortSlot &abort, const DoneSlot &done) override;
    policy::MVMTPolicySet *GetPolicySet() override { return nullptr; }
    policy::PkgSettings *GetPkgSettings() override;
    bool GetUseServer() override;
    utf::string GetServerHostname() override;
    unsigned GetServerPort() override;
    // No registry of server sessions runs yet: null.
    KORUServer *GetServer() override { return nullptr; }
    void RegisterWithServer(KORUServer *server, const AbortSlot &abort,
                            const DoneSlot &done) override;
    void LeaveServer(const AbortSlot &abort, const DoneSlot &done) override;
    // Nothing while no registry of server sessions runs.
    void WatchForServer() override {}
    void ConnectToServer(bool interactive, const AbortSlot &abort, const DoneSlot &done) override;
    int GetConnectionState() override { return 0; }
    bool GetNeedsPublish() override { return false; }
    void SetNeedsPublish(bool value, const AbortSlot &abort, const DoneSlot &done) override;
    void PublishPolicies(const AbortSlot &abort, const DoneSlot &done) override;
    std::vector<Package *> GetPackages() override;
    Package *GetPackage(const utf::string &packageId) override;
    void SaveDevicePolicy(const AbortSlot &abort, const DoneSlot &done) override;
    void SyncNameWithServer(const AbortSlot &abort, const DoneSlot &done) override;
    void CheckMissingFiles(const AbortSlot &abort, const MissingFilesSlot &done) override;
    void CheckGuestToolsVersion(const AbortSlot &abort, const BoolSlot &done) override;
    bool IsTemplateReady() override { return false; }
    bool CanFullClone() override { return false; }
    bool CanLinkedClone() override { return false; }
    void CloneKORUSettings(const WeakPtr<VM> &templateVM, const utf::string &clonePath,
                           const AbortSlot &abort, const DoneSlot &done) override;

private:
    bool ReadFlag(const char *path);
    void Refuse(const AbortSlot &abort);

    VM *mVM;
    dudo::Ctx mCtx;
    utf::string mVMPath;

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
