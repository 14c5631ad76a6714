/*
 * Shows a VM's USB controller with a table of its USB devices, or an offer to add a controller
 * when there is none. The category keeps the status text current from three sources: the
 * controller item, the document's power state and a notification that the VM's device list
 * changed. The editor follows a separate notification to reload its table, which reads the VM's
 * live device list on each request and keeps no copy. When the controller comes or goes under an
 * open editor, the category has the window controller show it again, so that the matching
 * interface is chosen.
 */
#include "kxVMSettingsCategoryUSB.h"

#include <mutex>

#include "appKitControls.h"
#include "appKitNib.h"
#include "appKitTableView.h"
#include "appKitView.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMDeviceRemovableProxy.h"
#include "duiVMDevices.h"
#include "duiVMUSBDevices.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxVMSettingsWindowController.h"
#include "vmTableView.h"

using ns::Text;

const char KXVMSettingsCategoryUSB::kType[] = "USB";
const char KXVMSettingsEditorUSB::kNibName[] = "kxVMUSBEditorAccessory";
const char KXVMSettingsEditorUSB::kAddNibName[] = "kxVMUSBEditorAddAccessory";

namespace {

using E = KXVMSettingsEditorUSB;
using Cat = KXVMSettingsCategoryUSB;

// The path starts at the document, so observers are added to the document and not to the VM.
const char kPowerStateKeyPath[] = "vm.powerState";
// Two of the values powerState() returns. Code here must allow for others, such as the 0 that
// updateButtons uses when there is no VM, which matches neither.
constexpr int kPoweredOn = 1, kPoweredOff = 2;

// The returned pointer is borrowed: the button lives as long as the view holds it.
NSButton *Button(NSView *view, NSRect frame, const char *title, E *editor, const char *action)
{
    auto button = NSAdopt(static_cast<NSButton *>((new NSButton)->initWithFrame(frame)));
    button->setTitle(Text(DUILocalizedString(title)));
    button->setTarget(editor);
    button->setAction(sel_registerName(action));
    view->addSubview(button.get());
    return button.get();
}

// Called by editorForVMItem ahead of creating the editor, so that both names have a builder by
// then. The flag keeps a second call from registering them again.
void RegisterNibs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NSNibRegisterBuilder(E::kNibName, [](id owner) {
            auto *editor = static_cast<E *>(owner);
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 460, 260));
            auto table = NSAdopt(static_cast<VMTableViewWithPlaceholder *>(
                (new VMTableViewWithPlaceholder)->initWithFrame(NSMakeRect(20, 60, 420, 180))));
            // These identifiers are compared as text in objectValueForTableColumn and
            // shouldEditTableColumn. Renaming one only here would leave its column without values,
            // and for "connected" also without editing.
            for (const char *identifier : {"connected", "icon", "name"}) {
                auto column = NSAdopt((new NSTableColumn)->initWithIdentifier(identifier));
                table->addTableColumn(column.get());
            }
            // A table does not own its data source, so closeView has to take the editor out again.
            table->setDataSource(editor);
            view->addSubview(table.get());
            editor->setUsbDevicesTableView(table.get());
            editor->setRemoveUSBControllerButton(Button(
                view, NSMakeRect(20, 20, 200, 24),
                "@&!*@*@(msg.halvar.setting.removeUSB)Remove USB Controller", editor, "remove:"));
            editor->setEditorView(view);
            return std::vector<id>{view};
        });
        // This interface has no table, so the table outlet stays null and the editor's table code
        // is skipped for it.
        NSNibRegisterBuilder(E::kAddNibName, [](id owner) {
            auto *editor = static_cast<E *>(owner);
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 460, 120));
            editor->setAddUSBControllerButton(
                Button(view, NSMakeRect(20, 20, 200, 24),
                       "@&!*@*@(msg.halvar.setting.addUSB)Add USB Controller", editor,
                       "onAddUSBController:"));
            editor->setEditorView(view);
            return std::vector<id>{view};
        });
    });
}

}  // namespace

// KXVMSettingsCategoryUSB

