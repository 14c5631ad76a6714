// Internals of the UUID module, visible to its tests.
#pragma once

#include <stddef.h>

#include "vm_basic_types.h"

// Room for the longest host identity text: a UUID in text form.
#define UUID_HOSTID_SIZE 48
#define UUID_SCHEME_MAX 3

// The firmware's structure table, as the kernel exports it (tests point it elsewhere).
extern const char *uuidSmbiosTablePath;

// The text form of the last System Information UUID of a structure table, into hostId;
// FALSE when the table holds none.
Bool UUIDSmbiosFindSystemUUID(const uint8 *table, size_t len, char hostId[UUID_HOSTID_SIZE]);

// The host identity for a scheme control (0 to 3) into hostId.
void UUIDGetHostId(int schemeControl, char hostId[UUID_HOSTID_SIZE]);

// Fills id (len at least 20) with an unstyled random digest.
void CreateRandomUnstylizedString(uint8 *id, int len);

// The host id kept below the host folder on a machine without a machine identity file.
#define UUID_STORED_ID_PATH "/var/db/ombrix/host-id"
#define UUID_STORED_ID_DIGITS 16
// The stored id's text: 16 lower-case hexadecimal digits and a newline, not all zero.
Bool UUIDParseStoredHardwareId(const char *text, size_t length, uint64 *id);
// A hardware id that lasts for the machine's life: the machine identity file's, else the
// stored one (drawn and stored on first use); FALSE when neither can be had.
Bool UUIDStableHardwareId(uint64 *id);
