// Raw disk images attached as loop devices with their partitions: the host side of "attach
// an image without mounting it" and "detach it again".
#pragma once

#include <stddef.h>

#include "vm_basic_types.h"

// Results of DiskImages_Attach.
enum {
    DISKIMAGES_OK = 0,
    DISKIMAGES_NO_PARTITION_TABLE = 1,
    DISKIMAGES_LOOP_FAILED = 22,
};

#define DISKIMAGES_MAX_PARTITIONS 128

typedef struct DiskImagesPartition {
    uint32 number;            // the partition device's number (1-4 for MBR, GPT index + 1)
    char contentType[40];     // "EFI", "Windows_LDM", "Apple_HFS", "Linux", ...
} DiskImagesPartition;

typedef struct DiskImagesTable {
    Bool gpt;
    size_t count;
    DiskImagesPartition partitions[DISKIMAGES_MAX_PARTITIONS];
} DiskImagesTable;

// Parses the partition table in the first bytes of an image (at least 34 sectors' worth for
// GPT, else what there is). FALSE when there is no table. Extended containers are not listed.
Bool DiskImages_ParseTable(const uint8 *bytes, size_t length, DiskImagesTable *table);

// Attaches the open image file as a loop device (read-only when asked) and writes one line per
// device to outFd: "<device>\t<content type>\n", the whole disk first with its scheme
// ("FDisk_partition_scheme" or "GUID_partition_scheme"), then each partition. An image
// without a table gives "No_partition_scheme" and the whole disk again as "Whole_disk". The
// programs run by absolute path; DISKIMAGES_NO_PARTITION_TABLE when the descriptor is not a
// regular file's.
int DiskImages_Attach(int imageFd, Bool readOnly, int outFd);

// Detaches the loop device when it is backed by imagePath; FALSE when it is not or when the
// detach fails.
Bool DiskImages_Detach(const char *device, const char *imagePath);

// The file behind a loop device (caller frees), or NULL.
char *DiskImages_BackingFile(const char *device);
