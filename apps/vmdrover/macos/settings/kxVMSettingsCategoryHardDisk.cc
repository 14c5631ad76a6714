/*
 * Lists a VM's hard disks as a settings category and edits one disk: its backing file, size,
 * clean-up and removal. The editor's views are built in code under a nib name and call back
 * through the selectors in its class info. Size edits go to the disk proxy, and the controls are
 * then refilled from it, so slider and field agree. A new backing file is only scheduled; the
 * commit callbacks open and close a progress dialog around the copy. Removal asks first, collects
 * the disk's files and trashes them only once the removal is saved.
 */
#include "kxVMSettingsCategoryHardDisk.h"

#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>

#include "appKitApplication.h"
#include "appKitBindings.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitNib.h"
#include "appKitOpenPanel.h"
#include "appKitPopUpButton.h"
#include "appKitSlider.h"
#include "appKitView.h"
#include "appKitWindow.h"
#include "appKitWorkspace.h"
#include "cfRunLoop.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMDeviceHardDiskProxy.h"
#include "duiVMDevices.h"
#include "foundationMethod.h"
#include "foundationNumberFormatter.h"
#include "foundationText.h"
#include "kxVMDKOpenHelper.h"
#include "kxVMSettingsValueTransformers.h"
#include "log.h"
#include "vmSmallControls.h"

using ns::String;
using ns::Text;

const char KXVMSettingsCategoryHardDisk::kType[] = "HARD_DISK";
const char KXVMSettingsEditorHardDisk::kNibName[] = "kxVMHardDiskEditorAccessory";

namespace {

using E = KXVMSettingsEditorHardDisk;

// The disk's keys the editor shows.
const char *const kObservedKeys[] = {"interimSizeGB", "minimumSizeGB", "diskType"};

// Alert codes count up in the order the buttons were added, so these two match the list in
// remove(): Move to Trash first, Keep File second. Cancel comes third and falls to the last branch
// of moveToTrashSheetDidEnd. Changing the button order there without changing these would trash
// files the user chose to keep.
constexpr int kTrashButton = NSAlertFirstButtonReturn;
constexpr int kKeepButton = NSAlertFirstButtonReturn + 1;

SEL Sel(const char *name)
{
    return sel_registerName(name);
}

// The local holder drops its reference on return. The button lives on because the view keeps its
// subviews, so the raw pointer is good only as long as that view.
NSButton *Button(NSView *view, NSRect frame, const char *title, E *editor, const char *action)
{
    auto button = NSAdopt(static_cast<NSButton *>((new NSButton)->initWithFrame(frame)));
    button->setTitle(Text(DUILocalizedString(title)));
    button->setTarget(editor);
    button->setAction(Sel(action));
    view->addSubview(button.get());
    return button.get();
}

// Makes both the fixed labels and the size input; editable tells them apart. Ownership is as for
// Button.
NSTextField *Field(NSView *view, NSRect frame, const std::string &text, bool editable)
{
    auto field = NSAdopt(static_cast<NSTextField *>((new NSTextField)->initWithFrame(frame)));
    field->setStringValue(text);
    field->setEditable(editable);
    view->addSubview(field.get());
    return field.get();
}

// lastItem() is the entry just added, so target and action must be set before another item
// follows.
void AddItem(NSPopUpButton *popUp, const char *title, E *editor, const char *action)
{
    popUp->addItemWithTitle(Text(DUILocalizedString(title)));
    popUp->lastItem()->setTarget(editor);
    popUp->lastItem()->setAction(Sel(action));
}

void RegisterNib()
{
    // editorForVMItem comes through here for each editor, but one registration is enough: the
    // builder is handed its owner and so makes fresh views for whichever editor is loading.
    static std::once_flag once;
    std::call_once(once, [] {
        NSNibRegisterBuilder(E::kNibName, [](id owner) {
            auto *editor = static_cast<E *>(owner);
            auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 390, 380));

            auto popUp = NSAdopt(static_cast<NSPopUpButton *>(
                (new NSPopUpButton)->initWithFrame(NSMakeRect(20, 330, 350, 26))));
            // Item 0 is a blank slot for the current file's path, filled in by
            // setAndSelectFilenameInPopUp. The commands must stay behind it, because that method
            // retitles and selects index 0.
            popUp->addItemWithTitle("");
            AddItem(popUp.get(),
                    "@&!*@*@(msg.halvar.settings.harddisk.chooseExisting)Choose an existing "
                    "virtual disk...",
                    editor, "chooseExistingHardDisk:");
            AddItem(popUp.get(),
                    "@&!*@*@(msg.halvar.settings.harddisk.createNew)Create a new virtual disk...",
                    editor, "saveNewHardDisk:");
            view->addSubview(popUp.get());
            editor->setBackendPopUp(popUp.get());

            Field(view, NSMakeRect(20, 290, 100, 20),
                  Text(DUILocalizedString("@&!*@*@(msg.halvar.settings.harddisk.diskSize)Disk "
                                          "size:")),
                  false);
            auto slider = NSAdopt(static_cast<NSSlider *>(
                (new NSSlider)->initWithFrame(NSMakeRect(20, 260, 260, 24))));
            slider->setTarget(editor);
            slider->setAction(Sel("diskSizeSliderMoved:"));
            view->addSubview(slider.get());
            editor->setDiskSizeSlider(slider.get());
            // The only editable field: its action sends typed sizes to diskSizeTyped, while
            // awakeFromNib gives its cell the formatter.
            NSTextField *size = Field(view, NSMakeRect(290, 260, 60, 22), "", true);
            size->setTarget(editor);
            size->setAction(Sel("diskSizeTyped:"));
            editor->setDiskSizeTextField(size);
            Field(view, NSMakeRect(352, 260, 30, 22), "GB", false);

            editor->setCleanupRecommendation(Field(view, NSMakeRect(20, 200, 350, 20), "", false));
            Button(view, NSMakeRect(20, 165, 160, 26),
                   "@&!*@*@(msg.halvar.settings.harddisk.cleanUpDisk)Clean Up Disk...", editor,
                   "cleanupDisk:");
            Button(view, NSMakeRect(290, 20, 80, 26), "@&!*@*@(button.apply)Apply", editor,
                   "apply:");
            editor->setEditorView(view);

            auto *dialog =
                (new NSWindow)
                    ->initWithContentRect(NSMakeRect(0, 0, 360, 110), NSWindowStyleMaskTitled,
                                          NSBackingStoreBuffered, false);
            // The dialog is filled here but not shown; onWillCommitForTransactionHelper brings it
            // to the front when a copy is about to start.
            NSView *content = dialog->contentView();
            editor->setDiskOperationMessage(Field(content, NSMakeRect(20, 70, 320, 20), "", false));
            auto bar = NSAdopt(static_cast<NSProgressIndicator *>(
                (new NSProgressIndicator)->initWithFrame(NSMakeRect(20, 45, 320, 20))));
            // The bar must be determinate, since updateProgress sets it to a percentage.
            bar->setIndeterminate(false);
            content->addSubview(bar.get());
            editor->setDiskOperationProgress(bar.get());
            Button(content, NSMakeRect(260, 10, 80, 26), "@&!*@*@(button.cancel)Cancel", editor,
                   "cancelOperation:");
            editor->setDiskOperationProgressDialog(dialog);
            // Only the two top-level objects are returned; the other controls are held by their
            // parent views.
            return std::vector<id>{view, dialog};
        });
    });
}

