// The save and open panels: sheets that offer files of some types, starting in a folder at a
// file. Whoever answers the presentation picks the file (setFilename, which also makes its
// folder the panel's directory) and ends it with 1 (OK) or 0 (Cancel).
#pragma once

#include <string>
#include <vector>

#include "appKitWindow.h"

enum : int {
    NSCancelButton = 0,
    NSOKButton = 1,
};

class NSSavePanel : public NSWindow {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // A new autoreleased panel.
    static NSSavePanel *savePanel();

    bool treatsFilePackagesAsDirectories() const { return treatsPackagesAsDirectories_; }
    void setTreatsFilePackagesAsDirectories(bool on) { treatsPackagesAsDirectories_ = on; }
    bool canCreateDirectories() const { return canCreateDirectories_; }
    void setCanCreateDirectories(bool on) { canCreateDirectories_ = on; }
    // The default button's title and the text above the files.
    const std::string &prompt() const { return prompt_; }
    void setPrompt(const std::string &prompt) { prompt_ = prompt; }
    const std::string &message() const { return message_; }
    void setMessage(const std::string &message) { message_ = message; }
    // Retained; nil for none.
    NSView *accessoryView() const { return accessoryView_.get(); }
    void setAccessoryView(NSView *view);
    // The panel's delegate (not retained).
    id panelDelegate() const { return panelDelegate_; }
    void setPanelDelegate(id delegate) { panelDelegate_ = delegate; }
    // The chosen file's path; empty before a choice.
    const std::string &filename() const { return filename_; }
    void setFilename(const std::string &path);
    // The user confirms the file at path: the delegate's panel:userEnteredFilename:confirmed:
    // (the panel, the file's name, YES) may refuse it by answering nil, and the panel then
    // stays open. TRUE when the name passes (also without such a delegate).
    bool confirmFilename(const std::string &path);
    // Whether the panel offers the file: the delegate's panel:shouldShowFilename: (the panel,
    // the path) decides; YES without such a delegate.
    bool shouldShowFilename(const std::string &path);
    // The user selects the file: it becomes the chosen one and the delegate hears
    // panelSelectionDidChange: (the panel).
    void selectFilename(const std::string &path);
    // The folder shown: the one begun with, then the chosen file's.
    const std::string &directory() const { return directory_; }
    // The folder to show when the panel runs modally.
    void setDirectory(const std::string &directory) { directory_ = directory; }
    const std::string &startFile() const { return startFile_; }
    // Empty: any.
    const std::vector<std::string> &allowedFileTypes() const { return types_; }
    void setAllowedFileTypes(const std::vector<std::string> &types) { types_ = types; }

    // The did-end selector receives (panel, return code, context).
    void beginSheetForDirectory(const std::string &directory, const std::string &file,
                                NSWindow *window, id delegate, SEL didEndSelector, id contextInfo);

protected:
    ~NSSavePanel() override;

private:
    bool treatsPackagesAsDirectories_ = false;
    bool canCreateDirectories_ = false;
    std::string prompt_;
    std::string message_;
    NSHolder<NSView> accessoryView_;
    id panelDelegate_ = nullptr;
    std::string filename_;
    std::string directory_;
    std::string startFile_;
    std::vector<std::string> types_;
};

class NSOpenPanel : public NSSavePanel {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // A new autoreleased panel.
    static NSOpenPanel *openPanel();

    // What may be chosen.
    bool canChooseFiles() const { return canChooseFiles_; }
    void setCanChooseFiles(bool on) { canChooseFiles_ = on; }
    bool canChooseDirectories() const { return canChooseDirectories_; }
    void setCanChooseDirectories(bool on) { canChooseDirectories_ = on; }

    // Offers the types (empty: any).
    void beginSheetForDirectory(const std::string &directory, const std::string &file,
                                const std::vector<std::string> &types, NSWindow *window,
                                id delegate, SEL didEndSelector, id contextInfo);

private:
    bool canChooseFiles_ = true;
    bool canChooseDirectories_ = false;
};
