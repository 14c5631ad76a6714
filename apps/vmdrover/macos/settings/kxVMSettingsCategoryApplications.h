// The "APPLICATIONS" category: how the VM's guest applications meet the host (the start menu,
// pinned applications, opening files and links across), edited by the Applications editor. It
// edits no device. Main thread only.
#pragma once

#include "kxVMSettingsCategory.h"

class NSNotification;
class VMStartMenuManager;

class KXVMSettingsCategoryApplications : public KXVMSettingsCategoryBaseSingle {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kType[];  // "APPLICATIONS"
    // The framework's factory.
    static KXVMSettingsCategory *create(DUIDocument *document, id settingsController);
    // Follows the start-menu manager's show-start-menu changes, announcing "status".
    KXVMSettingsCategoryApplications *initWithDocument(DUIDocument *document,
                                                       id settingsController);

    std::string categoryType() const override { return kType; }
    std::string name() override;
    std::string icon() override { return "prefs-default-apps"; }
    // "Menu enabled" or "Menu disabled".
    std::string status() override;

    bool categoryMatchesItem(id) const override { return false; }
    std::string editorNibName() const override { return "kxVMApplicationsEditorAccessory"; }
    KXVMSettingsEditor *editorForVMItem(DUIVMItem *item) override;
    id fieldEditorForObject(id object) override;
    // NO while the editor carries out a change, else YES, at once.
    void canCloseViewWithDelegate(id delegate, SEL shouldCloseSelector, void *contextInfo) override;
    void closeCategory() override;

    // The application controller's unless set; not retained.
    VMStartMenuManager *startMenuManager() const { return startMenuManager_; }
    void setStartMenuManager(VMStartMenuManager *manager) { startMenuManager_ = manager; }
    void onShowStartMenuChanged(NSNotification *notification);

protected:
    ~KXVMSettingsCategoryApplications() override;

private:
    VMStartMenuManager *startMenuManager_ = nullptr;
    bool observing_ = false;
};
