// Disks on host devices: partition lists read from device images, the refusals of plain
// files, and (where a loop device can be attached) device disks created, opened and checked
// against the partitions of their device.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "createParam.h"
#include "deviceCreate.h"
#include "file.h"
#include "logCapture.h"
#include "partition.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

struct Entry {
    uint8 status;
    uint8 type;
    uint32 start;  // relative as the table stores it
    uint32 count;
};

// A table sector with the given entries and the boot signature.
std::string TableSector(const std::vector<Entry> &entries)
{
    std::string s(512, '\0');
    for (size_t i = 0; i < entries.size(); i++) {
        char *e = &s[446 + 16 * i];
        e[0] = (char)entries[i].status;
        e[4] = (char)entries[i].type;
        memcpy(e + 8, &entries[i].start, 4);
        memcpy(e + 12, &entries[i].count, 4);
    }
    s[510] = (char)0x55;
    s[511] = (char)0xAA;
    return s;
}

// A device image of sectors sectors with tables at the given sectors.
std::string Image(uint64 sectors, const std::vector<std::pair<uint64, std::string>> &tables)
{
    std::string image(sectors * 512, '\0');
    for (const auto &t : tables) {
        image.replace(t.first * 512, 512, t.second);
    }
    return image;
}

class DeviceCreateTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    // Reads the image's partitions as a device of capacity sectors.
    DiskLibError ReadList(const std::string &image, uint64 capacity, DiskLibPartitionList **out)
    {
        std::string path = dir_.write("dev.img", image);
        AIOMgrHandle *h = NULL;
        EXPECT_EQ(AIOMgr_Open(&h, path.c_str(), 1, 0, "Simple"), 0u);
        DiskLibPartitionList *list = (DiskLibPartitionList *)calloc(1, sizeof *list);
        DiskLibDeviceInfo *info = (DiskLibDeviceInfo *)calloc(1, sizeof *info);
        info->capacity = capacity;
        DiskLibError err = DeviceCreateReadPartitions(list, info, DeviceCreateAIOSectorReader, h);
        if (list->deviceInfo == NULL) {
            list->deviceInfo = info;
        }
        AIOMgr_Close(h);
        *out = list;
        return err;
    }

    TempDir dir_;
};

TEST_F(DeviceCreateTest, PartitionListsOfDeviceImages)
{
    struct Case {
        const char *name;
        std::string image;
        uint64 capacity;
        uint32 category;
        std::vector<std::pair<uint64, uint64>> partitions;
        std::vector<uint64> tableSectors;
        const char *line;
    } cases[] = {
        {"two primaries", Image(8192, {{0, TableSector({{0x80, 0x83, 2048, 2048}, {0, 7, 4096, 4096}})}}),
         8192, DISKLIB_SUCCESS, {{2048, 2048}, {4096, 4096}}, {0}, ""},
        {"extended with a logical",
         Image(8192, {{0, TableSector({{0, 0x83, 2048, 2048}, {0, 5, 4096, 4096}})},
                      {4096, TableSector({{0, 0x83, 63, 1000}})}}),
         8192, DISKLIB_SUCCESS, {{2048, 2048}, {4159, 1000}}, {0, 4096}, ""},
        {"active flag 1", Image(8192, {{0, TableSector({{1, 0x83, 2048, 2048}})}}), 8192,
         DISKLIB_INVALIDPARTITIONTABLE, {}, {0}, "Invalid active flag."},
        {"one sector past the end", Image(8192, {{0, TableSector({{0, 0x83, 2048, 6145}})}}), 8192,
         DISKLIB_INVALIDPARTITIONTABLE, {}, {0}, "Invalid start/size."},
        {"ends at the end", Image(8192, {{0, TableSector({{0, 0x83, 2048, 6144}})}}), 8192,
         DISKLIB_SUCCESS, {{2048, 6144}}, {0}, ""},
        {"no boot signature", std::string(8192 * 512, '\0'), 8192, DISKLIB_INVALIDDEVICE, {}, {},
         "Unable to read partitions from device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        DiskLibPartitionList *list = NULL;
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(ReadList(c.image, c.capacity, &list)), c.category);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        if (c.category == DISKLIB_SUCCESS) {
            std::vector<std::pair<uint64, uint64>> got;
            for (int32 i = 0; i < list->numPartitions; i++) {
                got.push_back({list->partitions[i].start, list->partitions[i].length});
                EXPECT_FALSE(list->partitions[i].use);
            }
            EXPECT_EQ(got, c.partitions);
            DiskLibDeviceInfo *info = list->deviceInfo;
            EXPECT_EQ(std::vector<uint64>(info->tableSectors,
                                          info->tableSectors + info->numTableSectors),
                      c.tableSectors);
        }
        DiskLibFreePartitionList(list);
    }
}

