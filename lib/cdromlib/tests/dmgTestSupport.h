// Disk images for tests: an in-memory I/O wrapper (optionally holding completions back until
// it is polled) and a small writer of images with zero, stored, ADC, zlib and bzip2 extents.
#pragma once

#include <bzlib.h>
#include <string.h>
#include <zlib.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base64.h"
#include "dmg.h"

namespace ombrix::test {

// io has to stay the first member, because Of gets from the DMGIO pointer back to the MemoryIO
// with a plain cast. An open disk goes on reading through that pointer, so this object must
// outlive it.
struct MemoryIO {
    DMGIO io;
    std::string bytes;
    bool deferred = false;  // completions wait for poll
    bool failReads = false;
    // Counts calls of Read, including failed ones and those whose completion is still queued.
    // Reads made by DMG_Open count too, so tests that compare totals clear the map after opening.
    std::map<uint64, int> readsAt;  // file offset -> reads
    std::deque<std::function<void()>> queued;

    explicit MemoryIO(std::string b = "") : bytes(std::move(b)) { io.ops = &kOps; }
    DMGIO *get() { return &io; }

    static MemoryIO *Of(DMGIO *io) { return reinterpret_cast<MemoryIO *>(io); }
    static int64 GetSize(DMGIO *io) { return (int64)Of(io)->bytes.size(); }
    static void Read(DMGIO *io, const struct iovec *iov, int count, uint64 offset,
                     DMGIOCompletion completion, void *context)
    {
        MemoryIO *m = Of(io);
        m->readsAt[offset]++;
        bool ok = !m->failReads;
        uint64 at = offset;
        for (int i = 0; i < count && ok; i++) {
            // Written as a subtraction so that a huge offset or length cannot wrap the sum. The
            // first test guarantees at <= size, which keeps size - at from going below zero; an
            // empty piece exactly at the end is allowed.
            if (at > m->bytes.size() || iov[i].iov_len > m->bytes.size() - at) {
                ok = false;
                break;
            }
            memcpy(iov[i].iov_base, m->bytes.data() + at, iov[i].iov_len);
            at += iov[i].iov_len;
        }
        // The bytes are already copied at this point; deferring holds back the completion alone.
        // The lambda captures its values by copy, as Read has returned by the time it runs.
        if (m->deferred) {
            m->queued.push_back([=] { completion(context, ok); });
        } else {
            completion(context, ok);
        }
    }
    static Bool Poll(DMGIO *io)
    {
        MemoryIO *m = Of(io);
        bool any = !m->queued.empty();
        // Each entry is copied out and removed before it runs, because a completion may start
        // another read that adds to the queue. The loop goes on until those are done as well, so
        // one Poll finishes whole chains of reads. The result tells whether anything was waiting
        // on entry.
        while (!m->queued.empty()) {
            auto f = m->queued.front();
            m->queued.pop_front();
            f();
        }
        return any;
    }
    // Nothing to release: the test owns the MemoryIO.
    static void Close(DMGIO *) {}
    static constexpr DMGIOOps kOps = {GetSize, Read, Poll, Close};
};

// Writes the low bytes of v, highest first, over bytes that must already exist in s. For
// 0x656E6372 and 4 bytes the result is 65 6E 63 72; bits above the given width are dropped.
inline void PutBE(std::string &s, size_t at, uint64 v, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--) {
        s[at + i] = (char)(v & 0xFF);
        v >>= 8;
    }
}

// ADC: literals, plus back-references of distance 1 for runs (both reference forms).
inline std::string EncodeADC(const std::string &in)
{
    std::string out, literal;
    auto flush = [&] {
        // A literal operation carries 1 to 128 bytes. Its control byte is 0x7F plus the length, so
        // 1 gives 0x80 and 128 gives 0xFF.
        for (size_t i = 0; i < literal.size(); i += 128) {
            std::string chunk = literal.substr(i, 128);
            out.push_back((char)(0x7F + chunk.size()));
            out += chunk;
        }
        literal.clear();
    };
    size_t i = 0;
    while (i < in.size()) {
        size_t run = 0;
        // Counts how many bytes repeat the one before them. The first byte of the input has no
        // predecessor and so becomes a literal. The limit of 67 is 4 + 63, the longest run that
        // the 6 length bits of a long reference can hold.
        while (i > 0 && i + run < in.size() && in[i + run] == in[i - 1] && run < 67) {
            run++;
        }
        if (run >= 4) {
            // Pending literals must go out before a reference, since it copies from output already
            // produced.
            flush();
            // Long form: a run of 4 gives 0x40 and one of 67 gives 0x7F. The two zero bytes after
            // it are the offset, which means distance 1.
            out.push_back((char)(0x40 | (run - 4)));
            out.push_back(0);
            out.push_back(0);
            i += run;
        } else if (run == 3) {
            flush();
            // Short form with a one-byte offset. "AAAA" becomes 80 41 for the first A and 00 00
            // for the other three.
            out.push_back((char)((run - 3) << 2));
            out.push_back(0);
            i += run;
        } else {
            // Runs of 1 or 2 stay literals, as neither reference form is shorter than 2 bytes.
            literal.push_back(in[i++]);
        }
    }
    flush();
    return out;
}

