/*
 * Turns the guest's launch menus and the URIs kept in the user defaults into arrays of launch
 * items for the interface. Menu kinds are read from the model, the searchable and pinnable kinds
 * are gathered and sorted out of other kinds, and the pinned and frequently used kinds are looked
 * up from stored URIs. Stored lists are keyed by the VM's UUID, so without it nothing is read or
 * written. Menu changes and changes of the Seamwork capability arrive as signals and leave as
 * refresh requests to the guest.
 */
#include "duiGuestAppList.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <vector>

#include "duiGlue.h"
#include "duiGuestAppMgr.h"
#include "cuiVMGuest.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "log.h"
#include "vmipcPrefs.h"
#include "vm_assert.h"

using ns::Text;

const NSClassInfo &DUIGuestAppLaunchItem::Class()
{
    static const NSClassInfo info("DUIGuestAppLaunchItem", &NSObject::Class());
    return info;
}

NS_REGISTER_CLASS(DUIGuestAppLaunchItem);

DUIGuestAppLaunchItem *DUIGuestAppLaunchItem::initWithLaunchMenuItem(
    const cui::GuestAppMgr::LaunchMenuItem &item)
{
    if (const cui::GuestAppMgr::LaunchMenu *submenu = initEntry(item)) {
        FillFolders(submenu, children_.get());
    }
    return this;
}

const cui::GuestAppMgr::LaunchMenu *DUIGuestAppLaunchItem::initEntry(
    const cui::GuestAppMgr::LaunchMenuItem &item)
{
    // An item with an application takes everything from that application: its own type, local name
    // and submenu are not looked at, and it ends up as APPLICATION whatever mType says.
    if (item.mApp != nullptr) {
        initWithGuestApp(item.mApp);
        return nullptr;
    }
    if (item.mType < APPLICATION || item.mType > EMPTY_PLACEHOLDER) {
        NOT_REACHED();
    }
    type_ = item.mType;
    name_.reset(DUINSStringFromUtf(item.mData.localName));
    // An empty submenu counts as none: children_ stays null, so readers of children() must expect
    // null even from a FOLDER.
    if (item.mSubmenu == nullptr || item.mSubmenu->mItems.empty()) {
        return nullptr;
    }
    children_.reset(NSMutableArray::array());
    return item.mSubmenu;
}

// The guest decides how deep its folders nest: they are filled from a work list, never by
// recursion.
void DUIGuestAppLaunchItem::FillFolders(const cui::GuestAppMgr::LaunchMenu *menu,
                                        NSMutableArray *entries)
{
    std::vector<std::pair<const cui::GuestAppMgr::LaunchMenu *, NSMutableArray *>> pending = {
        {menu, entries}};
    while (!pending.empty()) {
        // The pair is copied out, because pop_back and the emplace_back below would leave a
        // reference into the vector dangling. The list is worked last in, first out, but each
        // folder fills an array of its own, so menu order holds within every folder.
        auto [from, into] = pending.back();
        pending.pop_back();
        for (const cui::GuestAppMgr::LaunchMenuItem *item : from->mItems) {
            const auto entry = NSAdopt(new DUIGuestAppLaunchItem);
            if (const cui::GuestAppMgr::LaunchMenu *submenu = entry->initEntry(*item)) {
                // The bare pointer to the child array stays good after entry goes out of scope,
                // since the addObject below makes the parent array keep the entry alive.
                pending.emplace_back(submenu, entry->children_.get());
            }
            into->addObject(entry.get());
        }
    }
}

DUIGuestAppLaunchItem::~DUIGuestAppLaunchItem()
{
    // A folder's entries are let go level by level, not by recursion: the outermost folder
    // going releases the arrays its nested folders leave behind one after another.
    thread_local std::vector<NSHolder<NSMutableArray>> *releasing = nullptr;
    if (!children_) {
        return;
    }
    // Set while an outer folder on this thread is in the loop below. With A holding B and B
    // holding C, resetting A's array destroys B, which comes in here, parks its array and returns;
    // the loop then frees that array, so C goes without being nested inside B's destructor.
    if (releasing != nullptr) {
        releasing->push_back(std::move(children_));
        return;
    }
    std::vector<NSHolder<NSMutableArray>> arrays;
    arrays.push_back(std::move(children_));
    releasing = &arrays;
    while (!arrays.empty()) {
        // Taken out of the vector before it is released: the reset runs destructors that push onto
        // the same vector and may move its storage.
        NSHolder<NSMutableArray> next = std::move(arrays.back());
        arrays.pop_back();
        next.reset();
    }
    // Cleared before arrays goes out of scope, or the next folder released on this thread would
    // push onto a dead vector.
    releasing = nullptr;
}

