// A "menu.update" as the start menu receives it: the bytes are its user information as a
// property list (any format). Whatever the item dictionaries hold, every list has one item
// per element, every item gives an action record, and its icon is made without harm.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "cfPropertyList.h"
#include "foundationNotificationCenter.h"
#include "fuzzSupport.h"
#include "hsController.h"
#include "hsMenuItem.h"
#include "hsMenuProxy.h"

namespace {

// Visits the item, its alternate and its submenu; false when an item misbehaves.
bool Walk(HSMenuItem *item, int depth)
{
    if (item == nullptr || depth > 300) {
        return depth <= 300;
    }
    NSMutableDictionary *info = item->sendActionInfo();
    if (info == nullptr || !item->hasChildItem(item) || item->title() == nullptr) {
        return false;
    }
    item->icon();
    item->submenuHasCheckmark();
    for (HSMenuItem *child : item->submenuItems()) {
        if (child->parent() != item || !Walk(child, depth + 1)) {
            return false;
        }
    }
    return Walk(item->altMenuItem(), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    CFDataRef bytes = CFDataCreate(nullptr, data, (CFIndex)size);
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, bytes, 0, nullptr, nullptr);
    CFRelease(bytes);
    NSAutoreleasePool pool;
    id object = plist != nullptr ? NSObjectFromPropertyList(plist) : nullptr;
    if (plist != nullptr) {
        CFRelease(plist);
    }
    auto *info = dynamic_cast<NSDictionary *>(static_cast<NSObject *>(object));
    static HSController *controller = new HSController;
    auto *proxy = (new HSMenuProxy)->initWithDelegate(controller);
    auto *message = new NSNotification("menu.update", nullptr, info);
    proxy->onMenuUpdate(message);
    message->release();
    proxy->release();
    auto *menu =
        info != nullptr
            ? dynamic_cast<NSDictionary *>(static_cast<NSObject *>(info->objectForKey("menu")))
            : nullptr;
    const struct {
        const char *key;
        const std::vector<NSHolder<HSMenuItem>> &items;
    } lists[] = {
        {"topMenu", controller->topMenu()},
        {"bottomMenu", controller->bottomMenu()},
        {"pinnedApps", controller->pinnedApps()},
        {"frequentlyUsedApps", controller->frequentlyUsedApps()},
        {"searchableApps", controller->searchableApps()},
    };
    for (const auto &l : lists) {
        auto *array =
            menu != nullptr
                ? dynamic_cast<NSArray *>(static_cast<NSObject *>(menu->objectForKey(l.key)))
                : nullptr;
        if ((CFIndex)l.items.size() != (array != nullptr ? array->count() : 0)) {
            abort();
        }
        for (const auto &item : l.items) {
            if (!Walk(item.get(), 0)) {
                abort();
            }
        }
    }
    if (controller->allProgramsMenu() != nullptr) {
        for (HSMenuItem *item : controller->allProgramsMenu()->submenuItems()) {
            if (!Walk(item, 0)) {
                abort();
            }
        }
    }
    return 0;
}
