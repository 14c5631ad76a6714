// Internals of the SCSI pass-through library shared by its layers and tests.
#pragma once

#include "sg.h"

// Seconds between exclusive-access attempts of Sg_Open (1 by default).
void SgMacosSetRetryDelay(double seconds);

// Rewrites a READ/WRITE CDB of 6, 10, 12 or 16 bytes for blocks count from lba; FALSE when
// the command cannot be rewritten or the values do not fit.
Bool SgRewriteCDB(uint8 *cdb, size_t cdbLength, uint64 lba, uint32 count);
// The starting block and block count of a READ/WRITE CDB; FALSE for other commands.
Bool SgParseCDB(const uint8 *cdb, size_t cdbLength, uint64 *lba, uint32 *count);
