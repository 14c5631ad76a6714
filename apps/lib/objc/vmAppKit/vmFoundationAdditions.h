// File-manager additions for localised folders: the path to use for one a user names by its
// display name, and copying a folder template.
#pragma once

#include "foundationFileManager.h"

extern const char *const vmFoundationPathToUsePathKey;

struct NSFileManagerVMFoundationAdditions {
    // {"vmFoundationPathToUsePathKey": the path to use}: the localised folder when the current
    // path names it by its display name beside it, else the current path.
    static NSDictionary *pathToUseAndDisplayForCurrentPath(NSString *currentPath,
                                                           NSString *localizedFolderPath,
                                                           NSString *localizedFolderDisplayName);
    // Copies the template folder with everything below it to a path where nothing exists;
    // links are copied as links.
    static bool copyLocalizedPath(NSFileManager *manager, NSString *templatePath, NSString *toPath);
};
