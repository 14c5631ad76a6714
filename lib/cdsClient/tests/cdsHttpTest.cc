// The transfer engine against the repository peer, tinyproxy and curl as the reference client.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdsClientInt.h"
#include "cdsHttp.h"
#include "cdsRepoPeer.h"
#include "cdsTestClient.h"
#include "gestalt.h"
#include "systemConfiguration.h"

using namespace ombrix::test;

namespace {

struct Transfer {
    std::string name;
    std::vector<std::pair<int, int>> events;  // kind, percent
    CdsResult result = CDS_UNKNOWN_ERROR;
    long httpStatus = 0;
    bool ended = false;
    std::vector<std::string> *order = NULL;
    FILE *output = NULL;
    std::string path;
};

void Hook(CdsHttp *, CdsHttpStatus *status, int kind, int percent, void *data)
{
    Transfer *t = (Transfer *)data;
    t->events.push_back({kind, percent});
    if (kind == CDS_HTTP_STARTED && t->order != NULL) {
        t->order->push_back(t->name);
    }
    if (kind == CDS_HTTP_FINISHED || kind == CDS_HTTP_FAILED) {
        t->result = status->result;
        t->httpStatus = status->httpStatus;
        t->ended = true;
        fclose(t->output);
    }
}

class CdsHttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SCDictionaryRef none = SCDictionary_Create();
        SCDynamicStore_SetTestProxies(none);
        SCDictionary_Release(none);
        engine_ = CdsHttp_New(client_.get());
        ASSERT_NE(nullptr, engine_);
    }
    void TearDown() override
    {
        CdsHttp_Free(engine_);
        SCDynamicStore_ClearTestProxies();
        cdsClientTestLimits = {};
    }

    CdsResult Start(Transfer *t, const std::string &url, uint64 maxBytes = 0,
                    CdsResult overLimit = CDS_HTTP_ERROR)
    {
        char *path = NULL;
        t->output = CdsUtil_OpenTempFile(client_.tmpDir().c_str(), &path);
        t->path = TakeString(path);
        return CdsHttp_StartBoundedTransfer(engine_, url.c_str(), Hook, t, t->output, maxBytes,
                                            overLimit);
    }
    // Runs one transfer of url to its end.
    Transfer Fetch(const std::string &url)
    {
        Transfer t;
        EXPECT_EQ(CDS_SUCCESS, Start(&t, url));
        client_.Run([&] { return t.ended; });
        return t;
    }

    cdstest::TestClient client_;
    CdsHttp *engine_ = NULL;
};

TEST_F(CdsHttpTest, StatusesMapToResults)
{
    cdstest::RepoPeer repo;
    std::string body(300000, 'b');
    repo.Put("ok.bin", body);
    repo.SetFaults(R"({"/401": {"status": 401}, "/403": {"status": 403}, "/503": {"status": 503},
        "/418": {"status": 418}, "/moved": {"redirect": "/ok.bin"},
        "/loop": {"redirect": "/loop"}, "/toFile": {"redirect": "file:///etc/passwd"}})");
    struct Case {
        std::string path;
        CdsResult result;
        long status;
    } cases[] = {
        {"/ok.bin", CDS_SUCCESS, 200},
        {"/missing", CDS_HTTP_NOT_FOUND_ERROR, 0},
        {"/401", CDS_HTTP_UNAUTHORIZED_ERROR, 401},
        {"/403", CDS_HTTP_FORBIDDEN_ERROR, 403},
        {"/503", CDS_HTTP_SERVER_FAILURE_ERROR, 503},
        {"/418", CDS_HTTP_STATUS_ERROR, 418},
        {"/moved", CDS_SUCCESS, 200},
        {"/loop", CDS_HTTP_ERROR, 0},
        {"/toFile", CDS_HTTP_BAD_URL_ERROR, 0},
    };
    for (const Case &c : cases) {
        Transfer t = Fetch(repo.Url(c.path));
        EXPECT_EQ(c.result, t.result) << c.path;
        if (c.status != 0) {
            EXPECT_EQ(c.status, t.httpStatus) << c.path;
        }
        if (c.result == CDS_SUCCESS) {
            EXPECT_EQ(body, ReadFile(t.path)) << c.path;
            EXPECT_EQ(CDS_HTTP_STARTED, t.events.front().first);
            EXPECT_EQ(std::make_pair(CDS_HTTP_FINISHED, 100), t.events.back());
        } else {
            EXPECT_EQ(std::make_pair(CDS_HTTP_FAILED, 0), t.events.back()) << c.path;
        }
    }
    EXPECT_TRUE(client_.Logged("HTTP error 404 received!"));
    EXPECT_EQ(0u, CdsHttp_GetActiveCount(engine_));
}

