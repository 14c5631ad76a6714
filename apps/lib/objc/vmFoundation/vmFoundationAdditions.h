// Additions to the Foundation classes: file names and copies, VM bundles, path and key-path
// strings, URLs, sorting by an attribute and observing several key paths. Paths are strings
// in the platform's syntax ("/" separators, "~" for the home folder).
#pragma once

#include <string>
#include <vector>

#include "cfStringEncodings.h"
#include "foundationError.h"
#include "foundationFileManager.h"
#include "foundationURL.h"

// The domain of the file-manager additions' errors.
extern const char *const VMFileManagerAdditionsErrorDomain;
enum {
    VMFileManagerSourceMissing = -1,
    VMFileManagerDestinationMissing = -2,
    VMFileManagerDestinationNotFolder = -3,
    VMFileManagerEmptyBaseName = -4,
    VMFileManagerCopyFailed = -5,
    VMFileManagerNoConfigFile = -6,
};

extern const char *const vmFoundationPathToUsePathKey;
extern const char *const vmFoundationPathToUseDisplayNameKey;

// count names none of which exists in the folder: "B", "B(1)", ... or, series by series,
// "B 2", "B 2(1)", ...; a series with any name taken is dropped whole. The extension is
// appended when not empty. Empty for a count of 0 or once a candidate passes 1024 bytes.
std::vector<std::string> VMUniqueFileNames(const std::string &folder, const std::string &base,
                                           const std::string &extension, size_t count);

struct NSFileManagerVMFoundationAdditions {
    // The folder to offer and its display name: the current path (or the default folder
    // without one) when it is an existing folder; else the default folder's parent joined with
    // the default display name when that is an existing folder; else the default folder with
    // the given display name. Autoreleased.
    static NSDictionary *pathToUseAndDisplayForCurrentPath(NSString *currentPath,
                                                           NSString *localizedFolderPath,
                                                           NSString *localizedFolderDisplayName);
    // Copies the source (a file or a folder with everything below it, links copied as links)
    // into the folder under uniquePathForParentPath's name; that path, or nil with the error.
    static NSString *copyItemAtPath(NSFileManager *manager, NSString *source, NSString *parentPath,
                                    NSString *basenameTemplate, NSString *extension,
                                    NSError **error);
    // Copies the source to a temporary name beside the destination (".tmp" appended until the
    // name can be created anew), then moves it onto the destination. FALSE for a nil source, a
    // temporary name past 1023 characters or any failure; the temporary is then removed.
    static bool copyLocalizedPath(NSFileManager *manager, NSString *source, NSString *toPath);
    // Moves the source (a file or a folder) to the destination: renamed, else, on another
    // file system, copied as copyLocalizedPath copies and the source removed. FALSE when the
    // copy fails (nothing changed) or the source cannot be removed (the copy stays).
    static bool movePath(NSFileManager *manager, NSString *source, NSString *toPath);
    // "<bundle>/<name>.rux", else "<bundle>/<name>.cfg", else the first file below the bundle
    // whose extension is "rux" or "cfg" (names in order, links not followed). nil with error
    // -6 when there is none.
    static NSString *configFileForBundlePath(NSFileManager *manager, NSString *bundlePath,
                                             NSError **error);
    // Whether any component is ".Trash", in any case.
    static bool isFileInTrash(NSFileManager *manager, NSString *path);
    // Whether the file may be deleted and lies on a volume mounted from a "/dev" device.
    static bool canMoveFileToTrash(NSFileManager *manager, NSString *path);
    // "<base>.<ext>" in the folder when free, else "<base> 2.<ext>", "<base> 3.<ext>", ...; no
    // ".<ext>" for an empty extension. nil once a candidate passes 1024 bytes.
    static NSString *uniquePathForParentPath(NSFileManager *manager, NSString *parentPath,
                                             NSString *basenameTemplate, NSString *extension);
    // VMUniqueFileNames' names as an array.
    static NSArray *uniqueFileNamesForParentPath(NSFileManager *manager, NSString *parentPath,
                                                 NSString *basenameTemplate, NSString *extension,
                                                 unsigned count);
    // nil unless the path is shared; else {"NSFilePosixPermissions": 0777 or 0666}.
    static NSDictionary *sharedAttributesMatchingPath(NSFileManager *manager, NSString *path,
                                                      bool isExecutable);
    // The display names of the path's components joined with " ▸ ".
    static NSString *localizedPath(NSFileManager *manager, NSString *path);
};

struct NSStringVMFoundationAdditions {
    // printf-style formatting to UTF-8 (Str_Vasprintf); nil on a bad format. The init forms
    // answer a string the caller owns, stringWithUTF8Format an autoreleased one.
    static NSString *initWithUTF8Format(const char *format, va_list args)
        __attribute__((format(printf, 1, 0)));
    static NSString *initWithUTF8Format(const char *format, ...)
        __attribute__((format(printf, 1, 2)));
    static NSString *stringWithUTF8Format(const char *format, ...)
        __attribute__((format(printf, 1, 2)));
    // -1 when other is nil, 0 when both (home folder expanded) name the same file, else the
    // plain string order.
    static int compareStringsAsPaths(NSString *path, NSString *other);
    // The keys (nil-terminated) joined with "."; nil when the first is nil.
    static NSString *keyPath(NSString *first, ...);
    // The prefix when the array lacks it, else "<prefix> 2", "<prefix> 3", ...
    static NSString *stringWithPrefix(NSString *prefix, NSArray *strings);
    // Percent escapes of the string's bytes in the encoding (UTF-8 or ASCII) as URLs need
    // them: every byte outside the legal URL characters, and the legal ones listed in
    // escapedLegalCharacters, except those in unescapedCharacters. nil for another encoding
    // or text the encoding cannot hold.
    static NSString *stringByAddingPercentEscapesWithEncoding(NSString *string,
                                                              CFStringEncoding encoding,
                                                              NSString *escapedLegalCharacters,
                                                              NSString *unescapedCharacters);
    static bool hasCaseInsensitivePrefix(NSString *string, NSString *prefix);
    // The components (nil-terminated) appended as path components.
    static NSString *stringByAppendingPathComponents(NSString *path, ...);
    // Whether the path, standardized, is the folder or lies below it.
    static bool isPathInDirectory(NSString *path, NSString *folder);
};

struct NSURLVMFoundationAdditions {
    // The product's link of that id; nil for none.
    static NSURL *URLWithID(int urlId);
    // nil for nil or ""; the URL when the text has a scheme, else the file URL of the
    // standardized path.
    static NSURL *URLWithPathOrURLString(NSString *text);
    // "<scheme>://host/path".
    static NSURL *sampleURLWithScheme(NSString *scheme);
    // File URLs by their standardized paths, others as URLs.
    static bool isEqualToURL(NSURL *url, NSURL *other);
};

struct NSArrayVMFoundationAdditions {
    // Sorted by comparing the attributes (attributeSelector) of two elements with
    // comparisonSelector (an integer order); an element whose attribute is nil orders after
    // the other, and the order of equal ones is kept.
    static NSArray *sortedArrayUsingSelector(NSArray *array, SEL comparisonSelector,
                                             SEL attributeSelector);
};

struct NSObjectVMFoundationAdditions {
    static void addObserver(NSObject *object, NSObject *observer, NSArray *keyPaths);
    static void removeObserver(NSObject *object, NSObject *observer, NSArray *keyPaths);
};

// The path standardized: "~" expanded, "." and ".." and doubled and trailing slashes gone.
std::string VMStandardizedPath(const std::string &path);
// The same for a string; "" for nil.
std::string VMStandardizedPath(NSString *path);
