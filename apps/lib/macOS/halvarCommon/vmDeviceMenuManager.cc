/*
 * Builds the menus for a virtual machine's devices, USB devices and shared folders, reading the
 * machine's current state each time and caching nothing. Device menus are put together from
 * sections chosen by what the device proxy can do, and each section adds its own items. Items that
 * stand for a VM object carry a "type/key" string in place of a pointer, and the reverse lookup
 * turns that string back into the live object when an action arrives. The document may have no VM,
 * in which case the lists are empty and the lookups give null.
 */
#include "vmDeviceMenuManager.h"

#include "appKitImage.h"
#include "appKitWorkspace.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDeviceHardDiskProxy.h"
#include "duiVMDeviceNICProxy.h"
#include "duiVMDevicePortProxies.h"
#include "duiVMDevices.h"
#include "duiVMSharedFolderProxy.h"
#include "duiVMSharedFolders.h"
#include "duiVMUSBDevices.h"
#include "foundationText.h"
#include "log.h"

using ns::Text;

namespace {

// Turns null into an empty string, because the results are passed to %s in format calls, where a
// null pointer is undefined.
const char *C(NSString *s)
{
    return s != nullptr ? s->UTF8String().c_str() : "";
}

using ns::Sel;

// Status lines carry an action nothing implements, so menus show them disabled.
SEL NoOp()
{
    return Sel("noOpSelector:");
}

NSMenu *NewMenu(const std::string &title)
{
    return static_cast<NSMenu *>((new NSMenu)->initWithTitle(title)->autorelease());
}

// Called before a section is added, so a menu never opens with a separator when the earlier
// sections added nothing.
void AddSeparatorUnlessEmpty(NSMenu *menu)
{
    if (!menu->itemArray().empty()) {
        menu->addItem(NSMenuItem::separatorItem());
    }
}

// The name of the media the device's physical backing reads.
NSString *PhysicalMediaName(DUIVMDeviceProxy *device)
{
    // The media name is asked for through each concrete type in turn. A device of a type not tried
    // here falls through to its own name, so a new type with physical backing needs its own branch
    // to show its media.
    if (auto *cd = dynamic_cast<DUIVMDeviceCDROMProxy *>(device)) {
        return cd->physicalBackendMediaName();
    }
    if (auto *floppy = dynamic_cast<DUIVMDeviceFloppyProxy *>(device)) {
        return floppy->physicalBackendMediaName();
    }
    if (auto *parallel = dynamic_cast<DUIVMDeviceParallelProxy *>(device)) {
        return parallel->physicalBackendMediaName();
    }
    if (auto *serial = dynamic_cast<DUIVMDeviceSerialProxy *>(device)) {
        return serial->physicalBackendMediaName();
    }
    if (auto *sound = dynamic_cast<DUIVMDeviceSoundProxy *>(device)) {
        return sound->physicalBackendMediaName();
    }
    return device->name();
}

// The parent item takes its title from the submenu, which keeps the two the same. It has no
// action, as its only job is to open the submenu.
NSMenuItem *ItemWithSubmenu(NSMenu *menu)
{
    auto *item = static_cast<NSMenuItem *>(
        (new NSMenuItem)->initWithTitle(menu->title(), nullptr, "")->autorelease());
    item->setSubmenu(menu);
    return item;
}

}  // namespace

const NSClassInfo &VMDeviceMenuManager::Class()
{
    static const NSClassInfo info("VMDeviceMenuManager", &NSObject::Class());
    return info;
}

// A null document is accepted: each method that needs the VM tests the document first.
VMDeviceMenuManager *VMDeviceMenuManager::initWithDocument(DUIDocument *document)
{
    document_.reset(document);
    return this;
}

VMDeviceMenuManager::~VMDeviceMenuManager() {}

// The order is fixed: devices, then USB, then shared folders. The last two are left out when their
// builders give null.
std::vector<NSMenuItem *> VMDeviceMenuManager::deviceMenuItems()
{
    std::vector<NSMenuItem *> items = removeableDeviceMenuItems();
    if (NSMenuItem *usb = usbMenu()) {
        items.push_back(usb);
    }
    if (NSMenuItem *folders = sharedFoldersMenu()) {
        items.push_back(folders);
    }
    return items;
}

