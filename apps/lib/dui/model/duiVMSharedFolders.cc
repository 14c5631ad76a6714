/*
 * Keeps the list of a VM's shared folders and the VM-wide sharing switches, and turns host paths
 * into share URLs and back. The folders live in a map by key with a parallel sorted key list, and
 * the two must hold the same keys. Reads load a fresh editable into this cache; writes fill an
 * editable and hand it to one asynchronous save, whose outcome re-reads the switches and then
 * calls the target's selector. Notifications from the VM object reload or re-key the folders, and
 * a change of its power state re-reads the switches. Initialization comes in two steps: the
 * switches first, the folders in finishInitialization.
 */
#include "duiVMSharedFolders.h"

#include <glib.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "appKitOpenPanel.h"
#include "cuiSharedFolderMgr.h"
#include "cuiVM.h"
#include "cuiVMEditable.h"
#include "cuiVMEditableDUDO.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMDeviceProxy.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "log.h"
#include "vmErrorAlert.h"
#include "vm_assert.h"

using ns::StringOrEmpty;

// Posted by removeSharedFolder with the list as its object and the folder in the info dictionary,
// while the folder is still in the list.
const char DUIVMSharedFoldersWillRemoveFolderNotification[] =
    "DUIVMSharedFoldersWillRemoveFolderNotification";

namespace {

using Proxy = DUIVMSharedFolderProxy;

// Marks a folder made for a user-folder mapping. Its presence or absence is the whole difference
// between the automatic and the custom folders below.
const char kAutoTag[] = "auto";
// Key under which shareFolderAndEnableAtPath puts the folder into the caller's context dictionary.
const char kContextTarget[] = "target";
const char kDeviceKey[] = "DUIVMDeviceKey";
const int kPoweredOn = 1;

struct UserFolderMapping {
    const char *usabilityTag;
    const char *folder;
    const char *defaultName;
};

// Indexed by mapping key minus one, so the order of the rows is part of the interface: moving a
// row changes what a key means. A new row also needs the upper bound of 4 raised, both in Mapping
// and in folderPathForUserFolderMappingByKey.
const UserFolderMapping kMappings[] = {
    {"desktop", "Desktop", "@&!*@*@(msg.dui.sharedFolders.ufm.desktop)Desktop"},
    {"documents", "Documents", "@&!*@*@(msg.dui.sharedFolders.ufm.documents)Documents"},
    {"music", "Music", "@&!*@*@(msg.dui.sharedFolders.ufm.music)Music"},
    {"pictures", "Pictures", "@&!*@*@(msg.dui.sharedFolders.ufm.pictures)Pictures"},
};

// Keys run from 1 to 4, which leaves 0 free to mean "no mapping" in DUIEditableAddSharedFolder.
// Key 3, for example, gives kMappings[2], the music row. Another key is a programming error and
// ends in NOT_REACHED.
const UserFolderMapping &Mapping(int key)
{
    if (key < 1 || key > 4) {
        NOT_REACHED();
    }
    return kMappings[key - 1];
}

using ns::Text;

std::string HomeFolder()
{
    return DUIExpandTildeInPath("~");
}

// Case-insensitive order; names equal but for case keep a fixed order.
bool KeyLess(const std::string &a, const std::string &b)
{
    // Folding yields new strings, which GLib allocates, so they go back through g_free and not
    // delete.
    std::unique_ptr<gchar, decltype(&g_free)> foldedA(g_utf8_casefold(a.c_str(), -1), &g_free);
    std::unique_ptr<gchar, decltype(&g_free)> foldedB(g_utf8_casefold(b.c_str(), -1), &g_free);
    int order = strcmp(foldedA.get(), foldedB.get());
    // "alpha" sorts before "Beta" because the folded forms decide. "Music" and "music" fold to the
    // same string, so the plain byte comparison decides and puts "Music" first. Without that
    // second step the two would count as equal, and std::sort could leave them in either order.
    return order != 0 ? order < 0 : a < b;
}

// The prefix when no key is it, else the first of "prefix 2", "prefix 3", ... that is none.
std::string UniqueName(const std::string &prefix, const std::vector<std::string> &taken)
{
    // Hides the C library's free within this function. The comparison is exact, so names that
    // differ in case count as different.
    auto free = [&taken](const std::string &name) {
        return std::find(taken.begin(), taken.end(), name) == taken.end();
    };
    if (free(prefix)) {
        return prefix;
    }
    // With "Work" and "Work 2" taken, n = 2 fails and n = 3 gives "Work 3". The loop ends because
    // the list of taken names is finite.
    for (int n = 2;; n++) {
        std::string candidate = prefix + " " + std::to_string(n);
        if (free(candidate)) {
            return candidate;
        }
    }
}

// The resolved path, links followed; nothing when some part does not exist.
std::optional<std::string> RealPath(const std::string &path)
{
    if (path.empty()) {
        return std::nullopt;
    }
    // Given a null buffer, realpath allocates the result itself, so it must be released with free
    // once it has been copied.
    char *real = realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return std::nullopt;
    }
    std::string result = real;
    free(real);
    return result;
}

// Puts text into composed form, so that an accented letter spelled as a letter plus a combining
// mark and the same letter as one code point give the same URL. GLib returns null for text that is
// not valid UTF-8; such text passes through unchanged.
std::string Precomposed(const std::string &text)
{
    std::unique_ptr<gchar, decltype(&g_free)> nfc(
        g_utf8_normalize(text.c_str(), -1, G_NORMALIZE_NFC), &g_free);
    return nfc != nullptr ? std::string(nfc.get()) : text;
}

