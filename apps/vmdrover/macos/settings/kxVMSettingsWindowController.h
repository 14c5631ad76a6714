// The settings window of one VM document: it shows one settings category at a time (the
// browser or one category's editor view) with a warning band above it while the category
// has warnings, changes category only when the shown one agrees to close, adds devices from
// its Add Hardware menu and lets the shown category settle its edits before the document
// closes the window. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "appKitToolbar.h"
#include "duiDocumentWindowController.h"

class DUIVMItem;
class KXVMSettingsCategory;
class NSImageView;
class NSMenu;
class NSMenuItem;
class NSTextField;
class NSView;

class KXVMSettingsWindowController : public DUIDocumentWindowController, public NSToolbarDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Each shows the document's settings window and makes it key: with a category type that
    // category, with a device the category that edits it, else the browser when the window
    // is key or hidden. While a sheet is up the window only comes forward.
    static KXVMSettingsWindowController *showSettingsWindowForDocument(DUIDocument *document);
    static KXVMSettingsWindowController *showSettingsWindowForDocument(DUIDocument *document,
                                                                       DUIVMItem *device);
    static KXVMSettingsWindowController *showSettingsWindowForDocument(DUIDocument *document,
                                                                       const std::string &category);
    // The transformers the editors' bindings name; run once by the first window.
    static void initialize();

    std::string classWindowNibName() const override { return "kxVMSettings"; }
    NSString *windowTitleSuffix() const override;
    void windowDidLoad() override;

    // With force NO the shown category is asked first and may keep the window.
    void showSettingsCategory(const std::string &type, bool force);
    NSMenu *addDevicesMenu() const { return addDevicesMenu_.get(); }
    KXVMSettingsCategory *currentCategory() const { return currentCategory_.get(); }
    NSView *warningView() const { return warningView_.get(); }
    void onAddDevice(id sender);
    void onShowAll(id sender);
    // Opens the sharing category and, once it is shown, has it add a folder.
    void onAddSharedFolder(id sender);
    bool validateMenuItem(NSMenuItem *item);
    // The shown category's answer for a text control, or nil.
    id windowWillReturnFieldEditor(id object);
    void canCloseWindowControllerWithDelegate(id delegate, SEL shouldCloseSelector,
                                              void *contextInfo) override;
    void windowWillClose(NSNotification *notification);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    // The toolbar: "Show All" and the Add Hardware menu button.
    static const char kToolbarIdentifier[];
    static const char kShowAllItemIdentifier[];
    static const char kAddDeviceItemIdentifier[];
    std::vector<std::string> toolbarAllowedItemIdentifiers(NSToolbar *toolbar) override;
    std::vector<std::string> toolbarDefaultItemIdentifiers(NSToolbar *toolbar) override;
    NSToolbarItem *toolbarItemForItemIdentifier(NSToolbar *toolbar, const std::string &identifier,
                                                bool willBeInserted) override;

    // The can-close answers of the shown category.
    void onSettingsCategoryShouldClose(bool shouldClose, void *context);
    void onSettingsCategoryShouldCloseForDocumentClose(bool shouldClose, void *context);
    void onSettingsCategoryShouldCloseForAddDevice(bool shouldClose, void *context);

protected:
    ~KXVMSettingsWindowController() override;

private:
    static KXVMSettingsWindowController *showSettingsWindow(DUIDocument *document,
                                                            DUIVMItem *device,
                                                            const std::string *category);
    void showSettingsCategory(const std::string &type, DUIVMItem *item, bool animate);
    void performChangeCategory(const std::string &type, DUIVMItem *item, bool animate);
    void setCurrentCategory(KXVMSettingsCategory *category);
    void selectEditedItem(DUIVMItem *item);
    void updateViewLayout(bool animate);
    void createToolbar();

    NSHolder<NSMenu> addDevicesMenu_;
    NSHolder<NSView> warningView_;
    NSTextField *warningTextField_ = nullptr;          // in the band
    NSImageView *warningImageView_ = nullptr;          // in the band
    NSHolder<KXVMSettingsCategory> currentCategory_;   // observed
};
