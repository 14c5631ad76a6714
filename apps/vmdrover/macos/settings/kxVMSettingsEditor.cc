/*
 * Runs the editing of one settings item: a view built by a registered builder, the edited item,
 * and a transaction helper that applies, discards or removes its edits. The view is loaded lazily,
 * and from then on a change of the VM's power state throws unapplied edits away. A close request
 * travels through the helper and comes back in onValidateAndApplyDone, which sends the parked
 * answer. The file-backed editor adds a delayed file panel and shares the pending flag with the
 * close check, so each way out of the panel has to lower that flag. A cell that draws a title
 * above a status is here too.
 */
#include "kxVMSettingsEditor.h"

#include "appKitApplication.h"
#include "appKitAttributedString.h"
#include "appKitBindings.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitView.h"
#include "appKitWindow.h"
#include <mutex>
#include <set>

#include "appKitNib.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDevicePortProxies.h"
#include "duiVMDevices.h"
#include "duiVMItem.h"
#include "foundationMethod.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationTimer.h"
#include "vmOpenPanelPopUpButton.h"

namespace {

const char kPowerStateKeyPath[] = "vm.powerState";

}  // namespace

// The delegate goes into a holder because the reply may come long after the question, once the
// user has answered a sheet.
KXVMSettingsCloseAnswer::KXVMSettingsCloseAnswer(id delegate, SEL selector, void *context)
    : delegate_(delegate), selector_(selector), context_(context)
{
}

KXVMSettingsCloseAnswer::~KXVMSettingsCloseAnswer() {}

void KXVMSettingsCloseAnswer::send(bool answer)
{
    // A caller may ask without wanting a reply: with no delegate or no selector nothing is sent.
    if (delegate_ == nullptr || selector_ == nullptr) {
        return;
    }
    // Both arguments travel as integers: the answer as 1 or 0, and the context pointer widened to
    // 64 bits, which the receiver takes back as a void pointer.
    NSInvocation invocation(selector_, {NSArgument::Integer(answer ? 1 : 0),
                                        NSArgument::Integer((int64)(intptr_t)context_)});
    invocation.invokeWithTarget(delegate_.get());
}

KXVMSettingsEditor::KXVMSettingsEditor() = default;

const NSClassInfo &KXVMSettingsEditor::Class()
{
    using C = KXVMSettingsEditor;
    // The actions are registered by selector name, so controls can reach them by target and action
    // without knowing the C++ type.
    static const NSClassInfo info("KXVMSettingsEditor", &VMFileOwner::Class(),
                                  {
                                      NSMethodOf<&C::apply>("apply:"),
                                      NSMethodOf<&C::cancel>("cancel:"),
                                      NSMethodOf<&C::remove>("remove:"),
                                  });
    return info;
}

void KXVMSettingsEditor::registerPlainInterfaceFile(const std::string &nibName)
{
    // A second call with the same name returns here and the first builder stays. Each kind of page
    // keeps its own set, so a name is checked only against pages of that kind.
    static std::set<std::string> registered;
    if (!registered.insert(nibName).second) {
        return;
    }
    // The builder runs when an editor loads the file, not now. The owner is cast unchecked, so
    // only a KXVMSettingsEditor may load a file registered here.
    NSNibRegisterBuilder(nibName, [](id owner) {
        auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 390, 120));
        static_cast<KXVMSettingsEditor *>(owner)->setEditorView(view);
        return std::vector<id>{view};
    });
}

void KXVMSettingsEditor::registerCheckBoxInterfaceFile(const std::string &nibName,
                                                       std::vector<CheckBox> boxes)
{
    static std::set<std::string> registered;
    if (!registered.insert(nibName).second) {
        return;
    }
    // The list is captured by value because the builder outlives this call. Only the pointers in
    // it are copied, so the title and key texts must live as long as the registration, as string
    // literals do.
    NSNibRegisterBuilder(nibName, [boxes](id owner) {
        auto *editor = static_cast<KXVMSettingsEditor *>(owner);
        auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 460, 120));
        // From the page's lower part up: the category's warnings lie over its top.
        CGFloat top = 20 + 30 * CGFloat(boxes.size());
        // With two boxes top starts at 20 + 60 = 80, so the first box lies at y 58 and the second
        // at 28, each 22 high with a gap of 8. The page is 120 high, which leaves room for three.
        for (const CheckBox &box : boxes) {
            auto button = NSAdopt(static_cast<NSButton *>(
                (new NSButton)->initWithFrame(NSMakeRect(20, top - 22, 420, 22))));
            button->cell()->setButtonType(NSSwitchButton);
            NSString *title = DUILocalizedString(box.title);
            button->setTitle(title != nullptr ? title->UTF8String() : "");
            view->addSubview(button.get());
            // The button lets go of the item as it goes, with the page.
            NSBind(button.get(), "value", editor->editedItem(), box.key, nullptr);
            top -= 30;
        }
        editor->setEditorView(view);
        return std::vector<id>{view};
    });
}

