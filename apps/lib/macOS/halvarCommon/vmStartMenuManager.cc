/*
 * Keeps the separate start-menu application running or stopped as the preferences and the VM
 * library require, feeds it menus through a proxy and carries out the actions it sends back.
 * Changes to the show setting, the shortcut switch and the library meet in updateStartMenu, which
 * starts or quits the application and registers or drops the hot key. onStartMenuRefresh resolves
 * the selected document, sends its menus and records their actions in offered_, against which
 * onStartMenuPerformAction checks each request. The selected UUID links these paths and is written
 * to the preferences whenever it changes.
 */
#include "vmStartMenuManager.h"

#include <unistd.h>

#include <functional>

#include "duiAction.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "launchServices.h"
#include "log.h"
#include "vmLibraryEntries.h"
#include "vmStartMenuBuilder.h"
#include "vmWorkspaceAdditions.h"
#include "vmipcAppleEvent.h"
#include "vmipcPrefs.h"

using ns::String;

const char VM_START_MENU_MANAGER_SHOW_START_MENU_CHANGED_NOTIFICATION[] =
    "VM_START_MENU_MANAGER_SHOW_START_MENU_CHANGED_NOTIFICATION";
const char VM_START_MENU_MANAGER_START_MENU_SHORTCUT_NOTIFICATION[] =
    "VM_START_MENU_MANAGER_START_MENU_SHORTCUT_NOTIFICATION";

namespace {

const char kShowStartMenuKey[] = "showStartMenu3";
const char kShortcutEnabledKey[] = "startMenuShortcutEnabled";
const char kShortcutHotKeyKey[] = "startMenuShortcutHotKey";
const char kSelectedVMUUIDKey[] = "startMenuSelectedVMUUID";

using ns::Sel;

// Two nulls do not count as equal, so an entry without a UUID never matches a missing selection.
bool SameString(NSString *a, NSString *b)
{
    return a != nullptr && b != nullptr && a->UTF8String() == b->UTF8String();
}

NSString *UUIDOfDocument(DUIDocument *document)
{
    return document != nullptr && document->vm() != nullptr ? document->vm()->vmUUID() : nullptr;
}

VMStartMenuManager *Self(id self)
{
    return static_cast<VMStartMenuManager *>(self);
}

NSNotification *Note(NSInvocation &inv)
{
    return static_cast<NSNotification *>(inv.arguments()[0].object);
}

}  // namespace

// The selectors this class hands to the hot-key manager and the notification center are mapped to
// methods here. A new callback of that kind needs its own row, with the same spelling as in the
// Sel() that registers it.
const NSClassInfo &VMStartMenuManager::Class()
{
    static const NSClassInfo info("VMStartMenuManager", &NSObject::Class(),
                                  {{"onHotKeyPressed:", "v@:@",
                                    [](id self, NSInvocation &inv) {
                                        Self(self)->onHotKeyPressed(inv.arguments()[0].object);
                                        return NSArgument();
                                    }},
                                   {"onLibraryEntriesUpdated:", "v@:@",
                                    [](id self, NSInvocation &inv) {
                                        Self(self)->onLibraryEntriesUpdated(Note(inv));
                                        return NSArgument();
                                    }},
                                   {"onDocumentDidOpenVM:", "v@:@", [](id self, NSInvocation &inv) {
                                        Self(self)->onDocumentDidOpenVM(Note(inv));
                                        return NSArgument();
                                    }}});
    return info;
}

NS_REGISTER_CLASS(VMStartMenuManager);

const std::vector<NSHolder<VMStartMenuHotKey>> &VMStartMenuManager::predefinedStartMenuShortcuts()
{
    // Built on the first call and shared afterwards: three combinations of key 49, then the twelve
    // bare function keys, fifteen in all. The order matters because initWithLibraryEntries takes
    // the first one as the default.
    static const std::vector<NSHolder<VMStartMenuHotKey>> shortcuts = [] {
        std::vector<NSHolder<VMStartMenuHotKey>> list;
        auto add = [&](int32 keyCode, uint32 modifiers) {
            list.push_back(NSHolder<VMStartMenuHotKey>::Adopt(
                (new VMStartMenuHotKey)->initWithKeyCode(keyCode, modifiers)));
        };
        add(49, NSEventModifierFlagControl);
        add(49, NSEventModifierFlagControl | NSEventModifierFlagCommand);
        add(49, NSEventModifierFlagOption | NSEventModifierFlagCommand);
        for (int32 key : VMStartMenuHotKey::kFunctionKeys) {
            add(key, 0);
        }
        return list;
    }();
    return shortcuts;
}

