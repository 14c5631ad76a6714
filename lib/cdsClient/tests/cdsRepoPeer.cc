/*
 * Runs the Python repository server as a child process and makes the certificates for it. The
 * constructor starts the script below SourceRoot and reads the port from the child's output; Url
 * depends on that port. Put and SetFaults need no message to the child, as they only write into
 * the folders named on its command line.
 */
#include "cdsRepoPeer.h"

#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cdsTestClient.h"

namespace cdstest {

using namespace ombrix::test;

std::string SourceRoot()
{
    // Starts from the program's own location, so the tests can be run from any working directory.
    std::filesystem::path dir = std::filesystem::canonical("/proc/self/exe").parent_path();
    while (!dir.empty() && dir != dir.root_path()) {
        if (std::filesystem::exists(dir / "peers/repo/cdsRepoServer.py")) {
            return dir.string();
        }
        dir = dir.parent_path();
    }
    ADD_FAILURE() << "peers/repo not found above the test program";
    return ".";
}

RepoPeer::RepoPeer(const TestCert *cert) : https_(cert != NULL)
{
    std::vector<std::string> argv = {"python3",  SourceRoot() + "/peers/repo/cdsRepoServer.py",
                                     "--root",   root_.path(),
                                     "--faults", state_.file("faults.json")};
    if (cert != NULL) {
        argv.insert(argv.end(), {"--cert", cert->certFile, "--key", cert->keyFile});
    }
    child_ = std::make_unique<Child>(argv);
    bool answered = child_->WaitFor("\n", 20000);
    if (!answered || sscanf(child_->output().c_str(), "PORT %d", &port_) != 1 || port_ <= 0) {
        // Port 0 marks a peer that did not start, which is what started() tests.
        port_ = 0;
        ADD_FAILURE() << "the repository peer did not start ("
                      << (answered          ? "no port"
                          : child_->ended() ? "it ended"
                                            : "nothing in 20 s")
                      << "): " << child_->output();
    }
}

std::string RepoPeer::Url(const std::string &path) const
{
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string RepoPeer::Put(const std::string &name, const std::string &content) const
{
    return root_.write(name, content);
}

void RepoPeer::SetFaults(const std::string &json) const
{
    // Written under another name and then renamed within the same folder, so the peer finds either
    // the old faults or the new ones, never half a file.
    std::string tmp = state_.write("faults.tmp", json);
    rename(tmp.c_str(), state_.file("faults.json").c_str());
}

RepoCerts::RepoCerts()
    : ca("Ombrix Test CA"),
      server("127.0.0.1", ca, "subjectAltName=IP:127.0.0.1,DNS:localhost"),
      otherName("other.server.example", ca, "subjectAltName=DNS:other.server.example"),
      otherCa("Unrelated CA")
{
}

}  // namespace cdstest
