// Primitives shared by the files of this module.
#pragma once

#include <sys/types.h>

#include "file.h"
#include "unicodeTypes.h"
#include "vm_basic_types.h"

struct statfs;

// Each returns 0 or an errno value.
int FileAttributes(ConstUnicode pathName, FileData *fileData);
int FileDeletion(ConstUnicode pathName, Bool handleLink);
int FileRemoveDirectory(ConstUnicode pathName);
int FileRename(ConstUnicode oldName, ConstUnicode newName);
int FileCreateDirectory(ConstUnicode pathName);

// Whether the caller may create and delete entries in the directory.
Bool FileIsWritableDir(ConstUnicode dirName);

// statfs of the path or, on ENOENT and unless doNotAscend, of its nearest existing ancestor.
Bool FileGetStats(ConstUnicode pathName, Bool doNotAscend, struct statfs *buf);

// open(2) of a path; writes and creates on NFS or through a symbolic link run in a short-lived
// child. The descriptor, or -1 with errno.
int PosixFileOpener(ConstUnicode pathName, int openFlags, int mode);

// The folder opened for listing (FileListDirectoryFd); -1 with errno.
int FileOpenDirectory(ConstUnicode pathName);

// The names in the open folder fd from its current offset on, as File_ListDirectory; fd
// stays open.
int FileListDirectoryFd(int fd, Unicode **ids);

// PosixFileOpener of name in the open folder dirFd, whose path is dirPath.
int PosixFileOpenerAt(int dirFd, ConstUnicode dirPath, const char *name, int openFlags, int mode);

// Sleeps msec milliseconds plus a small jitter.
void FileSleeper(uint32 msec);

// Whether files on a file system of this statfs type may reach the size.
Bool FileIOFileSystemSupportsSize(long fsType, uint64 requestedSize);

// Whether a file system of this statfs type lies on another host.
Bool FileIsRemoteFileSystemType(long fsType);

// The path in the current encoding (caller frees), or NULL with errno EINVAL (EFAULT for a
// NULL path).
char *FileEncodePath(ConstUnicode pathName);

// The durable replace of name in the open folder dirFd (AT_FDCWD: name is a path) by size
// bytes, written to a new file beside it; shownName names it in messages. A link in name's
// place is refused with ELOOP when refuseLink is set, else replaced, never followed, and it
// lends no owner or permissions.
Bool FileReplaceContentsAt(int dirFd, const char *name, ConstUnicode shownName,
                           const void *data, size_t size, Bool refuseLink);
