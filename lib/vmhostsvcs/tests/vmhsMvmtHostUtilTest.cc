#include <sys/stat.h>

#include <string>

#include "crypto.h"
#include "dictionary.h"
#include "hotfix.h"
#include "koruServerFixture.h"
#include "koruscSession.h"
#include "obfuskey.h"
#include "vmhsFixture.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Inputs;

const char kServerData[] =
    "<fixture><serverInfo><value><struct>"
    "<member><name>ldap</name><value><struct>"
    "<member><name>pwdChangeCapable</name><value><int>1</int></value></member>"
    "<member><name>enabled</name><value><int>1</int></value></member>"
    "<member><name>secure</name><value><int>0</int></value></member>"
    "<member><name>base_dn</name><value><string>dc=server,dc=example</string></value></member>"
    "</struct></value></member>"
    "<member><name>protocol</name><value><int>10</int></value></member>"
    "</struct></value></serverInfo>"
    "<account><value><struct>"
    "<member><name>name</name><value><string>admin</string></value></member>"
    "<member><name>pwd</name><value><string>secret</string></value></member>"
    "<member><name>domain</name><value><string>corp</string></value></member>"
    "</struct></value></account></fixture>";

class VMHSKoruUtilTest : public VMHSTest {
protected:
    void SetUp() override { StartWith(VMHS_FLAG_SINGLE_USER); }
    std::string Run(const std::string &op, const Inputs &inputs)
    {
        std::string cmd = Command(hostRoot + "util/KORU/", op, inputs);
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); })) << op;
        return cmd;
    }
    int32 Code(const std::string &cmd)
    {
        int32 code = 0;
        Dudo_GetInt(ctx, (cmd + "status/error/errCode").c_str(), &code);
        return Get(cmd + "status") == "done" ? 0 : code;
    }
    std::string Message(const std::string &cmd) { return Get(cmd + "status/error/errMsg"); }
    std::string Open(int port, bool secure, const std::string &certFile, std::string *session)
    {
        std::string cmd = Run("openSession", {{"hostname", "localhost"},
                                              {"port", std::to_string(port)},
                                              {"secure", secure ? "1" : "0"},
                                              {"certFilename", certFile}});
        *session = Get(cmd + "op/openSession/out/session");
        return cmd;
    }
};

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST_F(VMHSKoruUtilTest, OpenSessionAnswersTheServersRefusals)
{
    korutest::KoruServer server(home.dir(), kServerData);
    struct Case {
        const char *control;
        int32 code;
        const char *message;
    } cases[] = {
        {"", 0, ""},
        {"SessionOpen status 1\n", DUDO_E_MESSAGE,
         "The KORU Management Server you are trying to connect to has not been configured."},
        {"SessionOpen protocol 12\n", DUDO_E_MESSAGE,
         "The KORU Management Server you are trying to connect to does not support this version "
         "of Trestle."},
        {"SessionOpen status 7\n", DUDO_E_MESSAGE,
         "The KORU Management Server you are trying to connect to could not be contacted."},
    };
    std::string certFile = home.dir().file("unused.pem");
    for (const Case &c : cases) {
        server.Control(c.control);
        std::string session;
        std::string cmd = Open(server.port(), false, certFile, &session);
        EXPECT_EQ(c.code, Code(cmd)) << c.control;
        EXPECT_NE(std::string::npos, Message(cmd).find(c.message)) << Message(cmd);
        if (c.code == 0) {
            EXPECT_NE("", session);
            EXPECT_EQ("10", Get(cmd + "op/openSession/out/protocolVersion"));
            EXPECT_EQ("1", Get(cmd + "op/openSession/out/usesLDAP"));
            EXPECT_EQ("dc=server,dc=example", Get(cmd + "op/openSession/out/domain"));
        }
    }
    // Without TLS the certificate file is neither read nor written.
    EXPECT_FALSE(Exists(certFile));
}

TEST_F(VMHSKoruUtilTest, FirstSecureContactPinsTheServersCertificate)
{
    korutest::MakeCertificate(home.dir(), "server");
    korutest::KoruServer server(home.dir(), kServerData,
                                {"--tls", home.dir().file("server.pem"),
                                 home.dir().file("server.key")});
    std::string pin = home.dir().file("pinned.pem");
    std::string session;
    std::string cmd = Open(server.port(), true, pin, &session);
    ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    ASSERT_TRUE(Exists(pin));
    ASSERT_TRUE(KoruSc_LoadLibraries(NULL));
    KoruScSession *parsed = KoruSc_SessionFromImportString(session.c_str());
    ASSERT_NE(nullptr, parsed);
    EXPECT_TRUE(KoruSc_SessionIsPinned(parsed));
    KoruSc_FreeSession(parsed);
    // The pinned session carries credentials; wrong ones are refused with their own text.
    struct Case {
        Inputs inputs;
        int32 code;
    } cases[] = {
        {{{"username", "admin"}, {"password", "secret"}, {"domain", "corp"}}, 0},
        {{{"password", "secret"}}, 0},
        {{{"username", "admin"}, {"password", "wrong"}, {"domain", "corp"}}, DUDO_E_MESSAGE},
    };
    for (Case &c : cases) {
        c.inputs.push_back({"koruSession", session});
        cmd = Run("authenticateSession", c.inputs);
        EXPECT_EQ(c.code, Code(cmd)) << Message(cmd);
        if (c.code == DUDO_E_MESSAGE) {
            EXPECT_NE(std::string::npos, Message(cmd).find("Failed to authenticate these"));
        }
    }
    // A later contact trusts the stored certificate, and only it.
    cmd = Open(server.port(), true, pin, &session);
    EXPECT_EQ(0, Code(cmd)) << Message(cmd);
    korutest::MakeCertificate(home.dir(), "other");
    ASSERT_EQ(0, rename(home.dir().file("other.pem").c_str(), pin.c_str()));
    cmd = Open(server.port(), true, pin, &session);
    EXPECT_EQ(DUDO_E_MESSAGE, Code(cmd));
}

