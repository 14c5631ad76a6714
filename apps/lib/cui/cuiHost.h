// One host of the UI model, the local machine or a remote server, with its four aspects
// (guest-OS table, file system, information, settings) and its path syntax.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiError.h"
#include "cuiSlotChain.h"
#include "utfString.h"
#include "vm_basic_types.h"

#include <glib-object.h>
#include <glibmm/object.h>
#include <sigc++/sigc++.h>

namespace gmorel {
class Listener;
}

namespace cui {

class Cnx;
class FilePath;
namespace progress {
class ProgressMgr;
}
class GuestOSTable;
class HostFS;
class HostInfo;
class HostSettings;

class Host : public sigc::trackable {
public:
    struct Params {
        Cnx *cnx = nullptr;
        // Null for the local machine.
        GObject *hostSystem = nullptr;
        GObject *session = nullptr;
    };

    explicit Host(const Params *params);
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;
    virtual ~Host();

    // A new, empty progress manager; the caller owns it.
    virtual progress::ProgressMgr *CreateProgressMgr();
    // Made by CreateProgressMgr on the first call.
    progress::ProgressMgr *GetProgressMgr();

    GuestOSTable *GetGuestOSTable() { return mGuestOSTable; }
    const GuestOSTable *GetGuestOSTable() const { return mGuestOSTable; }
    HostFS *GetHostFS() { return mHostFS; }
    const HostFS *GetHostFS() const { return mHostFS; }
    HostInfo *GetHostInfo() { return mHostInfo; }
    const HostInfo *GetHostInfo() const { return mHostInfo; }
    HostSettings *GetHostSettings() { return mHostSettings; }
    const HostSettings *GetHostSettings() const { return mHostSettings; }
    FilePath *GetFilePath() const { return mFilePath; }
    Cnx *GetCnx() const { return mCnx; }
    // Empty for a remote host.
    utf::string GetDUDOPath() const;
    // A new reference to the default configuration option loaded from a server, or empty.
    Glib::RefPtr<Glib::Object> GetServiceObject() const { return mConfigOption; }

    // Loads the guest-OS table, the file system and the information, in that order; a remote
    // host first fetches its default configuration options from the server.
    void LoadConfigOptions(const AbortSlot &abort, const DoneSlot &done);
    void DeleteSelf();
    // The recovery key of the managed VM at vmPath: a key pair written into keyDir. The
    // password is wiped once it is in the command.
    void CreateRecoveryKey(const utf::string &vmPath, const utf::string &keyName,
                           const utf::string &keyDir, utf::string password, const AbortSlot &abort,
                           const DoneSlot &done);
    // The hidden sample VM on this host (cuiSampleVM.h); done gets its configuration path.
    void CreateEasterEggVM(const utf::string &extension, const AbortSlot &abort,
                           const sigc::slot<void, const utf::string &> &done);

    sigc::signal<void> destroyed;

protected:
    // Once, at the start of the most derived destructor.
    void EmitDestroyed();

private:
    void MakeRemoteAspects();
    void MakeLocalAspects();
    void MakeFilePath();
    void AppendLoadSteps();
    // Steps of a remote host's load, each started by the previous call's success.
    void LoadRemoteObject(GObject *object, const sigc::slot<void> &next, const AbortSlot &abort);
    void OnParentLoaded(Glib::RefPtr<Glib::Object> parent, AbortSlot abort, DoneSlot done);
    void OnBrowserLoaded(Glib::RefPtr<Glib::Object> browser, AbortSlot abort, DoneSlot done);
    void OnConfigOptionQueried(gmorel::Listener *query, AbortSlot abort, DoneSlot done);
    // Forwards a failure of one of this host's calls while the host lives.
    void ForwardAbort(bool cancelled, const Error &error, AbortSlot abort);

    utf::string mPath;
    Glib::RefPtr<Glib::Object> mHostSystem;
    Glib::RefPtr<Glib::Object> mConfigOption;
    GObject *mSession = nullptr;
    Cnx *mCnx;
    GuestOSTable *mGuestOSTable = nullptr;
    HostFS *mHostFS = nullptr;
    HostInfo *mHostInfo = nullptr;
    HostSettings *mHostSettings = nullptr;
    FilePath *mFilePath = nullptr;
    progress::ProgressMgr *mProgressMgr = nullptr;
    SlotChain mLoadChain{false};
};

}  // namespace cui
