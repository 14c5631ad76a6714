/*
 * Names the generations of the log by number and shifts them by one, which leaves generation 0
 * vacant for a new log.
 */
#include "vmipcLogPaths.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "file.h"
#include "locations.h"

char *VMLogsDirectoryPath(void)
{
    return Location_UserPath(LOCATION_USER_LOGS "/Ombrix Halvar");
}

char *VMProxyAppLogPath(int generation)
{
    if (generation < 0 || generation >= VM_PROXY_APP_LOG_GENERATIONS) {
        return NULL;
    }
    char *folder = VMLogsDirectoryPath();
    if (folder == NULL) {
        return NULL;
    }
    std::string path = std::string(folder) + "/proxy-app";
    free(folder);
    if (generation > 0) {
        // The suffix lags the generation by one: 1 gives "proxy-app-0" and 7 gives "proxy-app-6".
        path += "-" + std::to_string(generation - 1);
    }
    return strdup(path.c_str());
}

void VMRotateProxyAppLogs(void)
{
    struct stat st;
    // The oldest goes first, because rename cannot replace a folder that still has contents.
    char *oldest = VMProxyAppLogPath(VM_PROXY_APP_LOG_GENERATIONS - 1);
    if (oldest != NULL && lstat(oldest, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            File_DeleteDirectoryTree(oldest);
        } else {
            File_UnlinkNoFollow(oldest);
        }
    }
    free(oldest);
    // Runs from 6 down to 0 so that each target name was vacated by the step before; upwards, 0
    // would land on 1 before 1 had moved.
    for (int n = VM_PROXY_APP_LOG_GENERATIONS - 2; n >= 0; n--) {
        char *from = VMProxyAppLogPath(n);
        char *to = VMProxyAppLogPath(n + 1);
        if (from != NULL && to != NULL && lstat(from, &st) == 0) {
            (void)rename(from, to);
        }
        free(from);
        free(to);
    }
}