std::vector<NSMenuItem *> VMDeviceMenuManager::removeableDeviceMenuItems()
{
    std::vector<NSMenuItem *> items;
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    if (vm == nullptr || vm->devices() == nullptr) {
        return items;
    }
    // Goes over all of the VM's devices, not just the removable ones. Which of them appear is
    // decided by menuForDevice, where null means no menu.
    for (DUIVMDeviceProxy *device : vm->devices()->objectEnumerator()) {
        if (NSMenu *menu = menuForDevice(device)) {
            items.push_back(ItemWithSubmenu(menu));
        }
    }
    return items;
}

NSMenu *VMDeviceMenuManager::menuForDevice(DUIVMItem *item)
{
    if (item == nullptr) {
        return nullptr;
    }
    // The menu is created before it is known whether the item deserves one. It is autoreleased, so
    // the early null returns below need no cleanup.
    NSMenu *menu = NewMenu(Text(item->name()));
    // A USB device gets a single toggle entry and returns here, without the settings entry that
    // ends the other device menus.
    if (auto *usb = dynamic_cast<DUIVMUSBDeviceProxy *>(item)) {
        menu->addItem(menuItemForVMItem(usb, Text(usb->name()), Sel("toggleUSBDevice:")));
        return menu;
    }
    auto *device = dynamic_cast<DUIVMDeviceProxy *>(item);
    if (device == nullptr) {
        return nullptr;
    }
    auto *serial = dynamic_cast<DUIVMDeviceSerialProxy *>(device);
    // A serial port that serves ThinPrint is kept out of the menus altogether, settings included.
    if (serial != nullptr && serial->usesThinPrintBackend()) {
        return nullptr;
    }
    const bool hardDisk = dynamic_cast<DUIVMDeviceHardDiskProxy *>(device) != nullptr;
    // The sections from here on are independent tests, not alternatives, and their order is the
    // menu order. A backed removable device that can use both a file and a physical drive gets two
    // connection items, two image items, one physical item and the settings, with three separators
    // between them: nine in all.
    if (dynamic_cast<DUIVMDeviceRemovableProxy *>(device) != nullptr) {
        addRemovableDevice(device, menu);
    }
    auto *file = dynamic_cast<DUIVMDeviceFileBackend *>(device);
    // Hard disks may have a file backend too, but are excluded so that their menu does not offer
    // to browse for another image.
    if (file != nullptr && file->canUseFileBackend() && !hardDisk) {
        AddSeparatorUnlessEmpty(menu);
        addFileBackedDevice(device, menu);
    }
    auto *physical = dynamic_cast<DUIVMDevicePhysicalBackend *>(device);
    if (physical != nullptr && physical->canUsePhysicalBackend()) {
        AddSeparatorUnlessEmpty(menu);
        addPhysicalBackedDevice(device, menu);
    }
    if (dynamic_cast<DUIVMDeviceNICProxy *>(device) != nullptr) {
        AddSeparatorUnlessEmpty(menu);
        addNICDevice(device, menu);
    }
    // A device with no section has nothing worth showing, so it gets no menu. The hard disk is the
    // exception: it passes with an empty menu and ends up with the settings entry alone.
    if (menu->itemArray().empty() && !hardDisk) {
        return nullptr;
    }
    AddSeparatorUnlessEmpty(menu);
    menu->addItem(
        menuItemForVMItem(device,
                          Text(DUILocalizedFormat("@&!*@*@(button.settingsForDevice)%s Settings...",
                                                  C(device->name()))),
                          Sel("showDeviceSettings:")));
    return menu;
}

NSMenuItem *VMDeviceMenuManager::usbMenu()
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    DUIVMUSBDevices *devices = vm != nullptr ? vm->usbDevices() : nullptr;
    // An empty device list gives no USB entry at all, so the menu never holds an empty submenu.
    if (devices == nullptr || devices->count() == 0) {
        return nullptr;
    }
    NSMenu *menu = NewMenu(Text(DUILocalizedFormat("@&!*@*@(button.dui.vmmenu.usb)USB")));
    for (DUIVMUSBDeviceProxy *device : devices->objectEnumerator()) {
        // Read once per device so that the title and the tooltip cannot disagree. The action is
        // the same toggle in both states, and only the wording tells the user which way it will
        // go.
        const bool connected = device->isConnected();
        NSString *title =
            connected ? DUILocalizedFormat("@&!*@*@(button.dui.vmmenu.device.disconnect)"
                                           "Disconnect %s",
                                           C(device->name()))
                      : DUILocalizedFormat("@&!*@*@(button.dui.vmmenu.device.connect)Connect %s",
                                           C(device->name()));
        NSString *tip =
            connected
                ? DUILocalizedFormat("@&!*@*@(msg.dui.vmmenu.device.tooltip.usb.disconnect)"
                                     "Disconnect your \"%s\" from this virtual machine.",
                                     C(device->name()))
                : DUILocalizedFormat("@&!*@*@(msg.dui.vmmenu.device.tooltip.usb.connect)"
                                     "Connect your \"%s\" to this virtual machine.",
                                     C(device->name()));
        NSMenuItem *item = menuItemForVMItem(device, Text(title), Sel("toggleUSBDevice:"));
        item->setToolTip(Text(tip));
        menu->addItem(item);
    }
    return ItemWithSubmenu(menu);
}

