// The remote guest-OS table, built from the guest-OS descriptors of a server's default
// configuration options.
#include <string>
#include <vector>

#include "cuiGuestOSTableQOR.h"
#include "cuiRemoteHostFixture.h"
#include "logCapture.h"

namespace {

// Feeds made-up guest descriptors through a scripted server and checks the table a remote host
// builds from them. Descriptor holds the three texts that vary, and NewDescriptor turns it into
// the GObject the server's configuration option carries. The descriptors have to be set before the
// host is opened, because the table is already filled when the host hands it out. Most tests then
// query it with configuration version 8, the one answered without a log line. Two tests skip the
// server and pass a single descriptor straight to ReadDescriptor.
struct Descriptor {
    const char *family, *id, *fullName;
};

// Returns a new reference that the caller has to release. All the figures are the same for every
// descriptor, so guests differ only in their texts.
GObject *NewDescriptor(const Descriptor &d)
{
    // The properties travel as variable arguments, where nothing converts them. The 64-bit disk
    // size needs its cast, and the list has to end with a null pointer.
    return (GObject *)g_object_new(
        tessel_qor_guest_os_descriptor_get_type(), "family", d.family, "id", d.id, "fullName",
        d.fullName, "recommendedDiskSizeMB", (gint64)8192, "recommendedColorDepth", 32,
        "supportsMemoryHotAdd", TRUE, "supportedMinMemMB", 4, "supportedMaxMemMB", 3600,
        "recommendedMemMB", 256, "supportedMaxCPUs", 2, nullptr);
}

// Windows first on the server, then Linux, then the other family with two "other" guests.
const Descriptor kServerGuests[] = {
    {"windowsGuest", "winXPProGuest", "Windows XP Professional"},
    {"linuxGuest", "otherLinuxGuest", "Other Linux"},
    {"windowsGuest", "winNetStandardGuest", "Windows Server 2003"},
    {"otherGuestFamily", "otherGuest", "Other"},
    {"otherGuestFamily", "otherGuest64", "Other 64-bit"},
};

// Adds the guest descriptors to the remote-host fixture. A test calls OpenServerTable for the
// standard five guests, or OpenTable alone for a server that lists none.
class CuiGuestOSTableQORTest : public CuiRemoteHostTest {
public:
    void SetDescriptors(const std::vector<Descriptor> &descriptors)
    {
        // The array owns its descriptors: each one is released through the free function when the
        // array itself goes, so the loop need not unref them.
        GPtrArray *array = g_ptr_array_new_with_free_func(g_object_unref);
        for (const Descriptor &d : descriptors) {
            g_ptr_array_add(array, NewDescriptor(d));
        }
        g_object_set(inventory->option, "guestOSDescriptor", array, nullptr);
        g_ptr_array_unref(array);
    }
    cui::GuestOSTable *OpenTable()
    {
        Opening opening = Open();
        // A non-fatal check, because gtest's fatal ones only work in functions returning void. The
        // function then returns null, and each test stops on that itself.
        EXPECT_NE(nullptr, opening.host) << opening.message;
        return opening.host != nullptr ? opening.host->GetGuestOSTable() : nullptr;
    }
    cui::GuestOSTable *OpenServerTable()
    {
        SetDescriptors({std::begin(kServerGuests), std::end(kServerGuests)});
        return OpenTable();
    }
};

// Joins key and name, because the key alone does not tell guests apart: both otherGuest and
// otherGuest64 end up with the key other.
std::vector<std::string> KeysOf(const std::vector<cui::GuestOSInfo> &guests)
{
    std::vector<std::string> keys;
    for (const auto &guest : guests) {
        keys.push_back(std::string(guest.key.c_str()) + "/" + guest.name.c_str());
    }
    return keys;
}

// Two different orders are at work. GetFamilies follows the first appearance on the server:
// windows, linux, other. The full guest list goes through the families by key, so linux, other,
// windows, and keeps the server's order inside each family.
TEST_F(CuiGuestOSTableQORTest, FamiliesKeepTheServersOrderAndGuestsTheFamilyKeyOrder)
{
    cui::GuestOSTable *table = OpenServerTable();
    ASSERT_NE(nullptr, dynamic_cast<cui::GuestOSTableQOR *>(table));
    std::vector<cui::GuestOSFamilyInfo> families = table->GetFamilies(8);
    ASSERT_EQ(3u, families.size());
    // Keys are the server's texts cut where Guest begins: windowsGuest becomes windows,
    // otherGuestFamily becomes other, and winXPProGuest becomes winXPPro. A family's name equals
    // its key, and its default is the first guest listed for it.
    const char *expected[][2] = {
        {"windows", "winXPPro"}, {"linux", "otherLinux"}, {"other", "other"}};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(expected[i][0], families[i].key) << i;
        EXPECT_EQ(expected[i][0], families[i].name) << i;
        EXPECT_EQ(expected[i][1], families[i].defaultGuest) << i;
    }
    EXPECT_EQ("windows", table->GetDefaultFamily(8));
    EXPECT_EQ((std::vector<std::string>{"otherLinux/Other Linux", "other/Other",
                                        "other/Other 64-bit", "winXPPro/Windows XP Professional",
                                        "winNetStandard/Windows Server 2003"}),
              KeysOf(table->GetSupportedGuestOSes(false, 8)));
    EXPECT_EQ((std::vector<std::string>{"winXPPro/Windows XP Professional",
                                        "winNetStandard/Windows Server 2003"}),
              KeysOf(table->GetSupportedGuestOSesOfFamily("windows", true, 8)));
    EXPECT_EQ("windows", table->GetFamilyByKey("windows", 8).key);
    EXPECT_EQ("linux", table->GetFamilyByName("linux", 8).key);
}