TEST_F(VMHSKoruUtilTest, CredentialsNeverTravelInTheClear)
{
    korutest::KoruServer server(home.dir(), kServerData);
    std::string session;
    std::string cmd = Open(server.port(), false, "", &session);
    ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    size_t before = server.Requests().size();
    cmd = Run("authenticateSession",
              {{"koruSession", session}, {"password", "secret"}});
    EXPECT_EQ(DUDO_E_FAIL, Code(cmd));
    EXPECT_EQ(before, server.Requests().size());
    cmd = Run("authenticateSession", {{"koruSession", "not a session"}, {"password", "x"}});
    EXPECT_EQ(DUDO_E_FAIL, Code(cmd));
}

TEST_F(VMHSKoruUtilTest, MasterBecomesAnOrdinaryVM)
{
    std::string master = home.dir().write("vms/m/m.ruxa", "config.version = \"8\"\n"
                                                          "policy.vm.managedVM = \"TRUE\"\n"
                                                          "uuid.bios = \"56 4d\"\n");
    std::string cmd = Run("convertKORUMasterToVM", {{"korumFile", master}});
    ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    std::string vm = home.dir().file("vms/m/m.rux");
    EXPECT_EQ(vm, Get(cmd + "op/convertKORUMasterToVM/out/configFile"));
    EXPECT_FALSE(Exists(master));
    std::string text = ombrix::test::ReadFile(vm);
    EXPECT_NE(std::string::npos, text.find("uuid.bios = \"\"")) << text;
    EXPECT_NE(std::string::npos, text.find("policy.vm.managedVM = \"FALSE\"")) << text;
    for (const std::string &bad : {std::string("vms/m/m.ruxa"), master}) {
        cmd = Run("convertKORUMasterToVM", {{"korumFile", bad}});
        EXPECT_EQ(DUDO_E_FAIL, Code(cmd));
        EXPECT_NE(std::string::npos, Message(cmd).find("Could not convert KORU master")) << bad;
    }
}

TEST_F(VMHSKoruUtilTest, HotFixKeepsTheUsersMetadataFile)
{
    std::string vmCfg = home.dir().write("vms/h/h.rux", "config.version = \"8\"\n");
    CryptoKey *key = NULL;
    ASSERT_TRUE(Obfuskey_GenerateKey(&key));
    ASSERT_TRUE(Obfuskey_SaveKey(vmCfg.c_str(), key));
    std::string mine = home.dir().write("out/metaData", "mine\n");
    std::string fix = home.dir().file("out/h.fix");
    std::string cmd = Command(hostRoot + "util/KORU/", "createHotFix",
                              {{"file", fix}, {"keyFile", vmCfg}, {"configPath", vmCfg},
                               {"metadata/version", "3"}});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ(0, Code(cmd)) << Message(cmd);
    EXPECT_TRUE(Exists(fix));
    EXPECT_EQ("mine\n", ombrix::test::ReadFile(mine));
    // A key that cannot be loaded fails the command; the user's file stays.
    cmd = Command(hostRoot + "util/KORU/", "createHotFix",
                  {{"file", fix + "2"}, {"keyFile", home.dir().file("none/x.rux")},
                   {"configPath", vmCfg}});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ(DUDO_E_FAIL, Code(cmd));
    EXPECT_EQ("mine\n", ombrix::test::ReadFile(mine));
    CryptoKey_Free(key);
}

}  // namespace

namespace {

class VMHSKoruDeleteTest : public VMHSTest {};

TEST_F(VMHSKoruDeleteTest, ASessionThatDoesNotParseDeletesNothing)
{
    StartWith(VMHS_FLAG_SINGLE_USER);
    std::string cfg = home.dir().write("vms/t/t.rux", "config.version = \"8\"\n");
    std::string policy = home.dir().write("vms/t/t.vmpl", "policy\n");
    std::string cmd = Command(hostRoot + "util/KORU/", "deleteKORU",
                              {{"cfgPath", cfg}, {"mvmtid", "m1"}, {"koruSession", "garbage"}});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_EQ("Could not delete virtual machine.", Get(cmd + "status/error/errMsg"));
    EXPECT_EQ("policy\n", ombrix::test::ReadFile(policy));
}

}  // namespace
