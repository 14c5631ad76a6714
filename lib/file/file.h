// Path-level file operations: tests and attributes, path arithmetic, directories and trees,
// copies, rename and replacement, temporary files, times, sizes and file-system questions.
// Paths use "/" only; the volume part is always empty. Failures meant for the user are
// appended to the message list.
#pragma once

#include "fileIO.h"
#include "unicodeTypes.h"
#include "vm_basic_types.h"

#define FILE_TYPE_REGULAR 0
#define FILE_TYPE_DIRECTORY 1
#define FILE_TYPE_BLOCKDEVICE 2
#define FILE_TYPE_CHARDEVICE 3
#define FILE_TYPE_SYMLINK 4
#define FILE_TYPE_UNCERTAIN 7

struct FileData {
    uint64 fileAccessTime;
    uint64 fileCreationTime;  // the status-change time
    uint64 fileModificationTime;
    uint64 fileSize;
    int fileType;
    int fileMode;
    int fileOwner;
    int fileGroup;
};

typedef struct WalkDirContextImpl *WalkDirContext;

// Tests and attributes.
Bool File_Exists(ConstUnicode pathName);
Bool File_IsFile(ConstUnicode pathName);
Bool File_IsDirectory(ConstUnicode pathName);
Bool File_IsCharDevice(ConstUnicode pathName);
Bool File_IsSymLink(ConstUnicode pathName);
Bool File_IsFullPath(ConstUnicode pathName);
// TRUE when one of the path's "/"-separated components is "..".
Bool File_HasDotDotComponent(ConstUnicode pathName);
Bool File_IsEmptyDirectory(ConstUnicode pathName);
Bool File_IsRemote(ConstUnicode pathName);
Bool File_IsSameFile(ConstUnicode path1, ConstUnicode path2);
Bool File_GetFilePermissions(ConstUnicode pathName, int *mode);
Bool File_SetFilePermissions(ConstUnicode pathName, int perms);
Bool File_MakeCfgFileExecutable(ConstUnicode pathName);
int64 File_GetModTime(ConstUnicode pathName);
char *File_GetModTimeString(ConstUnicode pathName);
// Times in 100-ns units since 1601.
Bool File_GetTimes(ConstUnicode pathName, VmTimeType *createTime, VmTimeType *accessTime,
                   VmTimeType *writeTime, VmTimeType *attrChangeTime);
Bool File_SetTimes(ConstUnicode pathName, VmTimeType createTime, VmTimeType accessTime,
                   VmTimeType writeTime, VmTimeType attrChangeTime);
int64 File_GetSize(ConstUnicode pathName);
int64 File_GetSizeAlternate(ConstUnicode pathName);
int64 File_GetSizeByPath(ConstUnicode pathName);
Bool File_SupportsFileSize(ConstUnicode pathName, uint64 fileSize);
Bool File_SupportsLargeFiles(ConstUnicode pathName);
// Bytes; all ones on failure.
uint64 File_GetFreeSpace(ConstUnicode pathName, Bool doNotAscend);
uint64 File_GetCapacity(ConstUnicode pathName);
// The mount source of the file system holding the path's nearest existing ancestor.
char *File_GetUniqueFileSystemID(ConstUnicode path);

// Paths. Outputs are new strings; each output pointer is optional.
void File_SplitName(ConstUnicode pathName, Unicode *volume, Unicode *directory, Unicode *base);
void File_GetPathName(ConstUnicode fullPath, Unicode *pathName, Unicode *baseName);
Unicode File_StripSlashes(ConstUnicode path);
Unicode File_PathJoin(ConstUnicode dirName, ConstUnicode baseName);
// The further arguments are numExtensions extensions (ConstUnicode, each with its dot).
Unicode File_ReplaceExtension(ConstUnicode pathName, ConstUnicode newExtension,
                              uint32 numExtensions, ...);
Unicode File_FullPath(ConstUnicode pathName);
Unicode File_Cwd(ConstUnicode drive);
Unicode File_PrependToPath(ConstUnicode searchPath, ConstUnicode elem);
// *result is the absolute path of the entry found; a link is named itself, not its target.
Bool File_FindFileInSearchPath(ConstUnicode fileIn, ConstUnicode searchPath, ConstUnicode cwd,
                               Unicode *result);
Unicode File_ExpandAndCheckDir(ConstUnicode dirName);
// Whether path names an entry of folder or of a folder below it: the folder holding the
// entry, links resolved, lies within folder (links resolved). The entry itself may be a link.
Bool File_HoldsEntry(ConstUnicode folder, ConstUnicode path);
// Whether path, links resolved, is folder or lies within it; a path that cannot be resolved
// (a missing file) counts by File_HoldsEntry.
Bool File_HoldsPath(ConstUnicode folder, ConstUnicode path);

