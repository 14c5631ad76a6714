// Internals of the POSIX wrappers that tests reach.
#pragma once

#include "unicodeTypes.h"

// Makes the wrappers convert their string arguments to the given encoding instead of the
// host's current one, so that tests can pass strings that do not convert.
void PosixSetArgumentEncoding(StringEncoding encoding);
