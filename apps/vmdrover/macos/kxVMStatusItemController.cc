/*
 * Shows a VM's devices as a row of small buttons with lights, kept in a one-row matrix and aligned
 * to the right edge of its superview. Device, USB and LED-list notifications and changes of power
 * state lead to updateStatusBar, which drops the whole row and builds it again; a shared-folders
 * change only refreshes the existing button. A cell takes its light from the device's LED if there
 * is one, and otherwise from whether the device is connected. The LEDs in use are observed one by
 * one, and the table of observed LEDs must match the cells in the matrix, so it is emptied before
 * a rebuild.
 */
#include "kxVMStatusItemController.h"

#include <vector>

#include "appKitMenu.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMDevices.h"
#include "duiVMLed.h"
#include "duiVMSharedFolders.h"
#include "duiVMUSBDevices.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxDocumentDelegate.h"
#include "vmDeviceMenuManager.h"
#include "vmLedButtonCell.h"

namespace {

// The same path is used to add the observer, to remove it and to recognise the change, so the
// three cannot drift apart.
constexpr char kPowerStatePath[] = "vm.powerState";
constexpr int kPoweredOn = 1;

using ns::Text;

// The cast is unchecked. It holds because the handlers are entered only in this class's own method
// table.
KXVMStatusItemController *Self(id self)
{
    return static_cast<KXVMStatusItemController *>(self);
}

// A new item (autoreleased) that does what the item does.
NSMenuItem *CopyOfItem(NSMenuItem *item)
{
    auto *copy =
        (new NSMenuItem)->initWithTitle(item->title(), item->action(), item->keyEquivalent());
    copy->setKeyEquivalentModifierMask(item->keyEquivalentModifierMask());
    copy->setTarget(item->target());
    copy->setTag(item->tag());
    copy->setState(item->state());
    copy->setEnabled(item->isEnabled());
    copy->setRepresentedObject(item->representedObject());
    copy->setSubmenu(item->submenu());
    copy->setToolTip(item->toolTip());
    copy->setImage(item->image());
    // Balances the reference from new. The caller must put the copy into a menu, or hold it,
    // before the autorelease pool drains.
    copy->autorelease();
    return copy;
}

}  // namespace

KXVMStatusItemController::KXVMStatusItemController() = default;

const NSClassInfo &KXVMStatusItemController::Class()
{
    // Wraps a member function as an invocable method. The first argument of the call is the
    // notification; an object of another class arrives as null, which the on...Changed methods
    // accept.
    auto handler = [](void (KXVMStatusItemController::*method)(NSNotification *)) {
        return [method](id self, NSInvocation &inv) {
            (Self(self)->*method)(dynamic_cast<NSNotification *>(inv.arguments()[0].object));
            return NSArgument();
        };
    };
    // The selector strings must be spelled exactly as in the addObserver calls of
    // initWithDocumentDelegate, as notifications find the methods by name. The type string "v@:@"
    // means no result, self, the selector and one object.
    static const NSClassInfo info(
        "KXVMStatusItemController", &NSObject::Class(),
        {{"onDevsChanged:", "v@:@", handler(&KXVMStatusItemController::onDevsChanged)},
         {"onUSBDevsChanged:", "v@:@", handler(&KXVMStatusItemController::onUSBDevsChanged)},
         {"onLedsChanged:", "v@:@", handler(&KXVMStatusItemController::onLedsChanged)},
         {"onSharedFoldersChanged:", "v@:@",
          handler(&KXVMStatusItemController::onSharedFoldersChanged)}});
    return info;
}
NS_REGISTER_CLASS(KXVMStatusItemController);

