/*
 * Translates a folder path written with its display name back to the real path, and copies a
 * template to a place where nothing exists yet. Paths are compared as text after normalising.
 */
#include "vmFoundationAdditions.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

const char *const vmFoundationPathToUsePathKey = "vmFoundationPathToUsePathKey";

namespace {

std::string Normal(const std::string &path)
{
    // Works on the text alone, without following links: "/a/b/../c/" becomes "/a/c". The loop
    // stops at one character so that "/" survives.
    std::string normal = fs::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

}  // namespace

NSDictionary *NSFileManagerVMFoundationAdditions::pathToUseAndDisplayForCurrentPath(
    NSString *currentPath, NSString *localizedFolderPath, NSString *localizedFolderDisplayName)
{
    NSMutableDictionary *answer = NSMutableDictionary::dictionary();
    if (currentPath == nullptr) {
        return answer;
    }
    NSString *toUse = currentPath;
    if (localizedFolderPath != nullptr && localizedFolderDisplayName != nullptr) {
        std::string localized = Normal(localizedFolderPath->UTF8String());
        // Puts the display name in place of the last component: "/a/Docs" shown as "Papers" gives
        // "/a/Papers", and a current path equal to that is answered with "/a/Docs".
        std::string byDisplayName = Normal(fs::path(localized).parent_path().string() + "/" +
                                           localizedFolderDisplayName->UTF8String());
        if (Normal(currentPath->UTF8String()) == byDisplayName) {
            toUse = NSString::stringWithUTF8String(localized.c_str());
        }
    }
    answer->setObject(toUse, vmFoundationPathToUsePathKey);
    return answer;
}

bool NSFileManagerVMFoundationAdditions::copyLocalizedPath(NSFileManager *manager,
                                                           NSString *templatePath, NSString *toPath)
{
    if (templatePath == nullptr || toPath == nullptr || manager->fileExistsAtPath(toPath)) {
        return false;
    }
    std::error_code error;
    // Links are copied as links, and the error code makes a failure return false where the other
    // overload would throw.
    fs::copy(templatePath->UTF8String(), toPath->UTF8String(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    return !error;
}
