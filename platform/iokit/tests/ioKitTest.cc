#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cfNumber.h"
#include "fakeSysfs.h"
#include "ioKitLib.h"
#include "ioRegistryFixture.h"

using ombrix::test::AddTypicalDisks;
using ombrix::test::FakeSysfs;

namespace {

std::string StringProperty(io_registry_entry_t entry, const char *key)
{
    CFStringRef k = CFStringMakeConstantString(key);
    CFTypeRef v = IORegistryEntryCreateCFProperty(entry, k, NULL, 0);
    if (v == nullptr) {
        return "(none)";
    }
    std::string r = CFGetTypeID(v) == CFStringGetTypeID()
                        ? CFStringGetCStringPtr((CFStringRef)v, kCFStringEncodingUTF8)
                        : "(not a string)";
    CFRelease(v);
    return r;
}

io_service_t MediaNamed(const char *bsdName)
{
    return IOServiceGetMatchingService(kIOMasterPortDefault,
                                       IOBSDNameMatching(kIOMasterPortDefault, 0, bsdName));
}

// Installs the registry of a fake sysfs tree for the scope.
class FakeHostRegistry {
public:
    FakeHostRegistry() : source_(BlockDeviceTable(fs_.sysRoot(), fs_.devRoot()))
    {
        AddTypicalDisks(fs_);
        IORegistry_SetSource(&source_);
    }
    ~FakeHostRegistry() { IORegistry_SetSource(nullptr); }
    FakeSysfs &fs() { return fs_; }

private:
    FakeSysfs fs_;
    IORegistryLinuxSource source_;
};

}  // namespace

TEST(BlockDevices, SysfsDescribesDisksAndPartitions)
{
    FakeSysfs fs;
    AddTypicalDisks(fs);
    BlockDeviceTable table(fs.sysRoot(), fs.devRoot());
    struct {
        const char *name;
        const char *whole;
        bool partition;
        uint64 bytes;
        const char *interconnect;
        const char *location;
        const char *uuid;
        const char *model;
    } cases[] = {
        {"sda", "sda", false, 1000215216ULL * 512, "SATA", "Internal", "", "Samsung SSD 860"},
        {"sda1", "sda", true, 1048576ULL * 512, "SATA", "Internal",
         "0a1b2c3d-0000-4000-8000-000000000001", "Samsung SSD 860"},
        {"sdb1", "sdb", true, 60060000ULL * 512, "USB", "External", "5e7a-01", "Flash Drive"},
        {"nvme0n1", "nvme0n1", false, 2000409264ULL * 512, "PCI-Express", "Internal", "",
         "WDC PC SN730"},
        {"loop0", "loop0", false, 409600ULL * 512, "Virtual Interface", "File",
         "9f4c2d5e-7a61-4c7e-b2a4-1d6e0f3a8b90", ""},
        {"loop1", "loop1", false, 0, "", "", "", ""},  // nothing attached
    };
    for (const auto &c : cases) {
        auto dev = table.Find(c.name);
        ASSERT_TRUE(dev.has_value()) << c.name;
        EXPECT_EQ(dev->wholeName, c.whole) << c.name;
        EXPECT_EQ(dev->partition, c.partition) << c.name;
        EXPECT_EQ(dev->sizeBytes, c.bytes) << c.name;
        EXPECT_EQ(dev->interconnect, c.interconnect) << c.name;
        EXPECT_EQ(dev->location, c.location) << c.name;
        EXPECT_EQ(dev->uuid, c.uuid) << c.name;
        EXPECT_EQ(dev->model, c.model) << c.name;
    }
    EXPECT_EQ(table.Find("sda1")->partName, "EFI System Partition");
    EXPECT_EQ(table.Find("loop0")->backingFile, "/srv/images/disk one.img");
    EXPECT_EQ(table.All().size(), 8u);
}

