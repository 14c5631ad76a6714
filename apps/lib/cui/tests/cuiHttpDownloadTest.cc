// The HTTP download command against the repository peer: the body at the path and no
// temporary file left, the error codes and texts, the size bound, a thread that cannot start.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "../../../../lib/cdsClient/tests/cdsRepoPeer.h"
#include "config.h"
#include "cuiHostFixture.h"
#include "cuiHttpDownload.h"
#include "utilSafeTmp.h"

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> Entries(const std::string &dir)
{
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
        if (e->d_name[0] != '.') {
            names.insert(e->d_name);
        }
    }
    if (d != NULL) {
        closedir(d);
    }
    return names;
}

// The command's temporary files ("ombrix" and a number) in the folder where it makes them.
// The folder is found once per process: a process that ran other tests first may share it
// with other programs.
std::set<std::string> TempFiles()
{
    Unicode dir = Util_GetSafeTmpDir(TRUE);
    std::set<std::string> names;
    for (const std::string &name : Entries(dir)) {
        if (name.rfind("ombrix", 0) == 0) {
            names.insert(name);
        }
    }
    free(dir);
    return names;
}

// The files of after that before lacks.
std::vector<std::string> Added(const std::set<std::string> &before,
                               const std::set<std::string> &after)
{
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    return added;
}

CFThreadsID FailingCreate(std::function<void()>, std::function<void()>)
{
    errno = EAGAIN;
    return 0;
}

class HttpDownloadTest : public CuiHostTest {
protected:
    void SetUp() override
    {
        CuiHostTest::SetUp();
        setenv("TMPDIR", tmp.path().c_str(), 1);
        ASSERT_TRUE(peer.started());
    }
    void TearDown() override
    {
        unsetenv("TMPDIR");
        cui::HttpDownloadSetThreadCreate(nullptr);
        CuiHostTest::TearDown();
    }
    // Runs one download to its end; the outcome as "done" or "abort <code-free text>".
    std::string Download(const std::string &url, const std::string &path)
    {
        std::vector<std::string> outcomes;
        cui::HttpDownload(
            url.c_str(), path.c_str(),
            [&](bool cancelled, const cui::Error &e) {
                outcomes.push_back(std::string(cancelled ? "cancelled " : "abort ") + e.what());
            },
            [&] { outcomes.push_back("done"); });
        EXPECT_TRUE(RunUntil([&] { return !outcomes.empty(); }));
        EXPECT_EQ(1u, outcomes.size());
        return outcomes.empty() ? "" : outcomes[0];
    }

    ombrix::test::TempDir tmp;
    ombrix::test::TempDir out;
    cdstest::RepoPeer peer;
};

TEST_F(HttpDownloadTest, OutcomesOfOneUrl)
{
    peer.Put("body.txt", "the body\n");
    peer.Put("big.bin", std::string(1100 * 1024, 'x'));
    cui::HttpDownloadSetMaxBytes(1 << 20);
    struct Case {
        std::string url;
        std::string outcome;
        std::string body;  // at the path afterwards, "-" for no file
    } cases[] = {
        {peer.Url("/body.txt"), "done", "the body\n"},
        {peer.Url("/missing.txt"),
         "abort Error downloading from URL \"" + peer.Url("/missing.txt") +
             "\": Error writing output file.\n",
         "-"},
        {peer.Url("/big.bin"),
         "abort Error downloading from URL \"" + peer.Url("/big.bin") +
             "\": Error writing output file.\n",
         "-"},
        {"http://127.0.0.1:1/none",
         "abort Error downloading from URL \"http://127.0.0.1:1/none\": Unable to connect.\n", "-"},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string path = out.file("f" + std::to_string(n++));
        std::set<std::string> before = TempFiles();
        EXPECT_EQ(c.outcome, Download(c.url, path)) << c.url;
        EXPECT_EQ(c.body, access(path.c_str(), F_OK) == 0 ? ReadFile(path) : "-") << c.url;
        EXPECT_EQ(std::vector<std::string>{}, Added(before, TempFiles()))
            << "no temporary file is left: " << c.url;
    }
    cui::HttpDownloadSetMaxBytes(0);
}

TEST_F(HttpDownloadTest, MoveThatFailsIsAFileError)
{
    peer.Put("body.txt", "the body\n");
    std::string url = peer.Url("/body.txt");
    std::set<std::string> before = TempFiles();
    EXPECT_EQ("abort Error downloading from URL \"" + url + "\": Error writing output file.\n",
              Download(url, out.file("no/such/dir/f")));
    EXPECT_EQ(std::vector<std::string>{}, Added(before, TempFiles()));
}

// A server that takes the connection and never answers: the process's exit does not wait for
// the client's time-out, it ends the download, which fails, and joins its thread.
TEST_F(HttpDownloadTest, ExitEndsADownloadFromAServerThatNeverAnswers)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ASSERT_EQ(0, bind(listener, (struct sockaddr *)&addr, sizeof addr));
    ASSERT_EQ(0, listen(listener, 4));
    ASSERT_EQ(0, getsockname(listener, (struct sockaddr *)&addr, &size));
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
    std::vector<std::string> outcomes;
    cui::HttpDownload(
        url.c_str(), out.file("f").c_str(),
        [&](bool cancelled, const cui::Error &e) {
            outcomes.push_back(std::string(cancelled ? "cancelled " : "abort ") + e.what());
        },
        [&] { outcomes.push_back("done"); });
    // The request is sent once the connection is taken: then the client waits for the answer.
    int taken = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    ASSERT_GE(taken, 0);
    char request[4];
    ASSERT_EQ(4, recv(taken, request, sizeof request, MSG_WAITALL));
    CFThreads_StopAll();
    ASSERT_TRUE(RunUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"abort Error downloading from URL \"" + url +
                                       "\": Error writing output file.\n"},
              outcomes);
    EXPECT_EQ(-1, access(out.file("f").c_str(), F_OK));
    close(taken);
    close(listener);
}

TEST_F(HttpDownloadTest, ThreadThatCannotStartAbortsAtOnce)
{
    cui::HttpDownloadSetThreadCreate(FailingCreate);
    std::vector<std::string> outcomes;
    cui::HttpDownload(
        peer.Url("/x").c_str(), out.file("f").c_str(),
        [&](bool cancelled, const cui::Error &e) {
            outcomes.push_back(std::string(cancelled ? "cancelled " : "abort ") + e.what());
        },
        [&] { outcomes.push_back("done"); });
    EXPECT_EQ(std::vector<std::string>{"abort Unable to create worker thread. (" +
                                       std::to_string(EAGAIN) + ")"},
              outcomes);
    AwaitLoopPasses(20);
    EXPECT_EQ(1u, outcomes.size()) << "nothing follows";
}

}  // namespace
