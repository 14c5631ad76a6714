// Virtual PC configurations: property lists written by the tests, one by the scripting
// language's own property-list writer.
#include <gtest/gtest.h>

#include "logCapture.h"
#include "scripted.h"
#include "testSupport.h"
#include "vpcConfig.h"

using namespace ombrix::test;

namespace {

// A property list of the given "<key>...</key><value/>" pairs.
std::string Plist(const std::string &body)
{
    // The body goes in as it stands, so callers supply well-formed XML, and the entries keep the
    // order in which the body lists them.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           body + "</dict>\n</plist>\n";
}

std::string Key(const std::string &key, const std::string &value)
{
    // The value is a whole element such as <integer>512</integer>, not bare text.
    return "<key>" + key + "</key>" + value + "\n";
}

std::string Location(const std::string &key, const std::string &url)
{
    // The host name comes before the path, so a reader has to look up _CFURLString by its key and
    // cannot take the first string.
    return Key(key,
               "<dict><key>_CFURLHostname</key><string>x</string><key>_CFURLString</key>"
               "<string>" +
                   url + "</string></dict>");
}

std::string Drive(int d, const std::string &url)
{
    // Drive(2, url) writes the key "IDE/Drive/2/Location".
    return Location("IDE/Drive/" + std::to_string(d) + "/Location", url);
}

}  // namespace