KXVMSettingsEditor *KXVMSettingsEditor::initWithEditedItem(DUIVMItem *item, DUIDocument *document,
                                                           const std::string &editorNibName)
{
    editorNibName_ = editorNibName;
    // The document is set before the item because setEditedItem is virtual and makes the helper,
    // whose delegate methods hand out this document.
    document_.reset(document);
    setEditedItem(item);
    return this;
}

KXVMSettingsEditor::~KXVMSettingsEditor()
{
    // Covers an editor destroyed without closeView, which otherwise has already lowered the flag.
    // The holder members are still alive while this body runs.
    if (observingPowerState_ && document_ != nullptr) {
        document_->removeObserver(this, kPowerStateKeyPath);
    }
}

DUIVM *KXVMSettingsEditor::vm() const
{
    return document_ != nullptr ? document_->vm() : nullptr;
}

void KXVMSettingsEditor::loadViewIfNeeded()
{
    if (viewLoaded_) {
        return;
    }
    // Raised before loading, so a call to editorView() from within awakeFromNib does not load a
    // second time. It also stays raised when loading fails, so there is no second attempt.
    viewLoaded_ = true;
    if (!editorNibName_.empty() && loadNibNamed(editorNibName_)) {
        awakeFromNib();
    }
    if (document_ != nullptr && !observingPowerState_) {
        document_->addObserver(this, kPowerStateKeyPath);
        observingPowerState_ = true;
    }
}

NSView *KXVMSettingsEditor::editorView()
{
    // The result may be null: without a file name, after a failed load, or after closeView, which
    // leaves viewLoaded_ set so that a closed editor does not load again.
    loadViewIfNeeded();
    return editorView_;
}

void KXVMSettingsEditor::observeValueForKeyPath(const std::string &keyPath, id object)
{
    // Subclasses pass on notifications they do not handle themselves, so both the key path and the
    // sender are checked.
    if (keyPath == kPowerStateKeyPath && object == document_) {
        onPowerStateChanged();
    }
}

void KXVMSettingsEditor::setEditedItem(DUIVMItem *item)
{
    // The new item is held before the old one is given up, so setting the item that is already
    // being edited works.
    NSHolder<DUIVMItem> held(item);
    // The old item and helper go to the pool: the helper may be inside one of its own
    // callbacks right now.
    if (editedItem_ != nullptr) {
        // leak() empties the holder without releasing; autorelease then drops that one reference
        // when the pool drains.
        editedItem_.leak()->autorelease();
    }
    editedItem_ = std::move(held);
    if (transactionHelper_ != nullptr) {
        transactionHelper_.leak()->autorelease();
    }
    // No item means no helper. Apply and remove then do nothing, and a close request is answered
    // YES at once.
    transactionHelper_ = NSHolder<KXVMSettingsTransactionHelper>::Adopt(
        item != nullptr ? (new KXVMSettingsTransactionHelper)->initWithTransaction(item, this)
                        : nullptr);
}

void KXVMSettingsEditor::canCloseEditorWithDelegate(id delegate, SEL shouldCloseSelector,
                                                    void *contextInfo)
{
    auto answer = NSAdopt(new KXVMSettingsCloseAnswer(delegate, shouldCloseSelector, contextInfo));
    // Reads the field instead of calling editorView(), so this check does not load the interface
    // file of an editor that was never shown.
    NSView *view = viewLoaded_ ? editorView_ : nullptr;
    NSWindow *window = view != nullptr ? view->window() : nullptr;
    // A busy editor refuses before the helper is touched. For example, while the file panel is
    // pending actionPending_ is true and the delegate gets NO straight away.
    if ((window != nullptr && window->attachedSheet() != nullptr) || actionPending_) {
        answer->send(false);
    } else if (transactionHelper_ != nullptr) {
        // The answer has to be parked before the helper starts, since onValidateAndApplyDone looks
        // for it there when the helper is done.
        transactionHelper_->setContextInfo(answer.get());
        if (promptIfDirty()) {
            transactionHelper_->promptAndValidateAndApply();
        } else {
            transactionHelper_->validateAndApply();
        }
    } else {
        answer->send(true);
    }
}

