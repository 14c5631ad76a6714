// A VM managed by the host services and run by the VM process stand-in (peers/rux) with the
// test's switches; the VM's tree is at vmRoot and the stand-in logs to logPath.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "base64.h"
#include "cuiHostFixture.h"

// The Base64 text of bytes, as guest messages carry them.
inline std::string Base64(const std::string &bytes)
{
    char *text = nullptr;
    EXPECT_TRUE(
        Base64_EasyEncode(reinterpret_cast<const uint8 *>(bytes.data()), bytes.size(), &text));
    std::string result(text);
    free(text);
    return result;
}

class CuiRunningVMTest : public CuiHostModelTest {
protected:
    void ManageVM(const std::vector<std::string> &switches, const std::string &cfgLines = "")
    {
        cfgPath = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n" + cfgLines);
        logPath = home.path() + "/vms/vm1/ombrix.log";
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        ASSERT_EQ(DUDO_S_OK, SetVMSwitches(cfgPath, switches));
    }
    void PowerOn()
    {
        std::string cmd = Command(vmRoot, "powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    }
    bool Logged(const std::string &line) { return FileHasLine(logPath, line); }
    bool LoggedStart(const std::string &start)
    {
        for (const std::string &line : ReadLines(logPath)) {
            if (line.compare(0, start.size(), start) == 0) {
                return true;
            }
        }
        return false;
    }

    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    std::string cfgPath;
    std::string vmRoot;
    std::string logPath;
};
