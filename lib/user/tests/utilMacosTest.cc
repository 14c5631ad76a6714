#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "ioRegistryFixture.h"
#include "logCapture.h"
#include "testSupport.h"
#include "utilMacos.h"

using ombrix::test::LogCapture;
using ombrix::test::SandboxHome;
using ombrix::test::ScopedEnv;
using ombrix::test::TakeString;
using ombrix::test::TempDir;

namespace {

CFStringRef NewString(const char *s)
{
    return CFStringCreateWithCString(NULL, s, kCFStringEncodingUTF8);
}

}  // namespace

TEST(UtilMacos, StripDevPrefix)
{
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"/dev/disk2", "disk2"},
        {"disk2", "disk2"},
        {"/dev/", ""},
        {"/devdisk2", "/devdisk2"},
        {"/dev/rdisk2s1", "rdisk2s1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TakeString(UtilMacos_StripDevPrefix(c.in)), c.out) << c.in;
    }
    EXPECT_EQ(UtilMacos_StripDevPrefix(nullptr), nullptr);
}

TEST(UtilMacos, CFStringToUTF8)
{
    LogCapture log;
    CFStringRef s = NewString("Macintosh HD \xE2\x80\x94 Daten");
    EXPECT_EQ(TakeString(UtilMacos_CFStringToUTF8(s)), "Macintosh HD \xE2\x80\x94 Daten");
    CFRelease(s);
    EXPECT_EQ(log.text(), "");

    int32 n = 1;
    CFNumberRef number = CFNumberCreate(NULL, kCFNumberSInt32Type, &n);
    EXPECT_EQ(UtilMacos_CFStringToUTF8(nullptr), nullptr);
    EXPECT_EQ(UtilMacos_CFStringToUTF8((CFStringRef)number), nullptr);
    CFRelease(number);
    EXPECT_EQ(log.text(),
              "UtilMacOS: Failed to get C string from CFString.\n"
              "UtilMacOS: Failed to get C string from CFString.\n");
}