const NSClassInfo &KXVMSettingsCategoryUSB::Class()
{
    // The notification center calls by selector, so the handler registered in initWithDocument
    // must be listed here under the same name.
    static const NSClassInfo info(
        "KXVMSettingsCategoryUSB", &KXVMSettingsCategoryBaseSingle::Class(),
        {{"onUSBDevsChanged:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<Cat *>(self)->onUSBDevsChanged(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}

KXVMSettingsCategory *KXVMSettingsCategoryUSB::create(DUIDocument *document, id settingsController)
{
    return (new KXVMSettingsCategoryUSB)->initWithDocument(document, settingsController);
}

// Power state and device list both feed status() but are not part of the controller item, so they
// are followed from here on, whether or not a view is open. Passing the VM as the notification's
// sender keeps out changes to other VMs' devices.
KXVMSettingsCategoryUSB *KXVMSettingsCategoryUSB::initWithDocument(DUIDocument *document,
                                                                   id settingsController)
{
    KXVMSettingsCategoryBaseSingle::initWithDocument(document, settingsController);
    if (document != nullptr) {
        for (const std::string &keyPath : statusKeyPathsForDocument()) {
            document->addObserver(this, keyPath);
        }
        // Tells the destructor that observers were really added; with a null document it stays
        // unset and nothing is removed.
        observingPowerState_ = true;
    }
    if (DUIVM *vm = this->vm()) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("onUSBDevsChanged:"), DUIVMDidInvalidateUSBDevicesNotification,
            vm);
    }
    return this;
}

KXVMSettingsCategoryUSB::~KXVMSettingsCategoryUSB()
{
    // Removal must mirror initWithDocument, path for path. Inside a destructor the virtual call
    // resolves to this class's own list, so a subclass that changed the list would have to remove
    // its additions itself.
    if (observingPowerState_ && document() != nullptr) {
        for (const std::string &keyPath : statusKeyPathsForDocument()) {
            document()->removeObserver(this, keyPath);
        }
    }
    // Done here because once this body ends, virtual calls no longer reach this class's overrides,
    // and the item has to be let go while they still do.
    setVmItem(nullptr);
}

std::vector<std::string> KXVMSettingsCategoryUSB::statusKeyPathsForDocument() const
{
    return {kPowerStateKeyPath};
}

std::string KXVMSettingsCategoryUSB::name()
{
    return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.usbCategory)USB Devices"));
}

// The cases are tested in order: a missing controller wins over the power state, and the devices
// are counted only while the VM is on. A running VM with 1 device gives the singular text, with 3
// it gives "3 devices", and with no device list it counts as 0 and takes the plural.
std::string KXVMSettingsCategoryUSB::status()
{
    if (vmItem() == nullptr) {
        return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.noUSBDevice)No USB controller"));
    }
    if (vm() == nullptr || vm()->powerState() != kPoweredOn) {
        return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.usbDeviceCountNA)N/A"));
    }
    DUIVMUSBDevices *devices = vm()->usbDevices();
    const unsigned count = devices != nullptr ? (unsigned)devices->count() : 0;
    if (count == 1) {
        return Text(
            DUILocalizedString("@&!*@*@(msg.halvar.setting.usbDeviceCountSingular)1 device"));
    }
    return Text(
        DUILocalizedFormat("@&!*@*@(msg.halvar.setting.usbDeviceCountPlural)%u devices", count));
}

NSString *KXVMSettingsCategoryUSB::warnings()
{
    return warningsOrAddable(DUIVMDeviceTypeUSBController);
}

bool KXVMSettingsCategoryUSB::categoryMatchesItem(id item) const
{
    return dynamic_cast<DUIVMDeviceUSBControllerProxy *>(item) != nullptr;
}

std::string KXVMSettingsCategoryUSB::editorNibName() const
{
    return vmItem() != nullptr ? KXVMSettingsEditorUSB::kNibName
                               : KXVMSettingsEditorUSB::kAddNibName;
}

KXVMSettingsEditor *KXVMSettingsCategoryUSB::editorForVMItem(DUIVMItem *item)
{
    RegisterNibs();
    return newEditor<KXVMSettingsEditorUSB>(item, editorNibName());
}

// Looks up the controller itself and does not call the base version. An unchanged pointer ends the
// call early, which includes the case of no controller before and none now, so observers and the
// editor are not disturbed needlessly.
void KXVMSettingsCategoryUSB::updateVMItem()
{
    DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr;
    DUIVMItem *controller = devices != nullptr ? devices->usbController() : nullptr;
    if (controller == vmItem()) {
        return;
    }
    // The pointers are known to differ here, so a null on either side means that presence changed.
    // From none to A, or from A to none, gives true; from A to B gives false, and the open view
    // just gets a new item to edit. It must be worked out before setVmItem overwrites the old
    // value.
    const bool switched = vmItem() == nullptr || controller == nullptr;
    // status() reads the item, so the announcement has to come before the item is replaced for
    // observers to be able to see the old text.
    willChangeValueForKey("status");
    setVmItem(controller);
    didChangeValueForKey("status");
    if (settingsEditor() != nullptr) {
        // The editor works on the controller's transaction and not on the controller itself. It
        // gets the new item, or null, before the window is asked to show the category again.
        settingsEditor()->setEditedItem(controller != nullptr ? controller->transaction()
                                                              : nullptr);
        if (switched) {
            // The other interface file shows the controller's presence.
            if (auto *window = dynamic_cast<KXVMSettingsWindowController *>(settingsController())) {
                window->showSettingsCategory(kType, true);
            }
        }
    }
}