KXVMStatusItemController *KXVMStatusItemController::initWithDocumentDelegate(
    KXDocumentDelegate *delegate, NSRect frame)
{
    documentDelegate_ = delegate;
    auto prototype = NSAdopt((new VMLedButtonCell)->init());
    // Starts with no rows and no columns; the columns come from addStatusBarButton.
    statusItemMatrix_ = NSHolder<NSMatrix>::Adopt(
        (new NSMatrix)
            ->initWithFrame(NSMakeRect(0, 0, 0, 0), NSHighlightModeMatrix, prototype.get(), 0, 0));
    // The left margin is the flexible one, so when the superview is resized the row stays at its
    // right edge.
    statusItemMatrix_->setAutoresizingMask(NSViewMinXMargin | NSViewMaxYMargin);
    statusItemMatrix_->setIntercellSpacing(NSMakeSize(kColumnSpacing, 0.0));
    // Cells are as high as the given frame and a little wider: a frame 22 high gives cells 22 high
    // and 22 + kCellExtraWidth wide. The frame's width is not used.
    statusItemMatrix_->setCellSize(
        NSMakeSize(frame.size.height + kCellExtraWidth, frame.size.height));
    updateStatusBarDevicesFrame();

    // The delegate's document stays the same for the delegate's life: its VM's power state is
    // observed there.
    observedDocument_ = document();
    // The document is remembered so that the destructor removes the observer from the very object
    // it was added to.
    if (observedDocument_ != nullptr) {
        observedDocument_->addObserver(this, kPowerStatePath);
    }
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    DUIVM *vm = this->vm();
    if (vm != nullptr) {
        center->addObserver(this, sel_registerName("onDevsChanged:"),
                            DUIVMDevicesUpdatedNotification, vm);
        // The LED manager may come with the VM's model later: its list's changes are taken
        // from any sender and sorted out on arrival.
        center->addObserver(this, sel_registerName("onLedsChanged:"),
                            DUIVMLedMgrLedsChangedNotification, nullptr);
    }
    // Builds the row for the first time, without waiting for a notification. Despite the name it
    // is a full rebuild with devices and shared folders, and without a VM it does nothing.
    onUSBDevsChanged(nullptr);
    if (vm != nullptr) {
        center->addObserver(this, sel_registerName("onUSBDevsChanged:"),
                            DUIVMUSBDevicesUpdatedNotification, vm);
    }
    onSharedFoldersChanged(nullptr);
    if (vm != nullptr) {
        center->addObserver(this, sel_registerName("onSharedFoldersChanged:"),
                            DUIVMSharedFoldersUpdatedNotification, vm);
    }
    return this;
}

KXVMStatusItemController::~KXVMStatusItemController()
{
    // Comes first, so that no notification reaches the object while the rest is being taken down.
    // This one call ends all registrations with the center.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (observedDocument_ != nullptr) {
        observedDocument_->removeObserver(this, kPowerStatePath);
    }
    // The LEDs may outlive this object and would otherwise still have it as an observer.
    removeAllObservedLeds();
    statusItemMatrix_ = nullptr;
    documentDelegate_ = nullptr;
}

DUIDocument *KXVMStatusItemController::document() const
{
    return documentDelegate_ != nullptr ? documentDelegate_->document() : nullptr;
}

DUIVM *KXVMStatusItemController::vm() const
{
    DUIDocument *document = this->document();
    return document != nullptr ? document->vm() : nullptr;
}

void KXVMStatusItemController::onDevsChanged(NSNotification *)
{
    if (vm() != nullptr) {
        updateStatusBar();
    }
}

void KXVMStatusItemController::onUSBDevsChanged(NSNotification *)
{
    if (vm() != nullptr) {
        updateStatusBar();
    }
}

// The registration accepts any sender, so LED managers of other VMs are heard too; those are
// filtered out here. A null notification counts as meant for this VM.
void KXVMStatusItemController::onLedsChanged(NSNotification *notification)
{
    DUIVM *vm = this->vm();
    if (vm == nullptr || (notification != nullptr && notification->object() != vm->ledMgr())) {
        return;
    }
    updateStatusBar();
}

// Refreshes the light and menu of the button already in the row and adds none: if the row has no
// shared-folders button, nothing changes.
void KXVMStatusItemController::onSharedFoldersChanged(NSNotification *)
{
    DUIVM *vm = this->vm();
    VMDeviceMenuManager *menus =
        documentDelegate_ != nullptr ? documentDelegate_->deviceMenuManager() : nullptr;
    if (vm == nullptr || menus == nullptr) {
        return;
    }
    NSMenuItem *item = menus->sharedFoldersMenu();
    updateStatusBarButton(vm->sharedFolders(), item != nullptr ? item->submenu() : nullptr);
}

NSMenu *KXVMStatusItemController::menuForDevice(DUIVMItem *device) const
{
    VMDeviceMenuManager *menus =
        documentDelegate_ != nullptr ? documentDelegate_->deviceMenuManager() : nullptr;
    return menus != nullptr ? menus->menuForDevice(device) : nullptr;
}

// For a VM that is running the actual connection counts. In the other states, or without a VM,
// nothing is connected, so the setting for the next start is shown. The device must not be null.
bool KXVMStatusItemController::showConnected(DUIVMItem *device)
{
    DUIVM *vm = this->vm();
    if (vm != nullptr && vm->powerState() == kPoweredOn) {
        return device->isConnected();
    }
    return device->startConnected();
}