void KXVMSettingsEditor::onValidateAndApplyDone(int code, KXVMSettingsTransactionHelper *helper)
{
    // The context tells the two callers apart: a close request parked an answer in it, while
    // apply() parks nothing and so nobody is told.
    auto *answer = dynamic_cast<KXVMSettingsCloseAnswer *>(helper->contextInfo());
    if (answer == nullptr) {
        return;  // an apply of the Apply button
    }
    helper->setContextInfo(nullptr);
    answer->send(KXVMSettingsResultMayClose(code));
}

void KXVMSettingsEditor::apply(id)
{
    if (transactionHelper_ != nullptr) {
        transactionHelper_->validateAndApply();
    }
}

void KXVMSettingsEditor::cancel(id)
{
    discardAllChanges();
}

void KXVMSettingsEditor::remove(id)
{
    if (transactionHelper_ != nullptr) {
        transactionHelper_->promptAndRemove();
    }
}

void KXVMSettingsEditor::discardAllChanges()
{
    // The sheet is ended first and the item looked at afterwards, so a handler that runs on ending
    // the sheet and changes the item is already accounted for.
    NSWindow *window = viewLoaded_ && editorView_ != nullptr ? editorView_->window() : nullptr;
    if (window != nullptr && window->attachedSheet() != nullptr) {
        NSApp->endSheet(window->attachedSheet(), 9999);
    }
    if (editedItem_ == nullptr) {
        return;
    }
    // A new item has no earlier state to return to, so it is removed through the helper; an
    // existing one only loses its edits.
    if (editedItem_->isNew()) {
        if (transactionHelper_ != nullptr) {
            transactionHelper_->remove();
        }
    } else {
        editedItem_->discard();
    }
}

void KXVMSettingsEditor::closeView()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // Must come before the document is let go below. Lowering the flag keeps the destructor from
    // removing the observer a second time.
    if (observingPowerState_ && document_ != nullptr) {
        document_->removeObserver(this, kPowerStateKeyPath);
        observingPowerState_ = false;
    }
    editorNibName_.clear();
    // This is a virtual call, so a subclass also lets go of what it tied to the item.
    setEditedItem(nullptr);
    document_.reset();
    if (editorView_ != nullptr) {
        // The view leaves its superview and the plain pointer is cleared before closeNib() closes
        // the file that the view belongs to.
        editorView_->removeFromSuperview();
    }
    editorView_ = nullptr;
    closeNib();
}

// KXVMSettingsTitleAndStatusCell

namespace {

// Measuring and drawing both take their fonts from these two functions; a size changed in only one
// place would put the lines out of position.
NSFont *TitleFont()
{
    return NSFont::systemFontOfSize(13);
}

NSFont *StatusFont()
{
    return NSFont::systemFontOfSize(11);
}

std::string StringFor(NSDictionary *value, const char *key)
{
    // A null dictionary, a missing key and a value that is not a string all give an empty text.
    id object = value != nullptr ? value->objectForKey(key) : nullptr;
    auto *text = dynamic_cast<NSString *>(object);
    return text != nullptr ? text->UTF8String() : std::string();
}

}  // namespace

const NSClassInfo &KXVMSettingsTitleAndStatusCell::Class()
{
    static const NSClassInfo info("KXVMSettingsTitleAndStatusCell", &NSCell::Class());
    return info;
}

KXVMSettingsTitleAndStatusCell::~KXVMSettingsTitleAndStatusCell() {}

void KXVMSettingsTitleAndStatusCell::setObjectValue(id value)
{
    auto *dictionary = dynamic_cast<NSDictionary *>(value);
    value_.reset(dictionary);
}