NSMenuItem *VMDeviceMenuManager::sharedFoldersMenu()
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    DUIVMSharedFolders *folders = vm != nullptr ? vm->sharedFolders() : nullptr;
    // Only a missing folder list hides the menu. With sharing turned off it still appears, because
    // the entry to turn it on lives here.
    if (folders == nullptr) {
        return nullptr;
    }
    const bool on = folders->alwaysConnected();
    NSMenu *menu =
        NewMenu(Text(DUILocalizedFormat("@&!*@*@(button.dui.vmmenu.sharedFolders)Shared Folders")));
    // This line and the toggle below concern the feature as a whole, so they are built with a null
    // item and carry no represented object.
    menu->addItem(menuItemForVMItem(
        nullptr,
        Text(on ? DUILocalizedFormat("@&!*@*@(msg.dui.vmmenu.sharedFolders.iOn)Shared Folders: On")
                : DUILocalizedFormat(
                      "@&!*@*@(msg.dui.vmmenu.sharedFolders.isOff)Shared Folders: Off")),
        NoOp()));
    menu->addItem(menuItemForVMItem(
        nullptr,
        Text(on ? DUILocalizedFormat(
                      "@&!*@*@(msg.dui.vmmenu.sharedFolders.turnOff)Turn Shared Folders Off")
                : DUILocalizedFormat(
                      "@&!*@*@(msg.dui.vmmenu.sharedFolders.turnOn)Turn Shared Folders On")),
        Sel("toggleSharedFoldersEnabled:")));
    menu->addItem(NSMenuItem::separatorItem());
    // Folders and the add entry are offered only while sharing is on. With two custom folders the
    // menu has eight items, separators included; with sharing off it has four: status, toggle,
    // separator and settings.
    if (on) {
        const std::vector<DUIVMSharedFolderProxy *> custom = folders->customSharedFolders();
        // Skipping the whole block for an empty list also skips its closing separator, which would
        // otherwise stand right after the one added above.
        if (!custom.empty()) {
            for (DUIVMSharedFolderProxy *folder : custom) {
                NSMenuItem *item = menuItemForVMItem(folder, Text(folder->name()),
                                                     Sel("showSharedFolderInGuest:"));
                NSImage *icon =
                    NSWorkspace::sharedWorkspace()->iconForFiles({Text(folder->absolutePath())});
                // The icon lookup may give nothing. The size is then left alone and the null image
                // is passed on.
                if (icon != nullptr) {
                    icon->setSize(NSMakeSize(16, 16));
                }
                item->setImage(icon);
                menu->addItem(item);
            }
            menu->addItem(NSMenuItem::separatorItem());
        }
        menu->addItem(menuItemForVMItem(
            nullptr,
            Text(DUILocalizedFormat("@&!*@*@(msg.dui.vmmenu.sharedFolders.addSharedFolder)"
                                    "Add Shared Folder...")),
            Sel("addSharedFolder:")));
    }
    // Stays available in both states. The folder list itself is the represented item, which lets
    // the same settings action serve it as well as single devices.
    menu->addItem(
        menuItemForVMItem(folders,
                          Text(DUILocalizedFormat("@&!*@*@(msg.dui.vmmenu.sharedFolders.settings)"
                                                  "Open Shared Folders Settings...")),
                          Sel("showDeviceSettings:")));
    return ItemWithSubmenu(menu);
}

