// The action controller of one open VM document: whether each VM menu action is enabled,
// checked and how it is titled, and the actions themselves (settings, snapshots, removable
// devices, USB devices, network attachment and shared folders). The device an item acts on
// comes from its represented object through the delegate's device menu manager; work that
// needs the application's windows goes to the document's interface delegate, and a delegate
// that handles actions itself (the helper application's) is handed every action first.
#pragma once

#include "duiAction.h"
#include "duiDocument.h"

class DUIVMItem;
class NSOpenPanel;
class VMDeviceMenuManager;

class VMDocumentActionController : public DUIActionController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document is retained, the delegate is not. Returns this.
    VMDocumentActionController *initWithDocument(DUIDocument *document, id uiDelegate);
    DUIDocument *document() const { return document_.get(); }
    id uiDelegate() const { return uiDelegate_; }

    bool enabledStateForAction(DUIAction *action) override;
    int stateForAction(DUIAction *action) override;
    NSString *menuTitleForAction(DUIAction *action) override;
    NSString *descriptionLabelForAction(DUIAction *action) override;

    // The delegate's, when it answers them; else nil.
    id startMenuManager();
    VMDeviceMenuManager *deviceMenuManager();
    // The VM item the sender's represented object names; nil without one.
    DUIVMItem *deviceFromSender(id sender);
    // Hands the action to the delegate's handleAction: when it has one; its answer, else NO.
    bool forwardUIAction(SEL selector, id sender);
    // Connect at power on, and at once while the VM runs; committed in one bracket.
    void setAlwaysConnected(DUIVMItem *device, bool value);

    // Action methods, each taking the sender.
    void showVMSettings(id sender);
    void showDeviceSettings(id sender);
    void showSettingsCategory(id sender);
    void takeSnapshot(id sender);
    void revertToParentSnapshot(id sender);
    void showSnapshots(id sender);
    void showRollback(id sender);
    void toggleRemovableDevice(id sender);
    void toggleUSBDevice(id sender);
    void useNATBackend(id sender);
    void useBridgedBackend(id sender);
    void useCustomZIRizBackend(id sender);
    void useCustomNICBackend(id sender);
    void useHostOnlyBackend(id sender);
    void usePhysicalBackend(id sender);
    void browseForFile(id sender);
    void toggleSharedFoldersEnabled(id sender);
    void showSharedFolderInGuest(id sender);
    void addSharedFolder(id sender);
    // The file chooser's end: a code other than 0 takes the chosen file for the device.
    void browseForFileDidEnd(NSOpenPanel *panel, int returnCode, id contextInfo);

protected:
    ~VMDocumentActionController() override;

private:
    // Unless forwarded, sends the delegate the selector (with the object when given).
    void toDelegate(SEL action, id sender, const char *delegateSelector, id object = nullptr);
    void setNICHostIF(id sender, int hostIF);

    NSHolder<DUIDocument> document_;
    id uiDelegate_ = nullptr;
};
