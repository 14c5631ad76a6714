// The settings window's overview page (category "BROWSER"): the VM's information view from
// the library on top and, below it, two columns of buttons, one per settings category, each
// with the category's icon, name and a line of live status. A click opens that category
// through the settings controller. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "appKitCell.h"
#include "appKitView.h"
#include "kxVMSettingsCategory.h"

class KXLibraryEntryViewController;
class NSAttributedString;
class NSButton;

// The list's background: a faint fill and the lines at its left edge and between the
// columns.
class KXCategoryListBackgroundView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    void drawRect(NSRect dirtyRect) override;
};

// One category's button: icon, name (wrapped at its first line break when too wide) and
// status; redrawn when the category's status changes.
class KXVMSettingsBrowserButtonCell : public NSButtonCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static constexpr CGFloat kIconSize = 32;

    // Retained and observed; its name becomes the title.
    void setSettingsCategory(KXVMSettingsCategory *category);
    KXVMSettingsCategory *settingsCategory() const { return settingsCategory_.get(); }
    // The text's width in a frame of width w: w less the icon, the gap and the margin.
    static CGFloat textWidthForFrameWidth(CGFloat width) { return width - 32 - 8 - 12; }
    // Title (in two lines when it needs them) and status; empty without a category.
    std::vector<NSAttributedString *> attributedStringsForWidth(CGFloat width) const;
    CGFloat preferredHeightForWidth(CGFloat width) const;

    void drawWithFrame(NSRect frame, NSView *view) override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~KXVMSettingsBrowserButtonCell() override;

private:
    NSHolder<KXVMSettingsCategory> settingsCategory_;  // observed
};

class KXVMSettingsBrowserPane : public KXVMSettingsCategory {
public:
    KXVMSettingsBrowserPane();  // out of line: the holders' types are complete there
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kNibName[];
    // The grid's slots, column by column; "" is the empty slot.
    static const std::vector<std::vector<std::string>> &buttonGrid();
    // The factory the category list knows it by.
    static KXVMSettingsCategory *create(DUIDocument *document, id settingsController);

    KXVMSettingsBrowserPane *initWithDocument(DUIDocument *document, id settingsController);

    std::string categoryType() const override { return KXVMSettingsCategoryBrowser; }
    std::string name() override;
    // Never asked of the browser.
    std::string icon() override { return std::string(); }
    std::string status() override { return std::string(); }
    NSView *view() override;
    void canCloseViewWithDelegate(id delegate, SEL shouldCloseSelector, void *contextInfo) override;
    void closeCategory() override {}
    void closeView() override;

    // The interface file's outlets.
    void setOutlets(NSView *browserView, NSView *categoryListBox, NSView *infoViewPlaceholder);
    NSView *categoryListBox() const { return categoryListBox_; }
    // The buttons, column by column.
    const std::vector<NSButton *> &buttons() const { return buttons_; }
    void onCategoryButtonClicked(id sender);

private:
    ~KXVMSettingsBrowserPane() override;
    void awakeFromNib();
    NSButton *makeCategoryButton(const std::string &type, CGFloat width);

    NSView *browserView_ = nullptr;          // a top-level object of the interface file
    NSView *categoryListBox_ = nullptr;      // outlet
    NSView *infoViewPlaceholder_ = nullptr;  // outlet
    std::vector<id> nibObjects_;
    NSHolder<KXLibraryEntryViewController> infoViewController_;
    std::vector<NSHolder<KXVMSettingsCategory>> categories_;
    std::vector<NSButton *> buttons_;                             // owned by the list box
};
