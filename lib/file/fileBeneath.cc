// Opens, replaces and copies files below a trusted folder one component at a time, each
// opened relative to the folder before it and none followed when it is a link.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "err.h"
#include "fileBeneath.h"
#include "fileIO.h"
#include "fileInt.h"
#include "msg.h"

namespace {

// The components of relPath, or FALSE with EINVAL when it would leave baseDir.
bool SplitBeneath(ConstUnicode relPath, std::vector<std::string> *parts)
{
    char *path = FileEncodePath(relPath);
    if (path == NULL) {
        return false;
    }
    std::string text = path;
    free(path);
    parts->clear();
    // An absolute or empty path skips the loop, leaves parts empty and ends in EINVAL below.
    // "a//./b" gives the parts "a" and "b"; "a/../b" gives none, because a single ".." drops
    // everything gathered so far, even where the path would have stayed inside the folder.
    if (!text.empty() && text[0] != '/') {
        size_t start = 0;
        while (start <= text.size()) {
            size_t slash = text.find('/', start);
            std::string part =
                text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (part == "..") {
                parts->clear();
                break;
            }
            if (!part.empty() && part != ".") {
                parts->push_back(part);
            }
            // After the last component start is one past size(), which ends the loop. For "a/"
            // start equals size() once more and yields an empty part, which is skipped.
            start = slash == std::string::npos ? text.size() + 1 : slash + 1;
        }
    }
    // A path made only of "." and slashes ends here too, so on success parts holds at least one
    // entry. The callers rely on that for parts.size() - 1 and parts.back().
    if (parts->empty()) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// The errno of a failed no-follow open of name in dirFd: a link there gives ELOOP whatever
// the open reported (O_DIRECTORY makes some opens of a link say ENOTDIR).
int NoFollowError(int dirFd, const char *name, int error)
{
    struct stat st;
    // The fstatat may overwrite errno, which is why the open's error comes in as an argument and
    // is handed back when the name is no link.
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return ELOOP;
    }
    return error;
}

// The open folder made of the first count parts below base; -1 with errno.
int OpenFolders(ConstUnicode baseDir, const std::vector<std::string> &parts, size_t count,
                Bool create)
{
    char *base = FileEncodePath(baseDir);
    if (base == NULL) {
        return -1;
    }
    int fd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    free(base);
    // fd is the folder reached so far. Each round opens the next part relative to it and then
    // closes it, so a long path never holds more than two descriptors. With count 0 the result is
    // the base folder itself.
    for (size_t i = 0; fd >= 0 && i < count; i++) {
        const char *name = parts[i].c_str();
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = openat(fd, name, flags);
        // EEXIST means the folder appeared between the open and the mkdirat, which is just as
        // good. The second open uses the same flags, so a link or a plain file that appeared there
        // is still refused.
        if (next < 0 && errno == ENOENT && create &&
            (mkdirat(fd, name, 0777) == 0 || errno == EEXIST)) {
            next = openat(fd, name, flags);
        }
        // This must come before close(fd): NoFollowError still needs the folder's descriptor, and
        // the close could change errno.
        int error = next < 0 ? NoFollowError(fd, name, errno) : 0;
        close(fd);
        fd = next;
        errno = error;
    }
    return fd;
}

void AppendBeneathFailure(ConstUnicode baseDir, ConstUnicode relPath)
{
    Msg_Append(MSG_MAGIC "(msg.file.beneathOpenFailed)Failed to open \"%s\" in \"%s\": %s\n",
               relPath != NULL ? relPath : "", baseDir != NULL ? baseDir : "", Err_ErrString());
}

// Reads the whole file into data.
bool ReadWhole(ConstUnicode srcName, std::string *data)
{
    FileIODescriptor src;
    FileIO_Invalidate(&src);
    FileIOResult result = FileIO_Open(&src, srcName, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
    if (result != FILEIO_SUCCESS) {
        Msg_Append(MSG_MAGIC
                   "(msg.File.Copy.open.failure)Unable to open the '%s' file for read access: "
                   "%s.\n\n",
                   srcName, FileIO_MsgError(result));
        return false;
    }
    char buf[65536];
    for (;;) {
        size_t got = 0;
        // FileIO_Read reports success only for a full buffer. A file of 100000 bytes gives 65536
        // with success, then 34464 with the end-of-file code; the bytes of that last short read
        // are appended before the result is tested.
        result = FileIO_Read(&src, buf, sizeof buf, &got);
        data->append(buf, got);
        if (result != FILEIO_SUCCESS) {
            break;
        }
    }
    int savedErrno = errno;
    FileIO_Close(&src);
    // End of file is the only good way out of the loop; any other code means data is incomplete.
    if (result != FILEIO_READ_ERROR_EOF) {
        Msg_Append(MSG_MAGIC "(msg.File.CopyFromFdToFd.read.failure)Read error: %s.\n\n",
                   FileIO_MsgError(result));
        errno = savedErrno;
        return false;
    }
    return true;
}

}  // namespace

int File_OpenFolderBeneath(ConstUnicode baseDir, ConstUnicode relFolder, Bool create)
{
    std::vector<std::string> parts;
    if (baseDir == NULL || relFolder == NULL) {
        errno = EFAULT;
        return -1;
    }
    if (!SplitBeneath(relFolder, &parts)) {
        return -1;
    }
    return OpenFolders(baseDir, parts, parts.size(), create);
}

int File_OpenBeneath(ConstUnicode baseDir, ConstUnicode relPath, int openFlags, int mode)
{
    std::vector<std::string> parts;
    if (baseDir == NULL || relPath == NULL) {
        errno = EFAULT;
        return -1;
    }
    if (!SplitBeneath(relPath, &parts)) {
        return -1;
    }
    // All parts but the last are folders. A path of one component opens baseDir alone.
    int dirFd = OpenFolders(baseDir, parts, parts.size() - 1, FALSE);
    if (dirFd < 0) {
        return -1;
    }
    const char *name = parts.back().c_str();
    int fd = openat(dirFd, name, openFlags | O_NOFOLLOW | O_CLOEXEC, mode);
    int error = fd < 0 ? NoFollowError(dirFd, name, errno) : 0;
    close(dirFd);
    errno = error;
    return fd;
}

Bool File_ReplaceContentsBeneath(ConstUnicode baseDir, ConstUnicode relPath, const void *data,
                                 size_t size, Bool createFolders)
{
    std::vector<std::string> parts;
    if (baseDir == NULL || relPath == NULL) {
        errno = EFAULT;
        return FALSE;
    }
    int dirFd = -1;
    // dirFd stays -1 when the path is refused, so a bad path and a folder that cannot be opened
    // share one message.
    if (SplitBeneath(relPath, &parts)) {
        dirFd = OpenFolders(baseDir, parts, parts.size() - 1, createFolders);
    }
    if (dirFd < 0) {
        AppendBeneathFailure(baseDir, relPath);
        return FALSE;
    }
    std::string shown = std::string(baseDir) + "/" + relPath;
    Bool ok = FileReplaceContentsAt(dirFd, parts.back().c_str(), shown.c_str(), data, size, TRUE);
    int savedErrno = errno;
    close(dirFd);
    errno = savedErrno;
    return ok;
}

Bool File_CopyBeneath(ConstUnicode srcName, ConstUnicode baseDir, ConstUnicode relPath,
                      Bool createFolders)
{
    if (srcName == NULL) {
        errno = EFAULT;
        return FALSE;
    }
    std::string data;
    // The source is read into memory as a whole before any folder of the target is opened or made,
    // so an unreadable source leaves the target side untouched.
    return ReadWhole(srcName, &data) &&
           File_ReplaceContentsBeneath(baseDir, relPath, data.data(), data.size(),
                                       createFolders);
}
