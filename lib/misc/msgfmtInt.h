// Pieces of the message-format parser shared with the formatter.
#pragma once

#include "vm_basic_types.h"

Bool MsgFmtIsConversion(char c);
// Decimal digits at *p (before end), all consumed; -1 when the value passes INT_MAX.
int MsgFmtParseNumber(const char **p, const char *end);
// A width or precision written as digits at *p; -1 when it passes BSDFMT_MAX_FIELD.
int MsgFmtParseField(const char **p, const char *end);
// Flag characters at *p as MSGFMT_FLAG_ bits.
int MsgFmtParseFlags(const char **p, const char *end);
// A length modifier at *p as one character (see MsgFmt_ParseSpec); 0 for none.
char MsgFmtParseLengthModifier(const char **p, const char *end);
