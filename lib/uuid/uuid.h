// 128-bit identifiers: location UUIDs derived from the host and a file's path, random ones,
// and ones that carry a management server's instance number; with their text forms.
#pragma once

#include "unicodeTypes.h"
#include "vm_basic_types.h"

#define UUID_SIZE 16
// "xx xx xx xx xx xx xx xx-xx xx xx xx xx xx xx xx" and its terminator.
#define UUID_TEXT_SIZE 48
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" and its terminator.
#define UUID_PACKED_SIZE 37

// Scans the text form into 16 bytes; FALSE for NULL or anything else than 16 byte values.
Bool UUID_ConvertToBin(uint8 dest[UUID_SIZE], const char *text);
// The text form of 16 bytes (new, caller frees).
char *UUID_ConvertToText(const uint8 id[UUID_SIZE]);
// The packed form of a text-form UUID in the caller's buffer; NULL when the text does not
// parse or the buffer is too small.
char *UUID_PackText(const char *uuid, char *pack, int packlen);

// The same path on the same host always gives the same UUID. schemeControl 0 to 3 chooses
// the host identity fallback (0-1 short, 2-3 digest) and whether the path is made canonical
// (above 0). New text, or NULL for a scheme control out of range.
char *UUID_Create(ConstUnicode configFileFullPath, int schemeControl);
char *UUID_CreateRandom(void);
// A random UUID that carries the low 8 bits of a management server's instance number.
char *UUID_CreateRandomZorvStyle(int instanceId);
Bool UUID_IsUUIDGeneratedByThatZorvd(const uint8 id[UUID_SIZE], int instanceId);

// The host's identity: the firmware's system UUID, else one derived from the machine ID.
char *UUID_GetHostUUID(void);
