#include "locations.h"

#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "utilMem.h"
#include "vm_assert.h"

static std::string LocationJoin(std::string base, const char *rel)
{
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    while (*rel == '/') {
        rel++;
    }
    if (*rel == '\0') {
        return base;
    }
    if (base != "/") {
        base += '/';
    }
    return base + rel;
}

static std::string LocationHome()
{
    const char *home = getenv("HOME");
    if (home != NULL && *home != '\0') {
        return home;
    }
    struct passwd *pw = getpwuid(getuid());
    return pw != NULL && pw->pw_dir != NULL ? pw->pw_dir : "/";
}

char *Location_HostPath(const char *macPath)
{
    VERIFY(macPath != NULL && macPath[0] == '/');
    // secure_getenv: a privileged process never lets its caller move the host folders.
    const char *root = secure_getenv(LOCATION_ROOT_ENV);
    if (root == NULL || *root == '\0') {
        root = "/";
    }
    return Util_SafeStrdup(LocationJoin(root, macPath).c_str());
}

char *Location_UserPath(const char *relPath)
{
    VERIFY(relPath != NULL);
    return Util_SafeStrdup(LocationJoin(LocationHome(), relPath).c_str());
}