TEST(BlockDevices, OnlyPlainNamesAreLookedUp)
{
    FakeSysfs fs;
    AddTypicalDisks(fs);
    BlockDeviceTable table(fs.sysRoot(), fs.devRoot());
    for (const char *name : {"", ".", "..", "../block/sda", "sda/sda1", "sdz"}) {
        EXPECT_FALSE(table.Find(name).has_value()) << name;
    }
}

TEST(IORegistry, MediaHangBelowTheirDisks)
{
    FakeHostRegistry host;
    io_service_t part = MediaNamed("sda2");
    ASSERT_NE(part, IO_OBJECT_NULL);
    io_name_t cls;
    ASSERT_EQ(IOObjectGetClass(part, cls), KERN_SUCCESS);
    EXPECT_STREQ(cls, kIOMediaClass);
    EXPECT_EQ(StringProperty(part, kIOMediaUUIDKey), "0a1b2c3d-0000-4000-8000-000000000002");

    io_iterator_t it;
    ASSERT_EQ(
        IORegistryEntryCreateIterator(
            part, kIOServicePlane, kIORegistryIterateRecursively | kIORegistryIterateParents, &it),
        KERN_SUCCESS);
    std::string chain;
    while (io_object_t e = IOIteratorNext(it)) {
        IOObjectGetClass(e, cls);
        chain += std::string(cls) + ":" + StringProperty(e, kIOBSDNameKey) + " ";
        IOObjectRelease(e);
    }
    EXPECT_EQ(chain, "IOMedia:sda IOBlockStorageDevice:(none) ");
    IOObjectRelease(it);

    CFTypeRef found = IORegistryEntrySearchCFProperty(
        part, kIOServicePlane, CFSTR(kIOPropertyPhysicalInterconnectTypeKey), NULL,
        kIORegistryIterateRecursively | kIORegistryIterateParents);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(CFEqual(found, CFSTR("SATA")));
    CFRelease(found);
    // Without the parents the entry alone is searched; a single level reaches only the disk.
    EXPECT_EQ(IORegistryEntrySearchCFProperty(
                  part, kIOServicePlane, CFSTR(kIOPropertyPhysicalInterconnectTypeKey), NULL, 0),
              nullptr);
    EXPECT_EQ(IORegistryEntrySearchCFProperty(part, kIOServicePlane,
                                              CFSTR(kIOPropertyPhysicalInterconnectTypeKey), NULL,
                                              kIORegistryIterateParents),
              nullptr);
    IOObjectRelease(part);
    EXPECT_EQ(IORegistry_OpenHandleCount(), 0u);
}

TEST(IORegistry, MatchingByClassAndProperties)
{
    FakeHostRegistry host;
    auto count = [](CFMutableDictionaryRef matching) {
        io_iterator_t it;
        EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &it), KERN_SUCCESS);
        int n = 0;
        while (io_object_t e = IOIteratorNext(it)) {
            n++;
            IOObjectRelease(e);
        }
        IOObjectRelease(it);
        return n;
    };
    auto byProperty = [](const char *cls, const char *key, CFTypeRef value) {
        CFMutableDictionaryRef m = IOServiceMatching(cls);
        CFMutableDictionaryRef props = CFDictionaryCreateMutable(
            NULL, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(props, CFStringMakeConstantString(key), value);
        CFDictionarySetValue(m, CFSTR(kIOPropertyMatchKey), props);
        CFRelease(props);
        return m;
    };
    EXPECT_EQ(count(IOServiceMatching(kIOMediaClass)), 8);
    EXPECT_EQ(count(IOServiceMatching("IOService")), 13);  // 5 disks + 8 media
    EXPECT_EQ(count(byProperty(kIOMediaClass, kIOMediaWholeKey, kCFBooleanFalse)), 3);
    EXPECT_EQ(count(byProperty(kIOMediaClass, kIOMediaUUIDKey, CFSTR("5e7a-01"))), 1);
    EXPECT_EQ(count(byProperty(kIOBlockStorageDeviceClass, kIOMediaUUIDKey, CFSTR("5e7a-01"))), 0);
    EXPECT_EQ(count(byProperty(kIOMediaClass, kIOMediaUUIDKey, CFSTR("no-such-uuid"))), 0);
    EXPECT_EQ(MediaNamed("sdz9"), IO_OBJECT_NULL);
    EXPECT_EQ(IOBSDNameMatching(kIOMasterPortDefault, 0, "d\xC3\xA9v"), nullptr);
    EXPECT_EQ(IORegistry_OpenHandleCount(), 0u);
}

