// Hand-made UDF volumes: anchor, main descriptor sequence, File Set Descriptor, File Entries
// and directory data placed sector by sector, tags with their checksums.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sectorImage.h"

namespace udftest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes &b, size_t at, uint32_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

inline void Put32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        b[at + i] = (uint8_t)(v >> (8 * i));
    }
}

// Writes a descriptor tag with its checksum at the start of b.
inline void Tag(Bytes &b, uint16_t id)
{
    Put16(b, 0, id);
    Put16(b, 2, 2);
    uint8_t sum = 0;
    for (int i = 0; i < 16; i++) {
        if (i != 4) {
            sum = (uint8_t)(sum + b[i]);
        }
    }
    b[4] = sum;
}

// A File Identifier Descriptor; characteristics 2 directory, 4 deleted, 8 parent.
inline Bytes Fid(const Bytes &name, uint32_t icbBlock, uint8_t characteristics = 0)
{
    size_t len = 38 + name.size();
    Bytes f((len + 3) & ~size_t(3), 0);
    f[18] = characteristics;
    f[19] = (uint8_t)name.size();
    Put32(f, 20, 2048);
    Put32(f, 24, icbBlock);
    std::copy(name.begin(), name.end(), f.begin() + 38);
    Tag(f, 257);
    return f;
}

// An 8-bit compressed name.
inline Bytes Name8(const std::string &s)
{
    Bytes b = {8};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

inline Bytes Name16(const std::u16string &s)
{
    Bytes b = {16};
    for (char16_t c : s) {
        b.push_back((uint8_t)(c >> 8));
        b.push_back((uint8_t)c);
    }
    return b;
}

struct Extent {
    uint32_t length;
    uint32_t block;
};

class Volume {
public:
    static const uint32_t kPartition = 300;

    // Anchor at 256, partition and logical volume descriptors at 32 and 33, the File Set
    // Descriptor at block 0 and the root's File Entry at block 1 (data at block 2).
    Volume()
    {
        Bytes &anchor = Sector(256);
        Put32(anchor, 16, 16 * 2048);
        Put32(anchor, 20, 32);
        Tag(anchor, 2);
        Bytes &pd = Sector(32);
        Put16(pd, 22, 0);
        Put32(pd, 188, kPartition);
        Put32(pd, 192, 1000);
        Tag(pd, 5);
        Bytes &lvd = Sector(33);
        Put32(lvd, 212, 2048);
        Put32(lvd, 252, 0);
        Put16(lvd, 256, 0);
        Put32(lvd, 264, 6);
        Put32(lvd, 268, 1);
        lvd[440] = 1;
        lvd[441] = 6;
        Tag(lvd, 6);
        Bytes &fsd = Block(0);
        Put32(fsd, 400, 2048);
        Put32(fsd, 404, 1);
        Tag(fsd, 256);
    }

    Bytes &Sector(uint32_t n)
    {
        Bytes &s = sectors_[n];
        s.resize(2048, 0);
        return s;
    }
    Bytes &Block(uint32_t b) { return Sector(kPartition + b); }

    // A File Entry at block icb with short allocation descriptors, or with embedded data.
    Bytes &FileEntry(uint32_t icb, uint64_t infoLength, const std::vector<Extent> &extents,
                     const Bytes *embedded = NULL, uint16_t tag = 261)
    {
        Bytes &fe = Block(icb);
        Put16(fe, 20, 4);
        Put32(fe, 56, (uint32_t)infoLength);
        Put32(fe, 168, 0);
        if (embedded != NULL) {
            fe[34] = 3;
            Put32(fe, 172, (uint32_t)embedded->size());
            std::copy(embedded->begin(), embedded->end(), fe.begin() + 176);
        } else {
            fe[34] = 0;
            Put32(fe, 172, (uint32_t)(8 * extents.size()));
            for (size_t i = 0; i < extents.size(); i++) {
                Put32(fe, 176 + 8 * i, extents[i].length);
                Put32(fe, 180 + 8 * i, extents[i].block);
            }
        }
        Tag(fe, tag);
        return fe;
    }

    // A directory: its File Entry at icb, its descriptors from block data on.
    void Directory(uint32_t icb, uint32_t data, const std::vector<Bytes> &fids)
    {
        Bytes all = Fid({}, icb, 8 | 2);
        for (const Bytes &f : fids) {
            all.insert(all.end(), f.begin(), f.end());
        }
        Put(data, all);
        FileEntry(icb, all.size(), {{(uint32_t)all.size(), data}});
    }

    // Bytes laid from the start of a partition block on, over as many blocks as they need.
    void Put(uint32_t block, const Bytes &bytes)
    {
        for (size_t at = 0; at < bytes.size(); at += 2048) {
            Bytes &s = Block(block + (uint32_t)(at / 2048));
            size_t n = std::min<size_t>(2048, bytes.size() - at);
            std::copy(bytes.begin() + at, bytes.begin() + at + n, s.begin());
        }
    }

    bool Write(const std::string &path) const
    {
        return ombrix::test::WriteSectorImage(path, sectors_);
    }

private:
    ombrix::test::Sectors sectors_;
};

}  // namespace udftest
