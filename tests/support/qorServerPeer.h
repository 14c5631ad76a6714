// The managed-object server stand-in (peers/qor-server) as a child of the test: started with a
// certificate, a fixture, a control file and the credentials it lets in ("ann", "pw" until
// Login changes them), recording the requests it gets.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "netTestSupport.h"
#include "testSupport.h"

namespace ombrix::test {

class QorServer {
public:
    QorServer(const std::string &peer, const TestCert &cert,
              const std::string &fixture = "about.productLineId=serverline\nabout.version=2.5\n")
        : child_({peer, "--tls", cert.certFile, cert.keyFile, "--fixture",
                  dir_.write("fixture", fixture), "--control", dir_.write("control", ""), "--login",
                  dir_.write("login", "user=ann\npassword=pw\n"), "--record",
                  dir_.file("requests")})
    {
        child_.WaitFor("\n");
        port_ = atoi(child_.output().c_str());
    }
    int port() const { return port_; }
    // "127.0.0.1:port"
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    void Control(const std::string &lines) const { Replace("control", lines); }
    // The lines answering later logins and calls.
    void Fixture(const std::string &lines) const { Replace("fixture", lines); }
    std::string Requests() const { return ReadFile(dir_.file("requests")); }
    // The credentials later logins must carry.
    void Login(const std::string &user, const std::string &password) const
    {
        Replace("login", "user=" + user + "\npassword=" + password + "\n");
    }

private:
    // The server reads both files before every request: it sees the old lines or the new.
    void Replace(const std::string &name, const std::string &lines) const
    {
        std::filesystem::rename(dir_.write(name + ".new", lines), dir_.file(name));
    }

    TempDir dir_;
    Child child_;
    int port_ = 0;
};

}  // namespace ombrix::test
