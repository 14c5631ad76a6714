/*
 * Builds the panes of the snapshot detail view in code and fills them. Beyond the selected uids it
 * stores nothing about a snapshot: texts, screenshots and button targets are asked of the delegate
 * at each reload, and edits go straight back to it. The panes are made on the first view() call,
 * so the control pointers are null until then. An edit travels from the field that loses the focus
 * through its action to onNameEdited or onNotesEdited, which is why code that overwrites or
 * removes a field calls endEditing first.
 */
#include "kxVMSnapshotDetailViewController.h"

#include "appKitCell.h"
#include "appKitWindow.h"
#include "foundationDate.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxVMScreenshotView.h"
#include "vmFileNames.h"
#include "vm_assert.h"

using ns::String;

namespace {

// The starting frame, which the controls' coordinates assume: two 95 wide buttons at x 10 and 115
// end at 210, leaving a margin of 10 on each side of 220.
const NSRect kPaneFrame = {{0, 0}, {220, 500}};

// An editable field of the pane: its edit ends when it gives up the focus, and an ended edit
// goes to its target as its action.
class KXVMSnapshotDetailField : public NSTextField {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("KXVMSnapshotDetailField", &NSTextField::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Ends the edit and then agrees, so this field never makes the window refuse a focus change.
    bool resignFirstResponder() override
    {
        endEditing();
        return true;
    }
    void textDidEndEditing(NSObject *notification) override
    {
        // The base class finishes the edit before the action goes out, because onNameEdited and
        // onNotesEdited read the field's stringValue.
        NSTextField::textDidEndEditing(notification);
        sendAction();
    }
};

// Adds a field to the pane and returns a borrowed pointer: the local holder lets go on return and
// the pane's subview list keeps the field alive. With an action the field is editable, without one
// it just displays.
NSTextField *Field(NSView *pane, CGFloat y, id target = nullptr, const char *action = nullptr)
{
    NSHolder<NSTextField> field = NSHolder<NSTextField>::Adopt(
        action != nullptr ? new KXVMSnapshotDetailField : new NSTextField);
    field->initWithFrame(NSMakeRect(10, y, 200, 20));
    field->setEditable(action != nullptr);
    if (action != nullptr) {
        field->setTarget(target);
        field->setAction(sel_registerName(action));
    }
    pane->addSubview(field.get());
    return field.get();
}

using ns::Text;

// Puts a button on the pane's bottom row and returns it borrowed, kept by the pane. Return as key
// equivalent gives the default look, and KXVMSnapshotDefaultButton keeps the button from acting on
// that key.
NSButton *Button(NSView *pane, const char *title, CGFloat x, bool looksDefault,
                 CGFloat width = 95)
{
    NSHolder<NSButton> button =
        NSHolder<NSButton>::Adopt(looksDefault ? new KXVMSnapshotDefaultButton : new NSButton);
    button->initWithFrame(NSMakeRect(x, 10, width, 24));
    button->setTitle(title);
    if (looksDefault) {
        button->setKeyEquivalent("\r");
    }
    pane->addSubview(button.get());
    return button.get();
}

NSView *Pane()
{
    auto *pane = (new NSView)->initWithFrame(kPaneFrame);
    pane->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    return pane;
}

}  // namespace

const NSClassInfo &KXVMSnapshotDetailViewController::Class()
{
    using C = KXVMSnapshotDetailViewController;
    // Wraps a member function as the handler of a selector. The cast holds because the table
    // belongs to this class; the action must be sent with its sender argument, which is read from
    // place 0.
    auto action = [](void (C::*method)(id)) {
        return [method](id self, NSInvocation &inv) {
            (static_cast<C *>(self)->*method)(inv.arguments()[0].object);
            return NSArgument();
        };
    };
    static const NSClassInfo info("KXVMSnapshotDetailViewController", &VMFileOwner::Class(),
                                  {{"onNameEdited:", "v@:@", action(&C::onNameEdited)},
                                   {"onNotesEdited:", "v@:@", action(&C::onNotesEdited)}});
    return info;
}
NS_REGISTER_CLASS(KXVMSnapshotDetailViewController);

KXVMSnapshotDetailViewController *KXVMSnapshotDetailViewController::initWithDelegate(
    KXVMSnapshotDetailViewDelegate *delegate, int viewType, NSArray *selectedUIDs)
{
    delegate_ = delegate;
    viewType_ = viewType;
    // A null list becomes an empty array. The list is new, but the uid objects in it are the
    // caller's.
    NSMutableArray *copy = NSMutableArray::array();
    for (CFIndex i = 0; selectedUIDs != nullptr && i < selectedUIDs->count(); i++) {
        copy->addObject(selectedUIDs->objectAtIndex(i));
    }
    selectedUIDs_.reset(copy);
    return this;
}

KXVMSnapshotDetailViewController::~KXVMSnapshotDetailViewController() {}

// The five panes of the detail view, each with its screenshot, fields and buttons.
void KXVMSnapshotDetailViewController::buildPanes()
{
    // The controller is the view's delegate and so names the files when a screenshot is dragged
    // out. The pane keeps the view, so the raw pointer returned is good as long as the pane is.
    auto screenshot = [this](NSView *pane) {
        auto view = NSAdopt(new KXVMScreenshotView);
        view->initWithFrame(NSMakeRect(28, 330, 164, 123));
        view->setDelegate(this);
        pane->addSubview(view.get());
        return view.get();
    };
    // snapwardenView_ also serves as the sign that the panes exist: view() builds them when it is
    // null, while doValidation, endEditing and closeView test it so as not to build panes just to
    // look at them.
    snapwardenView_ = NSAdopt(Pane());
    snapshotView_ = NSAdopt(Pane());
    currentStateView_ = NSAdopt(Pane());
    multipleSelectionView_ = NSAdopt(Pane());
    emptySelectionView_ = NSAdopt(Pane());
    snapwardenScreenshotView_ = screenshot(snapwardenView_.get());
    snapshotScreenshotView_ = screenshot(snapshotView_.get());
    currentStateScreenshotView_ = screenshot(currentStateView_.get());
    auto shot = NSAdopt((new VMImageView)->initWithFrame(NSMakeRect(28, 330, 164, 123)));
    multipleSelectionView_->addSubview(shot.get());
    multipleSelectionScreenshotView_ = shot.get();

    nameField_ = Field(snapshotView_.get(), 300, this, "onNameEdited:");
    timestampField_ = Field(snapshotView_.get(), 275);
    notesField_ = Field(snapshotView_.get(), 200, this, "onNotesEdited:");
    fileSizeField_ = Field(snapshotView_.get(), 175);
    restoreButton_ = Button(snapshotView_.get(), "Restore", 10, true);
    deleteButton_ = Button(snapshotView_.get(), "Delete", 115, false);
    autoRestoreButton_ = Button(snapwardenView_.get(), "Restore", 10, true);
    autoDeleteButton_ = Button(snapwardenView_.get(), "Delete", 115, false);
    keepButton_ = Button(snapwardenView_.get(), "Keep", 10, false);
    // Button put Keep at (10, 10), on top of Restore. This lifts it to a second row at y 40, clear
    // of the first, which ends at 10 + 24 = 34.
    keepButton_->setFrameOrigin(NSMakePoint(10, 40));
    multiRestoreButton_ = Button(multipleSelectionView_.get(), "Restore", 10, false);
    multiDeleteButton_ = Button(multipleSelectionView_.get(), "Delete", 115, false);
    // Alone in its pane: as wide as the pair of the others, for its longer title.
    takeButton_ = Button(currentStateView_.get(), "Take Snapshot...", 10, true, 200);
    // Called by hand, as the panes are built in code. It must come last because the reloads write
    // through the control pointers set above.
    awakeFromNib();
}

void KXVMSnapshotDetailViewController::awakeFromNib()
{
    reloadScreenshot();
    reloadButtons();
    reloadFields();
}

NSView *KXVMSnapshotDetailViewController::view()
{
    // Building also runs the reloads, so the delegate must be ready to answer by the first call.
    if (snapwardenView_ == nullptr) {
        buildPanes();
    }
    switch (viewType_) {
        case KXVMSnapshotDetailSnapWarden:
            return snapwardenView_.get();
        case KXVMSnapshotDetailSnapshot:
            return snapshotView_.get();
        case KXVMSnapshotDetailCurrentState:
            return currentStateView_.get();
        case KXVMSnapshotDetailMultiple:
            return multipleSelectionView_.get();
        case KXVMSnapshotDetailEmpty:
            return emptySelectionView_.get();
        default:
            NOT_REACHED();
    }
}

NSString *KXVMSnapshotDetailViewController::name() const
{
    return delegate_ != nullptr ? delegate_->nameForSnapshotDetailView(
                                      const_cast<KXVMSnapshotDetailViewController *>(this))
                                : nullptr;
}

void KXVMSnapshotDetailViewController::setName(NSString *name)
{
    if (delegate_ != nullptr) {
        delegate_->nameInSnapshotDetailViewWasChangedTo(this, name);
    }
}

// An ended edit of the name or notes field writes its key when the text differs.
void KXVMSnapshotDetailViewController::onNameEdited(id)
{
    const std::string typed = nameField_->stringValue();
    // The action also fires when endEditing takes the focus away, for instance during reloadData,
    // so an edit that left the text as it was is dropped here instead of being sent as a rename.
    if (typed != Text(name())) {
        setName(String(typed));
    }
}

void KXVMSnapshotDetailViewController::onNotesEdited(id)
{
    const std::string typed = notesField_->stringValue();
    if (typed != Text(notes())) {
        setNotes(String(typed));
    }
}

NSString *KXVMSnapshotDetailViewController::notes() const
{
    NSString *text = delegate_ != nullptr
                         ? delegate_->descriptionForSnapshotDetailView(
                               const_cast<KXVMSnapshotDetailViewController *>(this))
                         : nullptr;
    return text != nullptr && !text->UTF8String().empty() ? text : nullptr;
}

void KXVMSnapshotDetailViewController::setNotes(NSString *notes)
{
    if (delegate_ != nullptr) {
        delegate_->descriptionInSnapshotDetailViewWasChangedTo(this, notes);
    }
}

std::string KXVMSnapshotDetailViewController::timestamp() const
{
    auto *self = const_cast<KXVMSnapshotDetailViewController *>(this);
    if (delegate_ == nullptr) {
        return std::string();
    }
    // A status replaces the date altogether, and the date is not even asked for. An empty status
    // string still counts and shows as blank.
    if (NSString *status = delegate_->statusForSnapshotDetailView(self)) {
        return status->UTF8String();
    }
    return NSDateString(delegate_->timestampForSnapshotDetailView(self), NSDateFormatterLongStyle,
                        NSDateFormatterShortStyle);
}

NSString *KXVMSnapshotDetailViewController::fileSize() const
{
    return delegate_ != nullptr ? delegate_->fileSizeForSnapshotDetailView(
                                      const_cast<KXVMSnapshotDetailViewController *>(this))
                                : nullptr;
}

VMImageCell *KXVMSnapshotDetailViewController::screenshotCell() const
{
    return delegate_ != nullptr ? delegate_->screenshotCellForSnapshotDetailView(
                                      const_cast<KXVMSnapshotDetailViewController *>(this))
                                : nullptr;
}

// The bound fields read the keys again.
void KXVMSnapshotDetailViewController::reloadFields()
{
    if (nameField_ == nullptr) {
        return;
    }
    nameField_->setStringValue(Text(name()));
    notesField_->setStringValue(Text(notes()));
    timestampField_->setStringValue(timestamp());
    fileSizeField_->setStringValue(Text(fileSize()));
}

void KXVMSnapshotDetailViewController::reloadData()
{
    // Commit first: reloadFields overwrites the fields, and text still being typed would be lost.
    // The result is ignored, so the reload goes on even if the window refuses.
    endEditing();
    // Nothing changes between the two calls; the pair makes observers of these keys read them
    // again.
    for (const char *key : {"name", "notes", "timestamp", "fileSize"}) {
        willChangeValueForKey(key);
        didChangeValueForKey(key);
    }
    reloadFields();
    reloadScreenshot();
    reloadButtons();
}

VMImageView *KXVMSnapshotDetailViewController::paneScreenshotView() const
{
    switch (viewType_) {
        case KXVMSnapshotDetailMultiple:
            return multipleSelectionScreenshotView_;
        case KXVMSnapshotDetailSnapshot:
            return snapshotScreenshotView_;
        case KXVMSnapshotDetailSnapWarden:
            return snapwardenScreenshotView_;
        case KXVMSnapshotDetailCurrentState:
            return currentStateScreenshotView_;
        default:
            return nullptr;
    }
}

void KXVMSnapshotDetailViewController::reloadScreenshot()
{
    VMImageView *view = paneScreenshotView();
    if (view == nullptr) {
        return;
    }
    VMImageCell *cell = screenshotCell();
    // Without a cell the images are cleared, so the picture shown before does not linger.
    view->cell()->setImages(cell != nullptr ? cell->images() : std::vector<NSImage *>());
    view->setNeedsDisplay(true);
}

// Wires the buttons of every pane, not just the shown one. takeButton_ stands for the rest: it is
// the last control built, so once it is set the others are too.
void KXVMSnapshotDetailViewController::reloadButtons()
{
    if (delegate_ == nullptr || takeButton_ == nullptr) {
        return;
    }
    takeButton_->setTarget(delegate_->takeTargetForSnapshotDetailView(this));
    takeButton_->setAction(delegate_->takeActionForSnapshotDetailView(this));
    for (NSButton *button : {restoreButton_, multiRestoreButton_, autoRestoreButton_}) {
        button->setTarget(delegate_->restoreTargetForSnapshotDetailView(this));
        button->setAction(delegate_->restoreActionForSnapshotDetailView(this));
    }
    for (NSButton *button : {deleteButton_, multiDeleteButton_, autoDeleteButton_}) {
        button->setTarget(delegate_->deleteTargetForSnapshotDetailView(this));
        button->setAction(delegate_->deleteActionForSnapshotDetailView(this));
    }
    keepButton_->setTarget(delegate_->keepTargetForSnapshotDetailView(this));
    keepButton_->setAction(delegate_->keepActionForSnapshotDetailView(this));
}

// The pane's buttons enable themselves by their target's validation. Validating may reload
// the window and replace this pane: the controller and its buttons are held meanwhile.
void KXVMSnapshotDetailViewController::doValidation()
{
    if (snapwardenView_ == nullptr) {
        return;
    }
    retain();
    std::vector<NSHolder<NSButton>> buttons;
    // The buttons are collected first, since a validation that changes the pane would alter the
    // list being walked. Direct subviews are enough because Button adds to the pane itself.
    for (NSView *subview : view()->subviews()) {
        if (auto *button = dynamic_cast<NSButton *>(subview)) {
            buttons.emplace_back(button);
        }
    }
    SEL validate = sel_registerName("validateUserInterfaceItem:");
    for (const NSHolder<NSButton> &button : buttons) {
        id target = button->target();
        SEL action = button->action();
        // A target that does not respond to the action disables the button; one that responds but
        // has no validateUserInterfaceItem: leaves it enabled.
        bool enabled = action != nullptr && target != nullptr && target->respondsToSelector(action);
        if (enabled && target->respondsToSelector(validate)) {
            enabled = target->performSelector(validate, button.get()).integer != 0;
        }
        if (action != nullptr) {
            button->setEnabled(enabled);
        }
    }
    release();
}

// Takes the focus from the window, so that the field resigns, its edit ends and its action reaches
// the delegate, then gives the focus back. With no panes or no window there is nothing to commit
// and the answer is true.
bool KXVMSnapshotDetailViewController::endEditing()
{
    NSView *pane = snapwardenView_ != nullptr ? view() : nullptr;
    NSWindow *window = pane != nullptr ? pane->window() : nullptr;
    if (window == nullptr) {
        return true;
    }
    NSResponder *first = window->firstResponder();
    if (!window->makeFirstResponder(nullptr)) {
        return false;
    }
    window->makeFirstResponder(first);
    return true;
}

void KXVMSnapshotDetailViewController::closeView()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // Must precede the removal: endEditing finds the window through the pane, and once the pane
    // has left its superview the last edit would be dropped.
    endEditing();
    if (NSView *pane = snapwardenView_ != nullptr ? view() : nullptr) {
        if (pane->superview() != nullptr) {
            pane->removeFromSuperview();
        }
    }
    closeNib();
}

