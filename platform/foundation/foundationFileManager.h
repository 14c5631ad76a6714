// Files and folders by path, and the main bundle's resources.
#pragma once

#include <time.h>

#include "foundationValues.h"

// The extended attribute that keeps a file's creation date (the file manager's
// NSFileCreationDate): this host's file systems record a birth time but cannot be given one.
// Its value is the date as decimal seconds since 1970 with nine decimals ("86400.250000000").
#define NS_FILE_CREATION_DATE_XATTR "user.com.ombrix.creationDate"

// Gives the open file or folder its creation date; 0 or an errno value (ENOTSUP: its file
// system keeps no user attributes).
int NSFileManagerSetCreationDate(int fd, const struct timespec &when);

class NSFileManager : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static NSFileManager *defaultManager();

    // Anything at the path, a dangling link included.
    bool fileExistsAtPath(NSString *path) const;
    // The same; isDirectory tells whether it is a folder or a link to one.
    bool fileExistsAtPath(NSString *path, bool *isDirectory) const;
    // One folder; its parent must exist. Attributes are not supported: pass nil.
    bool createDirectoryAtPath(NSString *path, NSDictionary *attributes) const;
    // Removes the file, or the folder with everything below it. Links are removed, never
    // followed. No handler is supported: pass nil.
    bool removeFileAtPath(NSString *path, id handler) const;
    // The names of a folder's entries, sorted; nil when it cannot be read.
    NSArray *directoryContentsAtPath(NSString *path) const;
    // The last component, without the ".localized" suffix of a localised folder.
    NSString *displayNameAtPath(NSString *path) const;

private:
    NSFileManager() = default;
};

class NSBundle : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static NSBundle *mainBundle();
    // The bundle folder: the one holding "Contents", whose "MacOS" folder holds the running
    // program; nil when the program's path is unknown.
    NSString *bundlePath() const;
    // The resource "name.type" (or "name" for a nil type) in the resources folder; nil when
    // there is none.
    NSString *pathForResource(NSString *name, NSString *type) const;
    // The value of the key in the bundle's Info.plist (beside the resources folder), as an
    // autoreleased object; nil when the file or the key is missing.
    id objectForInfoDictionaryKey(const std::string &key) const;
    // The text of the key in the string table "<table>.strings" ("Localizable" for an empty
    // name) of the preferred localisation's folder, else of the resources folder itself;
    // value when neither has it, and the key itself when value is empty too.
    std::string localizedStringForKey(const std::string &key, const std::string &value,
                                      const std::string &table) const;

private:
    NSBundle() = default;
};
