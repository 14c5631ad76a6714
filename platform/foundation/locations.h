// The Mac's fixed folders on Linux. Host folders keep their Mac names below a root taken
// from $OMBRIX_ROOT (default "/"); user folders keep theirs below $HOME. Every module asks
// here for a folder instead of writing an absolute path of its own.
#pragma once

#include "vm_basic_types.h"

// Host folders (absolute Mac paths).
#define LOCATION_HOST_APP_SUPPORT "/Library/Application Support/Ombrix Halvar"
#define LOCATION_HOST_RUN "/var/run/ombrix"
#define LOCATION_HOST_RUN_FUSE "/var/run/ombrix/fuse"
#define LOCATION_HOST_DB "/var/db/ombrix"
#define LOCATION_HOST_LOCK "/var/lock"
#define LOCATION_HOST_VAR_TMP "/var/tmp"
#define LOCATION_HOST_VNETLIB_LOG "/var/log/vnetlib"
#define LOCATION_HOST_VOLUMES "/Volumes"
#define LOCATION_HOST_DND "/tmp/OmbrixDnD/"

// User folders (relative to the home folder).
#define LOCATION_USER_PREFERENCES "Library/Preferences/Ombrix Halvar"
#define LOCATION_USER_LOGS "Library/Logs"
#define LOCATION_USER_APP_SUPPORT "Library/Application Support/Ombrix Halvar"
#define LOCATION_USER_CACHES "Library/Caches/Ombrix Halvar"
#define LOCATION_USER_DOCUMENTS "Documents"

#define LOCATION_ROOT_ENV "OMBRIX_ROOT"

// The Linux path of an absolute Mac host path; the caller frees it. $OMBRIX_ROOT is ignored in
// a privileged (set-uid or set-gid) process.
char *Location_HostPath(const char *macPath);

// The user's scope: the one private folder (0700, the user's own) of the user's inboxes, their
// table of running applications and so of the single-instance check. It is
// "<host root>/var/run/ombrix/<uid>" when $OMBRIX_ROOT is set (one scope per private root),
// else "$XDG_RUNTIME_DIR/ombrix" when the session's runtime folder is the user's own and 0700,
// else "/tmp/ombrix-<uid>". A privileged process takes neither variable. Made when missing if
// create is set (else NULL when missing); NULL, with a warning, when what is there is not a
// private folder of the user. The caller frees it.
char *Location_UserScope(Bool create);

// The path relPath below the installed tree ("<prefix>/" OMBRIX_INSTALL_TREE, as `make install`
// lays it out) that holds the running program; NULL when the program lies in no installed tree
// (a build tree) or nothing is at that path. The caller frees it.
char *Location_InstalledPath(const char *relPath);

// The path of a folder or file below the user's home folder; the caller frees it.
// The home folder is $HOME, or the password database's entry when $HOME is unset.
char *Location_UserPath(const char *relPath);