// Drops trailing slashes, so "/data/docs//" becomes "/data/docs". The size test keeps "/" itself
// from turning into an empty string.
std::string TrimmedFolder(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// Keeps what a save's outcome needs: the target's proxy and the context, released when the
// outcome's slots go, whichever way.
struct PendingSave {
    PendingSave(id target, NSMutableDictionary *context) : context(context)
    {
        // The target is not retained; it is reached through its trackable proxy. A target that is
        // no DUITrackable, or a null one, leaves the proxy empty, and then target() gives null and
        // no selector is called.
        if (auto *trackable = dynamic_cast<DUITrackable *>(target)) {
            proxy.reset(trackable->trackableProxy());
        }
    }
    id target() const { return proxy != nullptr ? proxy->tracked() : nullptr; }

    NSHolder<DUITrackableProxy> proxy;
    NSHolder<NSMutableDictionary> context;
};

// Calls a target's selector if there is one to call. A null target, a null selector or a target
// that does not respond is skipped silently, so callers may leave out what they don't need.
void Perform(id target, SEL selector, id argument)
{
    if (target != nullptr && selector != nullptr && target->respondsToSelector(selector)) {
        target->performSelector(selector, argument);
    }
}

// The panel's end: adds the chosen folder and tells the caller.
class SharedFolderPanelDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DUIVMSharedFoldersPanelDelegate", &NSObject::Class(),
            {{"openPanelDidEnd:returnCode:contextInfo:", "v@:@i@", [](id self, NSInvocation &inv) {
                  auto *delegate = static_cast<SharedFolderPanelDelegate *>(self);
                  const std::vector<NSArgument> &args = inv.arguments();
                  auto *panel =
                      args.empty() ? nullptr : dynamic_cast<NSOpenPanel *>(args[0].object);
                  // A missing return code counts as a cancel, so nothing is added by default.
                  int code = args.size() > 1 ? (int)args[1].integer : NSCancelButton;
                  delegate->ended(panel, code);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    SharedFolderPanelDelegate(DUIVMSharedFolders *list, id target, SEL action)
        : list(list), target(target), action(action)
    {
    }
    void ended(NSOpenPanel *panel, int code)
    {
        DUIVMSharedFolderProxy *added = nullptr;
        if (code == NSOKButton && panel != nullptr && !panel->filename().empty()) {
            added = list->addSharedFolder(StringOrEmpty(panel->filename()));
        }
        // The action is called on a cancel too, with a null folder, so the caller learns that the
        // panel has ended in either case.
        Perform(target.get(), action, added);
        // Gives up the reference that came from new. It has to be the last statement, since the
        // object may be gone afterwards.
        release();
    }

protected:
    ~SharedFolderPanelDelegate() override = default;

private:
    NSHolder<DUIVMSharedFolders> list;
    NSHolder<NSObject> target;
    SEL action;
};

}  // namespace

// Share URLs

bool DUIPathIsInsideFolder(const std::string &path, const std::string &folder)
{
    std::string root = TrimmedFolder(folder);
    if (root.empty() || path.empty()) {
        return false;
    }
    // The general test below would look for a slash right after the "/" prefix and so refuse
    // "/etc"; the root folder needs its own rule.
    if (root == "/") {
        return path[0] == '/';
    }
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// Builds the URL of a host path within the share called name. An empty path stands for the share's
// top and skips the file system. Otherwise path and folder must both exist, and the path must lie
// in the folder once links are followed; if not, there is no URL.
std::optional<std::string> DUIShareURLFromPath(const std::string &path, const std::string &name,
                                               const std::string &folderPath)
{
    std::string relative;
    if (!path.empty()) {
        std::optional<std::string> real = RealPath(path);
        std::optional<std::string> folder = RealPath(folderPath);
        if (!real || !folder || !DUIPathIsInsideFolder(*real, *folder)) {
            return std::nullopt;
        }
        // Cuts the folder and the slash after it: for "/data/docs/a.txt" in "/data/docs", which
        // has 10 characters, substr(11) leaves "a.txt". Under "/" only one character goes, as the
        // folder is itself the slash. The folder's own path leaves the relative part empty, and
        // its URL path is then "/".
        if (*real != *folder) {
            relative = real->substr(*folder == "/" ? 1 : folder->size() + 1);
        }
    }
    // With no host path of its own, the folder's URL is made of the name and the relative part.
    cui::SharedFolder share;
    share.guestName = utf::string(Precomposed(name).c_str());
    utf::string url = cui::SharedFolderMgr::MakeShareURI(
        utf::string(("/" + Precomposed(relative)).c_str()), share);
    return std::string(url.c_str());
}

// The reverse of DUIShareURLFromPath: splits the URL into share name and remainder, asks
// folderOfName for the host folder and resolves the two together. The result is a resolved path to
// something that exists, or nothing for a malformed URL, an unknown share or a missing file.
std::optional<std::string> DUIPathFromShareURL(
    const std::string &url,
    const std::function<std::optional<std::string>(const std::string &name)> &folderOfName)
{
    std::string name;
    std::string rest;
    // Passing on c_str() would cut the text at an embedded NUL, and a different URL from the one
    // given would be resolved.
    if (url.find('\0') != std::string::npos ||
        !cui::SharedFolderMgr::SplitShareURI(utf::string(url.c_str()), &name, &rest)) {
        return std::nullopt;
    }
    std::optional<std::string> folder = folderOfName(name);
    if (!folder) {
        return std::nullopt;
    }
    std::optional<std::string> root = RealPath(*folder);
    // The containment test runs on the resolved path, not on the text of the URL. A remainder with
    // ".." or a link that leads out of the folder therefore gives nothing, even if the file
    // exists.
    std::optional<std::string> real = RealPath(*folder + "/" + rest);
    if (!root || !real || !DUIPathIsInsideFolder(*real, *root)) {
        return std::nullopt;
    }
    return real;
}

// Puts a folder record into the editable without saving; addSharedFolders saves once after its
// last folder. With abbreviate, the home part of the path is stored as a tilde, otherwise the path
// is stored expanded. A nonzero mappingKey adds the automatic tag and the mapping's own tag, for
// example "auto" and "music" for key 3. An error is only logged, so the caller is not told.
void DUIEditableAddSharedFolder(cui::VMEditable *editable, NSString *path, NSString *name,
                                bool enabled, bool abbreviate, int mappingKey)
{
    std::string hostPath = Text(path);
    hostPath = abbreviate ? DUIAbbreviateWithTildeInPath(hostPath) : DUIExpandTildeInPath(hostPath);
    cui::SharedFolder record;
    record.guestName = DUIUtfFromNSString(name);
    record.hostPath = utf::string(hostPath.c_str());
    record.enabled = enabled;
    if (mappingKey != 0) {
        record.shareTags = {utf::string(kAutoTag), utf::string(Mapping(mappingKey).usabilityTag)};
    }
    editable->SetSharedFolder(
        record.guestName, record,
        [](bool, const cui::Error &error) {
            Warning("DUIEditableAddSharedFolder: %s\n", error.what());
        },
        cui::DoneSlot());
}

// DUIVMSharedFolders

const NSClassInfo &DUIVMSharedFolders::Class()
{
    using L = DUIVMSharedFolders;
    static const NSClassInfo info(
        "DUIVMSharedFolders", &DUIVMItem::Class(),
        {DUIVMDeviceBoolGetter<L>("connected", &L::isConnected),
         DUIVMDeviceBoolGetter<L>("startConnected", &L::startConnected),
         DUIVMDeviceBoolGetter<L>("alwaysConnected", &L::alwaysConnected),
         DUIVMDeviceBoolGetter<L>("dirty", &L::isDirty),
         {"sharedFoldersEnabled", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(
                  NSNumber::numberWithBool(static_cast<L *>(self)->sharedFoldersEnabled()));
          }},
         {"sharedFoldersEnableAtPowerOn", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(
                  NSNumber::numberWithBool(static_cast<L *>(self)->sharedFoldersEnableAtPowerOn()));
          }},
         {"sharedFoldersDiscoverable", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(
                  NSNumber::numberWithBool(static_cast<L *>(self)->sharedFoldersDiscoverable()));
          }},
         {"canMirrorSharedFolders", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(
                  NSNumber::numberWithBool(static_cast<L *>(self)->canMirrorSharedFolders()));
          }},
         DUIVMDeviceBoolSetter<L>("setSharedFoldersEnabled:", &L::setSharedFoldersEnabled),
         DUIVMDeviceBoolSetter<L>("setSharedFoldersEnableAtPowerOn:",
                                  &L::setSharedFoldersEnableAtPowerOn),
         DUIVMDeviceBoolSetter<L>("setSharedFoldersDiscoverable:",
                                  &L::setSharedFoldersDiscoverable),
         DUIVMDeviceBoolSetter<L>("setConnected:", &L::setConnected),
         DUIVMDeviceBoolSetter<L>("setStartConnected:", &L::setStartConnected),
         DUIVMDeviceBoolSetter<L>("setAlwaysConnected:", &L::setAlwaysConnected),
         {"sharedFolderKeyWillChange:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<L *>(self)->sharedFolderKeyWillChange(
                  static_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"invalidateSharedFolders:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<L *>(self)->invalidateSharedFolders(
                  static_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}

DUIVMSharedFolders *DUIVMSharedFolders::initWithEditableFactory(DUIVM *factory)
{
    mFactory.reset(factory);
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // Both registrations name the factory as the sender, so that notifications about other VMs
    // don't reach this list.
    center->addObserver(this, sel_registerName("invalidateSharedFolders:"),
                        DUIVMDidInvalidateSharedFoldersNotification, factory);
    center->addObserver(this, sel_registerName("sharedFolderKeyWillChange:"),
                        DUIVMSharedFolderKeyWillChangeNotification, factory);
    // These two observations are paired with StopObservingVM; the flag records that they are in
    // place. A key path added here must be removed there as well.
    if (factory != nullptr) {
        factory->addObserver(this, "powerState");
        factory->addObserver(this, "destroyed");
        mObservingVM = true;
    }
    // Fills in the switches only. The list has no folders until finishInitialization runs
    // reloadCache.
    ReloadSwitches();
    return this;
}

void DUIVMSharedFolders::finishInitialization()
{
    reloadCache();
}

// The observations go first, so that no notification reaches a half-destroyed list. The outcome
// slots of a running save capture this object as a plain pointer and are tied to the trackable
// proxy, which is why the proxy has to be invalidated here.
DUIVMSharedFolders::~DUIVMSharedFolders()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    StopObservingVM();
    invalidateTrackableProxy();
}

// Reached both when the VM reports "destroyed" and from the destructor. The flag makes the second
// call do nothing, so an observer is not removed twice.
void DUIVMSharedFolders::StopObservingVM()
{
    if (mObservingVM) {
        mObservingVM = false;
        mFactory->removeObserver(this, "powerState");
        mFactory->removeObserver(this, "destroyed");
    }
}

DUITrackableProxy *DUIVMSharedFolders::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIVMSharedFolders::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

NSString *DUIVMSharedFolders::key()
{
    return StringOrEmpty("duiSharedFolders");
}

NSString *DUIVMSharedFolders::name()
{
    return StringOrEmpty("Shared Folders");
}

NSString *DUIVMSharedFolders::objectType()
{
    return StringOrEmpty("sharedFolders");
}

NSString *DUIVMSharedFolders::imageName()
{
    return StringOrEmpty("sharedFolder");
}

NSString *DUIVMSharedFolders::statusBarImageName()
{
    return StringOrEmpty("statusbar-sharedfolder");
}

bool DUIVMSharedFolders::isEditableProperty(const std::string &key)
{
    return key == "connected" || key == "alwaysConnected" || key == "startConnected" ||
           key == "sharedFoldersDiscoverable";
}

// Change announces only the switch's own key. These dependencies pass the news on, so that an
// observer of "connected" hears of a change to "sharedFoldersEnabled", and one of "startConnected"
// of a change to "sharedFoldersEnableAtPowerOn".
std::vector<std::string> DUIVMSharedFolders::keyPathsForValuesAffectingValueForKey(
    const std::string &key) const
{
    if (key == "connected") {
        return {"sharedFoldersEnabled"};
    }
    if (key == "startConnected") {
        return {"sharedFoldersEnableAtPowerOn"};
    }
    return DUIVMItem::keyPathsForValuesAffectingValueForKey(key);
}

// The collection

bool DUIVMSharedFolders::respondsToSelector(SEL sel) const
{
    std::string name = sel_getName(sel);
    return (name.find(':') == std::string::npos && mFolders.count(name) != 0) ||
           DUIVMItem::respondsToSelector(sel);
}

void DUIVMSharedFolders::forwardInvocation(NSInvocation &invocation)
{
    std::string name = sel_getName(invocation.selector());
    auto found = name.find(':') == std::string::npos ? mFolders.find(name) : mFolders.end();
    if (found == mFolders.end()) {
        DUIVMItem::forwardInvocation(invocation);
        return;
    }
    invocation.setReturnValue(NSArgument::Object(found->second.get()));
}

// Looks the folder up by its exact key, case included, and gives null for an unknown one. The list
// keeps ownership of the folder it returns.
DUIVMSharedFolderProxy *DUIVMSharedFolders::sharedFolderForKey(NSString *key) const
{
    auto found = mFolders.find(Text(key));
    return found != mFolders.end() ? found->second.get() : nullptr;
}

DUIVMSharedFolderProxy *DUIVMSharedFolders::sharedFolderAtIndex(CFIndex index) const
{
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    // Relies on mFolders having an entry for each sorted key; at() would throw if the two had
    // drifted apart.
    return mFolders.at(mSortedKeys[(size_t)index]).get();
}

NSArray *DUIVMSharedFolders::allKeys() const
{
    NSMutableArray *keys = NSMutableArray::array();
    for (const std::string &key : mSortedKeys) {
        keys->addObject(StringOrEmpty(key));
    }
    return keys;
}

NSArray *DUIVMSharedFolders::allValues() const
{
    NSMutableArray *values = NSMutableArray::array();
    for (DUIVMSharedFolderProxy *folder : objectEnumerator()) {
        values->addObject(folder);
    }
    return values;
}

std::vector<DUIVMSharedFolderProxy *> DUIVMSharedFolders::objectEnumerator() const
{
    std::vector<DUIVMSharedFolderProxy *> folders;
    for (const std::string &key : mSortedKeys) {
        folders.push_back(mFolders.at(key).get());
    }
    return folders;
}

// Searches by key and not by pointer, so another proxy with the same key yields the same position.
// A null or unlisted folder gives -1.
CFIndex DUIVMSharedFolders::indexOfObject(DUIVMSharedFolderProxy *folder) const
{
    if (folder == nullptr) {
        return -1;
    }
    auto found = std::find(mSortedKeys.begin(), mSortedKeys.end(), Text(folder->key()));
    return found != mSortedKeys.end() ? found - mSortedKeys.begin() : -1;
}

std::vector<DUIVMSharedFolderProxy *> DUIVMSharedFolders::customSharedFolders() const
{
    std::vector<DUIVMSharedFolderProxy *> custom;
    for (DUIVMSharedFolderProxy *folder : objectEnumerator()) {
        if (!folder->hasTag(kAutoTag)) {
            custom.push_back(folder);
        }
    }
    return custom;
}

std::vector<DUIVMSharedFolderProxy *> DUIVMSharedFolders::automaticSharedFolders() const
{
    std::vector<DUIVMSharedFolderProxy *> automatic;
    for (DUIVMSharedFolderProxy *folder : objectEnumerator()) {
        if (folder->hasTag(kAutoTag)) {
            automatic.push_back(folder);
        }
    }
    return automatic;
}

// The index counts custom folders only and differs from that of sharedFolderAtIndex. With sorted
// keys A (automatic), B and C, custom index 0 is B. The filtered list is rebuilt on each call, so
// an index holds only until the folders change.
DUIVMSharedFolderProxy *DUIVMSharedFolders::customSharedFolderAtIndex(CFIndex index) const
{
    std::vector<DUIVMSharedFolderProxy *> custom = customSharedFolders();
    return index >= 0 && index < (CFIndex)custom.size() ? custom[(size_t)index] : nullptr;
}

DUIVMSharedFolderProxy *DUIVMSharedFolders::automaticSharedFolderAtIndex(CFIndex index) const
{
    std::vector<DUIVMSharedFolderProxy *> automatic = automaticSharedFolders();
    return index >= 0 && index < (CFIndex)automatic.size() ? automatic[(size_t)index] : nullptr;
}

// Compares paths as text after expanding the tilde and follows no links. Automatic folders are not
// searched, so a path that is shared only through a user-folder mapping gives null, and adding it
// creates a separate custom folder.
DUIVMSharedFolderProxy *DUIVMSharedFolders::customSharedFolderForPath(NSString *path) const
{
    std::string wanted = DUIExpandTildeInPath(Text(path));
    for (DUIVMSharedFolderProxy *folder : customSharedFolders()) {
        if (Text(folder->absolutePath()) == wanted) {
            return folder;
        }
    }
    return nullptr;
}

// The switches

template <typename T>
void DUIVMSharedFolders::Change(T &field, const T &value, const char *key)
{
    willChangeValueForKey(key);
    field = value;
    didChangeValueForKey(key);
}

// Like the two setters after it, changes only the cached switch and marks the list dirty. Nothing
// reaches the VM or its settings until commitWithTarget; a ReloadSwitches before that drops the
// change.
void DUIVMSharedFolders::setSharedFoldersEnabled(bool on)
{
    Change(mEnabled, on, "sharedFoldersEnabled");
    Change(mDirty, true, "dirty");
}

void DUIVMSharedFolders::setSharedFoldersEnableAtPowerOn(bool on)
{
    Change(mEnableAtPowerOn, on, "sharedFoldersEnableAtPowerOn");
    Change(mDirty, true, "dirty");
}

void DUIVMSharedFolders::setSharedFoldersDiscoverable(bool on)
{
    Change(mDiscoverable, on, "sharedFoldersDiscoverable");
    Change(mDirty, true, "dirty");
}

// One switch for the user, backed by two states: a powered-on VM answers with what is in force
// now, any other with what will hold at the next start.
bool DUIVMSharedFolders::alwaysConnected()
{
    bool poweredOn = mFactory != nullptr && mFactory->powerState() == kPoweredOn;
    return poweredOn ? isConnected() : startConnected();
}

void DUIVMSharedFolders::setAlwaysConnected(bool on)
{
    setStartConnected(on);
    setSharedFoldersDiscoverable(on);
    // The running state is touched only while the VM is on; otherwise the start setting alone
    // carries the choice, just as the getter reads it.
    if (mFactory != nullptr && mFactory->powerState() == kPoweredOn) {
        setConnected(on);
    }
    DUIVMItemAutocommit(this);
}

// Gives a freshly loaded editable, or null without a factory or when the settings can't be read.
// The caller owns it and must either delete it or hand it to SaveEditable, which gives it away for
// good.
cui::VMEditable *DUIVMSharedFolders::OpenEditable() const
{
    cui::VMEditable *editable = mFactory != nullptr ? mFactory->createEditable() : nullptr;
    if (editable == nullptr) {
        return nullptr;
    }
    try {
        editable->Load();
    } catch (const cui::Error &error) {
        Warning("DUIVMSharedFolders: the settings could not be read: %s\n", error.what());
        delete editable;
        return nullptr;
    }
    return editable;
}

// Replaces the cached switches with the stored and running state and clears the dirty mark, so
// uncommitted switch changes are lost. Without an editable each switch reads as off.
void DUIVMSharedFolders::ReloadSwitches()
{
    std::unique_ptr<cui::VMEditable> editable(OpenEditable());
    bool enabled = false;
    bool atPowerOn = false;
    bool discoverable = false;
    bool canMirror = false;
    if (editable != nullptr) {
        cui::VM *vm = editable->GetVM();
        cui::SharedFolderMgr *sharing = vm != nullptr ? vm->GetSharedFolderMgr() : nullptr;
        // This one comes from the running VM's sharing manager, while the start setting comes from
        // the stored configuration; the two may differ.
        enabled = sharing != nullptr && sharing->IsEnabledAtRunTime();
        atPowerOn = editable->GetSharedFoldersEnabled();
        // Two stored settings make up one switch, and both must be on. commitWithTarget writes
        // them together with the same value.
        discoverable = editable->GetLinkRootShare() && editable->GetMapRootShare();
        // mFactory can't be null here, because OpenEditable returns an editable only when there is
        // a factory.
        canMirror =
            editable->GetGuestOSInfo().mirroredSharedFoldersSupported && !mFactory->isBootCamp();
    }
    Change(mEnabled, enabled, "sharedFoldersEnabled");
    Change(mEnableAtPowerOn, atPowerOn, "sharedFoldersEnableAtPowerOn");
    Change(mDiscoverable, discoverable, "sharedFoldersDiscoverable");
    Change(mCanMirror, canMirror, "canMirrorSharedFolders");
    Change(mDirty, false, "dirty");
}

// True means that a save has been started, not that it has succeeded; the selectors report the
// outcome later. False means that nothing was dirty or the settings could not be read, and then
// neither selector is called.
bool DUIVMSharedFolders::commitWithTarget(id target, SEL doneSelector, SEL abortSelector,
                                          NSMutableDictionary *contextInfo)
{
    if (!mDirty) {
        return false;
    }
    cui::VMEditable *editable = OpenEditable();
    if (editable == nullptr) {
        return false;
    }
    // Applies the switch to the VM's run-time sharing before the save. With mEnabled on and
    // mEnableAtPowerOn off the state is "onetimeEnabled"; with mEnabled off it is "disabled"
    // whatever the start setting, which is still written separately below.
    if (dynamic_cast<cui::VMEditableDUDO *>(editable) != nullptr && editable->GetVM() != nullptr) {
        if (cui::SharedFolderMgr *sharing = editable->GetVM()->GetSharedFolderMgr()) {
            sharing->SetEnabledAtRunTime(mEnabled);
        }
        // The save switches the running VM by this state: keep it from undoing the above.
        editable->SetSharedFoldersState(
            mEnabled ? (mEnableAtPowerOn ? "alwaysEnabled" : "onetimeEnabled") : "disabled");
    }
    editable->SetSharedFoldersEnabled(mEnableAtPowerOn);
    editable->SetLinkRootShare(mDiscoverable);
    editable->SetMapRootShare(mDiscoverable);
    SaveEditable(editable, target, doneSelector, abortSelector, contextInfo);
    return true;
}

// Takes over the editable and saves it asynchronously; the caller must not use or delete it
// afterwards. Both outcomes re-read the switches before calling the target, so the target sees
// current values. The slots are tied to the list's trackable, because they hold only a plain
// pointer to the list.
void DUIVMSharedFolders::SaveEditable(cui::VMEditable *editable, id target, SEL doneSelector,
                                      SEL abortSelector, NSMutableDictionary *contextInfo)
{
    auto pending = std::make_shared<PendingSave>(target, contextInfo);
    const sigc::trackable &bound = *trackableProxy()->sigcTrackable();
    auto done = [this, pending, doneSelector] {
        // The slot and what it captured may be released while it is still running. The local
        // copies of the pending data, the list and the selector keep what the remaining lines
        // need, so nothing below should go back to a captured value.
        std::shared_ptr<PendingSave> held = pending;
        const NSHolder<DUIVMSharedFolders> list(this);
        SEL selector = doneSelector;
        list->discard();
        list->ReloadSwitches();
        Perform(held->target(), selector, held->context.get());
    };
    auto aborted = [this, pending, abortSelector](bool, const cui::Error &error) {
        std::shared_ptr<PendingSave> held = pending;
        const NSHolder<DUIVMSharedFolders> list(this);
        SEL selector = abortSelector;
        // Copied at once, because the error is only a reference and the reloads below run before
        // the text is used for the NSError.
        std::string text = error.what();
        Warning("DUIVMSharedFolders: saving the shared folders failed: %s\n", text.c_str());
        list->discard();
        list->ReloadSwitches();
        id target = held->target();
        if (target != nullptr && selector != nullptr && target->respondsToSelector(selector)) {
            NSError *nsError =
                VMErrorWithDescription(StringOrEmpty(text), nullptr, DUIVMDeviceErrorDomain, 1);
            // The error travels in the context dictionary. Without a context the abort selector is
            // still called, with a null argument, and the target learns of the failure but not its
            // reason.
            if (held->context != nullptr) {
                held->context->setAnyObject(nsError, DUICBInfoAbortError);
            }
            target->performSelector(selector, held->context.get());
        }
    };
    editable->SaveAndDelete(sigc::track_obj(aborted, bound), sigc::track_obj(done, bound));
}

// Folders

void DUIVMSharedFolders::Store(DUIVMSharedFolderProxy *folder)
{
    std::string key = Text(folder->key());
    auto held = NSHolder<DUIVMSharedFolderProxy>::Adopt(folder);
    auto found = mFolders.find(key);
    if (found != mFolders.end()) {
        found->second = std::move(held);
        return;
    }
    mFolders[key] = std::move(held);
    mSortedKeys.push_back(key);
}

void DUIVMSharedFolders::Sort()
{
    std::sort(mSortedKeys.begin(), mSortedKeys.end(), KeyLess);
}

// Rebuilds the list from the settings but keeps the proxy object of each folder whose name is
// still there, so pointers held elsewhere stay valid for it. Folders missing from the settings are
// dropped, including new ones not saved yet. If the settings can't be read, the list ends up
// empty. Observers are told in each case.
void DUIVMSharedFolders::reloadCache()
{
    std::map<std::string, NSHolder<DUIVMSharedFolderProxy>> old;
    old.swap(mFolders);
    mSortedKeys.clear();
    if (cui::VMEditable *editable = OpenEditable()) {
        for (const cui::SharedFolder &record : editable->GetSharedFolders()) {
            std::string name = record.guestName.c_str();
            // The first record with a given name wins. Storing a second one would replace a folder
            // already taken over from the old list.
            if (mFolders.count(name) != 0) {
                continue;
            }
            DUIVMSharedFolderProxy *folder = nullptr;
            auto kept = old.find(name);
            if (kept != old.end()) {
                folder = kept->second.leak();  // Store takes it over
                old.erase(kept);
            } else {
                folder = (new DUIVMSharedFolderProxy)
                             ->initWithEditableFactory(
                                 mFactory.get(), DUINSStringFromUtf(record.guestName),
                                 DUINSStringFromUtf(record.hostPath), record.readAccess,
                                 record.writeAccess, record.expiresWithSession, record.enabled);
            }
            Store(folder);
        }
        delete editable;
    }
    // Releases the folders that no record claimed, before the remaining ones re-read their data.
    old.clear();
    for (DUIVMSharedFolderProxy *folder : objectEnumerator()) {
        folder->reloadCachedData();
    }
    Sort();
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIVMSharedFoldersUpdatedNotification, mFactory.get());
}

