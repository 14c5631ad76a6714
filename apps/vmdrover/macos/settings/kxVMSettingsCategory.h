// What a settings category is (the view the settings window shows one at a time), the fixed
// ordered list of category types, how an item or a type string finds its category, and the
// base of a category that edits one item of the VM with one editor. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "foundationObject.h"

class DUIDocument;
class DUIVM;
class DUIVMItem;
class DUIVMDeviceProxy;
class KXVMSettingsEditor;
class NSButton;
class NSNotification;
class NSTableColumn;
class NSTableView;
class NSString;
class NSView;

// Every category provides these; "status" and "warnings" are key-value observable.
class KXVMSettingsCategory : public NSObject {
public:
    // Out of line: the holders' types are complete there.
    KXVMSettingsCategory();
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    virtual std::string categoryType() const = 0;
    virtual std::string name() = 0;
    // An image name for the browser button.
    virtual std::string icon() = 0;
    virtual std::string status() = 0;
    // Nil without warnings.
    virtual NSString *warnings() { return warnings_.get(); }
    DUIVM *vm() const;
    DUIDocument *document() const { return document_.get(); }
    // The settings window's controller, or nil outside it; retained.
    id settingsController() const { return settingsController_.get(); }
    // Loaded on first use.
    virtual NSView *view() = 0;
    // Answers (BOOL, void *context) to the delegate's selector, at once or later.
    virtual void canCloseViewWithDelegate(id delegate, SEL shouldCloseSelector,
                                          void *contextInfo) = 0;
    // Tears the view down; the category is not used afterwards.
    virtual void closeView() = 0;
    // Stops the category's notification observations.
    virtual void closeCategory();
    virtual void selectEditedItem(DUIVMItem *) {}
    // A custom field editor for a text control; none by default.
    virtual id fieldEditorForObject(id) { return nullptr; }
    virtual void validateState() {}

protected:
    // Retains both.
    void setUp(DUIDocument *document, id settingsController);
    // A new autoreleased editor of class E on the item's transaction (none without an item),
    // loading the interface file.
    template <class E, class Item = DUIVMItem>
    E *newEditor(Item *item, const std::string &nibName)
    {
        auto *editor = new E;
        editor->initWithEditedItem(item != nullptr ? item->transaction() : nullptr, document(),
                                   nibName);
        return static_cast<E *>(editor->autorelease());
    }
    ~KXVMSettingsCategory() override;
    // Announces "warnings" when the text differs.
    void setWarnings(NSString *warnings);

private:
    NSHolder<DUIDocument> document_;
    NSHolder<NSObject> settingsController_;
    NSHolder<NSString> warnings_;
};

// The category types, in the order that decides which category edits an item.
extern const char KXVMSettingsCategoryBrowser[];       // "BROWSER"
extern const char KXVMSettingsCategoryOtherDevices[];  // "OTHER_DEVICES"

using KXVMSettingsCategoryFactory = KXVMSettingsCategory *(*)(DUIDocument *document,
                                                              id settingsController);
struct KXVMSettingsCategoryClass {
    const char *type;
    // YES when the category edits the item.
    bool (*matchesItem)(id item);
    // Set by the category's module when it registers; null until then.
    KXVMSettingsCategoryFactory create;
};

// The fourteen types in order.
const std::vector<KXVMSettingsCategoryClass> &KXVMSettingsCategoryClasses();
// Gives a listed type its factory; FALSE for a type that is not listed.
bool KXVMSettingsCategoryRegister(const std::string &type, KXVMSettingsCategoryFactory create);
bool KXVMSettingsCategoryIsKnownType(const std::string &type);
// The type of the first category that matches the item: any device item has one
// ("OTHER_DEVICES" takes what no other takes); an item that is none, such as one of another
// process's actions, is logged and gives "BROWSER".
std::string KXVMSettingsCategoryTypeForItem(id item);
// A new category (the caller's) of the type; an unknown type is logged and gives the
// browser. Nil while the type's category has not registered.
KXVMSettingsCategory *KXVMSettingsCategoryCreate(const std::string &type, DUIDocument *document,
                                                 id settingsController);

// A category that edits the first item of the VM it matches, with one editor.
class KXVMSettingsCategoryBaseSingle : public KXVMSettingsCategory {
public:
    KXVMSettingsCategoryBaseSingle();
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Retains both, follows the VM's device list and picks the item.
    KXVMSettingsCategoryBaseSingle *initWithDocument(DUIDocument *document, id settingsController);

    // What a subclass answers.
    virtual bool categoryMatchesItem(id item) const = 0;
    virtual std::string editorNibName() const = 0;
    // The item's key paths whose changes alter the status; none by default.
    virtual std::vector<std::string> statusKeyPathsForVMItem(DUIVMItem *) const { return {}; }
    // A new autoreleased editor; by default a plain one on the item's transaction.
    virtual KXVMSettingsEditor *editorForVMItem(DUIVMItem *item);

