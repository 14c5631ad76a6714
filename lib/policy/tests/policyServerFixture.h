// A managed VM of the policy tests whose server is the stand-in management server: master m-1
// with package p-1 and instance i-1 (MAC pool pool-1), instance i-2 of a master without a pool.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "koruServerFixture.h"
#include "koruscSession.h"
#include "policyVMFixture.h"
#include "testSupport.h"

namespace policytest {

using korutest::KoruServer;

using korutest::IntMember;
using korutest::Member;

inline std::string Instance(const std::string &id, const std::string &master, int state,
                     const std::string &extra = "")
{
    std::string out = "<instance><value><struct>" + extra + Member("uuid", id) +
                      Member("package_uuid", "p-1") + Member("package_name", "P") +
                      Member("koru_uuid", master) + Member("koru_name", "Master") +
                      Member("creatorName", "alice") + Member("creatorData", "") +
                      IntMember("creatorType", 2) + IntMember("state", state) +
                      IntMember("preview", 0) + Member("hostInfo.hostname", "") +
                      Member("hostInfo.ip", "") + Member("guestInfo.ip", "") +
                      Member("guestInfo.macAddress", "") + Member("guestInfo.configMsg", "") +
                      Member("guestInfo.machineName", "") + IntMember("guestInfo.status", 0);
    for (const char *time : {"lastPolicyCheck", "revocationDate"}) {
        out += std::string("<member><name>") + time +
               "</name><value><base64>AAAAAAAAAAA=</base64></value></member>";
    }
    for (int i = 1; i <= 9; i++) {
        out += Member("custom" + std::to_string(i), "");
    }
    return out + "</struct></value></instance>";
}

// Master m-1 with package p-1 and instance i-1; package p-2 has a master without a MAC pool.
// Instance i-1 hands out the key text and takes the password given; master m-1 has the host
// policy text given.
inline std::string Fixture(const std::string &key = "", const std::string &password = "",
                           const std::string &hostPolicy = "")
{
    return "<fixture>" + korutest::ServerInfo() +
           "<koru><value><struct>" + Member("uuid", "m-1") + Member("name", "Master") +
           "</struct></value></koru>"
           "<package><value><struct>" + Member("uuid", "p-1") + Member("koru_uuid", "m-1") +
           Member("name", "P") + IntMember("disabled", 0) + IntMember("preview", 0) +
           "</struct></value></package>" +
           Instance("i-1", "m-1", 65536, Member("_key", key) + Member("_password", password)) + Instance("i-2", "m-2", 0) +
           "<macPool><value><struct>" + Member("uuid", "pool-1") + Member("koru_uuid", "m-1") +
           "<member><name>_addresses</name><value><array><data><value><string>"
           "00:50:56:00:00:10</string></value></data></array></value></member>"
           "</struct></value></macPool>"
           "<policy master=\"m-1\"><value><struct>" +
           Member("policySet", "policySet.version = \"7\"\npolicySet.updateFrequency = \"60\"\n") +
           Member("hostPolicy", hostPolicy) +
           "<member><name>serverPolicy</name><value><struct>" + IntMember("authType", 2) +
           "<member><name>sessionLifetime</name><value><base64>//////////8=</base64></value>"
           "</member></struct></value></member>"
           "</struct></value></policy>"
           "</fixture>";
}

class PolicyServerTest : public PolicyVMTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        ASSERT_TRUE(KoruSc_LoadLibraries(NULL));
        if (pinned) {
            PinCertificate();
        }
        server = std::make_unique<KoruServer>(serverDir, Fixture(instanceKey, instancePassword),
                                              serverArgs);
        Load(server->port());
    }
    // The server speaks TLS with a new certificate that the VM pins ("koru.crt" and its
    // digest): secrets cross only such a session.
    void PinCertificate()
    {
        korutest::MakeCertificate(serverDir, "server");
        std::string certificate = serverDir.file("server.pem");
        serverArgs = {"--tls", certificate, serverDir.file("server.key")};
        dir.write("KORU Resources/koru.crt", ombrix::test::ReadFile(certificate));
        pinning = {{"header.policyServer.secure", "1"},
                   {"header.policyServer.certHash",
                    ombrix::test::RunTool("openssl dgst -sha1 -binary " + certificate +
                                          " | openssl base64 -A")}};
    }
    // extra: more entries of the policy file, replacing those of the same name.
    void Load(int port, const std::string &instance = "i-1", const Entries &extra = {})
    {
        Entries policy = {{"header.support.mvmtid", "m-1"},
                          {"header.policyServer.hostname", "localhost"},
                          {"header.policyServer.port", std::to_string(port)},
                          {"header.policyServer.useServer", "1"},
                          {"metadata.packageid", "p-1"},
                          {"metadata.instanceid", instance},
                          {"policySet.version", "3"},
                          {"policySet.updateFrequency", "30"}};
        for (const Entries *more : {(const Entries *)&pinning, &extra}) {
            for (const auto &[name, value] : *more) {
                policy[name] = value;
            }
        }
        MakeVM(policy);
        state->isServerManaged = 1;
    }
    std::vector<std::string> Methods()
    {
        std::vector<std::string> out;
        for (const std::string &path : server->Requests()) {
            std::string name = path.substr(path.rfind('.', path.size() - 5) + 1);
            out.push_back(name.substr(0, name.size() - 4));
        }
        return out;
    }
    bool Sent(const std::string &method, const std::string &text)
    {
        for (const std::string &path : server->Requests()) {
            if (path.find(method) != std::string::npos &&
                ombrix::test::ReadFile(path).find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // What instance i-1 hands out and accepts; set before SetUp.
    std::string instanceKey;
    std::string instancePassword;
    std::vector<std::string> serverArgs;
    bool pinned = false;  // set before SetUp: see PinCertificate
    Entries pinning;
    ombrix::test::TempDir serverDir;
    std::unique_ptr<KoruServer> server;
};

}  // namespace policytest