// Tests against the keys of custom and automatic folders alike, since both share one set of names.
NSString *DUIVMSharedFolders::nextNameWithPrefix(NSString *prefix) const
{
    return StringOrEmpty(UniqueName(Text(prefix), mSortedKeys));
}

// Starts from the name the file manager displays for the folder: if that is "Work" and the key
// "Work" is in use, the result is "Work 2".
NSString *DUIVMSharedFolders::UniqueNameForPath(NSString *path) const
{
    NSString *expanded = StringOrEmpty(DUIExpandTildeInPath(Text(path)));
    return nextNameWithPrefix(NSFileManager::defaultManager()->displayNameAtPath(expanded));
}

// Creates a folder in the list only and posts no notification, leaving that to the caller. It
// starts readable, writable, not bound to the session and disabled, with the home folder as a
// placeholder path, so the caller has to set the real path and enable it. A VM with a shared
// configuration file gets "~/" in place of the expanded home path.
DUIVMSharedFolderProxy *DUIVMSharedFolders::QuietlyAddSharedFolder(NSString *name)
{
    NSString *path = StringOrEmpty(DUIVMHasSharedConfigFile(mFactory.get()) ? "~/" : HomeFolder());
    auto *folder = (new DUIVMSharedFolderProxy)
                       ->initWithEditableFactory(mFactory.get(), nextNameWithPrefix(name), path,
                                                 true, true, false, false);
    folder->setDirty(true);
    // Marks that nothing is stored yet; removeSharedFolder uses this to drop the folder without a
    // save.
    folder->setNew(true);
    Store(folder);
    Sort();
    return folder;
}

