// The guest applications of one VM: found by executable path or URI, refreshed from the
// guest when their data is stale, kept in memory and (where a subclass names a cache
// directory) on disk; handler changes sent to the guest; where applications are published
// on the host; and the guest's requests to open things on the host. Main thread only.
#pragma once

#include <sigc++/sigc++.h>

#include <list>
#include <map>
#include <memory>
#include <set>

#include "cuiError.h"
#include "cuiGuestApp.h"
#include "utfString.h"

namespace cui {

class VM;

class GuestAppMgr : public virtual sigc::trackable {
public:
    enum LaunchMenuType {
        launchMenu = 0,
        appsToPublish = 1,
        fixedItems = 2,
        recentDocuments = 3,
    };
    // One entry of a guest launch menu; a folder's key is the key of its own query.
    struct LaunchMenuItemData {
        utf::string key;
        utf::string path;
        utf::string localName;
        bool isFolder = false;
    };
    using GuestAppDoneSlot = sigc::slot<void, GuestApp *>;

    explicit GuestAppMgr(VM *vm);
    virtual ~GuestAppMgr();
    GuestAppMgr(const GuestAppMgr &) = delete;
    GuestAppMgr &operator=(const GuestAppMgr &) = delete;

    virtual GuestApp *GetDefaultGuestApp();
    // The base opens nothing and logs: guest input reaches these, and a front end that opens
    // passes an argument vector to its opener, never a shell text.
    virtual void OpenURIOnHost(const utf::string &uri);
    virtual void OpenFileOnHost(const utf::string &path);
    virtual bool UseExecInfoHash();
    virtual bool LaunchMenuIncludesFixedItems();
    virtual bool GetLaunchItemsFlag();
    virtual GuestApp *CreateGuestApp(const utf::string &uri, const utf::string &name,
                                     const GuestApp::IconList &icons,
                                     const utf::string &nameAndIconHash, bool hasLiveData,
                                     uint32 iconsPending);
    virtual GuestApp *CreateDefaultGuestApp();
    virtual utf::string GetDefaultPublishDirectoryName();
    // Empty (and *mode 0) turns the disk cache off.
    virtual utf::string GetCacheDirectory(unsigned *mode);
    virtual bool ShouldCacheLaunchMenu(LaunchMenuType type);
    virtual bool IsCacheableGuestApp(const utf::string &uri);
    // The guest's request to open locations on the host.
    virtual void HostShellAction(const ShellAction &action,
                                 const std::list<utf::string> &locations);

    VM *GetVM() const { return mVM; }
    // execPath goes to the guest, key names the application.
    void GetGuestApp(const utf::string &execPath, const utf::string &key,
                     const GuestAppDoneSlot &done, const AbortSlot &abort);
    GuestApp *LookupGuestApp(const utf::string &key, bool loadFromDiskCache);
    void GetGuestAppHandlers(GuestApp *app, const GuestAppDoneSlot &done, const AbortSlot &abort);
    void InvalidateGuestApps();
    void SetHandlerForFile(const GuestApp::FileHandler &handler, const DoneSlot &done,
                           const AbortSlot &abort);
    void UnsetHandlerForFile(const GuestApp::FileHandler &handler, const DoneSlot &done,
                             const AbortSlot &abort);
    void SetHandlerForURL(const GuestApp::URLHandler &handler, const DoneSlot &done,
                          const AbortSlot &abort);
    void UnsetHandlerForURL(const GuestApp::URLHandler &handler, const DoneSlot &done,
                            const AbortSlot &abort);
    utf::string GetPublishDirectory();
    bool ShouldPublishHandlers();
    bool SaveGuestAppToCache(GuestApp *app);
    bool LoadGuestAppIcons(const utf::string &uri, GuestApp::IconList &icons);

    // The launch menus whose guest content changed.
    sigc::signal<void, const std::set<LaunchMenuType> &> launchMenusChanged;

protected:
    GuestApp *CreateAndAddGuestApp(const utf::string &uri, const utf::string &name,
                                   const GuestApp::IconList &icons,
                                   const utf::string &nameAndIconHash, bool hasLiveData,
                                   uint32 iconsPending);
    void AddNewGuestAppToCache(GuestApp *app);
    void OnGuestLaunchMenuChanged(const std::set<utf::string> &keys);

private:
    struct Lookup;
    using LookupRef = std::shared_ptr<Lookup>;
    void LookupWithHash(const utf::string &hash, const LookupRef &lookup);
    void OnExecInfoHashFailed(bool cancelled, const Error &error, const LookupRef &lookup);
    void OnGuestFileInfo(const utf::string &name, const GuestApp::IconList &icons,
                         const LookupRef &lookup);
    void OnGuestFileInfoFailed(bool cancelled, const Error &error, const LookupRef &lookup);
    void OnGuestHandlers(const GuestApp::FileHandlerList &fileHandlers,
                         const GuestApp::URLHandlerList &urlHandlers, const utf::string &uri,
                         const GuestAppDoneSlot &done, const AbortSlot &abort);
    // Runs send when the guest may set handlers, else aborts.
    void WithSetHandler(const sigc::slot<void> &send, const AbortSlot &abort);
    void OpenLocation(const utf::string &location);
    // The cache file of uri in the "appData" folder with suffix, or "" with the cache off.
    utf::string CacheFile(const utf::string &uri, const char *suffix, utf::string *dir,
                          unsigned *mode);

    VM *mVM;
    std::map<utf::string, GuestApp *> mGuestApps;
};

}  // namespace cui
