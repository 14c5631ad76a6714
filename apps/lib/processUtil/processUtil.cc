#include "processUtil.h"

#include <string.h>

// The project's basic types come before GLib, which redefines their MIN and MAX.
#include "hostinfoDaemon.h"

#include <glib.h>

// The longest path handed out, and its terminator.
static char processUtilFoundPath[1025];

void ProcessUtil_ResetChildState(const int *keepFds, int numKeepFds)
{
    size_t count = keepFds != NULL && numKeepFds > 0 ? (size_t)numKeepFds : 0;
    Hostinfo_ResetProcessState(keepFds, count);
}

const char *ProcessUtil_FindProgramInPath(const char *name)
{
    if (name == NULL || *name == '\0') {
        return NULL;
    }
    gchar *found = g_find_program_in_path(name);
    if (found == NULL) {
        return NULL;
    }
    // A cut path would name another file: one that does not fit is not handed out.
    size_t length = strlen(found);
    const char *result = NULL;
    if (length < sizeof processUtilFoundPath) {
        memcpy(processUtilFoundPath, found, length + 1);
        result = processUtilFoundPath;
    }
    g_free(found);
    return result;
}
