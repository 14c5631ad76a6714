// The observable list of a VM's shared folders, keyed and ordered by folder name, and the
// switches that turn sharing on and off. Besides reading and editing the folders it shares a
// chosen or dropped folder, removes one, mirrors the user's Desktop, Documents, Music and
// Pictures folders into the guest, and translates between host paths and share URLs. The list
// is rebuilt from the stored configuration whenever it changes; folders never saved drop out.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "duiVMItem.h"
#include "duiVMSharedFolderProxy.h"

class NSNotification;
class NSWindow;

namespace cui {
class VMEditable;
}

extern const char DUIVMSharedFoldersWillRemoveFolderNotification[];

// Share URLs: "x-ombrix-share://" + escaped folder name + "/" + escaped path inside it.
// Whether folder holds path: the same path, or below it by whole components.
bool DUIPathIsInsideFolder(const std::string &path, const std::string &folder);
// The URL of a host path in a folder shared under name at folderPath; nothing when either path
// does not resolve or the path lies outside the folder.
std::optional<std::string> DUIShareURLFromPath(const std::string &path, const std::string &name,
                                               const std::string &folderPath);
// The host path a URL names, resolved, inside the folder that folderOfName gives for its
// name; nothing for another scheme, an unknown folder, a bad escape, a path that does not
// resolve or that leaves its folder ("..", links out).
std::optional<std::string> DUIPathFromShareURL(
    const std::string &url,
    const std::function<std::optional<std::string>(const std::string &name)> &folderOfName);

// Adds a folder record to the editable: readable, writable, not expiring; a mapping key of
// 1 to 4 tags it "auto" and with the mapping's usability tag.
void DUIEditableAddSharedFolder(cui::VMEditable *editable, NSString *path, NSString *name,
                                bool enabled, bool abbreviate, int mappingKey);

