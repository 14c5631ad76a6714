/*
 * Runs the open or save panel as a sheet and carries the chosen path back to the control that
 * started it. The browse methods fill in a panel and keep it in panel_; the outcome arrives
 * through a selector registered in the class's method table. The pop-up button turns a confirmed
 * path into its first item's title and icon, then sends its action and may remember the folder.
 * The browse button asks its delegate for file types and reports the path to it, then writes the
 * path to a text field or to the value that field is bound to.
 */
#include "vmOpenPanelPopUpButton.h"

#include <sys/stat.h>

#include <algorithm>

#include "appKitApplication.h"
#include "appKitImage.h"
#include "appKitWindow.h"
#include "appKitWorkspace.h"
#include "foundationFileManager.h"
#include "foundationUserDefaults.h"
#include "vmFoundationAdditions.h"
#include "vm_assert.h"

const char VMBrowseDirectoryFileType[] = "VM_Directory_FileType";
const char VMBrowseBundlesAsDirectoryFileType[] = "VM_Bundles_As_Directory_FileType";

namespace {

const uint32 kFolderType = 0x666c6472;  // 'fldr'

[[noreturn]] void AssertionFailure(const char *method, const char *description)
{
    Panic("Assertion failure in %s: %s\n", method, description);
}

NSImage *SmallIcon(NSImage *icon)
{
    // The size is set on the image passed in, not on a copy; null passes through.
    if (icon != nullptr) {
        icon->setSize(NSMakeSize(16, 16));
    }
    return icon;
}

bool PathExists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
}

// The panel's end as (panel, return code, context).
NSClassInfo::Method PanelEnd(const char *selector, void (*end)(id self, NSSavePanel *, int))
{
    // Argument 0 is the panel and argument 1 the return code; the context after them is dropped.
    return {selector, "v@:@q@", [end](id self, NSInvocation &inv) {
                end(self, static_cast<NSSavePanel *>(inv.arguments().at(0).object),
                    (int)inv.arguments().at(1).integer);
                return NSArgument();
            }};
}

// Wraps a member function taking the sender as a method table entry, so that a selector set as a
// control's action can reach it. T must be the class whose table holds the entry, because self is
// cast to it unchecked.
template <class T>
NSClassInfo::Method Action(const char *selector, void (T::*action)(id))
{
    return {selector, "v@:@", [action](id self, NSInvocation &inv) {
                (static_cast<T *>(self)->*action)(inv.arguments().at(0).object);
                return NSArgument();
            }};
}

std::vector<std::string> StringsOf(id value)
{
    std::vector<std::string> out;
    // A null or non-array answer counts as an empty list. Items that are not strings contribute
    // their description, and null items are skipped.
    if (value == nullptr || !value->isKindOfClass(NSArray::Class())) {
        return out;
    }
    auto *array = static_cast<NSArray *>(value);
    for (CFIndex i = 0; i < array->count(); i++) {
        if (id item = array->objectAtIndex(i)) {
            out.push_back(item->description());
        }
    }
    return out;
}

bool Contains(const std::vector<std::string> &list, const char *text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

const NSClassInfo &VMOpenPanelPopUpButton::Class()
{
    using Self = VMOpenPanelPopUpButton;
    // selectedItemAction: does nothing, so choosing the first item, which already shows the file,
    // opens no panel.
    static const NSClassInfo info(
        "VMOpenPanelPopUpButton", &NSPopUpButton::Class(),
        {{"selectedItemAction:", "v@:@", [](id, NSInvocation &) { return NSArgument(); }},
         Action<Self>("browseForFile:", &Self::browseForFile),
         PanelEnd("browseForFileDidEnd:returnCode:contextInfo:",
                  [](id self, NSSavePanel *panel, int code) {
                      static_cast<Self *>(self)->browseForFileDidEnd(panel, code);
                  })});
    return info;
}

VMOpenPanelPopUpButton *VMOpenPanelPopUpButton::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    setItems();
    return this;
}

void VMOpenPanelPopUpButton::awakeFromNib()
{
    setItems();
}

VMOpenPanelPopUpButton::~VMOpenPanelPopUpButton() = default;

