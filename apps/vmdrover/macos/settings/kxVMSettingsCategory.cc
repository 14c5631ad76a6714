/*
 * Holds the table of settings categories, each with a type name, an item test and a factory, and
 * answers lookups and creation from it. Two bases build on the common category code: one edits the
 * first matching device, the other lists all matching devices beside an editor. Both follow the
 * VM's device-list notification, observe their items and turn changes there into "status" and
 * "warnings" changes of their own. In the list base the table selection moves first and the open
 * editor is asked afterwards; the answer comes back through a selector, so devices are remembered
 * by key meanwhile.
 */
#include "kxVMSettingsCategory.h"

#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitTableView.h"
#include "appKitView.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiVM.h"
#include "duiVMAutosaveSnapshots.h"
#include "duiVMBootOrder.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDeviceFixedProxies.h"
#include "duiVMDeviceHardDiskProxy.h"
#include "duiVMDeviceMemoryProxy.h"
#include "duiVMDeviceNICProxy.h"
#include "duiVMDevicePortProxies.h"
#include "duiVMDeviceRemovableProxy.h"
#include "duiVMDevices.h"
#include "duiVMEditableProxy.h"
#include "duiVMSharedFolderProxy.h"
#include "duiVMSharedFolders.h"
#include "foundationMethod.h"
#include "foundationNotificationCenter.h"
#include "kxVMSettingsBrowserPane.h"
#include "kxVMSettingsCategoryAdvanced.h"
#include "kxVMSettingsCategoryApplications.h"
#include "kxVMSettingsCategoryAutosave.h"
#include "kxVMSettingsCategoryCDROM.h"
#include "kxVMSettingsCategoryDisplay.h"
#include "kxVMSettingsCategoryHardDisk.h"
#include "kxVMSettingsCategoryNetwork.h"
#include "kxVMSettingsCategoryOtherDevices.h"
#include "kxVMSettingsCategoryPrinters.h"
#include "kxVMSettingsCategoryProcessorsAndRAM.h"
#include "kxVMSettingsCategorySharing.h"
#include "kxVMSettingsCategorySound.h"
#include "kxVMSettingsCategoryUSB.h"
#include "kxVMSettingsEditor.h"
#include "foundationText.h"
#include "log.h"
#include "vmContextualActionButton.h"

const char KXVMSettingsCategoryBrowser[] = "BROWSER";
const char KXVMSettingsCategoryOtherDevices[] = "OTHER_DEVICES";