class DUIVMSharedFolders : public DUIVMItem, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIVMSharedFolders() = default;
    // Retains the factory, observes it and reads the switches.
    DUIVMSharedFolders *initWithEditableFactory(DUIVM *factory);
    // Reads the folders; the factory sends it once it stored the list.
    void finishInitialization();

    // The item.
    NSString *key() override;
    NSString *name() override;
    NSString *objectType() override;
    NSString *imageName() override;
    NSString *statusBarImageName() override;
    bool isDisconnectable() override { return true; }
    bool isDirty() override { return mDirty; }
    bool validate(NSMutableArray **) override { return true; }
    bool isEditableProperty(const std::string &key) override;
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(
        const std::string &key) const override;

    // The collection, in key order (case-insensitive).
    CFIndex count() const { return (CFIndex)mSortedKeys.size(); }
    DUIVMSharedFolderProxy *sharedFolderForKey(NSString *key) const;
    DUIVMSharedFolderProxy *objectForKey(NSString *key) const { return sharedFolderForKey(key); }
    DUIVMSharedFolderProxy *sharedFolderAtIndex(CFIndex index) const;
    DUIVMSharedFolderProxy *objectAtIndex(CFIndex index) const
    {
        return sharedFolderAtIndex(index);
    }
    NSArray *allKeys() const;
    NSArray *allValues() const;
    std::vector<std::string> keyEnumerator() const { return mSortedKeys; }
    std::vector<DUIVMSharedFolderProxy *> objectEnumerator() const;
    bool containsObject(DUIVMSharedFolderProxy *folder) const { return indexOfObject(folder) >= 0; }
    // -1 when absent.
    CFIndex indexOfObject(DUIVMSharedFolderProxy *folder) const;
    std::vector<DUIVMSharedFolderProxy *> customSharedFolders() const;
    std::vector<DUIVMSharedFolderProxy *> automaticSharedFolders() const;
    // Key-value coding: a folder's key (a name without ":") answers its item.
    bool respondsToSelector(SEL sel) const override;
    void forwardInvocation(NSInvocation &invocation) override;
    CFIndex customCount() const { return (CFIndex)customSharedFolders().size(); }
    CFIndex automaticCount() const { return (CFIndex)automaticSharedFolders().size(); }
    DUIVMSharedFolderProxy *customSharedFolderAtIndex(CFIndex index) const;
    DUIVMSharedFolderProxy *automaticSharedFolderAtIndex(CFIndex index) const;
    DUIVMSharedFolderProxy *customSharedFolderForPath(NSString *path) const;

    // The switches.
    bool sharedFoldersEnabled() const { return mEnabled; }
    bool sharedFoldersEnableAtPowerOn() const { return mEnableAtPowerOn; }
    bool sharedFoldersDiscoverable() const { return mDiscoverable; }
    bool canMirrorSharedFolders() const { return mCanMirror; }
    void setSharedFoldersEnabled(bool on);
    void setSharedFoldersEnableAtPowerOn(bool on);
    void setSharedFoldersDiscoverable(bool on);
    bool isConnected() override { return mEnabled; }
    void setConnected(bool on) { setSharedFoldersEnabled(on); }
    bool startConnected() override { return mEnableAtPowerOn; }
    void setStartConnected(bool on) { setSharedFoldersEnableAtPowerOn(on); }
    bool alwaysConnected() override;
    void setAlwaysConnected(bool on) override;

    // Operations; selectors receive the context information.
    DUIVMSharedFolderProxy *addSharedFolder(NSString *path);
    DUIVMSharedFolderProxy *shareFolderAndEnableAtPath(NSString *path, id target, SEL doneSelector,
                                                       SEL abortSelector,
                                                       NSMutableDictionary *contextInfo);
    void addSharedFolders(NSArray *paths, id target, SEL doneSelector, SEL abortSelector,
                          NSMutableDictionary *contextInfo);
    void removeSharedFolder(DUIVMSharedFolderProxy *folder, id target, SEL doneSelector,
                            SEL abortSelector, NSMutableDictionary *contextInfo);
    // The action receives the new folder, or nil when the panel was cancelled.
    void promptUserToAddSharedFolderWithWindow(NSWindow *window, id target, SEL action);
    void setUserFolderMapping(int key, bool exists, id target, SEL doneSelector, SEL abortSelector,
                              NSMutableDictionary *contextInfo);
    bool isExistingUserFolderMapping(int key) const;
    // Keys 1 to 4; any other key stops the program.
    static NSString *usabilityTagForUserFolderMappingByKey(int key);
    // nil for any key outside 1 to 4.
    static NSString *folderPathForUserFolderMappingByKey(int key);
    NSString *nameForUserFolderMappingByKey(int key) const;
    NSString *nextNameWithPrefix(NSString *prefix) const;

    // Share URLs (as strings).
    NSString *urlFromPath(NSString *path, DUIVMSharedFolderProxy *folder) const;
    NSString *pathFromShareURL(NSString *url) const;
    DUIVMSharedFolderProxy *sharedFolderContainingPath(NSString *path);

    bool commitWithTarget(id target, SEL doneSelector, SEL abortSelector,
                          NSMutableDictionary *contextInfo) override;
    void discard() override { reloadCache(); }
    void reloadCache();

    // Observed.
    void sharedFolderKeyWillChange(NSNotification *notification);
    void invalidateSharedFolders(NSNotification *notification);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~DUIVMSharedFolders() override;

private:
    // A new editable of the VM, loaded; null when none can be had.
    cui::VMEditable *OpenEditable() const;
    void SaveEditable(cui::VMEditable *editable, id target, SEL doneSelector, SEL abortSelector,
                      NSMutableDictionary *contextInfo);
    void ReloadSwitches();
    DUIVMSharedFolderProxy *QuietlyAddSharedFolder(NSString *name);
    NSString *UniqueNameForPath(NSString *path) const;
    void Store(DUIVMSharedFolderProxy *folder);
    void Sort();
    void StopObservingVM();
    template <typename T>
    void Change(T &field, const T &value, const char *key);

    bool mDirty = false;
    std::map<std::string, NSHolder<DUIVMSharedFolderProxy>> mFolders;
    std::vector<std::string> mSortedKeys;
    NSHolder<DUIVM> mFactory;
    bool mEnabled = false;
    bool mEnableAtPowerOn = false;
    bool mDiscoverable = false;
    bool mCanMirror = false;
    bool mObservingVM = false;
    DUITrackableProxySlot trackableProxyImpl;
};