void VMOpenPanelPopUpButton::setItems()
{
    // The first item shows the file and the last one browses; the code below relies on both being
    // there, so any other count stops the program.
    if (numberOfItems() != 3) {
        AssertionFailure("-[VMOpenPanelPopUpButton setItems]",
                         "Button was not set up correctly in nib");
    }
    // These four options go back to their defaults here, so values set before this call are lost.
    // The prompt, message, file types and panel kind are left as they were.
    canChooseFiles_ = true;
    canCreateDirectories_ = true;
    treatsPackagesAsDirectories_ = false;
    canChooseDirectories_ = false;
    // The title from the interface file has to be captured before setFilename, which panics
    // without a default title and then writes that title back into the first item.
    setDefaultTitle(itemAtIndex(0)->title());
    selectItemAtIndex(0);
    setFilename("");
    itemAtIndex(0)->setTarget(this);
    itemAtIndex(0)->setAction(sel_registerName("selectedItemAction:"));
    lastItem()->setTarget(this);
    lastItem()->setAction(sel_registerName("browseForFile:"));
}

void VMOpenPanelPopUpButton::setFilename(const std::string &path)
{
    // A separate flag, not a test for an empty string, because an empty default title is allowed.
    if (!hasDefaultTitle_) {
        AssertionFailure("-[VMOpenPanelPopUpButton setFilename:]",
                         "defaultTitle must be set before setting the filename");
    }
    filename_ = path.empty() ? std::string() : VMStandardizedPath(path);
    selectItemAtIndex(0);
    NSMenuItem *first = itemAtIndex(0);
    if (filename_.empty()) {
        first->setTitle(defaultTitle_);
        first->setImage(nullptr);
    } else if (isSavePanel_ || PathExists(filename_)) {
        // Reached for a path that exists, or for any path in save mode, where the file need not
        // exist yet. The raw path stands in when there is no display name.
        NSString *shown = NSFileManager::defaultManager()->displayNameAtPath(
            NSString::stringWithUTF8String(filename_.c_str()));
        first->setTitle(shown != nullptr ? shown->UTF8String() : filename_);
        first->setImage(SmallIcon(NSWorkspace::sharedWorkspace()->iconForFile(filename_)));
    } else {
        // The path to open is not on disk: the item shows the default title again, yet filename_
        // keeps the path. A button that picks folders and not files gets the generic folder icon.
        first->setTitle(defaultTitle_);
        NSWorkspace *workspace = NSWorkspace::sharedWorkspace();
        first->setImage(SmallIcon(canChooseDirectories_ && !canChooseFiles_
                                      ? workspace->iconForFileType(kFolderType)
                                      : workspace->iconForFile(filename_)));
    }
}

void VMOpenPanelPopUpButton::setDefaultTitle(const std::string &title)
{
    defaultTitle_ = title;
    hasDefaultTitle_ = true;
    // A chosen file's title must not be overwritten, so the new default shows at once only while
    // there is no file. The count check covers a button that has no items yet.
    if (filename_.empty() && numberOfItems() > 0) {
        itemAtIndex(0)->setTitle(title);
    }
}

std::string VMOpenPanelPopUpButton::defaultFilename() const
{
    if (filename_.empty()) {
        return defaultFilename_;
    }
    // "/tmp/a.txt" gives "a.txt"; a path with no slash is returned whole.
    const size_t slash = filename_.find_last_of('/');
    return slash == std::string::npos ? filename_ : filename_.substr(slash + 1);
}

void VMOpenPanelPopUpButton::setTitle(const std::string &)
{
    AssertionFailure("-[VMOpenPanelPopUpButton setTitle:]",
                     "Perhaps you meant to use setDefaultTitle:?");
}

void VMOpenPanelPopUpButton::browseForFile(id)
{
    if (isSavePanel_) {
        browseForFileToSave();
    } else {
        browseForFileToOpen();
    }
}

void VMOpenPanelPopUpButton::setPanelValues(NSSavePanel *panel)
{
    // Common to both kinds of panel, since the open panel is passed here as a save panel too. The
    // caller adds what is specific to its kind before starting the sheet.
    panel->setCanCreateDirectories(canCreateDirectories_);
    panel->setTreatsFilePackagesAsDirectories(treatsPackagesAsDirectories_);
    panel->setPrompt(prompt_);
    panel->setMessage(message_);
    panel->setAccessoryView(accessoryView_.get());
    panel->setPanelDelegate(delegate_.get());
}

