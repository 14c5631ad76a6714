/*
 * Runs an open panel for picking a virtual disk and tracks what the user wants done with it.
 * init() builds the accessory and must come before anything else, since the other methods use its
 * radio group. During a modal run the panel calls back to filter files and to report selections; a
 * selection adjusts the permitted operations and asks the host how much space a clone needs. The
 * answer comes back through getDiskSpaceDidEnd(), which matches it against currentPath_ before
 * updating the size and the fit.
 */
#include "kxVMDKOpenHelper.h"

#include <sys/stat.h>

#include "appKitApplication.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitOpenPanel.h"
#include "duiController.h"
#include "duiGlue.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "foundationText.h"
#include "model/duiVMDeviceHardDiskProxy.h"
#include "vmButtonGroup.h"

namespace {

// The help topic of the accessory.
constexpr int kHelpTopic = 1108;

using ns::Sel;

std::string Localized(const char *messageId)
{
    NSString *text = DUILocalizedString(messageId);
    return text != nullptr ? text->UTF8String() : std::string();
}

bool IsFolder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The dot must belong to the last component, so "/a.vmdk/disk" fails while "/a/disk.vmdk" passes.
// The comparison is case-sensitive: "disk.VMDK" fails.
bool HasVMDKExtension(const std::string &path)
{
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && path.find('/', dot) == std::string::npos &&
           path.substr(dot + 1) == "vmdk";
}

// Whether path lies inside folder (not merely shares its name's start).
bool IsInside(const std::string &path, const std::string &folder)
{
    std::string prefix = folder;
    // An empty folder means no restriction. The test must come first, as back() needs at least one
    // character.
    if (prefix.empty()) {
        return false;
    }
    // The closing slash makes the match end at a component: "/vm/a" holds "/vm/a/d.vmdk" but not
    // "/vm/ab/d.vmdk".
    if (prefix.back() != '/') {
        prefix += '/';
    }
    return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The accessory view.

const NSClassInfo &KXVMOpenHelperAccessoryView::Class()
{
    static const NSClassInfo info("KXVMOpenHelperAccessoryView", &NSView::Class());
    return info;
}
NS_REGISTER_CLASS(KXVMOpenHelperAccessoryView);

KXVMOpenHelperAccessoryView::~KXVMOpenHelperAccessoryView() {}

// The button goes into the accessory's container, not into the accessory itself, so it has to
// follow by hand whenever the accessory moves. It is made on the first move and reused afterwards;
// the holder keeps it alive between containers. A null superview means the accessory is being
// taken out, and the button then stays out too.
void KXVMOpenHelperAccessoryView::viewWillMoveToSuperview(NSView *superview)
{
    if (helpButton_ != nullptr) {
        helpButton_->removeFromSuperview();
    } else {
        helpButton_ = NSHolder<NSButton>::Adopt(
            static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(5, 5, 0, 0))));
        helpButton_->cell()->setBezelStyle(NSHelpButtonBezelStyle);
        helpButton_->setTitle("");
        helpButton_->sizeToFit();
        // The target is read once, when the button is made; a later change of application delegate
        // does not reach it.
        helpButton_->setTarget(NSApp != nullptr ? NSApp->delegate() : nullptr);
        helpButton_->setAction(Sel("showHelpTopic:"));
        helpButton_->setTag(kHelpTopic);
    }
    if (superview != nullptr) {
        superview->addSubview(helpButton_.get());
    }
}

// The helper.

KXVMDKOpenHelper::KXVMDKOpenHelper() = default;