TEST_F(CdsHttpTest, HttpsBodiesEqualCurlsAndBadCertificatesFail)
{
    cdstest::RepoCerts certs;
    cdstest::RepoPeer repo(&certs.server);
    cdstest::RepoPeer wrongName(&certs.otherName);
    std::string body;
    for (int i = 0; i < 100000; i++) {
        body += (char)(i % 253);
    }
    repo.Put("payload.tar", body);
    wrongName.Put("payload.tar", body);
    repo.SetFaults(R"({"/down": {"redirect": "http://127.0.0.1:1/payload.tar"}})");
    CdsHttp_SetVerifyCert(engine_, TRUE);

    CdsHttp_SetCertificateFile(engine_, certs.ca.certFile.c_str());
    Transfer ok = Fetch(repo.Url("/payload.tar"));
    EXPECT_EQ(CDS_SUCCESS, ok.result);
    std::string curlCopy = client_.tmpDir() + "/curl.out";
    RunTool("curl -s --cacert " + certs.ca.certFile + " -o " + curlCopy + " " +
            repo.Url("/payload.tar"));
    EXPECT_EQ(ReadFile(curlCopy), ReadFile(ok.path));
    EXPECT_EQ(body, ReadFile(ok.path));

    EXPECT_EQ(CDS_HTTP_BAD_URL_ERROR, Fetch(repo.Url("/down")).result);
    EXPECT_EQ(CDS_HTTP_CERTIFICATE_ERROR, Fetch(wrongName.Url("/payload.tar")).result);
    CdsHttp_SetCertificateFile(engine_, certs.otherCa.certFile.c_str());
    EXPECT_EQ(CDS_HTTP_CERTIFICATE_ERROR, Fetch(repo.Url("/payload.tar")).result);

    // Verification off spares the peer, never the host name.
    CdsHttp_SetVerifyCert(engine_, FALSE);
    EXPECT_EQ(CDS_SUCCESS, Fetch(repo.Url("/payload.tar")).result);
    EXPECT_EQ(CDS_HTTP_CERTIFICATE_ERROR, Fetch(wrongName.Url("/payload.tar")).result);
}

TEST_F(CdsHttpTest, BodiesAndStallsAreBounded)
{
    cdstest::RepoPeer repo;
    repo.Put("big.bin", std::string(200000, 'z'));
    repo.Put("slow.bin", std::string(100000, 's'));
    repo.SetFaults(R"({"/endless": {"endless_chunked": true},
                       "/slow.bin": {"stall_after": 1000}})");
    cdsClientTestLimits.indexBytes = 1 << 20;
    cdsClientTestLimits.lowSpeedTimeSec = 1;

    EXPECT_EQ(CDS_HTTP_ERROR, Fetch(repo.Url("/endless")).result);
    Transfer payload;
    Start(&payload, repo.Url("/big.bin"), 100000, CDS_COMPONENT_SIZE_ERROR);
    client_.Run([&] { return payload.ended; });
    EXPECT_EQ(CDS_COMPONENT_SIZE_ERROR, payload.result);
    EXPECT_EQ(CDS_HTTP_TIMEOUT_ERROR, Fetch(repo.Url("/slow.bin")).result);
}

