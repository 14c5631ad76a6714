/*
 * Answers NULL whatever the table or key, so nothing is allocated.
 */
#include "coreTypesBundle.h"

#include <stddef.h>

char *CoreTypes_CopyLocalizedString(const char *table, const char *key)
{
    UNUSED_VARIABLE(table);
    UNUSED_VARIABLE(key);
    return NULL;
}
