#include "vmStartMenuBuilder.h"

#include "cfPropertyList.h"
#include "duiDocument.h"
#include "duiGuestAppList.h"
#include "duiGuestAppMgr.h"
#include "duiKeycodes.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "foundationText.h"
#include "vmDeviceMenuManager.h"
#include "vmDocumentActionController.h"

using ns::String;

namespace {

using ns::Sel;

// The HFS file-type strings of the generic icons.
const char kProgramIcon[] = "'APPL'";
const char kDocumentIcon[] = "'docu'";
const char kFolderIcon[] = "'fldr'";

const int kMaxIconSide = 32;

// The send-key table: key codes (as the key-name texts take them), 0 a separator.
const uint16 kSendKeys[] = {0x152, 0x147, 0x14f, 0x153, 0,    0x3a, 0x45, 0x46, 0x137,
                            0x100, 0x146, 0x15d, 0,     0x42, 0x43, 0x44, 0x57, 0x58,
                            0,     0x64,  0x65,  0x66,  0x67, 0,    0x79, 0x7b, 0x70};

NSMutableDictionary *Submenu(NSString *title, NSMutableArray *children)
{
    NSMutableDictionary *record = NSMutableDictionary::dictionary();
    record->setObject(title, "title");
    record->setObject(children, "submenuInfoArray");
    return record;
}

bool Listed(const std::vector<std::string> &list, NSString *uri)
{
    for (const std::string &entry : list) {
        if (uri != nullptr && entry == uri->UTF8String()) {
            return true;
        }
    }
    return false;
}

}  // namespace

NSMutableArray *VMStartMenuRawIconRecords(DUIGuestAppLaunchItem *item, int maxSide)
{
    NSMutableArray *icons = NSMutableArray::array();
    for (const cui::GuestApp::Icon &icon : item->rawIconsForMaximumSize(maxSide, maxSide)) {
        if ((size_t)icon.width * icon.height * 4 != icon.data.size()) {
            continue;
        }
        NSMutableDictionary *record = NSMutableDictionary::dictionary();
        record->setObject(NSNumber::numberWithInt(icon.width), "width");
        record->setObject(NSNumber::numberWithInt(icon.height), "height");
        record->setObject(String("bgra"), "format");
        CFDataRef data = CFDataCreate(nullptr, icon.data.data(), (CFIndex)icon.data.size());
        record->setObject(NSObjectFromPropertyList(data), "data");
        CFRelease(data);
        icons->addObject(record);
    }
    return icons;
}

NSMutableDictionary *VMStartMenuSeparatorRecord()
{
    NSMutableDictionary *record = NSMutableDictionary::dictionary();
    record->setObject(NSNumber::numberWithBool(true), "separatorItem");
    return record;
}

const NSClassInfo &VMStartMenuBuilder::Class()
{
    static const NSClassInfo info("VMStartMenuBuilder", &NSObject::Class());
    return info;
}

NS_REGISTER_CLASS(VMStartMenuBuilder);

VMStartMenuBuilder *VMStartMenuBuilder::initWithDocument(DUIDocument *document)
{
    document_.reset(document);
    return this;
}

DUIGuestAppList *VMStartMenuBuilder::guestAppList() const
{
    DUIVM *vm = document_ ? document_->vm() : nullptr;
    DUIGuestAppMgr *mgr = vm != nullptr ? vm->guestAppMgr() : nullptr;
    return mgr != nullptr ? mgr->guestAppList() : nullptr;
}

NSMutableArray *VMStartMenuBuilder::menuForLaunchItems(NSArray *items,
                                                       const std::vector<std::string> &blackList,
                                                       const char *defaultIconFileType,
                                                       bool allowEmptyItems)
{
    NSMutableArray *records = NSMutableArray::array();
    for (CFIndex i = 0; items != nullptr && i < items->count(); i++) {
        auto *item = dynamic_cast<DUIGuestAppLaunchItem *>(items->objectAtIndex(i));
        if (item == nullptr || Listed(blackList, item->execPath())) {
            continue;
        }
        NSMutableDictionary *record = NSMutableDictionary::dictionary();
        switch (item->type()) {
            case DUIGuestAppLaunchItem::APPLICATION: {
                record->setObject(item->name(), "title");
                record->setObject(String("launchGuestApp:"), "action");
                record->setObject(item->execPath(), "representedObject");
                NSMutableArray *icons = VMStartMenuRawIconRecords(item, kMaxIconSide);
                if (icons->count() > 0) {
                    record->setObject(icons, "rawIcons");
                } else if (defaultIconFileType != nullptr) {
                    record->setObject(String(defaultIconFileType), "iconFileType");
                }
                break;
            }
            case DUIGuestAppLaunchItem::FOLDER:
                record->setObject(item->name(), "title");
                record->setObject(
                    menuForLaunchItems(item->children(), {}, defaultIconFileType, true),
                    "submenuInfoArray");
                record->setObject(String(kFolderIcon), "iconFileType");
                record->setObject(NSNumber::numberWithBool(true), "hideTriangle");
                break;
            case DUIGuestAppLaunchItem::SEPARATOR:
                record = VMStartMenuSeparatorRecord();
                break;
            case DUIGuestAppLaunchItem::EMPTY_PLACEHOLDER:
                if (!allowEmptyItems) {
                    continue;
                }
                record->setObject(
                    DUILocalizedFormat("@&!*@*@(msg.halvar.menuItem.emptyItem)(Empty)"), "title");
                record->setObject(NSNumber::numberWithBool(false), "enabled");
                break;
            default:
                continue;
        }
        records->addObject(record);
    }
    return records;
}

