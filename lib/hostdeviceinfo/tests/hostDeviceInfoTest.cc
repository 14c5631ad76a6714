/*
 * Checks the list helpers on hand-made nodes, and the finders against simulated hardware. The
 * finder tests put devices into registry, disk arbitration or audio fixtures, run a finder and
 * compare the paths, names and flags of the nodes it returns. Order matters in these checks,
 * because some finders prepend and others keep the order found. Log lines are compared as well,
 * since they tell which device was missing when a finder fails. A fixture has to be filled before
 * the finder runs, and each test frees the lists it gets.
 */
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "audioSource.h"
#include "cfNumber.h"
#include "daFixture.h"
#include "escape.h"
#include "fileMacos.h"
#include "hostDeviceInfo.h"
#include "ioRegistryFixture.h"
#include "logLineCapture.h"
#include "testSupport.h"

namespace {

class HostDeviceInfoTest : public testing::Test {
protected:
    static bool Logged(const std::string &line) { return ombrix::test::LogLineCapture::Has(line); }
    // The test framework builds a new fixture object for each test, so each one starts with its
    // own capture.
    ombrix::test::LogLineCapture log_;
};

// Collects the paths in list order, so that one comparison checks both the order and the number of
// nodes. A NULL list gives an empty vector.
std::vector<std::string> Paths(const HostDeviceInfo *list)
{
    std::vector<std::string> paths;
    for (; list != NULL; list = HostDeviceInfo_GetNext(list)) {
        paths.push_back(HostDeviceInfo_GetPath(list));
    }
    return paths;
}

// The list is a, b and its copy b, a. Flags and detail are set on "a" alone, which is therefore
// the second node of the copy.
TEST(HostDeviceInfoList, CopyReversesAndConcatAppends)
{
    HostDeviceInfo *list = HostDeviceInfo_New("b", "/b", NULL);
    list = HostDeviceInfo_New("a", "/a", list);
    list->flags = 1;
    list->detail = (HostDeviceInfoDetail *)calloc(1, sizeof *list->detail);
    list->detail->text1 = strdup("t");
    list->detail->id3 = 7;
    HostDeviceInfo *copy = HostDeviceInfo_CopyList(list);
    EXPECT_EQ(Paths(copy), (std::vector<std::string>{"/b", "/a"}));
    const HostDeviceInfo *a = HostDeviceInfo_GetNext(copy);
    EXPECT_EQ(HostDeviceInfo_GetFlags(a), 1u);
    ASSERT_NE(HostDeviceInfo_GetDetail(a), nullptr);
    // The copy must have a detail of its own: the two lists are joined below and freed together,
    // so a shared detail would be freed twice.
    EXPECT_NE(HostDeviceInfo_GetDetail(a), list->detail);
    EXPECT_STREQ(HostDeviceInfo_GetDetail(a)->text1, "t");
    EXPECT_EQ(HostDeviceInfo_GetDetail(a)->id3, 7);

    // Joining takes over the nodes of the copy, so from here on only "list" is freed.
    list = HostDeviceInfo_Concat(list, copy);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/a", "/b", "/b", "/a"}));
    list = HostDeviceInfo_Reverse(list);
    // a, b, b, a reads the same in both directions, so the expected paths do not change.
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/a", "/b", "/b", "/a"}));
    HostDeviceInfo *other = HostDeviceInfo_New("c", "/c", NULL);
    // Appending to an empty list returns the other list itself, which is why "other" is freed
    // separately below.
    EXPECT_EQ(HostDeviceInfo_Concat(NULL, other), other);
    HostDeviceInfo_FreeList(list);
    HostDeviceInfo_FreeList(other);
}

// Covers both case modes, a prefix longer than the text, which never matches, and an empty prefix,
// which matches.
TEST(HostDeviceInfoList, HasPrefix)
{
    struct Case {
        Bool caseSensitive;
        const char *prefix, *text;
        Bool expected;
    } cases[] = {
        {TRUE, "/dev/", "/dev/disk0", TRUE},
        {TRUE, "/DEV/", "/dev/disk0", FALSE},
        {FALSE, "/DEV/", "/dev/disk0", TRUE},
        {FALSE, "/dev/disk0s", "/dev/disk0", FALSE},
        {TRUE, "", "x", TRUE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HostDeviceInfo_HasPrefix(c.caseSensitive, c.prefix, c.text), c.expected)
            << c.prefix << " " << c.text;
    }
}

TEST_F(HostDeviceInfoTest, OpticalDrivesAreListedInReverseOfTheDriveList)
{
    IORegistryFixture reg;
    for (const char *product : {"First", "Second"}) {
        reg.AddNode(IORegistry_NewOpticalDrive("ACME", product, false, nullptr, nullptr));
    }
    HostDeviceInfo *list = NULL;
    ASSERT_TRUE(HostDeviceInfo_FindHostCDROMs(FALSE, &list));
    // The drive list holds cdrom0 before cdrom1. The finder prepends each, so cdrom1 comes to the
    // head, and the name check shows that this is "First".
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"cdrom1", "cdrom0"}));
    EXPECT_STREQ(HostDeviceInfo_GetName(list), "ACME First");
    EXPECT_EQ(HostDeviceInfo_GetFlags(list), 0u);
    EXPECT_EQ(HostDeviceInfo_GetLongName(list), nullptr);
    HostDeviceInfo_FreeList(list);
}

