// Internals of the POSIX wrappers that tests reach.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <stddef.h>

#include "unicodeTypes.h"

// Makes the wrappers convert their string arguments to the given encoding instead of the
// host's current one, so that tests can pass strings that do not convert.
void PosixSetArgumentEncoding(StringEncoding encoding);

// The reentrant look-ups' last step: the record's strings (and a group's member list) are
// re-encoded into the caller's buffer, at its start and in field order, and the record is
// pointed at them. 0, ENOMEM, or ERANGE when they do not fit in size bytes.
int PosixPasswdIntoBuffer(struct passwd *pw, char *buf, size_t size);
int PosixGroupIntoBuffer(struct group *gr, char *buf, size_t size);