KXVMSettingsTitleAndStatusCell::Layout KXVMSettingsTitleAndStatusCell::layoutForFrame(
    NSRect frame, bool flipped, const std::string &title, const std::string &status)
{
    // An empty text is measured as a space so that its line keeps its height and the other line
    // does not move. The huge width rules out wrapping. In a flipped view with a frame at y 0 of
    // height 40 and text heights 16 and 14, y0 is 5, the title starts at 5 and the status at 21.
    const CGFloat t = NSTextMeasure(title.empty() ? " " : title, TitleFont(), 1e9).height;
    const CGFloat s = NSTextMeasure(status.empty() ? " " : status, StatusFont(), 1e9).height;
    const CGFloat y0 = frame.origin.y + (frame.size.height - (t + s)) * 0.5;
    Layout layout;
    layout.title =
        NSMakeRect(frame.origin.x, flipped ? y0 : y0 - t, frame.size.width, frame.size.height);
    layout.status = NSMakeRect(frame.origin.x, flipped ? y0 + t : y0 - t - s, frame.size.width,
                               frame.size.height);
    return layout;
}

void KXVMSettingsTitleAndStatusCell::drawWithFrame(NSRect frame, NSView *view)
{
    const std::string title = StringFor(value_.get(), "title");
    const std::string status = StringFor(value_.get(), "status");
    const Layout layout =
        layoutForFrame(frame, view != nullptr && view->isFlipped(), title, status);
    // On a highlighted row both lines turn white, as the dark grey of the status would be hard to
    // read there.
    NSColor *titleColour = isHighlighted() ? NSColor::whiteColor() : NSColor::controlTextColor();
    NSColor *statusColour =
        isHighlighted() ? NSColor::whiteColor() : NSColor::colorWithCalibratedWhite(1.0 / 3, 1);
    const struct {
        const std::string &text;
        NSFont *font;
        NSColor *colour;
        NSRect rect;
    } lines[] = {{title, TitleFont(), titleColour, layout.title},
                 {status, StatusFont(), statusColour, layout.status}};
    for (const auto &line : lines) {
        auto *text = static_cast<NSAttributedString *>(
            (new NSAttributedString)->initWithString(line.text)->autorelease());
        text->addAttribute(NSForegroundColorAttributeName, line.colour, 0, text->length());
        NSDrawAttributedString(text, line.font, line.rect, false, NSLineBreakByTruncatingTail);
    }
}

// KXVMSettingsEditorFileBackend

const char KXVMSettingsEditorFileBackend::kNibName[] = "kxVMSettingsFileBackendEditor";

namespace {

// The backing type that makes setBackendType ask for a file when the device has none.
constexpr int kFileBackend = 2;

using F = KXVMSettingsEditorFileBackend;

// The pop-up alone, under the name (once per name).
void RegisterFileBackendNib(const std::string &nibName)
{
    static std::set<std::string> registered;
    if (!registered.insert(nibName).second) {
        return;
    }
    NSNibRegisterBuilder(nibName, [](id owner) {
        auto *editor = static_cast<F *>(owner);
        auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 390, 120));
        auto popUp = NSAdopt(new VMOpenPanelPopUpButton);
        popUp->NSView::initWithFrame(NSMakeRect(20, 70, 300, 26));
        NSString *choose = DUILocalizedString("@&!*@*@(msg.halvar.setting.chooseFile)Choose...");
        // The items, two blank ones and then the localised text, are in place before awakeFromNib,
        // which is called by hand because this pop-up is built in code.
        for (const std::string &title : {std::string(), std::string(), ns::Text(choose)}) {
            popUp->addItemWithTitle(title);
        }
        popUp->awakeFromNib();
        popUp->setTarget(editor);
        popUp->setAction(sel_registerName("onSelectFile:"));
        view->addSubview(popUp.get());
        editor->setEditorView(view);
        editor->setOpenPanelPopUp(popUp.get());
        return std::vector<id>{view};
    });
}

// The file kinds the device's file may have, and whether the panel may make a new file.
struct FileChoice {
    NSArray *extensions = nullptr;
    bool allowCreation = false;
};

// Tries one proxy class. False means the item is of another class and leaves the choice untouched,
// so that the caller can try the next.
template <class Kind>
bool ChoiceOf(DUIVMDeviceBackedProxy *item, FileChoice *choice)
{
    auto *kind = dynamic_cast<Kind *>(item);
    if (kind == nullptr) {
        return false;
    }
    choice->extensions = kind->fileExtensions();
    NSNumber *creation = kind->allowFileCreation();
    // A null number counts as no.
    choice->allowCreation = creation != nullptr && creation->boolValue();
    return true;
}

