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

namespace fs = std::filesystem;

namespace {

const char kLocalizedSuffix[] = ".localized";

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

int NSFileManagerSetCreationDate(int fd, const struct timespec &when)
{
    char text[48];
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
    bool exists = fileExistsAtPath(path);
    *isDirectory = exists && stat(path->UTF8String().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return exists;
}

bool NSFileManager::createDirectoryAtPath(NSString *path, NSDictionary *) const
{
    return path != nullptr && mkdir(path->UTF8String().c_str(), 0777) == 0;
}

bool NSFileManager::removeFileAtPath(NSString *path, id) const
{
    if (path == nullptr || !Exists(path->UTF8String())) {
        return false;
    }
    std::error_code error;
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
    if (name.empty()) {
        name = fs::path(path->UTF8String()).lexically_normal().parent_path().filename().string();
    }
    const size_t suffix = sizeof kLocalizedSuffix - 1;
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
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return nullptr;
    }
    std::string path(exe, (size_t)n);
    for (int up = 0; up < 3; up++) {
        size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || slash == 0) {
            return NSString::stringWithUTF8String("/");
        }
        path.resize(slash);
    }
    return NSString::stringWithUTF8String(path.c_str());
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
    if (file.empty() || !Exists(path)) {
        return nullptr;
    }
    return NSString::stringWithUTF8String(path.c_str());
}
