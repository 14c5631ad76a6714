/*
 * Builds ustar members in memory, field by field, so that a test can choose header values freely.
 * TarMember fills a zeroed 512-byte record through Put and Octal and adds the checksum last.
 */
#include "cdsTarFixture.h"

#include <stdio.h>
#include <string.h>

namespace cdstest {

static void Put(std::string &record, size_t offset, const std::string &text, size_t width)
{
    // Text longer than its field is cut, so it cannot spill into the next one.
    memcpy(&record[offset], text.data(), std::min(text.size(), width));
}

static std::string Octal(unsigned long long value, int digits)
{
    char text[32];
    snprintf(text, sizeof text, "%0*llo", digits, value);
    return text;
}

std::string TarMember(const std::string &name, char type, const std::string &data, unsigned mode,
                      const std::string &linkName, const std::string &size,
                      const std::string &prefix)
{
    std::string record(512, '\0');
    Put(record, 0, name, 100);
    Put(record, 100, Octal(mode, 7), 8);
    Put(record, 108, Octal(0, 7), 8);
    Put(record, 116, Octal(0, 7), 8);
    Put(record, 124, size.empty() ? Octal(data.size(), 11) : size, 12);
    Put(record, 136, Octal(0, 11), 12);
    // The checksum is defined with its own field read as eight spaces. Six octal digits are enough
    // for it: 512 * 255 is 377000.
    Put(record, 148, std::string(8, ' '), 8);
    record[156] = type;
    Put(record, 157, linkName, 100);
    Put(record, 257, std::string("ustar\0", 6), 6);
    Put(record, 263, "00", 2);
    Put(record, 345, prefix, 155);
    unsigned sum = 0;
    for (unsigned char c : record) {
        sum += c;
    }
    Put(record, 148, Octal(sum, 6) + std::string("\0 ", 2), 8);
    std::string padded = data;
    // Rounds up to whole records: 0 bytes stay 0, 5 become 512 and 513 become 1024.
    padded.resize((data.size() + 511) / 512 * 512, '\0');
    return record + padded;
}

std::string TarCorruptChecksum(std::string member)
{
    // The last of the six checksum digits; 7 goes down instead of up to remain octal.
    member[153] = member[153] == '7' ? '6' : (char)(member[153] + 1);
    return member;
}

}  // namespace cdstest