// Copies name, URI and icons and keeps no pointer to the application, so the entry doesn't follow
// later changes.
DUIGuestAppLaunchItem *DUIGuestAppLaunchItem::initWithGuestApp(cui::GuestApp *app)
{
    type_ = APPLICATION;
    name_.reset(DUINSStringFromUtf(app->GetName()));
    execPath_.reset(DUINSStringFromUtf(app->GetURI()));
    icons_ = app->GetIcons();
    return this;
}

NSMutableArray *DUIGuestAppLaunchItem::launchItemsWithMenu(const cui::GuestAppMgr::LaunchMenu &menu)
{
    NSMutableArray *items = NSMutableArray::array();
    FillFolders(&menu, items);
    return items;
}

cui::GuestApp::IconList DUIGuestAppLaunchItem::rawIconsForMaximumSize(int width, int height) const
{
    cui::GuestApp::IconList icons;
    for (const cui::GuestApp::Icon &icon : icons_) {
        // Both sides have to fit: for a box of 32 by 32, icons of 16 by 16 and 32 by 32 stay,
        // while 16 by 48 is left out.
        if (icon.width <= width && icon.height <= height) {
            icons.push_back(icon);
        }
    }
    return icons;
}

const char DUIGuestAppListPinnedAppsChangedNotification[] =
    "DUI_GUEST_APP_LIST_PINNED_APPS_CHANGED_NOTIFICATION";

const NSClassInfo &DUIGuestAppList::Class()
{
    static const NSClassInfo info("DUIGuestAppList", &NSObject::Class());
    return info;
}

NS_REGISTER_CLASS(DUIGuestAppList);

namespace {

constexpr char kPinnedKey[] = "pinnedApps";
constexpr char kFrequentKey[] = "frequentlyUsedApps";
constexpr CFIndex kMaxFrequentlyUsed = 11;

// Tried in this order while a VM has no frequently used list stored.
const char *const kInitialFrequentlyUsed[] = {
    "file:///c:/program%20files/outlook%20express/msimn.exe",
    "file:///c:/program%20files/internet%20explorer/iexplore.exe",
    "file:///c:/program%20files/windows%20media%20player/wmplayer.exe",
    "file:///c:/program%20files/messenger/msmsgs.exe",
};

// The manager's launch-menu type of list kinds 0 to 3.
const cui::GuestAppMgr::LaunchMenuType kLaunchMenuOfKind[] = {
    cui::GuestAppMgr::launchMenu,
    cui::GuestAppMgr::fixedItems,
    cui::GuestAppMgr::recentDocuments,
    cui::GuestAppMgr::appsToPublish,
};

// The applications of the entries, folders walked, the first of each URI kept.
void CollectApplications(NSArray *items, std::map<std::string, DUIGuestAppLaunchItem *> *found)
{
    for (CFIndex i = 0; items != nullptr && i < items->count(); i++) {
        auto *item = static_cast<DUIGuestAppLaunchItem *>(items->objectAtIndex(i));
        if (item->type() == DUIGuestAppLaunchItem::FOLDER) {
            CollectApplications(item->children(), found);
        } else if (item->type() == DUIGuestAppLaunchItem::APPLICATION &&
                   item->execPath() != nullptr) {
            // emplace leaves an existing key alone, which is what keeps the first entry of a URI.
            // The map holds bare pointers, so the arrays the entries came from have to live as
            // long as it is used.
            found->emplace(item->execPath()->UTF8String(), item);
        }
    }
}

// The strings of a stored array, in order; other values are passed over.
std::vector<std::string> Strings(NSArray *array)
{
    std::vector<std::string> strings;
    for (CFIndex i = 0; array != nullptr && i < array->count(); i++) {
        // Values read from preferences can be of another type. The add and remove methods write
        // back what this returns, so from a stored "a", 5, "b" the number also disappears from the
        // store at the next change.
        if (auto *s = dynamic_cast<NSString *>(array->objectAtIndex(i))) {
            strings.push_back(s->UTF8String());
        }
    }
    return strings;
}

NSMutableArray *ArrayOf(const std::vector<std::string> &strings)
{
    NSMutableArray *array = NSMutableArray::array();
    for (const std::string &s : strings) {
        array->addObject(NSString::stringWithUTF8String(s.c_str()));
    }
    return array;
}

}  // namespace

