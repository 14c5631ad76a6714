#include "duiVMFolder.h"

#include <cstdlib>
#include <cstring>

#include "duiResources.h"
#include "foundationFileManager.h"
#include "utilMacos.h"
#include "vmFoundationAdditions.h"

namespace {

const char kLocalizedPrefix[] = ".localized";

}  // namespace

NSString *DUIDefaultVMFolderPath()
{
    char *folder = UtilMacos_GetDefaultVMFolder();
    if (folder == nullptr) {
        return nullptr;
    }
    NSString *path = NSString::stringWithUTF8String(folder);
    free(folder);
    return path;
}

bool DUIEnsureLocalizedVMDirectory(NSString **path)
{
    NSFileManager *files = NSFileManager::defaultManager();
    NSString *defaultFolder = DUIDefaultVMFolderPath();
    NSString *templatePath = DUIResources::pathToLocalizedVMDirectoryTemplate();
    NSString *displayName = files->displayNameAtPath(templatePath);
    NSDictionary *answer = NSFileManagerVMFoundationAdditions::pathToUseAndDisplayForCurrentPath(
        *path, defaultFolder, displayName);
    *path = dynamic_cast<NSString *>(answer->objectForKey(vmFoundationPathToUsePathKey));
    if (*path == nullptr || files->fileExistsAtPath(*path)) {
        return false;
    }
    if (defaultFolder != nullptr && (*path)->isEqual(defaultFolder)) {
        return NSFileManagerVMFoundationAdditions::copyLocalizedPath(files, templatePath, *path);
    }
    return files->createDirectoryAtPath(*path, nullptr);
}

void DUIRemoveDirectoryIfOnlyLocalized(NSString *path)
{
    NSFileManager *files = NSFileManager::defaultManager();
    NSArray *entries = files->directoryContentsAtPath(path);
    if (entries == nullptr) {
        return;
    }
    for (CFIndex i = 0; i < entries->count(); i++) {
        const std::string &name = static_cast<NSString *>(entries->objectAtIndex(i))->UTF8String();
        if (name.compare(0, sizeof kLocalizedPrefix - 1, kLocalizedPrefix) != 0) {
            return;
        }
    }
    files->removeFileAtPath(path, nullptr);
}