namespace {

// A null item matches nothing, since dynamic_cast of null gives null for each kind. Every
// instantiation is a plain function, which lets the table below store it as a pointer.
template <class... Kinds>
bool IsOneOf(id item)
{
    return ((dynamic_cast<Kinds *>(item) != nullptr) || ...);
}

// The item's warnings text, nil for items that have none.
NSString *WarningsOf(DUIVMItem *item)
{
    if (auto *device = dynamic_cast<DUIVMDeviceProxy *>(item)) {
        return device->warnings();
    }
    if (auto *transacting = dynamic_cast<DUIVMTransactingProxy *>(item)) {
        return transacting->warnings();
    }
    return nullptr;
}

// For categories that are opened by type only; no item ever leads to them.
bool MatchesNothing(id)
{
    return false;
}

// Declared ahead because the two refer to each other: MatchesOtherDevices asks the table, and the
// table contains MatchesOtherDevices.
bool MatchesAnotherCategory(id item);

// Floppy drives and ports, and every device no other category takes.
bool MatchesOtherDevices(id item)
{
    // Floppy, serial and parallel devices match outright. A CD/DVD drive is claimed by the "CDROM"
    // row and so is refused here, while a device proxy that no other row names is accepted.
    return IsOneOf<DUIVMDeviceFloppyProxy, DUIVMDeviceSerialProxy, DUIVMDeviceParallelProxy>(
               item) ||
           (IsOneOf<DUIVMDeviceProxy>(item) && !MatchesAnotherCategory(item));
}

// Built on first use, so it does not depend on the initialisation order of other files. It is
// handed out as mutable because KXVMSettingsCategoryRegister replaces factories in place. Row
// order counts where an item satisfies several tests: the first match wins.
std::vector<KXVMSettingsCategoryClass> &Classes()
{
    static std::vector<KXVMSettingsCategoryClass> classes = {
        {KXVMSettingsCategoryBrowser, MatchesNothing, KXVMSettingsBrowserPane::create},
        {"CDROM", IsOneOf<DUIVMDeviceCDROMProxy>, KXVMSettingsCategoryCDROM::create},
        {"DISPLAY", IsOneOf<DUIVMDeviceDisplayProxy>, KXVMSettingsCategoryDisplay::create},
        {"HARD_DISK", IsOneOf<DUIVMDeviceHardDiskProxy>, KXVMSettingsCategoryHardDisk::create},
        {"NETWORK", IsOneOf<DUIVMDeviceNICProxy>, KXVMSettingsCategoryNetwork::create},
        {KXVMSettingsCategoryOtherDevices, MatchesOtherDevices,
         KXVMSettingsCategoryOtherDevices::create},
        {"PRINTERS", IsOneOf<DUIVMDevicePrintersProxy>, KXVMSettingsCategoryPrinters::create},
        {"PROCESSORS_RAM", IsOneOf<DUIVMDeviceCPUProxy, DUIVMDeviceMemoryProxy>,
         KXVMSettingsCategoryProcessorsAndRAM::create},
        {"SHARING", IsOneOf<DUIVMSharedFolders, DUIVMSharedFolderProxy>,
         KXVMSettingsCategorySharing::create},
        {"SOUND", IsOneOf<DUIVMDeviceSoundProxy>, KXVMSettingsCategorySound::create},
        {"USB", IsOneOf<DUIVMDeviceUSBControllerProxy>, KXVMSettingsCategoryUSB::create},
        {"AUTOSAVE", IsOneOf<DUIVMAutosaveSnapshots>, KXVMSettingsCategoryAutosave::create},
        {"APPLICATIONS", MatchesNothing, KXVMSettingsCategoryApplications::create},
        {"ADVANCED", IsOneOf<DUIVMBootOrder, DUIVMEditableProxy>,
         KXVMSettingsCategoryAdvanced::create},
    };
    return classes;
}

bool MatchesAnotherCategory(id item)
{
    for (const KXVMSettingsCategoryClass &c : Classes()) {
        // Skipping the catch-all's own row is essential: it would call this function again,
        // without end.
        if (c.matchesItem != MatchesOtherDevices && c.matchesItem(item)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The protocol's common part

KXVMSettingsCategory::KXVMSettingsCategory() = default;

const NSClassInfo &KXVMSettingsCategory::Class()
{
    static const NSClassInfo info("KXVMSettingsCategory", &NSObject::Class());
    return info;
}

// To be run by each init method before anything that uses vm(), which answers null until the
// document is set.
void KXVMSettingsCategory::setUp(DUIDocument *document, id settingsController)
{
    document_.reset(document);
    settingsController_.reset(settingsController);
}

// The notification centre does not retain its observers, so an entry left behind would point at a
// destroyed object.
KXVMSettingsCategory::~KXVMSettingsCategory()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

DUIVM *KXVMSettingsCategory::vm() const
{
    return document_ != nullptr ? document_->vm() : nullptr;
}

// Ends the notifications only. Key-path observations stay, and each base removes its own.
void KXVMSettingsCategory::closeCategory()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

// The registry

const std::vector<KXVMSettingsCategoryClass> &KXVMSettingsCategoryClasses()
{
    return Classes();
}

// Replaces the factory of a row that already exists; an unlisted type is refused with false, not
// added. A null factory makes the category unavailable, and KXVMSettingsCategoryCreate then logs
// and returns nil.
bool KXVMSettingsCategoryRegister(const std::string &type, KXVMSettingsCategoryFactory create)
{
    for (KXVMSettingsCategoryClass &c : Classes()) {
        if (type == c.type) {
            c.create = create;
            return true;
        }
    }
    return false;
}

bool KXVMSettingsCategoryIsKnownType(const std::string &type)
{
    for (const KXVMSettingsCategoryClass &c : Classes()) {
        if (type == c.type) {
            return true;
        }
    }
    return false;
}

// Answers with the first row whose test accepts the item: a memory proxy gives "PROCESSORS_RAM". A
// null item, or one that no row takes, is logged and gives "BROWSER", so the result is always a
// known type.
std::string KXVMSettingsCategoryTypeForItem(id item)
{
    for (const KXVMSettingsCategoryClass &c : Classes()) {
        if (item != nullptr && c.matchesItem(item)) {
            return c.type;
        }
    }
    Log("%s: no settings category edits %s; showing the browser\n", __func__,
        item != nullptr ? item->classInfo().name() : "nil");
    return KXVMSettingsCategoryBrowser;
}

// An unknown type becomes the browser, but a known type without a factory gives nil, so callers
// must handle both. The caller owns the returned object.
KXVMSettingsCategory *KXVMSettingsCategoryCreate(const std::string &type, DUIDocument *document,
                                                 id settingsController)
{
    std::string chosen = type;
    if (!KXVMSettingsCategoryIsKnownType(chosen)) {
        Log("%s: unknown settings category \"%s\"; showing the browser\n", __func__, type.c_str());
        chosen = KXVMSettingsCategoryBrowser;
    }
    for (const KXVMSettingsCategoryClass &c : Classes()) {
        if (chosen == c.type) {
            if (c.create == nullptr) {
                Log("%s: the settings category \"%s\" is not available\n", __func__, c.type);
                return nullptr;
            }
            return c.create(document, settingsController);
        }
    }
    return nullptr;
}

// KXVMSettingsCategoryBaseSingle

KXVMSettingsCategoryBaseSingle::KXVMSettingsCategoryBaseSingle() = default;

const NSClassInfo &KXVMSettingsCategoryBaseSingle::Class()
{
    static const NSClassInfo info(
        "KXVMSettingsCategoryBaseSingle", &KXVMSettingsCategory::Class(),
        {{"onVMItemUpdated:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<KXVMSettingsCategoryBaseSingle *>(self)->onVMItemUpdated(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}

// Kept out of the constructor because updateVMItem calls methods that subclasses override, and
// those are not reachable while the base is being constructed. Only the notifications of this
// document's VM are subscribed to.
KXVMSettingsCategoryBaseSingle *KXVMSettingsCategoryBaseSingle::initWithDocument(
    DUIDocument *document, id settingsController)
{
    setUp(document, settingsController);
    if (DUIVM *vm = this->vm()) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("onVMItemUpdated:"), DUIVMDevicesUpdatedNotification, vm);
    }
    updateVMItem();
    return this;
}

KXVMSettingsCategoryBaseSingle::~KXVMSettingsCategoryBaseSingle()
{
    setVmItem(nullptr);
}

KXVMSettingsEditor *KXVMSettingsCategoryBaseSingle::editorForVMItem(DUIVMItem *item)
{
    return newEditor<KXVMSettingsEditor>(item, editorNibName());
}

// An existing device reports its own warnings; without one the device list is asked about this
// device type. The qualified call keeps a subclass whose warnings() calls this method from
// recursing.
NSString *KXVMSettingsCategoryBaseSingle::warningsOrAddable(int deviceType)
{
    if (vmItem() != nullptr) {
        return KXVMSettingsCategory::warnings();
    }
    DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr;
    return devices != nullptr ? devices->warningsForDevice(deviceType) : nullptr;
}

// Follows the first matching device in the list's order; further matches are ignored.
void KXVMSettingsCategoryBaseSingle::updateVMItem()
{
    DUIVMItem *found = nullptr;
    DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr;
    if (devices != nullptr) {
        for (DUIVMDeviceProxy *device : devices->objectEnumerator()) {
            if (categoryMatchesItem(device)) {
                found = device;
                break;
            }
        }
    }
    // An unchanged device ends here. None before and none now goes on, so a category without a
    // device still announces "status" whenever the device list changes.
    if (vmItem_ != nullptr && vmItem_ == found) {
        return;
    }
    willChangeValueForKey("status");
    setVmItem(found);
    didChangeValueForKey("status");
    // An open editor stays open and is moved to the new device. It is given the device's
    // transaction, not the device itself, or nil when no device is left.
    if (settingsEditor_ != nullptr) {
        settingsEditor_->setEditedItem(found != nullptr ? found->transaction() : nullptr);
    }
}

void KXVMSettingsCategoryBaseSingle::onVMItemUpdated(NSNotification *)
{
    updateVMItem();
}

// Removal and addition must mirror each other, so statusKeyPathsForVMItem has to give the same
// paths for an item when it is dropped as when it was taken. The reset stands between the two
// loops: before it vmItem_ is the old item, after it the new one.
void KXVMSettingsCategoryBaseSingle::setVmItem(DUIVMItem *item)
{
    if (vmItem_ != nullptr) {
        vmItem_->removeObserver(this, "warnings");
        for (const std::string &path : statusKeyPathsForVMItem(vmItem_.get())) {
            vmItem_->removeObserver(this, path);
        }
    }
    vmItem_.reset(item);
    if (vmItem_ != nullptr) {
        vmItem_->addObserver(this, "warnings");
        for (const std::string &path : statusKeyPathsForVMItem(vmItem_.get())) {
            vmItem_->addObserver(this, path);
        }
    }
    setWarnings(WarningsOf(vmItem_.get()));
}

void KXVMSettingsCategory::setWarnings(NSString *warnings)
{
    // Compares the texts, not the pointers, so an equal text in a new string object announces
    // nothing. Null equals only null: going from nil to "" counts as a change.
    const bool same = warnings == nullptr || warnings_ == nullptr
                          ? warnings == warnings_
                          : warnings->UTF8String() == warnings_->UTF8String();
    if (same) {
        return;
    }
    willChangeValueForKey("warnings");
    warnings_.reset(warnings);
    didChangeValueForKey("warnings");
}

void KXVMSettingsCategoryBaseSingle::observeValueForKeyPath(const std::string &keyPath, id object)
{
    // Filters out a late notification from an item that has already been replaced.
    if (object != vmItem_ || vmItem_ == nullptr) {
        return;
    }
    if (keyPath == "warnings") {
        setWarnings(WarningsOf(vmItem_.get()));
        return;
    }
    // The status is computed on request, so there is nothing to store between the two calls; the
    // pair only tells observers to read it again.
    willChangeValueForKey("status");
    didChangeValueForKey("status");
}

// The editor is made on first request and kept until closeView. Without a matching device
// editorForVMItem is asked with null, and the editor then has no item to edit.
NSView *KXVMSettingsCategoryBaseSingle::view()
{
    if (settingsEditor_ == nullptr) {
        settingsEditor_.reset(editorForVMItem(vmItem_.get()));
    }
    return settingsEditor_ != nullptr ? settingsEditor_->editorView() : nullptr;
}

void KXVMSettingsCategoryBaseSingle::canCloseViewWithDelegate(id delegate, SEL shouldCloseSelector,
                                                              void *contextInfo)
{
    // An editor gives the answer itself, perhaps later; only without one is the yes sent from
    // here, before this call returns.
    if (settingsEditor_ != nullptr) {
        settingsEditor_->canCloseEditorWithDelegate(delegate, shouldCloseSelector, contextInfo);
        return;
    }
    if (delegate != nullptr && shouldCloseSelector != nullptr) {
        NSInvocation(shouldCloseSelector,
                     {NSArgument::Integer(1), NSArgument::Integer((int64)(intptr_t)contextInfo)})
            .invokeWithTarget(delegate);
    }
}

void KXVMSettingsCategoryBaseSingle::closeView()
{
    // Notifications stop first, so no device change can reach the editor while it closes. vmItem_
    // stays observed until it is replaced or this object is destroyed.
    closeCategory();
    if (settingsEditor_ != nullptr) {
        settingsEditor_->closeView();
        settingsEditor_.reset();
    }
}

// KXVMSettingsCategoryBaseMultiple

namespace {

using ns::Sel;
using ns::Text;

using M = KXVMSettingsCategoryBaseMultiple;

// Used to turn a click's position into a row.
constexpr CGFloat kRowHeight = 38;
const char kPowerStateKeyPath[] = "vm.powerState";
constexpr int kPoweredOff = 2;

// Two missing keys count as the same, a missing and a present one do not; otherwise the text
// decides, since equal keys may be different string objects.
bool SameKey(NSString *a, NSString *b)
{
    return a == nullptr || b == nullptr ? a == b : a->UTF8String() == b->UTF8String();
}

// The device table: a click asks the delegate whether the selection may
// change (selectionShouldChangeInTableView:), and every change of the selection is told to it
// (tableViewSelectionDidChange:).
class DeviceTableView : public NSTableView {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("KXVMSettingsDeviceTableView", &NSTableView::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // Reports selections made by code as well as by the user, but only when the set of rows really
    // changes; choosing the selected row again is silent. updateDevice and
    // setDeviceTableViewSelection depend on both points.
    void selectRowIndexes(const std::set<long> &rows, bool extend) override
    {
        const std::set<long> before = selectedRowIndexes();
        NSTableView::selectRowIndexes(rows, extend);
        if (selectedRowIndexes() != before) {
            NSSendIfAnswered(delegate(),
                             "tableViewSelectionDidChange:", {NSArgument::Object(this)});
        }
    }
    // The user's choice of a row.
    void userSelectRow(long row)
    {
        // Rows outside the table, such as a click below the last device, and the row already
        // selected alone are ignored without asking the delegate.
        if (row < 0 || row >= numberOfRows() ||
            (numberOfSelectedRows() == 1 && *selectedRowIndexes().begin() == row)) {
            return;
        }
        // Preset to yes, so a delegate that does not answer the question allows the change.
        NSArgument allowed = NSArgument::Integer(1);
        NSSendIfAnswered(delegate(),
                         "selectionShouldChangeInTableView:", {NSArgument::Object(this)}, &allowed);
        if (allowed.integer != 0) {
            selectRowIndexes({row}, false);
        }
    }
    void mouseDown(NSEvent *event) override
    {
        const NSPoint point = convertPointFromBase(event->locationInWindow());
        // A click at y = 80 gives 80 / 38 = 2.1, which is row 2, the third device.
        userSelectRow((long)(point.y / kRowHeight));
    }
};

}  // namespace

KXVMSettingsCategoryBaseMultiple::KXVMSettingsCategoryBaseMultiple() = default;

const NSClassInfo &KXVMSettingsCategoryBaseMultiple::Class()
{
    static const NSClassInfo info(
        "KXVMSettingsCategoryBaseMultiple", &KXVMSettingsCategory::Class(),
        {
            NSMethodOf<&M::onAddDevice>("onAddDevice:"),
            NSMethodOf<&M::onRemoveDevice>("onRemoveDevice:"),
            NSMethodOf<&M::onDevicesUpdated>("onDevicesUpdated:"),
            NSMethodOf<&M::onDeviceProxyChanged>("onDeviceProxyChanged:"),
            {"numberOfRowsInTableView:", "q@:@",
             [](id self, NSInvocation &inv) {
                 return NSArgument::Integer(static_cast<M *>(self)->numberOfRowsInTableView(
                     dynamic_cast<NSTableView *>(inv.arguments()[0].object)));
             }},
            {"tableView:objectValueForTableColumn:row:", "@@:@@q",
             [](id self, NSInvocation &inv) {
                 // Argument 0 is the table view, so the column is argument 1 and the row argument
                 // 2.
                 return NSArgument::Object(static_cast<M *>(self)->objectValueForTableColumn(
                     dynamic_cast<NSTableColumn *>(inv.arguments()[1].object),
                     (long)inv.arguments()[2].integer));
             }},
            {"selectionShouldChangeInTableView:", "c@:@",
             [](id self, NSInvocation &inv) {
                 return NSArgument::Integer(
                     static_cast<M *>(self)->selectionShouldChangeInTableView(
                         dynamic_cast<NSTableView *>(inv.arguments()[0].object)));
             }},
            {"tableViewSelectionDidChange:", "v@:@",
             [](id self, NSInvocation &) {
                 static_cast<M *>(self)->tableViewSelectionDidChange();
                 return NSArgument();
             }},
            NSMethodOf<&M::onEditorShouldCloseForSelectionChange>(
                "onEditorShouldCloseForSelectionChange:contextInfo:"),
            NSMethodOf<&M::onSettingsCategoryShouldCloseForAddDevice>(
                "onSettingsCategoryShouldCloseForAddDevice:contextInfo:"),
        });
    return info;
}

KXVMSettingsCategoryBaseMultiple *KXVMSettingsCategoryBaseMultiple::initWithDocument(
    DUIDocument *document, id settingsController)
{
    setUp(document, settingsController);
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    if (DUIVM *vm = this->vm()) {
        center->addObserver(this, Sel("onDevicesUpdated:"), DUIVMDevicesUpdatedNotification, vm);
    }
    // Subscribed without a sender, so it hears the device proxies of every VM. The handler only
    // refreshes the buttons, which a foreign notification leaves as they were.
    center->addObserver(this, Sel("onDeviceProxyChanged:"), DUIVMDeviceProxyChangedNotification,
                        nullptr);
    // There is no table yet, so this run only fills the list and compares the status; rows and
    // editor come with view().
    updateDevice();
    return this;
}

// Every observation ends before the members go: the power state, the editor's item, then the
// listed devices. The flag prevents a second removal when closeView has already ended the first.
KXVMSettingsCategoryBaseMultiple::~KXVMSettingsCategoryBaseMultiple()
{
    if (observingPowerState_ && document() != nullptr) {
        document()->removeObserver(this, kPowerStateKeyPath);
    }
    setSettingsEditor(nullptr);
    setDeviceList({});
}

// The power state is observed only while there is a view, because only the buttons depend on it.
// The flag pairs each addObserver with exactly one removeObserver.
NSView *KXVMSettingsCategoryBaseMultiple::view()
{
    if (deviceListView_ == nullptr) {
        loadView();
        if (document() != nullptr && !observingPowerState_) {
            document()->addObserver(this, kPowerStateKeyPath);
            observingPowerState_ = true;
        }
        updateButtons();
    }
    return deviceListView_.get();
}

// The views are created with new and held by plain pointers until the loop at the end gives them
// to deviceListView_, which then owns them. The pointers are valid only as long as that view.
void KXVMSettingsCategoryBaseMultiple::loadView()
{
    deviceListView_ =
        NSHolder<NSView>::Adopt((new NSView)->initWithFrame(NSMakeRect(0, 0, 620, 380)));
    auto *table = new DeviceTableView;
    table->initWithFrame(NSMakeRect(20, 50, 200, 310));
    // These identifiers are the ones objectValueForTableColumn answers for; any other column would
    // stay empty.
    for (const char *identifier : {"connected", "title_and_status"}) {
        auto column = NSAdopt((new NSTableColumn)->initWithIdentifier(identifier));
        table->addTableColumn(column.get());
    }
    table->setDataSource(this);
    table->setDelegate(this);
    deviceTableView_ = table;
    addButton_ = static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(20, 20, 24, 22)));
    removeButton_ =
        static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(44, 20, 24, 22)));
    addButton_->setTitle("+");
    removeButton_->setTitle("-");
    addButton_->setTarget(this);
    addButton_->setAction(Sel("onAddDevice:"));
    removeButton_->setTarget(this);
    removeButton_->setAction(Sel("onRemoveDevice:"));
    editorBox_ = (new NSView)->initWithFrame(NSMakeRect(230, 0, 390, 380));
    for (NSView *subview :
         std::initializer_list<NSView *>{deviceTableView_, addButton_, removeButton_, editorBox_}) {
        deviceListView_->addSubview(NSAdopt(subview).get());  // each new view goes to it
    }
    awakeFromNib();
}

void KXVMSettingsCategoryBaseMultiple::awakeFromNib()
{
    if (NSTableColumn *column = deviceTableView_->tableColumnWithIdentifier("title_and_status")) {
        auto cell = NSAdopt(new KXVMSettingsTitleAndStatusCell);
        column->setDataCell(cell.get());
    }
    const std::vector<int> types = supportedDeviceTypes();
    NSArgument answer;
    // A menu is built only for categories with several device types, and only if the controller
    // supplies one. Otherwise the plain button stays, and onAddDevice adds the single supported
    // type.
    if (types.size() > 1 && NSSendIfAnswered(settingsController(), "addDevicesMenu", {}, &answer)) {
        auto *source = dynamic_cast<NSMenu *>(answer.object);
        auto menu = NSAdopt((new NSMenu)->initWithTitle(""));
        for (int type : types) {
            // A type without an entry in the controller's menu is left out.
            NSMenuItem *original = source != nullptr ? source->itemWithTag(type) : nullptr;
            if (original == nullptr) {
                continue;
            }
            // A new item is made because a menu item can belong to one menu only. It keeps the
            // original's action and target, so choosing it acts just as in the controller's menu.
            auto item = NSAdopt((new NSMenuItem)
                                    ->initWithTitle(original->title(), original->action(),
                                                    original->keyEquivalent()));
            item->setTag(type);
            item->setTarget(original->target());
            menu->addItem(item.get());
        }
        // The add button pops the menu up; it is wider for the arrow.
        const NSRect frame = addButton_->frame();
        // The frame is read before the old button is removed, since the superview may hold its
        // last reference. The new button is 24 + 8 = 32 wide and ends at 20 + 32 = 52, which is
        // why the remove button moves from 44 to 52.
        auto button = NSAdopt(static_cast<VMContextualActionButton *>(
            (new VMContextualActionButton)
                ->initWithFrame(NSMakeRect(frame.origin.x, frame.origin.y, frame.size.width + 8,
                                           frame.size.height))));
        button->setMenu(menu.get());
        button->setImage(NSImage::imageNamed("plus_arrow"));
        button->setTarget(this);
        button->setAction(Sel("onAddDevice:"));
        addButton_->removeFromSuperview();
        addButton_ = button.get();
        deviceListView_->addSubview(button.get());
        NSRect remove = removeButton_->frame();
        remove.origin.x += 8;
        removeButton_->setFrame(remove);
    }
    // Brings the editor box in line with the table; with no row selected it clears any editor.
    changeEditorToMatchSelection();
}

// The editor is closed while the box that holds its view still exists. The table's delegate and
// data source are cleared because it does not retain them and may outlive this object. The device
// list and its observations stay, and the plain pointers are reset once their views are released.
void KXVMSettingsCategoryBaseMultiple::closeView()
{
    closeCategory();
    if (observingPowerState_ && document() != nullptr) {
        document()->removeObserver(this, kPowerStateKeyPath);
        observingPowerState_ = false;
    }
    setSettingsEditor(nullptr);
    if (deviceListView_ != nullptr) {
        deviceTableView_->setDelegate(nullptr);
        deviceTableView_->setDataSource(nullptr);
        deviceListView_->removeFromSuperview();
    }
    deviceListView_.reset();
    deviceTableView_ = nullptr;
    editorBox_ = nullptr;
    addButton_ = nullptr;
    removeButton_ = nullptr;
}

// Gives -1 for no table as well as for no selection; with several rows selected it is the lowest.
long KXVMSettingsCategoryBaseMultiple::selectedRow() const
{
    if (deviceTableView_ == nullptr || deviceTableView_->numberOfSelectedRows() == 0) {
        return -1;
    }
    return *deviceTableView_->selectedRowIndexes().begin();
}

NSString *KXVMSettingsCategoryBaseMultiple::selectedDeviceKey() const
{
    // The row is checked against the list because the table's selection may be out of step with
    // deviceList_ while the list is being replaced.
    const long row = selectedRow();
    return row >= 0 && row < (long)deviceList_.size() ? deviceList_[row]->key() : nullptr;
}

// Names the device whose row is being left. It is set just before a selection change, used by the
// next tableViewSelectionDidChange and cleared there, so it never carries over to a later change.
void KXVMSettingsCategoryBaseMultiple::setPreviousSelection(NSString *key)
{
    previousSelection_.reset(key);
}

// Names the row the user has chosen while the old editor has not yet answered whether it may
// close. updateDevice keeps that row selected if the list is rebuilt meanwhile.
void KXVMSettingsCategoryBaseMultiple::setDecidingKey(NSString *key)
{
    decidingKey_.reset(key);
}

void KXVMSettingsCategoryBaseMultiple::announceStatus()
{
    willChangeValueForKey("status");
    didChangeValueForKey("status");
}

// Rebuilds the list and then restores the selection by key, because row numbers shift when devices
// come and go. What is needed from the old state is captured first: the edited key, the selected
// row and the status.
void KXVMSettingsCategoryBaseMultiple::updateDevice()
{
    DUIVMItem *edited = settingsEditor_ != nullptr ? settingsEditor_->editedItem() : nullptr;
    // Retained, since the editor and its item may be gone before the key is last used. Keys are
    // compared because the editor holds a device's transaction, which is not the object in the
    // list.
    NSHolder<NSString> editedKey(edited != nullptr ? edited->key() : nullptr);
    const long oldRow = selectedRow();
    const std::string oldStatus = cachedStatus_;

    std::vector<DUIVMDeviceProxy *> list;
    long newRow = -1;
    // While the editor decides on a row the user chose, that row stays chosen.
    long chosenRow = -1;
    DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr;
    if (devices != nullptr) {
        for (DUIVMDeviceProxy *device : devices->objectEnumerator()) {
            if (!categoryMatchesItem(device)) {
                continue;
            }
            if (deviceTableView_ != nullptr && editedKey != nullptr &&
                SameKey(device->key(), editedKey.get())) {
                newRow = (long)list.size();
            }
            if (decidingKey_ != nullptr && SameKey(device->key(), decidingKey_.get())) {
                chosenRow = (long)list.size();
            }
            list.push_back(device);
        }
    }
    if (newRow < 0 && settingsEditor_ != nullptr) {
        // The edited device is gone.
        setSettingsEditor(nullptr);
    }
    if (deviceTableView_ != nullptr && chosenRow >= 0 && settingsEditor_ != nullptr) {
        newRow = chosenRow;
    }
    // Without a delegate the table reports nothing while the list is swapped. Otherwise a
    // selection change caused by the reload could make tableViewSelectionDidChange question the
    // editor.
    id delegate = deviceTableView_ != nullptr ? deviceTableView_->delegate() : nullptr;
    if (deviceTableView_ != nullptr) {
        deviceTableView_->setDelegate(nullptr);
    }
    setDeviceList(std::move(list));
    if (deviceTableView_ != nullptr) {
        deviceTableView_->reloadData();
        deviceTableView_->setDelegate(delegate);
    }
    // If the edited row 1 of three is removed, row 1 of the remaining two is taken, which is the
    // next device. If row 2 was removed, oldRow is out of range and the last row, 1, is taken. An
    // empty list gives 0 - 1 = -1, which clears the selection.
    if (deviceTableView_ != nullptr && newRow != oldRow) {
        const long count = (long)deviceList_.size();
        if (newRow < 0) {
            newRow = oldRow >= 0 && oldRow < count ? oldRow : count - 1;
        }
        // Needed even when the table already shows this row: the number may be the same while the
        // device behind it is another, and then the editor is exchanged directly.
        setDeviceTableViewSelection(newRow, editedKey.get());
    }
    // oldStatus was copied before the list was replaced, so this announces only a text that really
    // differs.
    if (oldStatus != status()) {
        announceStatus();
    }
    updateButtons();
}

// observedPaths_[i] belongs to deviceList_[i], so the two must always change together. The new
// devices have to be kept alive by their owner during the call, because the old references are
// dropped before new ones are taken, and a device may be in both lists.
void KXVMSettingsCategoryBaseMultiple::setDeviceList(std::vector<DUIVMDeviceProxy *> list)
{
    // The paths observed are kept: the subclass may be gone when the base lets go.
    for (size_t i = 0; i < deviceList_.size(); i++) {
        for (const std::string &path : observedPaths_[i]) {
            deviceList_[i]->removeObserver(this, path);
        }
    }
    deviceList_.clear();
    observedPaths_.clear();
    for (DUIVMDeviceProxy *device : list) {
        deviceList_.emplace_back(device);
        observedPaths_.push_back(statusKeyPathsForVMItem(device));
        for (const std::string &path : observedPaths_.back()) {
            device->addObserver(this, path);
        }
    }
}

void KXVMSettingsCategoryBaseMultiple::onDevicesUpdated(NSNotification *)
{
    updateDevice();
}

void KXVMSettingsCategoryBaseMultiple::onDeviceProxyChanged(NSNotification *)
{
    updateButtons();
}

void KXVMSettingsCategoryBaseMultiple::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (object == document() && keyPath == kPowerStateKeyPath) {
        updateButtons();
        return;
    }
    // The warnings come from the editor's item, which is observed apart from the listed devices.
    if (object != nullptr && object == warningsItem_ && keyPath == "warnings") {
        setWarnings(WarningsOf(warningsItem_.get()));
    }
    // Objects no longer listed are ignored. Being found in the list also justifies the cast below.
    if (std::find(deviceList_.begin(), deviceList_.end(), object) != deviceList_.end()) {
        const std::vector<std::string> paths =
            statusKeyPathsForVMItem(static_cast<DUIVMItem *>(object));
        if (std::find(paths.begin(), paths.end(), keyPath) != paths.end()) {
            announceStatus();
            if (deviceTableView_ != nullptr) {
                // The rows show each device's status, so the table has to ask for its values
                // again.
                deviceTableView_->reloadData();
            }
        }
    }
}

long KXVMSettingsCategoryBaseMultiple::numberOfRowsInTableView(NSTableView *) const
{
    return (long)deviceList_.size();
}

// The "connected" column gets the name of an image, the "title_and_status" column a dictionary
// with those two texts. Rows out of range and unknown columns give nil.
id KXVMSettingsCategoryBaseMultiple::objectValueForTableColumn(NSTableColumn *column, long row)
{
    if (column == nullptr || row < 0 || row >= (long)deviceList_.size()) {
        return nullptr;
    }
    DUIVMDeviceProxy *device = deviceList_[row].get();
    if (column->identifier() == "connected") {
        return NSString::stringWithUTF8String(device->alwaysConnected() ? "gem-green" : "gem-red");
    }
    if (column->identifier() == "title_and_status") {
        auto *value = NSMutableDictionary::dictionary();
        NSString *name = device->name();
        // A nil name is replaced because a dictionary cannot hold nil.
        value->setObject(name != nullptr ? name : NSString::stringWithUTF8String(""), "title");
        value->setObject(NSString::stringWithUTF8String(statusForVMItem(device).c_str()), "status");
        return value;
    }
    return nullptr;
}

// Never refuses. It notes the device being left while its row is still selected; the change then
// happens, and is undone later if the editor declines to close.
bool KXVMSettingsCategoryBaseMultiple::selectionShouldChangeInTableView(NSTableView *)
{
    setPreviousSelection(selectedDeviceKey());
    return true;
}

void KXVMSettingsCategoryBaseMultiple::tableViewSelectionDidChange()
{
    if (deviceTableView_ == nullptr) {
        return;
    }
    // By now the table already shows the new row, so the device left behind has to come from
    // previousSelection_ or from the editor.
    NSString *selected = selectedDeviceKey();
    // A change that no click announced (the arrow keys) leaves the edited device's row.
    DUIVMItem *edited = settingsEditor_ != nullptr ? settingsEditor_->editedItem() : nullptr;
    NSString *previous = previousSelection_ != nullptr ? previousSelection_.get()
                         : edited != nullptr           ? edited->key()
                                                       : nullptr;
    if (settingsEditor_ != nullptr && previous != nullptr && !SameKey(previous, selected)) {
        // Set before the question is asked, because the editor may answer within the call, and the
        // answer clears it.
        setDecidingKey(selected);
        NSRetain(previous);  // handed to the answer, which releases it
        settingsEditor_->canCloseEditorWithDelegate(
            this, Sel("onEditorShouldCloseForSelectionChange:contextInfo:"), previous);
    } else {
        // No editor is open, or the selection has returned to the edited device: there is nothing
        // to ask.
        changeEditorToMatchSelection();
    }
    setPreviousSelection(nullptr);
    updateButtons();
}

// Receives the editor's answer, either within the question or after a delay in which the view may
// have been closed; without a table only the key is cleared and the reference released.
void KXVMSettingsCategoryBaseMultiple::onEditorShouldCloseForSelectionChange(bool shouldClose,
                                                                             void *context)
{
    auto *previous = static_cast<NSString *>(context);
    setDecidingKey(nullptr);
    if (deviceTableView_ != nullptr) {
        if (shouldClose) {
            changeEditorToMatchSelection();
        } else if (previous != nullptr) {
            // Back to the row of the editor that stays.
            DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr;
            if (DUIVMDeviceProxy *device =
                    devices != nullptr ? devices->deviceForKey(previous) : nullptr) {
                // Naming the device as its own predecessor prevents a second question. Say A is
                // being edited and B was clicked: after a no, A is selected again with previous =
                // A, so tableViewSelectionDidChange sees equal keys and
                // changeEditorToMatchSelection keeps A's editor.
                setPreviousSelection(previous);
                selectDevice(device);
                setPreviousSelection(nullptr);
            }
        }
        updateButtons();
    }
    NSRelease(previous);  // the reference handed with the question
}

void KXVMSettingsCategoryBaseMultiple::changeEditorToMatchSelection()
{
    const long row = selectedRow();
    if (row < 0 || row >= (long)deviceList_.size()) {
        setSettingsEditor(nullptr);
        return;
    }
    DUIVMDeviceProxy *device = deviceList_[row].get();
    // The same device keeps its editor, so entries not yet applied are not lost when the list is
    // rebuilt or a refused change is taken back.
    if (settingsEditor_ != nullptr && settingsEditor_->editedItem() == device->transaction()) {
        return;
    }
    KXVMSettingsEditor *editor = editorForVMItem(device);
    setSettingsEditor(editor);
    if (editor != nullptr && editorBox_ != nullptr) {
        if (NSView *view = editor->editorView()) {
            view->setFrameOrigin(NSMakePoint(0, 0));
            editorBox_->addSubview(view);
        }
    }
}

// Replaces the editor without asking it; whoever needs its consent must have got it already. The
// editor currently held must not be passed in, since it would be closed and then kept.
void KXVMSettingsCategoryBaseMultiple::setSettingsEditor(KXVMSettingsEditor *editor)
{
    // The observed item has its own holder, so the observation is removed from the very object it
    // was added to, whatever the editor's editedItem() answers by now.
    if (warningsItem_ != nullptr) {
        warningsItem_->removeObserver(this, "warnings");
        warningsItem_.reset();
    }
    if (settingsEditor_ != nullptr) {
        // hasLoadedView is tested first, so editorView() is not called on an editor whose view was
        // never loaded.
        if (settingsEditor_->hasLoadedView() && settingsEditor_->editorView() != nullptr) {
            settingsEditor_->editorView()->removeFromSuperview();
        }
        settingsEditor_->closeView();
        // A call of the old editor may still be running: the pool takes this reference.
        settingsEditor_.leak()->autorelease();
    }
    settingsEditor_.reset(editor);
    if (settingsEditor_ != nullptr && settingsEditor_->editedItem() != nullptr) {
        warningsItem_.reset(settingsEditor_->editedItem());
        warningsItem_->addObserver(this, "warnings");
    }
    // Without an editor or an item this passes null and so clears the category's warnings.
    setWarnings(WarningsOf(warningsItem_.get()));
}

void KXVMSettingsCategoryBaseMultiple::selectDevice(DUIVMItem *item)
{
    const auto found = std::find(deviceList_.begin(), deviceList_.end(), item);
    if (item == nullptr || found == deviceList_.end()) {
        // Such as an item of another VM named by another process's action.
        Log("%s: %s is not listed in the settings category \"%s\"\n", __func__,
            item != nullptr ? Text(item->key()).c_str() : "nil", categoryType().c_str());
        return;
    }
    // Loading the view leaves deviceList_ alone, so found remains valid for the subtraction below.
    // A rebuild of the list at this point would break that.
    if (deviceTableView_ == nullptr) {
        view();
    }
    // A predecessor already set wins over the current row; onEditorShouldCloseForSelectionChange
    // depends on this when it goes back.
    NSString *previous =
        previousSelection_ != nullptr ? previousSelection_.get() : selectedDeviceKey();
    setDeviceTableViewSelection(found - deviceList_.begin(), previous);
}

void KXVMSettingsCategoryBaseMultiple::setDeviceTableViewSelection(long row, NSString *previousKey)
{
    if (deviceTableView_ == nullptr) {
        return;
    }
    // The table would not report a change to the row it already has, so the editor is brought up
    // to date directly.
    if (row == selectedRow()) {
        changeEditorToMatchSelection();
        return;
    }
    // Has to be set before the table is touched, because selectRowIndexes calls
    // tableViewSelectionDidChange before it returns.
    setPreviousSelection(previousKey);
    if (row < 0) {
        deviceTableView_->selectRowIndexes({}, false);
    } else {
        deviceTableView_->selectRowIndexes({row}, false);
    }
}

void KXVMSettingsCategoryBaseMultiple::updateButtons()
{
    if (deviceTableView_ == nullptr) {
        return;
    }
    DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr;
    const std::vector<int> types = supportedDeviceTypes();
    // With a single type the button follows whether one more such device can be added. With
    // several types its state is left alone.
    if (types.size() == 1) {
        addButton_->setEnabled(devices != nullptr && devices->canAddDevice(types[0]));
    }
    // Removing needs both a VM that is powered off and a selected row, hence the calls after each
    // change of selection, list or power state.
    removeButton_->setEnabled(vm() != nullptr && vm()->powerState() == kPoweredOff &&
                              selectedRow() >= 0);
}

void KXVMSettingsCategoryBaseMultiple::canCloseViewWithDelegate(id delegate,
                                                                SEL shouldCloseSelector,
                                                                void *contextInfo)
{
    if (settingsEditor_ != nullptr) {
        settingsEditor_->canCloseEditorWithDelegate(delegate, shouldCloseSelector, contextInfo);
        return;
    }
    if (delegate != nullptr && shouldCloseSelector != nullptr) {
        NSInvocation(shouldCloseSelector,
                     {NSArgument::Integer(1), NSArgument::Integer((int64)(intptr_t)contextInfo)})
            .invokeWithTarget(delegate);
    }
}

// The open editor must agree to close first, because adding selects the new device and so replaces
// the editor. The sender travels as context and serves only the failure message.
void KXVMSettingsCategoryBaseMultiple::onAddDevice(id sender)
{
    canCloseViewWithDelegate(this, Sel("onSettingsCategoryShouldCloseForAddDevice:contextInfo:"),
                             sender);
}

void KXVMSettingsCategoryBaseMultiple::onSettingsCategoryShouldCloseForAddDevice(bool shouldClose,
                                                                                 void *context)
{
    const std::vector<int> types = supportedDeviceTypes();
    DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr;
    // Also ends here for categories with several types, whose menu items carry their own action
    // and target.
    if (!shouldClose || types.size() != 1 || devices == nullptr) {
        return;
    }
    DUIVMDeviceProxy *device = devices->addDevice(types[0]);
    if (device == nullptr) {
        Warning("%p %s Adding device by %p failed.\n", static_cast<void *>(this), __func__,
                context);
        return;
    }
    // If adding has already led to updateDevice through the notification, the device is listed; if
    // not, the list is rebuilt here, because selectDevice refuses devices that are not in it.
    if (std::find(deviceList_.begin(), deviceList_.end(), device) == deviceList_.end()) {
        updateDevice();
    }
    selectDevice(device);
}

// The editor carries out the removal. The row is not touched here: it disappears when updateDevice
// next rebuilds the list. Without an editor the click does nothing.
void KXVMSettingsCategoryBaseMultiple::onRemoveDevice(id sender)
{
    if (settingsEditor_ != nullptr) {
        settingsEditor_->remove(sender);
    }
}
