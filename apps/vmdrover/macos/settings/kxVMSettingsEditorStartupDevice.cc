/*
 * Shows the VM's bootable devices as radio buttons in an Advanced tab and writes the clicked
 * device into the VM's boot order. The base class builds the tab when it is first asked for, which
 * loads the interface, and `awakeFromNib` then wires the matrix, subscribes to device changes and
 * fills it. Each device notification rebuilds all cells, so the selection is carried across by
 * device and not by cell or column. The selected cell and `selectedItemName_` are kept in step on
 * every path, and `closeView` ends the subscription before the outlets are dropped.
 */
#include "kxVMSettingsEditorStartupDevice.h"

#include <mutex>

#include "appKitMatrix.h"
#include "appKitTabView.h"
#include "appKitView.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMBootOrder.h"
#include "duiVMDevices.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxVMDevicesBrowserButtonCell.h"
#include "vm_assert.h"

using ns::Text;

const char KXVMSettingsEditorStartupDevice::kNibName[] = "kxVMStartupDeviceEditor";

namespace {

// Called for every new editor; the once flag keeps the builder from being registered a second
// time.
void RegisterNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NSNibRegisterBuilder(KXVMSettingsEditorStartupDevice::kNibName, [](id owner) {
            auto *editor = static_cast<KXVMSettingsEditorStartupDevice *>(owner);
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 460, 200));
            // The parent view holds the scroll view once it is a subview, so the local reference
            // may end with the builder.
            auto scroll = NSAdopt(static_cast<NSScrollView *>(
                (new NSScrollView)->initWithFrame(NSMakeRect(20, 60, 420, 120))));
            view->addSubview(scroll.get());
            auto prototype = NSAdopt(new KXVMDevicesBrowserButtonCell);
            auto *matrix = (new NSMatrix)
                               ->initWithFrame(NSMakeRect(0, 0, 0, 0), NSRadioModeMatrix,
                                               prototype.get(), 0, 0);
            editor->setEditorView(view);
            editor->setDeviceScrollView(scroll.get());
            editor->setDeviceMatrix(matrix);
            // The matrix stays with the file until the scroll view holds it.
            return std::vector<id>{view, matrix};
        });
    });
}

}  // namespace

// KXVMSettingsEditorBaseAdvanced

const NSClassInfo &KXVMSettingsEditorBaseAdvanced::Class()
{
    static const NSClassInfo info("KXVMSettingsEditorBaseAdvanced", &KXVMSettingsEditor::Class());
    return info;
}

KXVMSettingsEditorBaseAdvanced *KXVMSettingsEditorBaseAdvanced::initWithEditedItem(
    DUIVMItem *item, DUIDocument *document, const std::string &editorNibName,
    const std::string &editorIdentifier)
{
    KXVMSettingsEditor::initWithEditedItem(item, document, editorNibName);
    editorIdentifier_ = editorIdentifier;
    return this;
}

KXVMSettingsEditorBaseAdvanced::~KXVMSettingsEditorBaseAdvanced() {}

void KXVMSettingsEditorBaseAdvanced::setTabViewItem(NSTabViewItem *item)
{
    tabViewItem_.reset(item);
}

// Sets the tab up once per editor; later calls return the same item, also after `closeView` has
// taken its view away.
NSTabViewItem *KXVMSettingsEditorBaseAdvanced::tabViewItem()
{
    if (!tabReady_) {
        // Set before the interface loads, so a call that comes back here during loading returns at
        // once and does not start the set-up again.
        tabReady_ = true;
        // Must precede the null check: loading the interface can fill the tab through
        // `setTabViewItem`, and a tab is made here only when it did not.
        NSView *view = editorView();
        if (tabViewItem_ == nullptr) {
            tabViewItem_ = NSHolder<NSTabViewItem>::Adopt(
                (new NSTabViewItem)->initWithIdentifier(editorIdentifier_));
        }
        tabViewItem_->setView(view);
        tabViewItem_->setLabel(name());
        tabViewItem_->setIdentifier(editorIdentifier_);
    }
    return tabViewItem_.get();
}

