// The C library's file, process, environment and user-database calls with Unicode strings.
// Strings are converted to the host's current encoding on the way in and back into new
// Unicode strings on the way out. errno behaves as with the C call, except that a string
// that cannot be converted fails the call with EINVAL before the C library is reached.
#pragma once

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/types.h>
#include <utime.h>

#include "unicodeTypes.h"
#include "vm_basic_types.h"

// mode is read only when flags hold O_CREAT.
int Posix_Open(ConstUnicode pathName, int flags, ...);
int Posix_Creat(ConstUnicode pathName, mode_t mode);
FILE *Posix_Fopen(ConstUnicode pathName, const char *mode);
FILE *Posix_Freopen(ConstUnicode pathName, const char *mode, FILE *stream);

int Posix_Stat(ConstUnicode pathName, struct stat *statbuf);
int Posix_Lstat(ConstUnicode pathName, struct stat *statbuf);
int Posix_Statfs(ConstUnicode pathName, struct statfs *statfsbuf);
int Posix_Chmod(ConstUnicode pathName, mode_t mode);
int Posix_Mkdir(ConstUnicode pathName, mode_t mode);
int Posix_Mkfifo(ConstUnicode pathName, mode_t mode);
int Posix_Mknod(ConstUnicode pathName, mode_t mode, dev_t dev);
int Posix_Chown(ConstUnicode pathName, uid_t owner, gid_t group);
int Posix_Lchown(ConstUnicode pathName, uid_t owner, gid_t group);
int Posix_Truncate(ConstUnicode pathName, int64 length);
int Posix_Access(ConstUnicode pathName, int mode);
int Posix_Utime(ConstUnicode pathName, const struct utimbuf *times);
int Posix_Utimes(ConstUnicode pathName, const struct timeval *times);
long Posix_Pathconf(ConstUnicode pathName, int name);
int Posix_Unlink(ConstUnicode pathName);
int Posix_Rmdir(ConstUnicode pathName);
int Posix_Chdir(ConstUnicode pathName);
int Posix_Rename(ConstUnicode fromPathName, ConstUnicode toPathName);
int Posix_Link(ConstUnicode pathName1, ConstUnicode pathName2);
int Posix_Symlink(ConstUnicode pathName1, ConstUnicode pathName2);
DIR *Posix_OpenDir(ConstUnicode pathName);

FILE *Posix_Popen(ConstUnicode command, const char *mode);
int Posix_System(ConstUnicode command);

// What one look at every component of an absolute path without empty, "." or ".." components
// found, following no symbolic link: whether it is its own canonical form, existing or with a
// missing component, or needs the full resolution (a link on it, another path or error). With
// keepLastLink a link as the last component is taken as itself, not followed.
typedef enum { POSIX_PLAIN_RESOLVE, POSIX_PLAIN_EXISTS, POSIX_PLAIN_MISSING } PosixPlainPath;
PosixPlainPath Posix_LookAtPlainPath(ConstUnicode pathName, Bool keepLastLink);

// The resolved path (new), or NULL with errno set. A path that is its own canonical form is
// known as such after one look, without a look at each component.
Unicode Posix_RealPath(ConstUnicode pathName);
// The text of a symbolic link (new), or NULL with errno set.
Unicode Posix_ReadLink(ConstUnicode pathName);

void Posix_Perror(ConstUnicode str);

int Posix_Putenv(char *string);
int Posix_Setenv(ConstUnicode name, ConstUnicode value, int overWrite);
void Posix_Unsetenv(ConstUnicode name);
// The variable's value, owned by the module: it stays valid while the variable keeps its
// value and across one further change of it.
ConstUnicode Posix_Getenv(ConstUnicode name);

int Posix_Execv(ConstUnicode pathName, Unicode const argVal[]);
int Posix_Execvp(ConstUnicode fileName, Unicode const argVal[]);
int Posix_Execve(ConstUnicode pathName, Unicode const argVal[], Unicode const envPtr[]);
// The arguments end with NULL.
int Posix_Execl(ConstUnicode pathName, ConstUnicode arg0, ...);
int Posix_Execlp(ConstUnicode fileName, ConstUnicode arg0, ...);

// Records shared by the process and replaced by the next call; not for two threads at once.
struct passwd *Posix_Getpwnam(ConstUnicode name);
struct passwd *Posix_Getpwuid(uid_t uid);
struct passwd *Posix_Getpwent(void);
struct group *Posix_Getgrnam(ConstUnicode name);

// The strings are re-encoded into the caller's buffer; ERANGE when it is too small.
int Posix_Getpwnam_r(ConstUnicode name, struct passwd *pw, char *buf, size_t size,
                     struct passwd **ppw);
int Posix_Getpwuid_r(uid_t uid, struct passwd *pw, char *buf, size_t size, struct passwd **ppw);
int Posix_Getgrnam_r(ConstUnicode name, struct group *gr, char *buf, size_t size,
                     struct group **pgr);

int Posix_GetGroupList(ConstUnicode user, gid_t group, gid_t *groups, int *ngroups);
