// Folder sharing between the host and the guest of one VM: the configured folders and flags
// read from the VM's tree, the sharing state, the run-time switch through the automation API,
// and the translation between host paths and "x-ombrix-share" URIs. Every query reads the tree
// afresh; nothing is written to it here. Main thread only.
#pragma once

#include <sigc++/sigc++.h>

#include <deque>
#include <list>
#include <string>

#include "cuiError.h"
#include "cuiVMEditable.h"
#include "cuiWeakPtr.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class VM;

class SharedFolderMgr : public sigc::trackable {
public:
    using ContinueSlot = sigc::slot<void, const AbortSlot &>;

    explicit SharedFolderMgr(VM *vm);
    ~SharedFolderMgr();
    SharedFolderMgr(const SharedFolderMgr &) = delete;
    SharedFolderMgr &operator=(const SharedFolderMgr &) = delete;

    bool IsEnabledAtRunTime();
    bool IsEnabledInConfig();
    bool GetLinkRootShare();
    bool GetMapRootShare();
    // The present folders, in the order of the configuration's list.
    std::list<SharedFolder> GetSharedFolders();
    std::list<SharedFolderMapping> GetShellFolderMappings();
    // "disabled", "alwaysEnabled" or "onetimeEnabled".
    utf::string GetEnabledState();
    // Only a powered-on VM is switched: on for any state other than "disabled".
    void SetEnabledState(const utf::string &state);
    // Starts no job when the guest already has the wanted state or the VM has no handle;
    // a failure is shown through the VM's dialog manager.
    void SetEnabledAtRunTime(bool enable);
    // Stores "disabled" in the VM's configuration through an editable of its own.
    void DisableSharing(const AbortSlot &abort, const DoneSlot &done);
    void RememberFolderStates(VMEditable *editable);
    void SetNotificationTexts(const utf::string &title, const utf::string &detail);
    const utf::string &GetNotificationTitle() const { return mNoticeTitle; }
    const utf::string &GetNotificationDetail() const { return mNoticeDetail; }
    // Appends each path's URI, or the path itself when no enabled, accessible folder holds it.
    void MapHostPaths(const std::deque<utf::string> &paths, std::deque<utf::string> &uris,
                      std::deque<utf::string> &unshared);
    // "" unless the URI names an enabled, readable folder and a path that, links resolved,
    // stays inside it.
    utf::string GetHostPathFromURI(const utf::string &uri);
    // The folder name and the path inside the folder ("" for the folder itself) of a share
    // URI, unescaped; false for any other form or scheme, a bad escape or an escaped NUL.
    static bool SplitShareURI(const utf::string &uri, std::string *shareName, std::string *rest);
    static utf::string MakeShareURI(const utf::string &path, const SharedFolder &folder);
    // The first enabled folder with the most access that holds path strictly below its host
    // path; null when none does.
    static const SharedFolder *FindFolderForPath(const utf::string &path,
                                                 const std::list<SharedFolder> &folders);
    void PrePowerOn(const AbortSlot &abort, const ContinueSlot &next);
    void PrePowerOff(const AbortSlot &abort, const ContinueSlot &next);

private:
    VM *GetVM() const { return DerefOrThrow(mVM); }
    void OnEnableAtRunTimeError(bool cancelled, const Error &error);

    WeakPtr<VM> mVM;
    dudo::Ctx mCtx;
    utf::string mNoticeTitle;
    utf::string mNoticeDetail;
};

}  // namespace cui
