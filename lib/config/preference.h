// Settings looked up by name, with the caller's default when no layer defines the name.
// Before Preference_Init every lookup answers its default.
#pragma once

#include "vm_basic_types.h"

Bool Preference_Init(void);
void Preference_Exit(void);

// Sets name=value (text before the first '=' is the name) in the run-time layer; without
// overwrite an existing value stays.
void Preference_SetFromString(const char *nameValue, Bool overwrite);

Bool Preference_GetBool(Bool defaultValue, const char *name);
int32 Preference_GetLong(int32 defaultValue, const char *name);
// 1 true, 0 false, -1 for "default", "dontcare" or "auto".
int32 Preference_GetTriState(int32 defaultValue, const char *name);
// A copy of the value (or of the default, NULL when that is NULL); the caller frees it.
char *Preference_GetString(const char *defaultValue, const char *name);
// The value (or the default) with "~" and "$" variables expanded; NULL when both are NULL or
// the expansion fails. The caller frees it.
char *Preference_GetPathName(const char *defaultValue, const char *name);
