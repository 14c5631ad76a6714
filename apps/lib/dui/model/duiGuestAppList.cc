#include "duiGuestAppList.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <vector>

#include "duiGlue.h"
#include "duiGuestAppMgr.h"
#include "duiVM.h"
#include "vmipcPrefs.h"
#include "vm_assert.h"

const NSClassInfo &DUIGuestAppLaunchItem::Class()
{
    static const NSClassInfo info("DUIGuestAppLaunchItem", &NSObject::Class());
    return info;
}

NS_REGISTER_CLASS(DUIGuestAppLaunchItem);

DUIGuestAppLaunchItem *DUIGuestAppLaunchItem::initWithLaunchMenuItem(
    const cui::GuestAppMgr::LaunchMenuItem &item)
{
    if (item.mApp != nullptr) {
        return initWithGuestApp(item.mApp);
    }
    if (item.mType < APPLICATION || item.mType > EMPTY_PLACEHOLDER) {
        NOT_REACHED();
    }
    type_ = item.mType;
    name_.reset(DUINSStringFromUtf(item.mData.localName));
    if (item.mSubmenu != nullptr && !item.mSubmenu->mItems.empty()) {
        children_.reset(launchItemsWithMenu(*item.mSubmenu));
    }
    return this;
}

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
    for (const cui::GuestAppMgr::LaunchMenuItem *item : menu.mItems) {
        auto *entry = (new DUIGuestAppLaunchItem)->initWithLaunchMenuItem(*item);
        items->addObject(entry);
        entry->release();
    }
    return items;
}

cui::GuestApp::IconList DUIGuestAppLaunchItem::rawIconsForMaximumSize(int width, int height) const
{
    cui::GuestApp::IconList icons;
    for (const cui::GuestApp::Icon &icon : icons_) {
        if (icon.width <= width && icon.height <= height) {
            icons.push_back(icon);
        }
    }
    return icons;
}

const NSClassInfo &DUIGuestAppList::Class()
{
    static const NSClassInfo info("DUIGuestAppList", &NSObject::Class());
    return info;
}

NS_REGISTER_CLASS(DUIGuestAppList);

DUIGuestAppList *DUIGuestAppList::initWithGuestAppMgr(DUIGuestAppMgr *mgr)
{
    guestAppMgr_ = mgr;
    return this;
}

namespace {

// The manager's launch-menu type of list kinds 0 to 3.
const cui::GuestAppMgr::LaunchMenuType kLaunchMenuOfKind[] = {
    cui::GuestAppMgr::launchMenu,
    cui::GuestAppMgr::fixedItems,
    cui::GuestAppMgr::recentDocuments,
    cui::GuestAppMgr::appsToPublish,
};

// The applications of the entries, folders walked, the first of each URI kept.
void CollectApplications(NSMutableArray *items,
                         std::map<std::string, DUIGuestAppLaunchItem *> *found)
{
    for (CFIndex i = 0; items != nullptr && i < items->count(); i++) {
        auto *item = static_cast<DUIGuestAppLaunchItem *>(items->objectAtIndex(i));
        if (item->type() == DUIGuestAppLaunchItem::FOLDER) {
            CollectApplications(item->children(), found);
        } else if (item->type() == DUIGuestAppLaunchItem::APPLICATION &&
                   item->execPath() != nullptr) {
            found->emplace(item->execPath()->UTF8String(), item);
        }
    }
}

}  // namespace

NSMutableArray *DUIGuestAppList::itemsForList(int kind)
{
    dui::GuestAppMgr *mgr = guestAppMgr_ != nullptr ? guestAppMgr_->adaptedGuestAppMgr() : nullptr;
    if (mgr == nullptr) {
        return nullptr;
    }
    if (kind >= DUIGuestAppListLaunchMenu && kind <= DUIGuestAppListAppsToPublish) {
        cui::GuestAppMgr::LaunchMenu *menu = mgr->ItemsForList(kLaunchMenuOfKind[kind]);
        return menu != nullptr ? DUIGuestAppLaunchItem::launchItemsWithMenu(*menu) : nullptr;
    }
    if (kind == DUIGuestAppListSearchable) {
        std::map<std::string, DUIGuestAppLaunchItem *> found;
        NSMutableArray *sources[] = {itemsForList(DUIGuestAppListLaunchMenu),
                                     itemsForList(DUIGuestAppListFixedItems)};
        for (NSMutableArray *source : sources) {
            CollectApplications(source, &found);
        }
        std::vector<DUIGuestAppLaunchItem *> sorted;
        for (const auto &entry : found) {
            sorted.push_back(entry.second);
        }
        std::stable_sort(sorted.begin(), sorted.end(), [](auto *a, auto *b) {
            return strcasecmp(a->name() != nullptr ? a->name()->UTF8String().c_str() : "",
                              b->name() != nullptr ? b->name()->UTF8String().c_str() : "") < 0;
        });
        NSMutableArray *items = NSMutableArray::array();
        for (DUIGuestAppLaunchItem *item : sorted) {
            items->addObject(item);
        }
        return items;
    }
    if (kind == DUIGuestAppListPinned || kind == DUIGuestAppListFrequentlyUsed) {
        auto *vm = dynamic_cast<dui::VM *>(mgr->GetVM());
        NSString *uuid =
            vm != nullptr && vm->GetDUIVM() != nullptr ? vm->GetDUIVM()->vmUUID() : nullptr;
        auto *uris = uuid != nullptr
                         ? dynamic_cast<NSArray *>(static_cast<NSObject *>(VMPrefsDictionaryValue(
                               kind == DUIGuestAppListPinned ? "pinnedApps" : "frequentlyUsedApps",
                               uuid->UTF8String().c_str(), nullptr)))
                         : nullptr;
        NSMutableArray *items = NSMutableArray::array();
        for (CFIndex i = 0; uris != nullptr && i < uris->count(); i++) {
            auto *uri = dynamic_cast<NSString *>(uris->objectAtIndex(i));
            cui::GuestApp *app =
                uri != nullptr ? mgr->LookupGuestApp(DUIUtfFromNSString(uri), true) : nullptr;
            if (app != nullptr && !app->IsDefault()) {
                auto *entry = (new DUIGuestAppLaunchItem)->initWithGuestApp(app);
                items->addObject(entry);
                entry->release();
            }
        }
        return items;
    }
    if (kind < DUIGuestAppListLaunchMenu || kind > DUIGuestAppListPinned) {
        NOT_REACHED();
    }
    return nullptr;
}
