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
    std::string filename_;
    std::string directory_;
    std::string startFile_;
    std::vector<std::string> types_;
};
