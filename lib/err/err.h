// Error numbers (errno) as text. Each number's text is made once per process and never
// freed, so callers may keep it; the text's address also leads back to its number.
#pragma once

#include "vm_basic_types.h"

typedef int32 Err_Number;

#define ERR_INVALID ((Err_Number)-1)

// The constant text of an error number; errno is left as it was.
const char *Err_Errno2String(Err_Number errorNumber);
// Err_Errno2String of the current errno.
const char *Err_ErrString(void);
// The number whose text sits at this address (a pointer from Err_Errno2String), else -1.
Err_Number Err_String2Errno(const char *string);
// The text translated into the user's language (malloc'ed), or NULL when there is none.
char *Err_Errno2LocalString(Err_Number errorNumber);
