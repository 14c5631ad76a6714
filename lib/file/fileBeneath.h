// Files below a folder the caller trusts, reached without following a link planted below it.
// relPath is relative to baseDir, its components separated by "/"; an absolute path, an empty
// one or one with a ".." component is refused with EINVAL. Every folder of relPath is opened
// without following links and so is its last component: a link in either place is refused
// with ELOOP. baseDir itself is taken as it is. Failures give -1 or FALSE with errno set; the
// replace and the copy also append a message.
#pragma once

#include <stddef.h>

#include "unicodeTypes.h"
#include "vm_basic_types.h"

// The open folder relFolder below baseDir; create makes its missing folders (0777 less the
// umask). The descriptor or -1.
int File_OpenFolderBeneath(ConstUnicode baseDir, ConstUnicode relFolder, Bool create);
// open(2) of relPath with openFlags and mode, its folders already there. The descriptor or -1.
int File_OpenBeneath(ConstUnicode baseDir, ConstUnicode relPath, int openFlags, int mode);
// File_ReplaceContents of relPath; createFolders makes its missing folders.
Bool File_ReplaceContentsBeneath(ConstUnicode baseDir, ConstUnicode relPath, const void *data,
                                 size_t size, Bool createFolders);
// Puts a copy of the file srcName in relPath's place through File_ReplaceContentsBeneath.
Bool File_CopyBeneath(ConstUnicode srcName, ConstUnicode baseDir, ConstUnicode relPath,
                      Bool createFolders);
