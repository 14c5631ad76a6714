// The open panel: a sheet that offers files of some types, starting in a folder at a file.
// Whoever answers the presentation picks the file (setFilename) and ends it with 1 (OK) or
// 0 (Cancel).
#pragma once

#include <string>
#include <vector>

#include "appKitWindow.h"

enum : int {
    NSCancelButton = 0,
    NSOKButton = 1,
};

class NSOpenPanel : public NSWindow {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // A new autoreleased panel.
    static NSOpenPanel *openPanel();

    bool treatsFilePackagesAsDirectories() const { return treatsPackagesAsDirectories_; }
    void setTreatsFilePackagesAsDirectories(bool on) { treatsPackagesAsDirectories_ = on; }
    // What may be chosen and the default button's title.
    bool canChooseFiles() const { return canChooseFiles_; }
    void setCanChooseFiles(bool on) { canChooseFiles_ = on; }
    bool canChooseDirectories() const { return canChooseDirectories_; }
    void setCanChooseDirectories(bool on) { canChooseDirectories_ = on; }
    bool canCreateDirectories() const { return canCreateDirectories_; }
    void setCanCreateDirectories(bool on) { canCreateDirectories_ = on; }
    const std::string &prompt() const { return prompt_; }
    void setPrompt(const std::string &prompt) { prompt_ = prompt; }
    // The chosen file's path; empty before a choice.
    const std::string &filename() const { return filename_; }
    void setFilename(const std::string &path) { filename_ = path; }
    // What the sheet was begun with.
    const std::string &directory() const { return directory_; }
    const std::string &startFile() const { return startFile_; }
    const std::vector<std::string> &allowedFileTypes() const { return types_; }

    // The did-end selector receives (panel, return code, context).
    void beginSheetForDirectory(const std::string &directory, const std::string &file,
                                const std::vector<std::string> &types, NSWindow *window,
                                id delegate, SEL didEndSelector, id contextInfo);

private:
    bool treatsPackagesAsDirectories_ = false;
    bool canChooseFiles_ = true;
    bool canChooseDirectories_ = false;
    bool canCreateDirectories_ = false;
    std::string prompt_;
    std::string filename_;
    std::string directory_;
    std::string startFile_;
    std::vector<std::string> types_;
};
