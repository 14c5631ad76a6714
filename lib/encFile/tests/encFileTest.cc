/*
 * Checks encrypted files both through EncFile handles and as raw bytes on disk, so that the record
 * layout, the reported results and the contents are tested apart from each other. The fixture
 * gives each test its own folder, key and path; its helpers write a file, close it, damage or read
 * the raw bytes, and open it again. Data comes from seeded patterns, so expected contents can be
 * rebuilt rather than stored. The later tests change a file's key in two steps, a begin that makes
 * a copy and a commit or abort that ends it, and watch the folder and the system calls meanwhile.
 */
#include "encFile.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "crypto.h"
#include "cryptoHash.h"
#include "msg.h"
#include "syscallTrace.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

typedef std::vector<uint8> Bytes;

// Size of one record on disk. Record n starts at file offset n * 4096, and record 0 holds the
// header instead of file data.
const size_t kRecord = 4096;
// Data bytes in a record: 4096 less a 16-byte IV and a 16-byte MAC, stored in that order after the
// data. Logical byte p lies in record p / 4064 + 1 at offset p % 4064, so byte 10000 is in record
// 3 at offset 1872.
const size_t kData = 4064;

// The same size and seed give the same bytes, so a test can call this again instead of keeping a
// copy. Each byte is the low eight bits of one generator step.
Bytes Pattern(size_t size, uint32 seed)
{
    Bytes out(size);
    std::mt19937 gen(seed);
    for (auto &b : out) {
        b = (uint8)gen();
    }
    return out;
}

std::string Hex(const uint8 *data, size_t size)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < size; i++) {
        snprintf(two, sizeof two, "%02x", data[i]);
        out += two;
    }
    return out;
}

// Reads by path and not through an EncFile handle, so records that a handle still holds back are
// missing from the result. Tests use that to see when data reaches the disk.
Bytes ReadRaw(const std::string &path)
{
    std::string s = ReadFile(path);
    return Bytes(s.begin(), s.end());
}

// Opening with "wb" empties an existing file first, so empty data leaves a file of zero bytes. A
// failed ASSERT returns from this helper only, and the calling test runs on.
void WriteRaw(const std::string &path, const Bytes &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!data.empty()) {
        ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    }
    fclose(f);
}

// Stores v with its low byte first: 4065 is 0x0FE1 and becomes E1 0F 00 00. The index is not
// checked, so at + 4 must not pass the end of data.
void PutLE32(Bytes &data, size_t at, uint32 v)
{
    for (int i = 0; i < 4; i++) {
        data[at + i] = (uint8)(v >> (8 * i));
    }
}

// The caller owns the key and frees it with CryptoKey_Free.
CryptoKey *NewKey(const char *cipherName = "AES-128")
{
    const CryptoCipher *cipher;
    EXPECT_EQ(CryptoCipher_FromString(cipherName, &cipher), CRYPTO_ERROR_SUCCESS);
    CryptoKey *key = nullptr;
    EXPECT_EQ(CryptoKey_Generate(cipher, &key), CRYPTO_ERROR_SUCCESS);
    return key;
}

// GoogleTest builds a new fixture object for each test, so files and keys do not carry over. dir_
// is constructed before SetUp runs, which is why SetUp can already ask it for a path.
class EncFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        key_ = NewKey();
        path_ = dir_.file("data.enc");
    }
    void TearDown() override { CryptoKey_Free(key_); }

    // Asks for write access even where a test only reads. The default action creates, so a test
    // that wants existing contents must pass FILEIO_OPEN. An empty path stands for path_. A
    // failure is recorded here but does not stop the test, so callers check the pointer for null.
    EncFile *Open(CryptoKey *key, FileIOOpenAction action = FILEIO_OPEN_CREATE,
                  const std::string &path = "")
    {
        EncFile *file = nullptr;
        FileIOResult r = EncFile_Open(&file, (path.empty() ? path_ : path).c_str(),
                                      FILEIO_OPEN_ACCESS_WRITE, action, key);
        EXPECT_EQ(r, FILEIO_SUCCESS) << EncFile_Err2String(r);
        return file;
    }

    // For tests that care about the result alone: a handle that does open is closed at once.
    FileIOResult OpenResult(CryptoKey *key, FileIOOpenAction action = FILEIO_OPEN)
    {
        // Starts as a non-null dummy, so the null check below passes only if the failed open
        // itself cleared the pointer.
        EncFile *file = reinterpret_cast<EncFile *>(1);
        FileIOResult r = EncFile_Open(&file, path_.c_str(), FILEIO_OPEN_ACCESS_WRITE, action, key);
        if (r == FILEIO_SUCCESS) {
            EncFile_Close(file);
        } else {
            EXPECT_EQ(file, nullptr);
        }
        return r;
    }

    // Seek returns the new position, so comparing it with the offset proves that the write starts
    // where intended. The handle's position is moved and not restored.
    static void WriteAt(EncFile *file, uint64 offset, const Bytes &data)
    {
        ASSERT_EQ(EncFile_Seek(file, (int64)offset, FILEIO_SEEK_BEGIN), (int64)offset);
        size_t written = 0;
        ASSERT_EQ(EncFile_Write(file, data.data(), data.size(), &written), FILEIO_SUCCESS);
        ASSERT_EQ(written, data.size());
    }

    // Returns the bytes that arrived and hands the result back separately, because a read can
    // deliver some data and still report an end or an error.
    static Bytes ReadAt(EncFile *file, uint64 offset, size_t size, FileIOResult *result)
    {
        EXPECT_EQ(EncFile_Seek(file, (int64)offset, FILEIO_SEEK_BEGIN), (int64)offset);
        Bytes out(size);
        // A read that left the count unset would resize the output to 12345 bytes and fail the
        // caller's comparison.
        size_t got = 12345;
        *result = EncFile_Read(file, out.data(), size, &got);
        out.resize(got);
        return out;
    }

    // A file of the given contents under key_, closed.
    void MakeFile(const Bytes &contents)
    {
        EncFile *file = Open(key_);
        ASSERT_NE(file, nullptr);
        WriteAt(file, 0, contents);
        ASSERT_EQ(EncFile_Close(file), 0);
    }

    // Asks for exactly the logical size, so the read must report success and not the end of the
    // file. If the open fails, Open has already recorded it and the result is empty.
    Bytes ReadAll(CryptoKey *key)
    {
        EncFile *file = Open(key, FILEIO_OPEN);
        if (file == nullptr) {
            return {};
        }
        FileIOResult r;
        Bytes out = ReadAt(file, 0, (size_t)EncFile_GetSize(file), &r);
        EXPECT_EQ(r, FILEIO_SUCCESS);
        EXPECT_EQ(EncFile_Close(file), 0);
        return out;
    }

    TempDir dir_;
    CryptoKey *key_ = nullptr;
    std::string path_;
};

