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
class KXVMSettingsEditor;
class NSNotification;
class NSString;
class NSView;

// Every category provides these; "status" and "warnings" are key-value observable.
class KXVMSettingsCategory : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    virtual std::string categoryType() const = 0;
    virtual std::string name() = 0;
    // An image name for the browser button.
    virtual std::string icon() = 0;
    virtual std::string status() = 0;
    // Nil without warnings.
    virtual NSString *warnings() { return nullptr; }
    DUIVM *vm() const;
    DUIDocument *document() const { return document_; }
    // The settings window's controller, or nil outside it; retained.
    id settingsController() const { return settingsController_; }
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
    ~KXVMSettingsCategory() override;

private:
    DUIDocument *document_ = nullptr;
    id settingsController_ = nullptr;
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

    DUIVMItem *vmItem() const { return vmItem_; }
    KXVMSettingsEditor *settingsEditor() const { return settingsEditor_; }
    // The first device of the VM's list the category matches, or nil; a change announces
    // "status" and reaches the editor.
    virtual void updateVMItem();
    void onVMItemUpdated(NSNotification *notification);

    NSString *warnings() override { return warnings_; }
    NSView *view() override;
    void canCloseViewWithDelegate(id delegate, SEL shouldCloseSelector, void *contextInfo) override;
    void closeView() override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~KXVMSettingsCategoryBaseSingle() override;
    void setVmItem(DUIVMItem *item);

private:
    void setWarnings(NSString *warnings);

    KXVMSettingsEditor *settingsEditor_ = nullptr;  // retained, made by the first view
    DUIVMItem *vmItem_ = nullptr;                   // retained
    NSString *warnings_ = nullptr;                  // retained, the item's "warnings"
};