TEST_F(DeviceCreateTest, TypeNamesComeFromTheTable)
{
    DiskLibPartitionList *list = NULL;
    ASSERT_EQ(ReadList(Image(8192, {{0, TableSector({{0, 0x83, 2048, 2048},
                                                     {0, PARTITION_HIDDEN_TYPE, 4096, 2048}})}}),
                       8192, &list),
              (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(list->numPartitions, 2);
    EXPECT_STREQ(list->partitions[0].typeName, Partition_TypeName(0, 0x83));
    EXPECT_STREQ(list->partitions[1].typeName, "Ombrix Hidden");
    DiskLibFreePartitionList(list);
}

TEST_F(DeviceCreateTest, PlainFilesAreNoDevices)
{
    LogCapture log;
    std::string file = dir_.write("plain.img", std::string(4096, '\0'));
    EXPECT_FALSE(DeviceCreate_IsBlockDevice(file.c_str()));
    DiskLibPartitionList *list = NULL;
    EXPECT_EQ(DiskLib_GetDevicePartitions(file.c_str(), &list),
              (DiskLibError)DISKLIB_INVALIDDEVICE);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(log.contains("does not appear to be a device"));
    uint64 capacity = 1;
    DiskGeometry geo = {1, 1, 1}, bios = {1, 1, 1};
    Bool ide = FALSE;
    EXPECT_EQ(DeviceCreate_QueryDevice(file.c_str(), &capacity, &geo, &bios, &ide),
              (DiskLibError)DISKLIB_INVALIDDEVICE);
    EXPECT_EQ(capacity, 0u);
    EXPECT_EQ(geo.sectors, 0u);
    EXPECT_TRUE(log.contains("does not appear to be a valid block device"));

    DiskLibCreateParam p = {};
    std::string disk = dir_.file("full.vmdk");
    p.createType = DISKLIB_CREATETYPE_FULL_DEVICE;
    p.adapterType = DISKLIB_ADAPTER_LSILOGIC;
    p.changeTracking = 1;
    p.fileName = (char *)disk.c_str();
    p.u.fullDevice.device = (char *)file.c_str();
    EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_INVALIDDEVICE);
    p.createType = DISKLIB_CREATETYPE_PARTITIONED_DEVICE;
    p.u.partitionedDevice.partitions = NULL;
    EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_INVAL);
    EXPECT_FALSE(File_Exists(disk.c_str()));
}

// A loop device over an image; the tests that need one skip when none can be attached.
class LoopDeviceTest : public DeviceCreateTest {
protected:
    void Attach(const std::string &image)
    {
        image_ = dir_.write("loop.img", image);
        std::string out;
        if (RunCommand("losetup -f --show '" + image_ + "' 2>/dev/null", &out) != 0 ||
            out.empty()) {
            GTEST_SKIP() << "no loop device can be attached here";
        }
        device_ = out.substr(0, out.find('\n'));
    }
    void TearDown() override
    {
        if (!device_.empty()) {
            std::string out;
            RunCommand("losetup -d '" + device_ + "'", &out);
        }
        DeviceCreateTest::TearDown();
    }
    DiskLibCreateParam Param(int32 type, const std::string &name)
    {
        disk_ = dir_.file(name);
        DiskLibCreateParam p = {};
        p.createType = type;
        p.adapterType = DISKLIB_ADAPTER_LSILOGIC;
        p.changeTracking = 1;
        p.fileName = (char *)disk_.c_str();
        p.u.fullDevice.device = (char *)device_.c_str();
        return p;
    }

    std::string image_, device_, disk_;
};

