// Configuration lookup: the preference getters with the name given as a printf format.
#pragma once

#include "vm_basic_types.h"

Bool Config_GetBool(Bool defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
int32 Config_GetLong(int32 defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