// The table lets the panel, the host and key-value observers reach the methods by selector name.
// Arguments are numbered after the receiver and the selector, so the panel is at index 0 and the
// filename at index 1. Objects of an unexpected class arrive as null, and a missing filename as an
// empty string.
const NSClassInfo &KXVMDKOpenHelper::Class()
{
    using C = KXVMDKOpenHelper;
    auto self = [](id o) { return static_cast<C *>(o); };
    static const NSClassInfo info(
        "KXVMDKOpenHelper", &NSObject::Class(),
        {
            {"panel:shouldShowFilename:", "c@:@@",
             [=](id o, NSInvocation &inv) {
                 auto *name = dynamic_cast<NSString *>(inv.arguments()[1].object);
                 return NSArgument::Integer(self(o)->panelShouldShowFilename(
                     dynamic_cast<NSSavePanel *>(inv.arguments()[0].object),
                     name != nullptr ? name->UTF8String() : std::string()));
             }},
            {"panelSelectionDidChange:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->panelSelectionDidChange(
                     dynamic_cast<NSSavePanel *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"getDiskSpaceDidEnd:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->getDiskSpaceDidEnd(
                     dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"fileOperation", "@@:",
             [=](id o, NSInvocation &) {
                 return NSArgument::Object(NSNumber::numberWithInt(self(o)->fileOperation()));
             }},
            {"sufficientSpaceForCopy", "@@:",
             [=](id o, NSInvocation &) {
                 return NSArgument::Object(
                     NSNumber::numberWithBool(self(o)->sufficientSpaceForCopy()));
             }},
            {"selectedDiskSize", "@@:",
             [=](id o, NSInvocation &) {
                 return NSArgument::Object(
                     NSNumber::numberWithLongLong(self(o)->selectedDiskSize()));
             }},
            {"trackableProxy", "@@:",
             [=](id o, NSInvocation &) { return NSArgument::Object(self(o)->trackableProxy()); }},
        });
    return info;
}
NS_REGISTER_CLASS(KXVMDKOpenHelper);

KXVMDKOpenHelper *KXVMDKOpenHelper::init()
{
    // The accessory: the three operations as one radio group.
    openPanelAccessory_ =
        NSHolder<KXVMOpenHelperAccessoryView>::Adopt(static_cast<KXVMOpenHelperAccessoryView *>(
            (new KXVMOpenHelperAccessoryView)->initWithFrame(NSMakeRect(0, 0, 420, 90))));
    operationButtonGroup_ = NSHolder<VMButtonGroup>::Adopt(static_cast<VMButtonGroup *>(
        (new VMButtonGroup)->initWithFrame(NSMakeRect(40, 10, 360, 70))));
    static const struct {
        const char *title;
        int tag;
    } kOperations[] = {
        {"@&!*@*@(button.halvar.vmdk.useInPlace)Use the disk where it is", KXVMDKUseInPlace},
        {"@&!*@*@(button.halvar.vmdk.copy)Copy the disk into the virtual machine", KXVMDKCopy},
        {"@&!*@*@(button.halvar.vmdk.move)Move the disk into the virtual machine", KXVMDKMove},
    };
    // The rows start at 48, 26 and 4, going down in the 70-point-high group, so the table's order
    // is the order on screen.
    CGFloat y = 48;
    for (const auto &entry : kOperations) {
        auto button = NSAdopt(
            static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(0, y, 360, 20))));
        button->cell()->setButtonType(NSRadioButton);
        button->setTitle(Localized(entry.title));
        button->setTag(entry.tag);
        operationButtonGroup_->addSubview(button.get());
        y -= 22;
    }
    openPanelAccessory_->addSubview(operationButtonGroup_.get());
    // The group is built in code, so no nib load sends this message; it is sent by hand once the
    // buttons are in place.
    operationButtonGroup_->awakeFromNib();
    operationButtonGroup_->addObserver(this, "selectedTag");
    sufficientSpaceForCopy_ = true;
    // The field already holds this value, but the call also brings the radio group into line with
    // it.
    setFileOperation(KXVMDKCopy);
    return this;
}

KXVMDKOpenHelper::~KXVMDKOpenHelper()
{
    invalidateTrackableProxy();
    // The group and this observation both come from init(). The observation ends here because the
    // accessory's view tree may still hold the group after the helper is gone.
    operationButtonGroup_->removeObserver(this, "selectedTag");
}

DUITrackableProxy *KXVMDKOpenHelper::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void KXVMDKOpenHelper::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

