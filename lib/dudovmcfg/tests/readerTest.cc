// The storage, port and network readers and the grouped-setting readers: numbering, backings,
// address kinds, list lengths from the file and what stays from an earlier reading.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "des.h"
#include "logCapture.h"
#include "rwCfgTables.h"
#include "vmcfgFixture.h"

using namespace vmcfgtest;

namespace {

class ReaderTest : public VmCfgTest {
protected:
    std::string Dev(const std::string &element, const std::string &rel)
    {
        std::string text = Get(val("dev/#_" + element + "/" + rel));
        return text == "(null)" ? "" : text;  // an empty text reads as none
    }
    int32 Count(const std::string &array)
    {
        int32 count = -1;
        EXPECT_EQ(DUDO_S_OK, Dudo_GetArrayCount(ctx, val(array).c_str(), &count));
        return count;
    }
};

TEST_F(ReaderTest, IdeUnitsAreNumberedBeforeScsiUnits)
{
    ASSERT_EQ(0, Load("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a.img\"\n"
                      "ide0:1.present = \"TRUE\"\nide0:1.deviceType = \"ata-hardDisk\"\n"
                      "ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"cdrom-image\"\n"
                      "scsi0.present = \"TRUE\"\nscsi0:2.present = \"TRUE\"\n"
                      "scsi0:4.present = \"TRUE\"\nscsi0:4.deviceType = \"scsi-passthru\"\n"
                      "scsi1:0.present = \"TRUE\"\n"));  // controller 1 is not present
    const struct {
        const char *element;
        const char *name;
        const char *ix;
        const char *media;
    } cases[] = {
        {"ideDev0:0", "Hard Disk 1", "20001", "fixed"},
        {"ideDev0:1", "Hard Disk 2", "20002", "fixed"},
        {"ideDev1:0", "CD-ROM 1", "30001", "removable"},
        {"scsiDev0:2", "Hard Disk 3", "20003", "fixed"},
        {"scsiDev0:4", "Generic SCSI", "100001", "removable"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.element);
        EXPECT_EQ(c.name, Dev(c.element, "name"));
        EXPECT_EQ(c.ix, Dev(c.element, "ix"));
        EXPECT_EQ(c.media, Dev(c.element, "media"));
    }
    EXPECT_EQ("scsi0:2", Dev("scsiDev0:2", "key"));
    EXPECT_EQ("2", Dev("scsiDev0:2", "class/scsiDev/ix"));
    EXPECT_FALSE(Exists(val("dev/#_scsiDev1:0")));
}

TEST_F(ReaderTest, DiskAndCdromBackingsFollowTheirTypes)
{
    ASSERT_EQ(0, Load("ide0:0.present = \"TRUE\"\nide0:0.deviceType = \"plainDisk\"\n"
                      "ide0:1.present = \"TRUE\"\nide0:1.deviceType = \"rawDisk\"\n"
                      "ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"atapi-cdrom\"\n"
                      "ide1:0.fileName = \"auto detect\"\nide1:0.autodetect = \"FALSE\"\n"
                      "ide1:1.present = \"TRUE\"\nide1:1.deviceType = \"atapi-cdrom\"\n"
                      "ide1:1.clientDevice = \"TRUE\"\n"
                      "scsi0.present = \"TRUE\"\n"
                      "scsi0:0.present = \"TRUE\"\nscsi0:0.deviceType = \"scsi-passthru-rdm\"\n"
                      "scsi0:1.present = \"TRUE\"\nscsi0:1.deviceType = \"cdrom-raw\"\n"
                      "scsi0:1.fileName = \"auto detect\"\n"));
    const struct {
        std::string path;
        const char *value;
    } cases[] = {
        {"ideDev0:0/class/ideDev/subclass/disk/hostif", "file"},
        {"ideDev0:0/class/ideDev/subclass/disk/hostif/file/flat", "1"},
        {"ideDev0:1/class/ideDev/subclass/disk/hostif", "device"},
        // An IDE drive named "auto detect" follows the host whatever its key says; a client's
        // drive does not.
        {"ideDev1:0/class/ideDev/subclass/cdrom/hostif/device/autodetect", "1"},
        {"ideDev1:0/class/ideDev/subclass/cdrom/hostif/device/raw", "0"},
        {"ideDev1:1/class/ideDev/subclass/cdrom/hostif/device/autodetect", "0"},
        {"scsiDev0:0/class/scsiDev/subclass/disk/hostif", "device"},
        {"scsiDev0:0/class/scsiDev/subclass/disk/hostif/device/type", "scsi-passthru-rdm"},
        // The same name on SCSI keeps the key's FALSE.
        {"scsiDev0:1/class/scsiDev/subclass/cdrom/hostif/device/autodetect", "0"},
        {"scsiDev0:1/class/scsiDev/subclass/cdrom/hostif/device/raw", "1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.value,
                  Dev(c.path.substr(0, c.path.find('/')), c.path.substr(c.path.find('/') + 1)))
            << c.path;
    }
}

TEST_F(ReaderTest, FloppyZeroIsPresentWithoutKeys)
{
    ASSERT_EQ(0, Load("floppy1.fileType = \"file\"\n"));
    EXPECT_EQ("device", Dev("floppy0", "class/floppy/hostif"));
    EXPECT_EQ("/dev/fd/0", Dev("floppy0", "class/floppy/hostif/device/hostdev"));
    EXPECT_FALSE(Exists(val("dev/#_floppy1")));

    ASSERT_EQ(0, Load("floppy0.present = \"FALSE\"\nfloppy1.present = \"TRUE\"\n"
                      "floppy1.fileType = \"file\"\nfloppy1.fileName = \"a.flp\"\n"));
    EXPECT_FALSE(Exists(val("dev/#_floppy0")));
    EXPECT_EQ("40001", Dev("floppy1", "ix"));
    EXPECT_EQ("a.flp", Dev("floppy1", "class/floppy/hostif/image/filePath"));
}

TEST_F(ReaderTest, PortTypesOutsideTheirTableReadAsDevices)
{
    ASSERT_EQ(0, Load("serial1.present = \"TRUE\"\nserial1.fileType = \"Pipe\"\n"
                      "serial1.fileName = \"/dev/ttyS1\"\n"
                      "serial2.present = \"TRUE\"\nserial2.fileType = \"thinprint\"\n"
                      "parallel0.present = \"TRUE\"\nparallel0.fileType = \"file\"\n"
                      "parallel0.fileName = \"out.txt\"\n"));
    EXPECT_EQ("device", Dev("serial1", "class/serial/hostif"));
    EXPECT_EQ("/dev/ttyS1", Dev("serial1", "class/serial/hostif/device/hostdev"));
    EXPECT_EQ(std::vector<std::string>{"msg.dictionary.notEnum"}, PostedMessages());
    EXPECT_EQ("90002", Dev("serial2", "ix"));  // the second port present
    EXPECT_EQ("thinprint", Dev("serial2", "class/serial/hostif"));
    EXPECT_EQ("out.txt", Dev("parallel0", "class/parallel/hostif/file/filePath"));
}

TEST_F(ReaderTest, NetworkBackingsTakeTheFirstRuleThatApplies)
{
    const struct {
        const char *keys;
        const char *hostif;
        const char *backingName;
        const char *devName;
    } cases[] = {
        {"connectionType = \"NAT\"", "nat", "/dev/ziriz8", ""},
        {"connectionType = \"hostonly\"", "hostOnly", "/dev/ziriz1", ""},
        {"connectionType = \"other\"", "bridged", "/dev/ziriz0", ""},
        {"dvs.switchId = \"s\"\nethernet0.networkName = \"n\"", "dvs", NULL, ""},
        {"networkName = \"n\"\nethernet0.connectionType = \"nat\"", "networkName", NULL, ""},
        {"devName = \"vmnic1\"\nethernet0.connectionType = \"monitor_dev\"", "monitor_dev", NULL,
         "vmnic1"},
        // A host device outside the known names is published empty and never backs.
        {"devName = \"en0\"\nethernet0.connectionType = \"monitor_dev\"", "bridged", "/dev/ziriz0",
         ""},
        {"connectionType = \"custom\"\nethernet0.vnet = \"/dev/ziriz3\"", "custom", "/dev/ziriz3",
         ""},
        {"connectionType = \"pvn\"\nethernet0.pvnID = \"p1\"", "pvn", "p1", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, val("dev/#_nic0").c_str()));
        ASSERT_EQ(0, Load(std::string("ethernet0.present = \"TRUE\"\nethernet0.") + c.keys + "\n"));
        EXPECT_EQ(c.hostif, Dev("nic0", "class/nic/hostif"));
        if (c.backingName != NULL) {
            EXPECT_EQ(c.backingName, Dev("nic0", "class/nic/backingName"));
        }
        EXPECT_EQ(c.devName, Dev("nic0", "class/nic/devName"));
    }
}

