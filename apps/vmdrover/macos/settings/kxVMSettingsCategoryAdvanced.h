// The "Advanced" category: a tab view with the "Startup Device" and "Other" editors. The
// category's item, and the tab view editor's edited item, are the selected tab's item; leaving
// the category applies that tab's changes without asking. Main thread only.
#pragma once

#include <map>
#include <string>

#include "kxVMSettingsCategory.h"
#include "kxVMSettingsEditorStartupDevice.h"

class NSTabView;
class NSTabViewItem;

// Posted by the tab view editor, as object, when another tab was selected.
extern const char KXVMSettingsSelectedVMItemChanged[];

class KXVMSettingsEditorAdvanced : public KXVMSettingsEditor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The interface file's name; a builder of it is registered on first use.
    static const char kNibName[];
    // A tab's editor for the document, autoreleased; its edited item is the tab's item.
    using TabEditorMaker = KXVMSettingsEditorBaseAdvanced *(*)(DUIDocument *document);

    KXVMSettingsEditorAdvanced *initWithDocument(DUIDocument *document);

    // Adds the tab of the editor made for the document; an editor without an item adds none.
    void addEditorForClass(TabEditorMaker make, DUIDocument *document);
    // The tab's editor, or nil.
    KXVMSettingsEditorBaseAdvanced *editorForIdentifier(const std::string &identifier) const;
    // The item of the selected tab, or nil.
    DUIVMItem *selectedVMItem() const;

    // The interface file's outlet.
    NSTabView *advancedTabView() const { return advancedTabView_; }
    void setAdvancedTabView(NSTabView *view) { advancedTabView_ = view; }
    // The tab view's delegate.
    void tabViewDidSelectTabViewItem(NSTabView *tabView, NSTabViewItem *item);

    bool promptIfDirty() override { return false; }
    void awakeFromNib() override;
    void closeView() override;

protected:
    ~KXVMSettingsEditorAdvanced() override;

private:
    NSTabView *advancedTabView_ = nullptr;                                     // outlet
    std::map<std::string, NSHolder<KXVMSettingsEditorBaseAdvanced>> settingsEditors_;
    std::map<std::string, NSHolder<DUIVMItem>> editedItems_;
};

class KXVMSettingsCategoryAdvanced : public KXVMSettingsCategoryBaseSingle {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kType[];  // "ADVANCED"
    // The framework's factory.
    static KXVMSettingsCategory *create(DUIDocument *document, id settingsController);

    std::string categoryType() const override { return kType; }
    std::string name() override;
    std::string icon() override { return "NSAdvanced"; }
    std::string status() override { return std::string(); }

    bool categoryMatchesItem(id item) const override;
    std::string editorNibName() const override { return KXVMSettingsEditorAdvanced::kNibName; }
    // The tab view editor, with no edited item of its own until the first update.
    KXVMSettingsEditor *editorForVMItem(DUIVMItem *item) override;
    KXVMSettingsEditorAdvanced *advancedEditor() const;
    // On first use also follows the editor's tab changes.
    NSView *view() override;
    // The item is the editor's selected tab's item.
    void updateVMItem() override;

protected:
    ~KXVMSettingsCategoryAdvanced() override;
};
