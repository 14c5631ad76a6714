// Backup exclusion of single files. The host backup tool is asked to skip files that carry
// the exclusion attribute; the mark is a user extended attribute of the file itself, so it
// follows the file through renames and is dropped with it.
#pragma once

#include "vm_basic_types.h"

// Reverse-domain prefix of this product's extended attributes.
#define BACKUP_XATTR_PREFIX "user.com.ombrix"
#define BACKUP_EXCLUDE_XATTR BACKUP_XATTR_PREFIX ".excludeFromBackup"

// Marks (isExcluded TRUE) or unmarks the file. excludeByPath is accepted for the callers'
// sake; the mark always belongs to the file. Returns 0 or an errno value; a file system
// without user attributes gives ENOTSUP.
int CSBackupSetItemExcluded(const char *path, Bool isExcluded, Bool excludeByPath);

// Whether the file carries the mark; FALSE also when the attribute cannot be read.
Bool CSBackupIsItemExcluded(const char *path);
