// The repository peer (peers/repo) on a loopback port, serving a folder with scripted faults,
// over HTTP or over HTTPS with a certificate signed by a test CA.
#pragma once

#include <memory>
#include <string>

#include "netTestSupport.h"

namespace cdstest {

// The folder of the source tree that holds peers/, found above the test program.
std::string SourceRoot();

class RepoPeer {
public:
    // cert: the server certificate for HTTPS, or NULL for HTTP.
    explicit RepoPeer(const ombrix::test::TestCert *cert = NULL);
    // Whether the peer listens; when it does not, the constructor has failed the test.
    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    // "<scheme>://127.0.0.1:<port><path>"
    std::string Url(const std::string &path) const;
    std::string Put(const std::string &name, const std::string &content) const;
    // The faults, as the JSON object the peer reads.
    void SetFaults(const std::string &json) const;
    const std::string &root() const { return root_.path(); }

private:
    ombrix::test::TempDir root_;
    ombrix::test::TempDir state_;
    bool https_;
    std::unique_ptr<ombrix::test::Child> child_;
    int port_ = 0;
};

// A test CA, a server certificate of it for 127.0.0.1, one for another name, and an
// unrelated CA.
struct RepoCerts {
    RepoCerts();
    ombrix::test::TestCert ca;
    ombrix::test::TestCert server;
    ombrix::test::TestCert otherName;
    ombrix::test::TestCert otherCa;
};

}  // namespace cdstest
