// The identity of the running product: name, version, build number.
#pragma once

#include "vm_basic_types.h"

#define PRODUCTSTATE_DEFAULT_NAME "Ombrix Halvar"

// The product's display name, owned by the module.
const char *ProductState_GetName(void);