TEST_F(CuiGuestOSTableQORTest, LookupsReturnTheFirstMatchInListingOrder)
{
    cui::GuestOSTable *table = OpenServerTable();
    ASSERT_NE(nullptr, table);
    // The key other fits two guests and gives the first, Other. The 64-bit one can therefore be
    // reached only by its name, as the third row does.
    const struct {
        bool byKey;
        const char *text, *key, *name;
    } cases[] = {
        {true, "other", "other", "Other"},
        {true, "winNetStandard", "winNetStandard", "Windows Server 2003"},
        {false, "Other 64-bit", "other", "Other 64-bit"},
        {false, "Other Linux", "otherLinux", "Other Linux"},
    };
    for (const auto &c : cases) {
        cui::GuestOSInfo info =
            c.byKey ? table->GetGuestOSByKey(c.text, 8) : table->GetGuestOSByName(c.text, 8);
        EXPECT_EQ(c.key, info.key) << c.text;
        EXPECT_EQ(c.name, info.name) << c.text;
    }
}

TEST_F(CuiGuestOSTableQORTest, AnEntryTakesTheDescriptorsFiguresAndFixedDefaults)
{
    cui::GuestOSTable *table = OpenServerTable();
    ASSERT_NE(nullptr, table);
    cui::GuestOSInfo info = table->GetGuestOSByKey("winXPPro", 8);
    // The family and the figures come from the descriptor. The flags checked next have no
    // counterpart among the properties set above, so they are fixed values that hold for every
    // remote guest.
    EXPECT_EQ("windows", info.family);
    EXPECT_TRUE(info.supported);
    EXPECT_TRUE(info.defaultUsb);
    EXPECT_TRUE(info.defaultAudio);
    EXPECT_TRUE(info.is64Bit);
    EXPECT_FALSE(info.defaultScsiDisk || info.defaultSmc || info.defaultIch7m || info.defaultEfi);
    EXPECT_FALSE(info.multimonSupported || info.mirroredSharedFoldersSupported ||
                 info.thinPrintSupported || info.ghiSupported || info.accel3D || info.memWarning);
    // Bytes, like the local table: a new disk of 8192 bytes would be useless.
    EXPECT_EQ(8192LL * 1048576, info.defaultDiskSize);
    EXPECT_EQ(32, info.defaultColorDepth);
    EXPECT_TRUE(info.memDefaultHotAdd);
    EXPECT_EQ(4, info.memMinMb);
    EXPECT_EQ(3600, info.memMaxMb);
    EXPECT_EQ(256, info.memDefaultMb);
    EXPECT_EQ(0, info.memMinHostMb);
    EXPECT_EQ(2, info.maxVcpuNum);
    EXPECT_EQ(0, info.maxCPUSockets);
    // The same value appears for a descriptor with no properties at all, so it does not depend on
    // what the server sends.
    EXPECT_EQ(7, info.minHWVersion);
}

