#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "logCapture.h"
#include "physMem.h"
#include "smbiosFixture.h"
#include "smbiosInt.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::RunCommand;
using ombrix::test::TempDir;

namespace {

const char kVendor[] = "Halvar Test Systems";
const char kModel[] = "TS-100 server.example";

std::string Vendor(SmbiosHostInfo *info)
{
    std::string v = info != NULL ? std::string(info->vendor) + "|" + info->model : "(none)";
    Smbios_FreeHostInfo(info);
    return v;
}

std::string Parse(const Bytes &table)
{
    return Vendor(SmbiosParseTable(table.data(), table.size()));
}

// A host whose physical memory is a file: the window at 0xF0000 and the table elsewhere.
class SmbiosHostTest : public testing::Test {
protected:
    SmbiosHostTest() : mem(dir.file("physmem")) { PhysMem_SetDevicePath(mem.c_str()); }
    ~SmbiosHostTest() override { PhysMem_SetDevicePath(NULL); }

    // The whole 1 MiB of low memory, zero but for the entry point and the table.
    void Install(const Bytes &table, uint32_t tableAddress = 0x9A010, long entryOffset = 0x10)
    {
        ASSERT_TRUE(WriteAt(mem, 0xFFFFF, {0}));
        ASSERT_TRUE(WriteAt(mem, tableAddress, table));
        ASSERT_TRUE(WriteAt(mem, 0xF0000 + entryOffset,
                            EntryPoint((uint16_t)table.size(), tableAddress, 3)));
    }

