// The settings item of one folder a VM shares with its guest: name, host path, access, the
// enabled and expiring flags and the folder's tags, edited through an editable opened on
// demand and stored under the folder's key on commit. Between a rename and its commit the key
// is the stored name and the name the new one; the commit announces the change and moves the
// key. After each commit or discard the item reads the stored folder again and closes.
#pragma once

#include <string>
#include <vector>

#include "duiVMItem.h"

extern const char DUIVMSharedFolderKeyWillChangeNotification[];
extern const char DUIVMSharedFolderOldKey[];
extern const char DUIVMSharedFolderNewKey[];
extern const char *const DUIVMSharedFolderErrorDomain;

// "~" alone or before "/" stands for the home folder.
std::string DUIExpandTildeInPath(const std::string &path);
// The home folder itself or a path below it (by whole components) with "~" in its place.
std::string DUIAbbreviateWithTildeInPath(const std::string &path);
// Whether the VM's configuration file is shared, so its folders are stored as "~" paths.
bool DUIVMHasSharedConfigFile(DUIVM *vm);

class DUIVMSharedFolderProxy : public DUIVMEditingItem {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIVMSharedFolderProxy() = default;
    // The key and the name are both the name; reloads from the configuration at once.
    DUIVMSharedFolderProxy *initWithEditableFactory(DUIVM *factory, NSString *name, NSString *path,
                                                    bool readable, bool writable, bool willExpire,
                                                    bool isConnected);

    NSString *key() override { return mKey.get(); }
    NSString *name() override { return mName.get(); }
    NSString *objectType() override;
    NSString *imageName() override;
    NSString *statusBarImageName() override;
    NSString *path() { return mPath.get(); }
    NSString *absolutePath();
    bool readable() const { return mReadable; }
    bool writable() const { return mWritable; }
    bool willExpire() const { return mWillExpire; }
    const std::vector<std::string> &tagList() const { return mTags; }
    NSArray *tags();
    bool hasTag(const std::string &tag) const;
    bool isConnected() override { return mConnected; }
    bool alwaysConnected() override { return mConnected; }
    bool startConnected() override { return mConnected; }
    bool isDirty() override { return mDirty; }
    bool isNew() override { return mIsNew; }
    bool isDisconnectable() override { return true; }
    bool isRemovable() override { return true; }

    // Each setter marks the item dirty, which opens the editable first.
    void setName(NSString *name);
    void setPath(NSString *path);
    void setReadable(bool on);
    void setWritable(bool on);
    void setWillExpire(bool on);
    void setConnected(bool on);
    void setAlwaysConnected(bool on) override;
    void addTag(const std::string &tag);
    void removeTag(const std::string &tag);
    void setDirty(bool on);
    void setNew(bool on) { mIsNew = on; }

    bool isEditableProperty(const std::string &key) override;
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(
        const std::string &key) const override;
    std::string description() const override;

    bool validate(NSMutableArray **errors) override;
    bool commitWithTarget(id target, SEL doneSelector, SEL abortSelector,
                          NSMutableDictionary *contextInfo) override;
    void discard() override;
    // Reads the folder stored under the key into the item and closes the editable.
    void reloadCachedData();

    void editableDidOpen(cui::VMEditable *editable) override;
    void editableWillCommit(cui::VMEditable *editable) override;
    void editableDidCommit(cui::VMEditable *editable) override;
    void editableFailedCommit(cui::VMEditable *editable, NSError *error) override;
    void editableDidClose() override;

protected:
    ~DUIVMSharedFolderProxy() override;
    ReentranceFlags &reentranceFlags() override;
    const char *commitErrorDomain() const override;

private:
    // Sets a hand-notified key's field between its change notices.
    template <typename T>
    void Change(T &field, const T &value, const char *key);
    void SetString(NSHolder<NSString> &field, NSString *value, const char *key);

    NSHolder<NSString> mName;
    NSHolder<NSString> mKey;
    NSHolder<NSString> mPath;
    std::vector<std::string> mTags;
    bool mDirty = false;
    bool mIsNew = false;
    bool mConnected = true;
    bool mReadable = true;
    bool mWritable = true;
    bool mWillExpire = false;
    bool mCommitPending = false;
    bool mDiscardPending = false;
};