bool KXVMSnapshotDetailViewController::allowInteractionForImageView(VMImageView *)
{
    return true;
}

std::vector<std::string> KXVMSnapshotDetailViewController::fileNamesForDropDestination(
    const std::string &folder, const std::string &extension, VMImageView *view)
{
    NSString *text = name();
    // The name comes from the snapshot descriptor: it must stand as one name in the folder.
    std::string base = VMFileNameComponent(text != nullptr ? text->UTF8String() : "");
    // A snapshot without a name, or with one of which nothing usable is left, is dragged out as
    // "Snapshot".
    if (base.empty()) {
        base = "Snapshot";
    }
    const size_t count = view != nullptr ? view->cell()->images().size() : 0;
    return VMUniqueFileNames(folder, base, extension, count);
}

const NSClassInfo &KXVMSnapshotButtonBar::Class()
{
    static const NSClassInfo info("KXVMSnapshotButtonBar", &NSView::Class());
    return info;
}
NS_REGISTER_CLASS(KXVMSnapshotButtonBar);

void KXVMSnapshotButtonBar::drawRect(NSRect)
{
    const NSRect b = bounds();
    NSRectFillWithColor(b, NSColor::colorWithCalibratedWhite(0.91, 1));
    NSRectFillWithColor(NSMakeRect(b.origin.x, b.size.height - 1, b.size.width, 1),
                        NSColor::colorWithCalibratedWhite(0.694, 1));
    NSRectFillWithColor(NSMakeRect(b.origin.x, b.size.height - 2, b.size.width, 1),
                        NSColor::colorWithCalibratedWhite(0.973, 1));
}

const NSClassInfo &KXVMSnapshotDefaultButton::Class()
{
    static const NSClassInfo info("KXVMSnapshotDefaultButton", &NSButton::Class());
    return info;
}
NS_REGISTER_CLASS(KXVMSnapshotDefaultButton);

bool KXVMSnapshotDefaultButton::performKeyEquivalent(NSEvent *event)
{
    // False tells the window that the key was not taken, so it can go on to the focused view. The
    // test for an empty key equivalent keeps a button without one from matching an event without
    // characters.
    if (event != nullptr && !keyEquivalent().empty() && event->characters() == keyEquivalent()) {
        return false;
    }
    return NSButton::performKeyEquivalent(event);
}
