// The profile manager sheet: adds, duplicates, renames and removes keyboard-and-mouse
// profiles, chooses the default one and gives each VM of the library its profile. Names are
// trimmed and must be neither blank nor another profile's; at least one profile besides the
// Mac profile always remains. Changes are written at once. The controller keeps itself alive
// while its sheet is up. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "appKitDocument.h"
#include "duiKeyboardAndMouseProfiles.h"

class DUIVM;
class NSButton;
class NSMenu;
class NSTableColumn;
class NSTableView;
class NSWindow;
class KXKeyboardProfilesWindowController;

// The sheet's target (not retained): told once when the sheet ends.
class KXKeyboardProfilesSheetTarget {
public:
    virtual void onKeyboardProfilesSheetDone(KXKeyboardProfilesWindowController *sheet,
                                             id contextInfo) = 0;

protected:
    ~KXKeyboardProfilesSheetTarget() = default;
};

class KXKeyboardProfilesWindowController : public NSWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The profiles are the given preferences' (not retained; the shared ones when nil); the
    // VMs are those of the library's open documents, or the given list when set.
    static KXKeyboardProfilesWindowController *beginSheetModalForWindow(
        NSWindow *window, id target, id contextInfo,
        DUIKeyboardAndMousePreferences *preferences = nullptr);

    DUIKeyboardAndMousePreferences *preferences() const;
    // Replaces the library's VMs (for a window without the application's library).
    void setVMList(const std::vector<DUIVM *> &vms);
    std::vector<DUIVM *> vmList() const { return NSHeldObjects(vmList_); }

    void onAdd(id sender);
    void onRemove(id sender);
    void onDuplicate(id sender);
    void onRename(id sender);
    void onMakeDefaultProfile(id sender);
    void onDone(id sender);

    long numberOfRowsInTableView(NSTableView *table);
    id objectValue(NSTableView *table, NSTableColumn *column, long row);
    void setObjectValue(id value, NSTableView *table, NSTableColumn *column, long row);
    // The trimmed name, or nil when it is blank or another profile's.
    NSString *validateAndProcessProfileName(NSString *name);
    bool textShouldEndEditing(const std::string &text);
    bool validateMenuItemAction(SEL action);
    void updateButtons();

    NSTableView *profilesTableView() const { return profilesTableView_; }
    NSTableView *vmTableView() const { return vmTableView_; }
    NSButton *removeButton() const { return removeButton_; }
    NSMenu *profileMenu() const { return profileMenu_.get(); }
    // The row being renamed in the profiles table, -1 for none.
    long editedRow() const;

protected:
    ~KXKeyboardProfilesWindowController() override;

private:
    void buildWindow();
    void updateProfileMenu();
    void reloadVMList();
    void observeVMs(bool on);
    void onProfilesChanged(id notification);
    void onVMListChanged(id notification);
    void sheetDidEnd(NSWindow *sheet, int returnCode);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    DUIKeyboardAndMouseProfile *selectedProfile() const;
    void selectAndRename(DUIKeyboardAndMouseProfile *profile);
    bool endEditing();

    NSTableView *profilesTableView_ = nullptr;
    NSTableView *vmTableView_ = nullptr;
    NSButton *removeButton_ = nullptr;
    NSHolder<NSMenu> profileMenu_;
    std::vector<NSHolder<DUIVM>> vmList_;
    bool fixedVMList_ = false;
    id target_ = nullptr;
    NSHolder<NSObject> contextInfo_;
    DUIKeyboardAndMousePreferences *preferences_ = nullptr;
    std::vector<NSHolder<NSView>> views_;
};
