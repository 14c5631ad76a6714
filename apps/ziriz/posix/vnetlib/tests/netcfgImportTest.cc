// Importing backups of the networking database.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vnetlibTestSupport.h"

using namespace vnltest;
using ombrix::test::ExpectChildPassed;
using ombrix::test::RunInChild;

namespace {

// Imports backup files over a live networking database and compares the resulting file byte for
// byte. A test writes its backup through Backup(), which fixes the file mode, imports it onto
// DbPath(), and then looks at the live text, the numbered .bak copies and the global default cache
// netCfgDB. The cases run from converting an old format, through refused file modes and owners, to
// a write that fails partway and has to be undone.
class NetCfgImportTest : public VnetlibTest {
protected:
    NetCfgImportTest() { OpenLog(); }

    std::string Backup(const std::string &contents)
    {
        std::string path = Write(Host("/backup"), contents);
        // The mode is set explicitly so that the umask has no say: the import refuses
        // group-writable files, and a umask of 002 could leave 0664 here.
        chmod(path.c_str(), 0644);
        return path;
    }

    bool Exists(const std::string &path) const { return access(path.c_str(), F_OK) == 0; }
};

// With no header line this is read as legacy. The vnet number 300, the key FOO and CONFIGDIR do
// not survive the import; the other lines are kept or converted.
const char kLegacyBackup[] =
    "answer VNET_8_HOSTONLY_HOSTADDR 172.16.5.1\n"
    "answer VNET_0_INTERFACE en0\n"
    "answer VNET_300_DHCP yes\n"
    "answer FOO bar\n"
    "answer CONFIGDIR /elsewhere\n"
    "answer VNL_LOGLEVEL 0x19\n"
    "answer VNET_1_DHCP yes\n"
    "add_nat_portfwd 1 tcp 22 10.0.1.2 22\n";

TEST_F(NetCfgImportTest, ALegacyBackupIsConvertedAndReplacesTheLiveFile)
{
    WriteDb("VERSION=1,0\nanswer OLD yes\n");
    // With .bak.0 already taken, the import has to pick the next number, so the old live file must
    // turn up in .bak.1 and this one must stay as it is.
    Write(DbPath() + ".bak.0", "older\n");
    // Loading with a NULL handle installs the cache as the default one, which the import then has
    // to replace as well as the file.
    ASSERT_TRUE(VNLNetCfgLoad(DbPath().c_str(), NULL, FALSE));
    ASSERT_TRUE(VNLNetCfgImportConfig(Backup(kLegacyBackup).c_str(), DbPath().c_str()));

    EXPECT_EQ(ReadFile(DbPath()),
              "VERSION=1,0\n"
              "answer VNET_1_DHCP yes\n"
              "answer VNET_8_DHCP yes\n"
              "answer VNET_8_HOSTONLY_SUBNET 172.16.5.0\n"
              "answer VNET_8_VIRTUAL_ADAPTER yes\n"
              "answer VNET_8_VIRTUAL_ADAPTER_ADDR 172.16.5.1\n"
              "answer VNL_LOGLEVEL 0x19\n"
              "add_nat_portfwd 1 tcp 22 10.0.1.2 22 \n"
              "add_bridge_mapping en0 0\n");
    EXPECT_EQ(ReadFile(DbPath() + ".bak.0"), "older\n");
    EXPECT_EQ(ReadFile(DbPath() + ".bak.1"), "VERSION=1,0\nanswer OLD yes\n");

    // The imported cache is now the default one and appends to the new file.
    ASSERT_NE(netCfgDB, nullptr);
    EXPECT_EQ(Answer(NULL, "OLD"), "(absent)");
    ASSERT_TRUE(VNLNetCfgAddAnswerString(NULL, "AFTER", "import"));
    std::string text = ReadFile(DbPath());
    EXPECT_EQ(text.substr(text.size() - strlen("answer AFTER import\n")), "answer AFTER import\n");
}

TEST_F(NetCfgImportTest, VersionsDecideWhetherLegacyFieldsAreConverted)
{
    struct {
        std::string backup;
        const char *expected;
    } cases[] = {
        // A current backup keeps its INTERFACE answer.
        {"BACKUP_VERSION=1,0\nanswer VNET_0_INTERFACE en0\n",
         "VERSION=1,0\nanswer VNET_0_INTERFACE en0\n"},
        // A live file has no backup header: read as legacy, it is converted.
        {"VERSION=1,0\nanswer VNET_0_INTERFACE en0\n", "VERSION=1,0\nadd_bridge_mapping en0 0\n"},
        // An adapter name too long for a mapping is dropped.
        {"answer VNET_2_INTERFACE " + std::string(130, 'n') + "\n", "VERSION=1,0\n"},
        // A host address with its own netmask.
        {"answer VNET_3_HOSTONLY_HOSTADDR 10.1.2.3\nanswer VNET_3_HOSTONLY_NETMASK 255.255.0.0\n",
         "VERSION=1,0\nanswer VNET_3_HOSTONLY_NETMASK 255.255.0.0\n"
         "answer VNET_3_HOSTONLY_SUBNET 10.1.0.0\nanswer VNET_3_VIRTUAL_ADAPTER yes\n"
         "answer VNET_3_VIRTUAL_ADAPTER_ADDR 10.1.2.3\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.backup);
        // Starting without a live file keeps a case from passing on the text its predecessor left.
        unlink(DbPath().c_str());
        ASSERT_TRUE(VNLNetCfgImportConfig(Backup(c.backup).c_str(), DbPath().c_str()));
        EXPECT_EQ(ReadFile(DbPath()), c.expected);
        EXPECT_EQ(netCfgDB, nullptr);  // none was loaded, none is installed
    }
}

TEST_F(NetCfgImportTest, UntrustedOrMissingBackupsAreRefused)
{
    WriteDb("VERSION=1,0\nanswer OLD yes\n");
    // The contents are valid, so a refusal can come only from the file's mode or owner.
    std::string backup = Backup("BACKUP_VERSION=1,0\nanswer VNL_LOGLEVEL 0x7f\n");
    chmod(backup.c_str(), 0666);
    EXPECT_FALSE(VNLNetCfgImportConfig(backup.c_str(), DbPath().c_str()));
    chmod(backup.c_str(), 0620);
    EXPECT_FALSE(VNLNetCfgImportConfig(backup.c_str(), DbPath().c_str()));
    // Giving a file to another user takes root. The mode goes back to 0644 first, so that
    // ownership is the one remaining reason to refuse.
    if (geteuid() == 0) {
        chmod(backup.c_str(), 0644);
        ASSERT_EQ(chown(backup.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(VNLNetCfgImportConfig(backup.c_str(), DbPath().c_str()));
    }
    EXPECT_FALSE(VNLNetCfgImportConfig(Host("/missing").c_str(), DbPath().c_str()));
    // A refusal comes before the live file is touched or a backup copy of it is made.
    EXPECT_EQ(ReadFile(DbPath()), "VERSION=1,0\nanswer OLD yes\n");
    EXPECT_FALSE(Exists(DbPath() + ".bak.0"));
}

TEST_F(NetCfgImportTest, AFailedWriteRestoresTheOldFileAndTheDefaultCache)
{
    const std::string old = "VERSION=1,0\nanswer OLD yes\n";
    WriteDb(old);
    // The answer line is 81 bytes, so with the 12-byte header the new file would need 93.
    std::string backup = Backup("BACKUP_VERSION=1,0\nanswer VNL_LOGLEVEL " + std::string(60, '1') + "\n");
    std::string db = DbPath();
    // The size limit and the ignored signal apply to a whole process, so they are confined to a
    // child.
    int status = RunInChild([&] {
        CHILD_REQUIRE(VNLNetCfgLoad(db.c_str(), NULL, FALSE));
        // Passing the limit raises SIGXFSZ, which kills the process by default. When it is
        // ignored, the write fails with an error that the import can handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {40, 40};  // the header fits, the answer does not
        CHILD_REQUIRE(setrlimit(RLIMIT_FSIZE, &limit) == 0);
        CHILD_REQUIRE(!VNLNetCfgImportConfig(backup.c_str(), db.c_str()));
        CHILD_REQUIRE(ReadFile(db) == old);
        // The copy made for the import must not linger once the old file is back.
        CHILD_REQUIRE(access((db + ".bak.0").c_str(), F_OK) != 0);
        CHILD_REQUIRE(netCfgDB != NULL);
        CHILD_REQUIRE(Answer(NULL, "OLD") == "yes");
        return 0;
    });
    ExpectChildPassed(status, "");
}

}  // namespace