// The tab item itself is kept; only its hold on the editor's view is given up, after the base
// class has closed.
void KXVMSettingsEditorBaseAdvanced::closeView()
{
    KXVMSettingsEditor::closeView();
    if (tabViewItem_ != nullptr) {
        tabViewItem_->setView(nullptr);
    }
}

// KXVMSettingsEditorStartupDevice

const NSClassInfo &KXVMSettingsEditorStartupDevice::Class()
{
    using C = KXVMSettingsEditorStartupDevice;
    // The matrix action and the notification centre reach the editor by these selector strings, so
    // they must match the names registered in `awakeFromNib`.
    static const NSClassInfo info(
        "KXVMSettingsEditorStartupDevice", &KXVMSettingsEditorBaseAdvanced::Class(),
        {
            {"onDeviceButtonClicked:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<C *>(self)->onDeviceButtonClicked(inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"onDevicesUpdated:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<C *>(self)->onDevicesUpdated(
                     dynamic_cast<NSNotification *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
        });
    return info;
}

// A null document or one without a VM still gives an editor, with no edited item. The result is
// autoreleased, so a caller that keeps it must retain it.
KXVMSettingsEditorStartupDevice *KXVMSettingsEditorStartupDevice::editorForDocument(
    DUIDocument *document)
{
    RegisterNib();
    DUIVM *vm = document != nullptr ? document->vm() : nullptr;
    auto *editor = new KXVMSettingsEditorStartupDevice;
    editor->initWithEditedItem(vm != nullptr ? vm->bootOrderItem() : nullptr, document, kNibName,
                               "startupDevice");
    return static_cast<KXVMSettingsEditorStartupDevice *>(editor->autorelease());
}

std::string KXVMSettingsEditorStartupDevice::name() const
{
    return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.startupDevice)Startup Device"));
}

// The order here is the order of the buttons. Two hard disks, two CD drives, no floppy drive and
// one network adapter give four entries: disk, disk, first CD drive, adapter. Without a VM or a
// device list the result is empty.
std::vector<DUIVMDeviceProxy *> KXVMSettingsEditorStartupDevice::deviceList() const
{
    std::vector<DUIVMDeviceProxy *> list;
    DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr;
    if (devices == nullptr) {
        return list;
    }
    const struct {
        int type;
        bool all;
    } order[] = {
        {DUIVMDeviceTypeHardDisk, true},
        {DUIVMDeviceTypeCDROM, false},
        {DUIVMDeviceTypeFloppy, false},
        {DUIVMDeviceTypeNIC, true},
    };
    for (const auto &kind : order) {
        NSMutableArray *ofType = devices->devicesOfType(kind.type);
        const CFIndex count = ofType != nullptr ? ofType->count() : 0;
        // For a kind with `all` false the bound is at most 1, so two CD drives give one pass and
        // none gives no pass.
        for (CFIndex i = 0; i < (kind.all ? count : std::min<CFIndex>(count, 1)); i++) {
            if (auto *device = dynamic_cast<DUIVMDeviceProxy *>(ofType->objectAtIndex(i))) {
                list.push_back(device);
            }
        }
    }
    return list;
}

void KXVMSettingsEditorStartupDevice::awakeFromNib()
{
    KXVMSettingsEditorBaseAdvanced::awakeFromNib();
    if (deviceMatrix_ == nullptr) {
        return;
    }
    deviceMatrix_->setCellSize(
        NSMakeSize(KXVMDevicesBrowserButtonCell::kWidth, KXVMDevicesBrowserButtonCell::kHeight));
    deviceMatrix_->setIntercellSpacing(NSMakeSize(0, 0));
    deviceMatrix_->setTarget(this);
    deviceMatrix_->setAction(sel_registerName("onDeviceButtonClicked:"));
    deviceMatrix_->sizeToCells();
    if (deviceScrollView_ != nullptr) {
        // The matrix is resized to its cells first, and from here on the scroll view holds it.
        deviceScrollView_->setDocumentView(deviceMatrix_);
    }
    if (DUIVM *vm = this->vm()) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("onDevicesUpdated:"), DUIVMDevicesUpdatedNotification, vm);
    }
    // The cells must exist before the startup device can be selected, because the selection is
    // found by searching them. With a disabled matrix the selection stays empty.
    updateDevices();
    if (deviceMatrix_->isEnabled()) {
        if (auto *bootOrder = dynamic_cast<DUIVMBootOrder *>(editedItem())) {
            selectCellWithDevice(bootOrder->startupDevice());
        }
    }
}