NSMutableArray *VMStartMenuBuilder::menuForAppList(int kind,
                                                   const std::vector<std::string> &blackListItems,
                                                   const char *defaultIconFileType)
{
    DUIGuestAppList *list = guestAppList();
    return menuForLaunchItems(list != nullptr ? list->itemsForList(kind) : nullptr, blackListItems,
                              defaultIconFileType, false);
}

NSMutableArray *VMStartMenuBuilder::allPrograms()
{
    return menuForAppList(DUIGuestAppListLaunchMenu, {}, kProgramIcon);
}

NSMutableArray *VMStartMenuBuilder::searchableApps()
{
    return menuForAppList(DUIGuestAppListSearchable, {}, kProgramIcon);
}

NSMutableArray *VMStartMenuBuilder::pinnedApps()
{
    return menuForAppList(DUIGuestAppListPinned, {}, kProgramIcon);
}

NSMutableArray *VMStartMenuBuilder::frequentlyUsedApps()
{
    NSMutableArray *pinned = pinnedApps();
    NSMutableArray *frequent = menuForAppList(DUIGuestAppListFrequentlyUsed, {}, kProgramIcon);
    NSMutableArray *records = NSMutableArray::array();
    for (CFIndex i = 0; i < frequent->count(); i++) {
        id record = frequent->objectAtIndex(i);
        bool isPinned = false;
        for (CFIndex j = 0; j < pinned->count() && !isPinned; j++) {
            isPinned = record->isEqual(pinned->objectAtIndex(j));
        }
        if (!isPinned) {
            records->addObject(record);
        }
    }
    return records;
}

NSMutableArray *VMStartMenuBuilder::topMenu()
{
    static const std::vector<std::string> kBlackList = {
        "file:///C:/WINDOWS/explorer.exe?argv%5B%5D=%2Fn%2C%3A%3A%7B208D2C60-3AEA-1069-A2D7-"
        "08002B30309D%7D",
        "file:///C:/WINDOWS/explorer.exe?argv%5B%5D=%2Fn%2C%3A%3A%7B2227A280-3AEA-1069-A2DE-"
        "08002B30309D%7D",
        "x-ombrix-menuitem:///search%20command",
    };
    NSMutableArray *records = menuForAppList(DUIGuestAppListFixedItems, kBlackList, kProgramIcon);
    NSMutableArray *recent = menuForAppList(DUIGuestAppListRecentDocuments, {}, kDocumentIcon);
    if (recent->count() > 0) {
        records->addObject(VMStartMenuSeparatorRecord());
        records->addObject(
            Submenu(DUILocalizedFormat(
                        "@&!*@*@(msg.halvar.menuItem.recentDocumentsMenuTitle)Recent Documents"),
                    recent));
    }
    return records;
}

NSMutableDictionary *VMStartMenuBuilder::actionMenu(DUIAction *action, DUIAction *altAction,
                                                    NSString *title, NSString *altTitle)
{
    DUIActionController *controller = document_ ? document_->actionController() : nullptr;
    NSMutableDictionary *record = NSMutableDictionary::dictionary();
    record->setObject(String(sel_getName(action->selector())), "action");
    if (action->tag() != 0) {
        record->setObject(NSNumber::numberWithInt(action->tag()), "tag");
    }
    if (action->representedObject() != nullptr) {
        record->setObject(action->representedObject(), "representedObject");
    }
    NSString *shown = title;
    if (shown == nullptr && controller != nullptr) {
        shown = controller->menuTitleForAction(action);
    }
    record->setObject(shown, "title");
    if (controller == nullptr || !controller->enabledStateForAction(action)) {
        record->setObject(NSNumber::numberWithBool(false), "enabled");
    }
    const int state = controller != nullptr ? controller->stateForAction(action) : 0;
    if (state != 0) {
        record->setObject(NSNumber::numberWithInt(state), "itemState");
    }
    if (altAction != nullptr) {
        record->setObject(actionMenu(altAction, nullptr, altTitle, nullptr), "altMenuItem");
    }
    return record;
}

NSMutableDictionary *VMStartMenuBuilder::actionMenu(SEL action, SEL altAction)
{
    return actionMenu(DUIActionMake(action, nullptr, 0),
                      altAction != nullptr ? DUIActionMake(altAction, nullptr, 0) : nullptr,
                      nullptr, nullptr);
}

NSMutableDictionary *VMStartMenuBuilder::actionMenu(SEL action)
{
    return actionMenu(action, nullptr);
}

