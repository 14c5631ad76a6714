// The list of the VMs of a remote server, read through the connection's session: each VM's
// identifier, name, configuration path and power state. On servers that speak API 2.5 a
// container view follows the server's changes; older servers are read once per Load.
#pragma once

#include <sigc++/sigc++.h>

#include <vector>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiError.h"
#include "libgmorel.h"
#include "utfString.h"

#include <glibmm/object.h>

namespace gmorel {
class Listener;
}

namespace cui {

class VMList : public sigc::trackable {
public:
    virtual ~VMList() = default;
    // Starts reading the list.
    virtual void Load() = 0;
    // Registers the VM of a configuration file on the server; the list follows through the
    // server's change.
    virtual void RegisterVM(const utf::string &cfgPath, const AbortSlot &abort,
                            const DoneSlot &done) = 0;
    virtual int GetCount() = 0;
    virtual utf::string GetId(int index) = 0;
    virtual utf::string GetName(int index) = 0;
    virtual utf::string GetConfigPath(int index) = 0;
    // 1 powered on, 2 powered off, 3 suspended.
    virtual int GetPowerState(int index) = 0;
    virtual bool HasLiveUpdates() = 0;

    // The entries are about to be replaced.
    sigc::signal<void> changing;
    // The entries have been replaced and their properties are readable.
    sigc::signal<void> changed;
    sigc::signal<void> third;
    // Reading failed; the entries read so far stay.
    sigc::signal<void, bool, const Error &> aborted;
};

class VMListQOR : public VMList {
public:
    // The session is not owned.
    explicit VMListQOR(GmorelSession *session);
    ~VMListQOR() override;

    void Load() override;
    void RegisterVM(const utf::string &cfgPath, const AbortSlot &abort,
                    const DoneSlot &done) override;
    int GetCount() override { return int(mVMs.size()); }
    // Indexes outside the list read as empty or powered off.
    utf::string GetId(int index) override;
    utf::string GetName(int index) override;
    utf::string GetConfigPath(int index) override;
    int GetPowerState(int index) override;
    bool HasLiveUpdates() override;

private:
    GObject *At(int index) const;
    void LoadView(GObject *content);
    void LoadOnce(GObject *content);
    // A new listener whose abort goes to OnAbort.
    gmorel::Listener *NewListener();
    void OnViewCreated(gmorel::Listener *listener);
    void OnViewLoaded();
    void OnViewChanged();
    void OnRetrieved(gmorel::Listener *listener);
    void OnAbort(bool cancelled, const Error &error);

    GmorelSession *mSession;
    Glib::RefPtr<Glib::Object> mView;
    std::vector<Glib::RefPtr<Glib::Object>> mVMs;
    Error mAbortError;
    sigc::connection mViewWatch;
};

}  // namespace cui
