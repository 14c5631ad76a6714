// The SnapWarden settings as a sheet on the snapshot window: the SnapWarden category's editor
// above a bar with "Done", and between them a warning strip while the category has a warning.
// The sheet is as wide as the editor and grows or shrinks with the strip. Main thread only.
#pragma once

#include <string>

#include "appKitControls.h"
#include "appKitDocument.h"
#include "kxVMSettingsCategoryAutosave.h"

class DUIDocument;

// The settings window's SnapWarden category, with the editor laid out for the sheet.
class KXVMSnapshotsSettingsCategoryAutosave : public KXVMSettingsCategoryAutosave {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    std::string editorNibName() const override { return "kxVMSnapshotSettingsEditor"; }

protected:
    ~KXVMSnapshotsSettingsCategoryAutosave() override = default;
};

class KXVMSnapshotSettingsWindowController : public NSWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // A controller for the document, its window begun as a sheet on the window; it keeps
    // itself until the sheet ends.
    static KXVMSnapshotSettingsWindowController *beginSheetModalForWindow(NSWindow *window,
                                                                          DUIDocument *document);
    // Loads "kxVMSnapshotSettingsWindow" and retains the document.
    KXVMSnapshotSettingsWindowController *initWithDocument(DUIDocument *document);
    void windowDidLoad() override;

    // Ends the edit in progress; the sheet ends unless a field refuses to give it up.
    void onDone(id sender);
    void sheetDidEnd(NSWindow *sheet, int returnCode);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    KXVMSettingsCategory *currentCategory() const { return currentCategory_.get(); }
    NSView *buttonsView() const { return buttonsView_; }
    NSView *warningView() const { return warningView_.get(); }
    NSTextField *warningTextField() const { return warningTextField_; }
    NSImageView *warningImageView() const { return warningImageView_; }
    NSButton *doneButton() const { return doneButton_; }

    // The strip's padding over the taller of its text and icon.
    static constexpr CGFloat kWarningPadding = 14;

protected:
    ~KXVMSnapshotSettingsWindowController() override;

private:
    void setCurrentCategory(KXVMSettingsCategory *category);
    void updateViewLayout();

    NSView *buttonsView_ = nullptr;                   // a subview of the window
    NSHolder<KXVMSettingsCategory> currentCategory_;  // observed
    NSHolder<DUIDocument> settingsDocument_;
    NSImageView *warningImageView_ = nullptr;  // a subview of the strip
    NSHolder<NSView> warningView_;             // it leaves the window without a warning
    NSTextField *warningTextField_ = nullptr;  // a subview of the strip
    NSButton *doneButton_ = nullptr;           // a subview of the bar
};