// Directories.
Bool File_CreateDirectory(ConstUnicode pathName);
Bool File_EnsureDirectory(ConstUnicode pathName);
Bool File_DeleteEmptyDirectory(ConstUnicode pathName);
Bool File_CreateDirectoryHierarchy(ConstUnicode pathName);
// Removes the tree; symbolic links inside it are removed, never followed.
Bool File_DeleteDirectoryTree(ConstUnicode pathName);
// The number of entries (without "." and ".."), or -1 with errno; ids (optional) receives a
// new array of new names.
int File_ListDirectory(ConstUnicode pathName, Unicode **ids);
// Removes the entry name of the open directory dirFd: a directory with its whole tree,
// anything else by unlinking; symbolic links are removed, never followed.
Bool File_DeleteEntryAt(int dirFd, const char *name);
WalkDirContext File_WalkDirectoryStart(ConstUnicode parentPath);
Bool File_WalkDirectoryNext(WalkDirContext context, Unicode *path);
void File_WalkDirectoryEnd(WalkDirContext context);

// Files. The unlink family returns 0 or -1 with errno.
int File_Unlink(ConstUnicode pathName);
int File_UnlinkDelayed(ConstUnicode pathName);
int File_UnlinkNoFollow(ConstUnicode pathName);
int File_UnlinkIfExists(ConstUnicode pathName);
// File_UnlinkNoFollow that counts a missing path as deleted.
int File_UnlinkNoFollowIfExists(ConstUnicode pathName);
Bool File_Rename(ConstUnicode oldFile, ConstUnicode newFile);
// Moves the written file newName into the place of oldName durably: newName's data is
// synced, it takes oldName's permissions, is renamed over it and the folder is synced. Each
// failure appends a message and gives FALSE with errno set; oldName is then either the old
// file or the new one, whole.
Bool File_Replace(ConstUnicode oldName, ConstUnicode newName);
// File_Replace that leaves newName's permissions as they are when keepOldMode is FALSE.
Bool File_ReplaceEx(ConstUnicode oldName, ConstUnicode newName, Bool keepOldMode);
// Writes size bytes to a new file beside pathName (the old file's owner and permissions, else
// 0666 less the umask) and puts it in pathName's place through File_Replace; on failure the
// new file is removed and pathName is left as it was.
Bool File_ReplaceContents(ConstUnicode pathName, const void *data, size_t size);
// Makes the entries of the folder that holds pathName durable (file systems that cannot sync
// a folder count as success).
Bool File_SyncFolderOf(ConstUnicode pathName);
Bool File_Copy(ConstUnicode srcName, ConstUnicode dstName, Bool overwriteExisting);
Bool File_CopyFromFd(FileIODescriptor *src, ConstUnicode dstName, Bool overwriteExisting);
Bool File_CopyFromNameToName(ConstUnicode srcName, ConstUnicode dstName, int dstDispose);
Bool File_CopyFromFdToName(FileIODescriptor *src, ConstUnicode dstName, int dstDispose);
Bool File_CopyFromFdToFd(FileIODescriptor *src, FileIODescriptor *dst);
// prompt -1 asks the user what to do with an existing file; any other value is the answer
// (0 retry, 1 overwrite, 2 cancel).
FileIOResult File_CreatePrompt(FileIODescriptor *file, ConstUnicode pathName, int access,
                               int prompt);
int File_MakeTempEx(ConstUnicode dir, ConstUnicode fileName, Unicode *presult);
int File_MakeTemp(ConstUnicode tag, Unicode *presult);
Unicode File_GetTmpDir(Bool useConf);

void file_StatsLog(unsigned int epoch, void (*logFunc)(const char *fmt, ...));

// Folders the product makes for its own use. pathName is made with mode less group and other
// write; an entry already there is taken only when it is a folder (not a link to one), owned
// by the effective user and granting group and others nothing beyond that mode. Otherwise
// FALSE with errno set (ENOTDIR, EACCES or mkdir's) and the reason logged.
Bool File_EnsurePrivateDirectory(ConstUnicode pathName, int mode);
// A folder others may use but only this user or root can change: made with mode less group
// and other write; one already there (links followed) is taken when it is owned by the
// effective user or by root, and writable by group or others only with the sticky bit.
Bool File_EnsureSharedDirectory(ConstUnicode pathName, int mode);
// File_EnsurePrivateDirectory after File_EnsureSharedDirectory on each parent with
// parentMode.
Bool File_EnsurePrivateDirectoryHierarchy(ConstUnicode pathName, int mode, int parentMode);
