// The managed-VM aspect of a local VM: the VM as a managed-VM template, with its policy set
// and package settings, its link to a management server, its package records and the
// operations the host services run for a template. A VM on a remote server has none.
#pragma once

#include <list>
#include <vector>

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "utfString.h"

namespace cui {

class KORUServer;
class Package;
class VM;
template <typename T>
class WeakPtr;

namespace policy {
class MVMTPolicySet;
class PkgSettings;
}  // namespace policy

class VMKoru : public sigc::trackable {
public:
    using MissingFilesSlot = sigc::slot<void, const std::list<utf::string> &>;
    using BoolSlot = sigc::slot<void, bool>;

    VMKoru();
    virtual ~VMKoru();

    // Emitted by package creation when it has written a package record; never by this class.
    sigc::signal<void> packagesChanged;
    sigc::signal<void> policySetChanged;
    sigc::signal<void> pkgSettingsChanged;
    sigc::signal<void> serverChanged;
    sigc::signal<void> connectionStateChanged;
    sigc::signal<void> needsPublishChanged;

    virtual void EnableKoru(bool enable, const AbortSlot &abort, const DoneSlot &done) = 0;
    // Created on first use; valid as long as the aspect, never deleted by the caller.
    virtual policy::MVMTPolicySet *GetPolicySet() = 0;
    virtual policy::PkgSettings *GetPkgSettings() = 0;
    // "mvmt/policy/policyState/val/header/policyServer/useServer/".
    virtual bool GetUseServer() = 0;
    virtual utf::string GetServerHostname() = 0;
    virtual unsigned GetServerPort() = 0;
    // The adopted session, or null when the template uses no server or none is adopted.
    virtual KORUServer *GetServer() = 0;
    virtual void RegisterWithServer(KORUServer *server, const AbortSlot &abort,
                                    const DoneSlot &done) = 0;
    virtual void LeaveServer(const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void WatchForServer() = 0;
    virtual void ConnectToServer(bool interactive, const AbortSlot &abort,
                                 const DoneSlot &done) = 0;
    // 0 to 3.
    virtual int GetConnectionState() = 0;
    virtual bool GetNeedsPublish() = 0;
    virtual void SetNeedsPublish(bool value, const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void PublishPolicies(const AbortSlot &abort, const DoneSlot &done) = 0;
    // By creation time.
    virtual std::vector<Package *> GetPackages() = 0;
    virtual Package *GetPackage(const utf::string &packageId) = 0;
    virtual void SaveDevicePolicy(const AbortSlot &abort, const DoneSlot &done) = 0;
    // Sets the template's name on the server.
    virtual void SyncNameWithServer(const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void CheckMissingFiles(const AbortSlot &abort, const MissingFilesSlot &done) = 0;
    virtual void CheckGuestToolsVersion(const AbortSlot &abort, const BoolSlot &done) = 0;
    virtual bool IsTemplateReady() = 0;
    virtual bool CanFullClone() = 0;
    virtual bool CanLinkedClone() = 0;
    virtual void CloneKORUSettings(const WeakPtr<VM> &templateVM, const utf::string &clonePath,
                                   const AbortSlot &abort, const DoneSlot &done) = 0;
};

}  // namespace cui