VMStartMenuManager *VMStartMenuManager::initWithLibraryEntries(VMLibraryEntries *libraryEntries)
{
    libraryEntries_.reset(libraryEntries);
    // A stored value that is not a string casts to null and counts as no selection.
    selectedVMUUID_.reset(
        dynamic_cast<NSString *>(static_cast<NSObject *>(VMPrefsObjectForKey(kSelectedVMUUIDKey))));

    VMStartMenuHotKey *shortcut = predefinedStartMenuShortcuts().front().get();
    NSHolder<VMStartMenuHotKey> stored;
    // The default stands only while nothing is stored. A stored value that is no dictionary, or
    // describes an invalid shortcut, leaves the manager without one.
    if (id plist = VMPrefsObjectForKey(kShortcutHotKeyKey)) {
        auto *dictionary = dynamic_cast<NSDictionary *>(static_cast<NSObject *>(plist));
        stored = NSHolder<VMStartMenuHotKey>::Adopt(
            dictionary != nullptr ? (new VMStartMenuHotKey)->initWithPropertyList(dictionary)
                                  : nullptr);
        shortcut = stored.get();
    }
    hotKeyManager_ = NSHolder<VMStartMenuHotKeyManager>::Adopt(new VMStartMenuHotKeyManager);
    hotKeyManager_->setHotKey(shortcut);
    hotKeyManager_->setAction(Sel("onHotKeyPressed:"));
    hotKeyManager_->setTarget(this);

    // Called directly to take in the entries that exist already. It ends in updateStartMenu, which
    // uses hotKeyManager_, so the manager has to be set up before this point.
    onLibraryEntriesUpdated(nullptr);
    NSNotificationCenter::defaultCenter()->addObserver(this, Sel("onLibraryEntriesUpdated:"),
                                                       VM_LIBRARY_ENTRIES_UPDATED_NOTIFICATION,
                                                       libraryEntries);
    startMenuProxy_ =
        NSHolder<VMStartMenuProxy>::Adopt((new VMStartMenuProxy)->initWithDelegate(this));
    startMenuProxy_->connect();
    updateStartMenu();
    return this;
}

VMStartMenuManager::~VMStartMenuManager()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // The members are tested because the object can be destroyed without having been initialized.
    if (startMenuProxy_) {
        startMenuProxy_->disconnect();
    }
    if (hotKeyManager_) {
        // The manager keeps its target as a plain pointer, so it is cleared in case something else
        // still holds the manager.
        hotKeyManager_->setTarget(nullptr);
        hotKeyManager_->unregisterHotKey();
    }
}

// Ends the observation, the connection and the shortcut, but quits the application only where
// shouldQuitOnDisconnect says so; under the other settings it is left running.
void VMStartMenuManager::disconnect()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (shouldQuitOnDisconnect()) {
        quitStartMenuApp();
    }
    startMenuProxy_->disconnect();
    hotKeyManager_->unregisterHotKey();
    observedEntries_.clear();
}

int VMStartMenuManager::shouldShowStartMenu() const
{
    return VMPrefsIntForKey(kShowStartMenuKey, 1);
}

void VMStartMenuManager::setShouldShowStartMenu(int value)
{
    // Setting the current value again neither updates nor notifies. On a real change the
    // application and the hot key are adjusted first, so observers of the notification find the
    // new state.
    if (value == shouldShowStartMenu()) {
        return;
    }
    VMPrefsSetIntForKey(kShowStartMenuKey, value);
    updateStartMenu();
    NSNotificationCenter::defaultCenter()->postNotificationName(
        VM_START_MENU_MANAGER_SHOW_START_MENU_CHANGED_NOTIFICATION, this);
}