// Joins type and key with a slash. The type must not contain a slash itself, since the lookup
// splits at the first one; the key may: "device" with key "a/b" gives "device/a/b" and is read
// back as key "a/b".
NSString *VMDeviceMenuManager::representedObjectForVMItem(DUIVMItem *item)
{
    if (item == nullptr) {
        return nullptr;
    }
    return NSString::stringWithUTF8String(
        (Text(item->objectType()) + "/" + Text(item->key())).c_str());
}

// The inverse of representedObjectForVMItem. An object that is no string and a document without a
// VM give null silently, while a string without a slash or with an unknown type is also logged.
// The object is looked up afresh on each call, so callers must be ready for null.
DUIVMItem *VMDeviceMenuManager::vmItemForRepresentedObject(id object)
{
    static const char kMethod[] = "-[VMDeviceMenuManager vmItemForRepresentedObject:]";
    auto *text = dynamic_cast<NSString *>(object);
    if (text == nullptr) {
        return nullptr;
    }
    const std::string &value = text->UTF8String();
    const size_t slash = value.find('/');
    if (slash == std::string::npos) {
        Log("%s: Error, invalid object type and key for VMItem. %s\n", kMethod, value.c_str());
        return nullptr;
    }
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    if (vm == nullptr) {
        return nullptr;
    }
    const std::string type = value.substr(0, slash);
    NSString *key = NSString::stringWithUTF8String(value.substr(slash + 1).c_str());
    // The type words compared here have to match what the items report as their object type. A new
    // kind of item needs a branch here, or its menu actions will find no target.
    if (type == "device") {
        return vm->devices() != nullptr ? vm->devices()->deviceForKey(key) : nullptr;
    }
    if (type == "usbDevice") {
        return vm->usbDevices() != nullptr ? vm->usbDevices()->usbDeviceForKey(key) : nullptr;
    }
    if (type == "sharedFolder") {
        return vm->sharedFolders() != nullptr ? vm->sharedFolders()->sharedFolderForKey(key)
                                              : nullptr;
    }
    // There is one folder list per VM, so the key part is ignored.
    if (type == "sharedFolders") {
        return vm->sharedFolders();
    }
    // Never made here, but it can arrive in another process's action record.
    Log("%s: Error, invalid object type and key for VMItem. %s\n", kMethod, value.c_str());
    return nullptr;
}

// The action may be one that nothing implements, which makes the item a plain status line. A null
// VM item leaves the represented object unset, and the empty last argument means no key
// equivalent.
NSMenuItem *VMDeviceMenuManager::menuItemForVMItem(DUIVMItem *vmItem, const std::string &title,
                                                   SEL action)
{
    auto *item = static_cast<NSMenuItem *>(
        (new NSMenuItem)->initWithTitle(title, action, "")->autorelease());
    if (vmItem != nullptr) {
        item->setRepresentedObject(representedObjectForVMItem(vmItem));
    }
    return item;
}

void VMDeviceMenuManager::addRemovableDevice(DUIVMDeviceProxy *device, NSMenu *menu)
{
    auto *removable = dynamic_cast<DUIVMDeviceRemovableProxy *>(device);
    if (removable == nullptr) {
        return;
    }
    // One reading drives both lines: the first states the present condition, the second offers the
    // opposite. The toggle action is the same either way.
    const bool on = removable->alwaysConnected();
    menu->addItem(menuItemForVMItem(
        device, Text(on ? removable->connectedString() : removable->disconnectedString()), NoOp()));
    menu->addItem(menuItemForVMItem(
        device, Text(on ? removable->disconnectString() : removable->connectString()),
        Sel("toggleRemovableDevice:")));
}

void VMDeviceMenuManager::addFileBackedDevice(DUIVMDeviceProxy *device, NSMenu *menu)
{
    auto *backed = dynamic_cast<DUIVMDeviceBackedProxy *>(device);
    if (backed == nullptr) {
        return;
    }
    // Browsing is offered whether or not a file is in use, so an image can be replaced directly.
    menu->addItem(
        menuItemForVMItem(device, Text(backed->chooseImageString()), Sel("browseForFile:")));
    // With a file in use the current image is shown with a check mark; otherwise a line says there
    // is none. Neither can be chosen.
    if (backed->usesFileBackend()) {
        NSMenuItem *current = menuItemForVMItem(device, Text(backed->currentImageString()), NoOp());
        current->setState(1);
        menu->addItem(current);
    } else {
        menu->addItem(menuItemForVMItem(device, Text(backed->noImageString()), NoOp()));
    }
}

