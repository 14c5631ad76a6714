// Hand-made ISO 9660 images for the cases the mastering tools never write: sectors are
// placed one by one, records and System Use entries are spelled out byte by byte.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sectorImage.h"

namespace isotest {

using Bytes = std::vector<uint8_t>;

inline void PutBoth32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        b[at + i] = (uint8_t)(v >> (8 * i));
        b[at + 7 - i] = (uint8_t)(v >> (8 * i));
    }
}

inline void PutLe32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        b[at + i] = (uint8_t)(v >> (8 * i));
    }
}

inline Bytes Str(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// One directory record; flags 2 marks a directory.
inline Bytes Record(const Bytes &name, uint32_t extent, uint32_t size, uint8_t flags,
                    const Bytes &systemUse = {}, const Bytes &date = {121, 3, 4, 5, 6, 7, 0})
{
    size_t nameEnd = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
    size_t len = nameEnd + systemUse.size();
    len += len % 2;
    Bytes r(len, 0);
    r[0] = (uint8_t)len;
    PutBoth32(r, 2, extent);
    PutBoth32(r, 10, size);
    memcpy(&r[18], date.data(), 7);
    r[25] = flags;
    r[28] = 1;
    r[32] = (uint8_t)name.size();
    std::copy(name.begin(), name.end(), r.begin() + 33);
    std::copy(systemUse.begin(), systemUse.end(), r.begin() + nameEnd);
    return r;
}

// A System Use entry of version 1.
inline Bytes Susp(const char *sig, const Bytes &body)
{
    Bytes e = {(uint8_t)sig[0], (uint8_t)sig[1], (uint8_t)(4 + body.size()), 1};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}

inline Bytes SP()
{
    return Susp("SP", {0xBE, 0xEF, 0});
}

inline Bytes ER(const std::string &id = "RRIP_1991A")
{
    Bytes body = {(uint8_t)id.size(), 0, 0, 1};
    body.insert(body.end(), id.begin(), id.end());
    return Susp("ER", body);
}

inline Bytes NM(uint8_t flags, const std::string &part)
{
    Bytes body = {flags};
    body.insert(body.end(), part.begin(), part.end());
    return Susp("NM", body);
}

inline Bytes CE(uint32_t sector, uint32_t offset, uint32_t length)
{
    Bytes body(24, 0);
    PutBoth32(body, 0, sector);
    PutBoth32(body, 8, offset);
    PutBoth32(body, 16, length);
    return Susp("CE", body);
}

inline Bytes PX(uint32_t mode, uint32_t uid, uint32_t gid)
{
    Bytes body(32, 0);
    PutBoth32(body, 0, mode);
    PutBoth32(body, 8, 1);
    PutBoth32(body, 16, uid);
    PutBoth32(body, 24, gid);
    return Susp("PX", body);
}

inline Bytes Ucs2(const std::u16string &s)
{
    Bytes b;
    for (char16_t c : s) {
        b.push_back((uint8_t)(c >> 8));
        b.push_back((uint8_t)c);
    }
    return b;
}

class Image {
public:
    Bytes &Sector(uint32_t n)
    {
        Bytes &s = sectors_[n];
        s.resize(2048, 0);
        return s;
    }

    // A volume descriptor: type 1 primary, 2 supplementary (Joliet escape "%/E"), 255 end.
    Bytes &Descriptor(uint32_t n, uint8_t type, const Bytes &rootRecord = {},
                      uint16_t blockSize = 2048)
    {
        Bytes &d = Sector(n);
        d[0] = type;
        memcpy(&d[1], "CD001", 5);
        d[6] = 1;
        if (type == 1 || type == 2) {
            d[128] = (uint8_t)blockSize;
            d[129] = (uint8_t)(blockSize >> 8);
            std::copy(rootRecord.begin(), rootRecord.begin() + std::min<size_t>(rootRecord.size(), 34),
                      d.begin() + 156);
        }
        if (type == 2) {
            memcpy(&d[88], "%/E", 3);
        }
        return d;
    }

    // Records laid out from the sector's start (a record may not cross the sector).
    void Directory(uint32_t n, const std::vector<Bytes> &records)
    {
        Bytes &s = Sector(n);
        size_t at = 0;
        for (const Bytes &r : records) {
            std::copy(r.begin(), r.end(), s.begin() + at);
            at += r.size();
        }
    }

    void Put(uint32_t n, size_t at, const Bytes &bytes)
    {
        Bytes &s = Sector(n);
        std::copy(bytes.begin(), bytes.end(), s.begin() + at);
    }

    // Writes sectors up to the highest placed one (or up to sectors when given).
    bool Write(const std::string &path, uint32_t sectors = 0) const
    {
        return ombrix::test::WriteSectorImage(path, sectors_, sectors);
    }

private:
    ombrix::test::Sectors sectors_;
};

// A root record for a descriptor: the root directory at sector 20, one sector long.
inline Bytes RootRecord(uint32_t extent = 20, uint32_t size = 2048)
{
    return Record({0}, extent, size, 2);
}

// The "." and ".." records of a directory; the root's "." may carry System Use entries.
inline std::vector<Bytes> DotRecords(uint32_t extent, const Bytes &selfUse = {})
{
    return {Record({0}, extent, 2048, 2, selfUse), Record({1}, extent, 2048, 2)};
}

}  // namespace isotest
