// The private trace file and the debugging dumps of a database. Values of secret nodes
// (passwords, keys) are never written: they show as DUDO_TRACE_REDACTED.
#pragma once

#include <stdio.h>

#include "dudoCnx.h"
#include "dudoPath.h"
#include "dudoUpdate.h"
#include "offPathTree.h"
#include "dudolib.h"

#define DUDO_TRACE_REDACTED DUDO_VALUE_REDACTED

// One formatted write to the trace file, flushed. The file is "dudo-<thread>.log" in
// $TMPDIR (or /tmp), created on the first call; standard error when it cannot be created.
void DudoLog(const char *fmt, ...) PRINTF_DECL(1, 2);
// Traces one wire token of the connection: ">" sent, "<" received. Tokens of a line that
// names a secret node are redacted up to the end of the line.
void DudoLogToken(DudoDbH db, DudoCnx *cnx, Bool sent, const char *token);

void Dudo_DumpUpdates(FILE *file, DudoUpdateRecord *first, DudoDbH db);
// Through Warning: the callback tree depth first, then its number of nodes.
void CbtreeDump(const OffPathTree *tree);