    DUIVMItem *vmItem() const { return vmItem_.get(); }
    // The item's warnings, or without an item those of adding a device of the type (a
    // DUIVMDeviceType).
    NSString *warningsOrAddable(int deviceType);
    KXVMSettingsEditor *settingsEditor() const { return settingsEditor_.get(); }
    // The first device of the VM's list the category matches, or nil; a change announces
    // "status" and reaches the editor.
    virtual void updateVMItem();
    void onVMItemUpdated(NSNotification *notification);

    NSView *view() override;
    void canCloseViewWithDelegate(id delegate, SEL shouldCloseSelector, void *contextInfo) override;
    void closeView() override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~KXVMSettingsCategoryBaseSingle() override;
    void setVmItem(DUIVMItem *item);

private:
    NSHolder<KXVMSettingsEditor> settingsEditor_;  // made by the first view
    NSHolder<DUIVMItem> vmItem_;
};

// A category that lists the VM's devices of some kinds in a table, with add and remove
// buttons and the editor of the selected device beside it. The selection moves only when the
// shown editor agrees to close.
class KXVMSettingsCategoryBaseMultiple : public KXVMSettingsCategory {
public:
    KXVMSettingsCategoryBaseMultiple();
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Retains both, follows the VM's device list and the devices' changes.
    KXVMSettingsCategoryBaseMultiple *initWithDocument(DUIDocument *document,
                                                       id settingsController);

    // What a subclass answers.
    virtual bool categoryMatchesItem(id item) const = 0;
    // The device types the add button adds; several give it a menu.
    virtual std::vector<int> supportedDeviceTypes() const = 0;
    // The second line of the device's row.
    virtual std::string statusForVMItem(DUIVMItem *item) = 0;
    // A new autoreleased editor for the device.
    virtual KXVMSettingsEditor *editorForVMItem(DUIVMItem *item) = 0;
    // The item's key paths whose changes alter its row or the status; none by default.
    virtual std::vector<std::string> statusKeyPathsForVMItem(DUIVMItem *) const { return {}; }

    // The matched devices in the device list's order.
    std::vector<DUIVMDeviceProxy *> deviceList() const { return NSHeldObjects(deviceList_); }
    KXVMSettingsEditor *settingsEditor() const { return settingsEditor_.get(); }
    // The key of the selected row's device, or nil.
    NSString *selectedDeviceKey() const;
    // The subclass's status keeps its text here, so a change is announced.
    void setCachedStatus(const std::string &status) { cachedStatus_ = status; }
    const std::string &cachedStatus() const { return cachedStatus_; }

    // Loaded on first use: the table, the buttons and the editor's place.
    NSView *view() override;
    NSTableView *deviceTableView() const { return deviceTableView_; }
    NSButton *addButton() const { return addButton_; }
    NSButton *removeButton() const { return removeButton_; }
    NSView *editorBox() const { return editorBox_; }

    void canCloseViewWithDelegate(id delegate, SEL shouldCloseSelector, void *contextInfo) override;
    void closeView() override;
    // Selects the device's row (once its editor agrees) and shows its editor.
    void selectEditedItem(DUIVMItem *item) override { selectDevice(item); }
    void selectDevice(DUIVMItem *item);

    // The buttons' actions.
    void onAddDevice(id sender);
    void onRemoveDevice(id sender);
    void updateButtons();
    void updateDevice();
    void onDevicesUpdated(NSNotification *notification);
    void onDeviceProxyChanged(NSNotification *notification);

    // The table's data source and delegate.
    long numberOfRowsInTableView(NSTableView *table) const;
    id objectValueForTableColumn(NSTableColumn *column, long row);
    bool selectionShouldChangeInTableView(NSTableView *table);
    void tableViewSelectionDidChange();

    // The can-close answers of the editor and of this category.
    void onEditorShouldCloseForSelectionChange(bool shouldClose, void *context);
    void onSettingsCategoryShouldCloseForAddDevice(bool shouldClose, void *context);

    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~KXVMSettingsCategoryBaseMultiple() override;

private:
    void loadView();
    void awakeFromNib();
    void setDeviceList(std::vector<DUIVMDeviceProxy *> list);
    void setSettingsEditor(KXVMSettingsEditor *editor);
    void changeEditorToMatchSelection();
    void setDeviceTableViewSelection(long row, NSString *previousKey);
    void setPreviousSelection(NSString *key);
    void setDecidingKey(NSString *key);
    long selectedRow() const;
    void announceStatus();

    NSHolder<NSView> deviceListView_;
    NSTableView *deviceTableView_ = nullptr;
    NSView *editorBox_ = nullptr;
    NSButton *addButton_ = nullptr;
    NSButton *removeButton_ = nullptr;
    NSHolder<KXVMSettingsEditor> settingsEditor_;
    std::vector<NSHolder<DUIVMDeviceProxy>> deviceList_;   // each observed
    std::vector<std::vector<std::string>> observedPaths_;  // per listed device
    NSHolder<NSString> previousSelection_;                 // while a change is decided
    NSHolder<NSString> decidingKey_;  // the row the user chose while the editor decides
    std::string cachedStatus_;
    NSHolder<DUIVMItem> warningsItem_;  // the editor's item, observed
    bool observingPowerState_ = false;
};