inline std::string EncodeZlib(const std::string &in)
{
    // compressBound gives room for the worst case, so compress2 has enough space; it sets n to the
    // real length, to which the string is then cut.
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    compress2((Bytef *)out.data(), &n, (const Bytef *)in.data(), in.size(), 6);
    out.resize(n);
    return out;
}

inline std::string EncodeBzip2(const std::string &in)
{
    // bzip2 asks for an output buffer 1% larger than the input plus 600 bytes to be sure that the
    // result fits.
    unsigned n = in.size() + in.size() / 100 + 600;
    std::string out(n, '\0');
    BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char *>(in.data()), in.size(), 9, 0, 0);
    out.resize(n);
    return out;
}

// The underlying type is fixed so that the values from 0x80000000 up stay unsigned when they are
// put into records.
enum : uint32 {
    kZero0 = 0,
    kRaw = 1,
    kZero2 = 2,
    kADC = 0x80000004,
    kZlib = 0x80000005,
    kBzip2 = 0x80000006,
    kComment = 0x7FFFFFFE,
    kEnd = 0xFFFFFFFF,
};

// The length of data should be a multiple of 512: AddPartition counts whole sectors but adds all
// of data to the expected disk.
struct DmgExtentSpec {
    uint32 type;
    std::string data;  // the sectors' contents (zero types: zeros of this length)
};

// A block table record as written, for hostile variations.
struct DmgRecord {
    // firstSector counts from the start of the partition, not of the disk. fileOffset counts from
    // the start of the data, which is also the start of the file.
    uint32 type;
    uint64 firstSector, sectors, fileOffset, fileLength;
};

// Builds an image: one partition per list of extents; the disk's bytes go to *disk.
class DmgWriter {
public:
    void AddPartition(const std::vector<DmgExtentSpec> &extents)
    {
        std::vector<DmgRecord> records;
        uint64 sector = 0;
        for (const DmgExtentSpec &e : extents) {
            std::string stored;
            switch (e.type) {
                case kRaw:
                    stored = e.data;
                    break;
                case kADC:
                    stored = EncodeADC(e.data);
                    break;
                case kZlib:
                    stored = EncodeZlib(e.data);
                    break;
                case kBzip2:
                    stored = EncodeBzip2(e.data);
                    break;
                // Zero extents store nothing; their record has a length of 0.
                default:
                    break;
            }
            uint64 sectors = e.data.size() / 512;
            // The record takes data_.size() as its file offset, so it has to be made before the
            // stored bytes are appended.
            records.push_back({e.type, sector, sectors, data_.size(), stored.size()});
            data_ += stored;
            disk_ += e.data;
            sector += sectors;
        }
        // The closing record has no sectors and points behind the last extent.
        records.push_back({kEnd, sector, 0, data_.size(), 0});
        // Must come before diskSectors_ grows, because the table needs the sector where this
        // partition begins.
        AddRecords(diskSectors_, records);
        diskSectors_ += sector;
    }
    // A partition with these records exactly, at the given first sector.
    void AddRecords(uint64 firstSector, const std::vector<DmgRecord> &records,
                    int64 recordCountOverride = -1)
    {
        // The table is a header of 204 bytes and 40 bytes per record, so two records make 284.
        // Disk contents and diskSectors_ are not touched, which lets tests describe sectors that
        // have no data.
        std::string mish(204 + 40 * records.size(), '\0');
        memcpy(&mish[0], "mish", 4);
        PutBE(mish, 4, 1, 4);
        PutBE(mish, 8, firstSector, 8);
        uint64 sectors = 0;
        for (const DmgRecord &r : records) {
            sectors += r.sectors;
        }
        PutBE(mish, 16, sectors, 8);
        PutBE(mish, 32, 2048, 4);
        // The override lets the header claim more records than follow it; a negative value selects
        // the real number.
        PutBE(mish, 200, recordCountOverride >= 0 ? recordCountOverride : records.size(), 4);
        for (size_t i = 0; i < records.size(); i++) {
            size_t at = 204 + 40 * i;
            PutBE(mish, at, records[i].type, 4);
            PutBE(mish, at + 8, records[i].firstSector, 8);
            PutBE(mish, at + 16, records[i].sectors, 8);
            PutBE(mish, at + 24, records[i].fileOffset, 8);
            PutBE(mish, at + 32, records[i].fileLength, 8);
        }
        tables_.push_back(mish);
    }
    // Adds file bytes that no record describes yet; the caller names them in AddRecords, starting
    // at offset 0 if this is the first data.
    void AddRawData(const std::string &bytes) { data_ += bytes; }

