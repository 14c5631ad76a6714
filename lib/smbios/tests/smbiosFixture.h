// SMBIOS tables built byte by byte, and files laid out as physical memory that hold them.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// One structure: header (type, formatted length, handle), the rest of the formatted area,
// then the string set (two NULs when empty).
inline Bytes Structure(uint8_t type, uint16_t handle, const Bytes &formatted,
                       const std::vector<std::string> &strings)
{
    Bytes s = {type, (uint8_t)(4 + formatted.size()), (uint8_t)handle, (uint8_t)(handle >> 8)};
    s.insert(s.end(), formatted.begin(), formatted.end());
    for (const std::string &text : strings) {
        s.insert(s.end(), text.begin(), text.end());
        s.push_back(0);
    }
    if (strings.empty()) {
        s.push_back(0);
    }
    s.push_back(0);
    return s;
}

// System Information with the manufacturer and product name string numbers given.
inline Bytes SystemInfo(uint8_t vendorNumber, uint8_t modelNumber,
                        const std::vector<std::string> &strings)
{
    Bytes formatted(0x1B - 4, 0);
    formatted[0] = vendorNumber;
    formatted[1] = modelNumber;
    formatted[25 - 4] = 6;  // wake-up type: power switch
    return Structure(1, 0x0100, formatted, strings);
}

inline Bytes BiosInfo()
{
    Bytes formatted(0x12 - 4, 0);
    return Structure(0, 0x0000, formatted, {});
}

inline Bytes EndOfTable()
{
    return Structure(127, 0xFEFF, {}, {});
}

inline Bytes Join(const std::vector<Bytes> &parts)
{
    Bytes all;
    for (const Bytes &p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// A 31-byte SMBIOS 2.7 entry point for the table, with both checksums right.
inline Bytes EntryPoint(uint16_t tableLength, uint32_t tableAddress, uint16_t structures)
{
    Bytes e(0x1F, 0);
    memcpy(&e[0], "_SM_", 4);
    e[5] = 0x1F;
    e[6] = 2;
    e[7] = 7;
    e[8] = 0x80;
    memcpy(&e[16], "_DMI_", 5);
    e[22] = (uint8_t)tableLength;
    e[23] = (uint8_t)(tableLength >> 8);
    for (int i = 0; i < 4; i++) {
        e[24 + i] = (uint8_t)(tableAddress >> (8 * i));
    }
    e[28] = (uint8_t)structures;
    e[29] = (uint8_t)(structures >> 8);
    e[30] = 0x27;
    uint8_t sum = 0;
    for (int i = 16; i < 31; i++) {
        sum += e[i];
    }
    e[21] = (uint8_t)-sum;
    sum = 0;
    for (uint8_t b : e) {
        sum += b;
    }
    e[4] = (uint8_t)-sum;
    return e;
}

// Writes bytes at a byte offset of a (sparse) file.
inline bool WriteAt(const std::string &path, long offset, const Bytes &bytes)
{
    FILE *f = fopen(path.c_str(), "r+b");
    if (f == NULL) {
        f = fopen(path.c_str(), "w+b");
    }
    bool ok = f != NULL && fseek(f, offset, SEEK_SET) == 0 &&
              fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f != NULL) {
        ok = fclose(f) == 0 && ok;
    }
    return ok;
}