// disk3 is both removable and ejectable, disk5 only ejectable; both must be missing from the
// result, so being ejectable is enough to exclude a disk.
TEST_F(HostDeviceInfoTest, FixedWholeDisksWithTheSCSIFlag)
{
    IORegistryFixture reg;
    DADiskArbitrationFixture da;
    struct Disk {
        const char *bsd, *interconnect;
        bool removable, ejectable;
    } disks[] = {
        {"disk0", "SATA", false, false},
        {"disk1", "FireWire", false, false},
        {"disk2", "SAS", false, false},
        {"disk3", "USB", true, true},
        {"disk4", "SCSI Parallel Interface", false, false},
        {"disk5", "USB", false, true},
    };
    for (const Disk &d : disks) {
        auto device = reg.AddDevice(d.interconnect, "External");
        auto media = reg.AddMedia(d.bsd, "", true, device);
        media->Set(kIOMediaRemovableKey, d.removable ? kCFBooleanTrue : kCFBooleanFalse);
        media->Set(kIOMediaEjectableKey, d.ejectable ? kCFBooleanTrue : kCFBooleanFalse);
        auto &disk = da.AddDisk(d.bsd);
        disk.size = 500107862016ull;
        disk.mediaName = std::string("Disk ") + d.bsd;
        // A partition of a fixed disk is not whole: never listed.
        auto part = reg.AddMedia(std::string(d.bsd) + "s1", "", false, media);
        // With the same values as a fixed disk, the partition can only be excluded by not being
        // whole.
        part->Set(kIOMediaRemovableKey, kCFBooleanFalse);
        part->Set(kIOMediaEjectableKey, kCFBooleanFalse);
    }
    HostDeviceInfo *list = NULL;
    ASSERT_TRUE(HostDeviceInfo_FindHostDisks(FALSE, &list));
    EXPECT_EQ(Paths(list),
              (std::vector<std::string>{"/dev/disk0", "/dev/disk1", "/dev/disk2", "/dev/disk4"}));
    std::vector<uint32> flags;
    for (HostDeviceInfo *n = list; n != NULL; n = n->next) {
        flags.push_back(n->flags);
        // Skips the five characters of "/dev/", leaving the BSD name that the description is
        // looked up by.
        char *description = FileMacos_GetDiskDescription(n->path + 5);
        EXPECT_STREQ(n->name, description);
        EXPECT_NE(strstr(n->name, "Disk disk"), nullptr);
        free(description);
    }
    // In list order these are SATA, FireWire, SAS and SCSI Parallel Interface; only the last two
    // carry the SCSI flag.
    EXPECT_EQ(flags, (std::vector<uint32>{0, 0, 1, 1}));
    HostDeviceInfo_FreeList(list);
}