// Lookups match the table's own texts exactly. The server's raw forms winXPProGuest and
// windowsGuest are not accepted, and neither is a different case. Failures come as exceptions,
// never as an empty entry.
TEST_F(CuiGuestOSTableQORTest, LookupsOfUnknownTextsThrowTheirMessages)
{
    cui::GuestOSTable *table = OpenServerTable();
    ASSERT_NE(nullptr, table);
    const struct {
        const char *name;
        std::function<void()> lookup;
        const char *message;
    } cases[] = {
        {"by key", [&] { table->GetGuestOSByKey("winXPProGuest", 8); },
         "No info found for guest Operating System name: 'winXPProGuest'"},
        {"by name", [&] { table->GetGuestOSByName("windows xp professional", 8); },
         "No info found for guest Operating System name: 'windows xp professional'"},
        {"guests of family", [&] { table->GetSupportedGuestOSesOfFamily("solaris", false, 8); },
         "No info found for guest family: 'solaris'"},
        {"family by key", [&] { table->GetFamilyByKey("Windows", 8); },
         "No info found for guest family: 'Windows'"},
        {"family by name", [&] { table->GetFamilyByName("windowsGuest", 8); },
         "No info found for guest family: 'windowsGuest'"},
    };
    for (const auto &c : cases) {
        try {
            c.lookup();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const cui::Error &error) {
            EXPECT_STREQ(c.message, error.what()) << c.name;
        }
    }
    // A failed search must not add the family it was asked for, so the count is still three after
    // solaris and the others.
    EXPECT_EQ(3u, table->GetFamilies(8).size());
}

TEST_F(CuiGuestOSTableQORTest, OtherConfigurationVersionsAreLoggedAndAnswered)
{
    cui::GuestOSTable *table = OpenServerTable();
    ASSERT_NE(nullptr, table);
    // Versions below and above 8 get the same answers as 8, plus a log line. The capture is made
    // anew in each round, so a line from an earlier version cannot satisfy the check.
    for (int version : {7, 0, 9}) {
        ombrix::test::LogCapture log;
        EXPECT_EQ("other", table->GetGuestOSByKey("other", version).key);
        EXPECT_EQ(3u, table->GetFamilies(version).size());
        EXPECT_NE(std::string::npos, log.text().find("GuestOSTableQOR doesn't support cfgVersion " +
                                                     std::to_string(version) + " yet\n"));
    }
    // Version 8 is silent everywhere. GetDefaultFamily and GetFamilyByName stay silent even for 7,
    // so the version is not checked in every query.
    ombrix::test::LogCapture log;
    table->GetGuestOSByKey("other", 8);
    table->GetDefaultFamily(7);
    table->GetFamilyByName("other", 7);
    EXPECT_EQ(std::string::npos, log.text().find("cfgVersion"));
}

TEST_F(CuiGuestOSTableQORTest, ASecondLoadDoublesTheGuestsButNotTheFamilies)
{
    cui::GuestOSTable *table = OpenServerTable();
    ASSERT_NE(nullptr, table);
    int done = 0, aborted = 0;
    // Load takes the abort slot first and the done slot second, and calls done before it returns.
    // Loading appends without clearing: 5 guests become 10 and the 2 Windows ones become 4, while
    // families are merged by key and stay at 3. Callers wanting a fresh table must not simply load
    // again.
    table->Load([&](bool, const cui::Error &) { aborted++; }, [&] { done++; });
    EXPECT_EQ(1, done);
    EXPECT_EQ(0, aborted);
    EXPECT_EQ(3u, table->GetFamilies(8).size());
    EXPECT_EQ(10u, table->GetSupportedGuestOSes(false, 8).size());
    EXPECT_EQ(4u, table->GetSupportedGuestOSesOfFamily("windows", false, 8).size());
}

TEST_F(CuiGuestOSTableQORTest, AServerWithoutGuestsGivesAnEmptyTable)
{
    cui::GuestOSTable *table = OpenTable();
    ASSERT_NE(nullptr, table);
    // With no families the default is an empty text, not an error. Looking up a guest still
    // throws, even for an empty key.
    EXPECT_EQ("", table->GetDefaultFamily(8));
    EXPECT_TRUE(table->GetFamilies(8).empty());
    EXPECT_TRUE(table->GetSupportedGuestOSes(true, 8).empty());
    EXPECT_THROW(table->GetGuestOSByKey("", 8), cui::Error);
}

