// Disk files of every kind come from anywhere: type detection and the opens of text,
// legacy, encrypted, VHD and Parallels descriptors must refuse bad bytes without harm. The
// first byte picks the file's name (and whether a bundle description lies beside it); the
// rest is the file.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "descriptorStorage.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialized = (DiskLib_Init(), descriptorLockRetryMicroseconds = 0, true);
    (void)initialized;
    if (size < 1) {
        return 0;
    }
    static const char *const names[] = {"disk.rux", "disk.hdd", "disk.hds", "disk.vhd"};
    const char *name = names[data[0] % 4];
    remove("DiskDescriptor.xml");
    if (data[0] & 4) {
        static const char xml[] =
            "<a><Disk_Parameters><Disk_size>16</Disk_size><Cylinders>1</Cylinders><Heads>1</Heads>"
            "<Sectors>16</Sectors></Disk_Parameters><Snapshots><Shot><GUID>g</GUID><ParentGUID>"
            "{00000000-0000-0000-0000-000000000000}</ParentGUID></Shot></Snapshots><StorageData>"
            "<Storage><Start>0</Start><End>16</End><Blocksize>8</Blocksize><Image><GUID>g</GUID>"
            "<Type>Compressed</Type><File>disk.hds</File></Image></Storage></StorageData></a>";
        fuzz::WriteFile("DiskDescriptor.xml", (const uint8_t *)xml, sizeof xml - 1);
    }
    DescriptorReadEncDescFromBuf(data + 1, size - 1, NULL, NULL, NULL, NULL);
    if (!fuzz::WriteFile(name, data + 1, size - 1)) {
        return 0;
    }
    DiskLibDescriptor *desc = NULL;
    DiskLibExtent *first = NULL;
    uint32 flags = DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_BUFFERED | ((data[0] & 8) ? DISKLIB_OPEN_NO_IO : 0);
    if (DISKLIB_IS_SUCCESS(DescriptorOpen(name, &desc, flags, fuzz::FixedRing(), NULL, &first, NULL))) {
        DescriptorCloseExtents(first);
        DescriptorRelease(desc);
    }
    // The text alone, as deleting a disk with a missing extent reads it.
    if (DISKLIB_IS_SUCCESS(DescriptorReadAlone(name, DISKLIB_OPEN_NO_IO, fuzz::FixedRing(), &desc))) {
        DescriptorRelease(desc);
    }
    return 0;
}
