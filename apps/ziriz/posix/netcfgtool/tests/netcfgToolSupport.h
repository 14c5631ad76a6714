// Runs the built tool below a sandboxed host root and captures what it prints.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testSupport.h"

namespace netcfgtest {

struct ToolRun {
    int status = -1;  // the exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// Runs the tool with args; extraEnv entries are "NAME=value". Every child that ends while
// the tool runs is reaped, so daemons detached below this process never linger as zombies.
// program: another copy of the tool. whileRunning, when given, is called with the tool's
// process id every time the run is looked at until the tool has ended.
ToolRun RunTool(const std::vector<std::string> &args,
                const std::vector<std::string> &extraEnv = {},
                const std::string &program = NETCFGTOOL_PATH,
                const std::function<void(pid_t)> &whileRunning = nullptr);

// The value of an answer in a database or settings file, "(absent)" when it has none.
std::string Answer(const std::string &db, const std::string &key);

// Runs fn as the first process of fresh network, mount and PID namespaces (only lo); the
// wait status, with kChildSkipped where they cannot be had.
int InNamespaces(const std::function<int()> &fn);

class ToolTest : public ::testing::Test {
protected:
    ToolTest();

    std::string Host(const std::string &macPath) const { return home_.path() + macPath; }
    std::string ConfigDir() const { return Host("/Library/Application Support/Ombrix Halvar"); }
    void Mkdirs(const std::string &macPath) { std::filesystem::create_directories(Host(macPath)); }
    static void Write(const std::string &path, const std::string &contents);
    // A ping program below the root: no address answers for the first `free` calls, every
    // later one does.
    void WritePing(int freeCalls);

    ombrix::test::SandboxHome home_;
};

}  // namespace netcfgtest
