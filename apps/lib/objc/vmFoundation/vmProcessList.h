// The table of all running processes.
#pragma once

#include <stddef.h>

#include "sysctl.h"

// A newly allocated array of every process's record (free it with free) and its count. 0, or
// the error number: ENOMEM when the array cannot be allocated. The table is read again while
// it grows between asking its size and reading it.
int VMGetProcessList(SysctlProcess **processes, size_t *count);