// There is nothing to store: status() counts the devices afresh, so the bare pair of announcements
// is enough to make observers read it again.
void KXVMSettingsCategoryUSB::onUSBDevsChanged(NSNotification *)
{
    willChangeValueForKey("status");
    didChangeValueForKey("status");
}

// Both the path and the object must match. Other changes, including the same path on another
// object, go to the base class.
void KXVMSettingsCategoryUSB::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath == kPowerStateKeyPath && object == document()) {
        willChangeValueForKey("status");
        didChangeValueForKey("status");
        return;
    }
    KXVMSettingsCategoryBaseSingle::observeValueForKeyPath(keyPath, object);
}

// KXVMSettingsEditorUSB

const NSClassInfo &KXVMSettingsEditorUSB::Class()
{
    // Each type string gives the return type, then "@:" for the receiver and selector, then the
    // arguments. In "@@:@@q" an object is returned and the arguments are two objects and an
    // integer. The arguments() list leaves out receiver and selector, so the table is at 0, the
    // column at 1 and the row at 2. String, indexes and selector have to be changed together.
    static const NSClassInfo info(
        "KXVMSettingsEditorUSB", &KXVMSettingsEditor::Class(),
        {
            {"onAddUSBController:", "v@:@",
             [](id self, NSInvocation &inv) {
                 // The action may be invoked without a sender, so the list is checked before its
                 // first entry is read; the handler ignores the sender anyway.
                 static_cast<E *>(self)->onAddUSBController(
                     inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"onUSBDevicesUpdated:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<E *>(self)->onUSBDevicesUpdated(
                     dynamic_cast<NSNotification *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"numberOfRowsInTableView:", "q@:@",
             [](id self, NSInvocation &inv) {
                 return NSArgument::Integer(static_cast<E *>(self)->numberOfRowsInTableView(
                     dynamic_cast<NSTableView *>(inv.arguments()[0].object)));
             }},
            {"tableView:objectValueForTableColumn:row:", "@@:@@q",
             [](id self, NSInvocation &inv) {
                 return NSArgument::Object(static_cast<E *>(self)->objectValueForTableColumn(
                     dynamic_cast<NSTableColumn *>(inv.arguments()[1].object),
                     (long)inv.arguments()[2].integer));
             }},
            {"tableView:shouldEditTableColumn:row:", "c@:@@q",
             [](id self, NSInvocation &inv) {
                 return NSArgument::Integer(static_cast<E *>(self)->shouldEditTableColumn(
                     dynamic_cast<NSTableColumn *>(inv.arguments()[1].object),
                     (long)inv.arguments()[2].integer));
             }},
            {"tableView:setObjectValue:forTableColumn:row:", "v@:@@@q",
             [](id self, NSInvocation &inv) {
                 // The new value comes ahead of the column in this selector, which moves column
                 // and row up to 2 and 3.
                 static_cast<E *>(self)->setObjectValue(
                     inv.arguments()[1].object,
                     dynamic_cast<NSTableColumn *>(inv.arguments()[2].object),
                     (long)inv.arguments()[3].integer);
                 return NSArgument();
             }},
        });
    return info;
}

// The buttons are set and the device list followed once the interface file is loaded.
void KXVMSettingsEditorUSB::awakeFromNib()
{
    KXVMSettingsEditor::awakeFromNib();
    // Only the interface with the device table sets that outlet, so the add offer follows no
    // device list. The call to updateButtons below also loads the table for the first time.
    if (vm() != nullptr && usbDevicesTableView_ != nullptr) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("onUSBDevicesUpdated:"), DUIVMUSBDevicesUpdatedNotification,
            vm());
    }
    updateButtons();
}

void KXVMSettingsEditorUSB::onPowerStateChanged()
{
    updateButtons();
    KXVMSettingsEditor::onPowerStateChanged();
}