bool VMStartMenuManager::startMenuShortcutEnabled() const
{
    return VMPrefsBoolForKey(kShortcutEnabledKey, false);
}

void VMStartMenuManager::setStartMenuShortcutEnabled(bool enabled)
{
    if (enabled == startMenuShortcutEnabled()) {
        return;
    }
    VMPrefsSetBoolForKey(kShortcutEnabledKey, enabled);
    updateStartMenu();
    NSNotificationCenter::defaultCenter()->postNotificationName(
        VM_START_MENU_MANAGER_START_MENU_SHORTCUT_NOTIFICATION, this);
}

// Takes effect at once if a shortcut is registered, because setHotKey registers again by itself.
// The notification goes out even when the new shortcut equals the old one, unlike in the two
// setters above.
void VMStartMenuManager::setStartMenuShortcut(VMStartMenuHotKey *hotKey)
{
    hotKeyManager_->setHotKey(hotKey);
    VMPrefsSetObjectForKey(kShortcutHotKeyKey,
                           hotKey != nullptr ? hotKey->propertyListRepresentation() : nullptr);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        VM_START_MENU_MANAGER_START_MENU_SHORTCUT_NOTIFICATION, this);
}

// 0 means no, 2 means only in the main application, and any other value means yes. With 2, a
// process that is not the main application gets false.
bool VMStartMenuManager::shouldStartMenuBeRunning() const
{
    const int show = shouldShowStartMenu();
    return show == 2 ? VMIsMainApplication() : show != 0;
}

bool VMStartMenuManager::shouldQuitOnDisconnect() const
{
    return shouldShowStartMenu() == 2 && VMIsMainApplication();
}

// Brings the application and the hot key in line with the settings, and can be called repeatedly:
// what already runs or is registered is left alone. The shortcut survives only on the early
// return, when the menu is wanted and the shortcut enabled; the other paths fall through to the
// unregistering at the end.
void VMStartMenuManager::updateStartMenu()
{
    // An empty library stops the start menu whatever the preference says.
    const bool wanted = shouldStartMenuBeRunning() && libraryEntries_->numberOfEntries() > 0;
    if (wanted) {
        if (!isStartMenuAppRunning()) {
            runStartMenuApp();
        }
        if (startMenuShortcutEnabled()) {
            if (!hotKeyManager_->hasRegistered()) {
                hotKeyManager_->registerHotKey();
            }
            return;
        }
    } else {
        if (isStartMenuAppRunning()) {
            quitStartMenuApp();
        }
        // Also forgets a process that had already ended by itself.
        process_.reset();
    }
    if (hotKeyManager_->hasRegistered()) {
        hotKeyManager_->unregisterHotKey();
    }
}

bool VMStartMenuManager::isStartMenuAppRunning() const
{
    // Having launched a process is not enough, since it may have exited since then; the next
    // updateStartMenu then launches a new one.
    return process_ && process_->isValid();
}

void VMStartMenuManager::runStartMenuApp()
{
    DUIClientHost *host = DUIGetLocalClientHost();
    NSString *path = host != nullptr ? host->halvarStartMenuFilePath() : nullptr;
    VMProcess *launched = nullptr;
    const OSStatus status = NSWorkspaceVMAppKitAdditions::launchAppWithPath(
        path, false, true, nullptr, nullptr, &launched);
    // A bundle that would not launch will not launch on the next update either: said once.
    if (status != noErr && !launchFailureSaid_) {
        launchFailureSaid_ = true;
        Warning("%s: Unable to launch the Start Menu (%d): %s\n",
                "-[VMStartMenuManager runStartMenuApp]", (int)status,
                path != nullptr ? path->UTF8String().c_str() : "no bundle path");
    }
    process_.reset(launched);
    // Has to follow the assignment of process_, which is how the copy just launched is told from
    // the strays; in the other order it would be killed too.
    killStrayStartMenus();
}

