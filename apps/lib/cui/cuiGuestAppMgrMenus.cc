// The guest's launch menus: shown from memory or the disk cache, rebuilt from the guest's
// answers folder by folder, then swapped in and written back to the cache.
#include <sigc++/adaptors/track_obj.h>

#include "cuiGuestAppMgr.h"
#include "cuiFilePath.h"
#include "cuiGuestAppMgrCache.h"
#include "cuiHost.h"
#include "cuiVM.h"
#include "cuiVMGuest.h"
#include "log.h"
#include "vm_assert.h"
#include "xdrRecords.h"

namespace cui {

namespace {

// Folders are emptied into one work list before they go, so that deleting a deep menu takes
// no stack per level.
void DeleteItems(GuestAppMgr::LaunchMenuItemList &items)
{
    GuestAppMgr::LaunchMenuItemList doomed;
    doomed.splice(doomed.end(), items);
    while (!doomed.empty()) {
        GuestAppMgr::LaunchMenuItem *item = doomed.front();
        doomed.pop_front();
        doomed.splice(doomed.end(), item->mSubmenu->mItems);
        doomed.splice(doomed.end(), item->mSubmenu->mPendingItems);
        delete item;
    }
}

}  // namespace

// ---- menus and items ----

GuestAppMgr::LaunchMenuItem::LaunchMenuItem(const LaunchMenuItemData &data)
    : mData(data), mType(APPLICATION), mSubmenu(new LaunchMenu)
{
}

GuestAppMgr::LaunchMenuItem::LaunchMenuItem(int type) : mType(type), mSubmenu(new LaunchMenu)
{
    mData.isFolder = type == FOLDER;
}

GuestAppMgr::LaunchMenuItem::~LaunchMenuItem()
{
    delete mSubmenu;
}

utf::string GuestAppMgr::LaunchMenuItem::GetDisplayName() const
{
    return mApp != nullptr ? mApp->GetName() : mData.localName;
}

GuestAppMgr::LaunchMenu::LaunchMenu() : mChain(false) {}

GuestAppMgr::LaunchMenu::~LaunchMenu()
{
    DeleteItems(mItems);
    DeleteItems(mPendingItems);
}

bool GuestAppMgr::CompareLaunchMenuItems(const LaunchMenuItem *a, const LaunchMenuItem *b)
{
    bool aFolder = a->mType == LaunchMenuItem::FOLDER;
    bool bFolder = b->mType == LaunchMenuItem::FOLDER;
    if (aFolder != bFolder) {
        return aFolder;
    }
    return a->GetDisplayName().compare(b->GetDisplayName(), true) < 0;
}

const char *GuestAppMgr::LaunchMenuCacheName(LaunchMenuType type)
{
    switch (type) {
        case launchMenu:
            return "launchMenu";
        case appsToPublish:
            return "appsToPublish";
        case fixedItems:
            return "fixedItems";
        case recentDocuments:
            return "recentDocuments";
    }
    NOT_IMPLEMENTED();
}

GuestAppMgr::LaunchMenuInfo &GuestAppMgr::Info(LaunchMenuType type)
{
    if (int(type) < 0 || int(type) >= LAUNCH_MENU_TYPES) {
        NOT_IMPLEMENTED();
    }
    return mLaunchMenus[type];
}

utf::string GuestAppMgr::MenuCacheDirectory(LaunchMenuType type, unsigned *mode)
{
    utf::string root = GetCacheDirectory(mode);
    if (root.empty()) {
        return root;
    }
    return mVM->GetHost()->GetFilePath()->Join(root, LaunchMenuCacheName(type));
}

// ---- showing ----

GuestAppMgr::LaunchMenu *GuestAppMgr::ItemsForList(LaunchMenuType type)
{
    LaunchMenuInfo &info = Info(type);
    if (ShouldCacheLaunchMenu(type) && info.shouldLoadFromDiskCache) {
        info.shouldLoadFromDiskCache = false;
        unsigned mode = 0;
        utf::string dir = MenuCacheDirectory(type, &mode);
        auto loaded = std::make_unique<LaunchMenu>();
        if (GuestAppMgrCache_LoadMenu(loaded.get(), this, dir,
                                      utf::string(LaunchMenuCacheName(type)) + ".menudata",
                                      GUESTAPP_CACHE_VERSION_FILE, mVM->GetHost()->GetFilePath())) {
            delete info.menu;
            info.menu = loaded.release();
        }
    }
    if (info.menu == nullptr) {
        info.menu = new LaunchMenu;
    }
    if (info.menu->mItems.empty()) {
        info.menu->mItems.push_back(new LaunchMenuItem(LaunchMenuItem::EMPTY_PLACEHOLDER));
    }
    return info.menu;
}

// ---- refreshing ----

std::list<GuestAppMgr::RootQuery> GuestAppMgr::RootQueries(LaunchMenuType type)
{
    std::list<RootQuery> queries;
    switch (type) {
        case launchMenu:
            queries.push_back({"VMGuestLaunchItems",
                               FETCH_SORT | (GetLaunchItemsFlag() ? FETCH_GUEST_FLAG : 0u)});
            if (LaunchMenuIncludesFixedItems()) {
                queries.push_back({"VMGuestFixedItems", 0});
            }
            break;
        case appsToPublish:
            queries.push_back({"VMGuestAllHandlers", FETCH_HANDLERS});
            queries.push_back({"VMGuestResolvedItems", FETCH_HANDLERS});
            break;
        case fixedItems:
            queries.push_back({"VMGuestFixedItems", 0});
            break;
        case recentDocuments:
            queries.push_back({"VMGuestRecentDocuments", FETCH_SORT});
            break;
        default:
            NOT_IMPLEMENTED();
    }
    queries.back().flags |= FETCH_NOTIFY;
    return queries;
}

GuestAppMgr::LaunchMenu *GuestAppMgr::RefreshList(LaunchMenuType type, const AbortSlot &abort,
                                                  const DoneSlot &done)
{
    LaunchMenuInfo &info = Info(type);
    std::list<RootQuery> queries = RootQueries(type);
    if (!info.chain) {
        info.chain = std::make_unique<SlotChain>(false);
    }
    info.chain->Clear();
    // Deleting the running menu drops every answer still due to the replaced refresh.
    AbortSlot replaced = info.loadingMenu != nullptr ? info.abort : AbortSlot();
    delete info.loadingMenu;
    info.loadingMenu = new LaunchMenu;
    info.abort = abort;
    LaunchMenu *loading = info.loadingMenu;
    if (!replaced.empty()) {
        CallAbort(replaced, true, Error("The refresh was replaced by a newer one."));
    }
    ItemsForList(type);
    for (const RootQuery &query : queries) {
        info.chain->Append(FetchStep(loading, query.key, query.flags, info.chain.get()));
    }
    DoneSlot finish =
        sigc::track_obj([this, type, done] { OnRefreshListDone(type, done); }, *this, *loading);
    info.chain->Run(sigc::hide(sigc::hide(finish)), finish);
    return loading;
}

SlotChain::Step GuestAppMgr::FetchStep(LaunchMenu *menu, const utf::string &key, unsigned flags,
                                       SlotChain *refresh)
{
    return sigc::track_obj(
        [this, menu, key, flags, refresh](const AbortSlot &, const DoneSlot &done) {
            Fetch(menu, key, flags, refresh, done);
        },
        *this, *menu);
}

void GuestAppMgr::Fetch(LaunchMenu *menu, const utf::string &key, unsigned flags,
                        SlotChain *refresh, const DoneSlot &done)
{
    if (!GuestCanSeamwork()) {
        OnFetchFailed(false, Error("Seamwork capability is off"), menu, done);
        return;
    }
    mVM->GetGuest()->GetGuestLaunchMenu(
        key, (flags & FETCH_GUEST_FLAG) ? 1 : 0,
        sigc::track_obj(
            [this, menu, flags, refresh, done](const std::list<LaunchMenuItemData> &entries) {
                OnFetchReply(entries, menu, flags, refresh, done);
            },
            *this, *menu),
        sigc::track_obj(
            [this, menu, done](bool cancelled, const Error &error) {
                OnFetchFailed(cancelled, error, menu, done);
            },
            *this, *menu));
}

void GuestAppMgr::OnFetchFailed(bool cancelled, const Error &error, LaunchMenu *menu,
                                const DoneSlot &done)
{
    if (!cancelled) {
        Warning("Failed to get guest launch hierarchy: %s\n", error.what());
    }
    menu->mItems.push_back(new LaunchMenuItem(LaunchMenuItem::EMPTY_PLACEHOLDER));
    done();
}

void TakeLaunchMenuReply(const std::list<GuestAppMgr::LaunchMenuItemData> &entries,
                         GuestAppMgr::LaunchMenu *menu, GuestAppMgr::LaunchMenuItemList *folders,
                         GuestAppMgr::LaunchMenuItemList *pending)
{
    using Item = GuestAppMgr::LaunchMenuItem;
    if (!menu->mItems.empty() && !entries.empty()) {
        menu->mItems.push_back(new Item(Item::SEPARATOR));
    }
    for (const GuestAppMgr::LaunchMenuItemData &entry : entries) {
        // The guest decides how deep its folders nest; the host keeps no more levels than the
        // disk cache does.
        if (entry.isFolder && menu->mDepth >= GUESTAPP_CACHE_MAX_DEPTH) {
            Warning("Guest launch menu folder '%s' is nested deeper than %d levels; left out\n",
                    entry.key.c_str(), GUESTAPP_CACHE_MAX_DEPTH);
            continue;
        }
        auto *item = new Item(entry);
        if (entry.isFolder) {
            item->mType = Item::FOLDER;
            item->mSubmenu->mDepth = menu->mDepth + 1;
            menu->mItems.push_back(item);
            folders->push_back(item);
        } else {
            menu->mPendingItems.push_back(item);
            pending->push_back(item);
        }
    }
}

// Folders are fetched after every step already queued on the refresh, level by level.
void GuestAppMgr::OnFetchReply(const std::list<LaunchMenuItemData> &entries, LaunchMenu *menu,
                               unsigned flags, SlotChain *refresh, const DoneSlot &done)
{
    menu->mChain.Clear();
    LaunchMenuItemList folders;
    LaunchMenuItemList pending;
    TakeLaunchMenuReply(entries, menu, &folders, &pending);
    unsigned folderFlags =
        FETCH_SORT | FETCH_NOTIFY | (flags & (FETCH_HANDLERS | FETCH_GUEST_FLAG));
    for (LaunchMenuItem *folder : folders) {
        refresh->Append(FetchStep(folder->mSubmenu, folder->mData.key, folderFlags, refresh));
    }
    bool handlers = (flags & FETCH_HANDLERS) != 0;
    for (LaunchMenuItem *item : pending) {
        menu->mChain.Append(sigc::track_obj(
            [this, item, menu, handlers](const AbortSlot &, const DoneSlot &next) {
                ResolveItem(item, menu, handlers, next);
            },
            *this, *menu));
    }
    if (menu->mItems.empty() && menu->mPendingItems.empty()) {
        menu->mItems.push_back(new LaunchMenuItem(LaunchMenuItem::EMPTY_PLACEHOLDER));
    } else if (flags & FETCH_SORT) {
        menu->mChain.Append(sigc::track_obj(
            [menu](const AbortSlot &, const DoneSlot &next) {
                menu->mItems.sort(CompareLaunchMenuItems);
                next();
            },
            *menu));
    }
    if (flags & FETCH_NOTIFY) {
        menu->mChain.Append(sigc::track_obj(
            [menu](const AbortSlot &, const DoneSlot &next) {
                menu->changed.emit();
                next();
            },
            *menu));
    }
    menu->mChain.Run(sigc::hide(sigc::hide(done)), done);
}

void GuestAppMgr::ResolveItem(LaunchMenuItem *item, LaunchMenu *menu, bool handlers,
                              const DoneSlot &done)
{
    auto resolved = [item, menu, handlers, done](GuestApp *app) {
        item->mApp = app;
        menu->mPendingItems.remove(item);
        menu->mItems.push_back(item);
        if (handlers && app != nullptr) {
            app->Publish(sigc::hide(done));
        } else {
            done();
        }
    };
    auto failed = [item, menu, done](bool cancelled, const Error &error) {
        if (!cancelled) {
            Warning("Failed to get guest app info: %s\n", error.what());
        }
        menu->mPendingItems.remove(item);
        delete item;
        done();
    };
    GetGuestApp(item->mData.path, item->mData.path, sigc::track_obj(resolved, *this, *menu),
                sigc::track_obj(failed, *this, *menu));
}

void GuestAppMgr::OnRefreshListDone(LaunchMenuType type, const DoneSlot &done)
{
    LaunchMenuInfo &info = Info(type);
    LaunchMenu *taken = info.loadingMenu != nullptr ? info.loadingMenu : new LaunchMenu;
    if (taken->mItems.empty()) {
        taken->mItems.push_back(new LaunchMenuItem(LaunchMenuItem::EMPTY_PLACEHOLDER));
    }
    delete info.menu;
    info.menu = taken;
    info.loadingMenu = nullptr;
    info.shouldLoadFromDiskCache = false;
    info.abort = AbortSlot();
    done();
    if (ShouldCacheLaunchMenu(type) && GuestCanSeamwork()) {
        unsigned mode = 0;
        utf::string dir = MenuCacheDirectory(type, &mode);
        GuestAppMgrCache_SaveMenu(info.menu, dir,
                                  utf::string(LaunchMenuCacheName(type)) + ".menudata",
                                  GUESTAPP_CACHE_VERSION_FILE, mode, mVM->GetHost()->GetFilePath());
    }
}

}  // namespace cui