DUIGuestAppList *DUIGuestAppList::initWithGuestAppMgr(DUIGuestAppMgr *mgr)
{
    guestAppMgr_ = mgr;
    dui::GuestAppMgr *apps = duiGuestAppMgr();
    if (apps == nullptr) {
        return this;
    }
    // The slots are tied to the proxy's trackable, so that invalidating the proxy in the
    // destructor keeps later signals from reaching this object.
    const sigc::trackable &bound = *trackableProxy()->sigcTrackable();
    apps->launchMenusChanged.connect(
        sigc::track_obj(sigc::mem_fun(*this, &DUIGuestAppList::OnLaunchMenusChanged), bound));
    if (apps->GetVM() != nullptr && apps->GetVM()->GetGuest() != nullptr) {
        apps->GetVM()->GetGuest()->seamworkCapableChanged.connect(sigc::track_obj(
            sigc::mem_fun(*this, &DUIGuestAppList::OnSeamworkCapabilityChanged), bound));
    }
    return this;
}

DUIGuestAppList::~DUIGuestAppList()
{
    invalidateTrackableProxy();
    guestAppMgr_ = nullptr;
}

DUITrackableProxy *DUIGuestAppList::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void DUIGuestAppList::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

dui::GuestAppMgr *DUIGuestAppList::duiGuestAppMgr() const
{
    return guestAppMgr_ != nullptr ? guestAppMgr_->adaptedGuestAppMgr() : nullptr;
}

NSString *DUIGuestAppList::VMUUID() const
{
    // Any missing link, from the manager down to the interface's VM, gives nil, and with it Stored
    // reads nil and Store does nothing.
    dui::GuestAppMgr *mgr = duiGuestAppMgr();
    auto *vm = mgr != nullptr ? dynamic_cast<dui::VM *>(mgr->GetVM()) : nullptr;
    return vm != nullptr && vm->GetDUIVM() != nullptr ? vm->GetDUIVM()->vmUUID() : nullptr;
}

NSArray *DUIGuestAppList::Stored(const char *key) const
{
    NSString *uuid = VMUUID();
    if (uuid == nullptr) {
        return nullptr;
    }
    return dynamic_cast<NSArray *>(
        static_cast<NSObject *>(VMPrefsDictionaryValue(key, Text(uuid).c_str(), nullptr)));
}

void DUIGuestAppList::Store(const char *key, NSArray *uris)
{
    NSString *uuid = VMUUID();
    if (uuid == nullptr) {
        return;
    }
    VMPrefsSetDictionaryValue(key, Text(uuid).c_str(), uris);
    NSUserDefaults::standardUserDefaults()->synchronize();
}

NSArray *DUIGuestAppList::pinnedApps()
{
    return Stored(kPinnedKey);
}

void DUIGuestAppList::setPinnedApps(NSArray *uris)
{
    // Store makes the same check, but without this one the notification would go out although
    // nothing was written.
    if (VMUUID() == nullptr) {
        return;
    }
    Store(kPinnedKey, uris);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIGuestAppListPinnedAppsChangedNotification, this);
}