// Only the user's own copies: another user's start menu serves that user's session.
void VMStartMenuManager::killStrayStartMenus()
{
    const uid_t self = getuid();
    for (const LSRunningApplication &app : LaunchServices_RunningApplications()) {
        if (app.bundleIdentifier != VMStartMenuBundleIdentifier || app.uid != self) {
            continue;
        }
        VMProcess *stray = VMProcess::processWithSerialNumber(app.psn);
        // Without a process_ there is nothing to spare, and every copy of this user is killed.
        if (process_ && stray->isEqual(process_.get())) {
            continue;
        }
        stray->kill();
    }
}

// Asks politely with a quit event first. Killing is the fallback when the event cannot be made or
// sent, and is skipped if the process has ended meanwhile.
void VMStartMenuManager::quitStartMenuApp()
{
    if (!process_) {
        return;
    }
    OSStatus status = noErr;
    VMAppleEvent *event = VMAppleEvent::eventWithEventClass(
        kCoreEventClass, kAEQuitApplication, process_->processSerialNumber(), &status);
    if (event != nullptr && event->sendAndWaitForReply(false) == noErr) {
        return;
    }
    if (process_->isValid()) {
        Warning("%s: Quitting Start Menu safely didn't work, trying hard quit\n",
                "-[VMStartMenuManager quitStartMenuApp]");
        if (!process_->kill()) {
            Warning("%s: Hard quitting of Start Menu failed, giving up\n",
                    "-[VMStartMenuManager quitStartMenuApp]");
        }
    }
}

// Finds the document whose menu is shown: the entry with the stored UUID, or else a fallback among
// the documents already open. Null does not always mean there is none. For a closed document this
// call starts the opening and returns null, and onDocumentDidOpenVM refreshes the menu later, so
// callers must be able to do nothing for now.
DUIDocument *VMStartMenuManager::selectedDocument()
{
    // The vector holds its own references, which keeps the plain pointers into it valid until the
    // return.
    std::vector<NSHolder<VMLibraryEntry>> entries = libraryEntries_->libraryEntries();
    VMLibraryEntry *chosen = nullptr;
    for (const auto &entry : entries) {
        if (chosen == nullptr && selectedVMUUID_ &&
            SameString(entry->cachedUUID(), selectedVMUUID_.get())) {
            chosen = entry.get();
        }
    }
    // Only entries with an open document and a VM qualify. The first whose guest family is 0 wins,
    // even over earlier entries: with families 3, 0, 0 the second entry is chosen, with 3, 4 the
    // first.
    if (chosen == nullptr) {
        DUIClientHost *host = DUIGetLocalClientHost();
        VMLibraryEntry *windows = nullptr, *any = nullptr;
        for (const auto &entry : entries) {
            DUIDocument *document = entry->document();
            DUIVM *vm = document != nullptr ? document->vm() : nullptr;
            if (vm == nullptr) {
                continue;
            }
            any = any != nullptr ? any : entry.get();
            if (windows == nullptr && host != nullptr &&
                host->familyTypeForGuest(vm->guestOS()) == 0) {
                windows = entry.get();
            }
        }
        chosen = windows != nullptr ? windows : any;
        if (chosen == nullptr) {
            return nullptr;
        }
        // The fallback becomes the stored selection, so later calls look for this VM by UUID
        // instead of choosing afresh.
        changeSelectedVMUUID(UUIDOfDocument(chosen->document()));
    }
    if (chosen->url() == nullptr) {
        return nullptr;
    }
    if (chosen->document() != nullptr) {
        return chosen->document();
    }
    auto *opened = dynamic_cast<DUIDocument *>(
        DUIDocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
            chosen->url(), false, false, nullptr));
    // The observation is limited to this one document, so other documents opening do not reach
    // onDocumentDidOpenVM through it.
    if (opened != nullptr) {
        NSNotificationCenter::defaultCenter()->addObserver(this, Sel("onDocumentDidOpenVM:"),
                                                           DUIDocumentDidOpenNotification, opened);
    }
    return nullptr;
}

