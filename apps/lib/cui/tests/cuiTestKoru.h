// A managed-VM aspect for tests: every operation answers empty or completes at once; a test
// overrides what it needs.
#pragma once

#include "cuiVMKoru.h"

namespace ombrix::test {

class TestKoruBase : public cui::VMKoru {
public:
    void EnableKoru(bool, const cui::AbortSlot &, const cui::DoneSlot &done) override { done(); }
    cui::policy::MVMTPolicySet *GetPolicySet() override { return nullptr; }
    cui::policy::PkgSettings *GetPkgSettings() override { return nullptr; }
    bool GetUseServer() override { return false; }
    utf::string GetServerHostname() override { return utf::string(); }
    unsigned GetServerPort() override { return 443; }
    cui::KORUServer *GetServer() override { return nullptr; }
    void RegisterWithServer(cui::KORUServer *, const cui::AbortSlot &,
                            const cui::DoneSlot &done) override
    {
        done();
    }
    void LeaveServer(const cui::AbortSlot &, const cui::DoneSlot &done) override { done(); }
    void WatchForServer() override {}
    void ConnectToServer(bool, const cui::AbortSlot &, const cui::DoneSlot &done) override
    {
        done();
    }
    int GetConnectionState() override { return 0; }
    bool GetNeedsPublish() override { return false; }
    void SetNeedsPublish(bool, const cui::AbortSlot &, const cui::DoneSlot &done) override
    {
        done();
    }
    void PublishPolicies(const cui::AbortSlot &, const cui::DoneSlot &done) override { done(); }
    std::vector<cui::Package *> GetPackages() override { return {}; }
    cui::Package *GetPackage(const utf::string &) override { return nullptr; }
    void SaveDevicePolicy(const cui::AbortSlot &, const cui::DoneSlot &done) override { done(); }
    void SyncNameWithServer(const cui::AbortSlot &, const cui::DoneSlot &done) override { done(); }
    void CheckMissingFiles(const cui::AbortSlot &, const MissingFilesSlot &done) override
    {
        done({});
    }
    void CheckGuestToolsVersion(const cui::AbortSlot &, const BoolSlot &done) override
    {
        done(true);
    }
    bool IsTemplateReady() override { return true; }
    bool CanFullClone() override { return true; }
    bool CanLinkedClone() override { return true; }
    void CloneKORUSettings(const cui::WeakPtr<cui::VM> &, const utf::string &,
                           const cui::AbortSlot &, const cui::DoneSlot &done) override
    {
        done();
    }
};

}  // namespace ombrix::test