NSMutableDictionary *VMStartMenuBuilder::actionMenuForMenuItem(NSMenuItem *item)
{
    if (item->submenu() != nullptr) {
        NSMutableArray *children = NSMutableArray::array();
        for (NSMenuItem *child : item->submenu()->itemArray()) {
            children->addObject(actionMenuForMenuItem(child));
        }
        return Submenu(String(item->title()), children);
    }
    if (item->isSeparatorItem()) {
        return VMStartMenuSeparatorRecord();
    }
    DUIAction *action = DUIActionFromUserInterfaceItem(item);
    if (action == nullptr) {
        NSMutableDictionary *record = NSMutableDictionary::dictionary();
        record->setObject(String(item->title()), "title");
        record->setObject(NSNumber::numberWithBool(false), "enabled");
        return record;
    }
    NSMutableDictionary *record = actionMenu(action, nullptr, String(item->title()), nullptr);
    record->setObject(nullptr, "itemState");
    if (item->state() != 0) {
        record->setObject(NSNumber::numberWithInt(item->state()), "itemState");
    }
    return record;
}

NSMutableArray *VMStartMenuBuilder::bottomMenu()
{
    auto power = [&](NSMutableArray *records) {
        records->addObject(
            actionMenu(Sel("vmTogglePowerOnSuspend:"), Sel("vmTogglePowerOnSuspendAlt:")));
        records->addObject(actionMenu(Sel("vmPowerReset:"), Sel("vmPowerResetAlt:")));
        records->addObject(actionMenu(Sel("vmPowerOff:"), Sel("vmPowerOffAlt:")));
    };
    NSMutableArray *vm = NSMutableArray::array();
    vm->addObject(actionMenu(Sel("currentPowerState:")));
    vm->addObject(VMStartMenuSeparatorRecord());
    power(vm);
    vm->addObject(VMStartMenuSeparatorRecord());
    vm->addObject(actionMenu(Sel("showVMSettings:")));
    NSMutableArray *snapshots = NSMutableArray::array();
    for (const char *selector :
         {"showSnapshots:", "showRollback:", "takeSnapshot:", "revertToParentSnapshot:"}) {
        snapshots->addObject(actionMenu(Sel(selector)));
    }
    vm->addObject(Submenu(
        DUILocalizedFormat("@&!*@*@(msg.halvar.menuItem.snapshotsMenuTitle)Snapshots"), snapshots));
    vm->addObject(VMStartMenuSeparatorRecord());
    NSMutableArray *keys = NSMutableArray::array();
    for (uint16 key : kSendKeys) {
        keys->addObject(key == 0
                            ? VMStartMenuSeparatorRecord()
                            : actionMenu(DUIActionMake(Sel("onSendKey:"), nullptr, key), nullptr,
                                         DUIKeyCodeDisplayString(key, true), nullptr));
    }
    vm->addObject(
        Submenu(DUILocalizedFormat("@&!*@*@(msg.halvar.menuItem.sendKeyMenuTitle)Send Key"), keys));
    vm->addObject(actionMenu(Sel("sendCtrlAltDel:")));
    vm->addObject(VMStartMenuSeparatorRecord());
    auto *actions = document_
                        ? dynamic_cast<VMDocumentActionController *>(document_->actionController())
                        : nullptr;
    VMDeviceMenuManager *devices = actions != nullptr ? actions->deviceMenuManager() : nullptr;
    if (devices != nullptr) {
        for (NSMenuItem *item : devices->deviceMenuItems()) {
            vm->addObject(actionMenuForMenuItem(item));
        }
    }
    NSMutableArray *view = NSMutableArray::array();
    for (const char *selector : {"switchToSingleWindowViewMode:", "switchToSeamworkViewMode:",
                                 "switchToFullscreenViewMode:", "",
                                 "showPreviewWindow:", "toggleShowTaskbarInSeamworkMode:",
                                 "toggleShowSystemTray:", "toggleFullScreenOnAllHostDisplays:"}) {
        view->addObject(selector[0] == '\0' ? VMStartMenuSeparatorRecord()
                                            : actionMenu(Sel(selector)));
    }
    NSMutableArray *records = NSMutableArray::array();
    records->addObject(
        Submenu(DUILocalizedFormat("@&!*@*@(msg.halvar.menuItem.vmMenuTitle)Virtual Machine"), vm));
    records->addObject(
        Submenu(DUILocalizedFormat("@&!*@*@(msg.halvar.menuItem.viewMenuTitle)View"), view));
    records->addObject(VMStartMenuSeparatorRecord());
    power(records);
    return records;
}

NSMutableDictionary *VMStartMenuBuilder::allMenus()
{
    NSMutableDictionary *menus = NSMutableDictionary::dictionary();
    menus->setObject(pinnedApps(), "pinnedApps");
    menus->setObject(frequentlyUsedApps(), "frequentlyUsedApps");
    menus->setObject(topMenu(), "topMenu");
    menus->setObject(bottomMenu(), "bottomMenu");
    menus->setObject(searchableApps(), "searchableApps");
    menus->setObject(allPrograms(), "allPrograms");
    return menus;
}
