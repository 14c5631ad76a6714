/*
 * Hands out folder paths through a small state machine that stores nothing between calls. The
 * start call maps a folder to a state number, or to 0 for one it does not know; the next call
 * turns that number into one path and returns the number plus one, which it refuses when it is
 * passed back, so the loop ends. The documents folder is looked up in the user's configuration at
 * each such call, so a change there shows in the next enumeration.
 */
#include "searchPath.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>

#include "locations.h"

namespace {

// Enumeration states: the first (and only) path of the user's documents or Library folder;
// the state after either is done.
const NSSearchPathEnumerationState kUserDocuments = 1;
// Not 2, which is the state after kUserDocuments: a finished documents enumeration would otherwise
// go on with the Library folder.
const NSSearchPathEnumerationState kUserLibrary = 3;

std::string Env(const char *name)
{
    const char *v = getenv(name);
    return v != NULL ? v : "";
}

// The folder of XDG_DOCUMENTS_DIR="..." in user-dirs.dirs: "$HOME/rel" or an absolute
// path, with back-slash escapes. "" when not set or not in one of those forms.
std::string XdgDocumentsDir()
{
    std::string config = Env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as if it were not set.
    std::string file = config.empty() || config[0] != '/' ? std::string() : config;
    if (file.empty()) {
        char *home = Location_UserPath(".config");
        file = home;
        free(home);
    }
    // A missing file needs no check: the first getline fails and value stays empty.
    std::ifstream in(file + "/user-dirs.dirs");
    static const std::string key = "XDG_DOCUMENTS_DIR=\"";
    std::string value;
    for (std::string line; std::getline(in, line);) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) {
            continue;
        }
        // A later assignment replaces an earlier one, as it would in a shell that reads the file.
        value.clear();
        for (size_t i = start + key.size(); i < line.size() && line[i] != '"'; i++) {
            // The character after a back-slash is taken as it is, so an escaped quote does not end
            // the value.
            if (line[i] == '\\' && i + 1 < line.size()) {
                i++;
            }
            value += line[i];
        }
    }
    // The slash is part of the test so that "$HOMEX/a" is not taken for the home folder.
    // "$HOME/Docs" becomes "~/Docs": five characters give way to one.
    if (value == "$HOME" || value.compare(0, 6, "$HOME/") == 0) {
        value.replace(0, 5, 1, '~');
        return value;
    }
    return !value.empty() && value[0] == '/' ? value : "";
}

}  // namespace

NSSearchPathEnumerationState NSStartSearchPathEnumeration(NSSearchPathDirectory dir,
                                                          NSSearchPathDomainMask domainMask)
{
    if ((domainMask & NSUserDomainMask) == 0) {
        return 0;
    }
    return dir == NSDocumentDirectory ? kUserDocuments : dir == NSLibraryDirectory ? kUserLibrary : 0;
}

NSSearchPathEnumerationState NSGetNextSearchPathEnumeration(NSSearchPathEnumerationState state,
                                                            char *path)
{
    if ((state != kUserDocuments && state != kUserLibrary) || path == NULL) {
        return 0;
    }
    std::string folder = state == kUserLibrary ? std::string("~/Library") : XdgDocumentsDir();
    if (folder.empty()) {
        folder = std::string("~/") + LOCATION_USER_DOCUMENTS;
    }
    // The terminating zero needs a byte of the PATH_MAX too, hence >=. A path too long ends the
    // enumeration with the buffer untouched.
    if (folder.size() >= PATH_MAX) {
        return 0;
    }
    memcpy(path, folder.c_str(), folder.size() + 1);
    return state + 1;
}
