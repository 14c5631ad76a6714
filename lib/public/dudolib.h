// The public DUDO interface.
#pragma once

#include "dudotypes.h"

// Fixed English text of a result code; never freed.
const char *Dudo_GetErrorText(DudoRet code);

// Path operations on caller buffers of DUDO_PATH_BUF_SIZE bytes: 0 or DUDO_E_INVALID_PATH
// (DUDO_E_INVALID_ARG for a missing buffer). A result never exceeds 253 characters.
DudoRet Dudo_JoinPath(const char *base, const char *relPath, char *buf);
DudoRet Dudo_GetParentPath(const char *path, char *buf);
DudoRet Dudo_GetLeafName(const char *path, char *buf);
DudoRet Dudo_MakeRelativePath(const char *path, const char *base, char *buf);
DudoRet Dudo_GetSchemaPath(const char *path, char *buf);
// DUDO_E_INVALID_ARG when the concrete path and the pattern disagree.
DudoRet Dudo_ResolvePathPattern(const char *path, const char *pattern, char *buf);
Bool Dudo_IsArrayElementPath(const char *path);
Bool Dudo_IsNewElementPath(const char *path);