// Gives back the existing custom folder, unchanged and without a notification, if the path is
// already shared. Otherwise it adds a new one, switches it on and announces the new list.
DUIVMSharedFolderProxy *DUIVMSharedFolders::addSharedFolder(NSString *path)
{
    if (DUIVMSharedFolderProxy *existing = customSharedFolderForPath(path)) {
        return existing;
    }
    DUIVMSharedFolderProxy *folder = QuietlyAddSharedFolder(UniqueNameForPath(path));
    folder->startAutocommit();
    folder->setPath(path);
    folder->setAlwaysConnected(true);
    folder->endAutocommit();
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIVMSharedFoldersUpdatedNotification, mFactory.get());
    return folder;
}

// Shares the path and turns on whatever else is needed for it to show up in the guest, with one
// commit for everything. A folder that already exists keeps its path and is only connected if it
// is not.
DUIVMSharedFolderProxy *DUIVMSharedFolders::shareFolderAndEnableAtPath(
    NSString *path, id target, SEL doneSelector, SEL abortSelector,
    NSMutableDictionary *contextInfo)
{
    DUIVMSharedFolderProxy *folder = customSharedFolderForPath(path);
    bool added = folder == nullptr;
    if (added) {
        folder = QuietlyAddSharedFolder(UniqueNameForPath(path));
    }
    // Holds back the folder's own commits while several properties change; the explicit commit at
    // the end covers them together.
    folder->setDisableAutocommit(true);
    if (added) {
        folder->setPath(path);
        folder->setAlwaysConnected(true);
    }
    cui::VMEditable *editable = folder->editable();
    if (!folder->isConnected()) {
        folder->setConnected(true);
    }
    if (editable != nullptr && !alwaysConnected()) {
        // The switches are changed directly and not through their setters, so the list is not
        // marked dirty. Their stored values go into the folder's editable, and the folder's commit
        // saves them.
        Change(mEnabled, true, "sharedFoldersEnabled");
        if (cui::VM *vm = editable->GetVM()) {
            if (cui::SharedFolderMgr *sharing = vm->GetSharedFolderMgr()) {
                sharing->SetEnabledAtRunTime(true);
            }
            editable->SetSharedFoldersState("alwaysEnabled");
        }
        Change(mEnableAtPowerOn, true, "sharedFoldersEnableAtPowerOn");
        editable->SetSharedFoldersEnabled(true);
    }
    if (editable != nullptr && !mDiscoverable) {
        Change(mDiscoverable, true, "sharedFoldersDiscoverable");
        editable->SetLinkRootShare(true);
        editable->SetMapRootShare(true);
    }
    NSMutableDictionary *context =
        contextInfo != nullptr ? contextInfo : NSMutableDictionary::dictionary();
    folder->setDisableAutocommit(false);
    // Lets the target's selector find the folder concerned. A new dictionary is made if the caller
    // passed none, so the entry is there in either case.
    context->setAnyObject(folder, kContextTarget);
    folder->commitWithTarget(target, doneSelector, abortSelector, context);
    return folder;
}