void VMDeviceMenuManager::addPhysicalBackedDevice(DUIVMDeviceProxy *device, NSMenu *menu)
{
    auto *backed = dynamic_cast<DUIVMDeviceBackedProxy *>(device);
    if (backed == nullptr) {
        return;
    }
    const char *media = C(PhysicalMediaName(device));
    // When the physical backing is already in use, the item is checked and inert, since choosing
    // it would change nothing. Otherwise the same place holds the command that switches to it.
    if (backed->usesPhysicalBackend()) {
        NSMenuItem *item = menuItemForVMItem(
            device,
            Text(DUILocalizedFormat(
                "@&!*@*@(button.dui.vmmenu.device.usingPhysical)Using Physical %s", media)),
            NoOp());
        item->setState(1);
        menu->addItem(item);
    } else {
        menu->addItem(menuItemForVMItem(
            device,
            Text(DUILocalizedFormat("@&!*@*@(button.dui.vmmenu.device.usePhysical)Use Physical %s",
                                    media)),
            Sel("usePhysicalBackend:")));
    }
}

void VMDeviceMenuManager::addNICDevice(DUIVMDeviceProxy *device, NSMenu *menu)
{
    auto *nic = dynamic_cast<DUIVMDeviceNICProxy *>(device);
    if (nic == nullptr) {
        return;
    }
    // The display name decides more than a title: whether it is empty also selects which of the
    // two custom bridged items can appear.
    const std::string n = Text(nic->displayName());
    NSMenuItem *nat = menuItemForVMItem(
        device, Text(DUILocalizedFormat("@&!*@*@(msg.menubar.networkSubMenu.nat)NAT")),
        Sel("useNATBackend:"));
    NSMenuItem *bridged = menuItemForVMItem(
        device,
        Text(DUILocalizedFormat(
            "@&!*@*@(msg.menubar.networkSubMenu.bridgedAutodetect)Bridged (Autodetect)")),
        Sel("useBridgedBackend:"));
    NSMenuItem *bridgedTo = menuItemForVMItem(
        device,
        Text(DUILocalizedFormat("@&!*@*@(msg.menubar.networkSubMenu.bridgedCustom)Bridged (%s)",
                                n.c_str())),
        Sel("useCustomZIRizBackend:"));
    // Stands in for the named item above when no display name is known. Both send the same action
    // and differ only in their title.
    NSMenuItem *bridgedCustom = menuItemForVMItem(
        device,
        Text(DUILocalizedFormat(
            "@&!*@*@(msg.menubar.networkSubMenu.bridgedCustomUnknown)Bridged (Custom)")),
        Sel("useCustomZIRizBackend:"));
    NSMenuItem *hostOnly = menuItemForVMItem(
        device, Text(DUILocalizedFormat("@&!*@*@(msg.menubar.networkSubMenu.hostOnly)Host-only")),
        Sel("useHostOnlyBackend:"));
    NSMenuItem *custom = menuItemForVMItem(
        device, Text(DUILocalizedFormat("@&!*@*@(msg.menubar.networkSubMenu.customUnknown)Custom")),
        Sel("useCustomNICBackend:"));
    // Maps the adapter's setting to the one item to be checked: 0 is bridged, 1 NAT, 2 host-only,
    // 3 bridged to a particular interface, and any other value custom. With 3 and the display name
    // "en0" the checked item reads "Bridged (en0)"; with 3 and no name it is "Bridged (Custom)".
    const int hostIF = nic->hostIF();
    NSMenuItem *checked = hostIF == 1   ? nat
                          : hostIF == 0 ? bridged
                          : hostIF == 2 ? hostOnly
                          : hostIF == 3 ? (n.empty() ? bridgedCustom : bridgedTo)
                                        : custom;
    checked->setState(1);
    menu->addItem(nat);
    menu->addItem(bridged);
    // A known name is offered even when another mode is active, so the user can switch to that
    // interface from NAT, for example.
    if (!n.empty()) {
        menu->addItem(bridgedTo);
    }
    // Compared by pointer: this item, like the custom one below, is added only when it is the
    // checked one. Otherwise it is never put in the menu and goes with the autorelease pool.
    if (checked == bridgedCustom) {
        menu->addItem(bridgedCustom);
    }
    menu->addItem(hostOnly);
    if (checked == custom) {
        menu->addItem(custom);
    }
}