TEST_F(ReaderTest, AddressesFollowTheAddressType)
{
    const struct {
        const char *keys;
        const char *type;
        const char *address;
    } cases[] = {
        {"addressType = \"static\"\nethernet0.address = \"a\"\nethernet0.generatedAddress = \"g\"",
         "static", "a"},
        {"addressType = \"Generated\"\nethernet0.address = \"a\"\nethernet0.generatedAddress = "
         "\"g\"",
         "generated", "g"},
        {"address = \"a\"", "none", ""},
        {"addressType = \"other\"\nethernet0.address = \"a\"", "none", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_EQ(0, Load(std::string("ethernet0.present = \"TRUE\"\nethernet0.") + c.keys + "\n"));
        EXPECT_EQ(c.type, Dev("nic0", "class/nic/addressType"));
        EXPECT_EQ(c.address, Dev("nic0", "class/nic/address"));
    }
}

TEST_F(ReaderTest, GroupValuesMapThroughTheirTables)
{
    ASSERT_EQ(0, Load("priority.grabbed = \"idle\"\npowerType.powerOn = \"default\"\n"
                      "powerType.reset = \"soft\"\ntools.upgrade.policy = \"upgradeNow\"\n"));
    EXPECT_EQ("low", Get(val("priority/grabbed")));
    EXPECT_EQ("default", Get(val("priority/ungrabbed")));
    EXPECT_EQ("default", Get(val("powerType/powerOn")));
    EXPECT_EQ("hard", Get(val("powerType/powerOff")));
    EXPECT_EQ("soft", Get(val("powerType/reset")));
    EXPECT_EQ("useGlobal", Get(val("toolPolicies/upgrade")));
    EXPECT_EQ(std::vector<std::string>{"msg.dictionary.notEnum"}, PostedMessages());
}

TEST_F(ReaderTest, UndoPointKeysDependOnTheConfigurationVersion)
{
    const std::string keys = "undopoint.action = \"keep\"\nsnapshot.action = \"prompt\"\n";
    ASSERT_EQ(0, Load("config.version = \"7\"\n" + keys, false));
    EXPECT_EQ("keep", Get(val("undopoint/action")));
    ASSERT_EQ(0, Load(keys));
    EXPECT_EQ("prompt", Get(val("undopoint/action")));
    ASSERT_EQ(0, Load(""));
    EXPECT_EQ("default", Get(val("undopoint/action")));
}

TEST_F(ReaderTest, ListsFollowTheirCounts)
{
    ASSERT_EQ(0, Load("hgfs.redirectShellFolder.maxNum = \"5\"\nnotificationArea.numItems = \"3\"\n"
                      "snapshot.numRollingTiers = \"3\"\nsharedFolder.maxNum = \"3\"\n"
                      "sharedFolder2.present = \"TRUE\"\nsharedFolder2.guestName = \"g\"\n"));
    EXPECT_EQ(5, Count("hgfsUsability/redirectShellFolder/#"));
    EXPECT_EQ(3, Count("notificationArea/item/#"));
    EXPECT_EQ(3, Count("snapshot/rollingTier/#"));
    // The file's indexes, gaps kept.
    EXPECT_EQ(1, Count("sharedFolder/#"));
    EXPECT_EQ("g", Get(val("sharedFolder/#2/guestName")));

    ASSERT_EQ(0, Load("hgfs.redirectShellFolder.maxNum = \"2\"\nnotificationArea.numItems = \"1\"\n"
                      "snapshot.numRollingTiers = \"0\"\n"));
    EXPECT_EQ(2, Count("hgfsUsability/redirectShellFolder/#"));
    // The notification list is not cleared: elements beyond the count stay.
    EXPECT_EQ(3, Count("notificationArea/item/#"));
    EXPECT_EQ(0, Count("snapshot/rollingTier/#"));
    EXPECT_EQ(0, Count("sharedFolder/#"));
}

// Every list count from the file is bounded before its loop (rolling tiers and history share
// the bound; their elements are the costliest to fill, so they are left out here).
TEST_F(ReaderTest, HugeCountsAreBounded)
{
    ASSERT_EQ(0, Load("sharedFolder.maxNum = \"2147483647\"\n"
                      "hgfs.redirectShellFolder.maxNum = \"2147483647\"\n"
                      "notificationArea.numItems = \"2147483647\"\n"
                      "readme.numFiles = \"2147483647\"\n"));
    EXPECT_EQ(4096, Count("hgfsUsability/redirectShellFolder/#"));
    EXPECT_EQ(4096, Count("notificationArea/item/#"));
    EXPECT_EQ(0, Count("sharedFolder/#"));
    EXPECT_EQ("2147483647", Get(val("notificationArea/numItems")));
}

TEST_F(ReaderTest, ReadmeNamesArePlainDocumentNames)
{
    const struct {
        const char *name;
        bool read;
    } cases[] = {
        {"NOTES.TXT", true},      {"guide.html", true},
        {"tool.exe", false},      {"../up.txt", false},
        {"/etc/motd.txt", false}, {"dir/inner.rtf", false},
        {".txt", false},          {"", false},
    };
    std::string text = "readme.numFiles = \"" + std::to_string(std::size(cases)) + "\"\n";
    for (size_t i = 0; i < std::size(cases); i++) {
        text += "readme" + std::to_string(i) + ".fileName = \"" + cases[i].name + "\"\n";
    }
    ombrix::test::LogCapture log;
    ASSERT_EQ(0, Load(text));
    for (size_t i = 0; i < std::size(cases); i++) {
        char element[32];
        snprintf(element, sizeof element, "readme/#%zx/fileName", i);
        EXPECT_EQ(cases[i].read ? cases[i].name : "(null)", Get(val(element))) << cases[i].name;
    }
    EXPECT_TRUE(
        log.contains("DudoVmCfgReadReadme: skipping potentially unsafe readme item "
                     "../up.txt"))
        << log.text();
}

// The key is the Base64 text of the encryption schedule of the password's first 8 bytes.
TEST_F(ReaderTest, TheRemoteDisplayPasswordBecomesItsKey)
{
    const struct {
        const char *password;
        uint8 block[8];
    } cases[] = {
        {"0123456789", {'0', '1', '2', '3', '4', '5', '6', '7'}},
        {"abc", {'a', 'b', 'c', 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.password);
        ASSERT_EQ(0, Load(std::string("RemoteDisplay.vnc.password = \"") + c.password + "\"\n"));
        std::string key = Get(val("vnc/key"));
        home.dir().write("key.b64", key + "\n");
        std::string decoded = ombrix::test::CommandOutput("base64 -d " + home.path() + "/key.b64");
        uint32 schedule[DES_SCHEDULE_WORDS];
        Des_SetKey(c.block, DES_ENCRYPT_MODE, schedule);
        ASSERT_EQ(sizeof schedule, decoded.size());
        EXPECT_EQ(0, memcmp(schedule, decoded.data(), sizeof schedule));
    }
}

// The keys, element paths and names made from indexes read as the print forms write them:
// decimal, unsigned and hexadecimal numbers, a literal percent, other conversions, a count of
// numbers the form does not take, and a text cut at a node path's length.
TEST(ReaderTexts, IndexedTextsAreWhatThePrintFormsWrite)
{
    const std::string longForm = std::string(250, 'k') + "%d.%d";
    const struct {
        std::string form;
        int first, second;
    } cases[] = {
        {"dev/#_nic%d/", 0, 0},
        {"Ethernet %d", 10, 0},
        {"#%x/", 4095, 0},
        {"#%x/", -1, 0},
        {"notificationArea.item%u", -2, 0},
        {"scsi%d:%d.present", 3, 15},
        {"%d", INT_MIN, 0},
        {"100%% of %d", 7, 0},
        {"%5d|%03x", 42, 10},
        {"no number", 1, 2},
        {"one %d", 1, 2},
        {longForm, 123456, 7},
        {std::string(300, 'k') + "%d", 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        char expected[DUDO_PATH_BUF_SIZE];
        snprintf(expected, sizeof expected, c.form.c_str(), c.first, c.second);
        EXPECT_EQ(expected, dudovmcfg_rw::Printf2(c.form.c_str(), c.first, c.second));
        if (c.form.find("%d:%d") == std::string::npos && c.form.find("%d.%d") == std::string::npos &&
            c.form.find("%03x") == std::string::npos) {
            snprintf(expected, sizeof expected, c.form.c_str(), c.first);
            EXPECT_EQ(expected, dudovmcfg_rw::Printf(c.form.c_str(), c.first));
        }
    }
}

// Random forms of literal runs (long enough to reach the cut) and conversions, against what
// snprintf writes. The conversions begun before the cut are the ones read: when they are all
// numbers, as many as the numbers given, the text is snprintf's and its length is given; any
// other form gives none and leaves the text as it was.
TEST(ReaderTexts, FormsWithNumbersReadAsSnprintfWritesThem)
{
    std::mt19937 random(285);
    const char *const kPieces[] = {"%d", "%u", "%x", "%%", "%s", "%", "/", "#_", ".", "k"};
    const int kNumbers[] = {0, 7, -1, 4095, INT_MIN, INT_MAX, 123456};
    for (int round = 0; round < 4000; round++) {
        std::string form;
        std::vector<std::pair<size_t, std::string>> conversions;  // where each begins, and it
        const int pieces = (int)(random() % 8);
        for (int i = 0; i < pieces; i++) {
            std::string piece = kPieces[random() % std::size(kPieces)];
            if (piece == "k") {
                piece.assign(random() % 3 == 0 ? 40 + random() % 200 : 1 + random() % 6, 'k');
            } else if (piece == "%" && i != pieces - 1) {
                continue;  // a sign alone only ends a form
            }
            if (piece[0] == '%' && piece != "%%") {
                conversions.push_back({form.size(), piece});
            }
            form += piece;
        }
        const int first = kNumbers[random() % std::size(kNumbers)];
        const int second = kNumbers[random() % std::size(kNumbers)];
        const size_t count = 1 + random() % 2;
        SCOPED_TRACE(form + " with " + std::to_string(count) + " numbers");

        bool formats = true;
        size_t read = 0;
        for (const auto &[at, conversion] : conversions) {
            // The text before it holds only numbers read, at most the numbers given.
            if (snprintf(NULL, 0, form.substr(0, at).c_str(), first, second) >=
                DUDO_PATH_BUF_SIZE - 1) {
                break;  // past the cut: neither it nor any after it is read
            }
            if (conversion == "%s" || conversion == "%" || read == count) {
                formats = false;
                break;
            }
            read++;
        }
        formats = formats && read == count;
        char expected[DUDO_PATH_BUF_SIZE] = "";
        if (formats) {
            // Up to the last number read as snprintf writes it; after it only literal text and
            // percent signs, whatever lies past the cut.
            const size_t tail = conversions[read - 1].first + 2;
            std::string text(DUDO_PATH_BUF_SIZE + 16, '\0');
            text.resize(
                snprintf(text.data(), text.size(), form.substr(0, tail).c_str(), first, second));
            for (size_t i = tail; i < form.size(); i++) {
                text += form[i];
                i += form.compare(i, 2, "%%") == 0 ? 1 : 0;
            }
            snprintf(expected, sizeof expected, "%s", text.c_str());
        }
        char text[DUDO_PATH_BUF_SIZE] = "as it was";
        const size_t len =
            count == 1 ? dudovmcfg_rw::FormatNumbersOfLength(text, form.c_str(), {first})
                       : dudovmcfg_rw::FormatNumbersOfLength(text, form.c_str(), {first, second});
        if (formats) {
            EXPECT_EQ(strlen(expected), len);
            EXPECT_STREQ(expected, text);
        } else {
            EXPECT_EQ(SIZE_MAX, len);
            EXPECT_STREQ("as it was", text);
        }
    }
}

}  // namespace
