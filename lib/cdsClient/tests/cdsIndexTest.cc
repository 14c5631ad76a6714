// The repository index chain: the two index readers, URL forming, and whole connects against
// the repository peer over HTTPS with a test CA, with failing steps and untrusted channels.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdsBulletin.h"
#include "cdsHttp.h"
#include "cdsIndex.h"
#include "cdsRepoPeer.h"
#include "cdsTestClient.h"
#include "ordinaryAccount.h"
#include "systemConfiguration.h"

using namespace ombrix::test;
using cdstest::RepoPeer;
using cdstest::TestClient;

namespace {

std::vector<std::string> FolderEntries(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    if (d != NULL) {
        closedir(d);
    }
    return names;
}

std::string Xml(const std::string &body)
{
    return "<?xml version=\"1.0\"?>\n" + body + "\n";
}

// ---- Readers ----

struct VendorCase {
    const char *name;
    const char *document;
    std::vector<std::string> codes;  // of the records read, in order
};

class VendorReader : public ::testing::TestWithParam<VendorCase> {};

TEST_P(VendorReader, ReadsTheRecordsThatHaveEveryField)
{
    TestClient client;
    std::string path = cdstest::WriteTestFile(client.tmpDir() + "/index.xml", GetParam().document);
    GList *vendors = CdsIndex_ReadVendors(client.get(), path.c_str());
    std::vector<std::string> codes;
    for (GList *l = vendors; l != NULL; l = l->next) {
        CdsVendor *vendor = (CdsVendor *)l->data;
        EXPECT_EQ(client.get(), vendor->client);
        codes.push_back(vendor->code);
    }
    EXPECT_EQ(GetParam().codes, codes);
    g_list_free_full(vendors, [](gpointer v) { CdsVendor_Free((CdsVendor *)v); });
}

#define V(code) "<name>n</name><code>" code "</code><patchUrl>p</patchUrl><indexfile>i</indexfile>"

INSTANTIATE_TEST_SUITE_P(
    Cases, VendorReader,
    ::testing::Values(
        VendorCase{
            "RootIsTheOnlyRecord", "<vendor>" V("A") "<vendor>" V("B") "</vendor></vendor>", {"A"}},
        VendorCase{"DepthFirstInDocumentOrder",
                   "<index><list><vendor>" V("A") "</vendor><vendor>" V(
                       "B") "</vendor></list>"
                            "<deeper><x><vendor>" V("C") "</vendor></x></deeper></index>",
                   {"A", "B", "C"}},
        VendorCase{"NotInsideARecord",
                   "<index><vendor>" V("A") "<vendor>" V("B") "</vendor></vendor></index>",
                   {"A"}},
        VendorCase{
            "CodeTrimmed", "<index><vendor>" V(" \n OBX1 \t\n") "</vendor></index>", {"OBX1"}},
        VendorCase{
            "EachMissingFieldDropsOnlyItsRecord",
            "<index><vendor><code>noname</code><patchUrl>p</patchUrl><indexfile>i</indexfile>"
            "</vendor><vendor><name>n</name><patchUrl>p</patchUrl><indexfile>i</indexfile>"
            "</vendor><vendor><name>n</name><code>nopatch</code><indexfile>i</indexfile>"
            "</vendor><vendor><name>n</name><code>noindex</code><patchUrl>p</patchUrl>"
            "</vendor><vendor>" V("OK") "</vendor></index>",
            {"OK"}},
        VendorCase{
            "LaterOccurrenceWithoutValueClearsTheField",
            "<index><vendor>" V("A") "<indexfile/></vendor><vendor>" V(
                "B") "<indexfile><!-- c --></indexfile></vendor><vendor>" V("C") "<code>D</code></"
                                                                                 "vendor></index>",
            {"D"}},
        VendorCase{"NamesAreCaseSensitive", "<index><Vendor>" V("A") "</Vendor></index>", {}},
        VendorCase{"NotXml", "vendor: OBX", {}},
        VendorCase{"Truncated", "<index><vendor>" V("A"), {}}),
    [](const auto &info) { return std::string(info.param.name); });

#undef V

struct MetadataCase {
    const char *name;
    const char *record;     // children of one metadata element
    const char *productId;  // NULL: dropped
    const char *version;
    const char *urlDir;
};

class MetadataReader : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(MetadataReader, ReadsOneRecord)
{
    TestClient client;
    std::string doc = std::string("<vendorIndex><m><metadata>") + GetParam().record +
                      "</metadata></m></vendorIndex>";
    std::string path = cdstest::WriteTestFile(client.tmpDir() + "/vendor.xml", Xml(doc));
    CdsVendor vendor = {};
    GList *list = CdsIndex_ReadMetadata(&vendor, path.c_str());
    if (GetParam().productId == NULL) {
        EXPECT_EQ(nullptr, list);
    } else {
        ASSERT_EQ(1u, g_list_length(list));
        CdsMetadata *m = (CdsMetadata *)list->data;
        EXPECT_EQ(&vendor, m->vendor);
        EXPECT_STREQ(GetParam().productId, m->productId);
        EXPECT_STREQ(GetParam().version, CdsVersion_ToString(&m->version));
        EXPECT_STREQ(GetParam().urlDir, m->urlDir);
    }
    g_list_free_full(list, [](gpointer m) { CdsMetadata_Free((CdsMetadata *)m); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MetadataReader,
    ::testing::Values(
        MetadataCase{"Complete",
                     "<productId>p</productId><version>1.2.3</version><locale>de</locale>"
                     "<url>a/b/meta.gz</url>",
                     "p", "1.2.3", "a/b"},
        MetadataCase{"UrlWithoutFolder",
                     "<productId>p</productId><version>1</version><url>m.gz</url>", "p", "1.0.0",
                     "."},
        MetadataCase{"NoUrl", "<productId>p</productId><version>1.0.0</version>", NULL},
        MetadataCase{"NoProduct", "<version>1.0.0</version><url>m</url>", NULL},
        MetadataCase{"VersionUnreadable",
                     "<productId>p</productId><version>x</version><url>m</url>", NULL},
        MetadataCase{"Version33Bits",
                     "<productId>p</productId><version>4294967296.0.0</version><url>m</url>", NULL},
        MetadataCase{"EmptyOccurrencePassedOver",
                     "<productId>p</productId><productId/><version>2.0.0</version>"
                     "<version><b/></version><url>old/m</url><url>new/m</url><url></url>",
                     "p", "2.0.0", "new"},
        MetadataCase{"BlankProductIdIsEmpty",
                     "<productId>  \n </productId><version>1.0.0</version><url>m</url>", "",
                     "1.0.0", "."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(IndexUrl, JoinsWithOneSeparator)
{
    struct Case {
        const char *repository, *patchUrl, *what, *expected;
    } cases[] = {
        {"https://server.example/cds/", "obx/patches", "vendor.xml",
         "https://server.example/cds/obx/patches/vendor.xml"},
        {"https://server.example/cds", "/obx/", "/vendor.xml",
         "https://server.example/cds/obx/vendor.xml"},
        {"https://server.example/cds/", "HTTPS://other.server.example/x/", "/m/a.gz",
         "HTTPS://other.server.example/x/m/a.gz"},
        {"https://server.example/cds/", "obx", NULL, "https://server.example/cds/obx"},
        {"https://server.example/cds/", "http://other.server.example/p", NULL,
         "http://other.server.example/p"},
        {"https://server.example/", "", "v.xml", "https://server.example/v.xml"},
    };
    for (const Case &c : cases) {
        CdsClient client = {};
        client.repositoryURL = (char *)c.repository;
        CdsVendor vendor = {};
        vendor.patchUrl = (char *)c.patchUrl;
        char *url = CdsIndex_VendorUrl(&client, &vendor, c.what);
        EXPECT_STREQ(c.expected, url) << c.patchUrl;
        g_free(url);
    }
}

// ---- Connects ----

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SCDictionaryRef none = SCDictionary_Create();
        SCDynamicStore_SetTestProxies(none);
        SCDictionary_Release(none);
        CdsClient *c = client_.get();
        g_free(c->product);
        c->product = g_strdup("ombrixTools");
        c->version = {2, 0, 1};
        c->connected = Connected;
        c->http = CdsHttp_New(c);
        CdsHttp_SetMaxRunning(c->http, 1);  // steps end in the order they started
    }
    void TearDown() override
    {
        CdsClient *c = client_.get();
        CdsHttp_Free(c->http);
        CdsClientDropConnect(c);
        g_list_free_full(c->bulletins, [](gpointer b) { CdsBulletin_Free((CdsBulletin *)b); });
        g_free(c->repositoryURL);
        SCDynamicStore_ClearTestProxies();
    }

    static void Connected(CdsClient *client, CdsResult state, void *data)
    {
        ChainTest *self = (ChainTest *)data;
        EXPECT_EQ(self->client_.get(), client);
        EXPECT_EQ(state, client->state);
        self->hookCalls_++;
        self->hookState_ = state;
    }

    RepoPeer &Peer(bool https = true)
    {
        if (!peer_) {
            peer_ = std::make_unique<RepoPeer>(https ? &certs().server : NULL);
        }
        return *peer_;
    }
    static cdstest::RepoCerts &certs()
    {
        static cdstest::RepoCerts certs;
        return certs;
    }
    void Trust(bool verify = true)
    {
        CdsHttp_SetCertificateFile(client_.get()->http, certs().ca.certFile.c_str());
        CdsHttp_SetVerifyCert(client_.get()->http, verify);
    }
    // The repository folder from the generator's description ("@" stands for the peer's URL).
    void MakeRepo(std::string spec, const std::string &root)
    {
        for (size_t at; (at = spec.find('@')) != std::string::npos;) {
            spec.replace(at, 1, Peer().Url(""));
        }
        std::string file = scratch_.write("repo.json", spec);
        RunTool("python3 " + ombrix::test::ShellQuoted(cdstest::SourceRoot() + "/peers/repo/makeRepo.py") + " --root '" + root +
                "' --spec '" + file + "'");
    }
    // Runs a connect to its end; the hook must have run exactly once.
    CdsResult Connect(const std::string &url)
    {
        CdsClient *c = client_.get();
        g_free(c->repositoryURL);
        c->repositoryURL = g_strdup(url.c_str());
        c->state = CDS_CLIENT_NOT_CONNECTED_ERROR;
        c->connectData = this;
        CdsResult started = CdsClientStartConnect(c);
        if (started != CDS_SUCCESS) {
            return started;
        }
        client_.Run([&] { return hookCalls_ > 0; });
        EXPECT_EQ(1, hookCalls_);
        EXPECT_EQ(0u, c->pendingSteps);
        EXPECT_EQ(nullptr, c->vendorList);
        EXPECT_EQ(nullptr, c->metadataList);
        EXPECT_EQ(std::vector<std::string>{}, FolderEntries(client_.tmpDir()))
            << "the steps leave no file behind";
        return hookState_;
    }
    CdsBulletin *Bulletin(const std::string &id)
    {
        for (GList *l = client_.get()->bulletins; l != NULL; l = l->next) {
            if (id == ((CdsBulletin *)l->data)->id) {
                return (CdsBulletin *)l->data;
            }
        }
        ADD_FAILURE() << "no bulletin " << id;
        static CdsBulletin none = {};
        static CdsLocation noLocation = {};
        none.location = &noLocation;
        return &none;
    }
    std::vector<std::string> Ids()
    {
        std::vector<std::string> ids;
        for (GList *l = client_.get()->bulletins; l != NULL; l = l->next) {
            ids.push_back(((CdsBulletin *)l->data)->id);
        }
        return ids;
    }

    TestClient client_;
    TempDir scratch_;
    std::unique_ptr<RepoPeer> peer_;
    int hookCalls_ = 0;
    CdsResult hookState_ = CDS_UNKNOWN_ERROR;
};

const char kBulletinOf[] =
    R"({"id": "%s", "website": "https://server.example/info", "products": [{"productId": "ombrixTools", "version": "2.0.1"}]})";

std::string B(const char *id)
{
    char *text = g_strdup_printf(kBulletinOf, id);
    std::string out = text;
    g_free(text);
    return out;
}

TEST_F(ChainTest, HttpsFollowsTheMakersVendorsAndTheFittingMetadata)
{
    Trust();
    MakeRepo(R"({
      "index": [
        {"name": "Ombrix", "code": "OBX", "patchUrl": "obx/patches", "indexfile": "vendor.xml"},
        {"name": "Lower", "code": " obxtra\n ", "patchUrl": "@/abs/", "indexfile": "/v.xml",
         "under": "more"},
        {"name": "Other", "code": "XOBX", "patchUrl": "x", "indexfile": "absent.xml"},
        {"name": "NoIndex", "code": "OBX2", "patchUrl": "x"}],
      "vendorIndexes": {
        "obx/patches/vendor.xml": [
          {"productId": "OMBRIX", "version": "2.0.0", "url": "meta/200.gz"},
          {"productId": "ombrixToolsExtra", "version": "2.0.0", "url": "absent.gz"},
          {"productId": "ombrixTools", "version": "2.0.1", "url": "m201.gz", "locale": "de"},
          {"productId": "ombrixTools", "version": "2.1.0", "url": "absent.gz"},
          {"productId": "ombrixTools", "version": "2.0.0"}],
        "abs/v.xml": [{"productId": "ombrix", "version": "1.0", "url": "x/y/abs.gz"}]},
      "metadata": {
        "obx/patches/meta/200.gz": {"compress": "gzip9", "bulletins": [)" +
                 B("b200") + R"(]},
        "obx/patches/m201.gz": {"compress": "plain", "bulletins": [)" +
                 B("b201a") + "," + B("b201b") + R"(]},
        "abs/x/y/abs.gz": {"bulletins": [)" +
                 B("babs") + R"(]}}})",
             Peer().root());
    ASSERT_EQ(CDS_SUCCESS, Connect(Peer().Url("/")));

    std::vector<std::string> ids = Ids();
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<std::string>{"b200", "b201a", "b201b", "babs"}), sorted);
    EXPECT_LT(std::find(ids.begin(), ids.end(), "b201a"),
              std::find(ids.begin(), ids.end(), "b201b"));
    EXPECT_STREQ(Peer().Url("/obx/patches").c_str(), Bulletin("b200")->location->baseURL);
    EXPECT_STREQ("meta", Bulletin("b200")->location->metadataDir);
    EXPECT_STREQ(".", Bulletin("b201a")->location->metadataDir);
    EXPECT_STREQ((Peer().Url("") + "/abs/").c_str(), Bulletin("babs")->location->baseURL);
    EXPECT_STREQ("x/y", Bulletin("babs")->location->metadataDir);
    for (const std::string &id : ids) {
        EXPECT_TRUE(Bulletin(id)->trustedSource) << id;
    }
    EXPECT_TRUE(client_.Logged("Fetching vendor index for OBX from " +
                               Peer().Url("/obx/patches/vendor.xml")));
    EXPECT_TRUE(client_.Logged("Vendor XOBX skipped"));
    EXPECT_EQ(0, client_.CountContaining("for NoIndex"));
    EXPECT_EQ(1, client_.CountContaining("Metadata product not a match for client ombrixTools"));
    EXPECT_EQ(1, client_.CountContaining("Metadata version too new for client 2.0.1 -- skipped"));
    EXPECT_EQ(0, client_.CountContaining("Fetching compressed metadata file from " +
                                         Peer().Url("/obx/patches/absent")));
    EXPECT_EQ(3, client_.CountContaining("Fetching compressed metadata file from "));
    EXPECT_TRUE(client_.Logged("Change client state to CDS_SUCCESS"));
}

struct FailureCase {
    std::string name;
    std::string spec;    // the repository
    std::string faults;  // the peer's faults
    CdsResult state;
    std::vector<std::string> ids;
};

class ChainFailure : public ChainTest, public ::testing::WithParamInterface<FailureCase> {};

const char kTwoVendors[] =
    R"("index": [{"name": "A", "code": "OBX", "patchUrl": "a", "indexfile": "v.xml"},
                 {"name": "B", "code": "OBX", "patchUrl": "b", "indexfile": "v.xml"}])";
const char kGoodB[] = R"("b/v.xml": [{"productId": "ombrix", "version": "1.0.0", "url": "m.gz"}])";
const char kGoodBMetadata[] =
    R"("b/m.gz": {"bulletins": [{"id": "good", "website": "https://server.example/i", "products": [{"productId": "ombrixTools", "version": "1.0.0"}]}]})";

TEST_P(ChainFailure, FirstFailingStepDecidesAndTheOthersStillRun)
{
    Trust();
    MakeRepo(GetParam().spec, Peer().root());
    Peer().SetFaults(GetParam().faults);
    EXPECT_EQ(GetParam().state, Connect(Peer().Url("")));
    EXPECT_EQ(GetParam().ids, Ids());
}

const std::string kAVendorIndex =
    R"("a/v.xml": [{"productId": "ombrix", "version": "1.0.0", "url": "m.gz"}])";

std::string TwoVendors(const std::string &aMetadata)
{
    return std::string("{") + kTwoVendors + R"(, "vendorIndexes": {)" + kAVendorIndex + ", " +
           kGoodB + R"(}, "metadata": {)" + kGoodBMetadata +
           (aMetadata.empty() ? "" : ", " + aMetadata) + "}}";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChainFailure,
    ::testing::Values(
        FailureCase{"IndexNotFound",
                    R"({"vendorIndexes": {"a/v.xml": []}})",
                    "{}",
                    CDS_HTTP_NOT_FOUND_ERROR,
                    {}},
        FailureCase{
            "NoMakersVendor",
            R"({"index": [{"name": "A", "code": "XYZ", "patchUrl": "a", "indexfile": "v"}]})",
            "{}",
            CDS_SUCCESS,
            {}},
        FailureCase{"IndexWithoutCompleteVendor",
                    R"({"index": [{"name": "A", "code": "OBX", "patchUrl": "a"}]})",
                    "{}",
                    CDS_METADATA_XML_ERROR,
                    {}},
        FailureCase{"IndexNotXml",
                    R"({"files": {"index.xml": "not xml"}})",
                    "{}",
                    CDS_METADATA_XML_ERROR,
                    {}},
        FailureCase{
            "VendorIndexWhoseOnlyRecordHasNoUrl",
            R"({"index": [{"name": "A", "code": "OBX", "patchUrl": "a", "indexfile": "v.xml"}],
                        "vendorIndexes": {"a/v.xml": [{"productId": "ombrix", "version": "1.0.0"}]}})",
            "{}",
            CDS_VENDOR_XML_ERROR,
            {}},
        FailureCase{"TwoVendorIndexesFail",
                    std::string("{") + kTwoVendors + "}",
                    R"({"/a/v.xml": {"status": 404}, "/b/v.xml": {"status": 500}})",
                    CDS_HTTP_NOT_FOUND_ERROR,
                    {}},
        FailureCase{"FailedVendorIndexLeavesTheOtherVendorsBulletins",
                    TwoVendors(""),
                    R"({"/a/v.xml": {"status": 503}})",
                    CDS_HTTP_SERVER_FAILURE_ERROR,
                    {"good"}},
        FailureCase{
            "MetadataThatDoesNotInflate",
            TwoVendors(
                R"("a/m.gz": {"compress": "truncated", "bulletins": [{"id": "cut", "website": "https://server.example/i"}]})"),
            "{}",
            CDS_ARCHIVE_ERROR,
            {"good"}},
        FailureCase{"MetadataThatIsNoBulletinDocument",
                    TwoVendors(""),
                    R"({"/a/m.gz": {"status": 200}})",
                    CDS_BULLETIN_XML_ERROR,
                    {"good"}}),
    [](const auto &info) { return info.param.name; });

const char kOneBulletin[] = R"({
  "index": [{"name": "A", "code": "OBX", "patchUrl": "a", "indexfile": "v.xml"}],
  "vendorIndexes": {"a/v.xml": [{"productId": "ombrix", "version": "1.0.0", "url": "m.gz"}]},
  "metadata": {"a/m.gz": {"bulletins": [{"id": "one", "website": "https://server.example/i",
                            "products": [{"productId": "ombrixTools", "version": "1.0.0"}]}]}}})";

// Bulletins from an unverified channel are listed but not trusted (downloads refuse them).
TEST_F(ChainTest, OnlyAVerifiedChannelIsTrusted)
{
    struct Case {
        const char *name;
        bool https, certificate, verify, file;
        bool trusted;
    } cases[] = {
        {"https verified", true, true, true, false, true},
        {"https unverified", true, true, false, false, false},
        {"plain http", false, false, false, false, false},
        {"file", false, false, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        peer_.reset();
        hookCalls_ = 0;
        g_list_free_full(client_.get()->bulletins,
                         [](gpointer b) { CdsBulletin_Free((CdsBulletin *)b); });
        client_.get()->bulletins = NULL;
        CdsHttp_SetCertificateFile(client_.get()->http,
                                   c.certificate ? certs().ca.certFile.c_str() : NULL);
        CdsHttp_SetVerifyCert(client_.get()->http, c.verify);
        MakeRepo(kOneBulletin, Peer(c.https).root());
        std::string url = c.file ? "file://" + Peer().root() : Peer().Url("");
        ASSERT_EQ(CDS_SUCCESS, Connect(url));
        ASSERT_EQ((std::vector<std::string>{"one"}), Ids());
        EXPECT_EQ(c.trusted, (bool)Bulletin("one")->trustedSource);
    }
}

TEST_F(ChainTest, ChainThatCannotStartCallsNoHook)
{
    CdsClient *c = client_.get();
    g_free(c->safeTmpDir);
    c->safeTmpDir = g_strdup((client_.tmpDir() + "/absent").c_str());
    EXPECT_EQ(CDS_FILESYSTEM_ERROR, Connect(Peer().Url("")));
    EXPECT_TRUE(client_.Logged("Failed to create connect job for index XML: CDS_FILESYSTEM_ERROR"));
    EXPECT_EQ(0u, c->pendingSteps);
    EXPECT_EQ(0, hookCalls_);
}

// A client freed in the middle of a step leaves no download file behind.
TEST_F(ChainTest, DroppedConnectRemovesItsFiles)
{
    Trust();
    Peer().Put("index.xml", std::string(100000, ' '));
    Peer().SetFaults(R"({"/index.xml": {"stall_after": 1000}})");
    CdsClient *c = client_.get();
    c->repositoryURL = g_strdup(Peer().Url("").c_str());
    c->state = CDS_CLIENT_NOT_CONNECTED_ERROR;
    c->connectData = this;
    ASSERT_EQ(CDS_SUCCESS, CdsClientStartConnect(c));
    client_.Run([&] { return client_.Logged("Download of index file started"); });
    EXPECT_EQ(1u, FolderEntries(client_.tmpDir()).size());
    CdsHttp_Free(c->http);
    c->http = NULL;
    CdsClientDropConnect(c);
    EXPECT_EQ(std::vector<std::string>{}, FolderEntries(client_.tmpDir()));
    EXPECT_EQ(0, hookCalls_);
}

}  // namespace
