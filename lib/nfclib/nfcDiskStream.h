// The stream a virtual disk travels as: blocks with an 8-byte header, the first holding the
// disk database entries, the others runs of sectors (zero runs carry no bytes).
#pragma once

#include <stddef.h>

#include "vm_basic_types.h"

#define NFC_DISK_BLOCK_HEADER 8
#define NFC_DISK_BLOCK_MAGIC 0x87654321u
#define NFC_DISK_ENTRY_MAGIC 0xDEADBEEFu
#define NFC_DISK_RUN_MAGIC 0x12345678u
#define NFC_DISK_RUN_DATA 0x8000u

typedef struct NfcDiskEntry {
    const char *key;
    char *value;
} NfcDiskEntry;

// Receives what a block decodes to; a false answer refuses the block.
typedef struct NfcDiskStreamSink {
    bool (*entry)(void *data, const char *key, const char *value);
    // count sectors of zeros, or of the 512-byte sectors at bytes.
    bool (*run)(void *data, Bool isData, uint32 count, const uint8 *bytes);
    void *data;
} NfcDiskStreamSink;

void NfcDiskStream_PutBlockHeader(uint8 *block, Bool metadata);
// The entries that fit into room bytes (later ones are still tried), then the end entry.
size_t NfcDiskStream_EncodeMetadata(const NfcDiskEntry *entries, size_t count, uint8 *out,
                                    size_t room);
// How many sectors surely fit into room bytes, with 8 bytes kept per 512 for run headers.
size_t NfcDiskStream_SectorsThatFit(size_t room);
// Encodes count sectors as runs; returns the bytes written.
size_t NfcDiskStream_EncodeSectors(const uint8 *sectors, uint32 count, uint8 *out);
// Decodes one whole block (header included); false for a block that does not hold together.
bool NfcDiskStream_Decode(const uint8 *block, size_t length, const NfcDiskStreamSink *sink);
