// The folder in which new VMs go by default, made with its localised name when it is that one.
#pragma once

#include "foundationValues.h"

// The default folder for VMs (autoreleased), or nil when there is none.
NSString *DUIDefaultVMFolderPath();
// Replaces *path by the path to use for it and makes a folder there: a copy of the localised
// folder template when it is the default folder, else a plain folder. TRUE when it made one;
// FALSE when something already exists there or the creation failed.
bool DUIEnsureLocalizedVMDirectory(NSString **path);
// Deletes the folder when it holds nothing but entries whose names begin with ".localized";
// links below it are removed, never followed.
void DUIRemoveDirectoryIfOnlyLocalized(NSString *path);
