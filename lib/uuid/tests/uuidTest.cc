#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hostinfo.h"
#include "hostinfoInt.h"
#include "log.h"
#include "logCapture.h"
#include "testSupport.h"
#include "uuid.h"
#include "uuidInt.h"

using ombrix::test::TakeString;
using ombrix::test::TempDir;

namespace {

typedef std::vector<uint8> Bytes;

// One structure: type, formatted length, filler up to that length, then strings.
Bytes Structure(uint8 type, uint8 formattedLen, const Bytes &body = {},
                const std::vector<std::string> &strings = {})
{
    Bytes s = {type, formattedLen, 0x00, 0x01};
    s.insert(s.end(), body.begin(), body.end());
    s.resize(formattedLen, 0xee);
    for (const auto &str : strings) {
        s.insert(s.end(), str.begin(), str.end());
        s.push_back(0);
    }
    if (strings.empty()) {
        s.push_back(0);
    }
    s.push_back(0);
    return s;
}

// A System Information structure of the given length whose UUID bytes are uuid.
Bytes SystemInfo(const Bytes &uuid, uint8 formattedLen = 27)
{
    Bytes body = {1, 2, 3, 4};  // string numbers of maker, product, version, serial
    body.insert(body.end(), uuid.begin(), uuid.end());
    return Structure(1, formattedLen, body, {"Maker", "Product"});
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto &p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

const Bytes kCounting = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const char *const kCountingText = "00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f";

class UuidTest : public testing::Test {
protected:
    ombrix::test::LogCapture log_;  // Log and Warning lines of the test

    void SetUp() override
    {
        // No firmware table unless a test writes one.
        uuidSmbiosTablePath = strdup(dir_.file("absent/DMI").c_str());
    }
    void TearDown() override { free((void *)uuidSmbiosTablePath); }
    void UseTable(const Bytes &table)
    {
        free((void *)uuidSmbiosTablePath);
        uuidSmbiosTablePath =
            strdup(dir_.write("DMI", std::string(table.begin(), table.end())).c_str());
    }
    TempDir dir_;
};

}  // namespace

TEST_F(UuidTest, TextAndPackedForms)
{
    EXPECT_EQ(TakeString(UUID_ConvertToText(kCounting.data())), kCountingText);

    uint8 bytes[UUID_SIZE];
    ASSERT_TRUE(UUID_ConvertToBin(bytes, kCountingText));
    EXPECT_EQ(Bytes(bytes, bytes + UUID_SIZE), kCounting);

    char pack[UUID_PACKED_SIZE];
    EXPECT_STREQ(UUID_PackText(kCountingText, pack, sizeof pack),
                 "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(UUID_PackText(kCountingText, pack, sizeof pack - 1), nullptr)
        << "a cut identifier is no identifier";
    EXPECT_EQ(UUID_PackText("00 01", pack, sizeof pack), nullptr);
}

TEST_F(UuidTest, ScanningTheTextForm)
{
    struct {
        const char *text;
        bool ok;
        uint8 first, last;
    } cases[] = {
        {"00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f", true, 0x00, 0x0f},
        {"FF 1 2 3 4 5 6 7-8 9 a b c d e Ab", true, 0xff, 0xab},
        {"00010203 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f", false, 0, 0},  // one value 0x10203
        {"0 1 2 3 4 5 6 7-  8 9 a b c d e f", true, 0x00, 0x0f},
        {"0 1 2 3 4 5 6 7 - 8 9 a b c d e f", false, 0, 0},  // the dash follows at once
        {"  0\t1 2 3 4 5 6 7-8 9 a b c d e f", true, 0x00, 0x0f},
        {"100 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f", false, 0, 0},
        {"00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e", false, 0, 0},
        {"00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f", false, 0, 0},
        {"00010203-0405-0607-0809-0a0b0c0d0e0f", false, 0, 0},
        {"-1 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f", false, 0, 0},
        {"", false, 0, 0},
        {"zz", false, 0, 0},
    };
    for (const auto &c : cases) {
        uint8 bytes[UUID_SIZE] = {0};
        EXPECT_EQ(UUID_ConvertToBin(bytes, c.text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes[0], c.first) << c.text;
            EXPECT_EQ(bytes[15], c.last) << c.text;
        }
    }
    uint8 bytes[UUID_SIZE];
    EXPECT_FALSE(UUID_ConvertToBin(bytes, NULL));
}

TEST_F(UuidTest, FindsTheSystemUUIDInAStructureTable)
{
    Bytes other = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                   0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    Bytes bios = Structure(0, 24, {}, {"Vendor", "1.0"});
    Bytes end = Structure(127, 4);
    Bytes cut = SystemInfo(kCounting);
    cut.resize(20);
    struct {
        const char *what;
        Bytes table;
        const char *expected;  // NULL: none found
    } cases[] = {
        {"after a structure with strings", Concat({bios, SystemInfo(kCounting), end}),
         kCountingText},
        {"without strings", Concat({Structure(1, 25, Concat({{1, 2, 3, 4}, kCounting}))}),
         kCountingText},
        {"the last one counts", Concat({SystemInfo(kCounting), SystemInfo(other)}),
         "10 32 54 76 98 ba dc fe-01 23 45 67 89 ab cd ef"},
        {"all bytes 0xff", Concat({bios, SystemInfo(Bytes(16, 0xff))}), NULL},
        {"all bytes zero", Concat({SystemInfo(Bytes(16, 0x00))}), NULL},
        {"too short for a UUID", Concat({SystemInfo(kCounting, 23)}), NULL},
        {"no system information", Concat({bios, end}), NULL},
        {"cut inside the formatted part", cut, NULL},
        {"formatted length below the header", Concat({Structure(1, 2), SystemInfo(kCounting)}),
         NULL},
        {"empty", {}, NULL},
    };
    for (const auto &c : cases) {
        char hostId[UUID_HOSTID_SIZE] = "";
        Bool found = UUIDSmbiosFindSystemUUID(c.table.data(), c.table.size(), hostId);
        EXPECT_EQ(found, c.expected != NULL) << c.what;
        if (c.expected != NULL) {
            EXPECT_STREQ(hostId, c.expected) << c.what;
        }
    }
    // A string area without its end: the structure before it still counts.
    Bytes unterminated = Concat({SystemInfo(kCounting), {2, 8, 0, 0, 1, 1, 1, 1, 'x'}});
    char hostId[UUID_HOSTID_SIZE] = "";
    EXPECT_TRUE(UUIDSmbiosFindSystemUUID(unterminated.data(), unterminated.size(), hostId));
}

TEST_F(UuidTest, HostIdentityFromTheFirmwareTable)
{
    UseTable(Concat({Structure(0, 24), SystemInfo(kCounting)}));
    EXPECT_EQ(TakeString(UUID_GetHostUUID()), kCountingText);
    EXPECT_EQ(TakeString(UUID_GetHostUUID()), kCountingText);
    char hostId[UUID_HOSTID_SIZE];
    UUIDGetHostId(0, hostId);
    EXPECT_STREQ(hostId, kCountingText) << "the firmware answers for every scheme control";
    EXPECT_EQ(log_.text(),
              std::string("UUID: SMBIOS UUID is reported as '") + kCountingText + "'.\n")
        << "logged once per process";
}

TEST_F(UuidTest, HostIdentityFallbacks)
{
    char hostId[UUID_HOSTID_SIZE];
    for (int scheme : {0, 1}) {
        UUIDGetHostId(scheme, hostId);
        EXPECT_STREQ(hostId, "00000000") << scheme;
    }
    EXPECT_NE(log_.text().find("UUID: Unable to open "), std::string::npos) << log_.text();

    // The digest fallback: SHA-1 of the machine's hardware id (or of its name hash).
    uint32 hash;
    uint64 hardwareId;
    Hostinfo_MachineID(&hash, &hardwareId);
    uint8 digest[SHA_DIGEST_LENGTH];
    if (hardwareId != 0) {
        SHA1((const unsigned char *)&hardwareId, sizeof hardwareId, digest);
    } else {
        SHA1((const unsigned char *)&hash, sizeof hash, digest);
    }
    digest[0] = 0x52;
    std::string expected = TakeString(UUID_ConvertToText(digest));
    for (int scheme : {2, 3}) {
        UUIDGetHostId(scheme, hostId);
        EXPECT_EQ(hostId, expected) << scheme;
    }
    EXPECT_EQ(TakeString(UUID_GetHostUUID()), expected);

    // A table without a usable UUID falls back too, and says so once.
    UseTable(SystemInfo(Bytes(16, 0)));
    log_.clear();
    EXPECT_EQ(TakeString(UUID_GetHostUUID()), expected);
    EXPECT_EQ(TakeString(UUID_GetHostUUID()), expected);
    EXPECT_EQ(log_.text(), "UUID: SMBIOS UUID could not be located.\n");
}

// A machine without a machine identity file keeps one drawn id below the host folder: the
// host identity stays put when the network interfaces change.
TEST_F(UuidTest, HostIdentityWithoutMachineIdIsStoredOnce)
{
    const char *savedMachineId = hostinfoMachineIdPath;
    std::string noMachineId = dir_.file("absent/machine-id");
    hostinfoMachineIdPath = noMachineId.c_str();
    std::string root = dir_.file("root");
    ombrix::test::ScopedEnv env("OMBRIX_ROOT", root.c_str());
    const std::string stored = root + "/var/db/ombrix/host-id";

    std::string first = TakeString(UUID_GetHostUUID());
    std::string text = ombrix::test::ReadFile(stored);
    ASSERT_EQ(text.size(), 17u) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), 16u) << text;
    EXPECT_EQ(text[16], '\n');
    uint64 id = std::stoull(text.substr(0, 16), nullptr, 16);
    uint8 digest[SHA_DIGEST_LENGTH];
    SHA1((const unsigned char *)&id, sizeof id, digest);
    digest[0] = 0x52;
    EXPECT_EQ(first, TakeString(UUID_ConvertToText(digest)));