// Does nothing before the view is loaded, and tests each outlet because the two interfaces fill
// different ones. Besides the buttons it refreshes the table, since the power state also decides
// whether the hint to power on is shown.
void KXVMSettingsEditorUSB::updateButtons()
{
    if (!hasLoadedView()) {
        return;
    }
    DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr;
    const int power = vm() != nullptr ? vm()->powerState() : 0;
    if (addUSBControllerButton_ != nullptr) {
        addUSBControllerButton_->setEnabled(devices != nullptr &&
                                            devices->canAddDevice(DUIVMDeviceTypeUSBController));
    }
    if (removeUSBControllerButton_ != nullptr) {
        removeUSBControllerButton_->setEnabled(power == kPoweredOff);
    }
    if (usbDevicesTableView_ != nullptr) {
        usbDevicesTableView_->setPlaceholderString(
            power == kPoweredOn
                ? std::string()
                : Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.usbDevicePlaceholder)To "
                                          "view a list of USB devices the virtual machine must "
                                          "be powered on.")));
        usbDevicesTableView_->reloadData();
        // The placeholder can change while the number of rows stays the same, so a redraw is
        // requested in its own right.
        usbDevicesTableView_->setNeedsDisplay(true);
    }
}

void KXVMSettingsEditorUSB::onAddUSBController(id)
{
    DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr;
    // Asked again at the click, because the answer may have changed since the button was enabled.
    // If adding is no longer possible, the click has no effect.
    if (devices != nullptr && devices->canAddDevice(DUIVMDeviceTypeUSBController)) {
        devices->addDevice(DUIVMDeviceTypeUSBController);
    }
}

void KXVMSettingsEditorUSB::onUSBDevicesUpdated(NSNotification *)
{
    // A notification can still arrive after closeView has cleared the outlet, and is then ignored.
    if (usbDevicesTableView_ != nullptr) {
        usbDevicesTableView_->reloadData();
    }
}

long KXVMSettingsEditorUSB::numberOfRowsInTableView(NSTableView *)
{
    DUIVMUSBDevices *devices = vm() != nullptr ? vm()->usbDevices() : nullptr;
    return devices != nullptr ? (long)devices->count() : 0;
}

// A row without a device still gets an answer: the icon name is the same for all rows, "connected"
// reads as off and the name is null. An unknown column gives null.
id KXVMSettingsEditorUSB::objectValueForTableColumn(NSTableColumn *column, long row)
{
    if (column == nullptr) {
        return nullptr;
    }
    DUIVMUSBDevices *devices = vm() != nullptr ? vm()->usbDevices() : nullptr;
    // The sign is tested before the cast, as a row of -1 would otherwise become a huge index. The
    // list is fetched on each call because it may have changed since the rows were counted.
    DUIVMUSBDeviceProxy *device =
        devices != nullptr && row >= 0 ? devices->usbDeviceAtIndex((size_t)row) : nullptr;
    const std::string &identifier = column->identifier();
    if (identifier == "icon") {
        return NSString::stringWithUTF8String("usb-generic");
    }
    if (identifier == "connected") {
        return NSNumber::numberWithBool(device != nullptr && device->alwaysConnected());
    }
    if (identifier == "name") {
        return device != nullptr ? device->name() : nullptr;
    }
    return nullptr;
}

bool KXVMSettingsEditorUSB::shouldEditTableColumn(NSTableColumn *column, long)
{
    // The same test guards setObjectValue, so the checkbox column is the only one that can change
    // a device.
    return column != nullptr && column->identifier() == "connected";
}

void KXVMSettingsEditorUSB::setObjectValue(id value, NSTableColumn *column, long row)
{
    if (!shouldEditTableColumn(column, row)) {
        return;
    }
    DUIVMUSBDevices *devices = vm() != nullptr ? vm()->usbDevices() : nullptr;
    DUIVMUSBDeviceProxy *device =
        devices != nullptr && row >= 0 ? devices->usbDeviceAtIndex((size_t)row) : nullptr;
    // A value that is not a number, null included, counts as off, so a number 1 connects while a
    // string clears the setting. The change goes straight to the device, not through the editor's
    // transaction.
    auto *number = dynamic_cast<NSNumber *>(value);
    if (device != nullptr) {
        device->setAlwaysConnected(number != nullptr && number->boolValue());
    }
}

void KXVMSettingsEditorUSB::closeView()
{
    // The data source is cleared while the outlet still points to the table. A table that outlived
    // the editor would otherwise ask a dead object for its rows.
    if (usbDevicesTableView_ != nullptr) {
        usbDevicesTableView_->setDataSource(nullptr);
    }
    removeUSBControllerButton_ = nullptr;
    addUSBControllerButton_ = nullptr;
    usbDevicesTableView_ = nullptr;
    KXVMSettingsEditor::closeView();
}
