// Message formats: printf-style formats whose conversions may name their arguments by
// position ("%2$s"), so that a translation can reorder them. The arguments of a call are
// captured once into an array of typed records and printed later, as often as needed, with
// the original format or a translated one.
#pragma once

#include "vm_basic_types.h"

typedef enum MsgFmt_ArgType {
    MSGFMT_ARG_INVALID = 0,  // a position that no conversion used
    MSGFMT_ARG_INT32 = 1,
    MSGFMT_ARG_INT64 = 2,
    MSGFMT_ARG_PTR32 = 3,
    MSGFMT_ARG_PTR64 = 4,
    MSGFMT_ARG_FLOAT64 = 5,
    MSGFMT_ARG_STRING8 = 6,
    MSGFMT_ARG_STRING16 = 7,
    MSGFMT_ARG_STRING32 = 8,
    MSGFMT_ARG_ERRNO = 9,  // an error text of Err_Errno2String, with its number
} MsgFmt_ArgType;

// The operating system whose error numbers an MSGFMT_ARG_ERRNO record holds.
typedef enum MsgFmt_ArgPlatform {
    MSGFMT_PLATFORM_UNKNOWN = 0,
    MSGFMT_PLATFORM_LINUX = 1,
    MSGFMT_PLATFORM_WINDOWS = 2,
    MSGFMT_PLATFORM_MACOS = 3,
} MsgFmt_ArgPlatform;

// One captured argument. The layout is fixed (32 bytes) because a captured array can be
// made relocatable and stored as one block.
typedef struct MsgFmt_Arg {
    int32 type;  // MsgFmt_ArgType
    int32 pad;
    union {
        int32 signed32;
        uint32 unsigned32;
        int64 signed64;
        uint64 unsigned64;
        double float64;
        char *string8;
        uint16 *string16;
        int32 *string32;
        int32 offset;  // relocatable form: byte offset of the text from the array, 0 for none
        void *ptr;
    } v;
    struct {
        int32 platform;  // MsgFmt_ArgPlatform
        int32 number;
    } e;  // MSGFMT_ARG_ERRNO only
    union {
        int32 precision;    // during capture only
        char *localString;  // text printed in place of the argument; not owned by the array
        uint64 raw;
    } p;
} MsgFmt_Arg;

static_assert(sizeof(MsgFmt_Arg) == 32, "MsgFmt_Arg is stored as 32 bytes");

// Flag bits of MsgFmt_ParseSpec.
#define MSGFMT_FLAG_ALT 0x0001    // '#'
#define MSGFMT_FLAG_ZERO 0x0002   // '0'
#define MSGFMT_FLAG_MINUS 0x0004  // '-'
#define MSGFMT_FLAG_SPACE 0x0008  // ' '
#define MSGFMT_FLAG_PLUS 0x0010   // '+'
#define MSGFMT_FLAG_QUOTE 0x0020  // '\'' (thousands grouping)

// A run of literal text (not terminated; the length may be 0).
typedef int MsgFmt_LitFunc(void *clientData, const char *text, int length);
// One conversion: pos is its decimal position, type the rest of it (flags, width, precision,
// length modifier and conversion character). Neither is terminated.
typedef int MsgFmt_SpecFunc(void *clientData, const char *pos, unsigned int posLength,
                            const char *type, unsigned int typeLength);

// Splits a printf-style format into literals and conversions. Returns 0, -2 for a malformed
// format, or the first negative result of a callback (which stops the parse). litFunc may
// be NULL.
int MsgFmt_Parse(MsgFmt_LitFunc *litFunc, MsgFmt_SpecFunc *specFunc, void *clientData,
                 const char *in);
// The same for Win32 message formats ("%1", "%2!d!").
int MsgFmt_ParseWin32(MsgFmt_LitFunc *litFunc, MsgFmt_SpecFunc *specFunc, void *clientData,
                      const char *in);
// Parses one conversion as MsgFmt_Parse hands it out. width and precision are -1 when
// absent; lengthMod is one character (0, 'h', 'H' for hh, 'l', 'L' for 64 bits, 'j', 'z',
// 't'). Returns 0 or -2.
int MsgFmt_ParseSpec(const char *pos, unsigned int posLength, const char *type,
                     unsigned int typeLength, int *position, int *flags, int *width, int *precision,
                     char *lengthMod, char *conversion);

// Captures the arguments that fmt names into a malloc'ed array (element i is position i+1;
// NULL args: checked and dropped). On failure returns FALSE with *error a malloc'ed text.
Bool MsgFmt_GetArgs(const char *fmt, va_list va, MsgFmt_Arg **args, int *numArgs, char **error);
// The same into buf (aligned for MsgFmt_Arg): the array at its start, texts after it.
// *bufSize gives the bytes available and receives the bytes used. On failure *error points
// into buf (truncated to it) and is not freed separately.
Bool MsgFmt_GetArgsWithBuf(const char *fmt, va_list va, MsgFmt_Arg **args, int *numArgs,
                           char **error, void *buf, size_t *bufSize);
// Frees the texts of the records and the array (not for arrays captured into a buffer).
void MsgFmt_FreeArgs(MsgFmt_Arg *args, int numArgs);
// A copy with its own texts, or NULL when memory is exhausted.
MsgFmt_Arg *MsgFmt_CopyArgs(const MsgFmt_Arg *args, int numArgs);
// Turns the text pointers of an array captured into a buffer into offsets from the array,
// so the used bytes can be copied as one block; Unswizzle turns them back into pointers.
void MsgFmt_SwizzleArgs(MsgFmt_Arg *args, int numArgs);
void MsgFmt_UnswizzleArgs(MsgFmt_Arg *args, int numArgs);

// Prints format with the captured arguments, truncating like snprintf. Returns the length
// of the complete text, or -1 when the arguments do not fit the format.
int MsgFmt_Snprintf(char *buf, size_t size, const char *format, const MsgFmt_Arg *args,
                    int numArgs);
// The same into a new string (freed by the caller); NULL on failure.
char *MsgFmt_Asprintf(size_t *length, const char *format, const MsgFmt_Arg *args, int numArgs);