// Adds the paths to one editable and saves once. Entries that are no strings, and paths that
// already have a custom folder, are skipped. If the settings can't be read it returns without
// calling a selector. The cached list is not changed here.
void DUIVMSharedFolders::addSharedFolders(NSArray *paths, id target, SEL doneSelector,
                                          SEL abortSelector, NSMutableDictionary *contextInfo)
{
    cui::VMEditable *editable = OpenEditable();
    if (editable == nullptr) {
        return;
    }
    bool abbreviate = DUIVMHasSharedConfigFile(mFactory.get());
    std::vector<std::string> taken = mSortedKeys;
    for (CFIndex i = 0; paths != nullptr && i < paths->count(); i++) {
        auto *path = dynamic_cast<NSString *>(paths->objectAtIndex(i));
        if (path == nullptr || customSharedFolderForPath(path) != nullptr) {
            continue;
        }
        // Read again for each path, so that names given earlier in this loop count as taken. Two
        // folders both displayed as "Photos" thus become "Photos" and "Photos 2".
        for (const cui::SharedFolder &record : editable->GetSharedFolders()) {
            taken.push_back(record.guestName.c_str());
        }
        NSString *expanded = StringOrEmpty(DUIExpandTildeInPath(Text(path)));
        std::string name =
            UniqueName(Text(NSFileManager::defaultManager()->displayNameAtPath(expanded)), taken);
        DUIEditableAddSharedFolder(editable, path, StringOrEmpty(name), true, abbreviate, 0);
    }
    SaveEditable(editable, target, doneSelector, abortSelector, contextInfo);
}

