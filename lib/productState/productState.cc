#include "productState.h"

#include <stddef.h>

// The name set for the process; NULL until one is set.
static char *productStateName;

const char *ProductState_GetName(void)
{
    return productStateName != NULL ? productStateName : PRODUCTSTATE_DEFAULT_NAME;
}
