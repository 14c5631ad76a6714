// A sandboxed host root for the network library: its configuration folder, log folder and
// database file, with the library unloaded again after each test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testSupport.h"
#include "vnetlibInt.h"

namespace vnltest {

using ombrix::test::ReadFile;
using ombrix::test::SandboxHome;

class VnetlibTest : public ::testing::Test {
protected:
    VnetlibTest()
    {
        Mkdirs("/Library/Application Support/Ombrix Halvar");
        Mkdirs("/var/log");
        Mkdirs("/var/db/ombrix");
        Mkdirs("/dev");
    }

    ~VnetlibTest() override
    {
        while (vnlContext.usageCount > 0) {
            VNL_Unload();
        }
        VNLNetCfgUnload(NULL, FALSE);
        if (vnlContext.log != NULL) {
            fclose(vnlContext.log);
            vnlContext.log = NULL;
        }
        vnlContext.vnlLogLevel = VNL_DEFAULT_LOG_LEVEL;
        vnlDefaultBridgeVnet = VNL_DEFAULT_BRIDGE_UNREAD;
        VNLResetSubnetPools();
    }

    std::string Host(const std::string &macPath) const { return home_.path() + macPath; }
    std::string ConfigDir() const { return Host("/Library/Application Support/Ombrix Halvar"); }
    std::string DbPath() const { return ConfigDir() + "/networking"; }

    void Mkdirs(const std::string &macPath) { std::filesystem::create_directories(Host(macPath)); }

    std::string WriteDb(const std::string &contents) { return Write(DbPath(), contents); }

    static std::string Write(const std::string &path, const std::string &contents)
    {
        FILE *f = fopen(path.c_str(), "w");
        fwrite(contents.data(), 1, contents.size(), f);
        fclose(f);
        return path;
    }

    // Opens the library log with every type switched on, as VNL_Load would.
    void OpenLog(uint32 mask = VNL_MAX_LOG_LEVEL)
    {
        vnlContext.log = fopen(Host("/var/log/vnetlib").c_str(), "ab+");
        vnlContext.vnlLogLevel = mask;
    }

    std::string LogText() const
    {
        if (vnlContext.log != NULL) {
            fflush(vnlContext.log);
        }
        return ReadFile(home_.path() + "/var/log/vnetlib");
    }

    // Loads the library on a database of the given records, logging every type.
    void Load(const std::string &records = "")
    {
        WriteDb("VERSION=1,0\nanswer VNL_LOGLEVEL 0x7f\n" + records);
        ASSERT_TRUE(VNL_Load());
    }

    static std::string Answer(VNLNetworkConfigurationDB *db, const char *key)
    {
        const char *value = NULL;
        return VNLNetCfgGetAnswerString(db, key, &value) ? value : "(absent)";
    }

    // The pid file of a network's service daemon.
    static std::string PidFile(int vnet, ServiceName service)
    {
        char *path = NULL;
        EXPECT_TRUE(VNLGetPidFilename(vnet, service, &path, NULL));
        std::string result = path == NULL ? "" : path;
        free(path);
        return result;
    }

    SandboxHome home_;
};

}  // namespace vnltest
