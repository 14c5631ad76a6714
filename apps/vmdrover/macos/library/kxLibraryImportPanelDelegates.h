// The delegates of the import view's open panels: the panel of a Windows installation disc
// (a disc image, or a volume or folder with Windows drivers) and the panel of a moved disk
// file of the source VM (only a file of the missing one's name). Main thread only.
#pragma once

#include <string>

#include "foundationObject.h"

class NSSavePanel;
class NSString;

class KXLibraryForeignVMISODelegate : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    KXLibraryForeignVMISODelegate() = default;

    // The folder itself (not its sub-folders) holds "autorun.inf", in any case.
    static bool hasDrivers(const std::string &path);
    // "iso" or "dmg", in any case.
    static bool isDiskImage(const std::string &extension);
    // Disc images, and folders.
    bool panelShouldShowFilename(NSSavePanel *panel, const std::string &path) const;
    // Disc images, and folders with drivers.
    bool panelIsValidFilename(NSSavePanel *panel, const std::string &path) const;
};

class KXLibraryForeignVMMissingFilesDelegate : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    KXLibraryForeignVMMissingFilesDelegate() = default;

    void setAllowedFilename(NSString *name);
    NSString *allowedFilename() const { return allowedFilename_.get(); }
    // The path's last component is the allowed name, in any case; the name must be set.
    bool panelIsValidFilename(NSSavePanel *panel, const std::string &path) const;

protected:
    ~KXLibraryForeignVMMissingFilesDelegate() override;

private:
    NSHolder<NSString> allowedFilename_;
};