TEST_F(LoopDeviceTest, FullDeviceDiskMapsTheWholeDevice)
{
    Attach(Image(8192, {{0, TableSector({{0, 0x83, 2048, 2048}})}}));
    uint64 capacity = 0;
    DiskGeometry geo, bios;
    Bool ide = TRUE;
    ASSERT_EQ(DeviceCreate_QueryDevice(device_.c_str(), &capacity, &geo, &bios, &ide),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(capacity, 8192u);
    EXPECT_LE(bios.cylinders, 1024u);
    char *whole = DeviceCreate_GetWholeDevice(device_.c_str());
    EXPECT_EQ(TakeString(whole), device_);

    DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_FULL_DEVICE, "full.vmdk");
    ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_NE(ReadFile(disk_).find("RW 8192 FLAT \"" + device_ + "\" 0"), std::string::npos);
    DiskHandle h = NULL;
    ASSERT_EQ(DiskLib_Open(disk_.c_str(), DISKLIB_OPEN_READ_ONLY, NULL, &h),
              (DiskLibError)DISKLIB_SUCCESS);
    DiskLibInfo *di = NULL;
    ASSERT_EQ(DiskLib_GetInfo(h, &di), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(di->createType, DISKLIB_CREATETYPE_FULL_DEVICE);
    EXPECT_STREQ(di->devicePath, device_.c_str());
    DiskLib_FreeInfo(di);
    std::string sector(512, '\0');
    ASSERT_EQ(DiskLib_Read(h, 0, 1, &sector[0], NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(sector.substr(510), "\x55\xAA");
    DiskLib_Close(h);
}

// A partitionedDevice disk shows the selected partitions, hides the others, and refuses to
// open once the device's table no longer matches.
TEST_F(LoopDeviceTest, PartitionedDeviceDiskFollowsItsDevice)
{
    Attach(Image(16384, {{0, TableSector({{0, 0x83, 2048, 4096}, {0, 7, 8192, 4096}})}}));
    RunTool("printf 'ppppp' | dd of='" + device_ + "' bs=512 seek=2048 conv=notrunc 2>/dev/null");
    DiskLibPartitionList *list = NULL;
    ASSERT_EQ(DiskLib_GetDevicePartitions(device_.c_str(), &list), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(list->numPartitions, 2);
    list->partitions[0].use = TRUE;
    list->partitions[1].use = FALSE;
    DiskLibCreateParam p = Param(DISKLIB_CREATETYPE_PARTITIONED_DEVICE, "parts.vmdk");
    p.u.partitionedDevice.partitions = list;
    ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    DiskLibFreePartitionList(list);
    EXPECT_TRUE(File_Exists(dir_.file("parts-pt.vmdk").c_str()));

    DiskHandle h = NULL;
    ASSERT_EQ(DiskLib_Open(disk_.c_str(), DISKLIB_OPEN_READ_ONLY, NULL, &h),
              (DiskLibError)DISKLIB_SUCCESS);
    std::string sector(512, '\0');
    ASSERT_EQ(DiskLib_Read(h, 2048, 1, &sector[0], NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(sector.substr(0, 5), "ppppp");
    ASSERT_EQ(DiskLib_Read(h, 0, 1, &sector[0], NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ((uint8)sector[446 + 16 + 4], PARTITION_HIDDEN_TYPE);
    DiskLibInfo *info = NULL;
    ASSERT_EQ(DiskLib_GetInfo(h, &info), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_NE(info->partitions, nullptr);
    ASSERT_EQ(info->partitions->numPartitions, 2);
    EXPECT_TRUE(info->partitions->partitions[0].use);
    EXPECT_FALSE(info->partitions->partitions[1].use);
    EXPECT_STREQ(info->devicePath, device_.c_str());
    DiskLib_FreeInfo(info);
    DiskLib_Close(h);

    // The hidden partition may change its type; a visible one may not, and a third partition
    // breaks the match.
    RunTool("printf '\\014' | dd of='" + device_ + "' bs=1 seek=466 conv=notrunc 2>/dev/null");
    ASSERT_EQ(DiskLib_Open(disk_.c_str(), DISKLIB_OPEN_READ_ONLY, NULL, &h),
              (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_Close(h);
    LogCapture log;
    RunTool("printf '\\007' | dd of='" + device_ + "' bs=1 seek=450 conv=notrunc 2>/dev/null");
    EXPECT_EQ(DiskLib_Open(disk_.c_str(), DISKLIB_OPEN_READ_ONLY, NULL, &h),
              (DiskLibError)DISKLIB_PARTMISMATCH);
    EXPECT_TRUE(log.contains("DEVCREAT: Partition type mismatch\n"));
    RunTool("printf '\\203' | dd of='" + device_ + "' bs=1 seek=450 conv=notrunc 2>/dev/null");
    RunTool("printf '\\203' | dd of='" + device_ + "' bs=1 seek=482 conv=notrunc 2>/dev/null");
    RunTool("printf '\\000\\070\\000\\000\\000\\010\\000\\000' | dd of='" + device_ +
            "' bs=1 seek=486 conv=notrunc 2>/dev/null");
    EXPECT_EQ(DiskLib_Open(disk_.c_str(), DISKLIB_OPEN_READ_ONLY, NULL, &h),
              (DiskLibError)DISKLIB_PARTMISMATCH);
    EXPECT_TRUE(log.contains("DEVCREAT: num Partition mismatch!\n"));
}

}  // namespace