TEST(VpcConfig, KeysAndTheirDefaults)
{
    TempDir dir;
    // Each case includes this drive, because a configuration without a hard disk is refused. The
    // first case has nothing else and so shows the defaults.
    std::string drive = Drive(0, "file://localhost/Users/u/Disk.vhdp/");
    struct Case {
        std::string body;
        // A missing key gives 256; a value that is no number, "lots", gives 0 and not the default.
        int32 memory;
        // A missing name gives 0 and an unknown one 255. Names are matched exactly: "Windows XP"
        // is 135, "windows xp" is 255.
        int32 osCode;
        int32 usb;
        // The file's numbers are not the entry's: type 1 in the file becomes 2, while a missing
        // type and the unrecognized type 2 become 1.
        int32 connectionType;
        // True when the key is missing or <false/>; the text "yes" disconnects the adapter.
        bool connected;
    } cases[] = {
        {drive, 256, 0, 2, 1, true},
        {drive + Key("Memory/RAM Size", "<integer>512</integer>") +
             Key("ServiceVersion/GuestOSShortName", "<string>Windows XP</string>") +
             Key("USB/Disabled", "<integer>0</integer>") +
             Key("Networking/Networking Type", "<integer>1</integer>") +
             Key("Networking/Disable", "<false/>"),
         512, 135, 0, 2, true},
        {drive + Key("ServiceVersion/GuestOSShortName", "<string>Windows 98</string>") +
             Key("USB/Disabled", "<true/>") +
             Key("Networking/Networking Type", "<integer>2</integer>") +
             Key("Networking/Disable", "<string>yes</string>"),
         256, 131, 2, 1, false},
        {drive + Key("ServiceVersion/GuestOSShortName", "<string>windows xp</string>") +
             Key("Memory/RAM Size", "<integer>lots</integer>"),
         0, 255, 2, 1, true},
        {drive + Key("ServiceVersion/GuestOSShortName", "<string>Windows Vista</string>"), 256, 255,
         2, 1, true},
        {drive + Key("ServiceVersion/GuestOSShortName", "<string>Windows Server 2003</string>"),
         256, 136, 2, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        std::string path = dir.write("Configuration.plist", Plist(c.body));
        // Starts before the constructor, so lines logged while the file is parsed are caught.
        LogCapture log;
        VpcConfig config(path);
        EXPECT_EQ(config.GetMemSize(), c.memory);
        EXPECT_EQ(config.GetGuestOS(), c.osCode);
        EXPECT_EQ(config.GetUsb(), c.usb);
        EXPECT_EQ(config.GetSound(), 2);
        std::vector<ForeignNetworkEntry> networks;
        config.GetNetworks(networks);
        ASSERT_EQ(networks.size(), 1u);
        EXPECT_EQ(networks[0].connectionType, c.connectionType);
        EXPECT_EQ(networks[0].connected, c.connected);
        // Checks both directions: the warning has to appear in the one case whose body holds type
        // 2 and must be absent from the others.
        EXPECT_EQ(log.contains("ParseNetworks: Network type 2 unrecognized, setting shared\n"),
                  c.body.find("<integer>2</integer>") != std::string::npos);
        std::vector<ForeignDiskEntry> cdRoms;
        config.GetCdRoms(cdRoms);
        ASSERT_EQ(cdRoms.size(), 1u);
        EXPECT_EQ(cdRoms[0].controller, 1);
        // Without a captured image the drive has an empty path, which the log shows as
        // auto-detect.
        EXPECT_EQ(cdRoms[0].path, "");
        EXPECT_TRUE(log.contains("ParseCdRoms: CD at 1:0 : [auto-detect]\n"));
    }
}

// Places follow the order in the list, not the drive numbers: drives 1 and 2 alone take 0:0 and
// 0:1. The third disk goes to 1:1, because 1:0 belongs to the CD drive.
TEST(VpcConfig, DrivesTakeTheirPlacesInListOrderAndAreLookedForBesideTheConfiguration)
{
    TempDir dir;
    std::string bundle = "Windows XP.vpc7";
    // Creates the package that drive 1 will be matched with; its URL points to another folder, so
    // only the search beside the configuration can find it.
    dir.write(bundle + "/Second.vhdp/BaseDrive.vhd", "x");
    struct Case {
        std::vector<int> drives;
        // Controller and unit, parallel to drives.
        std::vector<std::pair<int, int>> places;
    } cases[] = {
        {{0, 2}, {{0, 0}, {0, 1}}},
        {{0, 1, 2}, {{0, 0}, {0, 1}, {1, 1}}},
        {{1, 2}, {{0, 0}, {0, 1}}},
    };
    for (const Case &c : cases) {
        std::string body;
        for (int d : c.drives) {
            // Drive 1 names a package found beside the configuration; the others do not exist.
            body += Drive(d, d == 1 ? "file://localhost/Elsewhere/Second.vhdp"
                                    : "/nowhere/Disk" + std::to_string(d) + ".vhdp");
        }
        // A captured image gives the CD drive a path in place of the auto-detect entry.
        body += Location("CDROM/Captured Image Location", "/images/install.iso");
        std::string path = dir.write(bundle + "/Configuration.plist", Plist(body));
        VpcConfig config(path);
        // The name is the bundle folder's, without ".vpc7".
        EXPECT_EQ(config.GetDisplayName(), "Windows XP");
        std::vector<ForeignDiskEntry> disks;
        config.GetDisks(disks);
        ASSERT_EQ(disks.size(), c.places.size());
        for (size_t j = 0; j < disks.size(); j++) {
            EXPECT_EQ(disks[j].controller, c.places[j].first);
            EXPECT_EQ(disks[j].unit, c.places[j].second);
            EXPECT_TRUE(disks[j].connected);
            EXPECT_EQ(disks[j].bus, "ide");
            int d = c.drives[j];
            // Only drive 1 has a package on disk. The others keep the path from the file and are
            // marked unreachable instead of causing a refusal.
            EXPECT_EQ(disks[j].unreachable, d != 1);
            EXPECT_EQ(disks[j].path, d == 1 ? dir.file(bundle + "/Second.vhdp")
                                            : "/nowhere/Disk" + std::to_string(d) + ".vhdp");
        }
        std::vector<ForeignDiskEntry> cdRoms;
        config.GetCdRoms(cdRoms);
        EXPECT_EQ(cdRoms[0].path, "/images/install.iso");

        // A corrected path reaches the equal entry only.
        ForeignDiskEntry first = disks[0];
        config.SetDiskPath(first, "/fixed.vhdp");
        ForeignDiskEntry stranger = disks[0];
        // No entry has unit 7, so the next call has to leave the list alone.
        stranger.unit = 7;
        config.SetDiskPath(stranger, "/other.vhdp");
        std::vector<ForeignDiskEntry> after;
        config.GetDisks(after);
        EXPECT_EQ(after[0].path, "/fixed.vhdp");
        // Setting a path also clears the mark, although the test creates nothing at the new path.
        EXPECT_FALSE(after[0].unreachable);
        // Safe to index because each case has at least two drives.
        EXPECT_EQ(after[1].path, disks[1].path);
    }
}

TEST(VpcConfig, NamesStateAndRefusals)
{
    TempDir dir;
    std::string body = Drive(0, "/d.vhdp");
    struct Case {
        std::string rel;
        const char *name;
    } names[] = {
        {"Office.vpc7/Configuration.plist", "Office"},
        {"loose/Other.plist", "Other.plist"},
    };
    // The folder names the machine only when it ends in ".vpc7"; otherwise the file's own name is
    // used, extension included.
    for (const Case &c : names) {
        VpcConfig config(dir.write(c.rel, Plist(body)));
        EXPECT_EQ(config.GetDisplayName(), c.name);
        EXPECT_FALSE(config.IsRunning());
        EXPECT_FALSE(config.IsSuspended());
    }
    // An empty file of this name beside the configuration is enough to make the machine count as
    // suspended; the loop above found the same bundle not suspended without it.
    dir.write("Office.vpc7/SavedState.vsv", "");
    EXPECT_TRUE(VpcConfig(dir.file("Office.vpc7/Configuration.plist")).IsSuspended());

    struct Refusal {
        std::string text;
        const char *line;
    } refusals[] = {
        {Plist(Key("Memory/RAM Size", "<integer>512</integer>")),
         "ParseDiskInfo: no hard disks detected in config file\n"},
        {"<plist><dict><key>", "VpcConfig: Unable to parse config file "},
        {"", "VpcConfig: Unable to parse config file "},
    };
    // A well-formed list without a drive, a list cut off in the middle and an empty file all end
    // with code 7, but only the first gets as far as the search for disks.
    for (const Refusal &r : refusals) {
        std::string path = dir.write("bad.plist", r.text);
        LogCapture log;
        EXPECT_EQ(ImportCodeOf([&] { VpcConfig config(path); }), 7);
        EXPECT_TRUE(log.contains(r.line)) << log.text();
    }
    // An external entity is not fetched: the file is refused or read without it.
    std::string secret = dir.write("secret.txt", "IDE");
    std::string path = dir.write(
        "entity.plist", "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY e SYSTEM \"" + secret +
                            "\">]>\n<plist><dict><key>&e;/Drive/0/Location</key><dict><key>"
                            "_CFURLString</key><string>/d.vhdp</string></dict></dict></plist>\n");
    // With the entity filled in, the key would read "IDE/Drive/0/Location" and the configuration
    // would load with one disk. Code 7 therefore shows that the file's text never reached the key.
    EXPECT_EQ(ImportCodeOf([&] { VpcConfig config(path); }), 7);
}

// Checks the reader against XML that these tests did not lay out themselves. The location holds
// only _CFURLString, so the host name is not needed.
TEST(VpcConfig, APropertyListFromTheScriptingLanguagesWriter)
{
    TempDir dir;
    std::string path = dir.file("Configuration.plist");
    // The program stands in single quotes for the shell and uses only double quotes inside; the
    // path is passed separately as argv[1].
    RunTool(
        "python3 -c 'import plistlib,sys; plistlib.dump({"
        "\"Memory/RAM Size\": 768, \"ServiceVersion/GuestOSShortName\": \"Windows 2000\","
        "\"USB/Disabled\": True, \"Networking/Networking Type\": 1,"
        "\"IDE/Drive/0/Location\": {\"_CFURLString\": \"/x/Base.vhdp\"}},"
        " open(sys.argv[1], \"wb\"))' '" +
        path + "'");
    VpcConfig config(path);
    EXPECT_EQ(config.GetMemSize(), 768);
    EXPECT_EQ(config.GetGuestOS(), 134);
    EXPECT_EQ(config.GetUsb(), 2);  // <true/> holds no text, so USB stays enabled
    std::vector<ForeignDiskEntry> disks;
    config.GetDisks(disks);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].path, "/x/Base.vhdp");
}