// A lookup by BSD name reads that device afresh: a change or a device added since the last
// lookup is seen, and a device that went is not found.
TEST(IORegistry, ALookupByNameSeesItsDeviceAsItIsNow)
{
    FakeHostRegistry host;
    auto sizeOf = [](const char *bsdName) -> int64 {
        io_service_t media = MediaNamed(bsdName);
        if (media == IO_OBJECT_NULL) {
            return -1;
        }
        CFTypeRef size = IORegistryEntryCreateCFProperty(media, CFSTR(kIOMediaSizeKey), NULL, 0);
        int64 bytes = -2;
        if (size != nullptr) {
            CFNumberGetValue((CFNumberRef)size, kCFNumberSInt64Type, &bytes);
            CFRelease(size);
        }
        IOObjectRelease(media);
        return bytes;
    };
    ombrix::test::FakeDisk sdb;
    sdb.name = "sdb";
    sdb.busPath = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0";
    struct {
        const char *what;
        std::function<void()> change;
        const char *bsdName;
        int64 before, after;
    } cases[] = {
        {"resized", [&] { host.fs().WriteDiskFile(sdb, "size", "2048\n"); }, "sdb",
         60062500LL * 512, 2048LL * 512},
        {"added",
         [&] { host.fs().Add({"loop2", "", 8, false, "", "7:2", "/srv/two.img", {}, ""}); },
         "loop2", -1, 8LL * 512},
        {"removed", [&] { host.fs().Remove("sda2"); }, "sda2", 999166607LL * 512, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sizeOf("sda1"), 1048576LL * 512);  // the entries are built
        EXPECT_EQ(sizeOf(c.bsdName), c.before);
        c.change();
        EXPECT_EQ(sizeOf(c.bsdName), c.after);
    }
    EXPECT_EQ(sizeOf("sda1"), 1048576LL * 512);
    EXPECT_EQ(IORegistry_OpenHandleCount(), 0u);
}

TEST(IORegistry, MatchingConsumesTheDictionary)
{
    IORegistryFixture fixture;
    CFMutableDictionaryRef m = IOServiceMatching(kIOMediaClass);
    CFRetain(m);
    EXPECT_EQ(IOServiceGetMatchingService(kIOMasterPortDefault, m), IO_OBJECT_NULL);
    EXPECT_EQ(CFGetRetainCount(m), 1);
    CFRelease(m);
}

TEST(IORegistry, HandlesCountTheirReferences)
{
    IORegistryFixture fixture;
    fixture.AddMedia("disk2", "", true, fixture.AddDevice("USB", "External"));
    io_service_t s = MediaNamed("disk2");
    ASSERT_NE(s, IO_OBJECT_NULL);
    EXPECT_EQ(IOObjectRetain(s), KERN_SUCCESS);
    EXPECT_EQ(IOObjectRelease(s), KERN_SUCCESS);
    EXPECT_EQ(StringProperty(s, kIOBSDNameKey), "disk2");
    EXPECT_EQ(IOObjectRelease(s), KERN_SUCCESS);
    EXPECT_EQ(IOObjectRelease(s), kIOReturnBadArgument);
    EXPECT_EQ(IORegistryEntryCreateCFProperty(s, CFSTR(kIOBSDNameKey), NULL, 0), nullptr);
}