// A descriptor missing its texts and figures gives an entry of empty texts and zeros.
TEST_F(CuiGuestOSTableQORTest, ABareDescriptorGivesEmptyTextsAndZeros)
{
    GObject *bare = (GObject *)g_object_new(tessel_qor_guest_os_descriptor_get_type(), nullptr);
    cui::GuestOSInfo info = cui::GuestOSTableQOR::ReadDescriptor(bare);
    // Released before the checks, so the entry must not depend on the descriptor any more.
    g_object_unref(bare);
    EXPECT_EQ("", info.key);
    EXPECT_EQ("", info.family);
    EXPECT_EQ(0, info.defaultDiskSize);
    EXPECT_EQ(0, info.memMaxMb);
    EXPECT_EQ(7, info.minHWVersion);
}

// A recommended size is taken up to the largest disk the disk library opens (2^57 bytes,
// 2^37 MiB); one beyond it, or negative, gives no recommendation and a log line instead of a
// product that wraps.
TEST_F(CuiGuestOSTableQORTest, ARecommendedDiskSizeBeyondAnyDiskIsRefused)
{
    // Widened before the shift, since 1 << 37 does not fit a 32-bit int. 2^37 MiB times 2^20 bytes
    // is 2^57 bytes, the last size accepted.
    const gint64 kLimitMb = gint64(1) << 37;
    // Zero is a plain lack of recommendation and is not logged. From 2^43 MiB on, the byte count
    // would reach 2^63 and no longer fit a signed 64-bit number, so the limit has to be tested
    // before multiplying.
    const struct {
        const char *name;
        gint64 megabytes, bytes;
        bool logged;
    } cases[] = {
        {"normal", 40960, gint64(40960) << 20, false},
        {"zero", 0, 0, false},
        {"the limit", kLimitMb, gint64(1) << 57, false},
        {"just over", kLimitMb + 1, 0, true},
        {"2^43", gint64(1) << 43, 0, true},
        {"2^63/1048576+1", G_MAXINT64 / 1048576 + 1, 0, true},
        {"largest", G_MAXINT64, 0, true},
        {"negative", -1, 0, true},
        {"most negative", G_MININT64, 0, true},
    };
    for (const auto &c : cases) {
        GObject *descriptor =
            (GObject *)g_object_new(tessel_qor_guest_os_descriptor_get_type(),
                                    "recommendedDiskSizeMB", c.megabytes, nullptr);
        ombrix::test::LogCapture log;
        cui::GuestOSInfo info = cui::GuestOSTableQOR::ReadDescriptor(descriptor);
        g_object_unref(descriptor);
        EXPECT_EQ(c.bytes, info.defaultDiskSize) << c.name;
        // Compares the expected flag with whether the line was found, so a needless log line fails
        // as well as a missing one. The refused number has to appear in the text.
        EXPECT_EQ(c.logged, log.text().find("Ignoring recommendedDiskSizeMB of " +
                                            std::to_string(c.megabytes)) != std::string::npos)
            << c.name << ": " << log.text();
    }
}

TEST_F(CuiGuestOSTableQORTest, MaxMemoryFailsThroughTheAbortSlot)
{
    cui::GuestOSTable *table = OpenServerTable();
    ASSERT_NE(nullptr, table);
    int done = 0, aborted = 0;
    bool cancelled = true;
    std::string message;
    // The slots come in the opposite order to Load: done first, then abort. The answer arrives
    // before the call returns, so the counters can be checked at once.
    table->GetVMMaxMemory(
        8, [&](int) { done++; },
        [&](bool c, const cui::Error &error) {
            aborted++;
            cancelled = c;
            message = error.what();
        });
    EXPECT_EQ(0, done);
    EXPECT_EQ(1, aborted);
    // The flag started as true, so false proves that the slot delivered it: this is a real
    // failure, not a cancellation.
    EXPECT_FALSE(cancelled);
    EXPECT_EQ("Unable to get max memory for a remote VM", message);
}

}  // namespace