// Adapts a handler taking an alert and a button code to the three-argument did-end selectors; the
// context argument is dropped. The first two arguments are read without a count check, so the
// caller must pass them. A first argument that is not an NSAlert arrives as null, which is why
// both handlers test it.
NSClassInfo::Imp DidEnd(void (E::*method)(NSAlert *, int))
{
    return [method](id self, NSInvocation &inv) {
        (static_cast<E *>(self)->*method)(dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                                          (int)inv.arguments()[1].integer);
        return NSArgument();
    };
}

// Moves each file to the user's Trash; one that cannot go is logged and the rest go on.
void MoveToTrash(const std::vector<std::string> &paths)
{
    for (const std::string &path : paths) {
        // The workspace call wants folder and file name apart: "/vms/a/disk.vmdk" splits into
        // "/vms/a" and "disk.vmdk", and a bare "disk.vmdk" is looked up in ".".
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
        const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
        if (!NSWorkspace::sharedWorkspace()->performFileOperation(NSWorkspaceRecycleOperation,
                                                                  folder, "", {file}, nullptr)) {
            Warning("An error occured while moving the following file to the Trash: %s\n",
                    path.c_str());
        }
    }
}

// The order of the buttons is part of the contract: the first one returns
// NSAlertFirstButtonReturn, the next one more, and the did-end handlers compare against those
// codes. A null informative text is skipped.
NSHolder<NSAlert> NewAlert(const char *message, const char *informative,
                           std::initializer_list<const char *> buttons)
{
    auto alert = NSAdopt(new NSAlert);
    alert->setMessageText(Text(DUILocalizedString(message)));
    if (informative != nullptr) {
        alert->setInformativeText(Text(DUILocalizedString(informative)));
    }
    for (const char *title : buttons) {
        alert->addButtonWithTitle(Text(DUILocalizedString(title)));
    }
    return alert;
}

}  // namespace

// KXVMSettingsCategoryHardDisk

const NSClassInfo &KXVMSettingsCategoryHardDisk::Class()
{
    static const NSClassInfo info("KXVMSettingsCategoryHardDisk",
                                  &KXVMSettingsCategoryBaseMultiple::Class());
    return info;
}

KXVMSettingsCategory *KXVMSettingsCategoryHardDisk::create(DUIDocument *document,
                                                           id settingsController)
{
    return (new KXVMSettingsCategoryHardDisk)->initWithDocument(document, settingsController);
}

std::string KXVMSettingsCategoryHardDisk::name()
{
    return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.hardDisksCategory)Hard Disks"));
}

std::string KXVMSettingsCategoryHardDisk::status()
{
    // One disk shows its own bus and size, while several show just how many there are.
    const size_t count = deviceList().size();
    std::string text;
    if (count == 0) {
        text = Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.categoryStatusNone)None"));
    } else if (count == 1) {
        text = statusForVMItem(deviceList()[0]);
    } else {
        text = Text(DUILocalizedFormat(
            "@&!*@*@(msg.halvar.setting.categoryHardDiskCountPlural)%u hard disks",
            (unsigned)count));
    }
    setCachedStatus(text);
    return text;
}