// Replaces every cell but leaves the boot order alone. If the device selected before is no longer
// in the list, the selection and the shown name become empty.
void KXVMSettingsEditorStartupDevice::updateDeviceList(
    const std::vector<DUIVMDeviceProxy *> &devices)
{
    if (deviceMatrix_ == nullptr) {
        return;
    }
    auto *selected = dynamic_cast<KXVMDevicesBrowserButtonCell *>(deviceMatrix_->selectedCell());
    // Held in its own reference, because removing the columns drops the cells and with them their
    // hold on the device.
    const NSHolder<DUIVMItem> remembered(selected != nullptr ? selected->device() : nullptr);
    while (deviceMatrix_->numberOfColumns() > 0) {
        deviceMatrix_->removeColumn(0);
    }
    for (size_t i = 0; i < devices.size(); i++) {
        auto cell = NSAdopt(new KXVMDevicesBrowserButtonCell);
        cell->setButtonType(NSRadioButton);
        cell->setDevice(devices[i]);
        cell->setTitle(cell->displayName());
        deviceMatrix_->insertColumn((int)i, {cell.get()});
    }
    deviceMatrix_->sizeToCells();
    selectCellWithDevice(remembered.get());
}

void KXVMSettingsEditorStartupDevice::onDevicesUpdated(NSNotification *)
{
    updateDevices();
}

// Devices are matched by identity, not by name. A null device skips the search and goes straight
// to clearing the selection.
void KXVMSettingsEditorStartupDevice::selectCellWithDevice(DUIVMItem *device)
{
    if (deviceMatrix_ == nullptr) {
        return;
    }
    const int columns = deviceMatrix_->numberOfColumns();
    for (int c = 0; device != nullptr && c < columns; c++) {
        auto *cell = dynamic_cast<KXVMDevicesBrowserButtonCell *>(deviceMatrix_->cellAtRow(0, c));
        if (cell != nullptr && cell->device() == device) {
            deviceMatrix_->setAllowsEmptySelection(true);
            deviceMatrix_->selectCellAtRow(0, c);
            setSelectedItemName(cell->displayName());
            deviceMatrix_->setAllowsEmptySelection(false);
            return;
        }
    }
    // A radio matrix has to permit an empty selection before it can be deselected. It stays
    // permitted until a device is selected or clicked.
    deviceMatrix_->setAllowsEmptySelection(true);
    deviceMatrix_->selectCellAtRow(-1, -1);
    setSelectedItemName("");
}

// A click that yields no device cell changes nothing. Otherwise the name changes first and then
// the boot order, which is skipped if the edited item is not one.
void KXVMSettingsEditorStartupDevice::onDeviceButtonClicked(id sender)
{
    auto *matrix = dynamic_cast<NSMatrix *>(sender);
    auto *cell = dynamic_cast<KXVMDevicesBrowserButtonCell *>(
        matrix != nullptr ? matrix->selectedCell() : nullptr);
    if (cell == nullptr || cell->device() == nullptr) {
        return;
    }
    setSelectedItemName(cell->displayName());
    if (auto *bootOrder = dynamic_cast<DUIVMBootOrder *>(editedItem())) {
        bootOrder->setStartupDevice(cell->device());
    }
    matrix->setAllowsEmptySelection(false);
}

// The will/did pair tells key-value observers of the change, so the name should be set only
// through here.
void KXVMSettingsEditorStartupDevice::setSelectedItemName(const std::string &name)
{
    willChangeValueForKey("selectedItemName");
    selectedItemName_ = name;
    didChangeValueForKey("selectedItemName");
}

// The outlets are plain pointers that this editor does not retain, so they are cleared once the
// view is closed. A later `updateDeviceList` or `selectCellWithDevice` then returns early on the
// null matrix.
void KXVMSettingsEditorStartupDevice::closeView()
{
    setSelectedItemName("");
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    KXVMSettingsEditorBaseAdvanced::closeView();
    deviceMatrix_ = nullptr;
    deviceScrollView_ = nullptr;
}