void KXVMStatusItemController::updateStatusBar()
{
    DUIVM *vm = this->vm();
    if (statusItemMatrix_ == nullptr || vm == nullptr) {
        return;
    }
    // Must come before the cells are dropped, as the table holds both LEDs and cells: old entries
    // would keep discarded cells alive and go on updating them.
    removeAllObservedLeds();
    // Leaves one row without columns, so that the buttons added below start again from the left.
    statusItemMatrix_->renewRows(1, 0);
    VMDeviceMenuManager *menus =
        documentDelegate_ != nullptr ? documentDelegate_->deviceMenuManager() : nullptr;

    NSMenuItem *usb = menus != nullptr ? menus->usbMenu() : nullptr;
    if (usb != nullptr && usb->submenu() != nullptr) {
        const std::vector<NSMenuItem *> items = usb->submenu()->itemArray();
        // Walks the menu backwards while buttons are appended to the right, so menu items A, B, C
        // appear in the row as C, B, A.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            NSMenuItem *item = *it;
            DUIVMItem *device = menus->vmItemForRepresentedObject(item->representedObject());
            if (device == nullptr) {
                continue;  // a separator or an item of no device
            }
            auto menu = NSAdopt((new NSMenu)->initWithTitle(item->title()));
            // A menu item can belong to only one menu, so the original must stay in the USB menu
            // and the button's own menu gets a copy.
            menu->addItem(CopyOfItem(item));
            addStatusBarButton(device, menu.get(), item->toolTip());
        }
    }

    if (DUIVMDevices *devices = vm->devices()) {
        for (DUIVMDeviceProxy *device : devices->objectEnumerator()) {
            // A device without a status image has nothing to draw and gets no button.
            if (device->statusBarImageName() == nullptr) {
                continue;
            }
            // A device without a menu is left out as well, as its button would have nothing to
            // open.
            if (NSMenu *menu = menuForDevice(device)) {
                addStatusBarButton(
                    device, menu,
                    Text(DUILocalizedFormat("@&!*@*@(msg.dui.vmmenu.device.tooltip)Configure this "
                                            "virtual machine's \"%s\" device.",
                                            Text(device->name()).c_str())));
            }
        }
    }

    NSMenuItem *shared = menus != nullptr ? menus->sharedFoldersMenu() : nullptr;
    // Added last, which puts it at the right end. Unlike the devices above it gets a button even
    // when there is no menu for it.
    if (DUIVMSharedFolders *folders = vm->sharedFolders()) {
        addStatusBarButton(folders, shared != nullptr ? shared->submenu() : nullptr,
                           Text(DUILocalizedFormat("@&!*@*@(msg.dui.vmmenu.sharedFolders.tooltip)"
                                                   "Configure this virtual machine's shared "
                                                   "folders.")));
    }
}

void KXVMStatusItemController::addStatusBarButton(DUIVMItem *device, NSMenu *menu,
                                                  const std::string &toolTip)
{
    // The matrix copies only plain cells: the LED cell is made here.
    auto cell =
        NSAdopt((new VMLedButtonCell)->initCellForImageNamed(Text(device->statusBarImageName())));
    // Inserting at the current column count appends: with three columns, 0 to 2, the new one
    // becomes column 3.
    statusItemMatrix_->insertColumn(statusItemMatrix_->numberOfColumns(), {cell.get()});
    setStatusBarButtonCell(cell.get(), menu, device);
    cell->setToolTip(toolTip);
    // Each added column widens the matrix, so its size and right alignment are worked out again.
    updateStatusBarDevicesFrame();
}

// The button is found by its image name, and the first match is taken. The device itself is not
// compared, so this suits a device whose image is its own.
void KXVMStatusItemController::updateStatusBarButton(DUIVMItem *device, NSMenu *menu)
{
    if (statusItemMatrix_ == nullptr || device == nullptr) {
        return;
    }
    const std::string name = Text(device->statusBarImageName());
    for (NSCell *c : statusItemMatrix_->cells()) {
        auto *cell = dynamic_cast<VMLedButtonCell *>(c);
        if (cell != nullptr && cell->imageName() == name) {
            setStatusBarButtonCell(cell, menu, device);
            return;
        }
    }
}

void KXVMStatusItemController::setStatusBarButtonCell(VMLedButtonCell *cell, NSMenu *menu,
                                                      DUIVMItem *device)
{
    DUIVM *vm = this->vm();
    DUIVMLedMgr *leds = vm != nullptr ? vm->ledMgr() : nullptr;
    DUIVMLed *led = leds != nullptr && device->key() != nullptr
                        ? leds->ledForDeviceKey(device->key())
                        : nullptr;
    // The LED is observed before its state is read, so a later change still reaches the cell.
    // Devices without a key or an LED get a fixed light from their connection, which stays until
    // the next update.
    if (led != nullptr) {
        addObservedLed(led, cell);
        cell->setLedState(led->state());
    } else {
        setLedStateForButtonCell(cell, device);
    }
    // Without a menu only the light is set; a menu the cell already has is left in place.
    if (menu == nullptr) {
        return;
    }
    // A heading nothing answers, so it shows disabled.
    auto heading =
        NSAdopt((new NSMenuItem)
                    ->initWithTitle(menu->title(), sel_registerName("nonexistentSelector:"), ""));
    heading->setEnabled(false);
    menu->insertItemAtIndex(heading.get(), 0);
    cell->setMenu(menu);
}