TEST_F(CdsHttpTest, LimitOneRunsTransfersInTheQueuesOrder)
{
    cdstest::RepoPeer repo;
    repo.Put("f", "data");
    CdsHttp_SetMaxRunning(engine_, 1);
    std::vector<std::string> order;
    Transfer transfers[4];
    const char *names[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; i++) {
        transfers[i].name = names[i];
        transfers[i].order = &order;
        EXPECT_EQ(CDS_SUCCESS, Start(&transfers[i], repo.Url("/f")));
    }
    EXPECT_TRUE(client_.Logged("Deferring download (currently running DLs: 1/1)"));
    client_.Run([&] {
        return transfers[0].ended && transfers[1].ended && transfers[2].ended && transfers[3].ended;
    });
    EXPECT_EQ((std::vector<std::string>{"A", "B", "D", "C"}), order);
}

TEST_F(CdsHttpTest, FileUrlsCompleteWithoutASocket)
{
    std::string path = cdstest::WriteTestFile(client_.tmpDir() + "/local", "local bytes");
    Transfer t;
    EXPECT_EQ(CDS_SUCCESS, Start(&t, "file://" + path));
    client_.Run([&] { return t.ended; });
    EXPECT_EQ(CDS_SUCCESS, t.result);
    EXPECT_EQ(-1, t.httpStatus);
    EXPECT_EQ("local bytes", ReadFile(t.path));
    EXPECT_EQ(0, client_.CountContaining("proxy"));
}

Bool SelectsNamed(CdsHttp *, void *hookData, void *data)
{
    return ((Transfer *)hookData)->name == (const char *)data;
}

TEST_F(CdsHttpTest, AbortRemovesTheSelectedTransfersWithoutTheirHooks)
{
    cdstest::RepoPeer repo;
    repo.Put("f", "data");
    repo.SetFaults(R"({"/stall": {"stall_after": 0}})");
    repo.Put("stall", std::string(1000, 'x'));
    CdsHttp_SetMaxRunning(engine_, 1);
    Transfer stalled, queued, kept;
    stalled.name = "stalled";
    queued.name = "queued";
    kept.name = "kept";
    Start(&stalled, repo.Url("/stall"));
    Start(&queued, repo.Url("/f"));
    Start(&kept, repo.Url("/f"));
    client_.Run([&] { return !stalled.events.empty(); });
    EXPECT_EQ(CDS_SUCCESS, CdsHttp_AbortTransfers(engine_, SelectsNamed, (void *)"queued"));
    EXPECT_EQ(CDS_SUCCESS, CdsHttp_AbortTransfers(engine_, SelectsNamed, (void *)"stalled"));
    client_.Run([&] { return kept.ended; });
    EXPECT_EQ(CDS_SUCCESS, kept.result);
    EXPECT_FALSE(stalled.ended);
    EXPECT_TRUE(queued.events.empty());
    fclose(stalled.output);
    fclose(queued.output);
    EXPECT_EQ(nullptr, CdsHttp_FindActiveTransfer(engine_, SelectsNamed, (void *)"kept"));
}

TEST(CdsHttpUserAgent, NamesProductAndSystem)
{
    CdsVersion version = {2, 0, 1};
    EXPECT_EQ("ombrix-ombrix/2.0.1 (CDS 1.0; Mac OS X v10.6.0)",
              TakeString(CdsHttp_BuildUserAgent("ombrix", &version)));
    Gestalt_SetTestSystemVersion(0, 0, 0, FALSE);
    EXPECT_EQ("ombrix-x/2.0.1 (CDS 1.0; Mac OS (unknown))",
              TakeString(CdsHttp_BuildUserAgent("x", &version)));
    Gestalt_ResetTestSystemVersion();
}

}  // namespace
