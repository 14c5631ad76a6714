// The automation library's own event-loop class, used when its caller brings none: device
// callbacks in the main and pause poll classes.
#pragma once

#include "dudotypes.h"

typedef IDudoPoll CastrelEventLoopClass;

// A new class with one reference; stops the process when memory fails.
CastrelEventLoopClass *CastrelEventLoopClass_Create(void);