FileChoice FileChoiceOf(DUIVMDeviceBackedProxy *item)
{
    FileChoice choice;
    // The chain stops at the first class that matches. A device of none of the four keeps the
    // defaults: no extensions and no new files.
    ChoiceOf<DUIVMDeviceCDROMProxy>(item, &choice) ||
        ChoiceOf<DUIVMDeviceFloppyProxy>(item, &choice) ||
        ChoiceOf<DUIVMDeviceParallelProxy>(item, &choice) ||
        ChoiceOf<DUIVMDeviceSerialProxy>(item, &choice);
    return choice;
}

bool HasNoFile(DUIVMDeviceBackedProxy *item)
{
    return ns::Text(item->fileBackend()).empty();
}

}  // namespace

const NSClassInfo &KXVMSettingsEditorFileBackend::Class()
{
    static const NSClassInfo info("KXVMSettingsEditorFileBackend", &KXVMSettingsEditor::Class(),
                                  {
                                      NSMethodOf<&F::onSelectFile>("onSelectFile:"),
                                      NSMethodOf<&F::onSelectFileCanceled>("onSelectFileCanceled:"),
                                      {"openFilePanel:", "v@:@",
                                       [](id self, NSInvocation &) {
                                           // Registered by name because promptFileBackend reaches
                                           // it through a delayed selector. The lambda drops the
                                           // object argument, which openFilePanel() does not take.
                                           static_cast<F *>(self)->openFilePanel();
                                           return NSArgument();
                                       }},
                                  });
    return info;
}

KXVMSettingsEditorFileBackend *KXVMSettingsEditorFileBackend::editorForVMItem(
    DUIVMItem *item, DUIDocument *document, const std::string &nibName)
{
    // Only the default name is registered here; a caller passing another name has to have it
    // registered first, for instance with registerInterfaceFile.
    RegisterFileBackendNib(kNibName);
    auto *editor = new KXVMSettingsEditorFileBackend;
    // The editor works on the item's transaction, not on the item itself. A null item gives an
    // editor that edits nothing.
    editor->initWithEditedItem(item != nullptr ? item->transaction() : nullptr, document, nibName);
    return static_cast<KXVMSettingsEditorFileBackend *>(editor->autorelease());
}

void KXVMSettingsEditorFileBackend::registerInterfaceFile(const std::string &nibName)
{
    RegisterFileBackendNib(nibName);
}

KXVMSettingsEditorFileBackend::~KXVMSettingsEditorFileBackend()
{
    setObservedItem(nullptr);
}

DUIVMDeviceBackedProxy *KXVMSettingsEditorFileBackend::backend() const
{
    // Null for an item of another class and after closeView, so callers check the result.
    return dynamic_cast<DUIVMDeviceBackedProxy *>(editedItem());
}

void KXVMSettingsEditorFileBackend::setObservedItem(DUIVMDeviceBackedProxy *item)
{
    if (observedItem_ != nullptr) {
        // The observer is taken off while the holder still keeps the old device alive. Having its
        // own holder makes sure it comes off the same object it was added to.
        observedItem_->removeObserver(this, "backend");
    }
    observedItem_.reset(item);
    if (observedItem_ != nullptr) {
        observedItem_->addObserver(this, "backend");
    }
}

void KXVMSettingsEditorFileBackend::setEditedItem(DUIVMItem *item)
{
    // Observation of the old device ends before the base replaces the item.
    setObservedItem(nullptr);
    KXVMSettingsEditor::setEditedItem(item);
    if (DUIVMDeviceBackedProxy *device = backend()) {
        // Both types start out equal, so a panel cancelled before any change of type has nothing
        // to restore.
        backendType_ = oldBackendType_ = device->backend();
        setObservedItem(device);
    }
}

void KXVMSettingsEditorFileBackend::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (object != nullptr && object == observedItem_ && keyPath == "backend") {
        // Only the shown type follows the device. oldBackendType_ stays, because
        // onSelectFileCanceled needs it to go back.
        backendType_ = observedItem_->backend();
        return;
    }
    KXVMSettingsEditor::observeValueForKeyPath(keyPath, object);
}

