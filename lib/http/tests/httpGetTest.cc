/*
 * Runs whole downloads against servers on the local machine and checks three things: the bytes
 * that arrive, the error code and the text of the log. Python's file server stands for ordinary
 * use, while ScriptedServer sends exact replies and records the requests it gets, so both
 * directions can be compared. Most tests start error at -1, which is no HttpError value, to see
 * whether the client sets it. Where one test makes several transfers, the log is cleared before a
 * check that must not match an earlier message.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <time.h>

#include <random>
#include <string>
#include <thread>

#include "http.h"
#include "httpInt.h"
#include "httpTestFixture.h"
#include "httpTestPeers.h"

using httptest::ChildServer;
using httptest::Reply;
using httptest::ScriptedServer;
using ombrix::test::ScopedEnv;

namespace {

// Bytes of every value, NUL bytes and a CR LF CR LF sequence among them.
std::string BinaryBody(size_t size)
{
    // Seeding with the size makes the bytes the same in each run, so a failure can be repeated.
    std::mt19937 rng(size);
    std::string body(size, '\0');
    for (auto &c : body) {
        c = (char)(rng() & 0xFF);
    }
    // The explicit length 6 is needed because the text starts with a NUL, where a plain C string
    // would end. For 100000 bytes the sequence lands at 50000 to 50005, and the size stays the
    // same.
    body.replace(size / 2, 6, std::string("\0\r\n\r\n\0", 6));
    return body;
}

std::string Response(const std::string &head, const std::string &body = "")
{
    // head comes without its last line end; the blank line that ends the headers is added here.
    // Tests that need broken headers write their replies out in full.
    return head + "\r\n\r\n" + body;
}

// In the log the URL, ": " and the reason follow this prefix.
const char kFailed[] = "Http_GetData: failed to get data for url ";

class HttpGetTest : public HttpTest {
protected:
    void SetUp() override
    {
        HttpTest::SetUp();
        www_ = home_.dir().file("www");
        home_.dir().write("www/blob.bin", blob_);
        home_.dir().write("www/dir/index.html", "index");
    }

    // python3's http.server over the www folder.
    std::unique_ptr<ChildServer> StartPython() { return httptest::StartPythonServer(www_); }

    std::string www_;
    // 307217 bytes, which is not a multiple of 1024, so a download in blocks of such a size ends
    // with a partial one.
    std::string blob_ = BinaryBody(300 * 1024 + 17);
};

}  // namespace

TEST_F(HttpGetTest, DirectDownloadFromPythonServerIsByteExact)
{
    auto server = StartPython();
    std::string base = "http://127.0.0.1:" + std::to_string(server->port());
    std::string body;
    int error = -1;
    ASSERT_TRUE(Fetch(base + "/blob.bin", &body, &error)) << log_.text();
    // The untouched -1 shows that a success leaves *error alone.
    EXPECT_EQ(error, -1);
    EXPECT_EQ(body.size(), blob_.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing the binary bodies, as EXPECT_EQ
    // would.
    EXPECT_TRUE(body == blob_);

    // The server redirects a folder without its slash.
    ASSERT_TRUE(Fetch(base + "/dir", &body, &error)) << log_.text();
    EXPECT_EQ(body, "index");

    // curl fetches the same bytes.
    std::string curlCopy = home_.dir().file("curl.bin");
    // Needs curl on the PATH; a result of 0 means that it ran and succeeded.
    ASSERT_EQ(system(("curl -s -o '" + curlCopy + "' " + base + "/blob.bin").c_str()), 0);
    EXPECT_TRUE(ombrix::test::ReadFile(curlCopy) == blob_);
}

TEST_F(HttpGetTest, NotFoundAndRefused)
{
    auto server = StartPython();
    std::string body;
    int error = -1;
    std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/missing";
    EXPECT_FALSE(Fetch(url, &body, &error));
    // A server that answers with 404 was reached, so the code differs from the HTTP_ERR_CONNECT of
    // the cases below, where no connection comes about.
    EXPECT_EQ(error, HTTP_ERR_FILE_NOT_FOUND);
    EXPECT_NE(log_.text().find("HttpParseResponse: failed to check response HTTP/1.0 404"),
              std::string::npos)
        << log_.text();
    EXPECT_NE(log_.text().find(kFailed + url + ": bad HTTP response 404 "), std::string::npos)
        << log_.text();

    log_.clear();
    httptest::RefusingPort refusing;
    url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
    EXPECT_FALSE(Fetch(url, &body, &error));
    EXPECT_EQ(error, HTTP_ERR_CONNECT);
    EXPECT_NE(log_.text().find(kFailed + url + ": error in connect(): Connection refused"),
              std::string::npos)
        << log_.text();

    log_.clear();
    // The top-level name "invalid" is reserved and never resolves, so this fails at the name
    // lookup.
    EXPECT_FALSE(Fetch("http://no-such-host.invalid/", &body, &error));
    EXPECT_EQ(error, HTTP_ERR_CONNECT);
    // With neither an http scheme nor an explicit port, the strict parse finds no port and
    // HttpUtilGetTarget fails before any connection is tried.
    EXPECT_FALSE(Fetch("ftp://127.0.0.1/", &body, &error));
    EXPECT_EQ(error, HTTP_ERR_CONNECT);
    EXPECT_NE(log_.text().find("can't create request"), std::string::npos) << log_.text();
}

TEST_F(HttpGetTest, RequestIsExactOriginFormWithHost)
{
    ScriptedServer server({{Response("HTTP/1.0 200 OK", "ok")}});
    std::string body;
    int error = -1;
    // The two high bytes are one UTF-8 letter, and each is escaped by itself. '?', '=' and '/'
    // must come through as they are.
    ASSERT_TRUE(Fetch(server.url("/a b/\xc3\xa9?q=1"), &body, &error)) << log_.text();
    EXPECT_EQ(body, "ok");
    ASSERT_EQ(server.requests().size(), 1u);
    // No stray NUL after the request, the space and the high bytes escaped.
    EXPECT_EQ(server.requests()[0], "GET /a%20b/%c3%a9?q=1 HTTP/1.0\r\nHost: 127.0.0.1:" +
                                        std::to_string(server.port()) + "\r\n\r\n");
}

TEST_F(HttpGetTest, BadResponsesFailWithFileNotFound)
{
    // Each reply is sent as it stands, and reason is a part of the message the log must then hold.
    // The empty reply belongs here too: the connection opened, so it counts as a failed response.
    // In the Content-Length case "short" brings 5 of the 10 bytes announced.
    struct {
        std::string reply;
        const char *reason;
    } cases[] = {
        {"garbage", "can't find ' '"},
        {"HTTP/1.0 abc def\r\n\r\nbody", "malformed status line 'HTTP/1.0 abc def'"},
        {"ICY 200 OK\r\n\r\nbody", "malformed status line"},
        {"HTTP/1.0 2000 OK\r\n\r\nbody", "malformed status line"},
        {"HTTP/1.0 503 Busy\r\n\r\n", "server error: 503"},
        {"HTTP/1.0 403 No\r\n\r\n", "client error: 403"},
        {"HTTP/1.0 200 OK", "unable to find \\r\\n in headers"},
        {"HTTP/1.0 200 OK\r\nServer: x\r\n", "couldn't find end to headers"},
        {"HTTP/1.0 302 Found\r\nServer: x\r\n\r\n", "redirect without a Location header"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nshort", "after 5 of 10 body bytes"},
        {"", "can't find ' '"},
    };
    for (const auto &c : cases) {
        ScriptedServer server({{c.reply}});
        log_.clear();
        std::string body;
        int error = -1;
        EXPECT_FALSE(Fetch(server.url(), &body, &error)) << c.reply;
        EXPECT_EQ(error, HTTP_ERR_FILE_NOT_FOUND) << c.reply;
        EXPECT_NE(log_.text().find(kFailed), std::string::npos) << log_.text();
        EXPECT_NE(log_.text().find(c.reason), std::string::npos) << c.reply << "\n" << log_.text();
    }
}

TEST_F(HttpGetTest, EndOfStreamBeforeHeadersEndIsWarned)
{
    // The header line is complete but the blank line after it never comes before the server
    // closes.
    ScriptedServer server({{"HTTP/1.0 200 OK\r\nServer: x\r\n"}});
    std::string body;
    int error = -1;
    EXPECT_FALSE(Fetch(server.url(), &body, &error));
    EXPECT_NE(log_.text().find("Http_GetData: reached eof before headers end \\r\\n\\r\\n\n"),
              std::string::npos)
        << log_.text();
}

TEST_F(HttpGetTest, BodyIsCutAtContentLengthAndKeptWholeWithoutIt)
{
    std::string body;
    int error = -1;
    {
        // The upper-case name shows that the client finds the header in any case. Of the 9 body
        // bytes sent only the first 4 may reach the file.
        ScriptedServer server({{Response("HTTP/1.0 200 OK\r\nCONTENT-LENGTH: 4", "abcdEXTRA")}});
        ASSERT_TRUE(Fetch(server.url(), &body, &error)) << log_.text();
        EXPECT_EQ(body, "abcd");
    }
    // Without a length the body runs until the server closes. This one holds a blank line of its
    // own in the middle, so the headers must be split off at the first one.
    std::string big = BinaryBody(100000);
    ScriptedServer server({{Response("HTTP/1.0 200 OK", big)}});
    ASSERT_TRUE(Fetch(server.url(), &body, &error)) << log_.text();
    EXPECT_TRUE(body == big);
}

TEST_F(HttpGetTest, RedirectsAreFollowedAndBounded)
{
    // Both absolute cases below land on this server, so its one reply has to serve more than one
    // request.
    ScriptedServer target({{Response("HTTP/1.0 200 OK", "landed")}});
    struct {
        const char *location;
        std::string expectedRequest;
    } cases[] = {
        {"location: TARGET/x", "GET /x HTTP/1.0"},
        {"LOCATION:TARGET/y", "GET /y HTTP/1.0"},
        {"Location:  /abs?q", "GET /abs?q HTTP/1.0"},
        {"Location: rel", "GET /dir/rel HTTP/1.0"},
    };
    for (const auto &c : cases) {
        std::string location = c.location;
        size_t at = location.find("TARGET");
        if (at != std::string::npos) {
            location.replace(at, 6, target.url(""));
        }
        // The second reply is used only by the relative cases, which come back to the same server;
        // the absolute ones go on to target.
        std::vector<Reply> replies = {{Response("HTTP/1.0 301 Moved\r\n" + location)},
                                      {Response("HTTP/1.0 200 OK", "landed")}};
        ScriptedServer server(replies);
        std::string body;
        int error = -1;
        ASSERT_TRUE(Fetch(server.url("/dir/page"), &body, &error)) << c.location << log_.text();
        EXPECT_EQ(body, "landed");
        // The last request is the one made after the redirect. target gathers requests over
        // several cases, so back() is the one of this case. "rel" resolves against the folder of
        // "/dir/page", giving "/dir/rel".
        auto requests = at != std::string::npos ? target.requests() : server.requests();
        EXPECT_EQ(requests.back().substr(0, requests.back().find("\r\n")), c.expectedRequest);
    }

    // A redirect to itself ends after the bound.
    ScriptedServer loop({{Response("HTTP/1.0 302 Again\r\nLocation: /loop")}});
    log_.clear();
    std::string body;
    int error = -1;
    EXPECT_FALSE(Fetch(loop.url("/loop"), &body, &error));
    EXPECT_EQ(error, HTTP_ERR_FILE_NOT_FOUND);
    // The first request plus 10 followed redirects make 11; the eleventh redirect is refused
    // without another request.
    EXPECT_EQ(loop.requests().size(), (size_t)HTTP_MAX_REDIRECTS + 1);
    EXPECT_NE(log_.text().find("more than 10 redirects"), std::string::npos) << log_.text();
}

TEST_F(HttpGetTest, StalledServerTimesOut)
{
    // Must be set before the transfer starts, as it replaces the normal limit for a stalled read.
    httpIoTimeoutSec = 0.3;
    Reply stall;
    stall.stall = true;
    ScriptedServer server({stall});
    std::string body;
    int error = -1;
    EXPECT_FALSE(Fetch(server.url(), &body, &error));
    EXPECT_EQ(error, HTTP_ERR_FILE_NOT_FOUND);
    EXPECT_NE(log_.text().find("reading the response timed out after 0.3 seconds"),
              std::string::npos)
        << log_.text();
}

// A cancel from another thread ends a transfer that waits on a silent server at once, long
// before the time-out; one cancelled before it starts opens no connection at all.
TEST_F(HttpGetTest, ACancelEndsTheTransferAtOnce)
{
    for (bool beforeTheStart : {false, true}) {
        SCOPED_TRACE(beforeTheStart);
        Reply stall;
        stall.stall = true;
        ScriptedServer server({stall});
        HttpCancel *cancel = Http_NewCancel();
        std::string path = home_.dir().file("download");
        FILE *file = fopen(path.c_str(), "w+");
        ASSERT_NE(file, nullptr);
        int error = -1;
        // Starts as TRUE so that the check below passes only if the transfer really reported a
        // failure.
        Bool ok = TRUE;
        if (beforeTheStart) {
            Http_Cancel(cancel);
            ok = Http_GetDataCancellable(server.url().c_str(), file, &error, cancel);
        } else {
            std::thread transfer(
                [&] { ok = Http_GetDataCancellable(server.url().c_str(), file, &error, cancel); });
            // Once the request is recorded the connection is open and the client has sent its
            // text, so the cancel strikes while it reads and not while it connects.
            while (server.requests().empty()) {  // the client now waits for the answer
                sched_yield();
            }
            Http_Cancel(cancel);
            // The thread writes ok and error through references and uses file and cancel, so it
            // must have ended before those are read, closed or freed.
            transfer.join();
        }
        fclose(file);
        Http_FreeCancel(cancel);
        EXPECT_FALSE(ok);
        // The code tells how far the transfer got: cancelled beforehand, it never connects;
        // cancelled while waiting, it fails on the response.
        EXPECT_EQ(beforeTheStart ? HTTP_ERR_CONNECT : HTTP_ERR_FILE_NOT_FOUND, error);
        EXPECT_EQ(beforeTheStart ? 0u : 1u, server.requests().size());
    }
}