// A stored folder is removed through an editable and a save, and the selectors report the outcome
// later. A new folder exists only in the list, so it is dropped on the spot and doneSelector is
// called before this method returns. A null folder is ignored without a call.
void DUIVMSharedFolders::removeSharedFolder(DUIVMSharedFolderProxy *folder, id target,
                                            SEL doneSelector, SEL abortSelector,
                                            NSMutableDictionary *contextInfo)
{
    if (folder == nullptr) {
        return;
    }
    const NSHolder<DUIVMSharedFolderProxy> kept(folder);  // through its removal from the list
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setAnyObject(folder, kDeviceKey);
    // Sent before anything is removed, so observers can still look the folder up in the list.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIVMSharedFoldersWillRemoveFolderNotification, this, info);
    if (folder->isNew()) {
        // Nothing is stored: drop it and tell the caller it is gone.
        std::string key = Text(folder->key());
        auto found = mFolders.find(key);
        // The pointer is compared as well as the key, so that a different proxy stored under the
        // same key is not removed by mistake.
        if (found != mFolders.end() && found->second == folder) {
            // Moving the holder out first delays the release until both the map and the key list
            // have lost the entry.
            const NSHolder<DUIVMSharedFolderProxy> gone = std::move(found->second);
            mFolders.erase(found);
            mSortedKeys.erase(std::find(mSortedKeys.begin(), mSortedKeys.end(), key));
        }
        folder->discard();
        NSNotificationCenter::defaultCenter()->postNotificationName(
            DUIVMSharedFoldersUpdatedNotification, mFactory.get());
        Perform(target, doneSelector, contextInfo);
        return;
    }
    cui::VMEditable *editable = OpenEditable();
    if (editable != nullptr) {
        editable->RemoveSharedFolder(DUIUtfFromNSString(folder->key()));
        SaveEditable(editable, target, doneSelector, abortSelector, contextInfo);
    }
}