TEST(UtilMacos, RegistryPropertiesByType)
{
    IORegistryFixture registry;
    auto media = registry.AddMedia("disk2", "", true, nullptr);
    int32 blockSize = 512;
    int64 size = 1LL << 33;
    CFNumberRef n32 = CFNumberCreate(NULL, kCFNumberSInt32Type, &blockSize);
    CFNumberRef n64 = CFNumberCreate(NULL, kCFNumberSInt64Type, &size);
    media->Set("Preferred Block Size", n32);
    media->Set("Size", n64);
    media->Set("Ejectable", kCFBooleanTrue);
    CFRelease(n32);
    CFRelease(n64);
    io_service_t entry = UtilMacos_FindMediaByBSDName("disk2");
    ASSERT_NE(entry, IO_OBJECT_NULL);

    struct {
        const char *key;
        CFNumberType type;
        bool stored;
        int64 value;
    } numbers[] = {
        {"Preferred Block Size", kCFNumberSInt32Type, true, 512},
        {"Preferred Block Size", kCFNumberSInt64Type, false, 0},  // stored as 32 bits
        {"Size", kCFNumberSInt64Type, true, 1LL << 33},
        {"Size", kCFNumberSInt32Type, false, 0},
        {"BSD Name", kCFNumberSInt32Type, false, 0},  // a string
        {"Missing", kCFNumberSInt32Type, false, 0},
    };
    for (const auto &c : numbers) {
        int64 value = 0;
        EXPECT_EQ(
            UtilMacos_GetIORegistryNumber(entry, CFStringMakeConstantString(c.key), c.type, &value),
            c.stored)
            << c.key << " " << c.type;
        if (c.stored) {
            EXPECT_EQ(c.type == kCFNumberSInt32Type ? (int64)(int32)value : value, c.value);
        }
    }

    Bool flag = FALSE;
    EXPECT_TRUE(UtilMacos_GetIORegistryBool(entry, CFSTR("Ejectable"), &flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(UtilMacos_GetIORegistryBool(entry, CFSTR("Whole"), &flag));
    EXPECT_TRUE(flag);
    flag = TRUE;
    EXPECT_FALSE(UtilMacos_GetIORegistryBool(entry, CFSTR("Missing"), &flag));
    EXPECT_FALSE(UtilMacos_GetIORegistryBool(entry, CFSTR("Size"), &flag));  // not a boolean
    EXPECT_TRUE(flag);

    EXPECT_EQ(TakeString(UtilMacos_GetIORegistryString(entry, CFSTR("BSD Name"))), "disk2");
    EXPECT_EQ(UtilMacos_GetIORegistryString(entry, CFSTR("Missing")), nullptr);
    {
        LogCapture log;
        EXPECT_EQ(UtilMacos_GetIORegistryString(entry, CFSTR("Size")), nullptr);
    }
    IOObjectRelease(entry);
    EXPECT_EQ(IORegistry_OpenHandleCount(), 0u);
}

TEST(UtilMacos, MatchingDictTakesEveryReference)
{
    CFStringRef k1 = NewString("IOProviderClass"), v1 = NewString("IOMedia");
    CFStringRef k2 = NewString("BSD Name"), k3 = NewString("UUID"), v3 = NewString("x");
    for (CFStringRef s : {k1, v1, k2, k3, v3}) {
        CFRetain(s);  // the test's own reference, on top of the one handed over
    }
    // A NULL value destroys the dictionary, and the later pairs are still taken.
    EXPECT_EQ(UtilMacos_CreateMatchingDict(3, k1, v1, k2, NULL, k3, v3), nullptr);
    for (CFStringRef s : {k1, v1, k2, k3, v3}) {
        EXPECT_EQ(CFGetRetainCount(s), 1);
    }

    CFRetain(k1);
    CFRetain(v1);
    CFMutableDictionaryRef d = UtilMacos_CreateMatchingDict(1, k1, v1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("IOProviderClass")), v1);
    EXPECT_EQ(CFGetRetainCount(v1), 2);  // the test's and the dictionary's
    CFRelease(d);
    EXPECT_EQ(UtilMacos_CreateMatchingDict(1, NULL, NULL), nullptr);
    EXPECT_NE(d = UtilMacos_CreateMatchingDict(0), nullptr);
    CFRelease(d);
    for (CFStringRef s : {k1, v1, k2, k3, v3}) {
        CFRelease(s);
    }
}

TEST(UtilMacos, MediaAndTheirInterconnect)
{
    IORegistryFixture registry;
    auto usb = registry.AddDevice("USB", "External");
    auto disk2 = registry.AddMedia("disk2", "", true, usb);
    registry.AddMedia("disk2s1", "", false, disk2);
    // The interconnect of a disk behind a bridge sits two levels up.
    auto port = registry.Add("IOAHCIPort");
    port->SetString("Physical Interconnect", "SATA");
    auto bare = registry.Add(kIOBlockStorageDeviceClass, port);
    registry.AddMedia("disk3", "", true, bare);
    registry.AddMedia("disk4", "", true, registry.Add(kIOBlockStorageDeviceClass));
    auto self = registry.AddMedia("disk5", "", true, nullptr);
    self->SetString("Physical Interconnect", "FireWire");

    struct {
        const char *name;
        const char *interconnect;
    } cases[] = {
        {"/dev/disk2s1", "USB"}, {"disk2", "USB"},      {"disk3", "SATA"},
        {"disk4", "(null)"},     {"disk5", "FireWire"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TakeString(UtilMacos_GetPhysicalInterconnect(c.name)), c.interconnect) << c.name;
    }
    LogCapture log;
    EXPECT_EQ(UtilMacos_GetPhysicalInterconnect("/dev/disk9"), nullptr);
    EXPECT_EQ(log.text(), "UtilMacOS: Didn't find any object with BSD Name=disk9.\n");
    log.clear();
    EXPECT_EQ(UtilMacos_FindMediaByBSDName("d\xC3\xAFsk2"), IO_OBJECT_NULL);  // not ASCII
    EXPECT_EQ(log.text(), "UtilMacOS: Didn't find any object with BSD Name=d\xC3\xAFsk2.\n");
    EXPECT_EQ(IORegistry_OpenHandleCount(), 0u);
}

TEST(UtilMacos, DefaultVMFolder)
{
    SandboxHome home;
    TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
    // No documents folder yet: the unexpanded home folder.
    EXPECT_EQ(TakeString(UtilMacos_GetDefaultVMFolder()), "~/Virtual Machines.localized");
    home.dir().write("Documents/.keep", "");
    EXPECT_EQ(TakeString(UtilMacos_GetDefaultVMFolder()),
              home.path() + "/Documents/Virtual Machines.localized");
    // A configured folder whose name looks like a pattern is taken literally.
    config.write("user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs [*]\"\n");
    home.dir().write("Docs [*]/.keep", "");
    home.dir().write("Docs a/.keep", "");
    EXPECT_EQ(TakeString(UtilMacos_GetDefaultVMFolder()),
              home.path() + "/Docs [*]/Virtual Machines.localized");
}