void KXVMSettingsEditorFileBackend::awakeFromNib()
{
    KXVMSettingsEditor::awakeFromNib();
    DUIVMDeviceBackedProxy *device = backend();
    if (openPanelPopUp_ == nullptr || device == nullptr) {
        return;
    }
    const FileChoice choice = FileChoiceOf(device);
    std::vector<std::string> types;
    const CFIndex count = choice.extensions != nullptr ? choice.extensions->count() : 0;
    for (CFIndex i = 0; i < count; i++) {
        if (auto *type = dynamic_cast<NSString *>(choice.extensions->objectAtIndex(i))) {
            types.push_back(type->UTF8String());
        }
    }
    openPanelPopUp_->setFiletypes(types);
    openPanelPopUp_->setIsSavePanel(choice.allowCreation);
    openPanelPopUp_->setMessage(openPanelMessage_);
    openPanelPopUp_->setFilename(ns::Text(device->fileBackend()));
    // A new device that is to use a file but has none cannot stay as it is, so the user is asked
    // at once; cancelling removes the device.
    if (device->isNew() && device->usesFileBackend() && HasNoFile(device)) {
        promptFileBackend();
    }
}

void KXVMSettingsEditorFileBackend::setBackendType(int type)
{
    // A change during the panel would overwrite oldBackendType_, the type that a cancel returns
    // to.
    if (selectFileBackendPending()) {
        return;
    }
    // Going from 1 to 2 on a device without a file records 1 as old, sets the device to 2 and asks
    // for a file; a cancel then puts an existing device back to 1.
    oldBackendType_ = backendType_;
    backendType_ = type;
    DUIVMDeviceBackedProxy *device = backend();
    if (device == nullptr) {
        return;
    }
    if (device->backend() != type) {
        device->setBackend(type);
    }
    if (type == kFileBackend && HasNoFile(device)) {
        promptFileBackend();
    }
}

void KXVMSettingsEditorFileBackend::promptFileBackend()
{
    if (actionPending() || openPanelPopUp_ == nullptr) {
        return;
    }
    // Raised now and not when the panel opens, so that in between the editor refuses to close and
    // a second prompt is ignored.
    setActionPending(true);
    // The delay of 0 matters when awakeFromNib prompts: the view is still being loaded then and
    // has no window yet, and openFilePanel gives up without one.
    NSObject_PerformSelectorAfterDelay(this, sel_registerName("openFilePanel:"), this, 0);
}

void KXVMSettingsEditorFileBackend::openFilePanel()
{
    // The editor may have closed, or its view left its window, meanwhile.
    NSView *view = hasLoadedView() ? editorView() : nullptr;
    if (openPanelPopUp_ == nullptr || view == nullptr || view->window() == nullptr) {
        // No panel will report back, so the flag is lowered here; left raised, it would block
        // every later close request.
        setActionPending(false);
        return;
    }
    // The flag stays raised from here until onSelectFile or onSelectFileCanceled lowers it.
    openPanelPopUp_->browseForFile(this);
}

void KXVMSettingsEditorFileBackend::onSelectFile(id sender)
{
    auto *popUp = dynamic_cast<VMOpenPanelPopUpButton *>(sender);
    DUIVMDeviceBackedProxy *device = backend();
    // Choosing the same file again writes nothing, so it does not count as an edit.
    if (popUp != nullptr && device != nullptr &&
        popUp->filename() != ns::Text(device->fileBackend())) {
        device->setFileBackend(ns::String(popUp->filename()));
        backendType_ = device->backend();
    }
    // Outside the condition on purpose: the panel is finished even when nothing was changed.
    setActionPending(false);
}

void KXVMSettingsEditorFileBackend::onSelectFileCanceled(id sender)
{
    // Removing the device may close this editor and its interface file under the sender.
    if (sender != nullptr) {
        sender->retain()->autorelease();  // kept to the end of the pass
    }
    retain()->autorelease();
    // Lowered before the device is removed, since a close request caused by the removal would
    // otherwise be refused.
    setActionPending(false);
    DUIVMDeviceBackedProxy *device = backend();
    if (device == nullptr) {
        return;
    }
    // A new device without a file is taken out of the VM's device list altogether, so there is no
    // type to restore.
    if (device->isNew()) {
        if (DUIVM *vm = this->vm(); vm != nullptr && vm->devices() != nullptr) {
            vm->devices()->removeDevice(device);
        }
        return;
    }
    // Equal types mean that the panel was opened without a change of backing, and the device is
    // left alone.
    if (device->backend() != oldBackendType_) {
        device->setBackend(oldBackendType_);
        backendType_ = oldBackendType_;
    }
}

void KXVMSettingsEditorFileBackend::closeView()
{
    setObservedItem(nullptr);
    KXVMSettingsEditor::closeView();
    // The pop-up belongs to the interface file the base has just closed. With the pointer cleared,
    // an openFilePanel call still on its way only lowers the pending flag.
    openPanelPopUp_ = nullptr;
}
