// The stand-in management server as a child of the test, with its certificates, its
// recorded requests and its control file.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testSupport.h"

namespace korutest {

using ombrix::test::RunTool;
using ombrix::test::RunToolLine;
using ombrix::test::TempDir;

// A self-signed certificate for "localhost" with its key: dir/name.pem, dir/name.key.
inline void MakeCertificate(const TempDir &dir, const std::string &name,
                            const std::string &san = "DNS:localhost")
{
    // The -nodes option leaves the key unencrypted, so the server can load it without a prompt.
    // Clients that verify the host name compare it with san.
    RunTool("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
            " -subj /CN=localhost -addext subjectAltName=" + san + " -keyout " +
            dir.file(name + ".key") + " -out " + dir.file(name + ".pem") + " 2>/dev/null");
}

// The SHA-1 digest of a file as openssl computes it.
inline std::string Sha1Of(const std::string &path)
{
    // The -binary option yields the 20 raw bytes, not hex text. They may include NUL, so callers
    // pass data() with a length. The digest covers the file as stored, PEM text included, and so
    // differs from the certificate's own fingerprint.
    return RunTool("openssl dgst -sha1 -binary " + path);
}

// Pieces of the stand-in's fixture: struct members, and the server's description of itself.
inline std::string Member(const std::string &name, const std::string &value)
{
    // The value is inserted as it is; a caller has to escape ampersands and angle brackets itself.
    return "<member><name>" + name + "</name><value><string>" + value +
           "</string></value></member>";
}

inline std::string IntMember(const std::string &name, int value)
{
    return "<member><name>" + name + "</name><value><int>" + std::to_string(value) +
           "</int></value></member>";
}

inline std::string ServerInfo(bool ldapEnabled = false, const std::string &baseDn = "",
                              bool pwdChangeCapable = false)
{
    // The bool arguments become 1 or 0 through the int parameter of IntMember.
    return "<serverInfo><value><struct><member><name>ldap</name><value><struct>" +
           IntMember("pwdChangeCapable", pwdChangeCapable) + IntMember("enabled", ldapEnabled) +
           IntMember("secure", 0) + Member("base_dn", baseDn) + "</struct></value></member>" +
           IntMember("protocol", 10) + "</struct></value></serverInfo>";
}

// Owns one server process: the constructor prepares the files and starts it, the destructor stops
// it. The TempDir must outlive the object, because requests and control lines pass through files
// in it. Copying is deleted, since two owners would signal and reap the same process.
class KoruServer {
public:
    // args: more options of the server (--tls, --client-ca, --max-tls ...).
    KoruServer(const TempDir &dir, const std::string &fixtureXml,
               std::vector<std::string> args = {})
        : record_(dir.file("requests")), control_(dir.file("control"))
    {
        RunTool("mkdir -p " + record_);
        dir.write("control", "");
        std::vector<std::string> argv = {KORU_SERVER_PEER, "--record", record_, "--control",
                                         control_, "--dump", dir.file("dump.xml")};
        if (!fixtureXml.empty()) {
            argv.push_back("--fixture");
            argv.push_back(dir.write("fixture.xml", fixtureXml));
        }
        argv.insert(argv.end(), args.begin(), args.end());
        Start(argv, dir.file("server.err"));
    }
    ~KoruServer()
    {
        // The guard matters: pid_ is -1 before the start and after a failed fork, and kill(-1)
        // would signal every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, NULL, 0);
        }
    }
    KoruServer(const KoruServer &) = delete;
    KoruServer &operator=(const KoruServer &) = delete;

    int port() const { return port_; }
    // Replaces the control lines ("METHOD MODE [N]").
    void Control(const std::string &lines) const
    {
        FILE *f = fopen(control_.c_str(), "w");
        fputs(lines.c_str(), f);
        fclose(f);
    }
    // The recorded request bodies' paths, oldest first.
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> out;
        DIR *d = opendir(record_.c_str());
        for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
            if (e->d_name[0] != '.') {
                out.push_back(record_ + "/" + e->d_name);
            }
        }
        if (d != NULL) {
            closedir(d);
        }
        // readdir gives no order. Sorting by name is sorting by age as long as the sequence
        // numbers have equal width.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The recorded requests' method names, oldest first (a record is named
    // "<sequence>-<method>.xml").
    std::vector<std::string> Methods() const
    {
        std::vector<std::string> out;
        for (const std::string &path : Requests()) {
            // Skips the slash, four sequence digits and the dash: "/0007-KoruInfo.xml" leaves
            // "KoruInfo.xml", and the next line cuts the four characters of ".xml".
            std::string name = path.substr(path.rfind('/') + 6);
            out.push_back(name.substr(0, name.size() - 4));
        }
        return out;
    }
    size_t CountOf(const std::string &method) const
    {
        std::vector<std::string> all = Methods();
        return (size_t)std::count(all.begin(), all.end(), method);
    }
    std::string LastRequest() const
    {
        std::vector<std::string> all = Requests();
        return all.empty() ? "" : ombrix::test::ReadFile(all.back());
    }

private:
    std::string record_, control_;
    pid_t pid_ = -1;
    int port_ = 0;

    // Kept apart from the constructor because ASSERT macros return from the enclosing function,
    // which has to be void. A failure ends this method only; the object then still exists, with
    // port 0 if none was read.
    void Start(const std::vector<std::string> &argv, const std::string &errFile)
    {
        int out[2];
        ASSERT_EQ(0, pipe(out));
        pid_ = fork();
        if (pid_ == 0) {
            // Kills the server if the test dies without running destructors; the setting survives
            // execv.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char *> args;
            for (const std::string &a : argv) {
                args.push_back(const_cast<char *>(a.c_str()));
            }
            args.push_back(NULL);
            execv(args[0], args.data());
            // _exit skips the exit handlers and stdio buffers copied from the parent, which must
            // not run or be written twice.
            _exit(127);
        }
        // The parent has to drop its write end, or a child that dies early would never produce end
        // of file and the read below would hang.
        close(out[1]);
        FILE *f = fdopen(out[0], "r");
        // Blocks until the child prints its port, which doubles as the signal that it has started.
        ASSERT_EQ(1, fscanf(f, "%d", &port_)) << "the stand-in did not start";
        fclose(f);
    }
};

}  // namespace korutest