void VMStartMenuManager::onDocumentDidOpenVM(NSNotification *notification)
{
    auto *document = dynamic_cast<DUIDocument *>(static_cast<NSObject *>(notification->object()));
    // The observation serves one opening only and is removed whether or not the menu is refreshed.
    NSNotificationCenter::defaultCenter()->removeObserver(this, DUIDocumentDidOpenNotification,
                                                          notification->object());
    // Another VM may have been selected while this one was opening; its menu must not be replaced
    // on account of this document.
    if (SameString(UUIDOfDocument(document), selectedVMUUID_.get())) {
        onStartMenuRefresh();
    }
}

// The selection changes through here so that the member and the preference stay the same; the
// preference is what the next initialization reads.
void VMStartMenuManager::changeSelectedVMUUID(NSString *uuid)
{
    selectedVMUUID_.reset(uuid);
    VMPrefsSetObjectForKey(kSelectedVMUUIDKey, uuid);
}

void VMStartMenuManager::showStartMenuForDocument(DUIDocument *document)
{
    NSString *uuid = UUIDOfDocument(document);
    if (uuid == nullptr || uuid->UTF8String().empty()) {
        Warning("%s, invalid vmUUID\n", "-[VMStartMenuManager showStartMenuForDocument:]");
    }
    changeSelectedVMUUID(uuid);
    startMenuProxy_->showMenu();
}

// Sends the menus of the selected document, the names of all library entries and the position of
// the selected one. Without a document the menu is null, but the names still go out, so another VM
// can be picked.
void VMStartMenuManager::onStartMenuRefresh()
{
    DUIDocument *selected = selectedDocument();
    NSMutableDictionary *menu = nullptr;
    if (selected != nullptr) {
        // The menus are autoreleased and so outlive the builder, which goes away at the end of
        // this block.
        const auto builder = NSAdopt((new VMStartMenuBuilder)->initWithDocument(selected));
        menu = builder->allMenus();
    }
    NSMutableArray *names = NSMutableArray::array();
    int64 selectedIndex = -1, index = 0;
    for (const auto &entry : libraryEntries_->libraryEntries()) {
        // Every entry adds exactly one name, a placeholder if need be, because
        // onStartMenuSelectIndex uses the position in this list as an index into the library.
        names->addObject(entry->cachedName() != nullptr
                             ? (id)entry->cachedName()
                             : (id)DUILocalizedFormat(
                                   "@&!*@*@(msg.halvar.startMenu.documentNameLoading)Loading..."));
        DUIDocument *document = entry->document();
        // The index stays -1 when no entry has an open document that matches. If the second of
        // three entries matches, it becomes 1.
        if ((selected != nullptr && document == selected) ||
            (document != nullptr && SameString(UUIDOfDocument(document), selectedVMUUID_.get()))) {
            selectedIndex = index;
        }
        index++;
    }
    // Taken from the very menu that is sent, so both sides agree on what can be asked for. A null
    // menu empties the list, and later requests are dropped until the next refresh.
    offered_ = VMStartMenuOfferedActions(menu);
    startMenuProxy_->updateMenu(menu, names, selectedIndex);
}