TEST_F(HostDeviceInfoTest, SoundDevicesAreOneEscapedNode)
{
    AudioDeviceFixture audio;
    audio.Add("Built-in|Out 100%", true, false);
    audio.Add("Mic", false, true);
    // A node already in the list must survive behind the new one.
    HostDeviceInfo *list = HostDeviceInfo_New("keep", "keep", NULL);
    ASSERT_TRUE(HostDeviceInfo_FindHostSoundDevices(FALSE, &list));
    std::string text = HostDeviceInfo_GetPath(list);
    // In the output UID '|' becomes %7C and '%' becomes %25; the bare '|' is the separator.
    EXPECT_EQ(text, "Built-in%7COut 100%25|Mic");
    EXPECT_STREQ(HostDeviceInfo_GetName(list), text.c_str());
    EXPECT_STREQ(HostDeviceInfo_GetPath(HostDeviceInfo_GetNext(list)), "keep");
    // The first bare '|' must also be the last. Undoing the escapes on the part before it has to
    // give back the original output UID.
    size_t bar = text.find('|');
    ASSERT_EQ(text.find('|', bar + 1), std::string::npos);
    char *out = (char *)Escape_Undo('%', text.c_str(), bar, NULL);
    EXPECT_STREQ(out, "Built-in|Out 100%");
    free(out);
    EXPECT_TRUE(
        Logged("HOSTDEV-MAC:  HostDeviceInfo_FindHostSoundDevices: Found default sound "
               "devices [Built-in%7COut 100%25|Mic].\n"));
    HostDeviceInfo_FreeList(list);
}

// Each case has one device in one role only. With the input missing, the output UID has already
// been fetched, yet no node may appear.
TEST_F(HostDeviceInfoTest, MissingSoundDeviceGivesNoNode)
{
    struct Case {
        bool output, input;
        const char *line;
    } cases[] = {
        {true, false,
         "HostDeviceInfo_FindHostSoundDevices: Couldn't determine default audio input device, "
         "error 560227702.\n"},
        {false, true,
         "HostDeviceInfo_FindHostSoundDevices: Couldn't determine default audio output device, "
         "error 560227702.\n"},
    };
    for (const Case &c : cases) {
        AudioDeviceFixture audio;
        audio.Add("one", c.output, c.input);
        // Drops the lines of the previous case, so that they cannot satisfy the check of this one.
        log_.clear();
        HostDeviceInfo *list = NULL;
        EXPECT_FALSE(HostDeviceInfo_FindHostSoundDevices(FALSE, &list));
        EXPECT_EQ(list, nullptr);
        EXPECT_TRUE(Logged(c.line)) << c.line;
    }
}

// The registry is empty, so even the finders that really search, for optical drives and disks,
// must return TRUE and leave the list NULL.
TEST_F(HostDeviceInfoTest, FindersWithNothingToListSucceedEmpty)
{
    IORegistryFixture reg;
    using Finder = Bool (*)(Bool, HostDeviceInfo **);
    for (Finder f : {HostDeviceInfo_FindHostFloppies, HostDeviceInfo_FindHostSerialPorts,
                     HostDeviceInfo_FindHostParallelPorts, HostDeviceInfo_FindHostSCSIDevices,
                     HostDeviceInfo_FindHostPciDevices, HostDeviceInfo_FindHostCDROMs,
                     HostDeviceInfo_FindHostDisks}) {
        HostDeviceInfo *list = NULL;
        EXPECT_TRUE(f(FALSE, &list));
        EXPECT_EQ(list, nullptr);
    }
    EXPECT_TRUE(Logged("Warning: SGHostEnumerate not yet implemented\n"));
    EXPECT_TRUE(Logged("XXXMACOS: Implement HostDeviceInfo_FindHostPciDevices\n"));
    EXPECT_TRUE(HostDeviceInfo_IsRawDiskSupported());
    EXPECT_TRUE(HostDeviceInfo_UseHAL(FALSE));
}

}  // namespace
