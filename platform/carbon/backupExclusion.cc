#include "backupExclusion.h"

#include <errno.h>
#include <sys/xattr.h>

int CSBackupSetItemExcluded(const char *path, Bool isExcluded, Bool excludeByPath)
{
    UNUSED_VARIABLE(excludeByPath);
    if (path == NULL) {
        return EFAULT;
    }
    if (isExcluded) {
        static const char mark = '1';
        return setxattr(path, BACKUP_EXCLUDE_XATTR, &mark, sizeof mark, 0) == 0 ? 0 : errno;
    }
    if (removexattr(path, BACKUP_EXCLUDE_XATTR) != 0 && errno != ENODATA) {
        return errno;
    }
    return 0;
}

Bool CSBackupIsItemExcluded(const char *path)
{
    char mark;
    return path != NULL && getxattr(path, BACKUP_EXCLUDE_XATTR, &mark, sizeof mark) == 1 &&
           mark == '1';
}
