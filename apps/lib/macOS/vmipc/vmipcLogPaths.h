// The product's log folder of the user and the generations of the proxy applications' log.
#pragma once

#define VM_PROXY_APP_LOG_GENERATIONS 8

// "~/Library/Logs/Ombrix Halvar"; caller frees.
char *VMLogsDirectoryPath(void);
// Generation 0 is "proxy-app", n from 1 to 7 "proxy-app-<n - 1>", in the log folder; caller
// frees; NULL for another n.
char *VMProxyAppLogPath(int generation);
// Deletes generation 7 and moves each older one up (6 to 7 ... 0 to 1). A generation may be a
// folder; links are moved or deleted themselves, never followed. Failures are ignored.
void VMRotateProxyAppLogs(void);
