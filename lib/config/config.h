// Configuration lookup: the preference getters with the name given as a printf format.
#pragma once

#include "vm_basic_types.h"

Bool Config_GetBool(Bool defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
// The caller frees the result (NULL only for a NULL default without a value).
char *Config_GetString(const char *defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
int32 Config_GetLong(int32 defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
int32 Config_GetTriState(int32 defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
// The caller frees the result.
char *Config_GetPathName(const char *defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
