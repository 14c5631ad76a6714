// The system's table of localised texts, as a bundle of string tables keyed by the English
// text. This host ships no translations: every lookup finds none, and callers show the
// English text.
#pragma once

#include "vm_basic_types.h"

// The translation of key in the named table into the process's language, malloc'ed UTF-8
// (freed by the caller), or NULL when the table has no translation of it.
char *CoreTypes_CopyLocalizedString(const char *table, const char *key);