void DUIGuestAppList::addPinnedApp(NSString *uri)
{
    if (Text(uri).empty()) {
        Warning("%s: Error, trying to add an invalid app, dropping\n",
                "-[DUIGuestAppList addPinnedApp:]");
        return;
    }
    std::vector<std::string> pinned = Strings(pinnedApps());
    if (std::find(pinned.begin(), pinned.end(), Text(uri)) != pinned.end()) {
        return;
    }
    if (findItemWithExecPath(uri, itemsForList(DUIGuestAppListPinnable)) == nullptr) {
        return;
    }
    pinned.push_back(Text(uri));
    setPinnedApps(ArrayOf(pinned));
}

void DUIGuestAppList::removePinnedApp(NSString *uri)
{
    std::vector<std::string> pinned = Strings(pinnedApps());
    pinned.erase(std::remove(pinned.begin(), pinned.end(), Text(uri)), pinned.end());
    setPinnedApps(ArrayOf(pinned));
}

NSArray *DUIGuestAppList::frequentlyUsedApps()
{
    if (VMUUID() == nullptr) {
        return nullptr;
    }
    NSArray *stored = Stored(kFrequentKey);
    // An array stored empty still counts as stored; the defaults stand in only while the VM has no
    // list.
    return stored != nullptr ? stored : initialFrequentlyUsedApps();
}

void DUIGuestAppList::setFrequentlyUsedApps(NSArray *uris)
{
    Store(kFrequentKey, uris);
}

void DUIGuestAppList::addFrequentlyUsedApp(NSString *uri)
{
    if (findItemWithExecPath(uri, itemsForList(DUIGuestAppListPinnable)) == nullptr) {
        return;
    }
    // Starts from the defaults while nothing is stored, so the first recorded use stores them too:
    // with defaults M and I, using X stores X, M, I.
    std::vector<std::string> frequent = Strings(frequentlyUsedApps());
    frequent.erase(std::remove(frequent.begin(), frequent.end(), Text(uri)), frequent.end());
    frequent.insert(frequent.begin(), Text(uri));
    // The oldest uses stand at the end and are the ones cut off: a twelfth application pushes out
    // the one in place eleven.
    if ((CFIndex)frequent.size() > kMaxFrequentlyUsed) {
        frequent.resize(kMaxFrequentlyUsed);
    }
    setFrequentlyUsedApps(ArrayOf(frequent));
}

NSArray *DUIGuestAppList::initialFrequentlyUsedApps()
{
    dui::GuestAppMgr *mgr = duiGuestAppMgr();
    if (mgr == nullptr) {
        return nullptr;
    }
    std::vector<std::string> found;
    for (const char *uri : kInitialFrequentlyUsed) {
        if (mgr->LookupGuestApp(uri, true) != nullptr) {
            found.push_back(uri);
        }
    }
    return ArrayOf(found);
}

DUIGuestAppLaunchItem *DUIGuestAppList::findItemWithExecPath(NSString *uri, NSArray *items)
{
    const std::string wanted = Text(uri);
    for (CFIndex i = 0; items != nullptr && i < items->count(); i++) {
        auto *item = static_cast<DUIGuestAppLaunchItem *>(items->objectAtIndex(i));
        if (item->type() == DUIGuestAppLaunchItem::APPLICATION) {
            // Compared byte for byte, so the same path in other letter case is not found. The item
            // returned is borrowed from items and is not retained for the caller.
            if (item->execPath() != nullptr && Text(item->execPath()) == wanted) {
                return item;
            }
        } else if (item->type() == DUIGuestAppLaunchItem::FOLDER) {
            if (DUIGuestAppLaunchItem *found = findItemWithExecPath(uri, item->children())) {
                return found;
            }
        }
    }
    return nullptr;
}

