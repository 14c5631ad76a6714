// General process-level utilities: a throttle for repeated log lines, checksums, back-traces,
// dotted versions, derived file names, packed string lists, path expansion and directories.
//
// New texts and arrays are malloc blocks the caller frees.
#pragma once

#include "vm_basic_types.h"

// One piece of a scattered buffer.
struct UtilVector {
    void *base;
    int len;
};

// Receives the lines of a back-trace.
typedef void (*Util_OutputFunc)(void *data, const char *fmt, ...) PRINTF_DECL(2, 3);

// Nothing to initialise: TRUE.
Bool Util_Init(void);

// Whether the count-th occurrence of a repeated event is still reported: every count below
// 100, then every 100th below 10,000, every 10,000th below 1,000,000, every 1,000,000th.
Bool Util_Throttle(uint32 count);

// CRC-32 of IEEE 802.3; 0 for a length of 0 or less.
uint32 CRC_Compute(const uint8 *buf, int len);
// XOR of the 32-bit words; len is in bytes, a multiple of 4.
uint32 Util_Checksum32(const uint32 *buf, int len);
// XOR of the bytes read as little-endian 32-bit words, the last one padded with zero bytes.
uint32 Util_Checksum(const uint8 *buf, int len);
// Util_Checksum of the concatenated pieces.
uint32 Util_Checksumv(const UtilVector *iov, int numEntries);

// Writes a back-trace of the caller to the log; a non-zero bugNr is named in its head line.
void Util_Backtrace(int bugNr);
// The same through an output function.
void Util_BacktraceWithFunc(int bugNr, Util_OutputFunc outFunc, void *outFuncData);
// A back-trace that starts at the given frame, to the log or through an output function.
void Util_BacktraceFromPointer(uintptr_t *basePtr);
void Util_BacktraceFromPointerWithFunc(uintptr_t *basePtr, Util_OutputFunc outFunc,
                                       void *outFuncData);
// The return addresses of the frames from basePtr on, at most len (and 256) of them; the
// entries past the last frame are 0.
void Util_BacktraceToBuffer(uintptr_t *basePtr, uintptr_t *buffer, int len);

// Writes the bytes as upper-case hexadecimal pairs separated by spaces, as many as fit in
// bufSize; TRUE when all of them fitted (FALSE and nothing written for a bufSize of 0).
Bool Util_Data2Buffer(char *buf, size_t bufSize, const void *data, size_t dataSize);

// Ends the process at once with the C library's exit.
NORETURN void Util_ExitProcessAbruptly(int code);
// Ends the whole process too on this platform.
NORETURN void Util_ExitThread(int code);

// Compares versions such as "1.0.4" over up to five numbers: -1, 0 or 1. A text without a
// leading number counts as "1".
int Util_CompareDotted(const char *s1, const char *s2);

// 1 when the effective user is the superuser, else 0.
int Util_HasAdminPriv(void);

// A file name next to source: source's folder with name (or source's own base name without
// its extension) and the extension. NULL (with a warning) without source, or without both
// name and extension.
char *Util_DeriveFileName(const char *source, const char *name, const char *ext);

// Packs the texts (with their terminators) into one text escaped with '#'.
char *Util_CombineStrings(char **sources, int count);
// Unpacks a text of Util_CombineStrings: a new array of new texts, their number in *count.
char **Util_SeparateStrings(char *source, int *count);

// The path with a leading "~" or "~user" replaced by the home folder and every "$NAME" by the
// environment variable's value ($PID and $USER have fallbacks). NULL, with a message
// appended, when the path has too many parts or memory runs out.
char *Util_ExpandString(const char *fileName);

// Creates the directory (after expansion) when it is missing and checks that it can be
// read, written and searched; FALSE with a message appended otherwise.
Bool Util_MakeSureDirExistsAndAccessible(const char *path, unsigned int mode);