    // Later calls, and other processes, read the stored id; nothing is drawn again.
    EXPECT_EQ(TakeString(UUID_GetHostUUID()), first);
    pid_t child = fork();
    if (child == 0) {
        _exit(TakeString(UUID_GetHostUUID()) == first ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ombrix::test::ReadFile(stored), text);

    // A damaged file is left for a look, not replaced by a new identity.
    dir_.write("root/var/db/ombrix/host-id", "not an id\n");
    uint64 ignored;
    EXPECT_FALSE(UUIDStableHardwareId(&ignored));
    EXPECT_EQ(ombrix::test::ReadFile(stored), "not an id\n");
    hostinfoMachineIdPath = savedMachineId;
}

TEST_F(UuidTest, StoredHostIdText)
{
    const struct {
        std::string text;
        bool accepted;
        uint64 expected;
    } cases[] = {
        {"0123456789abcdef\n", true, 0x0123456789abcdefULL},
        {"0000000000000001\n", true, 1},
        {"0000000000000000\n", false, 0},
        {"0123456789abcdef", false, 0},     // no newline
        {"0123456789ABCDEF\n", false, 0},   // written in lower case only
        {"0123456789abcde\n", false, 0},    // one digit short
        {"0123456789abcdef0\n", false, 0},  // one digit long
        {"0123456789abcdeg\n", false, 0},
    };
    for (const auto &c : cases) {
        uint64 got = 0;
        EXPECT_EQ(UUIDParseStoredHardwareId(c.text.data(), c.text.size(), &got) != FALSE,
                  c.accepted)
            << c.text;
        if (c.accepted) {
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST_F(UuidTest, LocationUUIDHashesHostAndPath)
{
    UseTable(SystemInfo(kCounting));
    std::string path = dir_.write("vm/my.rux", "");
    // Independent digest of host identity text followed by the path.
    std::string input = std::string(kCountingText) + path;
    uint8 digest[SHA_DIGEST_LENGTH];
    SHA1((const unsigned char *)input.data(), input.size(), digest);
    digest[0] = 0x4f;
    digest[1] = 0x48;
    std::string expected = TakeString(UUID_ConvertToText(digest));

    EXPECT_EQ(TakeString(UUID_Create(path.c_str(), 0)), expected);
    EXPECT_NE(log_.text().find("UUID: location-UUID is " + expected + "\n"), std::string::npos);
}

TEST_F(UuidTest, LocationUUIDIsStablePerPath)
{
    std::string path = dir_.write("vm/my.rux", "");
    std::string roundabout = dir_.file("vm/../vm/./my.rux");
    std::string first = TakeString(UUID_Create(path.c_str(), 2));
    EXPECT_EQ(first.substr(0, 6), "4f 48 ") << "style-1 marker";
    EXPECT_EQ(TakeString(UUID_Create(path.c_str(), 2)), first);
    EXPECT_EQ(TakeString(UUID_Create(roundabout.c_str(), 2)), first) << "canonical path hashed";
    EXPECT_NE(TakeString(UUID_Create(roundabout.c_str(), 0)),
              TakeString(UUID_Create(path.c_str(), 0)))
        << "scheme control 0 hashes the path as given";
    EXPECT_NE(TakeString(UUID_Create(dir_.write("vm/other.rux", "").c_str(), 2)), first);
    EXPECT_NE(TakeString(UUID_Create(path.c_str(), 0)), first) << "short host fallback differs";

    std::string missing = dir_.file("nowhere/x.rux");
    EXPECT_EQ(TakeString(UUID_Create(missing.c_str(), 3)).substr(0, 6), "4f 48 ");
}

TEST_F(UuidTest, LocationUUIDRejectsUnknownSchemeControls)
{
    for (int scheme : {4, 100, -1}) {
        log_.clear();
        EXPECT_EQ(UUID_Create("/x.rux", scheme), nullptr) << scheme;
        EXPECT_EQ(log_.text(),
                  "UUID_Create unknown scheme control value " + std::to_string(scheme) + "\n");
    }
}

TEST_F(UuidTest, RandomUUIDs)
{
    std::string a = TakeString(UUID_CreateRandom());
    std::string b = TakeString(UUID_CreateRandom());
    EXPECT_NE(a, b);
    for (const std::string &id : {a, b}) {
        uint8 bytes[UUID_SIZE];
        ASSERT_TRUE(UUID_ConvertToBin(bytes, id.c_str())) << id;
        EXPECT_EQ(id.substr(0, 3), "52 ") << id;
        EXPECT_FALSE(UUID_IsUUIDGeneratedByThatZorvd(bytes, 0));
    }
}

TEST_F(UuidTest, ManagementServerUUIDs)
{
    struct {
        int made, asked;
        bool generated;
    } cases[] = {
        {7, 7, true}, {7, 8, false}, {0x1ff, 0xff, true}, {0x100, 0, true}, {0, 1, false},
    };
    for (const auto &c : cases) {
        std::string id = TakeString(UUID_CreateRandomZorvStyle(c.made));
        uint8 bytes[UUID_SIZE];
        ASSERT_TRUE(UUID_ConvertToBin(bytes, id.c_str()));
        EXPECT_EQ(bytes[0], 'P');
        EXPECT_EQ(bytes[1], c.made & 0xff);
        EXPECT_EQ(UUID_IsUUIDGeneratedByThatZorvd(bytes, c.asked), c.generated)
            << c.made << " " << c.asked;
    }
}

TEST_F(UuidTest, ShortDigestBufferIsFatal)
{
    uint8 id[SHA_DIGEST_LENGTH];
    EXPECT_DEATH(CreateRandomUnstylizedString(id, 19),
                 "CreateRandomUnstylizedString: incorrect length 19");
}