void KXVMStatusItemController::setLedStateForButtonCell(VMLedButtonCell *cell, DUIVMItem *device)
{
    cell->setLedState(showConnected(device) ? VMLedButtonCell::kIdle
                                            : VMLedButtonCell::kDisconnected);
}

// An earlier registration of the same LED is removed first, since the table has one entry per LED
// and a second set of observers would never be removed. The newest cell wins.
void KXVMStatusItemController::addObservedLed(DUIVMLed *led, VMLedButtonCell *cell)
{
    removeObservedLed(led);
    led->addObserver(this, "state");
    led->addObserver(this, DUIVMLedDestroyedKey);
    // Both holders keep their objects alive while the entry exists, so the raw pointer used as key
    // stays valid.
    observedLeds_[led] = {NSHolder<DUIVMLed>(led), NSHolder<VMLedButtonCell>(cell)};
}

void KXVMStatusItemController::removeObservedLed(DUIVMLed *led)
{
    auto it = observedLeds_.find(led);
    if (it == observedLeds_.end()) {
        return;
    }
    // The entry is moved out before it is erased. The local keeps the LED alive until both
    // removeObserver calls are done; erasing alone could release it before them.
    const ObservedLed held = std::move(it->second);
    observedLeds_.erase(it);
    led->removeObserver(this, "state");
    led->removeObserver(this, DUIVMLedDestroyedKey);
}

void KXVMStatusItemController::removeAllObservedLeds()
{
    // Takes the first entry anew on each pass, because removeObservedLed erases it and an iterator
    // kept across the call would be invalid.
    while (!observedLeds_.empty()) {
        removeObservedLed(observedLeds_.begin()->first);
    }
}

void KXVMStatusItemController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath == kPowerStatePath) {
        // The power state decides which connection value showConnected reads, so the whole row is
        // rebuilt.
        onDevsChanged(nullptr);
        return;
    }
    auto *led = dynamic_cast<DUIVMLed *>(object);
    auto it = led != nullptr ? observedLeds_.find(led) : observedLeds_.end();
    // A change from an LED no longer in the table is ignored, as its cell may be gone.
    if (it == observedLeds_.end()) {
        return;
    }
    // A hold of its own is needed: in the destroyed case removeObservedLed erases the entry, and
    // the iterator with it, while the cell is still to be updated.
    const NSHolder<VMLedButtonCell> cell = it->second.cell;
    if (keyPath == "state") {
        cell->setLedState(led->state());
    } else if (keyPath == DUIVMLedDestroyedKey) {
        DUIVM *vm = this->vm();
        DUIVMDevices *devices = vm != nullptr ? vm->devices() : nullptr;
        DUIVMDeviceProxy *device = devices != nullptr && led->deviceKey() != nullptr
                                       ? devices->deviceForKey(led->deviceKey())
                                       : nullptr;
        // Done only after the device was looked up, since that needs the LED's key and this call
        // may let go of the last reference to the LED.
        removeObservedLed(led);
        // With the LED gone, the light falls back to the device's connection, or to disconnected
        // if the device is no longer listed.
        if (device != nullptr) {
            setLedStateForButtonCell(cell.get(), device);
        } else {
            cell->setLedState(VMLedButtonCell::kDisconnected);
        }
    }
}

void KXVMStatusItemController::updateStatusBarDevicesFrame()
{
    statusItemMatrix_->sizeToCells();
    if (NSView *superview = statusItemMatrix_->superview()) {
        const NSRect frame = statusItemMatrix_->frame();
        const NSRect bounds = superview->bounds();
        // Puts the row's right edge on that of the superview and keeps its height position: bounds
        // starting at 0 and 600 wide with a row 90 wide give x = 510. Before the matrix has a
        // superview it is only sized.
        statusItemMatrix_->setFrameOrigin(
            NSMakePoint(bounds.origin.x + bounds.size.width - frame.size.width, frame.origin.y));
        superview->setNeedsDisplay(true);
    }
    statusItemMatrix_->setNeedsDisplay(true);
}
