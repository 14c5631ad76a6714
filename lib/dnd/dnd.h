// The drag-and-drop root and its per-user staging directories, and the conversions of file
// lists between their transfer forms.
#pragma once

#include <stddef.h>

#include "vm_basic_types.h"

// The host path of the effective user's root, with its trailing "/": "/tmp/OmbrixDnD/" when
// that is missing or the user's own folder, else "/tmp/OmbrixDnD-<uid>/"; owned by the
// library.
const char *DnD_RootPath(void);
// The path (with a trailing "/") of an empty staging directory (0700) below the effective
// user's root (0700, the user's own), reused or newly made; NULL on failure. The caller frees
// it.
char *DnD_CreateStagingDirectory(void);
// Empties a staging directory (or, with onReboot, hands it to the delayed unlink). TRUE
// for a missing path, FALSE for anything but a directory.
Bool DnD_DeleteStagingFiles(const char *stagingDir, Bool onReboot);

// Rewrites a NUL-separated list of names (a malloc'ed block) so that each name is prefixed
// with root (after escaping) and the names are separated by delimiter; the new size does
// not count the final NUL. FALSE, with the list unchanged, on a malformed list.
Bool DnDPrependFileRoot(const char *root, char delimiter, char **list, size_t *listSize);
Bool DnD_PrependRootToList(const char *root, char **list, size_t *listSize);
// The next path of a "file:" URI list, percent-decoded, as a new string; NULL at the end or
// on a malformed entry. *index moves to the next entry on success.
char *DnD_UriListGetNextFile(const char *uriList, size_t *index, size_t *length);
// The last component of the path, ignoring one trailing "/", as a new string; NULL for an
// empty path, "/" and a path without "/".
char *DnD_LastPathComponent(const char *path);
// The Windows-form path as a CP name under "root"; its length, or -1 when it does not fit.
int DnD_WindowsPathToCPName(const char *path, size_t outSize, char *out);
