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
#include "cuiSlotChain.h"
#include "utfString.h"

struct GuestAppCacheMenuV1;

namespace cui {

class FilePath;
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

    class LaunchMenu;
    // One entry of a launch menu; a folder's entries are in its submenu.
    class LaunchMenuItem : public sigc::trackable {
    public:
        enum Type { APPLICATION = 0, FOLDER = 1, SEPARATOR = 2, EMPTY_PLACEHOLDER = 3 };

        explicit LaunchMenuItem(const LaunchMenuItemData &data);
        explicit LaunchMenuItem(int type);
        virtual ~LaunchMenuItem();
        LaunchMenuItem(const LaunchMenuItem &) = delete;
        LaunchMenuItem &operator=(const LaunchMenuItem &) = delete;

        // The application's name once resolved, else the guest's local name.
        utf::string GetDisplayName() const;

        LaunchMenuItemData mData;
        int mType;
        GuestApp *mApp = nullptr;  // not owned
        LaunchMenu *mSubmenu;
    };
    using LaunchMenuItemList = std::list<LaunchMenuItem *>;

    // Entries in menu order; owns its items.
    class LaunchMenu : public sigc::trackable {
    public:
        LaunchMenu();
        virtual ~LaunchMenu();
        LaunchMenu(const LaunchMenu &) = delete;
        LaunchMenu &operator=(const LaunchMenu &) = delete;

        LaunchMenuItemList mItems;
        // Application entries whose GuestApp is still being resolved.
        LaunchMenuItemList mPendingItems;
        // This menu's own entries are complete; folders announce theirs.
        sigc::signal<void> changed;
        SlotChain mChain;
        // The folders this menu lies in; a refresh's root menu has none.
        int mDepth = 0;
    };

    // Bits of the flags a menu fetch carries.
    enum LaunchMenuFetchFlags : unsigned {
        FETCH_SORT = 1u << 0,
        FETCH_NOTIFY = 1u << 1,
        FETCH_HANDLERS = 1u << 2,
        FETCH_GUEST_FLAG = 1u << 3,
    };

    // Folders first, then by display name without regard to case.
    static bool CompareLaunchMenuItems(const LaunchMenuItem *a, const LaunchMenuItem *b);
    // The name of a menu's cache folder and file ("launchMenu").
    static const char *LaunchMenuCacheName(LaunchMenuType type);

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

    // The shown menu of type: never null, never without items.
    LaunchMenu *ItemsForList(LaunchMenuType type);
    // Rebuilds the menu of type from the guest; returns the menu being built. A newer refresh
    // of the same type ends this one's caller with abort (cancelled).
    LaunchMenu *RefreshList(LaunchMenuType type, const AbortSlot &abort, const DoneSlot &done);

    // The launch menus whose guest content changed.
    sigc::signal<void, const std::set<LaunchMenuType> &> launchMenusChanged;

protected:
    friend bool GuestAppMgrCache_LoadGuestAppInfo(GuestAppMgr *, const utf::string &,
                                                  const utf::string &, const utf::string &,
                                                  const utf::string &, const FilePath *);
    friend bool ConvertMenuFromCache(const GuestAppCacheMenuV1 *, LaunchMenu *, GuestAppMgr *);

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
    // The guest's Seamwork capability; one that cannot be read counts as absent.
    bool GuestCanSeamwork();
    // The cache file of uri in the "appData" folder with suffix, or "" with the cache off.
    utf::string CacheFile(const utf::string &uri, const char *suffix, utf::string *dir,
                          unsigned *mode);

    struct RootQuery {
        const char *key;
        unsigned flags;
    };
    std::list<RootQuery> RootQueries(LaunchMenuType type);
    // A fetch of key into menu; refresh is the chain that fetches the menu's folders.
    SlotChain::Step FetchStep(LaunchMenu *menu, const utf::string &key, unsigned flags,
                              SlotChain *refresh);
    void Fetch(LaunchMenu *menu, const utf::string &key, unsigned flags, SlotChain *refresh,
               const DoneSlot &done);
    void OnFetchFailed(bool cancelled, const Error &error, LaunchMenu *menu, const DoneSlot &done);
    void OnFetchReply(const std::list<LaunchMenuItemData> &entries, LaunchMenu *menu,
                      unsigned flags, SlotChain *refresh, const DoneSlot &done);
    void ResolveItem(LaunchMenuItem *item, LaunchMenu *menu, bool handlers, const DoneSlot &done);
    void OnRefreshListDone(LaunchMenuType type, const DoneSlot &done);
    // The folder of a menu's cache and its file, "" with the cache off.
    utf::string MenuCacheDirectory(LaunchMenuType type, unsigned *mode);

    struct LaunchMenuInfo {
        LaunchMenu *menu = nullptr;
        LaunchMenu *loadingMenu = nullptr;
        std::unique_ptr<SlotChain> chain;
        bool shouldLoadFromDiskCache = true;
        // The running refresh's caller, told when a newer refresh replaces it.
        AbortSlot abort;
    };
    static constexpr int LAUNCH_MENU_TYPES = 4;
    LaunchMenuInfo &Info(LaunchMenuType type);

    VM *mVM;
    std::map<utf::string, GuestApp *> mGuestApps;
    LaunchMenuInfo mLaunchMenus[LAUNCH_MENU_TYPES];
};

// Takes the guest's answer for one menu into it: a separator first when the menu has items
// and the answer entries, then each entry in the guest's order, a folder (type FOLDER, its
// submenu one level deeper) into the items and into folders, any other entry into the pending
// items and into pending. Folders nested deeper than the disk cache keeps are left out.
void TakeLaunchMenuReply(const std::list<GuestAppMgr::LaunchMenuItemData> &entries,
                         GuestAppMgr::LaunchMenu *menu, GuestAppMgr::LaunchMenuItemList *folders,
                         GuestAppMgr::LaunchMenuItemList *pending);

}  // namespace cui