bool KXVMSettingsCategoryHardDisk::categoryMatchesItem(id item) const
{
    return dynamic_cast<DUIVMDeviceHardDiskProxy *>(item) != nullptr;
}

std::vector<int> KXVMSettingsCategoryHardDisk::supportedDeviceTypes() const
{
    return {DUIVMDeviceTypeHardDisk};
}

std::string KXVMSettingsCategoryHardDisk::statusForVMItem(DUIVMItem *item)
{
    auto *disk = dynamic_cast<DUIVMDeviceHardDiskProxy *>(item);
    if (disk == nullptr) {
        // An item of another type gives empty text, so a lone item that is not a hard disk proxy
        // would leave the status blank.
        return std::string();
    }
    // The strings made by Text() live until the whole expression ends, so the c_str() pointers
    // stay valid while the line is formatted.
    return Text(DUILocalizedFormat("@&!*@*@(msg.halvar.setting.hardDiskStatus)%s, %s",
                                   Text(disk->busTypeName()).c_str(),
                                   Text(disk->readableSize()).c_str()));
}

KXVMSettingsEditor *KXVMSettingsCategoryHardDisk::editorForVMItem(DUIVMItem *item)
{
    // Must come before newEditor, which is given the nib name and needs a builder behind it.
    RegisterNib();
    auto *editor =
        newEditor<KXVMSettingsEditorHardDisk>(item, KXVMSettingsEditorHardDisk::kNibName);
    // remove() takes the window for its sheet from this category; closeView lets go of it again.
    editor->setCategory(this);
    return editor;
}

// KXVMSettingsEditorHardDisk

