/*
 * Carries out path, copy, naming, string, URL, sorting and observing helpers as static functions
 * that keep no state between calls. Toolkit strings are turned into std::string by Text, worked on
 * with POSIX calls and std::filesystem, and turned back by String. VMStandardizedPath is the
 * common ground: parent lookup, folder membership, path equality and URL building go through it,
 * so they agree on what one path looks like. File work builds in layers: copyItemAtPath takes its
 * name from uniquePathForParentPath, and movePath falls back on copyLocalizedPath. Failures come
 * back as nil, false or an empty list, and where a caller passes an error pointer, FileError fills
 * it.
 */
#include "vmFoundationAdditions.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <mntent.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "file.h"
#include "foundationText.h"
#include "str.h"
#include "util.h"
#include "vmError.h"
#include "vmSharedPermissions.h"
#include "weblink.h"

using ns::String;

namespace fs = std::filesystem;

const char *const VMFileManagerAdditionsErrorDomain = "errordomain:vmFileAnagerAdditions";
// The two keys of the dictionary that pathToUseAndDisplayForCurrentPath answers: the folder's path
// and the name to show for it.
const char *const vmFoundationPathToUsePathKey = "vmFoundationPathToUsePathKey";
const char *const vmFoundationPathToUseDisplayNameKey = "vmFoundationPathToUseDisplayNameKey";

namespace {

// Both limits count bytes without the terminating zero and are tested with ">", so a path of
// exactly that length still passes. They also end the loops that keep lengthening a name until a
// free one turns up.
const size_t kMaxTemporaryPath = 1023;
const size_t kMaxUniquePath = 1024;

using ns::Text;

// Uses lstat, so a link whose target is gone still counts as existing. The unique-name searches
// need this: such a name is taken even though nothing can be opened through it.
bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Follows links, unlike Exists, so a link to a folder counts as a folder and a dangling link does
// not.
bool IsFolder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True for whatever is not a folder once links are followed, devices and pipes included;
// FindConfigFile is stricter and takes regular files only.
bool IsFile(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// An empty folder gives the bare name rather than "/name", which would turn a relative path into
// an absolute one. A folder that ends in "/" gets no second slash, so "/" and "a" give "/a".
std::string Join(const std::string &folder, const std::string &name)
{
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Works on the standardized text, without looking at the disk: "/a/b/" gives "/a", "/a" gives "/",
// and "b" gives "" since it names no folder.
std::string Parent(const std::string &path)
{
    std::string standard = VMStandardizedPath(path);
    size_t slash = standard.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : standard.substr(0, slash);
}

// Pairs with Parent: joining the two results gives the standardized path again. For "/" the
// component is empty.
std::string LastComponent(const std::string &path)
{
    std::string standard = VMStandardizedPath(path);
    size_t slash = standard.rfind('/');
    return slash == std::string::npos ? standard : standard.substr(slash + 1);
}

// Always answers nil, so a method can record the error and leave in a single return statement. A
// null error pointer is allowed, as VMSetError then stores nothing.
NSString *FileError(NSError **error, long code, const std::string &description)
{
    VMSetError(error, String(description), nullptr, VMFileManagerAdditionsErrorDomain, code);
    return nullptr;
}

// Copies the bytes of the file at source into the open descriptor.
bool CopyBytesInto(const std::string &source, int to)
{
    int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from == -1) {
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        // A read broken off by a signal before it got any data is simply repeated; other errors
        // end the copy as failed.
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        // write may take fewer bytes than offered, so the rest is offered again from where it
        // stopped: of 65536 bytes with 40000 taken, the next call starts at offset 40000 with
        // 25536 left. A result of 0 counts as failure, since otherwise the loop could spin without
        // progress.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(to, buffer + done, n - done);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
        if (!ok) {
            break;
        }
    }
    close(from);
    return ok;
}

// The first file below folder with one of the configuration extensions: names in order,
// depth first, no link followed, unreadable folders passed over.
bool FindConfigFile(const std::string &folder, int depth, std::string *found)
{
    // Bounds the recursion, and with it the stack, on very deep trees; folders nested further down
    // are treated as holding no match.
    if (depth > 256) {
        return false;
    }
    std::error_code ec;
    std::vector<std::string> names;
    // The error_code forms keep the iteration from throwing. When an error stops it, the names
    // gathered so far are still searched.
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // A directory is listed in no particular order, so sorting is what makes the same tree give
    // the same file each time. Folders and files share one order: a match inside folder "a" comes
    // before a file "b.cfg" beside it.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string path = Join(folder, name);
        struct stat st;
        // Skipping links keeps the search inside the bundle and free of cycles made by a link to a
        // folder above.
        if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (FindConfigFile(path, depth + 1, found)) {
                return true;
            }
            continue;
        }
        // The extension keeps its dot and its case, so "x.CFG" does not match. A file named just
        // ".cfg" has no extension by the rules of std::filesystem and is passed over too.
        std::string ext = fs::path(name).extension().string();
        if (S_ISREG(st.st_mode) && (ext == ".rux" || ext == ".cfg")) {
            *found = path;
            return true;
        }
    }
    return false;
}

