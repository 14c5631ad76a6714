// The VM's connection to its VM process, as the request code uses it.
#pragma once

#include "castrelVM.h"

// Asks the running VM for its tools properties; the answer updates the tools state and
// raises event 9.
void CastrelVMGetToolsProperties(CastrelVM *vm);