const NSClassInfo &KXVMSettingsEditorHardDisk::Class()
{
    // Links selector strings to members. The Sel() calls in this file use the same spelling,
    // colons included, so renaming an entry means renaming its uses too. The entries with a lambda
    // unpack or box arguments by hand, because their members take or return something other than a
    // plain sender.
    static const NSClassInfo info(
        "KXVMSettingsEditorHardDisk", &KXVMSettingsEditor::Class(),
        {
            NSMethodOf<&E::chooseExistingHardDisk>("chooseExistingHardDisk:"),
            {"finishChooseExistingHardDisk:", "v@:@",
             [](id self, NSInvocation &inv) {
                 // No argument, or one that is not an array, becomes null, which the method takes
                 // as "no disks in use".
                 static_cast<E *>(self)->finishChooseExistingHardDisk(
                     inv.arguments().empty() ? nullptr
                                             : dynamic_cast<NSArray *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            NSMethodOf<&E::saveNewHardDisk>("saveNewHardDisk:"),
            NSMethodOf<&E::cleanupDisk>("cleanupDisk:"),
            NSMethodOf<&E::diskSizeSliderMoved>("diskSizeSliderMoved:"),
            NSMethodOf<&E::diskSizeTyped>("diskSizeTyped:"),
            NSMethodOf<&E::cancelOperation>("cancelOperation:"),
            NSMethodOf<&E::remove>("remove:"),
            {"updateProgress:", "@@:@",
             [](id self, NSInvocation &inv) {
                 auto *percent = inv.arguments().empty()
                                     ? nullptr
                                     : dynamic_cast<NSNumber *>(inv.arguments()[0].object);
                 // A missing or non-numeric argument counts as 0 percent. The answer goes back
                 // boxed: true to carry on, false to stop.
                 const bool go = static_cast<E *>(self)->updateProgress(
                     percent != nullptr ? percent->intValue() : 0);
                 return NSArgument::Object(NSNumber::numberWithBool(go));
             }},
            {"numberFormatter:ErrorMessageForString:", "@@:@@",
             [](id self, NSInvocation &inv) {
                 return NSArgument::Object(static_cast<E *>(self)->numberFormatter(
                     dynamic_cast<NSNumberFormatter *>(inv.arguments()[0].object),
                     dynamic_cast<NSString *>(inv.arguments()[1].object)));
             }},
            // The disk's files come as one array: (names, context).
            {"deleteExtentsCallback:context:", "v@:@",
             [](id self, NSInvocation &inv) {
                 auto *args = inv.arguments().empty()
                                  ? nullptr
                                  : dynamic_cast<NSArray *>(inv.arguments()[0].object);
                 auto *names = args != nullptr && args->count() > 0
                                   ? dynamic_cast<NSArray *>(args->objectAtIndex(0))
                                   : nullptr;
                 // An absent or empty array, or a first element that is not an array, leaves names
                 // null, and the callback then collects nothing. The context is not passed on.
                 static_cast<E *>(self)->deleteExtentsCallback(names, nullptr);
                 return NSArgument();
             }},
            {"promptShouldCleanupDidEnd:returnCode:contextInfo:", "v@:@iq",
             DidEnd(&E::promptShouldCleanupDidEnd)},
            {"moveToTrashSheetDidEnd:returnCode:contextInfo:", "v@:@iq",
             DidEnd(&E::moveToTrashSheetDidEnd)},
        });
    return info;
}

KXVMSettingsEditorHardDisk::~KXVMSettingsEditorHardDisk()
{
    // closeView does this as well; here it covers an editor destroyed without being closed, whose
    // proxy the disk may still hold.
    invalidateTrackableProxy();
}

void KXVMSettingsEditorHardDisk::setCategory(KXVMSettingsCategory *category)
{
    category_.reset(category);
}

DUIVMDeviceHardDiskProxy *KXVMSettingsEditorHardDisk::hardDisk() const
{
    // Looked up afresh on each call. The result is null when nothing is being edited or the item
    // is of another type, so callers must test it before use.
    return dynamic_cast<DUIVMDeviceHardDiskProxy *>(editedItem());
}

DUITrackableProxy *KXVMSettingsEditorHardDisk::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void KXVMSettingsEditorHardDisk::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

std::string KXVMSettingsEditorHardDisk::documentPath() const
{
    // The document's own location wins. Otherwise the folder of the VM's configuration file is
    // used: "/vms/a/a.cfg" gives "/vms/a". With no document location and no slash in the name the
    // result is empty.
    if (document() != nullptr && document()->fileURL() != nullptr) {
        return Text(document()->fileURL());
    }
    const std::string cfg = vm() != nullptr ? Text(vm()->filename()) : std::string();
    const size_t slash = cfg.rfind('/');
    return slash == std::string::npos ? std::string() : cfg.substr(0, slash);
}

std::string KXVMSettingsEditorHardDisk::relativeToDocument(const std::string &path) const
{
    const std::string folder = documentPath();
    // The slash test keeps a sibling folder from matching: with "/vms/a" as the document,
    // "/vms/a/d.vmdk" becomes "d.vmdk", but "/vms/ab/d.vmdk" has a "b" where the slash belongs and
    // stays absolute. The length test comes first so that the index is in range and the result is
    // not empty.
    if (!folder.empty() && path.size() > folder.size() + 1 &&
        path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/') {
        return path.substr(folder.size() + 1);
    }
    return path;
}

void KXVMSettingsEditorHardDisk::awakeFromNib()
{
    KXVMSettingsEditor::awakeFromNib();
    // Made before the user can pick a menu command: the choosing methods use this helper without a
    // null check.
    hardDiskOpenAccessory_ = NSHolder<KXVMDKOpenHelper>::Adopt((new KXVMDKOpenHelper)->init());
    DUIVMDeviceHardDiskProxy *disk = hardDisk();
    if (diskSizeSlider_ != nullptr) {
        // The slider's positions are the size transformer's; the editor keeps both in step.
        auto transformer = NSAdopt(new KXDiskSizeTransformer);
        // The slider does not run in GB. Its far end is the position the transformer gives for the
        // largest capacity, and showSize and diskSizeSliderMoved must use the same transformer for
        // the positions to match.
        auto *max = dynamic_cast<NSNumber *>(transformer->transformedValue(
            NSNumber::numberWithDouble(DUIVMDeviceHardDiskProxy::maxCapacityGB)));
        diskSizeSlider_->setMinValue(0);
        diskSizeSlider_->setMaxValue(max != nullptr ? max->doubleValue() : 1);
    }
    if (diskSizeTextField_ != nullptr && disk != nullptr) {
        // The lower limit comes from the disk, so without a disk there is no formatter, and
        // showRange and diskSizeTyped then do nothing. It has to exist before the showRange and
        // showSize calls below, which would otherwise leave the tool tips and the field unset.
        sizeFormatter_ =
            NSHolder<VMNumberFormatter>::Adopt(newSizeFormatter(disk->minimumSizeGB()));
        sizeFormatter_->setDelegate(this);
        if (auto *cell = dynamic_cast<NSTextFieldCell *>(diskSizeTextField_->cell())) {
            cell->setFormatter(sizeFormatter_.get());
        }
    }
    showRange();
    if (disk != nullptr) {
        // The observed disk is kept separately from hardDisk(), so closeView takes the observers
        // off the very object they were put on, even if the edited item has changed since.
        observedDisk_.reset(disk);
        for (const char *key : kObservedKeys) {
            observedDisk_->addObserver(this, key);
        }
    }
    showSize();
    showCleanupRecommendation();
    // A null path schedules nothing; it just puts the disk's current file name in the pop-up.
    setAndSelectFilenameInPopUp(nullptr);
}

void KXVMSettingsEditorHardDisk::closeView()
{
    // Goes first, while the dialog pointers are still set: closeProgressDialog skips null views,
    // so after the resets below the window would stay on screen. It also clears
    // continueOperation_, so a later progress report is answered with "stop".
    closeProgressDialog(false);
    if (observedDisk_ != nullptr) {
        // Uses the same key list as awakeFromNib, so each observer added there is removed here.
        for (const char *key : kObservedKeys) {
            observedDisk_->removeObserver(this, key);
        }
        observedDisk_ = nullptr;
    }
    // These are plain pointers into views the editor is done with. The show methods and
    // updateProgress test them for null, so a late call finds nothing to draw on.
    backendPopUp_ = nullptr;
    cleanupRecommendation_ = nullptr;
    diskSizeSlider_ = nullptr;
    diskSizeTextField_ = nullptr;
    diskOperationProgressDialog_ = nullptr;
    diskOperationProgress_ = nullptr;
    diskOperationMessage_ = nullptr;
    if (sizeFormatter_ != nullptr) {
        // The formatter holds its delegate.
        sizeFormatter_->setDelegate(nullptr);
    }
    setCategory(nullptr);
    invalidateTrackableProxy();
    KXVMSettingsEditor::closeView();
}

void KXVMSettingsEditorHardDisk::observeValueForKeyPath(const std::string &keyPath, id object)
{
    // Changes of the observed disk end here and others go to the base class. A new minimum must
    // reach the formatter before the size is drawn again. interimSizeGB needs no branch of its
    // own, because showSize runs for each of the keys.
    if (object != nullptr && object == observedDisk_) {
        if (keyPath == "minimumSizeGB") {
            showRange();
        } else if (keyPath == "diskType") {
            // Known once the disk's file has been read.
            showCleanupRecommendation();
        }
        showSize();
        return;
    }
    KXVMSettingsEditor::observeValueForKeyPath(keyPath, object);
}

// The caller owns the result; awakeFromNib adopts it straight into sizeFormatter_.
VMNumberFormatter *KXVMSettingsEditorHardDisk::newSizeFormatter(double minimumGB)
{
    auto *formatter = new VMNumberFormatter;
    formatter->setMinimum(NSNumber::numberWithDouble(minimumGB));
    formatter->setMaximum(NSNumber::numberWithDouble(DUIVMDeviceHardDiskProxy::maxCapacityGB));
    formatter->setFormat("###.00");
    formatter->setFormatterBehavior(NSNumberFormatterBehavior10_4);
    return formatter;
}

void KXVMSettingsEditorHardDisk::showRange()
{
    DUIVMDeviceHardDiskProxy *disk = hardDisk();
    if (disk == nullptr || sizeFormatter_ == nullptr) {
        return;
    }
    // Only the minimum can move, as the disk's details change; the maximum is a constant set when
    // the formatter was made.
    sizeFormatter_->setMinimum(NSNumber::numberWithDouble(disk->minimumSizeGB()));
    // The tool tip reuses the formatter's error text. Both arguments are ignored there, so the
    // null string does no harm.
    const std::string tip = Text(numberFormatter(sizeFormatter_.get(), nullptr));
    // The list type is spelled out because a text field and a slider pointer have no common
    // deduced type; both convert to NSControl.
    for (NSControl *control :
         std::initializer_list<NSControl *>{diskSizeTextField_, diskSizeSlider_}) {
        if (control != nullptr) {
            control->setToolTip(tip);
        }
    }
}

// Fills both controls from the disk's interim size, so after a change made with either one the
// other follows. Calling it without a change puts back the current value, which diskSizeTyped
// relies on.
void KXVMSettingsEditorHardDisk::showSize()
{
    DUIVMDeviceHardDiskProxy *disk = hardDisk();
    if (disk == nullptr) {
        return;
    }
    if (diskSizeSlider_ != nullptr) {
        auto transformer = NSAdopt(new KXDiskSizeTransformer);
        auto *position = dynamic_cast<NSNumber *>(
            transformer->transformedValue(NSNumber::numberWithDouble(disk->interimSizeGB())));
        diskSizeSlider_->setDoubleValue(position != nullptr ? position->doubleValue() : 0);
    }
    if (diskSizeTextField_ != nullptr && sizeFormatter_ != nullptr) {
        diskSizeTextField_->setStringValue(Text(
            sizeFormatter_->stringFromNumber(NSNumber::numberWithDouble(disk->interimSizeGB()))));
    }
}

void KXVMSettingsEditorHardDisk::showCleanupRecommendation()
{
    DUIVMDeviceHardDiskProxy *disk = hardDisk();
    if (cleanupRecommendation_ == nullptr || disk == nullptr) {
        return;
    }
    static const char *const kTexts[] = {
        "@&!*@*@(msg.halvar.setting.hardDiskCantCleanup)Disk cleanup is not applicable.",
        "@&!*@*@(msg.halvar.setting.hardDiskNoCleanup)Disk cleanup is not required.",
        "@&!*@*@(msg.halvar.setting.hardDiskShouldCleanup)Disk cleanup is recommended.",
    };
    // The number is an index into kTexts, so the order of the texts carries the meaning: 2 shows
    // "recommended", while values outside 0 to 2, such as -1 or 3, fall back to entry 0, "not
    // applicable".
    const int recommendation = disk->diskCleanupRecommendation();
    cleanupRecommendation_->setStringValue(Text(DUILocalizedString(
        kTexts[recommendation >= 0 && recommendation <= 2 ? recommendation : 0])));
}

// Serves twice: as the delegate answer to the formatter when it rejects typed text, and as the
// controls' tool tip. With no disk the lower bound is the general minimum capacity.
NSString *KXVMSettingsEditorHardDisk::numberFormatter(NSNumberFormatter *, NSString *)
{
    DUIVMDeviceHardDiskProxy *disk = hardDisk();
    return DUILocalizedFormat(
        "@&!*@*@(msg.halvar.setting.diskSizeToolTip)Disk size can range from %0.1f to %0.1f GB",
        disk != nullptr ? disk->minimumSizeGB() : DUIVMDeviceHardDiskProxy::minimumCapacityGB,
        DUIVMDeviceHardDiskProxy::maxCapacityGB);
}

void KXVMSettingsEditorHardDisk::diskSizeSliderMoved(id)
{
    DUIVMDeviceHardDiskProxy *disk = hardDisk();
    if (disk == nullptr || diskSizeSlider_ == nullptr) {
        return;
    }
    auto transformer = NSAdopt(new KXDiskSizeTransformer);
    auto *size = dynamic_cast<NSNumber *>(transformer->reverseTransformedValue(
        NSNumber::numberWithDouble(diskSizeSlider_->doubleValue())));
    // Rounds up to a whole GB before applying the disk's minimum, and the order matters: a
    // position worth 19.2 becomes 20, and with a minimum of 24.5 the result is exactly 24.5, where
    // rounding last would give 25. A failed conversion counts as 0 and so ends at the minimum.
    double gb = std::ceil(size != nullptr ? size->doubleValue() : 0);
    gb = std::max(gb, disk->minimumSizeGB());
    disk->setInterimSizeGB(gb);
    // Moves the slider to the rounded size, which can differ from where the user let go.
    showSize();
}

void KXVMSettingsEditorHardDisk::diskSizeTyped(id)
{
    DUIVMDeviceHardDiskProxy *disk = hardDisk();
    if (disk == nullptr || diskSizeTextField_ == nullptr || sizeFormatter_ == nullptr) {
        return;
    }
    id value = nullptr;
    NSString *error = nullptr;
    // Text that the formatter refuses never reaches the disk.
    if (sizeFormatter_->getObjectValue(&value, String(diskSizeTextField_->stringValue()), &error)) {
        if (auto *number = dynamic_cast<NSNumber *>(value)) {
            disk->setInterimSizeGB(number->doubleValue());
        }
    }
    // Runs after a refusal too, so the rejected text is replaced by the size the disk still has.
    showSize();
}

// Choosing the file

void KXVMSettingsEditorHardDisk::chooseExistingHardDisk(id)
{
    // Picking the command has left it selected in the pop-up; with no device list to ask, the call
    // below puts the current file back.
    DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr;
    if (devices == nullptr) {
        setAndSelectFilenameInPopUp(nullptr);
        return;
    }
    // The disks in use are passed to finishChooseExistingHardDisk, and the open panel waits for
    // that answer so that it can leave them out.
    devices->VMDKsInUseByVMWithTarget(this, Sel("finishChooseExistingHardDisk:"));
}

void KXVMSettingsEditorHardDisk::finishChooseExistingHardDisk(NSArray *inUse)
{
    const std::string folder = documentPath();
    std::error_code error;
    // With the error_code form a missing or empty folder does not throw; the free space is then
    // reported as 0.
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    hardDiskOpenAccessory_->setSpaceAvailable(error ? 0 : (int64)space.available);
    std::set<std::string> excluded;
    for (CFIndex i = 0; inUse != nullptr && i < inUse->count(); i++) {
        excluded.insert(Text(dynamic_cast<NSString *>(inUse->objectAtIndex(i))));
    }
    const std::string cfg = vm() != nullptr ? Text(vm()->filename()) : std::string();
    const size_t slash = cfg.rfind('/');
    NSString *chosen = hardDiskOpenAccessory_->runModalForDirectory(
        folder, excluded, slash == std::string::npos ? std::string() : cfg.substr(0, slash));
    // A file inside the document is stored by its relative path. Null, when nothing was chosen,
    // leaves the disk alone and restores the pop-up.
    setAndSelectFilenameInPopUp(chosen != nullptr ? String(relativeToDocument(Text(chosen)))
                                                  : nullptr);
}

void KXVMSettingsEditorHardDisk::saveNewHardDisk(id)
{
    DUIVMDeviceHardDiskProxy *disk = hardDisk();
    NSSavePanel *panel = NSSavePanel::savePanel();
    panel->setAllowedFileTypes({"vmdk"});
    panel->setTreatsFilePackagesAsDirectories(true);
    panel->setPanelDelegate(this);
    // setAndSelectFilenameInPopUp passes on whatever operation the helper holds. A copy or move
    // left over from an earlier choice of an existing disk would otherwise be applied to the new
    // file.
    hardDiskOpenAccessory_->setFileOperation(KXVMDKUseInPlace);
    panel->setDirectory(documentPath());
    if (disk != nullptr && disk->defaultFilename() != nullptr) {
        panel->setFilename(Text(disk->defaultFilename()));
    }
    const int code = NSApp->runModalForWindow(panel);
    // Cleared as soon as the panel is done, so it keeps no pointer to an editor that may be closed
    // later.
    panel->setPanelDelegate(nullptr);
    setAndSelectFilenameInPopUp(code == NSOKButton && !panel->filename().empty()
                                    ? String(relativeToDocument(panel->filename()))
                                    : nullptr);
}

void KXVMSettingsEditorHardDisk::setAndSelectFilenameInPopUp(NSString *path)
{
    DUIVMDeviceHardDiskProxy *disk = hardDisk();
    // A null path is the "nothing chosen" case: the disk is not touched and just the pop-up is
    // refreshed.
    if (path != nullptr && disk != nullptr) {
        // The choice waits for Apply, which shows the copy's progress.
        disk->setDisableAutocommit(true);
        // Through the proxy, so the disk keeps no closed editor alive.
        disk->setFileBackend(path, hardDiskOpenAccessory_->fileOperation(), trackableProxy());
        disk->setDisableAutocommit(false);
    }
    // The title is read back from the disk rather than taken from path, so it shows what the disk
    // reports, or blank with no disk. Selecting item 0 also takes the selection off the command
    // the user clicked.
    if (backendPopUp_ != nullptr && backendPopUp_->numberOfItems() > 0) {
        backendPopUp_->itemAtIndex(0)->setTitle(disk != nullptr ? Text(disk->fileBackend())
                                                                : std::string());
        backendPopUp_->selectItemAtIndex(0);
    }
}

// Applying a copy or move

void KXVMSettingsEditorHardDisk::onWillCommitForTransactionHelper(KXVMSettingsTransactionHelper *)
{
    DUIVMDeviceHardDiskProxy *disk = hardDisk();
    if (disk == nullptr) {
        return;
    }
    // In-place use and a plain move get no progress window; the copying kinds,
    // DUIVMHardDiskFileMoveByCopy among them, do.
    const int operation = disk->scheduledFileOperation();
    if (operation != DUIVMHardDiskFileUseInPlace && operation != DUIVMHardDiskFileMove &&
        diskOperationProgressDialog_ != nullptr) {
        diskOperationProgressDialog_->center();
        if (diskOperationProgress_ != nullptr) {
            diskOperationProgress_->startAnimation(nullptr);
        }
        diskOperationProgressDialog_->orderFront(nullptr);
        progressSession_ = true;
        // Set first, so that a Cancel pressed while the window first shows stands.
        continueOperation_ = true;
        // Draws the first message and lets the window handle events once. The result can be
        // ignored: a Cancel in that pass stays recorded in continueOperation_ and is returned by
        // the next report.
        updateProgress(0);
    }
    NSView *view = editorView();
    // Set for each kind of commit, with or without the progress window, so the disk's dialog
    // manager has the editor's window to work with.
    disk->setWindowForDlgMgr(view != nullptr ? view->window() : nullptr);
}

// Shows how far the copy is and tells the caller whether to go on. The message is chosen from the
// operation scheduled on the disk; other operations get an empty line.
bool KXVMSettingsEditorHardDisk::updateProgress(int percent)
{
    DUIVMDeviceHardDiskProxy *disk = hardDisk();
    if (diskOperationProgress_ != nullptr) {
        diskOperationProgress_->setDoubleValue(percent);
    }
    if (diskOperationMessage_ != nullptr) {
        const int operation = disk != nullptr ? disk->scheduledFileOperation() : 0;
        const char *message = "";
        if (operation == DUIVMHardDiskFileCopy || operation == DUIVMHardDiskFileCopyDelta) {
            message =
                "@&!*@*@(msg.halvar.settings.harddisk.copyingVirtualDisk)Copying virtual "
                "disk...";
        } else if (operation == DUIVMHardDiskFileMoveByCopy) {
            message =
                "@&!*@*@(msg.halvar.settings.harddisk.movingVirtualDisk)Moving virtual "
                "disk...";
        }
        diskOperationMessage_->setStringValue(*message != '\0' ? Text(DUILocalizedString(message))
                                                               : std::string());
    }
    // Must return true itself: closeProgressDialog clears continueOperation_, so falling through
    // to the last line would report a finished copy as cancelled.
    if (percent >= 100) {
        closeProgressDialog(true);
        return true;
    }
    if (progressSession_) {
        // One pass keeps the window answering, so Cancel can be pressed.
        CFRunLoopRunInMode(NSModalPanelRunLoopMode, 0, true);
    }
    // Read after the run loop pass, because a Cancel handled in that pass clears it.
    return continueOperation_;
}

void KXVMSettingsEditorHardDisk::onDidCommitForTransactionHelper(KXVMSettingsTransactionHelper *,
                                                                 bool success, NSError *)
{
    // A copy that succeeds closes the window from updateProgress at 100 percent, so only failure
    // is handled here. After a Cancel the session flag is already false and nothing is left to do.
    if (progressSession_ && !success) {
        closeProgressDialog(false);
    }
}

void KXVMSettingsEditorHardDisk::cancelOperation(id)
{
    // Does not stop the copy directly: it hides the window at once and clears the flag, and the
    // copy learns of it when its next updateProgress call returns false.
    closeProgressDialog(false);
}

// The one way out for success, failure, Cancel and closing the view. It may be called with no
// window open, as closeView does, and then mainly resets the flags.
void KXVMSettingsEditorHardDisk::closeProgressDialog(bool success)
{
    continueOperation_ = false;
    diskOperationSuccessful_ = success;
    if (diskOperationProgress_ != nullptr) {
        diskOperationProgress_->stopAnimation(nullptr);
    }
    if (diskOperationProgressDialog_ != nullptr) {
        diskOperationProgressDialog_->orderOut(nullptr);
    }
    progressSession_ = false;
}

// Clean-up

void KXVMSettingsEditorHardDisk::cleanupDisk(id)
{
    DUIVMDeviceHardDiskProxy *disk = hardDisk();
    if (disk == nullptr) {
        return;
    }
    const NSHolder<NSAlert> alert =
        NewAlert("@&!*@*@(msg.halvar.settings.cleanupDiskTitle)Disk clean up",
                 "@&!*@*@(msg.halvar.settings.cleanupDiskBody)The clean up process can take "
                 "hours, depending on the size of your virtual hard disk. After the clean up is "
                 "started you cannot cancel it.",
                 {"@&!*@*@(button.cleanUp)Clean Up", "@&!*@*@(button.cancel)Cancel"});
    NSView *view = editorView();
    // The window is handed over before the dialog manager is asked for, and taken back below if
    // there is no manager to show the question.
    disk->setWindowForDlgMgr(view != nullptr ? view->window() : nullptr);
    DUIDlgMgr *dlgMgr = disk->dlgMgr();
    if (dlgMgr == nullptr) {
        disk->setWindowForDlgMgr(nullptr);
        return;
    }
    dlgMgr->beginAlert(alert.get(), this, Sel("promptShouldCleanupDidEnd:returnCode:contextInfo:"),
                       nullptr);
}

void KXVMSettingsEditorHardDisk::promptShouldCleanupDidEnd(NSAlert *alert, int returnCode)
{
    if (alert != nullptr) {
        // The alert is taken down first, so it is not still on screen while the clean-up starts.
        alert->window()->orderOut(nullptr);
    }
    // Looked up again rather than carried over, since the edited item may have gone while the
    // question was open.
    DUIVMDeviceHardDiskProxy *disk = hardDisk();
    if (disk == nullptr) {
        return;
    }
    if (returnCode == NSAlertFirstButtonReturn) {
        disk->cleanupDiskWithTarget(nullptr, nullptr, nullptr);
    } else {
        // Undoes the window set in cleanupDisk, as no clean-up follows that would need it. When
        // the clean-up does start, the window stays set.
        disk->setWindowForDlgMgr(nullptr);
    }
}

// Removal

void KXVMSettingsEditorHardDisk::remove(id sender)
{
    // Leftovers from an earlier attempt must go, because deleteExtentsCallback appends to the list
    // and would mix two disks' files.
    fileBacking_.clear();
    extents_.clear();
    DUIVMDeviceHardDiskProxy *disk = hardDisk();
    // A new disk skips the question about its file and is removed by the base class directly.
    if (disk == nullptr || disk->isNew()) {
        KXVMSettingsEditor::remove(sender);
        return;
    }
    fileBacking_ = Text(disk->fileBackend());
    // The file must be found without knowing the document, so a relative name is completed:
    // "disk.vmdk" in "/vms/a" becomes "/vms/a/disk.vmdk". An empty name stays empty.
    if (!fileBacking_.empty() && fileBacking_[0] != '/') {
        fileBacking_ = documentPath() + "/" + fileBacking_;
    }
    NSView *view = category_ != nullptr ? category_->view() : nullptr;
    const NSHolder<NSAlert> alert = NewAlert(
        "@&!*@*@(msg.halvar.settings.confirmRemoveHDDFile)Do you want to move the virtual hard "
        "disk file to the Trash, or keep it in the Virtual Machine document?",
        nullptr,
        {"@&!*@*@(button.moveToTrash)Move to Trash", "@&!*@*@(button.keepFile)Keep File",
         "@&!*@*@(button.cancel)Cancel"});
    // The answer arrives in moveToTrashSheetDidEnd, and fileBacking_ carries the path there. The
    // sheet hangs on the category's window; without a category or view no window is given.
    alert->beginSheetModalForWindow(view != nullptr ? view->window() : nullptr, this,
                                    Sel("moveToTrashSheetDidEnd:returnCode:contextInfo:"), nullptr);
}

void KXVMSettingsEditorHardDisk::moveToTrashSheetDidEnd(NSAlert *alert, int returnCode)
{
    if (alert != nullptr) {
        alert->window()->orderOut(nullptr);
    }
    // The helper's calls below may lead to this editor being closed and its last outside reference
    // dropped, yet its members are still used afterwards. The matching release() must therefore
    // stay the last statement.
    retain();
    KXVMSettingsTransactionHelper *helper = transactionHelper();
    if (helper != nullptr) {
        if (returnCode == kTrashButton) {
            // The callback has to fill extents_ before this call returns, since the list is moved
            // out right after it.
            DUIVMDeviceHardDiskExtentsOfDisk(String(fileBacking_), this,
                                             Sel("deleteExtentsCallback:context:"), nullptr);
            // Only a saved removal leaves the files unused: until then the VM names them.
            std::vector<std::string> files = std::move(extents_);
            // The list is captured by value because the lambda may run after this method has ended
            // and emptied the members. It depends on nothing in the editor, so it works even if
            // the editor is gone.
            helper->remove([files](bool saved) {
                if (saved) {
                    MoveToTrash(files);
                } else {
                    Log("The removal of the disk was not saved; its files stay.\n");
                }
            });
        } else if (returnCode == kKeepButton) {
            // Keep File removes the device from the VM and leaves its files where they are.
            helper->remove();
        } else {
            // Cancel, or another unexpected code, removes nothing, but the helper is still told,
            // so that whoever waits for the outcome gets one.
            helper->performCompletionCallback(KXVMSettingsResultCancelled);
        }
    }
    fileBacking_.clear();
    extents_.clear();
    release();
}

// Deletes nothing: it only notes the paths for moveToTrashSheetDidEnd, which trashes them later if
// the removal is saved. Null adds nothing, and entries that are not strings are skipped.
void KXVMSettingsEditorHardDisk::deleteExtentsCallback(NSArray *paths, id)
{
    for (CFIndex i = 0; paths != nullptr && i < paths->count(); i++) {
        if (auto *path = dynamic_cast<NSString *>(paths->objectAtIndex(i))) {
            extents_.push_back(Text(path));
        }
    }
}