void KXVMDKOpenHelper::observeValueForKeyPath(const std::string &keyPath, id object)
{
    // Comparing with the stored operation stops the setter and the observer from calling each
    // other forever. A click on Move makes the group's tag 2 while the field is 1, so the setter
    // runs; it finds the group already at 2 and leaves it alone.
    if (object == operationButtonGroup_ && keyPath == "selectedTag" &&
        operationButtonGroup_->selectedTag() != fileOperation_) {
        setFileOperation(operationButtonGroup_->selectedTag());
    }
}

// The field is stored before the group is touched. If the group then reports its new tag, the
// observer finds both equal and does nothing; in the other order it would enter this setter again.
void KXVMDKOpenHelper::setFileOperation(int operation)
{
    willChangeValueForKey("fileOperation");
    fileOperation_ = operation;
    didChangeValueForKey("fileOperation");
    if (operationButtonGroup_->selectedTag() != operation) {
        operationButtonGroup_->setSelectedTag(operation);
    }
}

void KXVMDKOpenHelper::setSufficientSpaceForCopy(bool on)
{
    willChangeValueForKey("sufficientSpaceForCopy");
    sufficientSpaceForCopy_ = on;
    didChangeValueForKey("sufficientSpaceForCopy");
}

void KXVMDKOpenHelper::setSelectedDiskSize(int64 bytes)
{
    willChangeValueForKey("selectedDiskSize");
    selectedDiskSize_ = bytes;
    didChangeValueForKey("selectedDiskSize");
}

void KXVMDKOpenHelper::setOperationEnabled(int tag, bool enabled)
{
    // A tag that has no button in the group is ignored.
    if (NSButton *button = operationButtonGroup_->buttonWithTag(tag)) {
        button->setEnabled(enabled);
    }
}

NSString *KXVMDKOpenHelper::runModalForDirectory(const std::string &directory,
                                                 const std::set<std::string> &excluded,
                                                 const std::string &restrictedPath)
{
    setOfVMDKs_ = excluded;
    restrictedPath_ = restrictedPath;
    NSOpenPanel *panel = NSOpenPanel::openPanel();
    panel->setAccessoryView(openPanelAccessory_.get());
    panel->setAllowedFileTypes({"vmdk"});
    // Disks often lie inside packages, which the panel would otherwise present as single files
    // that cannot be opened.
    panel->setTreatsFilePackagesAsDirectories(true);
    panel->setPanelDelegate(this);
    panel->setDirectory(directory);
    // Every run starts from Copy, whatever was picked in the run before. The choice is not reset
    // afterwards, so the caller can read fileOperation() once this returns.
    setFileOperation(KXVMDKCopy);
    const int code = NSApp->runModalForWindow(panel);
    NSString *chosen = code == NSOKButton && !panel->filename().empty()
                           ? NSString::stringWithUTF8String(panel->filename().c_str())
                           : nullptr;
    // The panel is detached from the helper and the accessory before returning, so that it does
    // not call back after the run. The exclusions and the restricted folder last for one run only.
    // currentPath_ is kept, so a late answer about the last selected disk still updates the size
    // and the fit.
    panel->setPanelDelegate(nullptr);
    panel->setAccessoryView(nullptr);
    setOfVMDKs_.clear();
    restrictedPath_.clear();
    return chosen;
}

// Folders pass first, whatever their name, so that the user can navigate. Beyond them only an
// NSOpenPanel is offered files. Excluded disks are matched by their exact path string, and the
// extension test spares other files the usability check.
bool KXVMDKOpenHelper::panelShouldShowFilename(NSSavePanel *panel, const std::string &filename)
{
    if (IsFolder(filename)) {
        return true;
    }
    if (dynamic_cast<NSOpenPanel *>(panel) == nullptr) {
        return false;
    }
    return HasVMDKExtension(filename) &&
           DUIHardDiskIsUsable(NSString::stringWithUTF8String(filename.c_str())) &&
           setOfVMDKs_.count(filename) == 0;
}

