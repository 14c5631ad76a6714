/*
 * Finds the host's vendor and model names in the firmware tables held in physical memory.
 * Smbios_ReadHostInfo copies a fixed window, locates the entry point in it, copies the table that
 * this points to and has it parsed. The parsers work on these private copies and stay within the
 * given end. Failure gives NULL, and a result is released with Smbios_FreeHostInfo.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileIO.h"
#include "log.h"
#include "physMem.h"
#include "smbiosInt.h"
#include "utilMem.h"

#define LOGPFX "SMBIOS: "

namespace {

// The last offset at which 31 bytes still fit below 0x10000.
const size_t kEntryPointScanEnd = 0xFFE1;

uint8 Checksum(const uint8 *bytes, size_t length)
{
    uint8 sum = 0;
    for (size_t i = 0; i < length; i++) {
        sum += bytes[i];
    }
    return sum;
}

// A regular file standing in for physical memory must hold the whole range: reading a
// mapping past its end would fault.
Bool CoversRange(int fd, uint64 end)
{
    struct stat st;
    // Only a regular file has a size worth checking. For a device, or when fstat fails, the
    // decision is left to mmap.
    return fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (uint64)st.st_size >= end;
}

const char *StringOrUnknown(const uint8 *structure, uint8 number, const uint8 *end)
{
    const char *text = SmbiosGetString(structure, number, end);
    return text != NULL ? text : "Unknown";
}

}  // namespace

Bool SmbiosReadPhysMem(void *buffer, uint32 address, size_t length)
{
    const char *path = PhysMem_DevicePath();
    FileIODescriptor file;
    FileIO_Invalidate(&file);
    FileIOResult result =
        FileIO_Open(&file, path, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_PRIVILEGED, FILEIO_OPEN);
    if (result != FILEIO_SUCCESS) {
        Log(LOGPFX "can't open %s: %s\n", path, FileIO_ErrorEnglish(result));
        return FALSE;
    }
    // mmap accepts only page-aligned offsets. With 4096-byte pages, address 0xF1234 gives a delta
    // of 0x234: the mapping starts at 0xF1000 and the copy at map + 0x234.
    size_t delta = address % (size_t)sysconf(_SC_PAGESIZE);
    void *map = MAP_FAILED;
    if (CoversRange(file.posix, (uint64)address + length)) {
        map = mmap(NULL, length + delta, PROT_READ, MAP_PRIVATE, file.posix,
                   (off_t)(address - delta));
    } else {
        // Gives the shared failure message below a reason to print.
        errno = EINVAL;
    }
    if (map == MAP_FAILED) {
        Log(LOGPFX "can't mmap %s: %s\n", path, strerror(errno));
        FileIO_Close(&file);
        return FALSE;
    }
    memcpy(buffer, (const uint8 *)map + delta, length);
    munmap(map, length + delta);
    FileIO_Close(&file);
    return TRUE;
}

int SmbiosFindEntryPoint(const uint8 *window, size_t size)
{
    for (size_t off = 0; off <= kEntryPointScanEnd && off + 31 <= size; off++) {
        const uint8 *entry = window + off;
        if (memcmp(entry, "_SM_", 4) != 0) {
            continue;
        }
        size_t length = entry[5];
        // The length comes from the entry itself, so it is checked against the window before that
        // many bytes are summed.
        if (off + length > size || Checksum(entry, length) != 0 ||
            memcmp(entry + 16, "_DMI_", 5) != 0 || Checksum(entry + 16, 15) != 0) {
            continue;
        }
        return (int)off;
    }
    return -1;
}

const char *SmbiosGetString(const uint8 *structure, uint8 n, const uint8 *end)
{
    if (n == 0) {
        return NULL;
    }
    const uint8 *s = structure + structure[1];
    if (s >= end || *s == 0) {
        return NULL;
    }
    for (uint8 i = 1; i < n; i++) {
        while (s < end && *s != 0) {
            s++;
        }
        // Here s stands on the terminator of string i. In "Acme\0X1\0\0", number 2 goes on to
        // "X1", while number 3 finds a second zero and gives NULL.
        if (s + 1 >= end || s[1] == 0) {  // the table ends, or the set does
            return NULL;
        }
        s++;
    }
    const uint8 *nul = s;
    while (nul < end && *nul != 0) {
        nul++;
    }
    return nul < end - 1 ? (const char *)s : NULL;
}

SmbiosHostInfo *SmbiosParseTable(const uint8 *table, size_t length)
{
    const uint8 *end = table + length;
    const uint8 *p = table;
    // Every structure read starts with its type and formatted length inside the table.
    while (p + 2 <= end && p[0] != 1) {
        // This is the first place a structure can end, just past a double zero. With length 8 and
        // no strings, bytes 8 and 9 are zero and next is p + 10.
        const uint8 *next = p + p[1] + 2;
        if (next > end) {
            return NULL;
        }
        while (next < end && (next[-2] != 0 || next[-1] != 0)) {
            next++;
        }
        if (next >= end) {
            return NULL;
        }
        p = next;
    }
    if (p + 2 > end) {
        return NULL;
    }
    // String numbers outside the formatted area or the table count as none.
    uint8 vendor = p[1] > 4 && p + 4 < end ? p[4] : 0;
    uint8 model = p[1] > 5 && p + 5 < end ? p[5] : 0;
    SmbiosHostInfo *info = (SmbiosHostInfo *)Util_SafeMalloc(sizeof *info);
    info->vendor = Util_SafeStrdup(StringOrUnknown(p, vendor, end));
    info->model = Util_SafeStrdup(StringOrUnknown(p, model, end));
    return info;
}

SmbiosHostInfo *Smbios_ReadHostInfo(void)
{
    uint8 *window = (uint8 *)Util_SafeMalloc(SMBIOS_WINDOW_SIZE);
    SmbiosHostInfo *info = NULL;
    uint8 *table = NULL;
    if (SmbiosReadPhysMem(window, SMBIOS_WINDOW_ADDRESS, SMBIOS_WINDOW_SIZE)) {
        int off = SmbiosFindEntryPoint(window, SMBIOS_WINDOW_SIZE);
        if (off < 0) {
            Warning(LOGPFX "can't find host SMBIOS entry point.\n");
        } else {
            uint16 length;
            uint32 address;
            memcpy(&length, window + off + 22, sizeof length);
            memcpy(&address, window + off + 24, sizeof address);
            // The sum is taken in 64 bits so that it cannot wrap: 0xFFFFF000 with length 0x1000 is
            // accepted, with 0x1001 refused.
            if (length == 0 || (uint64)address + length > 0x100000000ull) {
                Log(LOGPFX "bad structure table at 0x%x, length %u.\n", address, length);
            } else {
                table = (uint8 *)Util_SafeMalloc(length);
                if (SmbiosReadPhysMem(table, address, length)) {
                    info = SmbiosParseTable(table, length);
                }
            }
        }
    }
    // The result holds its own copies of the strings, so the table can go.
    free(table);
    free(window);
    return info;
}

void Smbios_FreeHostInfo(SmbiosHostInfo *info)
{
    if (info != NULL) {
        free(info->vendor);
        free(info->model);
        free(info);
    }
}