void VMOpenPanelPopUpButton::browseForFileToOpen()
{
    NSOpenPanel *panel = NSOpenPanel::openPanel();
    setPanelValues(panel);
    panel->setCanChooseFiles(canChooseFiles_);
    panel->setCanChooseDirectories(canChooseDirectories_);
    std::string folder = directoryPath_;
    // A folder remembered in the user defaults wins over directoryPath_; a stored value that is
    // not a string is ignored.
    if (!directoryPreferenceKey_.empty()) {
        id remembered =
            NSUserDefaults::standardUserDefaults()->objectForKey(directoryPreferenceKey_.c_str());
        if (remembered != nullptr && remembered->isKindOfClass(NSString::Class())) {
            folder = static_cast<NSString *>(remembered)->UTF8String();
        }
    }
    // Held before the sheet begins, so the end callback finds the panel in panel_ whenever it
    // comes.
    panel_ = NSHolder<NSSavePanel>(panel);
    panel->beginSheetForDirectory(folder, defaultFilename(), filetypes_, window(), this,
                                  sel_registerName("browseForFileDidEnd:returnCode:contextInfo:"),
                                  nullptr);
    // Choosing the browse item made it the selected one; this puts the file's item back on show.
    selectItemAtIndex(0);
}

void VMOpenPanelPopUpButton::browseForFileToSave()
{
    NSSavePanel *panel = NSSavePanel::savePanel();
    setPanelValues(panel);
    if (!filetypes_.empty()) {
        panel->setAllowedFileTypes(filetypes_);
    }
    panel_ = NSHolder<NSSavePanel>(panel);
    panel->beginSheetForDirectory(directoryPath_, defaultFilename(), window(), this,
                                  sel_registerName("browseForFileDidEnd:returnCode:contextInfo:"),
                                  nullptr);
    selectItemAtIndex(0);
}

void VMOpenPanelPopUpButton::browseForFileDidEnd(NSSavePanel *panel, int returnCode)
{
    // Emptying panel_ first lets the action sent below start another browse without its new panel
    // being dropped here, while the local holder keeps this panel alive to the end of the method.
    NSHolder<NSSavePanel> held = std::move(panel_);
    if (panel == nullptr) {
        return;
    }
    panel->orderOut(nullptr);
    if (returnCode != NSOKButton) {
        // On cancel the filename stays as it was, and the target hears of it if it answers this
        // selector.
        NSSendIfAnswered(target(), "onSelectFileCanceled:", {NSArgument::Object(this)});
        return;
    }
    // The filename is set before the action goes out, so the target can read the new path from the
    // button.
    setFilename(panel->filename());
    if (target() != nullptr) {
        sendAction();
    }
    if (!directoryPreferenceKey_.empty()) {
        NSUserDefaults::standardUserDefaults()->setObject(
            NSString::stringWithUTF8String(panel->directory().c_str()),
            directoryPreferenceKey_.c_str());
    }
}

const NSClassInfo &VMBrowseButton::Class()
{
    using Self = VMBrowseButton;
    static const NSClassInfo info(
        "VMBrowseButton", &NSButton::Class(),
        {Action<Self>("performDefaultActionForVMBrowseButton:",
                      &Self::performDefaultActionForVMBrowseButton),
         Action<Self>("browseForFile:", &Self::browseForFile),
         Action<Self>("saveToFile:", &Self::saveToFile),
         PanelEnd("sheetDidEnd:returnCode:contextInfo:", [](id self, NSSavePanel *panel, int code) {
             static_cast<Self *>(self)->sheetDidEnd(panel, code);
         })});
    return info;
}

VMBrowseButton *VMBrowseButton::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    // The button sends its action to itself, and the default action then picks the open or save
    // path through the virtual isSaveButton.
    setTarget(this);
    setAction(sel_registerName("performDefaultActionForVMBrowseButton:"));
    return this;
}

void VMBrowseButton::performDefaultActionForVMBrowseButton(id sender)
{
    if (isSaveButton()) {
        saveToFile(sender);
    } else {
        browseForFile(sender);
    }
}