// Read-only look at this machine's registry: every block device is a medium under a device
// entry, and nothing in it is left open.
TEST(IORegistryHost, EveryBlockDeviceIsAMedium)
{
    BlockDeviceTable host;
    for (const BlockDevice &dev : host.All()) {
        io_service_t s = MediaNamed(dev.name.c_str());
        ASSERT_NE(s, IO_OBJECT_NULL) << dev.name;
        EXPECT_EQ(StringProperty(s, kIOBSDNameKey), dev.name);
        io_registry_entry_t parent;
        EXPECT_EQ(IORegistryEntryGetParentEntry(s, kIOServicePlane, &parent), KERN_SUCCESS);
        IOObjectRelease(parent);
        IOObjectRelease(s);
    }
    EXPECT_EQ(IORegistry_OpenHandleCount(), 0u);
}

TEST(IORegistry, OpticalDrivesCarryTheirIdentityLimitsAndMedium)
{
    FakeHostRegistry host;
    ombrix::test::FakeDisk sr0 = {"sr0",
                                  "pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0",
                                  0,
                                  true,
                                  "DVD-RW DRU-870S",
                                  "11:0",
                                  "",
                                  {},
                                  ""};
    host.fs().Add(sr0);
    host.fs().WriteDiskFile(sr0, "device/type", "5\n");
    host.fs().WriteDiskFile(sr0, "device/vendor", "ACME    \n");
    host.fs().WriteDiskFile(sr0, "queue/max_hw_sectors_kb", "64\n");
    host.fs().WriteDiskFile(sr0, "queue/max_segments", "168\n");
    host.fs().WriteDiskFile(sr0, "queue/max_segment_size", "65536\n");
    host.fs().WriteDiskFile(sr0, "queue/dma_alignment", "3\n");

    CFMutableDictionaryRef props = CFDictionaryCreateMutable(
        NULL, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(props, CFSTR("SCSITaskDeviceCategory"), CFSTR("SCSITaskUserClientDevice"));
    CFMutableDictionaryRef match = CFDictionaryCreateMutable(
        NULL, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(match, CFSTR(kIOPropertyMatchKey), props);
    CFRelease(props);
    io_service_t drive = IOServiceGetMatchingService(kIOMasterPortDefault, match);
    ASSERT_NE(drive, IO_OBJECT_NULL);
    EXPECT_EQ(StringProperty(drive, "Vendor Identification"), "ACME");
    EXPECT_EQ(StringProperty(drive, "Product Identification"), "DVD-RW DRU-870S");

    CFTypeRef max = IORegistryEntrySearchCFProperty(
        drive, kIOServicePlane, CFSTR("IOMaximumByteCountRead"), NULL, kIORegistryIterateParents);
    ASSERT_NE(max, nullptr);
    int64 value = 0;
    CFNumberGetValue((CFNumberRef)max, kCFNumberSInt64Type, &value);
    EXPECT_EQ(value, 65536);
    CFRelease(max);

    // The medium hangs below the drive: a walk over the children finds its name.
    io_iterator_t it;
    ASSERT_EQ(
        IORegistryEntryCreateIterator(drive, kIOServicePlane, kIORegistryIterateRecursively, &it),
        KERN_SUCCESS);
    std::string names;
    io_name_t cls;
    while (io_object_t e = IOIteratorNext(it)) {
        IOObjectGetClass(e, cls);
        names += std::string(cls) + ":" + StringProperty(e, kIOBSDNameKey) + " ";
        IOObjectRelease(e);
    }
    EXPECT_EQ(names, "IOBlockStorageDevice:(none) IOMedia:sr0 ");
    IOObjectRelease(it);
    IOObjectRelease(drive);
    EXPECT_EQ(IORegistry_OpenHandleCount(), 0u);
}

TEST(IORegistry, RemovableAndUSBMediaAreEjectable)
{
    FakeHostRegistry host;
    for (auto [name, ejectable] : {std::pair{"sda", false}, {"sdb", true}, {"nvme0n1", false}}) {
        io_service_t media = MediaNamed(name);
        ASSERT_NE(media, IO_OBJECT_NULL) << name;
        CFTypeRef v = IORegistryEntryCreateCFProperty(media, CFSTR(kIOMediaEjectableKey), NULL, 0);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(CFBooleanGetValue((CFBooleanRef)v), ejectable) << name;
        CFRelease(v);
        IOObjectRelease(media);
    }
}
