// The Applications editor: the guest start menu in the menu bar and its shortcut (held by the
// application's start-menu manager, for every VM), the VM's pinned guest applications in the
// user's order (a sheet offers the pinnable ones, rows are reordered by dragging), clearing the
// recently used ones, and whether host and guest files and links open with the other side's
// applications. While a change of the lists or of host-to-guest opening is being carried out,
// other edits of them wait. Main thread only.
#pragma once

#include <set>
#include <string>

#include "appKitWindow.h"
#include "duiTrackableProxy.h"
#include "kxShortcutTextField.h"
#include "kxVMSettingsEditor.h"
#include "kxVMStartMenuShortcutFieldEditor.h"

class DUIGuestAppList;
class DUIGuestAppMgr;
class NSButton;
class NSMutableArray;
class NSNotification;
class NSPasteboard;
class NSTableColumn;
class NSTableView;
class NSTableViewDraggingInfo;
class NSTextField;
class VMStartMenuManager;

class KXVMSettingsEditorApplications : public KXVMSettingsEditor,
                                       public DUITrackable,
                                       public KXShortcutComboBoxDataSource {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The start-menu manager is the application controller's.
    KXVMSettingsEditorApplications *initWithEditedItem(DUIVMItem *item, DUIDocument *document,
                                                       const std::string &editorNibName);
    // Not retained; it outlives the editor.
    VMStartMenuManager *startMenuManager() const { return startMenuManager_; }
    void setStartMenuManager(VMStartMenuManager *manager) { startMenuManager_ = manager; }

    // The interface's keys.
    bool showStartMenu() const;
    void setShowStartMenu(bool on);
    bool startMenuShortcutEnabled() const;
    void setStartMenuShortcutEnabled(bool on);
    bool allowOpenHostToGuest() const;
    // Turning it off waits for the saved answer, then upgrades the proxy applications; a
    // change while one is pending is logged and dropped.
    void setAllowOpenHostToGuest(bool on);
    bool allowOpenGuestToHost() const;
    void setAllowOpenGuestToHost(bool on);
    bool commitPending() const { return commitPending_; }
    void setCommitPending(bool pending);
    id documentDelegate() const;

    // Actions.
    void openURLPreferences(id sender);
    void addPinnedApplication(id sender);
    void removePinnedApplication(id sender);
    void clearRecentApplications(id sender);
    void onShortcutChanged(id sender);
    void appListWindowAdd(id sender);
    void appListWindowCancel(id sender);
    void sheetDidEnd(NSWindow *sheet, int returnCode);

    // Notifications.
    void onPinnedAppsListChanged(NSNotification *notification);
    void onShowStartMenuChanged(NSNotification *notification);
    void onShowStartMenuShortcutChanged(NSNotification *notification);
    void onSetAllowOpenHostToGuestDone(id info);

    // Both tables' data source and delegate: the pinned table shows pinnedAppsArray, the
    // sheet's pinnableAppsArray; a column shows the row's value of its identifier.
    long numberOfRowsInTableView(NSTableView *table) const;
    id objectValueForTableColumn(NSTableView *table, NSTableColumn *column, long row) const;
    void tableViewSelectionDidChange();
    // Drags move pinned rows only: the rows go on the pasteboard, a drop between rows of the
    // pinned table (registered for the rows' type) from the pinned table moves them there and
    // stores the new order.
    bool writeRowsToPasteboard(NSTableView *table, const std::set<long> &rows,
                               NSPasteboard *pasteboard);
    int validateDrop(NSTableView *table, NSTableViewDraggingInfo *info, long row,
                     int dropOperation);
    bool acceptDrop(NSTableView *table, NSTableViewDraggingInfo *info, long row, int dropOperation);

    // The shortcut combo box lists the predefined shortcuts; typing in it goes through the
    // shortcut field editor, made once.
    long numberOfItemsInComboBox(KXKeyboardShortcutComboBox *box) override;
    NSString *comboBox(KXKeyboardShortcutComboBox *box, long index) override;
    id fieldEditorForObject(id object);

    // Outlets.
    NSMutableArray *pinnedAppsArray() const { return pinnedAppsArray_.get(); }
    NSMutableArray *pinnableAppsArray() const { return pinnableAppsArray_.get(); }
    NSTableView *pinnedAppsTableView() const { return pinnedAppsTableView_; }
    NSButton *removePinnedAppButton() const { return removePinnedAppButton_; }
    KXKeyboardShortcutComboBox *shortcutComboBox() const { return shortcutComboBox_; }
    NSButton *allowOpenHostToGuestCheckbox() const { return allowOpenHostToGuestCheckbox_; }
    NSButton *allowOpenGuestToHostCheckbox() const { return allowOpenGuestToHostCheckbox_; }
    NSTextField *allowOpenHostToGuestExampleTextField() const
    {
        return allowOpenHostToGuestExampleTextField_;
    }
    NSWindow *appListWindow() const { return appListWindow_.get(); }
    NSTableView *appListTableView() const { return appListTableView_; }
    NSButton *appListAddButton() const { return appListAddButton_; }
    void setOutlets(NSTableView *pinned, NSButton *removePinned, KXKeyboardShortcutComboBox *combo,
                    NSButton *hostToGuest, NSButton *guestToHost, NSTextField *example,
                    NSWindow *appList, NSTableView *appListTable, NSButton *appListAdd);

    void awakeFromNib() override;
    void closeView() override;
    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~KXVMSettingsEditorApplications() override;

private:
    DUIGuestAppMgr *guestAppMgr() const;
    DUIGuestAppList *guestAppList() const;
    void updateButtons();
    void updatePinnedAppsArray();
    void updatePinnableAppsArray();
    static void addItemsFromArray(NSArray *items, NSMutableArray *array);
    void stopObserving();

    NSHolder<NSMutableArray> pinnedAppsArray_;
    NSHolder<NSMutableArray> pinnableAppsArray_;
    NSTableView *pinnedAppsTableView_ = nullptr;
    NSButton *removePinnedAppButton_ = nullptr;
    KXKeyboardShortcutComboBox *shortcutComboBox_ = nullptr;
    NSHolder<KXVMStartMenuShortcutFieldEditor> fieldEditor_;  // made on first use
    NSButton *allowOpenHostToGuestCheckbox_ = nullptr;
    NSButton *allowOpenGuestToHostCheckbox_ = nullptr;
    NSTextField *allowOpenHostToGuestExampleTextField_ = nullptr;
    NSHolder<NSWindow> appListWindow_;  // a top-level object of its own
    NSTableView *appListTableView_ = nullptr;
    NSButton *appListAddButton_ = nullptr;
    bool commitPending_ = false;
    bool observing_ = false;
    VMStartMenuManager *startMenuManager_ = nullptr;
    DUITrackableProxySlot trackableProxyImpl_;
};
