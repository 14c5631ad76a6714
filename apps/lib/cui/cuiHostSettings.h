// The host-wide settings that apply to all VMs of a host. Setters take an abort slot A and a
// done slot D, in that order.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "utfString.h"

namespace cui {

class Host;

class HostSettings : public sigc::trackable {
public:
    explicit HostSettings(Host *host) : mHost(host) {}
    HostSettings(const HostSettings &) = delete;
    HostSettings &operator=(const HostSettings &) = delete;
    virtual ~HostSettings() = default;

    virtual void SetDefaultVMPath(const utf::string &path, const AbortSlot &abort,
                                  const DoneSlot &done) = 0;
    virtual utf::string GetDefaultVMPath() = 0;
    virtual bool GetAutoStartEnabled() = 0;
    virtual void SetMemoryLimit(int limitMb, int minVmMemPct, const AbortSlot &abort,
                                const DoneSlot &done) = 0;
    // Each pointer may be null.
    virtual void GetMemoryLimit(int *memorySizeMb, int *limitMb, int *minVmMemPct, int *hostLimitMb,
                                int *vmLimitMb) = 0;
    virtual void SetSnapshotLazy(bool lazySave, bool lazyRestore, const AbortSlot &abort,
                                 const DoneSlot &done) = 0;
    virtual bool GetSnapshotLazySave() = 0;
    virtual bool GetSnapshotLazyRestore() = 0;
    // 0 not set, 1 on, 2 off.
    virtual int GetAutorun() = 0;
    virtual void SetAutorun(int value, const AbortSlot &abort, const DoneSlot &done) = 0;
    // Each pointer may be null.
    virtual void GetPriority(int *grabbed, int *ungrabbed) = 0;
    virtual void SetPriority(int grabbed, int ungrabbed, const AbortSlot &abort,
                             const DoneSlot &done) = 0;
    virtual void SetSSLEnabled(bool enabled, const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual bool GetSSLEnabled() = 0;
    virtual int GetToolsUpgradePolicy() = 0;
    // The outcome is not reported.
    virtual void SetToolsUpgradePolicy(int policy) = 0;
    virtual utf::string GetComponentDownloadServer() = 0;
    // 0 allow, 1 ask, 2 deny.
    virtual int GetComponentDownloadPermission() = 0;

    Host *GetHost() const { return mHost; }

    sigc::signal<void> snapshotChanged;
    sigc::signal<void> autorunChanged;
    sigc::signal<void> priorityChanged;
    // No back-end emits it.
    sigc::signal<void> fourthChanged;
    sigc::signal<void> toolsUpgradePolicyChanged;

private:
    Host *mHost;
};

}  // namespace cui