void KXVMDKOpenHelper::panelSelectionDidChange(NSSavePanel *panel)
{
    // An earlier selection may have switched these off, so both come back before the new one is
    // judged. Copy is never disabled here, which makes it the choice to fall back on.
    setOperationEnabled(KXVMDKMove, true);
    setOperationEnabled(KXVMDKUseInPlace, true);
    const std::string path = panel != nullptr ? panel->filename() : std::string();
    NSString *disk = NSString::stringWithUTF8String(path.c_str());
    if (!path.empty() && DUIHardDiskIsCOWOrForeign(disk)) {
        // Such a disk can only be copied.
        setFileOperation(KXVMDKCopy);
        setOperationEnabled(KXVMDKMove, false);
        setOperationEnabled(KXVMDKUseInPlace, false);
    } else if (!path.empty() && IsInside(path, restrictedPath_)) {
        // A disk inside the VM's own folder cannot be moved there.
        setOperationEnabled(KXVMDKMove, false);
        // Only a choice of Move has to give way. With "/vm/a" restricted and "/vm/a/d.vmdk"
        // selected, Move turns into Copy while Use in place stays selected.
        if (fileOperation_ == KXVMDKMove) {
            setFileOperation(KXVMDKCopy);
        }
    }
    // A folder or an empty selection has no clone size. currentPath_ keeps the last disk, so an
    // answer still on its way for it is accepted.
    if (path.empty() || IsFolder(path)) {
        return;
    }
    // Stored before the query, so that even an answer delivered at once finds the path it is
    // compared with.
    currentPath_ = path;
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    context->setObject(disk, "diskPath");
    // Both selectors are the same, so a failed query arrives at the same method, which tells it by
    // the abort key. The context carries the path that identifies the answer.
    DUIGetLocalClientHost()->getDiskSpaceForClone(disk, this, Sel("getDiskSpaceDidEnd:"),
                                                  Sel("getDiskSpaceDidEnd:"), context);
}

void KXVMDKOpenHelper::getDiskSpaceDidEnd(NSMutableDictionary *context)
{
    auto *path = NSDictionary::objectOfClassForKey<NSString>(context, "diskPath");
    if (path == nullptr || path->UTF8String() != currentPath_) {
        return;  // an answer for an earlier selection
    }
    if (context->objectForKey(DUICBInfoAbortError) != nullptr) {
        setSufficientSpaceForCopy(false);
        setSelectedDiskSize(0);
        return;
    }
    // A missing number counts as 0 bytes.
    auto *needed = NSDictionary::objectOfClassForKey<NSNumber>(context, "bytesNeeded");
    const int64 bytes = needed != nullptr ? needed->longLongValue() : 0;
    setSelectedDiskSize(bytes);
    if (spaceAvailable_ != 0) {
        // The comparison is strict, so an exact fit counts as too little: with 500 bytes free, a
        // disk needing 499 fits and one needing 500 does not.
        setSufficientSpaceForCopy(bytes < spaceAvailable_);
    }
}

NSAlert *KXVMDKOpenHelper::diskConversionAlert()
{
    auto *alert = static_cast<NSAlert *>((new NSAlert)->autorelease());
    alert->setMessageText(
        Localized("@&!*@*@(msg.dui.disk.convert.title)This virtual disk was "
                  "created with an older Ombrix product."));
    alert->setInformativeText(Localized(
        "@&!*@*@(msg.dui.disk.convert.info)Your virtual disk can be converted to the newest "
        "format supported by this virtual machine.  However, after conversion, the virtual disk "
        "will be unusable with older virtual machines. Do you want to convert your disk to the "
        "newest format?"));
    static const struct {
        const char *title;
        int code;
    } kButtons[] = {
        {"@&!*@*@(button.dui.disk.dont_convert)Don't Convert", 1},
        {"@&!*@*@(button.cancel)Cancel", 0},
        {"@&!*@*@(button.dui.disk.convert)Convert", -1},
    };
    // The answer is the button's tag and not its position, so reordering the table moves the
    // buttons without changing what callers receive.
    for (const auto &button : kButtons) {
        alert->setButtonTag(alert->addButtonWithTitle(Localized(button.title)), button.code);
    }
    return alert;
}