// User-folder mappings

NSString *DUIVMSharedFolders::usabilityTagForUserFolderMappingByKey(int key)
{
    return StringOrEmpty(Mapping(key).usabilityTag);
}

NSString *DUIVMSharedFolders::folderPathForUserFolderMappingByKey(int key)
{
    // Checked here so that an unknown key gives null and does not run into NOT_REACHED in Mapping.
    if (key < 1 || key > 4) {
        return nullptr;
    }
    return StringOrEmpty("~/" + std::string(Mapping(key).folder));
}

bool DUIVMSharedFolders::isExistingUserFolderMapping(int key) const
{
    std::string tag = Mapping(key).usabilityTag;
    for (DUIVMSharedFolderProxy *folder : objectEnumerator()) {
        if (folder->hasTag(tag)) {
            return true;
        }
    }
    return false;
}

// An existing mapping keeps its folder's name. Otherwise the first unused form is taken; in
// English, for music, these are "My Music", "Music" and "Music On My Mac". If all three are in
// use, "Music" is known to be taken and numbering goes on with "Music 2".
NSString *DUIVMSharedFolders::nameForUserFolderMappingByKey(int key) const
{
    const UserFolderMapping &mapping = Mapping(key);
    for (DUIVMSharedFolderProxy *folder : objectEnumerator()) {
        if (folder->hasTag(mapping.usabilityTag)) {
            return folder->name();
        }
    }
    std::string name = Text(DUILocalizedString(mapping.defaultName));
    for (NSString *form :
         {DUILocalizedFormat("@&!*@*@(msg.dui.sharedFolders.ufm.format1)My %s", name.c_str()),
          StringOrEmpty(name),
          DUILocalizedFormat("@&!*@*@(msg.dui.sharedFolders.ufm.format2)%s On My Mac",
                             name.c_str())}) {
        if (mFolders.count(Text(form)) == 0) {
            return form;
        }
    }
    return nextNameWithPrefix(StringOrEmpty(name));
}

