// Enumeration of the standard folders' search paths. Of the folders only the user's
// "Library" folder (~/Library) and documents folder are known here: the latter is the
// XDG_DOCUMENTS_DIR of the user's "user-dirs.dirs" (in $XDG_CONFIG_HOME, default ~/.config)
// when it names one, else ~/Documents. Paths below the home folder are given with a
// leading "~".
#pragma once

#include "vm_basic_types.h"

typedef enum {
    NSLibraryDirectory = 5,
    NSDocumentDirectory = 9,
} NSSearchPathDirectory;

typedef enum {
    NSUserDomainMask = 1,
} NSSearchPathDomainMask;

typedef unsigned int NSSearchPathEnumerationState;

// The state for the first call of NSGetNextSearchPathEnumeration.
NSSearchPathEnumerationState NSStartSearchPathEnumeration(NSSearchPathDirectory dir,
                                                          NSSearchPathDomainMask domainMask);
// Copies the next path into path (PATH_MAX bytes) and returns the state for the next
// call, or returns 0 when no path is left.
NSSearchPathEnumerationState NSGetNextSearchPathEnumeration(NSSearchPathEnumerationState state,
                                                            char *path);