TEST_F(EncFileTest, NewFileIsOneRecordHoldingTheHeader)
{
    EncFile *file = Open(key_);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(EncFile_HasKey(file));
    EXPECT_EQ(EncFile_GetSize(file), 0);
    // With a key, the descriptor handed out is the handle itself; both sides are cast so that only
    // the addresses are compared.
    EXPECT_EQ((void *)EncFile_GetDescriptor(file), (void *)file);
    ASSERT_EQ(EncFile_Close(file), 0);

    Bytes raw = ReadRaw(path_);
    ASSERT_EQ(raw.size(), kRecord);
    // Little-endian header fields: signature 0x8943DD9E, version 1, data size 0xFE0 = 4064, IV
    // size 16, MAC size 16, extra size 0, then a 64-bit logical size of 0.
    EXPECT_EQ(Hex(raw.data(), 32),
              "9edd4389"
              "01000000"
              "e00f0000"
              "10000000"
              "10000000"
              "00000000"
              "0000000000000000");
    // Record 0 is stored in the clear: the rest of its data field is plain zeros. The last 32
    // bytes, its IV and MAC, are left out of the comparison.
    EXPECT_EQ(Bytes(raw.begin() + 32, raw.begin() + kData), Bytes(kData - 32, 0));
    EXPECT_EQ(EncFile_IsEncrypted(path_.c_str()), FILEIO_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EncFileTest, SparseWriteFillsTheGapWithZeroRecords)
{
    EncFile *file = Open(key_);
    ASSERT_NE(file, nullptr);
    // Byte 10000 falls in the third data record, so this one-byte write must also bring records 1
    // and 2 into being.
    WriteAt(file, 10000, {0x5A});
    // Records 1 and 2 are sealed at once but gathered with record 3, which waits in the
    // cache: all three go out in one write on the flush.
    EXPECT_EQ(ReadRaw(path_).size(), kRecord);
    EXPECT_EQ(EncFile_GetSize(file), 10001);
    ASSERT_EQ(EncFile_Flush(file), FILEIO_SUCCESS);
    EXPECT_EQ(ReadRaw(path_).size(), 4 * kRecord);
    ASSERT_EQ(EncFile_Close(file), 0);

    Bytes expected(10001, 0);
    expected[10000] = 0x5A;
    EXPECT_EQ(ReadAll(key_), expected);
    // The written byte's offset inside record 3, after the two full data records before it.
    EXPECT_EQ(10000 - 2 * kData, 1872u);
}

// Sealed records go out in runs of up to sixteen (64 KiB) that end on 64 KiB file offsets, and
// a record still gathered reads back through the handle that wrote it.
TEST_F(EncFileTest, RecordsAreWrittenInGatheredRuns)
{
    // Sixteen records fill 64 KiB exactly, so runs can end on record boundaries, at records 16, 32
    // and so on.
    static_assert(kRecord * 16 == 65536);
    Bytes data(40 * kData);
    for (size_t i = 0; i < data.size(); i++) {
        // The i / kData term keeps blocks distinct. Since 7 * 4064 is 32 modulo 256, i * 7 alone
        // would repeat every eight blocks; with the term, block k begins with 33 * k modulo 256,
        // which differs for all 40 blocks.
        data[i] = (uint8)(i * 7 + i / kData);
    }
    EncFile *file = Open(key_);
    ASSERT_NE(file, nullptr);
    WriteAt(file, 0, data);
    // The header record, then records 1 to 15 and 16 to 31; 32 to 40 are gathered.
    EXPECT_EQ(ReadRaw(path_).size(), 32 * kRecord);

    FileIOResult r;
    // This range lies in record 34, one of those not yet on disk.
    EXPECT_EQ(ReadAt(file, 33 * kData + 5, 100, &r),
              Bytes(data.begin() + 33 * kData + 5, data.begin() + 33 * kData + 105));
    EXPECT_EQ(r, FILEIO_SUCCESS);
    // The file grew from 32 to 41 records with no flush call in between, so the read itself sent
    // the gathered run out.
    EXPECT_EQ(ReadRaw(path_).size(), 41 * kRecord);
    ASSERT_EQ(EncFile_Close(file), 0);
    EXPECT_EQ(ReadAll(key_), data);
}

// Sequential reads fetch records sixteen at a time; a file cut short under an open handle
// still reads up to its last whole record, and the record after it reports the end.
TEST_F(EncFileTest, ReadAheadStopsAtTheLastWholeRecord)
{
    Bytes data = Pattern(20 * kData, 9);
    MakeFile(data);
    // The handle must be open before the file is cut. Opening afterwards would find fewer records
    // than the logical size needs, which is refused as corrupt.
    EncFile *file = Open(key_, FILEIO_OPEN);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(truncate(path_.c_str(), 17 * kRecord + 100), 0);  // records 0 to 16, and a piece
    FileIOResult r;
    // These bytes fill records 1 to 16, all still whole. The read must succeed although fetching
    // ahead runs into the cut.
    EXPECT_EQ(ReadAt(file, 0, 16 * kData, &r), Bytes(data.begin(), data.begin() + 16 * kData));
    EXPECT_EQ(r, FILEIO_SUCCESS);
    // Only 100 bytes of record 17 are left, too few to check its MAC, so none of them are
    // returned.
    EXPECT_EQ(ReadAt(file, 16 * kData, kData, &r).size(), 0u);
    EXPECT_EQ(r, FILEIO_READ_ERROR_EOF);
    EncFile_Close(file);
}

TEST_F(EncFileTest, ReadsStopAtTheLogicalEnd)
{
    // 5000 bytes take two data records, 4064 bytes in the first and 936 in the second.
    Bytes data = Pattern(5000, 1);
    MakeFile(data);
    EncFile *file = Open(key_, FILEIO_OPEN);
    ASSERT_NE(file, nullptr);
    FileIOResult r;
    EXPECT_EQ(ReadAt(file, 5000, 10, &r), Bytes());
    EXPECT_EQ(r, FILEIO_READ_ERROR_EOF);
    EXPECT_EQ(ReadAt(file, 6000, 10, &r), Bytes());
    EXPECT_EQ(r, FILEIO_READ_ERROR_EOF);
    // Ten of the 100 bytes exist. They are returned, and the result still reports the end because
    // the request was not filled.
    EXPECT_EQ(ReadAt(file, 4990, 100, &r), Bytes(data.begin() + 4990, data.end()));
    EXPECT_EQ(r, FILEIO_READ_ERROR_EOF);
    // Bytes 100 to 4599 cross from record 1 into record 2 at 4064 and end before 5000, so this
    // read is filled and succeeds.
    EXPECT_EQ(ReadAt(file, 100, 4500, &r), Bytes(data.begin() + 100, data.begin() + 4600));
    EXPECT_EQ(r, FILEIO_SUCCESS);
    EXPECT_EQ(EncFile_Close(file), 0);
}

TEST_F(EncFileTest, KeysDecideHowAFileOpens)
{
    MakeFile(Pattern(100, 2));
    CryptoKey *other = NewKey();
    // A wrong key is noticed through the MAC of record 0, since the header itself is readable
    // without a key. A key of another cipher gives the same result.
    EXPECT_EQ(OpenResult(other), ENCFILE_BAD_MAC);
    CryptoKey_Free(other);
    other = NewKey("AES-256");
    EXPECT_EQ(OpenResult(other), ENCFILE_BAD_MAC);
    CryptoKey_Free(other);
    EXPECT_EQ(OpenResult(nullptr), ENCFILE_NEED_KEY);
    // The refused opens above asked for write access, yet the contents are unchanged.
    EXPECT_EQ(ReadAll(key_), Pattern(100, 2));

    // Plain data is refused even though it is shorter than a header, and it is not turned into an
    // encrypted file.
    WriteRaw(path_, {'p', 'l', 'a', 'i', 'n'});
    EXPECT_EQ(OpenResult(key_), ENCFILE_BAD_MAGIC);
    EXPECT_EQ(EncFile_IsEncrypted(path_.c_str()), ENCFILE_BAD_MAGIC);
    EXPECT_EQ(ReadRaw(path_).size(), 5u);

    // An empty file is the exception: opening it with a key succeeds and writes record 0, even
    // with FILEIO_OPEN.
    WriteRaw(path_, {});
    EXPECT_EQ(OpenResult(key_), FILEIO_SUCCESS);
    EXPECT_EQ(ReadRaw(path_).size(), kRecord);

    EXPECT_EQ(EncFile_IsEncrypted(dir_.file("missing").c_str()), FILEIO_FILE_NOT_FOUND);
    const CryptoCipher *rsa;
    ASSERT_EQ(CryptoCipher_FromString("RSA-512", &rsa), CRYPTO_ERROR_SUCCESS);
    CryptoKey *rsaKey = nullptr;
    // The RSA key is generated without trouble; it is the open that refuses it, on a file that is
    // valid under key_.
    ASSERT_EQ(CryptoKey_Generate(rsa, &rsaKey), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(OpenResult(rsaKey), ENCFILE_CRYPTO_FAILED);
    CryptoKey_Free(rsaKey);
}

TEST_F(EncFileTest, DamagedHeadersAreRefused)
{
    // 9000 bytes need three data records, so the file has four with the header.
    MakeFile(Pattern(9000, 3));
    const Bytes good = ReadRaw(path_);
    ASSERT_EQ(good.size(), 4 * kRecord);
    // The expected results show two stages. Sizes that cannot fit are corrupt before the MAC is
    // looked at: a logical size of 3 * 4064 + 1 needs a fourth data record, and an extra size of
    // 16 makes records of 4112 bytes, of which 16384 bytes hold only three, leaving 8128 data
    // bytes for 9000. A believable change, such as a logical size of 100, is caught only by the
    // MAC.
    struct Case {
        const char *what;
        size_t at;  // header offset of a 32-bit field, or SIZE_MAX
        uint32 value;
        size_t length;  // the file cut to this size, or SIZE_MAX
        FileIOResult expected;
    } cases[] = {
        {"signature", 0, 0x8943DD9F, SIZE_MAX, ENCFILE_BAD_MAGIC},
        {"version", 4, 2, SIZE_MAX, ENCFILE_BAD_VERSION},
        {"data size not a block multiple", 8, 4065, SIZE_MAX, ENCFILE_BAD_MAC},
        {"IV size", 12, 8, SIZE_MAX, ENCFILE_BAD_MAC},
        {"IV size 255", 12, 255, SIZE_MAX, ENCFILE_BAD_MAC},
        {"IV size 2^32-1", 12, 0xFFFFFFFF, SIZE_MAX, ENCFILE_BAD_MAC},
        {"MAC size", 16, 20, SIZE_MAX, ENCFILE_BAD_MAC},
        {"data size 262,160", 8, 262160, SIZE_MAX, ENCFILE_CORRUPT},
        {"data size 0", 8, 0, SIZE_MAX, ENCFILE_CORRUPT},
        {"extra size 4097", 20, 4097, SIZE_MAX, ENCFILE_CORRUPT},
        {"logical size past the records", 24, 3 * kData + 1, SIZE_MAX, ENCFILE_CORRUPT},
        {"logical size high word", 28, 1, SIZE_MAX, ENCFILE_CORRUPT},
        {"logical size changed", 24, 100, SIZE_MAX, ENCFILE_BAD_MAC},
        {"extra size leaving too few records", 20, 16, SIZE_MAX, ENCFILE_CORRUPT},
        {"cut inside record 0", SIZE_MAX, 0, 4095, ENCFILE_CORRUPT},
        {"cut inside the header", SIZE_MAX, 0, 20, ENCFILE_CORRUPT},
        {"cut inside the signature", SIZE_MAX, 0, 3, ENCFILE_BAD_MAGIC},
        {"records missing", SIZE_MAX, 0, 2 * kRecord, ENCFILE_CORRUPT},
    };
    for (const auto &c : cases) {
        // Each case starts from the undamaged bytes, so one case's damage cannot hide or cause the
        // result of the next.
        Bytes raw = good;
        if (c.at != SIZE_MAX) {
            PutLE32(raw, c.at, c.value);
        }
        if (c.length != SIZE_MAX) {
            raw.resize(c.length);
        }
        WriteRaw(path_, raw);
        EXPECT_EQ(OpenResult(key_), c.expected) << c.what;
        EXPECT_EQ(ReadRaw(path_), raw) << c.what << ": the file must stay as it was";
    }
}

// Record 0 of a file whose header claims dataSize, sealed under key with a valid MAC. A data
// field shorter than the header leaves the header's end in the IV field.
Bytes SealedRecordZero(CryptoKey *key, uint32 dataSize)
{
    const uint32 ivSize = 16, macSize = 16;
    // At least 32 bytes even for a data size of 0, so the copy of the whole header below always
    // fits. A data size of 16 gives 48 bytes, with header bytes 16 to 31 in the IV field.
    Bytes record(dataSize + ivSize + macSize, 0);
    Bytes header(32, 0);
    PutLE32(header, 0, ENCFILE_SIGNATURE);
    PutLE32(header, 4, ENCFILE_VERSION);
    PutLE32(header, 8, dataSize);
    PutLE32(header, 12, ivSize);
    PutLE32(header, 16, macSize);
    memcpy(record.data(), header.data(), header.size());
    Bytes input(8, 0);  // record number 0
    // The MAC covers the 8-byte record number, the data field and the IV, but not itself: 8 + 16 +
    // 16 = 40 bytes for a data size of 16.
    input.insert(input.end(), record.begin(), record.begin() + dataSize + ivSize);
    const CryptoKeyedHash *hmac;
    EXPECT_EQ(CryptoKeyedHash_FromString("HMAC-SHA-1-128", &hmac), CRYPTO_ERROR_SUCCESS);
    const uint8 *keyData;
    size_t keySize;
    CryptoKey_GetKeyData(key, &keyData, &keySize);
    // The MAC is keyed with the file key's own bytes and written straight into the record's last
    // 16 bytes.
    EXPECT_EQ(CryptoKeyedHash_Compute(hmac, keyData, keySize, input.data(), input.size(),
                                      record.data() + dataSize + ivSize, macSize),
              CRYPTO_ERROR_SUCCESS);
    return record;
}

// Headers are checked before any field sizes a buffer or a copy: these ran past the handle's
// buffers (the sanitizer reports them).
TEST_F(EncFileTest, ForeignHeadersNeverSizeABuffer)
{
    // Takes the size explicitly, so the text may hold any byte values. Twelve letters come first,
    // which puts the FF bytes at offset 12, where the IV size field lies.
    auto bytes = [](const char *text, size_t size) { return Bytes(text, text + size); };
    // The two sealed headers both carry a valid MAC, so only the data size separates them: 16
    // cannot hold the 32-byte header and 32 just can. Their logical size is 0, so one record is a
    // complete file.
    struct Case {
        const char *what;
        Bytes contents;
        FileIOResult expected;
    } cases[] = {
        {"no signature, IV size byte 0xFF", bytes("AAAAAAAAAAAA\xFF", 13), ENCFILE_BAD_MAGIC},
        {"no signature, IV size 2^32-1", bytes("AAAAAAAAAAAA\xFF\xFF\xFF\xFF", 16),
         ENCFILE_BAD_MAGIC},
        {"sealed header with a data size of 16", SealedRecordZero(key_, 16), ENCFILE_CORRUPT},
        {"sealed header with a data size of 32", SealedRecordZero(key_, 32), FILEIO_SUCCESS},
    };
    for (const auto &c : cases) {
        WriteRaw(path_, c.contents);
        EXPECT_EQ(OpenResult(key_), c.expected) << c.what;
    }
}

TEST_F(EncFileTest, TamperedRecordsStopReadsAtThatRecord)
{
    Bytes data = Pattern(3 * kData, 4);
    MakeFile(data);
    // The three offsets lie in record 2, which starts at 8192: one in its data, one in its IV, and
    // the last byte of its MAC at 12287.
    struct Case {
        const char *what;
        size_t at;  // file offset of the changed byte
    } cases[] = {
        {"data", 2 * kRecord + 100},
        {"IV", 2 * kRecord + kData + 3},
        {"MAC", 2 * kRecord + kData + 16 + 15},
    };
    const Bytes good = ReadRaw(path_);
    for (const auto &c : cases) {
        Bytes raw = good;
        // Flipping one bit always changes the byte, whatever the random ciphertext holds there.
        raw[c.at] ^= 0x80;
        WriteRaw(path_, raw);
        EncFile *file = Open(key_, FILEIO_OPEN);
        ASSERT_NE(file, nullptr);
        FileIOResult r;
        Bytes got = ReadAt(file, 0, data.size(), &r);
        EXPECT_EQ(r, ENCFILE_BAD_MAC) << c.what;
        // Record 1 is intact and its 4064 bytes are delivered along with the error; nothing from
        // the damaged record is.
        EXPECT_EQ(got, Bytes(data.begin(), data.begin() + kData)) << c.what;
        EncFile_Close(file);
    }
    // Records are bound to their numbers: swapping two is tampering too.
    Bytes raw = good;
    // Record 1 is copied over record 2 and also stays in its own place. Its MAC was computed with
    // record number 1, so it does not match when read as record 2.
    std::copy(good.begin() + kRecord, good.begin() + 2 * kRecord, raw.begin() + 2 * kRecord);
    WriteRaw(path_, raw);
    EncFile *file = Open(key_, FILEIO_OPEN);
    ASSERT_NE(file, nullptr);
    FileIOResult r;
    EXPECT_EQ(ReadAt(file, kData, 10, &r).size(), 0u);
    EXPECT_EQ(r, ENCFILE_BAD_MAC);
    EncFile_Close(file);
}

TEST_F(EncFileTest, TruncationKeepsRecordsButZeroesTheCutData)
{
    Bytes data = Pattern(3 * kData, 5);
    MakeFile(data);
    EncFile *file = Open(key_, FILEIO_OPEN);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(EncFile_Truncate(file, 100));
    EXPECT_EQ(EncFile_GetSize(file), 100);
    ASSERT_EQ(EncFile_Flush(file), FILEIO_SUCCESS);
    // Only the logical size shrinks; the records past it stay in the file.
    EXPECT_EQ(ReadRaw(path_).size(), 4 * kRecord);

    // Growing again, inside the last record and past it, brings back zeros only.
    WriteAt(file, 200, {1});
    // Skips record 2 altogether. Its old data is still in the file, so it has to be cleared for
    // the gap to read as zeros.
    WriteAt(file, 2 * kData + 10, {2});
    ASSERT_EQ(EncFile_Close(file), 0);
    Bytes expected(2 * kData + 11, 0);
    std::copy(data.begin(), data.begin() + 100, expected.begin());
    expected[200] = 1;
    expected[2 * kData + 10] = 2;
    EXPECT_EQ(ReadAll(key_), expected);

    // The same when the cut record is not the cached one.
    MakeFile(data);
    file = Open(key_, FILEIO_OPEN);
    FileIOResult r;
    // Reading from the third data record puts that one in the cache, while the cut below falls in
    // the second.
    ReadAt(file, 2 * kData, 10, &r);
    ASSERT_TRUE(EncFile_Truncate(file, kData + 7));
    // The first byte past the old contents, so the zeros must cover the rest of record 2 and all
    // of record 3.
    WriteAt(file, 3 * kData, {3});
    ASSERT_EQ(EncFile_Close(file), 0);
    expected.assign(3 * kData + 1, 0);
    std::copy(data.begin(), data.begin() + kData + 7, expected.begin());
    expected[3 * kData] = 3;
    EXPECT_EQ(ReadAll(key_), expected);
}

TEST_F(EncFileTest, TruncationToALargerSizeAddsZerosAndKeepsThePosition)
{
    MakeFile(Pattern(10, 6));
    EncFile *file = Open(key_, FILEIO_OPEN);
    ASSERT_EQ(EncFile_Seek(file, 3, FILEIO_SEEK_BEGIN), 3);
    ASSERT_TRUE(EncFile_Truncate(file, 9000));
    // Truncating to the present size succeeds and changes nothing.
    EXPECT_TRUE(EncFile_Truncate(file, 9000));
    EXPECT_EQ(EncFile_GetSize(file), 9000);
    // The position set before the file grew is still 3.
    EXPECT_EQ(EncFile_Seek(file, 0, FILEIO_SEEK_CURRENT), 3);
    ASSERT_TRUE(EncFile_Truncate(file, 0));
    EXPECT_EQ(EncFile_GetSize(file), 0);
    // Growing from 0 to 20 must not bring back the ten bytes first written.
    ASSERT_TRUE(EncFile_Truncate(file, 20));
    ASSERT_EQ(EncFile_Close(file), 0);
    EXPECT_EQ(ReadAll(key_), Bytes(20, 0));
}

TEST_F(EncFileTest, SeekRules)
{
    MakeFile(Pattern(1000, 7));
    EncFile *file = Open(key_, FILEIO_OPEN);
    ASSERT_NE(file, nullptr);
    // The cases run in order on one handle, and a relative seek starts where the case before it
    // ended: 50, then +10 gives 60, then -100 stops at 0. Targets before the start become 0, and a
    // seek past the end is allowed, as 1005 shows. A sum that overflows returns -1 and leaves the
    // position alone, which the last case confirms.
    struct Case {
        int64 offset;
        FileIOSeekOrigin origin;
        int64 expected;
    } cases[] = {
        {-5, FILEIO_SEEK_BEGIN, 0},           {50, FILEIO_SEEK_BEGIN, 50},
        {10, FILEIO_SEEK_CURRENT, 60},        {-100, FILEIO_SEEK_CURRENT, 0},
        {-10, FILEIO_SEEK_END, 990},          {INT64_MIN, FILEIO_SEEK_END, 0},
        {5, FILEIO_SEEK_END, 1005},           {INT64_MAX, FILEIO_SEEK_BEGIN, INT64_MAX},
        {INT64_MAX, FILEIO_SEEK_CURRENT, -1}, {0, FILEIO_SEEK_CURRENT, INT64_MAX},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EncFile_Seek(file, c.offset, c.origin), c.expected) << c.offset;
    }
    // Nothing can be written so far out.
    size_t written = 99;
    // The position is still INT64_MAX from the last case, so even one byte does not fit. The count
    // starts at 99 to show that the failed write sets it to 0.
    EXPECT_EQ(EncFile_Write(file, "x", 1, &written), FILEIO_WRITE_ERROR_FBIG);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(EncFile_GetSize(file), 1000);
    EXPECT_EQ(EncFile_Close(file), 0);
}

// Random writes, reads, seeks and truncations against a plain model, closing and reopening
// the file now and then.
TEST_F(EncFileTest, RandomOperationsMatchAModel)
{
    // The fixed seed gives the same sequence on each run, so a failing step number can be
    // reproduced.
    std::mt19937 gen(2024);
    Bytes model;
    EncFile *file = Open(key_);
    ASSERT_NE(file, nullptr);
    for (int step = 0; step < 400; step++) {
        uint32 op = gen() % 10;
        // Offsets reach 499 bytes past four full blocks, so some writes leave gaps and some reads
        // start past the end.
        uint64 offset = gen() % (4 * kData + 500);
        // About a third of the sizes go up to 8427 bytes and can cover whole blocks; the rest stay
        // below 200 and touch one or two.
        size_t size = gen() % 3 == 0 ? gen() % (2 * kData + 300) : gen() % 200;
        if (op < 5) {
            Bytes data = Pattern(size, gen());
            WriteAt(file, offset, data);
            if (model.size() < offset + size) {
                // The gap between the old end and the offset becomes zeros, as the file promises
                // for sparse writes.
                model.resize(offset + size, 0);
            }
            std::copy(data.begin(), data.end(), model.begin() + offset);
        } else if (op < 8) {
            FileIOResult r;
            Bytes got = ReadAt(file, offset, size, &r);
            size_t expect = offset >= model.size() ? 0 : MIN(size, model.size() - offset);
            // The start is held at the model's end, because an iterator past it would be invalid;
            // expect is 0 there, so the range is empty.
            ASSERT_EQ(got, Bytes(model.begin() + (offset < model.size() ? offset : model.size()),
                                 model.begin() + (offset < model.size() ? offset : model.size()) +
                                     expect))
                << "step " << step;
            // A read of size 0 counts as filled, so it must succeed even past the end.
            EXPECT_EQ(r, expect == size ? FILEIO_SUCCESS : FILEIO_READ_ERROR_EOF);
        } else if (op == 8) {
            uint64 newSize = gen() % (3 * kData);
            ASSERT_TRUE(EncFile_Truncate(file, newSize));
            // The new size can be smaller or larger; resize cuts or adds zeros just as the file
            // should.
            model.resize(newSize, 0);
        } else {
            // Closing and reopening drops what the handle held in memory, so later steps depend on
            // what reached the disk.
            ASSERT_EQ(EncFile_Close(file), 0);
            file = Open(key_, FILEIO_OPEN);
            ASSERT_NE(file, nullptr);
        }
        ASSERT_EQ(EncFile_GetSize(file), (int64)model.size()) << "step " << step;
    }
    ASSERT_EQ(EncFile_Close(file), 0);
    EXPECT_EQ(ReadAll(key_), model);
}

// Whole blocks are sealed from the caller's bytes past the block buffer: what that buffer holds
// of the same block, clean or dirty, must not outlive the write, and a dirty other block must
// still reach the disk. Each case writes (or, with size 0, reads a block at) the given offsets
// of a three-block file (a read compares with what was written), then checks the contents through
// the same handle and after reopening.
TEST_F(EncFileTest, WholeBlockWritesAndTheBlockBuffer)
{
    struct Step {
        uint64 offset;
        size_t size;
    };
    // The last case shows the arithmetic: a write of kData + 2 bytes at kData - 1 takes the last
    // byte of block 0, all of block 1 and the first byte of block 2. The write before it ends at
    // 12292, so it adds a fourth, partly filled block.
    struct {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"dirty part, then the whole block", {{kData + 10, 20}, {kData, kData}, {kData, 0}}},
        {"read, then the whole block", {{kData, 0}, {kData, kData}, {kData, 0}}},
        {"dirty other block, then a whole one before it", {{2 * kData + 5, 9}, {0, kData}}},
        {"whole blocks around a dirty part", {{kData + 1, 3}, {0, kData}, {2 * kData, kData}}},
        {"a whole block past the end", {{2 * kData + 3, 4}, {3 * kData, kData}}},
        {"unaligned runs over several blocks", {{100, 3 * kData}, {kData - 1, kData + 2}}},
    };
    uint32 seed = 1;
    for (const auto &c : cases) {
        // The seed moves on with each pattern, so old bytes that survive a write do not match the
        // new ones.
        Bytes model = Pattern(3 * kData, seed++);
        // Removes the file of the case before, so MakeFile starts from nothing.
        unlink(path_.c_str());
        MakeFile(model);
        EncFile *file = Open(key_, FILEIO_OPEN);
        ASSERT_NE(file, nullptr);
        for (const Step &step : c.steps) {
            FileIOResult r;
            if (step.size == 0) {
                EXPECT_EQ(ReadAt(file, step.offset, kData, &r),
                          Bytes(model.begin() + step.offset, model.begin() + step.offset + kData))
                    << c.name;
                continue;
            }
            Bytes data = Pattern(step.size, seed++);
            WriteAt(file, step.offset, data);
            // A write inside the file leaves the size as it is; one that ends past it extends the
            // model.
            model.resize(std::max<size_t>(model.size(), step.offset + step.size), 0);
            std::copy(data.begin(), data.end(), model.begin() + step.offset);
        }
        FileIOResult r;
        EXPECT_EQ(ReadAt(file, 0, model.size(), &r), model) << c.name;
        ASSERT_EQ(EncFile_Close(file), 0);
        EXPECT_EQ(ReadAll(key_), model) << c.name;
    }
}