// Flattens the six menus into one list of action, tag and represented object. Records without an
// action, such as plain folders, add nothing themselves, but their submenus are still searched.
std::vector<VMStartMenuOfferedAction> VMStartMenuOfferedActions(NSDictionary *menu)
{
    std::vector<VMStartMenuOfferedAction> offered;
    // A std::function rather than auto, because the lambda calls itself by name for submenus.
    std::function<void(NSArray *)> walk = [&](NSArray *records) {
        for (CFIndex i = 0; records != nullptr && i < records->count(); i++) {
            auto *record = dynamic_cast<NSDictionary *>(records->objectAtIndex(i));
            // Follows the chain of alternates: a record with action A whose altMenuItem has action
            // B yields A, the actions in A's submenu, then B. A value that is not a dictionary
            // ends the chain.
            for (NSDictionary *r = record; r != nullptr;
                 r = dynamic_cast<NSDictionary *>(
                     static_cast<NSObject *>(r->objectForKey("altMenuItem")))) {
                auto *action =
                    dynamic_cast<NSString *>(static_cast<NSObject *>(r->objectForKey("action")));
                auto *tag =
                    dynamic_cast<NSNumber *>(static_cast<NSObject *>(r->objectForKey("tag")));
                if (action != nullptr) {
                    offered.push_back(
                        {action->UTF8String(), tag != nullptr ? tag->longLongValue() : 0,
                         NSHolder<NSObject>(
                             static_cast<NSObject *>(r->objectForKey("representedObject")))});
                }
                // Without a submenu the cast gives null, which the loop condition above takes as
                // an empty list.
                walk(dynamic_cast<NSArray *>(
                    static_cast<NSObject *>(r->objectForKey("submenuInfoArray"))));
            }
        }
    };
    for (const char *key : {"pinnedApps", "frequentlyUsedApps", "topMenu", "bottomMenu",
                            "searchableApps", "allPrograms"}) {
        walk(menu != nullptr
                 ? dynamic_cast<NSArray *>(static_cast<NSObject *>(menu->objectForKey(key)))
                 : nullptr);
    }
    return offered;
}

// Action, tag and object all have to match the same offer. An offer without an object accepts null
// or an empty string: one with tag 0 and no object matches tag 0 with "", but not tag 1 with "".
bool VMStartMenuWasOffered(const std::vector<VMStartMenuOfferedAction> &offered,
                           const std::string &action, int64 tag, id representedObject)
{
    auto *text = dynamic_cast<NSString *>(static_cast<NSObject *>(representedObject));
    const bool none =
        representedObject == nullptr || (text != nullptr && text->UTF8String().empty());
    for (const VMStartMenuOfferedAction &offer : offered) {
        if (offer.action == action && offer.tag == tag &&
            (offer.representedObject ? representedObject != nullptr &&
                                           offer.representedObject->isEqual(representedObject)
                                     : none)) {
            return true;
        }
    }
    return false;
}

void VMStartMenuManager::onStartMenuPerformAction(const std::string &action, int64 tag,
                                                  id representedObject)
{
    DUIDocument *document = selectedDocument();
    if (document == nullptr) {
        return;
    }
    // The action arrives as text and is turned into a selector below, so only those in the menu
    // last sent get that far.
    if (!VMStartMenuWasOffered(offered_, action, tag, representedObject)) {
        Warning("%s: dropping an action the start menu was not offered: %s\n",
                "-[VMStartMenuManager onStartMenuPerformAction:]", action.c_str());
        return;
    }
    auto *text = dynamic_cast<NSString *>(static_cast<NSObject *>(representedObject));
    // An empty string stands for no object, the same reading as in VMStartMenuWasOffered, so the
    // action receives null.
    id argument = text != nullptr && text->UTF8String().empty() ? nullptr : representedObject;
    DUIActionMake(Sel(action.c_str()), argument, (int)tag)->validateAndPerformOnTarget(document);
}

void VMStartMenuManager::onStartMenuShowMenuSettings()
{
    if (DUIDocument *document = selectedDocument()) {
        DUIActionMake(Sel("showSettingsCategory:"), String("APPLICATIONS"), 0)
            ->performOnTarget(document);
    }
}

void VMStartMenuManager::onStartMenuSelectIndex(int64 index)
{
    // The library may have shrunk since the names were sent. The test also makes the narrowing to
    // int below harmless.
    if (index < 0 || index >= libraryEntries_->numberOfEntries()) {
        return;
    }
    changeSelectedVMUUID(libraryEntries_->entryAtIndex((int)index)->cachedUUID());
    onStartMenuRefresh();
}

void VMStartMenuManager::onHotKeyPressed(id)
{
    startMenuProxy_->showMenu();
}

// The notification is not looked at, which lets the initializer pass null. The holders in
// observedEntries_ keep the current entries alive until the next update, and the new count may
// start or stop the application.
void VMStartMenuManager::onLibraryEntriesUpdated(NSNotification *)
{
    observedEntries_ = libraryEntries_->libraryEntries();
    updateStartMenu();
}
