/*
 * Answers questions about files and folders by path, and finds the running program's bundle, its
 * resources, its Info.plist values and its localised strings. Both classes are reached through one
 * shared instance each, which keeps no data: every call goes back to the file system. Most
 * failures come back as false or nil. The two lookups that read file contents share a size-limited
 * reader, so an unexpectedly large file is never loaded whole.
 */
#include "foundationFileManager.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cfLocale.h"
#include "cfPropertyList.h"
#include "cfRuntime.h"
#include "foundationStringsTable.h"
#include "log.h"

namespace fs = std::filesystem;

namespace {

const char kLocalizedSuffix[] = ".localized";

bool Exists(const std::string &path)
{
    struct stat st;
    // lstat looks at the link itself, so a link whose target is gone still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

int NSFileManagerSetCreationDate(int fd, const struct timespec &when)
{
    char text[48];
    // The nanoseconds are padded to nine digits, because 5 ns must read ".000000005" and not ".5".
    // The length leaves out the terminator, so the stored value has none.
    int length = snprintf(text, sizeof text, "%lld.%09ld", (long long)when.tv_sec, when.tv_nsec);
    return fsetxattr(fd, NS_FILE_CREATION_DATE_XATTR, text, (size_t)length, 0) == 0 ? 0 : errno;
}

const NSClassInfo &NSFileManager::Class()
{
    static const NSClassInfo info("NSFileManager", &NSObject::Class());
    return info;
}

NSFileManager *NSFileManager::defaultManager()
{
    static NSFileManager *shared = new NSFileManager;
    return shared;
}

bool NSFileManager::fileExistsAtPath(NSString *path) const
{
    return path != nullptr && Exists(path->UTF8String());
}

bool NSFileManager::fileExistsAtPath(NSString *path, bool *isDirectory) const
{
    struct stat st;
    // Existence is tested on the link itself, but the folder test follows it: a dangling link
    // gives true with isDirectory false. A nil path gives false here, which also keeps it from
    // being dereferenced below.
    bool exists = fileExistsAtPath(path);
    *isDirectory = exists && stat(path->UTF8String().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return exists;
}

bool NSFileManager::createDirectoryAtPath(NSString *path, NSDictionary *) const
{
    // The process's umask narrows the mode. A path that already exists makes mkdir fail, so the
    // result is false even for an existing folder.
    return path != nullptr && mkdir(path->UTF8String().c_str(), 0777) == 0;
}

bool NSFileManager::removeFileAtPath(NSString *path, id) const
{
    // remove_all does not treat a missing path as an error, so without this test removing nothing
    // would report success.
    if (path == nullptr || !Exists(path->UTF8String())) {
        return false;
    }
    std::error_code error;
    // On an error, part of the folder's contents may already be gone.
    fs::remove_all(fs::path(path->UTF8String()), error);
    return !error;
}

NSArray *NSFileManager::directoryContentsAtPath(NSString *path) const
{
    if (path == nullptr) {
        return nullptr;
    }
    std::error_code error;
    fs::directory_iterator it(fs::path(path->UTF8String()), error);
    if (error) {
        return nullptr;
    }
    std::vector<std::string> names;
    // A failing increment turns the iterator into the end iterator, so the loop stops and the
    // error is seen only by the check after it; a partial listing is never returned.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    if (error) {
        return nullptr;
    }
    std::sort(names.begin(), names.end());
    NSMutableArray *contents = NSMutableArray::array();
    for (const std::string &name : names) {
        contents->addObject(NSString::stringWithUTF8String(name.c_str()));
    }
    return contents;
}

NSString *NSFileManager::displayNameAtPath(NSString *path) const
{
    if (path == nullptr) {
        return nullptr;
    }
    std::string name = fs::path(path->UTF8String()).lexically_normal().filename().string();
    // A trailing slash leaves the last component empty: for "/a/b/" the parent path is "/a/b",
    // which gives "b". The root folder still ends up with an empty name.
    if (name.empty()) {
        name = fs::path(path->UTF8String()).lexically_normal().parent_path().filename().string();
    }
    const size_t suffix = sizeof kLocalizedSuffix - 1;
    // The name must be longer than the suffix, so a folder called just ".localized" keeps its
    // name.
    if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kLocalizedSuffix) == 0) {
        name.resize(name.size() - suffix);
    }
    return NSString::stringWithUTF8String(name.c_str());
}

const NSClassInfo &NSBundle::Class()
{
    static const NSClassInfo info("NSBundle", &NSObject::Class());
    return info;
}

NSBundle *NSBundle::mainBundle()
{
    static NSBundle *shared = new NSBundle;
    return shared;
}

NSString *NSBundle::bundlePath() const
{
    char exe[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return nullptr;
    }
    std::string path(exe, (size_t)n);
    // Drops the program, "MacOS" and "Contents" in turn: "/Apps/X.app/Contents/MacOS/X" becomes
    // "/Apps/X.app". A path too shallow for three steps ends at "/".
    for (int up = 0; up < 3; up++) {
        size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || slash == 0) {
            return NSString::stringWithUTF8String("/");
        }
        path.resize(slash);
    }
    return NSString::stringWithUTF8String(path.c_str());
}