TEST_F(EncFileTest, RecordIVsAreNeverReused)
{
    MakeFile(Pattern(kData, 8));
    Bytes first = ReadRaw(path_);
    EncFile *file = Open(key_, FILEIO_OPEN);
    // Writes the same bytes to the same record under the same key, so the IV is the only input to
    // the encryption that can differ.
    WriteAt(file, 0, Pattern(kData, 8));
    ASSERT_EQ(EncFile_Close(file), 0);
    Bytes second = ReadRaw(path_);
    ASSERT_EQ(second.size(), 2 * kRecord);
    // The IV of record 1 lies right after its data, at file offset 4096 + 4064 = 8160.
    Bytes iv1(first.begin() + kRecord + kData, first.begin() + kRecord + kData + 16);
    Bytes iv2(second.begin() + kRecord + kData, second.begin() + kRecord + kData + 16);
    EXPECT_NE(iv1, iv2);
    // CBC turns equal key, IV and data into equal ciphertext, so the difference here shows that
    // the new IV was really used.
    EXPECT_NE(Bytes(first.begin() + kRecord, first.begin() + kRecord + kData),
              Bytes(second.begin() + kRecord, second.begin() + kRecord + kData));
}

// An independent reader in Python checks the header, every record's MAC and the CBC data.
TEST_F(EncFileTest, IndependentReaderRecoversTheData)
{
    // 12115 bytes leave the third data record partly filled, so the reader must cut its output at
    // the header's logical size.
    Bytes data = Pattern(3 * kData - 77, 9);
    MakeFile(data);
    const uint8 *keyData;
    size_t keySize;
    CryptoKey_GetKeyData(key_, &keyData, &keySize);
    // The reader checks each MAC before it decrypts and skips decryption for record 0. A record's
    // 4064 data bytes are 254 whole AES blocks, so no padding is involved, and the 12192 decrypted
    // bytes are cut to the logical size at the end.
    std::string script = dir_.write("reader.py", R"(
import hmac, hashlib, struct, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
key = bytes.fromhex(sys.argv[1])
raw = open(sys.argv[2], 'rb').read()
sig, ver, dsz, ivsz, macsz, extra, size = struct.unpack('<IIIIIIQ', raw[:32])
assert (sig, ver, ivsz, macsz, extra) == (0x8943DD9E, 1, 16, 16, 0)
rec = dsz + ivsz + macsz + extra
out = b''
for n in range(len(raw) // rec):
    r = raw[n * rec:(n + 1) * rec]
    mac = hmac.new(key, struct.pack('<Q', n) + r[:dsz + ivsz], hashlib.sha1).digest()[:16]
    assert mac == r[dsz + ivsz:dsz + ivsz + macsz], 'bad MAC in record %d' % n
    if n > 0:
        d = Cipher(algorithms.AES(key), modes.CBC(r[dsz:dsz + ivsz])).decryptor()
        out += d.update(r[:dsz]) + d.finalize()
sys.stdout.buffer.write(out[:size])
)");
    FILE *pipe = popen(
        ("python3 '" + script + "' " + Hex(keyData, keySize) + " '" + path_ + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    Bytes out;
    // Kept as an int so that a data byte of 0xFF is not taken for EOF.
    int c;
    while ((c = fgetc(pipe)) != EOF) {
        out.push_back((uint8)c);
    }
    // A failed assert in the script, or a missing Python module, ends it with a nonzero status,
    // which shows up here.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(out, data);
}

TEST_F(EncFileTest, WithoutAKeyEverythingPassesThroughToFileIO)
{
    EncFile *file = Open(nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(EncFile_HasKey(file));
    WriteAt(file, 0, {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(EncFile_GetSize(file), 5);
    EXPECT_EQ(EncFile_Flush(file), FILEIO_SUCCESS);
    FileIOResult r;
    EXPECT_EQ(ReadAt(file, 1, 10, &r), Bytes({'e', 'l', 'l', 'o'}));
    EXPECT_EQ(r, FILEIO_READ_ERROR_EOF);
    EXPECT_TRUE(EncFile_Truncate(file, 2));
    EXPECT_EQ(EncFile_Seek(file, 0, FILEIO_SEEK_END), 2);
    EXPECT_EQ(EncFile_Close(file), 0);
    // Without a key, truncation shortens the file itself, and no header or record is added around
    // the data.
    EXPECT_EQ(ReadRaw(path_), Bytes({'h', 'e'}));
    // Too short to hold a signature: the read's own result.
    EXPECT_EQ(EncFile_IsEncrypted(path_.c_str()), FILEIO_READ_ERROR_EOF);
}

class EncFileRekeyTest : public EncFileTest {
protected:
    // ls -A also lists names that begin with a dot, so a leftover copy under such a name would be
    // seen too.
    std::vector<std::string> Listing()
    {
        std::vector<std::string> names;
        std::string out;
        FILE *pipe = popen(("ls -A '" + dir_.path() + "'").c_str(), "r");
        char line[512];
        while (fgets(line, sizeof line, pipe) != nullptr) {
            names.push_back(std::string(line, strcspn(line, "\n")));
        }
        pclose(pipe);
        return names;
    }
};

TEST_F(EncFileRekeyTest, RekeyingGoesThroughEveryPairOfKeys)
{
    Bytes data = Pattern(2 * kData + 5, 10);
    CryptoKey *other = NewKey("AES-256");
    // The file starts as plain data, and each step's old key is the new key of the step before, so
    // the steps cannot be reordered.
    WriteRaw(path_, data);
    struct Step {
        const char *what;
        CryptoKey *oldKey, *newKey;
    } steps[] = {
        {"plain to encrypted", nullptr, key_},
        {"to another key", key_, other},
        {"to plain", other, nullptr},
        {"plain to plain", nullptr, nullptr},
    };
    for (const auto &s : steps) {
        EncFileRekey *rekey = nullptr;
        ASSERT_EQ(EncFile_RekeyBegin(path_.c_str(), s.oldKey, s.newKey, &rekey), FILEIO_SUCCESS)
            << s.what;
        ASSERT_NE(rekey, nullptr);
        // Copied before the commit, after which rekey is not used again.
        std::string tmp = rekey->tmpPath;
        // The copy's name is the file's own path, then .tmp and eight lowercase hex digits, twelve
        // characters more in all. It therefore lies in the same folder as the file.
        EXPECT_EQ(tmp.size(), path_.size() + 12);
        EXPECT_EQ(tmp.substr(path_.size(), 4), ".tmp");
        EXPECT_EQ(tmp.find_first_not_of("0123456789abcdef", path_.size() + 4), std::string::npos);
        ASSERT_EQ(EncFile_RekeyCommit(rekey), FILEIO_SUCCESS) << s.what;
        // The copy's name is gone after the commit, leaving one file under the old name.
        EXPECT_EQ(Listing(), std::vector<std::string>{"data.enc"});
        if (s.newKey != nullptr) {
            EXPECT_EQ(EncFile_IsEncrypted(path_.c_str()), FILEIO_SUCCESS);
            EXPECT_EQ(ReadAll(s.newKey), data) << s.what;
            struct stat st;
            ASSERT_EQ(stat(path_.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            EXPECT_EQ(ReadRaw(path_), data) << s.what;
        }
    }
    CryptoKey_Free(other);
}

TEST_F(EncFileRekeyTest, AbortAndFailuresLeaveTheFileAlone)
{
    Bytes data = Pattern(5000, 11);
    MakeFile(data);
    Bytes before = ReadRaw(path_);
    CryptoKey *other = NewKey();

    EncFileRekey *rekey = nullptr;
    ASSERT_EQ(EncFile_RekeyBegin(path_.c_str(), key_, other, &rekey), FILEIO_SUCCESS);
    // Between begin and commit or abort, the old file and the copy exist side by side.
    EXPECT_EQ(Listing().size(), 2u);
    EncFile_RekeyAbort(rekey);
    EXPECT_EQ(Listing(), std::vector<std::string>{"data.enc"});
    EXPECT_EQ(ReadRaw(path_), before);

    // A wrong old key, no old key and a damaged record leave no copy behind.
    rekey = reinterpret_cast<EncFileRekey *>(1);
    EXPECT_EQ(EncFile_RekeyBegin(path_.c_str(), other, key_, &rekey), ENCFILE_BAD_MAC);
    EXPECT_EQ(rekey, nullptr);
    EXPECT_EQ(EncFile_RekeyBegin(path_.c_str(), nullptr, key_, &rekey), ENCFILE_NEED_KEY);
    Bytes damaged = before;
    // Offset 7 of record 1 is file data, so the header still opens. The error comes from begin,
    // which shows that it reads the records and does not leave bad ones for the commit to find.
    damaged[kRecord + 7] ^= 1;
    WriteRaw(path_, damaged);
    EXPECT_EQ(EncFile_RekeyBegin(path_.c_str(), key_, other, &rekey), ENCFILE_BAD_MAC);
    EXPECT_EQ(Listing(), std::vector<std::string>{"data.enc"});
    EXPECT_EQ(ReadRaw(path_), damaged);
    EXPECT_EQ(EncFile_RekeyBegin(dir_.file("missing").c_str(), key_, other, &rekey),
              FILEIO_FILE_NOT_FOUND);
    CryptoKey_Free(other);
}

// The new copy is on disk before it takes the file's name, and the name before the commit
// returns; a failed sync fails the commit and leaves the old file.
TEST_F(EncFileRekeyTest, CommitSyncsTheCopyAndTheFolder)
{
    Bytes data = Pattern(3000, 12);
    MakeFile(data);
    Bytes before = ReadRaw(path_);
    CryptoKey *other = NewKey();
    EncFileRekey *rekey = nullptr;
    {
        ombrix::test::SyscallRecorder calls;
        ASSERT_EQ(EncFile_RekeyBegin(path_.c_str(), key_, other, &rekey), FILEIO_SUCCESS);
        std::string tmp = rekey->tmpPath;
        ASSERT_EQ(EncFile_RekeyCommit(rekey), FILEIO_SUCCESS);
        int synced = calls.Find("fsync", tmp);
        int renamed = calls.Find("rename", "/data.enc", synced);
        // The recorded indexes must rise: the sync of the copy, then the rename, then the sync of
        // the folder. The first check makes sure that the sync was found at all.
        ASSERT_GE(synced, 0);
        ASSERT_GT(renamed, synced);
        EXPECT_GT(calls.Find("fsync", dir_.path(), renamed), renamed);
    }
    EXPECT_EQ(ReadAll(other), data);

    // Taken again because the first commit changed the key, and with it the raw bytes that the
    // failed commit must leave alone.
    before = ReadRaw(path_);
    ASSERT_EQ(EncFile_RekeyBegin(path_.c_str(), other, key_, &rekey), FILEIO_SUCCESS);
    {
        ombrix::test::SyscallRecorder calls;
        // Set after begin, when the copy's name is known, so only the commit's sync of that copy
        // fails.
        calls.trace().failFsyncOf = rekey->tmpPath;
        EXPECT_EQ(EncFile_RekeyCommit(rekey), FILEIO_ERROR);
        Msg_Reset(FALSE);
    }
    EXPECT_EQ(ReadRaw(path_), before);
    // The failed commit removes its copy as well.
    EXPECT_EQ(Listing(), std::vector<std::string>{"data.enc"});
    CryptoKey_Free(other);
}

TEST(EncFileMessages, TextsOfTheEncryptedFileResults)
{
    struct Case {
        FileIOResult result;
        const char *id;
        const char *text;
    } cases[] = {
        {ENCFILE_BAD_MAGIC, "msg.encfile.badMagic", "Encrypted data file signature bytes missing."},
        {ENCFILE_BAD_VERSION, "msg.encfile.badversion", "Unsupported encrypted file version."},
        {ENCFILE_BAD_MAC, "msg.encfile.badmac", "Message authentication code mismatch."},
        {ENCFILE_NO_MEMORY, "msg.encfile.nomem", "Memory exhausted."},
        {ENCFILE_CORRUPT, "msg.encfile.corrupt", "Encrypted data file corrupt."},
        {ENCFILE_CRYPTO_FAILED, "msg.encfile.crypto", "Cryptographic operation failed."},
        {ENCFILE_NEED_KEY, "msg.encfile.needkey", "Cannot open encrypted file without key."},
    };
    for (const auto &c : cases) {
        // EncFile_MsgError puts the message id in front of the English text, while
        // EncFile_Err2String gives the text alone.
        EXPECT_EQ(std::string(EncFile_MsgError(c.result)),
                  std::string("@&!*@*@(") + c.id + ")" + c.text);
        EXPECT_STREQ(EncFile_Err2String(c.result), c.text);
    }
    // Results that belong to FileIO get the same texts as FileIO's own functions return.
    EXPECT_STREQ(EncFile_MsgError(FILEIO_FILE_NOT_FOUND), FileIO_MsgError(FILEIO_FILE_NOT_FOUND));
    EXPECT_STREQ(EncFile_Err2String(FILEIO_READ_ERROR_EOF),
                 FileIO_ErrorEnglish(FILEIO_READ_ERROR_EOF));
}

}  // namespace