NSMutableArray *DUIGuestAppList::itemsForList(int kind)
{
    dui::GuestAppMgr *mgr = duiGuestAppMgr();
    if (mgr == nullptr) {
        return nullptr;
    }
    if (kind >= DUIGuestAppListLaunchMenu && kind <= DUIGuestAppListAppsToPublish) {
        cui::GuestAppMgr::LaunchMenu *menu = mgr->ItemsForList(kLaunchMenuOfKind[kind]);
        return menu != nullptr ? DUIGuestAppLaunchItem::launchItemsWithMenu(*menu) : nullptr;
    }
    if (kind == DUIGuestAppListSearchable || kind == DUIGuestAppListPinnable) {
        std::map<std::string, DUIGuestAppLaunchItem *> found;
        const int sources[2][2] = {{DUIGuestAppListLaunchMenu, DUIGuestAppListFixedItems},
                                   {DUIGuestAppListAppsToPublish, DUIGuestAppListProxyApps}};
        // The comparison picks the row: false (0) reads the launch menu and fixed items for
        // searchable, true (1) the applications to publish and the proxy applications for
        // pinnable. An application in both sources of a row comes from the first one.
        for (int source : sources[kind == DUIGuestAppListPinnable]) {
            CollectApplications(itemsForList(source), &found);
        }
        std::vector<DUIGuestAppLaunchItem *> sorted;
        for (const auto &entry : found) {
            sorted.push_back(entry.second);
        }
        // The map hands entries over in URI order, and the stable sort keeps that order among
        // names that differ in case only, so equal names don't change places between calls.
        std::stable_sort(sorted.begin(), sorted.end(), [](auto *a, auto *b) {
            return strcasecmp(Text(a->name()).c_str(), Text(b->name()).c_str()) < 0;
        });
        NSMutableArray *items = NSMutableArray::array();
        for (DUIGuestAppLaunchItem *item : sorted) {
            items->addObject(item);
        }
        return items;
    }
    if (kind == DUIGuestAppListProxyApps) {
        // No proxy application bundles are made for guest applications yet.
        return NSMutableArray::array();
    }
    if (kind == DUIGuestAppListPinned || kind == DUIGuestAppListFrequentlyUsed) {
        NSMutableArray *items = NSMutableArray::array();
        for (const std::string &uri :
             Strings(kind == DUIGuestAppListPinned ? pinnedApps() : frequentlyUsedApps())) {
            cui::GuestApp *app = mgr->LookupGuestApp(uri.c_str(), true);
            if (app != nullptr && !app->IsDefault()) {
                items->addObject(NSAdopt((new DUIGuestAppLaunchItem)->initWithGuestApp(app)).get());
            }
        }
        return items;
    }
    NOT_REACHED();
}

void DUIGuestAppList::refreshList(int kind)
{
    dui::GuestAppMgr *mgr = duiGuestAppMgr();
    cui::VMGuest *guest =
        mgr != nullptr && mgr->GetVM() != nullptr ? mgr->GetVM()->GetGuest() : nullptr;
    if (guest == nullptr || !guest->GetCanSeamwork()) {
        return;
    }
    if (kind < DUIGuestAppListLaunchMenu || kind > DUIGuestAppListPinned) {
        NOT_REACHED();
    }
    // The remaining kinds have no launch menu to ask the guest for, and kLaunchMenuOfKind has no
    // element for them.
    if (kind > DUIGuestAppListAppsToPublish) {
        return;
    }
    if (kind == DUIGuestAppListAppsToPublish && !guestAppMgr_->isHostToGuestEnabled()) {
        return;
    }
    cui::AbortSlot abort;
    cui::DoneSlot done;
    mgr->RefreshList(kLaunchMenuOfKind[kind], abort, done);
}

void DUIGuestAppList::OnLaunchMenusChanged(const std::set<cui::GuestAppMgr::LaunchMenuType> &types)
{
    for (int kind = DUIGuestAppListLaunchMenu; kind <= DUIGuestAppListAppsToPublish; kind++) {
        // An empty set stands for all four menus; a set holding just fixedItems refreshes kind 1
        // alone.
        if (types.empty() || types.count(kLaunchMenuOfKind[kind]) != 0) {
            refreshList(kind);
        }
    }
}

void DUIGuestAppList::OnSeamworkCapabilityChanged()
{
    // Runs when the capability is lost as well as when it is gained. The applications are
    // invalidated either way, while the refreshes that follow end early in refreshList if the
    // guest can't run Seamwork.
    if (dui::GuestAppMgr *mgr = duiGuestAppMgr()) {
        mgr->InvalidateGuestApps();
    }
    OnLaunchMenusChanged({});
}