std::string NameWithExtension(const std::string &name, const std::string &extension)
{
    return extension.empty() ? name : name + "." + extension;
}

}  // namespace

// Apart from the expansion of "~", this is a change of text: the path need not exist and links are
// not resolved. "/a/./b/../c/" becomes "/a/c", and "" stays "". Callers compare the results byte
// by byte, so a change in the form produced here affects isPathInDirectory, isEqualToURL and the
// rest alike.
std::string VMStandardizedPath(const std::string &path)
{
    std::string expanded = path;
    if (!path.empty() && path[0] == '~') {
        char *home = Util_ExpandString(path.c_str());
        // When the expansion yields nothing, the path goes on with its "~" as plain text. The
        // expanded string is allocated and must be freed here.
        if (home != nullptr) {
            expanded = home;
            free(home);
        }
    }
    if (expanded.empty()) {
        return expanded;
    }
    std::string normal = fs::path(expanded).lexically_normal().string();
    // lexically_normal keeps a trailing slash, so it is taken off here. The size test leaves the
    // root as "/" instead of emptying it.
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

std::string VMStandardizedPath(NSString *path)
{
    return VMStandardizedPath(Text(path));
}

// Tries three answers in turn, and only the first two are checked on disk; the last hands back the
// default folder as given, so a caller may receive a path that does not exist yet.
NSDictionary *NSFileManagerVMFoundationAdditions::pathToUseAndDisplayForCurrentPath(
    NSString *currentPath, NSString *localizedFolderPath, NSString *localizedFolderDisplayName)
{
    NSMutableDictionary *answer = NSMutableDictionary::dictionary();
    NSFileManager *files = NSFileManager::defaultManager();
    // The default folder stands in only when there is no current path. A current path that is not
    // a folder goes straight to the second choice below.
    NSString *candidate = currentPath != nullptr ? currentPath : localizedFolderPath;
    NSString *path = nullptr;
    NSString *shown = nullptr;
    if (candidate != nullptr && IsFolder(Text(candidate))) {
        path = candidate;
        shown = files->displayNameAtPath(candidate);
    } else {
        // Looks for a sibling of the default folder that bears the display name: "/home/u/vms"
        // with the name "Machines" gives "/home/u/Machines".
        std::string beside =
            Join(Parent(Text(localizedFolderPath)), Text(localizedFolderDisplayName));
        if (localizedFolderPath != nullptr && localizedFolderDisplayName != nullptr &&
            IsFolder(beside)) {
            path = String(beside);
            shown = files->displayNameAtPath(path);
        } else {
            path = localizedFolderPath;
            shown = localizedFolderDisplayName;
        }
    }
    answer->setObject(path, vmFoundationPathToUsePathKey);
    answer->setObject(shown, vmFoundationPathToUseDisplayNameKey);
    return answer;
}

// The checks run from the source to the parent and then the base name, so each failure gets its
// own code and the first one found is reported. Nothing is written before all of them have passed.
NSString *NSFileManagerVMFoundationAdditions::copyItemAtPath(NSFileManager *manager,
                                                             NSString *source, NSString *parentPath,
                                                             NSString *basenameTemplate,
                                                             NSString *extension, NSError **error)
{
    // Exists does not follow links, so a dangling link is a valid source; it is copied as a link
    // below.
    if (source == nullptr || !Exists(Text(source))) {
        return FileError(error, VMFileManagerSourceMissing,
                         "The source path: " + Text(source) + " does not exist");
    }
    struct stat st;
    if (parentPath == nullptr || stat(Text(parentPath).c_str(), &st) != 0) {
        return FileError(error, VMFileManagerDestinationMissing,
                         "The destination parent path: " + Text(parentPath) + " does not exist");
    }
    if (!S_ISDIR(st.st_mode)) {
        return FileError(
            error, VMFileManagerDestinationNotFolder,
            "The destination parent path: " + Text(parentPath) + " is not a directory");
    }
    if (Text(basenameTemplate).empty()) {
        return FileError(error, VMFileManagerEmptyBaseName, "Invalid, empty template base name.");
    }
    // nil here means that the names grew past the length limit; it is reported as a failed copy,
    // like an error from the copy itself.
    NSString *target = uniquePathForParentPath(manager, parentPath, basenameTemplate, extension);
    std::error_code ec;
    if (target != nullptr) {
        fs::copy(Text(source), Text(target),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    }
    if (target == nullptr || ec) {
        return FileError(error, VMFileManagerCopyFailed,
                         "Couldn't copy " + Text(source) + " to " + Text(target));
    }
    return target;
}

// The destination name is touched only by the final rename, so until then whoever opens it finds
// the old content or nothing, not a half-written copy. The temporary sits beside the destination
// because rename works only within one file system.
bool NSFileManagerVMFoundationAdditions::copyLocalizedPath(NSFileManager *, NSString *source,
                                                           NSString *toPath)
{
    if (source == nullptr || toPath == nullptr) {
        return false;
    }
    const std::string from = Text(source);
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) {
        return false;
    }
    // The temporary is made anew, never opened where something already is: a file or link
    // put at its name by someone else is passed over, not written through.
    std::string temporary = Text(toPath);
    int fd = -1;
    for (;;) {
        // Each round lengthens the last name: "/v/a.tmp", then "/v/a.tmp.tmp". The limit stops the
        // search when every name up to it is taken.
        temporary += ".tmp";
        if (temporary.size() > kMaxTemporaryPath) {
            return false;
        }
        // Both calls fail with EEXIST when the name is taken, which is what makes creation the
        // test itself. The narrow modes 0700 and 0600 keep other users out while the content is
        // being written; the source's mode is set afterwards.
        bool made =
            S_ISDIR(st.st_mode)
                ? mkdir(temporary.c_str(), 0700) == 0
                : (fd = open(temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) != -1;
        if (made) {
            break;
        }
        // Only a taken name is worth another try. A missing parent or a lack of permission would
        // fail the same way for a longer name.
        if (errno != EEXIST) {
            return false;
        }
    }
    bool ok;
    if (S_ISDIR(st.st_mode)) {
        std::error_code ec;
        // The folder already exists, so the source's content is copied into it rather than to a
        // new folder below it.
        fs::copy(from, temporary, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                 ec);
        // The mode comes last: with a source folder of mode 0555, setting it earlier would stop an
        // ordinary user from adding the entries.
        ok = !ec && chmod(temporary.c_str(), st.st_mode & 07777) == 0;
    } else {
        ok = CopyBytesInto(from, fd) && fchmod(fd, st.st_mode & 07777) == 0;
        // close stands first in the expression so that it runs even after a failed copy. Its
        // result counts because some file systems report a failed write only then.
        ok = close(fd) == 0 && ok;
    }
    // rename replaces an existing file in one step. A folder can replace only an empty folder, so
    // a destination folder with content makes the call fail, and the temporary is removed.
    ok = ok && rename(temporary.c_str(), Text(toPath).c_str()) == 0;
    if (!ok) {
        std::error_code ec;
        fs::remove_all(temporary, ec);
    }
    return ok;
}

// The rename is tried first because it is a single step and copies no data.
bool NSFileManagerVMFoundationAdditions::movePath(NSFileManager *manager, NSString *source,
                                                  NSString *toPath)
{
    if (source == nullptr || toPath == nullptr) {
        return false;
    }
    const std::string from = Text(source);
    if (rename(from.c_str(), Text(toPath).c_str()) == 0) {
        return true;
    }
    // EXDEV says that the two paths lie on different file systems, the one case where copying
    // helps. Other errors, such as missing permission, end the move with the source in place.
    if (errno != EXDEV || !copyLocalizedPath(manager, source, toPath)) {
        return false;
    }
    std::error_code ec;
    // Reached only after the copy stands complete at the destination, so the source is not given
    // up before its replacement exists.
    fs::remove_all(from, ec);
    return !ec;
}

// Prefers the file named after the bundle, as a bundle may hold several configuration files: for
// "/v/Win.pkg" it tries "/v/Win.pkg/Win.rux", then "/v/Win.pkg/Win.cfg", and only then searches
// the tree.
NSString *NSFileManagerVMFoundationAdditions::configFileForBundlePath(NSFileManager *,
                                                                      NSString *bundlePath,
                                                                      NSError **error)
{
    const std::string bundle = Text(bundlePath);
    const std::string name = fs::path(LastComponent(bundle)).stem().string();
    for (const char *ext : {"rux", "cfg"}) {
        std::string candidate = bundle + "/" + name + "." + ext;
        // The test for an empty bundle matters, since the candidate would otherwise be "/.rux" in
        // the root folder. IsFile follows links, so a linked file is accepted here though the
        // search below skips links.
        if (!bundle.empty() && IsFile(candidate)) {
            return String(candidate);
        }
    }
    std::string found;
    if (!bundle.empty() && FindConfigFile(bundle, 0, &found)) {
        return String(found);
    }
    return FileError(error, VMFileManagerNoConfigFile,
                     "Bundle \"" + bundle + "\" is damaged and cannot be opened.");
}

// Judges by the text alone, so the path need not exist. Whole components are compared:
// "/home/u/.trash/a" matches, "/home/u/.Trash-1/a" does not.
bool NSFileManagerVMFoundationAdditions::isFileInTrash(NSFileManager *, NSString *path)
{
    const std::string text = Text(path);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        std::string component = text.substr(start, end == std::string::npos ? end : end - start);
        if (strcasecmp(component.c_str(), ".Trash") == 0) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

// Three things must hold: the file exists, its folder lets the user remove entries, and the mount
// that holds it comes from a device path.
bool NSFileManagerVMFoundationAdditions::canMoveFileToTrash(NSFileManager *, NSString *path)
{
    const std::string text = VMStandardizedPath(Text(path));
    // Removing a name changes the folder, not the file, so the parent's write and search
    // permissions are asked for and the file's own mode plays no part.
    if (text.empty() || !Exists(text) || access(Parent(text).c_str(), W_OK | X_OK) != 0) {
        return false;
    }
    // Only the parent is resolved. If the path is itself a link, it is the link that would be
    // moved, so the volume that counts is the one the link lies on, not its target's.
    char *real = realpath(Parent(text).c_str(), nullptr);
    if (real == nullptr) {
        return false;
    }
    std::string where = Join(real, LastComponent(text));
    free(real);
    // The mount whose point is the longest leading part of the path holds the file.
    FILE *mounts = setmntent("/proc/self/mounts", "re");
    if (mounts == nullptr) {
        return false;
    }
    std::string device;
    size_t best = 0;
    while (struct mntent *m = getmntent(mounts)) {
        std::string point = m->mnt_dir;
        // The slash after the mount point keeps "/home2/a" from counting as inside "/home". The
        // root needs its own case, as its point already ends in the slash.
        bool inside = point == "/" || where == point ||
                      (where.compare(0, point.size(), point) == 0 && where[point.size()] == '/');
        // For "/home/u/a" with mounts at "/" and "/home", the second wins with length 5 over 1.
        // ">=" lets a later entry replace an earlier one at the same point, because a later mount
        // covers the one beneath it.
        if (inside && point.size() >= best) {
            best = point.size();
            device = m->mnt_fsname;
        }
    }
    endmntent(mounts);
    // If no mount matched, the device is still empty and the answer is false. Sources without a
    // device path, such as "tmpfs" or "host:/share", fail here too.
    return device.compare(0, 4, "/dev") == 0;
}

// Counts from 2 after the plain name: with "B.txt" and "B 2.txt" present, the answer is "B 3.txt".
// The name is only looked up, not created, so the file does not exist when this returns.
NSString *NSFileManagerVMFoundationAdditions::uniquePathForParentPath(NSFileManager *,
                                                                      NSString *parentPath,
                                                                      NSString *basenameTemplate,
                                                                      NSString *extension)
{
    const std::string folder = Text(parentPath);
    const std::string base = Text(basenameTemplate);
    const std::string ext = Text(extension);
    for (unsigned n = 1;; n++) {
        std::string name = n == 1 ? base : base + " " + std::to_string(n);
        std::string candidate = Join(folder, NameWithExtension(name, ext));
        if (candidate.size() > kMaxUniquePath) {
            return nullptr;
        }
        if (!Exists(candidate)) {
            return String(candidate);
        }
    }
}

// The names of one answer share a stem, so files that belong together stay recognisable. For a
// count of 3 with "B(1)" taken, "B" is dropped as well and the answer is "B 2", "B 2(1)", "B
// 2(2)".
std::vector<std::string> VMUniqueFileNames(const std::string &folder, const std::string &base,
                                           const std::string &extension, size_t count)
{
    for (unsigned series = 1; count > 0; series++) {
        std::string stem = series == 1 ? base : base + " " + std::to_string(series);
        if (Join(folder, stem).size() > kMaxUniquePath) {
            break;
        }
        std::vector<std::string> run;
        for (size_t j = 0; j < count; j++) {
            std::string name =
                NameWithExtension(j == 0 ? stem : stem + "(" + std::to_string(j) + ")", extension);
            if (Exists(Join(folder, name))) {
                break;
            }
            run.push_back(name);
        }
        // A run cut short by a taken name is smaller than count and is thrown away; the next
        // series starts afresh.
        if (run.size() == count) {
            return run;
        }
    }
    return {};
}

NSArray *NSFileManagerVMFoundationAdditions::uniqueFileNamesForParentPath(
    NSFileManager *, NSString *parentPath, NSString *basenameTemplate, NSString *extension,
    unsigned count)
{
    NSMutableArray *names = NSMutableArray::array();
    for (const std::string &name :
         VMUniqueFileNames(Text(parentPath), Text(basenameTemplate), Text(extension), count)) {
        names->addObject(String(name));
    }
    return names;
}

NSDictionary *NSFileManagerVMFoundationAdditions::sharedAttributesMatchingPath(NSFileManager *,
                                                                               NSString *path,
                                                                               bool isExecutable)
{
    if (!isSharedFileAtPath(path)) {
        return nullptr;
    }
    NSMutableDictionary *attributes = NSMutableDictionary::dictionary();
    // Read and write for everyone, with execute added for programs, so that the new file is as
    // open to other users as the shared path it goes with.
    attributes->setObject(NSNumber::numberWithInt(isExecutable ? 0777 : 0666),
                          "NSFilePosixPermissions");
    return attributes;
}

// Asks for the display name of each leading part in turn, because a name belongs to a full path
// and not to a lone component. "/home/u" asks for "/home" and then "/home/u"; the root adds no
// entry, so "/" alone gives "".
NSString *NSFileManagerVMFoundationAdditions::localizedPath(NSFileManager *manager, NSString *path)
{
    if (path == nullptr) {
        return nullptr;
    }
    const std::string text = VMStandardizedPath(Text(path));
    std::string shown;
    std::string prefix = !text.empty() && text[0] == '/' ? "/" : "";
    size_t start = prefix.size();
    while (start < text.size()) {
        size_t end = text.find('/', start);
        std::string component = text.substr(start, end == std::string::npos ? end : end - start);
        prefix = Join(prefix, component);
        NSString *name = manager->displayNameAtPath(String(prefix));
        shown += (shown.empty() ? "" : " \u25B8 ") + Text(name);
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return String(shown);
}

// Does not call va_end; the list stays the caller's to end, as both variadic forms do.
NSString *NSStringVMFoundationAdditions::initWithUTF8Format(const char *format, va_list args)
{
    if (format == nullptr) {
        return nullptr;
    }
    char *text = Str_Vasprintf(nullptr, format, args);
    if (text == nullptr) {
        return nullptr;
    }
    // An init answers a string its caller owns.
    NSString *string = static_cast<NSString *>(NSRetain(NSString::stringWithUTF8String(text)));
    free(text);
    return string;
}

NSString *NSStringVMFoundationAdditions::initWithUTF8Format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // A va_list argument fits the overload that takes one better than the ellipsis, so this
    // reaches the function above and does not call itself.
    NSString *string = initWithUTF8Format(format, args);
    va_end(args);
    return string;
}

NSString *NSStringVMFoundationAdditions::stringWithUTF8Format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    NSString *string = initWithUTF8Format(format, args);
    va_end(args);
    // The init form hands over ownership, which autorelease gives up again; the caller must retain
    // the string to keep it.
    return string != nullptr ? static_cast<NSString *>(string->autorelease()) : nullptr;
}

// Identity is asked of the file system, but the order comes from the texts as given. If "~/a" and
// "/home/u/b" are different files, the result is 1, since "~" sorts after "/" whatever the home
// folder is.
int NSStringVMFoundationAdditions::compareStringsAsPaths(NSString *path, NSString *other)
{
    if (other == nullptr) {
        return -1;
    }
    std::string a = VMStandardizedPath(Text(path));
    std::string b = VMStandardizedPath(Text(other));
    if (!a.empty() && !b.empty() && File_IsSameFile(a.c_str(), b.c_str())) {
        return 0;
    }
    int order = Text(path).compare(Text(other));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

NSString *NSStringVMFoundationAdditions::keyPath(NSString *first, ...)
{
    if (first == nullptr) {
        return nullptr;
    }
    std::string joined = Text(first);
    va_list args;
    va_start(args, first);
    // The list must end with a null NSString pointer, since the loop has no other way to know
    // where to stop. "a", "b", nil gives "a.b".
    while (NSString *key = va_arg(args, NSString *)) {
        joined += "." + Text(key);
    }
    va_end(args);
    return String(joined);
}

// With "Disk" and "Disk 2" in the array, the prefix "Disk" gives "Disk 3". Elements that are not
// strings are ignored, a nil array holds nothing, and the comparison respects case.
NSString *NSStringVMFoundationAdditions::stringWithPrefix(NSString *prefix, NSArray *strings)
{
    auto holds = [strings](const std::string &text) {
        for (CFIndex i = 0; strings != nullptr && i < strings->count(); i++) {
            id s = strings->objectAtIndex(i);
            if (s != nullptr && s->isKindOfClass(NSString::Class()) &&
                static_cast<NSString *>(s)->UTF8String() == text) {
                return true;
            }
        }
        return false;
    };
    std::string candidate = Text(prefix);
    for (int n = 2; holds(candidate); n++) {
        candidate = Text(prefix) + " " + std::to_string(n);
    }
    return String(candidate);
}

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: "é" gives
// "%C3%A9", and a space "%20". "%" is among the legal characters, so "a%20b" passes unchanged;
// listing "%" in escapedLegalCharacters turns it into "a%2520b".
NSString *NSStringVMFoundationAdditions::stringByAddingPercentEscapesWithEncoding(
    NSString *string, CFStringEncoding encoding, NSString *escapedLegalCharacters,
    NSString *unescapedCharacters)
{
    if (string == nullptr ||
        (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingASCII)) {
        return nullptr;
    }
    // ASCII and UTF-8 share the values below 0x80, so once higher bytes are ruled out one loop
    // serves both encodings.
    if (encoding == kCFStringEncodingASCII) {
        for (unsigned char c : Text(string)) {
            if (c >= 0x80) {
                return nullptr;
            }
        }
    }
    // The characters a URL may hold as they are: unreserved and reserved ones, and "%" and
    // "#" that URLs use themselves.
    static const char legal[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=%";
    const std::string escapedLegal = Text(escapedLegalCharacters);
    const std::string unescaped = Text(unescapedCharacters);
    std::string out;
    for (unsigned char c : Text(string)) {
        // unescapedCharacters is asked first and wins over both other rules. The test for 0 is
        // needed because strchr also finds the terminating zero of the table and would take that
        // byte for a legal one.
        bool keep = unescaped.find((char)c) != std::string::npos ||
                    (c != 0 && strchr(legal, c) != nullptr &&
                     escapedLegal.find((char)c) == std::string::npos);
        if (keep) {
            out += (char)c;
        } else {
            // Room for "%", two digits and the terminating zero. c is unsigned, so a byte above
            // 0x7F prints as two digits and not as a sign-extended number.
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return String(out);
}

// An empty prefix matches every string, and a prefix longer than the string matches none.
bool NSStringVMFoundationAdditions::hasCaseInsensitivePrefix(NSString *string, NSString *prefix)
{
    const std::string text = Text(string);
    const std::string start = Text(prefix);
    return start.size() <= text.size() &&
           strncasecmp(text.c_str(), start.c_str(), start.size()) == 0;
}

// Slashes are trimmed on both sides of each joint, so "/a/" and "//b" give "/a/b". The result is
// not standardized: "..", "~" and a trailing slash on the last component stay. The list must end
// with a null NSString pointer.
NSString *NSStringVMFoundationAdditions::stringByAppendingPathComponents(NSString *path, ...)
{
    std::string joined = Text(path);
    va_list args;
    va_start(args, path);
    while (NSString *component = va_arg(args, NSString *)) {
        std::string c = Text(component);
        // The size test keeps a lone "/" so that an absolute path stays absolute.
        while (!joined.empty() && joined.size() > 1 && joined.back() == '/') {
            joined.pop_back();
        }
        size_t lead = c.find_first_not_of('/');
        c = lead == std::string::npos ? "" : c.substr(lead);
        // Empty components, or ones made up of slashes alone, add nothing.
        if (c.empty()) {
            continue;
        }
        joined = Join(joined, c);
    }
    va_end(args);
    return String(joined);
}

// Compares standardized texts and resolves no links, so a folder reached through a link counts as
// a different place. ".." is worked out first: "/a/b/../c" is not inside "/a/b".
bool NSStringVMFoundationAdditions::isPathInDirectory(NSString *path, NSString *folder)
{
    if (path == nullptr || folder == nullptr) {
        return false;
    }
    std::string p = VMStandardizedPath(Text(path));
    std::string f = VMStandardizedPath(Text(folder));
    if (f.empty()) {
        return false;
    }
    if (p == f) {
        return true;
    }
    // The root already ends in the slash that the general test looks for after the folder's name,
    // so it needs a test of its own.
    if (f == "/") {
        return !p.empty() && p[0] == '/';
    }
    // Requiring a slash right after the folder's name keeps "/a/bc" out of "/a/b". The size test
    // comes first so that p[f.size()] is a real character.
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

NSURL *NSURLVMFoundationAdditions::URLWithID(int urlId)
{
    char *text = URL_Get(urlId, FALSE);
    if (text == nullptr) {
        return nullptr;
    }
    NSURL *url = NSURL::URLWithString(String(text));
    free(text);
    return url;
}

NSURL *NSURLVMFoundationAdditions::URLWithPathOrURLString(NSString *text)
{
    if (text == nullptr || text->UTF8String().empty()) {
        return nullptr;
    }
    NSURL *url = NSURL::URLWithString(text);
    // Text the URL parser refuses, for instance because of a space, gets a second chance with its
    // illegal characters escaped. Existing "%" escapes are kept by that call.
    if (url == nullptr) {
        url = NSURL::URLWithString(
            NSStringVMFoundationAdditions::stringByAddingPercentEscapesWithEncoding(
                text, kCFStringEncodingUTF8, nullptr, nullptr));
    }
    if (url != nullptr && !Text(url->scheme()).empty()) {
        return url;
    }
    // The path is built from the original text, not from the escaped one, so no "%20" ends up in a
    // file name. "~" is expanded before the test for "/", so home paths count as absolute.
    std::string path = VMStandardizedPath(Text(text));
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            return nullptr;
        }
        // A relative path is taken from the process's current folder: "d" in "/home/u" gives
        // "/home/u/d". Standardizing again resolves a leading "..", which had nothing to cancel
        // until the folder was put before it.
        path = VMStandardizedPath(Join(cwd, path));
    }
    return NSURL::fileURLWithPath(String(path));
}

NSURL *NSURLVMFoundationAdditions::sampleURLWithScheme(NSString *scheme)
{
    return NSURL::URLWithString(String(Text(scheme) + "://host/path"));
}

// Two nil URLs are equal, and nil equals nothing else.
bool NSURLVMFoundationAdditions::isEqualToURL(NSURL *url, NSURL *other)
{
    if (url == nullptr || other == nullptr) {
        return url == other;
    }
    auto filePath = [](NSURL *u, std::string *path) {
        NSString *decoded = u->path();
        if (decoded == nullptr) {
            return false;
        }
        *path = VMStandardizedPath(Text(decoded));
        return true;
    };
    std::string a, b;
    // Both must answer a path for the paths to decide, and then nothing else in the URLs is
    // compared; otherwise isEqual settles it.
    if (filePath(url, &a) && filePath(other, &b)) {
        return a == b;
    }
    return url->isEqual(other);
}

// Sends attributeSelector once per element before sorting, so the comparisons work on fixed values
// even if the attribute is costly or would change meanwhile. The input array is left as it is and
// a new one is answered.
NSArray *NSArrayVMFoundationAdditions::sortedArrayUsingSelector(NSArray *array,
                                                                SEL comparisonSelector,
                                                                SEL attributeSelector)
{
    struct Element {
        NSHolder<NSObject> object;
        NSHolder<NSObject> attribute;
    };
    std::vector<Element> elements;
    for (CFIndex i = 0; array != nullptr && i < array->count(); i++) {
        id object = array->objectAtIndex(i);
        elements.push_back({NSHolder<NSObject>(object),
                            NSHolder<NSObject>(NSSend(object, attributeSelector).object)});
    }
    std::stable_sort(elements.begin(), elements.end(), [&](const Element &a, const Element &b) {
        // A nil attribute orders after the other, on either side, so the order stays one.
        if (!a.attribute || !b.attribute) {
            // With both attributes nil the answer is false either way round, which makes the two
            // equal. stable_sort needs this: an element ordered before its own equal would break
            // its rules.
            return !a.attribute ? false : true;
        }
        return NSSend(a.attribute.get(), comparisonSelector, b.attribute.get()).integer < 0;
    });
    NSMutableArray *sorted = NSMutableArray::array();
    for (const Element &e : elements) {
        sorted->addObject(e.object.get());
    }
    return sorted;
}

// Registers the observer once for each key path, with the element's description as the path. A nil
// object or array does nothing.
void NSObjectVMFoundationAdditions::addObserver(NSObject *object, NSObject *observer,
                                                NSArray *keyPaths)
{
    for (CFIndex i = 0; object != nullptr && keyPaths != nullptr && i < keyPaths->count(); i++) {
        object->addObserver(observer, keyPaths->objectAtIndex(i)->description());
    }
}

// The counterpart of addObserver; given the same object, observer and array, it undoes the
// registrations made there one by one.
void NSObjectVMFoundationAdditions::removeObserver(NSObject *object, NSObject *observer,
                                                   NSArray *keyPaths)
{
    for (CFIndex i = 0; object != nullptr && keyPaths != nullptr && i < keyPaths->count(); i++) {
        object->removeObserver(observer, keyPaths->objectAtIndex(i)->description());
    }
}
