// The "Sharing" category: the VM's shared folders, a folder list that takes dropped folders,
// and four switches that map the guest user's Desktop, Documents, Music and Pictures folders
// to the host user's. Each change is applied at once, one at a time: while one is applied the
// controls are disabled and further edits are ignored. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "duiTrackableProxy.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsTransactionHelper.h"

class DUIVMSharedFolderProxy;
class DUIVMSharedFolders;
class NSButton;
class NSCell;
class NSMutableDictionary;
class NSPasteboard;
class NSTableColumn;
class NSTableView;
class NSTextView;

// The user folders a switch maps, by the shared-folder list's kind.
enum KXVMUserFolderKind : int {
    KXVMUserFolderDesktop = 1,
    KXVMUserFolderDocuments = 2,
    KXVMUserFolderMusic = 3,
    KXVMUserFolderPictures = 4,
};

class KXVMSettingsCategorySharing : public KXVMSettingsCategory,
                                    public KXVMSettingsTransactionHelperDelegate,
                                    public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kNibName[];
    static const char kType[];  // "SHARING"
    // The framework's factory.
    static KXVMSettingsCategory *create(DUIDocument *document, id settingsController);

    // Retains the document (not the controller) and follows the VM's shared folders.
    KXVMSettingsCategorySharing *initWithDocument(DUIDocument *document);

    std::string categoryType() const override { return kType; }
    std::string name() override;
    std::string icon() override { return "settings-category-sharing"; }
    std::string status() override;
    NSString *warnings() override { return nullptr; }
    NSView *view() override;
    void selectEditedItem(DUIVMItem *item) override;
    // YES at once unless a change is being applied.
    void canCloseViewWithDelegate(id delegate, SEL shouldCloseSelector, void *contextInfo) override;
    void closeView() override;

    DUIVMSharedFolders *sharedFolders() const { return sharedFolders_.get(); }
    bool isCommitPending() const { return commitPending_; }

    // The switches' keys.
    bool isUserFolderMappingExisting(int kind) const;
    void setUserFolderMapping(int kind, bool exists);
    // The switches' action: each switch's tag is its kind.
    void onUserFolderSwitch(id sender);

    // The interface file's outlets and actions.
    void setSharingView(NSView *view) { sharingView_ = view; }
    void setAddButton(NSButton *button) { addButton_ = button; }
    void setRemoveButton(NSButton *button) { removeButton_ = button; }
    void setSharedFoldersTableView(NSTableView *table) { sharedFoldersTableView_ = table; }
    void addUserFolderSwitch(NSButton *button) { userFolderSwitches_.push_back(button); }
    NSButton *addButton() const { return addButton_; }
    NSButton *removeButton() const { return removeButton_; }
    NSTableView *sharedFoldersTableView() const { return sharedFoldersTableView_; }
    // The switch of the kind, nil without the view.
    NSButton *userFolderSwitch(int kind) const;
    void onAddSharedFolder(id sender);
    void onRemoveSharedFolder(id sender);

    // The table's data source and delegate.
    long numberOfRowsInTableView(NSTableView *table);
    id objectValueForTableColumn(NSTableColumn *column, long row);
    void tableViewSelectionDidChange();
    // Cells are enabled while sharing is on; the path cell shows the folder's icon at 16 x 16
    // points, its tool tip the absolute path.
    void willDisplayCell(NSCell *cell, NSTableColumn *column, long row);
    NSString *toolTipForCell(NSTableColumn *column, long row);
    // A drop between rows of file names, only folders among those that exist, while sharing
    // is on: the copy operation; else none.
    int validateDrop(NSPasteboard *pasteboard, long row, int dropOperation);
    bool acceptDrop(NSPasteboard *pasteboard, long row, int dropOperation);
    // A cell edit of the row's folder by the column, applied at once; ignored while the table
    // reloads or a change is applied.
    void setObjectValue(id value, NSTableColumn *column, long row);
    // Whether the text may end the edit of the row's name: it must pass the folder's
    // validation, and no other edit of the folder may be pending.
    bool nameShouldEndEditing(long row, NSString *text);
    // The table's question when an edit ends: the name column's text as above; any other
    // column's edit may end.
    bool textShouldEndEditing(NSTableView *table, NSTextView *editor);

    // The cell edits' helper delegate.
    id transactionHelperDelegateObject() override { return this; }
    NSView *viewForTransactionHelper(KXVMSettingsTransactionHelper *) override
    {
        return sharingView_;
    }
    DUIDocument *documentForTransactionHelper(KXVMSettingsTransactionHelper *) override
    {
        return document();
    }
    void onValidateAndApplyDone(int code, KXVMSettingsTransactionHelper *helper) override;

    void onSharedFoldersUpdated(NSNotification *notification);
    void chooseSharedFolderDidEnd(DUIVMSharedFolderProxy *folder);
    void onCommitDone(NSMutableDictionary *info);
    void onCommitAbort(NSMutableDictionary *info);

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~KXVMSettingsCategorySharing() override;

private:
    void updateSharedFolders();
    void updateButtons();
    void setSharedFolders(DUIVMSharedFolders *folders);
    void setCommitPending(bool pending);
    void discardChanges(DUIVMItem *item);
    NSMutableDictionary *commitContext();
    bool sharingIsOn();
    void closeNib();

    NSView *sharingView_ = nullptr;                  // outlet
    NSButton *addButton_ = nullptr;                  // outlet
    NSButton *removeButton_ = nullptr;               // outlet
    NSTableView *sharedFoldersTableView_ = nullptr;  // outlet
    std::vector<NSButton *> userFolderSwitches_;     // outlets
    std::vector<id> topLevelObjects_;
    bool viewLoaded_ = false;
    NSHolder<DUIVMSharedFolders> sharedFolders_;
    bool reloadingData_ = false;
    bool commitPending_ = false;
    DUITrackableProxySlot trackableProxyImpl_;
    NSHolder<KXVMSettingsTransactionHelper> cellHelper_;  // while a cell edit applies
};