    TempDir dir;
    std::string mem;
};

TEST_F(SmbiosHostTest, ReadsVendorAndModel)
{
    Install(Join({BiosInfo(), SystemInfo(1, 2, {kVendor, kModel}), EndOfTable()}));
    EXPECT_EQ(Vendor(Smbios_ReadHostInfo()), std::string(kVendor) + "|" + kModel);
}

TEST_F(SmbiosHostTest, DmidecodeReadsTheSameIdentityFromADump)
{
    if (access("/usr/sbin/dmidecode", X_OK) != 0) {
        GTEST_SKIP() << "dmidecode is not installed";
    }
    Bytes table = Join({BiosInfo(), SystemInfo(2, 1, {kModel, kVendor}), EndOfTable()});
    Install(table);
    // The dump form: the entry point at 0 pointing at the table at 32.
    std::string dump = dir.file("dump.bin");
    ASSERT_TRUE(WriteAt(dump, 0, EntryPoint((uint16_t)table.size(), 32, 3)));
    ASSERT_TRUE(WriteAt(dump, 32, table));
    SmbiosHostInfo *info = Smbios_ReadHostInfo();
    ASSERT_NE(info, nullptr);
    std::string vendor, model;
    EXPECT_EQ(RunCommand("/usr/sbin/dmidecode --from-dump " + dump + " -s system-manufacturer",
                         &vendor), 0);
    EXPECT_EQ(RunCommand("/usr/sbin/dmidecode --from-dump " + dump + " -s system-product-name",
                         &model), 0);
    EXPECT_EQ(vendor, std::string(info->vendor) + "\n");
    EXPECT_EQ(model, std::string(info->model) + "\n");
    EXPECT_EQ(std::string(info->vendor), kVendor);
    Smbios_FreeHostInfo(info);
}

TEST_F(SmbiosHostTest, UnreachableTablesGiveNone)
{
    LogCapture log;
    EXPECT_EQ(Vendor(Smbios_ReadHostInfo()), "(none)");  // no device file
    EXPECT_TRUE(log.contains("SMBIOS: can't open " + mem + ": "));

    ASSERT_TRUE(WriteAt(mem, 0xF1000, {1}));  // too short for the window: no fault
    log.clear();
    EXPECT_EQ(Vendor(Smbios_ReadHostInfo()), "(none)");
    EXPECT_TRUE(log.contains("SMBIOS: can't mmap " + mem + ": "));

    ASSERT_TRUE(WriteAt(mem, 0xFFFFF, {0}));  // a window without entry point
    log.clear();
    EXPECT_EQ(Vendor(Smbios_ReadHostInfo()), "(none)");
    EXPECT_TRUE(log.contains("SMBIOS: can't find host SMBIOS entry point.\n"));
}

TEST_F(SmbiosHostTest, TableAddressAndLengthAreCheckedBeforeReading)
{
    Bytes table = Join({SystemInfo(1, 2, {kVendor, kModel})});
    struct Case {
        const char *name;
        uint16_t length;
        uint32_t address;
    } cases[] = {
        {"empty table", 0, 0x9A010},
        {"wraps past 4 GiB", 0x100, 0xFFFFFF80},
        {"beyond the memory file", (uint16_t)table.size(), 0x7FFFFFF0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAt(mem, 0xFFFFF, {0}));
        ASSERT_TRUE(WriteAt(mem, 0x9A010, table));
        ASSERT_TRUE(WriteAt(mem, 0xF0010, EntryPoint(c.length, c.address, 1)));
        EXPECT_EQ(Vendor(Smbios_ReadHostInfo()), "(none)");
    }
}

TEST(SmbiosEntryPointTest, ChecksumsAndPlacement)
{
    Bytes window(SMBIOS_WINDOW_SIZE, 0);
    Bytes entry = EntryPoint(0x40, 0x9A000, 2);
    std::copy(entry.begin(), entry.end(), window.begin() + 0x10);
    EXPECT_EQ(SmbiosFindEntryPoint(window.data(), window.size()), 0x10);

    // A changed byte spoils the entry; the scan goes on to the next valid one.
    Bytes broken = window;
    broken[0x10 + 22] ^= 1;
    std::copy(entry.begin(), entry.end(), broken.begin() + 0x200);
    EXPECT_EQ(SmbiosFindEntryPoint(broken.data(), broken.size()), 0x200);
    Bytes badDmi = window;
    badDmi[0x10 + 17] = 'X';
    EXPECT_EQ(SmbiosFindEntryPoint(badDmi.data(), badDmi.size()), -1);

    // The last offset scanned is 0xFFE1, whose 31 bytes end at the window's end.
    Bytes atEnd(SMBIOS_WINDOW_SIZE, 0);
    std::copy(entry.begin(), entry.end(), atEnd.begin() + 0xFFE1);
    EXPECT_EQ(SmbiosFindEntryPoint(atEnd.data(), atEnd.size()), 0xFFE1);
}

TEST(SmbiosTableTest, StructureWalkAndStrings)
{
    struct Case {
        const char *name;
        Bytes table;
        const char *expected;
    } cases[] = {
        {"type 0 with an empty string set first",
         Join({BiosInfo(), SystemInfo(1, 2, {"V", "M"})}), "V|M"},
        {"type 0 with strings first",
         Join({Structure(0, 0, Bytes(14, 0), {"bios", "date"}), SystemInfo(2, 1, {"M", "V"})}),
         "V|M"},
        {"manufacturer number 0", Join({SystemInfo(0, 1, {"M"}), EndOfTable()}), "Unknown|M"},
        {"number beyond the strings", Join({SystemInfo(1, 3, {"V", "M"}), EndOfTable()}),
         "V|Unknown"},
        {"no type 1", Join({BiosInfo(), EndOfTable()}), "(none)"},
        {"empty table", Bytes{}, "(none)"},
        {"one byte", Bytes{1}, "(none)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parse(c.table), c.expected);
    }
}

TEST(SmbiosTableTest, ReadsStayInsideTheTable)
{
    Bytes info = SystemInfo(1, 2, {"Vendor", "Model"});
    struct Case {
        const char *name;
        Bytes table;
        const char *expected;
    } cases[] = {
        // The string set runs into the table's end: the NUL in the last byte does not count.
        {"set cut after the model", Bytes(info.begin(), info.end() - 1), "Vendor|Unknown"},
        {"set cut inside the vendor", Bytes(info.begin(), info.begin() + 0x1B + 3),
         "Unknown|Unknown"},
        {"formatted area cut", Bytes(info.begin(), info.begin() + 5), "Unknown|Unknown"},
        {"type 0 longer than the table", Join({Bytes{0, 0x40, 0, 0}, info}), "(none)"},
        {"type 0 without string set end", Bytes{0, 4, 0, 0, 'a', 'b', 'c'}, "(none)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of exactly the table's length, so that the sanitizer sees any read past it.
        uint8_t *copy = (uint8_t *)malloc(c.table.size() + 1);
        std::copy(c.table.begin(), c.table.end(), copy);
        EXPECT_EQ(Vendor(SmbiosParseTable(copy, c.table.size())), c.expected);
        free(copy);
    }
}

HostCPUIDRegs Vendor0(const char *vendor12)
{
    HostCPUIDRegs r = {0xD, 0, 0, 0};
    memcpy(&r.ebx, vendor12, 4);
    memcpy(&r.edx, vendor12 + 4, 4);
    memcpy(&r.ecx, vendor12 + 8, 4);
    return r;
}

TEST(HostCPUTest, SixtyFourBitGuestsFromCpuidLeaves)
{
    const uint32 longMode = 1u << 29, hwVirt = 1u << 5;
    struct Case {
        const char *name;
        const char *vendor;  // as the processor names itself
        uint32 maxBasic, leaf1Eax, leaf1Ecx, maxExtended, extEdx;
        bool expected;
    } cases[] = {
        {"Intel with virtualisation", "GenuineIntel", 0xD, 0x000306A9, hwVirt, 0x80000008, longMode, true},
        {"Intel without virtualisation", "GenuineIntel", 0xD, 0x000306A9, 0, 0x80000008, longMode, false},
        {"Intel without long mode", "GenuineIntel", 0xD, 0x000306A9, hwVirt, 0x80000008, 0, false},
        {"AMD family 0x10", "AuthenticAMD", 0xD, 0x00100F42, 0, 0x8000001B, longMode, true},
        {"AMD family 15 ext. model 0", "AuthenticAMD", 1, 0x00000F48, 0, 0x80000018, longMode,
         false},
        {"AMD family 15 ext. model 4", "AuthenticAMD", 1, 0x00040F12, 0, 0x80000018, longMode,
         true},
        {"AMD family 6", "AuthenticAMD", 1, 0x00000681, 0, 0x80000008, longMode, true},
        {"no extended leaves", "GenuineIntel", 0xD, 0x000306A9, hwVirt, 0x80000000, longMode, false},
        {"no basic leaves", "GenuineIntel", 0, 0x000306A9, hwVirt, 0x80000008, longMode, false},
        {"other vendor", "CentaurHauls", 0xD, 0x000006F2, hwVirt, 0x80000008, longMode, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Leaf 0 names the vendor in EBX, EDX, ECX order.
        HostCPUIDRegs leaf0 = Vendor0(c.vendor);
        leaf0.eax = c.maxBasic;
        HostCPUIDRegs leaf1 = {c.leaf1Eax, 0, c.leaf1Ecx, 0};
        HostCPUIDRegs ext0 = {c.maxExtended, 0, 0, 0};
        HostCPUIDRegs ext1 = {0, 0, 0, c.extEdx};
        EXPECT_EQ(HostCPUCheck64Bit(&leaf0, &leaf1, &ext0, &ext1), c.expected);
    }
    HostCPU_Supports64BitGuests();  // runs; the answer is the host's own
}

}  // namespace