namespace {

// A string table's file: larger ones are no string tables.
constexpr size_t kMaxStringsFile = 1 << 20;

// A small resource file: its bytes up to just past the limit; FALSE when it is missing,
// or unreadable (failed set).
bool ReadBounded(const std::string &path, size_t limit, std::string *bytes, bool *failed)
{
    FILE *file = fopen(path.c_str(), "rb");
    *failed = false;
    if (file == nullptr) {
        return false;
    }
    char chunk[4096];
    size_t n;
    // Reading stops once the limit is passed, so up to one chunk more than the limit may be kept.
    // Such a file still returns true; callers must compare the size with the limit themselves. The
    // bytes are appended, so the string must start empty.
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0 && bytes->size() <= limit) {
        bytes->append(chunk, n);
    }
    *failed = ferror(file) != 0;
    fclose(file);
    return !*failed;
}

// The entries of the table file, empty when it is missing or unreadable (logged).
std::map<std::string, std::string> StringsTableAt(const std::string &path)
{
    std::string bytes;
    bool failed;
    // A missing table is normal, as several places are tried, and is not logged; unreadable,
    // oversized and malformed ones are.
    if (!ReadBounded(path, kMaxStringsFile, &bytes, &failed) && !failed) {
        return {};
    }
    std::string error = failed ? "unreadable" : "too large";
    std::optional<std::map<std::string, std::string>> table;
    if (!failed && bytes.size() <= kMaxStringsFile) {
        table = NSStringsTableParse(bytes, &error);
    }
    if (!table) {
        Log("NSBundle: string table %s: %s\n", path.c_str(), error.c_str());
        return {};
    }
    return *table;
}

}  // namespace

std::string NSBundle::localizedStringForKey(const std::string &key, const std::string &value,
                                            const std::string &table) const
{
    char *resources = CFBundleCopyResourcesDirectoryPath(CFBundleGetMainBundle());
    if (resources != nullptr) {
        const std::string folder = resources;
        free(resources);
        const std::string file = (table.empty() ? std::string("Localizable") : table) + ".strings";
        std::vector<std::string> paths;
        CFArrayRef localizations = CFBundleCopyBundleLocalizations(CFBundleGetMainBundle());
        CFArrayRef preferred = CFBundleCopyPreferredLocalizationsFromArray(localizations);
        if (CFArrayGetCount(preferred) > 0) {
            // The preferred localisation's folder goes first, so its entries win over those in the
            // resources folder.
            paths.push_back(
                folder + "/" +
                CFRuntime_StringUTF8((CFStringRef)CFArrayGetValueAtIndex(preferred, 0)) +
                ".lproj/" + file);
        }
        CFRelease(preferred);
        CFRelease(localizations);
        paths.push_back(folder + "/" + file);
        for (const std::string &path : paths) {
            std::map<std::string, std::string> entries = StringsTableAt(path);
            auto it = entries.find(key);
            // Presence decides, not content: an entry with empty text is returned as it is and the
            // search ends.
            if (it != entries.end()) {
                return it->second;
            }
        }
    }
    return value.empty() ? key : value;
}

id NSBundle::objectForInfoDictionaryKey(const std::string &key) const
{
    char *resources = CFBundleCopyResourcesDirectoryPath(CFBundleGetMainBundle());
    if (resources == nullptr) {
        return nullptr;
    }
    const std::string path = std::string(resources) + "/../Info.plist";
    free(resources);
    std::string bytes;
    bool failed;
    // An Info.plist is small; a larger file is no bundle's.
    if (!ReadBounded(path, kMaxStringsFile, &bytes, &failed) || bytes.size() > kMaxStringsFile) {
        return nullptr;
    }
    CFDataRef data = CFDataCreate(nullptr, (const uint8 *)bytes.data(), (CFIndex)bytes.size());
    CFPropertyListRef plist =
        data != nullptr ? CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr) : nullptr;
    // Released before the plist is checked, so that the early return below does not leak it.
    if (data != nullptr) {
        CFRelease(data);
    }
    if (plist == nullptr) {
        return nullptr;
    }
    id found = nullptr;
    // A property list's root may be another type, such as an array, which has no keys to look up.
    if (CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
        CFStringRef name = CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8);
        // The dictionary only lends its value, so it is converted before the plist is released.
        found = NSObjectFromPropertyList(CFDictionaryGetValue((CFDictionaryRef)plist, name));
        CFRelease(name);
    }
    CFRelease(plist);
    return found;
}

NSString *NSBundle::pathForResource(NSString *name, NSString *type) const
{
    if (name == nullptr) {
        return nullptr;
    }
    char *resources = CFBundleCopyResourcesDirectoryPath(CFBundleGetMainBundle());
    if (resources == nullptr) {
        return nullptr;
    }
    std::string file = name->UTF8String();
    if (type != nullptr && !type->UTF8String().empty()) {
        file += "." + type->UTF8String();
    }
    std::string path = std::string(resources) + "/" + file;
    free(resources);
    // An empty file name would leave the path of the resources folder itself, which exists and
    // would wrongly be returned as a resource.
    if (file.empty() || !Exists(path)) {
        return nullptr;
    }
    return NSString::stringWithUTF8String(path.c_str());
}