// Turning a mapping off removes each folder that carries its tag and clears the mapping in the
// same save. Turning it on reuses the tagged folder or creates one, points it at the user's folder
// and commits it together with the mapping.
void DUIVMSharedFolders::setUserFolderMapping(int key, bool exists, id target, SEL doneSelector,
                                              SEL abortSelector, NSMutableDictionary *contextInfo)
{
    const UserFolderMapping &mapping = Mapping(key);
    utf::string tag(mapping.usabilityTag);
    if (!exists) {
        cui::VMEditable *editable = OpenEditable();
        if (editable == nullptr) {
            return;
        }
        editable->SetSharedFolderMapping(tag, false);
        for (DUIVMSharedFolderProxy *folder : objectEnumerator()) {
            if (folder->hasTag(mapping.usabilityTag)) {
                editable->RemoveSharedFolder(DUIUtfFromNSString(folder->name()));
            }
        }
        SaveEditable(editable, target, doneSelector, abortSelector, contextInfo);
        return;
    }
    NSString *name = nameForUserFolderMappingByKey(key);
    // The name belongs either to the folder already tagged for this mapping or to no folder, so a
    // null result means that one has to be created.
    DUIVMSharedFolderProxy *folder = sharedFolderForKey(name);
    if (folder == nullptr) {
        folder = QuietlyAddSharedFolder(name);
    }
    // Autocommit is switched off globally, not just for this folder, so that the changes below end
    // in a single commit. No path between here and the matching call at the end may return early,
    // or autocommit would stay off.
    DUISetAutocommitDisabled(true);
    folder->addTag(kAutoTag);
    folder->setPath(StringOrEmpty(HomeFolder() + "/" + mapping.folder));
    folder->setName(name);
    folder->addTag(mapping.usabilityTag);
    folder->setConnected(true);
    if (cui::VMEditable *editable = folder->editable()) {
        editable->SetSharedFolderMapping(tag, true);
    }
    folder->commitWithTarget(target, doneSelector, abortSelector, contextInfo);
    DUISetAutocommitDisabled(false);
}

// The open panel

void DUIVMSharedFolders::promptUserToAddSharedFolderWithWindow(NSWindow *window, id target,
                                                               SEL action)
{
    NSOpenPanel *panel = NSOpenPanel::openPanel();
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setCanCreateDirectories(true);
    panel->setPrompt(Text(DUILocalizedString("@&!*@*@(msg.dui.sharedFolders.add)Add")));
    auto *delegate = new SharedFolderPanelDelegate(this, target, action);
    panel->beginSheetForDirectory("", "", {}, window, delegate,
                                  sel_registerName("openPanelDidEnd:returnCode:contextInfo:"),
                                  nullptr);
}

// Share URLs

NSString *DUIVMSharedFolders::urlFromPath(NSString *path, DUIVMSharedFolderProxy *folder) const
{
    if (folder == nullptr) {
        return nullptr;
    }
    std::optional<std::string> url =
        DUIShareURLFromPath(Text(path), Text(folder->key()), Text(folder->absolutePath()));
    return url ? NSString::stringWithUTF8String(url->c_str()) : nullptr;
}

NSString *DUIVMSharedFolders::pathFromShareURL(NSString *url) const
{
    if (url == nullptr) {
        return nullptr;
    }
    std::optional<std::string> path =
        DUIPathFromShareURL(url->UTF8String(), [this](const std::string &name) {
            auto found = mFolders.find(name);
            return found != mFolders.end()
                       ? std::optional<std::string>(Text(found->second->absolutePath()))
                       : std::nullopt;
        });
    return path ? NSString::stringWithUTF8String(path->c_str()) : nullptr;
}

// Picks the shared folder that gives the most access to an existing path, or null when sharing is
// off or no folder fits. Links are resolved on both sides before comparing.
DUIVMSharedFolderProxy *DUIVMSharedFolders::sharedFolderContainingPath(NSString *path)
{
    std::optional<std::string> real = RealPath(Text(path));
    if (!alwaysConnected() || !real) {
        return nullptr;
    }
    DUIVMSharedFolderProxy *best = nullptr;
    int bestAccess = 0;
    for (DUIVMSharedFolderProxy *folder : objectEnumerator()) {
        std::optional<std::string> root = RealPath(Text(folder->absolutePath()));
        if (!folder->alwaysConnected() || !root || !DUIPathIsInsideFolder(*real, *root)) {
            continue;
        }
        // Counts 1 for reading and 1 for writing. Since only a greater value replaces the best,
        // starting at 0, a folder with neither is never chosen, and among equals the first in
        // sorted order stays. For a path inside both a read-only and a read-write share, the
        // latter wins with 2 against 1, however deeply the shares are nested.
        int access = (folder->readable() ? 1 : 0) + (folder->writable() ? 1 : 0);
        if (access > bestAccess) {
            best = folder;
            bestAccess = access;
        }
    }
    return best;
}

// Observed

void DUIVMSharedFolders::sharedFolderKeyWillChange(NSNotification *notification)
{
    NSDictionary *info = notification != nullptr ? notification->userInfo() : nullptr;
    if (info == nullptr) {
        return;
    }
    std::string oldKey =
        Text(dynamic_cast<NSString *>(info->objectForKey(DUIVMSharedFolderOldKey)));
    std::string newKey =
        Text(dynamic_cast<NSString *>(info->objectForKey(DUIVMSharedFolderNewKey)));
    auto found = mFolders.find(oldKey);
    if (found == mFolders.end() || newKey.empty() || mFolders.count(newKey) != 0) {
        return;
    }
    // The holder is moved out before the entry is erased; erasing first would release the folder.
    NSHolder<DUIVMSharedFolderProxy> folder = std::move(found->second);
    mFolders.erase(found);
    mFolders[newKey] = std::move(folder);
    // Swaps the key in place and then sorts, as the new name may belong elsewhere in the order.
    std::replace(mSortedKeys.begin(), mSortedKeys.end(), oldKey, newKey);
    Sort();
}

void DUIVMSharedFolders::invalidateSharedFolders(NSNotification *)
{
    reloadCache();
}

void DUIVMSharedFolders::observeValueForKeyPath(const std::string &keyPath, id)
{
    if (keyPath == "destroyed") {
        // The VM goes: stop observing it while it still answers.
        StopObservingVM();
        return;
    }
    // What is in force at run time depends on the power state, so the switches are read again, but
    // only while the factory reports a valid adaptation.
    if (keyPath == "powerState" && mFactory != nullptr && mFactory->adaptationIsValid()) {
        ReloadSwitches();
    }
}
