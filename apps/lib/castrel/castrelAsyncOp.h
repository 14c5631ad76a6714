// The engine as the handle table and the event code include it.
#pragma once

#include "castrelAsyncOps.h"