void VMBrowseButton::browseForFile(id sender)
{
    // Covers browseForFile: being sent directly to a save button. saveToFile does not test
    // isSaveButton in turn, so the two cannot call each other in a loop.
    if (isSaveButton()) {
        saveToFile(sender);
        return;
    }
    NSOpenPanel *panel = NSOpenPanel::openPanel();
    panel->setPrompt("Choose");
    std::vector<std::string> types;
    NSArgument answer;
    // Without an answer the list stays empty and the panel's own setting for choosing directories
    // is left alone. The directory mark is not removed from the list, so it is passed on with the
    // other types.
    if (NSSendIfAnswered(delegate_, "fileTypesForBrowse", {}, &answer)) {
        types = StringsOf(answer.object);
        panel->setCanChooseDirectories(Contains(types, VMBrowseDirectoryFileType));
    }
    panel_ = NSHolder<NSSavePanel>(panel);
    SEL end = sel_registerName("sheetDidEnd:returnCode:contextInfo:");
    NSMutableArray *typeList = NSMutableArray::array();
    for (const std::string &type : types) {
        typeList->addObject(NSString::stringWithUTF8String(type.c_str()));
    }
    // A delegate that answers this takes over running the panel and must send the end selector to
    // this button itself; panel_ holds the panel until then. Otherwise the sheet is started below.
    if (NSSendIfAnswered(
            delegate_, "browseForFile:fileTypes:modalDelegate:didEndSelector:contextInfo:",
            {NSArgument::Object(panel), NSArgument::Object(typeList), NSArgument::Object(this),
             NSArgument::Integer((int64)(intptr_t)end), NSArgument()})) {
        return;
    }
    panel->beginSheetForDirectory("", "", types, window(), this, end, nullptr);
}

void VMBrowseButton::saveToFile(id)
{
    NSSavePanel *panel = NSSavePanel::savePanel();
    panel->setPrompt("Save");
    NSArgument answer;
    if (NSSendIfAnswered(delegate_, "fileTypesForSave", {}, &answer)) {
        std::vector<std::string> types = StringsOf(answer.object);
        panel->setAllowedFileTypes(types);
        panel->setCanCreateDirectories(true);
        panel->setTreatsFilePackagesAsDirectories(
            Contains(types, VMBrowseBundlesAsDirectoryFileType));
    }
    panel_ = NSHolder<NSSavePanel>(panel);
    panel->beginSheetForDirectory("", "", window(), this,
                                  sel_registerName("sheetDidEnd:returnCode:contextInfo:"), nullptr);
}

void VMBrowseButton::sheetDidEnd(NSSavePanel *panel, int returnCode)
{
    // Taken out of the member so that panel_ is free again for whatever the delegate does, while
    // the panel, whose filename is referred to below, stays alive.
    NSHolder<NSSavePanel> held = std::move(panel_);
    if (panel == nullptr || returnCode != NSOKButton) {
        return;
    }
    const std::string &path = panel->filename();
    NSString *pathString = NSString::stringWithUTF8String(path.c_str());
    NSSendIfAnswered(delegate_, isSaveButton() ? "filePathFromSave:" : "filePathFromBrowse:",
                     {NSArgument::Object(pathString)});
    if (pathTextField_ == nullptr) {
        return;
    }
    // An unbound field simply gets the text. For a bound one the path goes to the value behind the
    // binding, not to the field.
    const NSControl::BindingInfo *binding = pathTextField_->infoForBinding("value");
    if (binding == nullptr) {
        pathTextField_->setStringValue(path);
        return;
    }
    // The key path is split at its last dot: "selection.path" gives the object at "selection" and
    // the key "path", while plain "path" is set on the observed object itself.
    const size_t dot = binding->keyPath.find_last_of('.');
    id object = dot == std::string::npos
                    ? binding->observedObject
                    : binding->observedObject->valueForKeyPath(binding->keyPath.substr(0, dot));
    const std::string key =
        dot == std::string::npos ? binding->keyPath : binding->keyPath.substr(dot + 1);
    // Nothing stands at the leading part of the key path, so there is nowhere to store the value.
    if (object == nullptr) {
        return;
    }
    // The pair around the change announces it to the key's observers, which is how the bound field
    // can learn of the new path.
    object->willChangeValueForKey(key);
    object->setValueForKey(pathString, key);
    object->didChangeValueForKey(key);
}
