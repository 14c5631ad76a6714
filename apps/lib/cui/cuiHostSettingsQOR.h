// A remote server offers no host-wide settings: only the tools upgrade policy has an answer;
// every other operation is a programming error for a remote host.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiHostSettings.h"

#include <glibmm/object.h>

namespace cui {

class HostSettingsQOR : public HostSettings {
public:
    HostSettingsQOR(Host *host, const Glib::RefPtr<Glib::Object> &hostSystem)
        : HostSettings(host), mHostSystem(hostSystem)
    {
    }

    void SetDefaultVMPath(const utf::string &, const AbortSlot &, const DoneSlot &) override;
    utf::string GetDefaultVMPath() override;
    bool GetAutoStartEnabled() override;
    void SetMemoryLimit(int, int, const AbortSlot &, const DoneSlot &) override;
    void GetMemoryLimit(int *, int *, int *, int *, int *) override;
    void SetSnapshotLazy(bool, bool, const AbortSlot &, const DoneSlot &) override;
    bool GetSnapshotLazySave() override;
    bool GetSnapshotLazyRestore() override;
    int GetAutorun() override;
    void SetAutorun(int, const AbortSlot &, const DoneSlot &) override;
    void GetPriority(int *, int *) override;
    void SetPriority(int, int, const AbortSlot &, const DoneSlot &) override;
    void SetSSLEnabled(bool, const AbortSlot &, const DoneSlot &) override;
    bool GetSSLEnabled() override;
    // "useGlobal".
    int GetToolsUpgradePolicy() override { return 2; }
    void SetToolsUpgradePolicy(int) override;
    utf::string GetComponentDownloadServer() override;
    int GetComponentDownloadPermission() override;

private:
    [[maybe_unused]] Glib::RefPtr<Glib::Object> mHostSystem;
};

}  // namespace cui
