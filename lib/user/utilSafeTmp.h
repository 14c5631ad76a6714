// A per-user temporary directory that only the user can use (owned by the effective user,
// mode 0700, no symbolic link), and temporary files inside it.
#pragma once

#include <sys/types.h>

#include "unicodeTypes.h"
#include "vm_basic_types.h"

// The process's safe temporary directory inside the base temporary directory
// (File_GetTmpDir(useConf)), found or created and then cached while that base stays the same;
// a new string, or NULL.
Unicode Util_GetSafeTmpDir(Bool useConf);

// TRUE when dirname can serve userId as a safe directory: created now with mode 0700, or
// already a real directory owned by userId with exactly the permission bits 0700 (sticky
// and set-user-id bits counted, set-group-id ignored).
Bool UtilAcceptableSafeTmpDir(ConstUnicode dirname, uid_t userId);

// Creates a new file: in the directory of tag when tag is a full path, otherwise in the safe
// temporary directory with tag (or "ombrix" for NULL) as the name prefix. Returns its
// descriptor and *presult its path (caller frees), or -1 with *presult NULL.
int Util_MakeSafeTemp(ConstUnicode tag, Unicode *presult);
