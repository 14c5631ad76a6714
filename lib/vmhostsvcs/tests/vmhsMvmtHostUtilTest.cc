#include <sys/stat.h>

#include <string>

#include "crypto.h"
#include "dictionary.h"
#include "hotfix.h"
#include "koruServerFixture.h"
#include "koruscSession.h"
#include "obfuskey.h"
#include "preference.h"
#include "vmhsFixture.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Inputs;

const std::string kServerData =
    "<fixture>" + korutest::ServerInfo(true, "dc=server,dc=example", true) +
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
        // A server that never answers is given up after the time-out.
        {"SessionOpen stall\n", DUDO_E_MESSAGE,
         "The KORU Management Server you are trying to connect to could not be contacted."},
        {"SessionOpen close\n", DUDO_E_MESSAGE,
         "The KORU Management Server you are trying to connect to could not be contacted."},
    };
    // Preferences set before they are initialised are ignored.
    Preference_IDontWantPoll();
    Preference_Init();
    Preference_SetFromString("korusc.timeoutSec=2", TRUE);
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
    Preference_Exit();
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

// The certificate goes where an absolute path names, through the durable replace: a link
// planted there (to where no file is yet) is replaced, nothing made where it pointed, and a
// relative name, which would land in whatever folder the services run from, fails the
// command writing nothing.
TEST_F(VMHSKoruUtilTest, TheCertificateIsWrittenOnlyWhereAnAbsolutePathNames)
{
    korutest::MakeCertificate(home.dir(), "server");
    korutest::KoruServer server(home.dir(), kServerData,
                                {"--tls", home.dir().file("server.pem"),
                                 home.dir().file("server.key")});
    std::string target = home.dir().file("made-through-the-link");
    std::string pin = home.dir().file("pinned.pem");
    ASSERT_EQ(0, symlink(target.c_str(), pin.c_str()));
    std::string session;
    std::string cmd = Open(server.port(), true, pin, &session);
    ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    EXPECT_FALSE(Exists(target));
    struct stat st;
    ASSERT_EQ(0, lstat(pin.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::string pem = ombrix::test::ReadFile(pin);
    EXPECT_EQ(0u, pem.find("-----BEGIN CERTIFICATE-----")) << pem;
    EXPECT_EQ('\0', pem.back()) << "the text is stored with its terminating zero byte";

    char old[4096];
    ASSERT_NE(nullptr, getcwd(old, sizeof old));
    ombrix::test::TempDir cwd;
    ASSERT_EQ(0, chdir(cwd.path().c_str()));
    cmd = Open(server.port(), true, "relative.pem", &session);
    ASSERT_EQ(0, chdir(old));
    EXPECT_EQ(DUDO_E_MESSAGE, Code(cmd));
    EXPECT_NE(std::string::npos, Message(cmd).find("SSL certificate could not be retrieved"))
        << Message(cmd);
    EXPECT_FALSE(Exists(cwd.file("relative.pem")));
}

// A secure session is handed out only by a server that speaks TLS 1.2 or later and whose
// certificate names the host asked for.
TEST_F(VMHSKoruUtilTest, ASecureSessionNeedsAFitServer)
{
    struct Case {
        const char *name;
        std::string san;
        std::vector<std::string> args;
    } cases[] = {
        {"otherhost", "DNS:other.server.example", {}},
        {"oldtls", "DNS:localhost", {"--max-tls", "1.1"}},
    };
    for (const Case &c : cases) {
        korutest::MakeCertificate(home.dir(), c.name, c.san);
        std::vector<std::string> args = {"--tls", home.dir().file(std::string(c.name) + ".pem"),
                                         home.dir().file(std::string(c.name) + ".key")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        korutest::KoruServer server(home.dir(), kServerData, args);
        std::string session;
        std::string cmd =
            Open(server.port(), true, home.dir().file(std::string(c.name) + "-pin.pem"), &session);
        EXPECT_EQ(DUDO_E_MESSAGE, Code(cmd)) << c.name;
        EXPECT_EQ("", session) << c.name;
    }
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
    // A configuration already at the new name is never replaced, and the master stays as it
    // was.
    const std::string kMaster = "config.version = \"8\"\npolicy.vm.managedVM = \"TRUE\"\n";
    master = home.dir().write("vms/m/m.ruxa", kMaster);
    cmd = Run("convertKORUMasterToVM", {{"korumFile", master}});
    EXPECT_EQ(DUDO_E_FAIL, Code(cmd));
    EXPECT_NE(std::string::npos, Message(cmd).find("Could not convert KORU master"));
    EXPECT_EQ(text, ombrix::test::ReadFile(vm));
    EXPECT_EQ(kMaster, ombrix::test::ReadFile(master));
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

namespace {

std::string Member(const std::string &name, const std::string &type, const std::string &value)
{
    return "<member><name>" + name + "</name><value><" + type + ">" + value + "</" + type +
           "></value></member>";
}

// Template m1 with package p1 and its instance i1, their policies and one access entry.
std::string InstanceData()
{
    std::string instance = Member("uuid", "string", "i1") +
                           Member("package_uuid", "string", "p1") +
                           Member("koru_uuid", "string", "m1");
    for (const char *name : {"package_name", "koru_name", "creatorName", "creatorData",
                             "hostInfo.hostname", "hostInfo.ip", "guestInfo.ip",
                             "guestInfo.macAddress", "guestInfo.configMsg",
                             "guestInfo.machineName"}) {
        instance += Member(name, "string", "");
    }
    for (const char *name : {"creatorType", "state", "guestInfo.status", "preview"}) {
        instance += Member(name, "int", "0");
    }
    for (int i = 1; i <= 9; i++) {
        instance += Member("custom" + std::to_string(i), "string", "");
    }
    return "<fixture><serverInfo><value><struct>"
           "<member><name>ldap</name><value><struct>" +
           Member("pwdChangeCapable", "int", "0") + Member("enabled", "int", "0") +
           Member("secure", "int", "0") + Member("base_dn", "string", "") +
           "</struct></value></member>" + Member("protocol", "int", "10") +
           "</struct></value></serverInfo>"
           "<koru><value><struct>" +
           Member("uuid", "string", "m1") + Member("name", "string", "master") +
           "</struct></value></koru>"
           "<package><value><struct>" +
           Member("uuid", "string", "p1") + Member("koru_uuid", "string", "m1") +
           "</struct></value></package>"
           "<instance><value><struct>" +
           instance +
           "</struct></value></instance>"
           "<policy master=\"m1\"><value><struct>" +
           Member("policySet", "string",
                  "authentication.auth = \"password\"\nupdateFrequency = \"30\"\n") +
           Member("hostPolicy", "string", "updateFrequency = \"7\"\n") +
           "<member><name>serverPolicy</name><value><struct>" + Member("authType", "int", "2") +
           Member("sessionLifetime", "base64", "//////////8=") +
           "</struct></value></member>"
           "</struct></value></policy>"
           "<access master=\"m1\"><value><struct>" +
           Member("data", "string", "S-1-5-21") + Member("name", "string", "alice") +
           Member("type", "int", "0") + "</struct></value></access></fixture>";
}

// Commands that work on a server record, over a session pinned to the stand-in.
class VMHSKoruRecordTest : public VMHSKoruUtilTest {
protected:
    void SetUp() override
    {
        VMHSKoruUtilTest::SetUp();
        korutest::MakeCertificate(home.dir(), "server");
        server.reset(new korutest::KoruServer(
            home.dir(), InstanceData(),
            {"--tls", home.dir().file("server.pem"), home.dir().file("server.key")}));
        std::string cmd = Open(server->port(), true, home.dir().file("pin.pem"), &session);
        ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    }
    std::string Dump() { return ombrix::test::ReadFile(home.dir().file("dump.xml")); }
    std::string session;
    std::unique_ptr<korutest::KoruServer> server;
};

TEST_F(VMHSKoruRecordTest, InstancePoliciesAreWrittenIntoTheCommand)
{
    std::string cmd = Run("getInstancePolicies", {{"instanceUUID", "i1"}, {"koruSession", session}});
    ASSERT_EQ(0, Code(cmd)) << Message(cmd);
    std::string out = cmd + "op/getInstancePolicies/out/policy/";
    EXPECT_EQ("password", Get(out + "policyState/val/policySet/authentication/auth"));
    EXPECT_EQ("30", Get(out + "policyState/val/policySet/updateFrequency"));
    EXPECT_EQ("7", Get(out + "hostPolicyState/policySet/updateFrequency"));
    EXPECT_EQ("password", Get(out + "serverPolicyState/authType"));
    int32 count = 0;
    Dudo_GetArrayCount(ctx, (out + "serverPolicyState/accessList/#").c_str(), &count);
    EXPECT_EQ(1, count);

    struct Case {
        Inputs inputs;
        const char *control;
        const char *message;
    } cases[] = {
        {{{"instanceUUID", "i2"}}, "", "Failed to get instance information: KORU instance does not exist."},
        {{{"instanceUUID", "i1"}}, "PolicyRetrieve status 2\n",
         "Failed to retrieve the policy set: Server internal error."},
        {{{"instanceUUID", "i1"}}, "AccessQuery status 7\n", ""},
    };
    for (Case &c : cases) {
        server->Control(c.control);
        c.inputs.push_back({"koruSession", session});
        cmd = Run("getInstancePolicies", c.inputs);
        EXPECT_EQ(DUDO_E_FAIL, Code(cmd)) << c.control;
        EXPECT_NE(std::string::npos, Message(cmd).find(c.message)) << Message(cmd);
        EXPECT_EQ(std::string::npos, Message(cmd).find("@&!*@*@")) << Message(cmd);
    }
    server->Control("");
    cmd = Run("getInstancePolicies", {{"instanceUUID", "i1"}, {"koruSession", "garbage"}});
    EXPECT_EQ(DUDO_E_FAIL, Code(cmd));
}

// Without a session only the local files go; with one the server's record goes first, and a
// refusal of the server keeps the files.
TEST_F(VMHSKoruRecordTest, DeleteRemovesTheServerRecordOnlyWithASession)
{
    const char *kFiles[] = {"t.vmpl", "host.vmpl", "koruMaster.dat", "KORU Resources/r.txt"};
    auto makeTemplate = [&](const std::string &dir) {
        for (const char *file : kFiles) {
            home.dir().write(dir + "/" + file, "x\n");
        }
        home.dir().write(dir + "/notes.txt", "mine\n");
        return home.dir().write(dir + "/t.rux", "config.version = \"8\"\n");
    };
    struct Case {
        const char *dir;
        const char *mvmtid;
        bool withSession;
        int32 code;
        bool filesGone;
        bool recordGone;
    } cases[] = {
        {"vms/a", "m1", false, 0, true, false},
        {"vms/b", "m9", true, DUDO_E_FAIL, false, false},
        {"vms/c", "m1", true, 0, true, true},
    };
    for (const Case &c : cases) {
        std::string cfg = makeTemplate(c.dir);
        size_t before = server->Requests().size();
        std::string cmd = Run("deleteKORU", {{"cfgPath", cfg}, {"mvmtid", c.mvmtid},
                                             {"koruSession", c.withSession ? session : ""}});
        EXPECT_EQ(c.code, Code(cmd)) << c.dir << ": " << Message(cmd);
        if (!c.withSession) {
            EXPECT_EQ(before, server->Requests().size());
        }
        for (const char *file : kFiles) {
            EXPECT_EQ(c.filesGone, !Exists(home.dir().file(std::string(c.dir) + "/" + file)))
                << c.dir << " " << file;
        }
        EXPECT_FALSE(c.filesGone && Exists(home.dir().file(std::string(c.dir) + "/KORU Resources")));
        EXPECT_EQ("mine\n", ombrix::test::ReadFile(home.dir().file(std::string(c.dir) + "/notes.txt")));
        EXPECT_TRUE(Exists(cfg));
        EXPECT_EQ(c.recordGone, Dump().find("<string>master</string>") == std::string::npos)
            << c.dir;
    }
}

}  // namespace

namespace {

class VMHSKoruIssuerTest : public VMHSTest {};

// With several users the commands that write, rename or delete client-named files run only as
// their issuer: an issuer that cannot be told runs nothing and touches no file. The
// session-only commands run for anyone.
TEST_F(VMHSKoruIssuerTest, FileCommandsRunOnlyAsTheirIssuer)
{
    StartWith(0);
    std::string master = home.dir().write("vms/m/m.ruxa", "config.version = \"8\"\n");
    std::string cfg = home.dir().write("vms/t/t.rux", "config.version = \"8\"\n");
    std::string policy = home.dir().write("vms/t/t.vmpl", "policy\n");
    std::string cert = home.dir().file("cert.pem");
    std::string fix = home.dir().file("out/t.fix");
    struct Case {
        const char *op;
        Inputs inputs;
        bool runs;
    } cases[] = {
        {"convertKORUMasterToVM", {{"korumFile", master}}, false},
        {"deleteKORU", {{"cfgPath", cfg}, {"mvmtid", "m1"}, {"koruSession", ""}}, false},
        {"createHotFix", {{"file", fix}, {"keyFile", cfg}, {"configPath", cfg}}, false},
        {"openSession",
         {{"hostname", "localhost"}, {"port", "1"}, {"secure", "1"}, {"certFilename", cert}},
         false},
        {"authenticateSession", {{"koruSession", "garbage"}, {"password", "x"}}, true},
        {"getInstancePolicies", {{"instanceUUID", "i1"}, {"koruSession", "garbage"}}, true},
    };
    for (const Case &c : cases) {
        std::string cmd = Command(hostRoot + "util/KORU/", c.op, c.inputs);
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); })) << c.op;
        EXPECT_EQ("error", Get(cmd + "status")) << c.op;
        EXPECT_EQ(c.runs, Get(cmd + "status/error/errMsg") !=
                              "The issuing user could not be determined")
            << c.op;
    }
    EXPECT_TRUE(Exists(master));
    EXPECT_EQ("policy\n", ombrix::test::ReadFile(policy));
    EXPECT_FALSE(Exists(cert));
    EXPECT_FALSE(Exists(fix));
}

}  // namespace