    std::string Plist() const
    {
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n\t<key>resource-fork</key>\n\t<dict>\n"
            "\t\t<key>blkx</key>\n\t\t<array>\n";
        for (size_t i = 0; i < tables_.size(); i++) {
            char *b64 = NULL;
            Base64_EasyEncode((const uint8 *)tables_[i].data(), tables_[i].size(), &b64);
            xml +=
                "\t\t\t<dict>\n\t\t\t\t<key>Attributes</key>\n\t\t\t\t<string>0x0050</string>\n"
                "\t\t\t\t<key>CFName</key>\n\t\t\t\t<string>part " +
                std::to_string(i) + "</string>\n\t\t\t\t<key>Data</key>\n\t\t\t\t<data>\n\t\t\t\t" +
                b64 + "\n\t\t\t\t</data>\n\t\t\t\t<key>ID</key>\n\t\t\t\t<string>" +
                std::to_string(i) + "</string>\n\t\t\t\t<key>Name</key>\n\t\t\t\t<string>part " +
                std::to_string(i) + "</string>\n\t\t\t</dict>\n";
            // The encoder hands over a malloc'ed string, which is no longer needed once it has
            // been copied into xml.
            free(b64);
        }
        xml += "\t\t</array>\n\t</dict>\n</dict>\n</plist>\n";
        return xml;
    }

    // The file: data, property list (or the given one), footer.
    std::string Image(const std::string *plistOverride = nullptr) const
    {
        // The data comes first, so a record's offset in data_ is also its offset in the file, and
        // the property list starts at data_.size(). The footer fields at 216 and 224 hold the
        // list's offset and length, which tests overwrite to misplace or enlarge it.
        std::string plist = plistOverride != nullptr ? *plistOverride : Plist();
        std::string file = data_ + plist;
        std::string footer(512, '\0');
        memcpy(&footer[0], "koly", 4);
        PutBE(footer, 4, 4, 4);
        PutBE(footer, 8, 512, 4);
        PutBE(footer, 12, 1, 4);
        PutBE(footer, 32, data_.size(), 8);
        PutBE(footer, 60, 1, 4);
        PutBE(footer, 216, data_.size(), 8);
        PutBE(footer, 224, plist.size(), 8);
        PutBE(footer, 488, 1, 4);
        // Stays 0 for images made through AddRecords alone. Their sectors can be read all the
        // same, as the failed decompression tests show.
        PutBE(footer, 492, diskSectors_, 8);
        return file + footer;
    }
    const std::string &disk() const { return disk_; }

private:
    // The stored bytes of all extents in file order.
    std::string data_;
    // What a correct reader should return; AddPartition extends it, while AddRecords and
    // AddRawData do not.
    std::string disk_;
    uint64 diskSectors_ = 0;
    // One binary block table per partition, encoded when Plist is called.
    std::vector<std::string> tables_;
};

// Sector contents that compress: runs, text and noise.
inline std::string Sectors(uint32 count, uint32 seed)
{
    std::string s;
    // The generator depends on nothing but the seed, so the same arguments give the same bytes in
    // every run. The arithmetic is unsigned and wraps by definition.
    uint32 x = seed * 2654435761u + 1;
    while (s.size() < count * 512u) {
        x = x * 1103515245u + 12345u;
        // Uses the upper bits, since the low bits of such a generator repeat after short periods.
        switch ((x >> 16) % 3) {
            case 0:
                // Runs of 1 to 90 bytes, some longer than the 67 that one ADC reference can cover.
                s.append(1 + (x >> 8) % 90, (char)(x >> 24));
                break;
            case 1:
                s += "sector text " + std::to_string(x % 1000) + " ";
                break;
            default:
                for (int i = 0; i < 7; i++) {
                    x = x * 1103515245u + 12345u;
                    s.push_back((char)(x >> 16));
                }
        }
    }
    // The last piece may overshoot; cutting it keeps the length an exact number of sectors.
    s.resize(count * 512u);
    return s;
}

// Every extent type once, with a comment record in between.
inline DmgWriter AllKindsImage(bool withADC = true, bool withBzip2 = true)
{
    // With both options on, the first partition has sectors 0-15 zero, 16-23 stored, 24-55 zlib,
    // 56-59 zero, 60-83 bzip2, 84-103 ADC and 104-106 stored. The second starts at 107 with 6 zlib
    // and 2 stored sectors, 115 in all. Leaving out a kind moves everything behind it forward.
    DmgWriter w;
    std::vector<DmgExtentSpec> extents = {
        {kZero0, std::string(16 * 512, '\0')},
        {kRaw, Sectors(8, 1)},
        {kZlib, Sectors(32, 2)},
        {kZero2, std::string(4 * 512, '\0')},
    };
    if (withBzip2) {
        extents.push_back({kBzip2, Sectors(24, 3)});
    }
    if (withADC) {
        extents.push_back({kADC, Sectors(20, 4)});
    }
    extents.push_back({kRaw, Sectors(3, 5)});
    w.AddPartition(extents);
    w.AddPartition({{kZlib, Sectors(6, 6)}, {kRaw, Sectors(2, 7)}});
    return w;
}

}  // namespace ombrix::test
