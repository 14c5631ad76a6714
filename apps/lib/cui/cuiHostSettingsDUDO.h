// Host settings of a host reached through DUDO: read from the host tree's "settingsState/",
// changed by requests the host services carry out. The local host's default VM folder is a
// user preference.
#pragma once

#include "cuiHostSettings.h"
#include "dudoLayoutReq.h"
#include "dudoProxy.h"

#include <functional>

namespace cui {

class HostSettingsDUDO : public HostSettings {
public:
    // path: the host's DUDO path, ending in "/".
    HostSettingsDUDO(Host *host, const utf::string &path);
    ~HostSettingsDUDO() override;

    void SetDefaultVMPath(const utf::string &path, const AbortSlot &abort,
                          const DoneSlot &done) override;
    utf::string GetDefaultVMPath() override;
    bool GetAutoStartEnabled() override;
    void SetMemoryLimit(int limitMb, int minVmMemPct, const AbortSlot &abort,
                        const DoneSlot &done) override;
    void GetMemoryLimit(int *memorySizeMb, int *limitMb, int *minVmMemPct, int *hostLimitMb,
                        int *vmLimitMb) override;
    void SetSnapshotLazy(bool lazySave, bool lazyRestore, const AbortSlot &abort,
                         const DoneSlot &done) override;
    bool GetSnapshotLazySave() override;
    bool GetSnapshotLazyRestore() override;
    int GetAutorun() override;
    void SetAutorun(int value, const AbortSlot &abort, const DoneSlot &done) override;
    void GetPriority(int *grabbed, int *ungrabbed) override;
    void SetPriority(int grabbed, int ungrabbed, const AbortSlot &abort,
                     const DoneSlot &done) override;
    void SetSSLEnabled(bool enabled, const AbortSlot &abort, const DoneSlot &done) override;
    bool GetSSLEnabled() override;
    int GetToolsUpgradePolicy() override;
    void SetToolsUpgradePolicy(int policy) override;
    utf::string GetComponentDownloadServer() override;
    int GetComponentDownloadPermission() override;

private:
    bool IsLocal() const;
    // The node's text; a failed read stops the process.
    utf::string Read(const utf::string &key);
    bool ReadBool(const utf::string &key);
    int ReadInt(const utf::string &key);
    void Watch(const char *key, sigc::signal<void> &changed);
    // The request's values are written by fill; reissue runs when it must be sent again.
    void Send(const utf::string &arrayPath, const std::function<void(dudoLayout::rpc::Req &)> &fill,
              const AbortSlot &abort, const DoneSlot &done, const sigc::slot<void> &reissue);

    dudo::Ctx mCtx;
    utf::string mPath;
};

}  // namespace cui
