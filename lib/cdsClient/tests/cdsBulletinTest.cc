// The bulletin reader: document checks, records, localized texts, the checks that drop one
// bulletin, hostile documents, and the search over a client's bulletins.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <zlib.h>

#include "cdsBulletin.h"
#include "cdsTestClient.h"

using cdstest::TestClient;

namespace {

// Other tests build their variants by replacing exact pieces of this text, so a changed element
// here needs the same change in their Replaced calls. The blanks around one "true" are deliberate:
// they check that flag values are trimmed.
const char kComponent[] =
    "<component>"
    "<componentID>c1</componentID>"
    "<componentContent>ombrix/mac-pkg</componentContent>"
    "<componentFormat>tar</componentFormat>"
    "<payload>tools.pkg</payload>"
    "<relativePath secureDownload=\"true\">tools/c1.tar</relativePath>"
    "<packedSize>1200</packedSize>"
    "<checksum><checksumType>sha256</checksumType><checksum>ab12</checksum></checksum>"
    "<preInstall><adminInstall>true</adminInstall></preInstall>"
    "<postInstall><rebootRequired>true</rebootRequired><appRestart>false</appRestart>"
    "<hostServicesRestart> true </hostServicesRestart></postInstall>"
    "<product><productId>ombrix</productId><version>1.2.3</version><arch>x86_64</arch>"
    "<buildNumber>77</buildNumber></product>"
    "<installKey><macPkg ver=\"1\"><pkgName>tools</pkgName><bundleID>com.ombrix.tools</bundleID>"
    "<pkgVersion>1.2.3</pkgVersion></macPkg><rpm><pkgName>ombrix-tools</pkgName></rpm>"
    "<msi><productCode>{0}</productCode></msi></installKey>"
    "</component>";

// An empty components text leaves out the componentList element altogether instead of writing an
// empty one. The id goes in unescaped, which lets the entity test pass references such as
// "b&file;" through it.
std::string Bulletin(const std::string &id, const std::string &components = kComponent,
                     const std::string &products =
                         "<product><productId>ombrix</productId><version>1.2.3</version>"
                         "<arch>x86_64</arch></product>")
{
    return "<bulletin><id>" + id +
           "</id>"
           "<summary default=\"en\"><en>Tools update</en></summary>"
           "<description default=\"en\"><en>Fixes</en></description>"
           "<severity>important</severity><category>tools</category>"
           "<productList>" +
           products + "</productList>" +
           (components.empty() ? "" : "<componentList>" + components + "</componentList>") +
           "</bulletin>";
}

// The schema text is inserted as it stands, blanks and nonsense included, so that the version
// table can use it for bad values.
std::string Document(const std::string &bulletins, const std::string &schema = "3.2.0")
{
    return "<?xml version=\"1.0\"?>\n<metadataResponse><version>" + schema +
           "</version><bulletinList>" + bulletins + "</bulletinList></metadataResponse>\n";
}

// Frees the bulletins together with the list nodes, so it is meant only for a list that owns them.
// Search results share their bulletins with the client and are released with g_list_free instead.
void FreeBulletins(GList *list)
{
    g_list_free_full(list, [](gpointer b) { CdsBulletin_Free((CdsBulletin *)b); });
}

// Keeps the list's order, which the tests compare as well as the ids. A NULL list is GLib's empty
// list and gives an empty vector.
std::vector<std::string> Ids(GList *list)
{
    std::vector<std::string> ids;
    for (GList *l = list; l != NULL; l = l->next) {
        ids.push_back(((CdsBulletin *)l->data)->id);
    }
    return ids;
}

// Holds one parsed list at a time in found_, which the fixture owns: Parse frees the list of the
// previous call, and the destructor frees the last one. A test that hands the list to another
// owner has to set found_ to NULL, as Load does further down.
class BulletinFile : public ::testing::Test {
protected:
    ~BulletinFile() override { FreeBulletins(found_); }

    CdsResult Parse(const std::string &content, const char *locale = "en_US")
    {
        // Freeing first lets a table test call Parse once for each row. Pointers taken from
        // First() or found_ are invalid after the next Parse. Setting found_ to NULL also makes a
        // refused document show up as an empty list, not as leftovers of the row before.
        FreeBulletins(found_);
        found_ = NULL;
        path_ = client_.tmpDir() + "/bulletins.xml";
        cdstest::WriteTestFile(path_, content);
        return CdsBulletin_ParseFile(client_.get()->log, path_.c_str(), locale, &found_);
    }

    // Lines logged at level from line number `from` on; text "" counts every line.
    int CountAt(CdsLogLevel level, const std::string &text, size_t from = 0) const
    {
        const std::vector<cdstest::LogLine> &lines = client_.lines();
        int count = 0;
        for (size_t i = from; i < lines.size(); i++) {
            // The comparison yields 0 or 1, which is added to the count. The text has to equal the
            // whole line; a part of it does not count.
            count += lines[i].level == level && (text.empty() || lines[i].text == text);
        }
        return count;
    }

    // NULL when nothing was parsed, so tests check the list's length or the pointer before they
    // use the result.
    CdsBulletin *First() const { return found_ != NULL ? (CdsBulletin *)found_->data : NULL; }

    TestClient client_;
    std::string path_;
    GList *found_ = NULL;
};

TEST_F(BulletinFile, DocumentLevelTable)
{
    // Both ends of the version range are accepted, and blanks around the number are trimmed. "x3"
    // and a last part of forty digits count as no version at all, not as one out of range. The cut
    // after 200 characters falls inside the end tag of the description, so that document is not
    // well-formed.
    struct Case {
        std::string content;
        CdsResult result;
        std::string message;  // %s: the path; "" for none
    } cases[] = {
        {Document(Bulletin("b1"), "3.1.0"), CDS_SUCCESS, ""},
        {Document(Bulletin("b1"), "3.2.0"), CDS_SUCCESS, ""},
        {Document(Bulletin("b1"), " 3.1.7 "), CDS_SUCCESS, ""},
        {Document(Bulletin("b1"), "3.2.1"), CDS_INVALID_SCHEMA_VERSION_ERROR,
         "Bulletin file %s version 3.2.1 is not valid (min: 3.1.0, max: 3.2.0)"},
        {Document(Bulletin("b1"), "3.0.9"), CDS_INVALID_SCHEMA_VERSION_ERROR,
         "Bulletin file %s version 3.0.9 is not valid (min: 3.1.0, max: 3.2.0)"},
        {Document(Bulletin("b1"), "x3"), CDS_INVALID_SCHEMA_VERSION_ERROR,
         "Bulletin file %s contains no version for metadataResponse"},
        {Document(Bulletin("b1"), "3.1.1234567890123456789012345678901234567890"),
         CDS_INVALID_SCHEMA_VERSION_ERROR,
         "Bulletin file %s contains no version for metadataResponse"},
        {"<metadataResponse><bulletin/></metadataResponse>", CDS_INVALID_SCHEMA_VERSION_ERROR,
         "Bulletin file %s contains no version for metadataResponse"},
        {"<vendorResponse><version>3.2.0</version></vendorResponse>", CDS_BULLETIN_XML_ERROR,
         "Bulletin file %s contains invalid top node vendorResponse, expected metadataResponse"},
        {Document(Bulletin("b1")).substr(0, 200), CDS_BULLETIN_XML_ERROR, ""},
        {"", CDS_BULLETIN_XML_ERROR, ""},
        {"not xml at all", CDS_BULLETIN_XML_ERROR, ""},
    };
    for (const Case &c : cases) {
        // The log grows over the whole test. Remembering its length here limits the checks below
        // to the lines of this row.
        size_t linesBefore = client_.lines().size();
        EXPECT_EQ(c.result, Parse(c.content)) << c.content;
        // Each document holds one readable bulletin at most, so success means exactly one entry,
        // and a refusal must leave the list empty.
        EXPECT_EQ(c.result == CDS_SUCCESS ? 1u : 0u, g_list_length(found_)) << c.content;
        if (c.message.empty()) {
            // An empty message demands silence at every level, not just at ERROR. This covers the
            // accepted documents and also those that are not well-formed XML.
            EXPECT_EQ(linesBefore, client_.lines().size()) << c.content;
        } else {
            std::string expected = c.message;
            // The path is known only once Parse has set path_, so the placeholder in the table is
            // filled in here.
            expected.replace(expected.find("%s"), 2, path_);
            EXPECT_EQ(1, CountAt(CDS_LOG_ERROR, expected, linesBefore)) << expected;
        }
    }
    // Calls the reader directly because Parse would create the file. This also shows that a NULL
    // log is accepted. found_ is empty at this point, as the last row was refused, so no list is
    // lost.
    EXPECT_EQ(CDS_BULLETIN_XML_ERROR,
              CdsBulletin_ParseFile(NULL, "/nonexistent/bulletins.xml", "en", &found_));
    EXPECT_EQ(nullptr, found_);
}

// The reader takes the inflated document only: a compressed file would otherwise be inflated
// behind the bounded decompression.
TEST_F(BulletinFile, CompressedFileIsNotInflated)
{
    // Parse writes plain text, so this test writes its own file and calls the reader itself.
    // found_ is still NULL from the fixture.
    std::string path = client_.tmpDir() + "/bulletins.xml.gz";
    gzFile file = gzopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    std::string document = Document(Bulletin("b1"));
    // gzwrite returns the number of uncompressed bytes it took, hence the comparison with the
    // document's size.
    ASSERT_EQ((int)document.size(), gzwrite(file, document.data(), (unsigned)document.size()));
    // Closing flushes the compressed data. Without it the reader could fail on a cut-off file and
    // the test would pass for the wrong reason.
    ASSERT_EQ(Z_OK, gzclose(file));
    EXPECT_EQ(CDS_BULLETIN_XML_ERROR,
              CdsBulletin_ParseFile(client_.get()->log, path.c_str(), "en", &found_));
    EXPECT_EQ(nullptr, found_);
}

TEST_F(BulletinFile, ReadsEveryFieldOfAComponent)
{
    // The same component is given twice on purpose. Equal ids are not merged: the count is 2 and
    // the total size is 2 * 1200 = 2400.
    ASSERT_EQ(CDS_SUCCESS, Parse(Document(Bulletin("b1", std::string(kComponent) + kComponent))));
    CdsBulletin *b = First();
    ASSERT_NE(nullptr, b);
    EXPECT_STREQ("important", b->severity);
    EXPECT_STREQ("tools", b->category);
    EXPECT_EQ(2u, b->componentCount);
    EXPECT_EQ(2400u, b->totalSize);
    ASSERT_EQ(1u, g_list_length(b->products));
    CdsComponent *c = (CdsComponent *)b->location->components->data;
    // Each component points back to the bulletin that holds it.
    EXPECT_EQ(b, c->bulletin);
    EXPECT_STREQ("c1", c->id);
    EXPECT_STREQ("ombrix/mac-pkg", c->contentType);
    EXPECT_STREQ("tar", c->format);
    EXPECT_STREQ("tools.pkg", c->payload);
    EXPECT_STREQ("tools/c1.tar", c->remotePath);
    // Document uses schema 3.2.0 by default. Under 3.1.0 the same element would give
    // CDS_PATH_RELATIVE_VENDOR, as the field table shows.
    EXPECT_EQ(CDS_PATH_RELATIVE_METADATA, c->pathType);
    EXPECT_TRUE(c->secureDownload);
    EXPECT_EQ(1200u, c->packedSize);
    EXPECT_EQ(CDS_CHECKSUM_SHA256, c->checksumType);
    EXPECT_STREQ("ab12", c->checksum);
    EXPECT_TRUE(c->adminInstall);
    EXPECT_TRUE(c->rebootRequired);
    EXPECT_FALSE(c->appRestart);
    EXPECT_TRUE(c->hostServicesRestart);
    // The record has no element for this field, and parsing leaves it NULL.
    EXPECT_EQ(nullptr, c->payloadDir);
    ASSERT_NE(nullptr, c->product);
    EXPECT_STREQ("ombrix", c->product->productId);
    EXPECT_STREQ("1.2.3", CdsVersion_ToString(c->product->version));
    EXPECT_STREQ("x86_64", c->product->arch);
    EXPECT_EQ(77u, c->product->build);
    EXPECT_STREQ("tools", c->installKey->macPkgName);
    EXPECT_STREQ("com.ombrix.tools", c->installKey->macPkgBundleId);
    EXPECT_STREQ("1.2.3", c->installKey->macPkgVersion);
    EXPECT_STREQ("ombrix-tools", c->installKey->rpmPkgName);
    EXPECT_STREQ("{0}", c->installKey->msiProductCode);
    // The rpm key has only a name. The pkgVersion inside macPkg must not end up here, although the
    // element names are the same.
    EXPECT_EQ(nullptr, c->installKey->rpmPkgVersion);
    EXPECT_EQ(nullptr, c->installKey->vmisComponentName);
}

// Replaces the first occurrence only. A missing piece fails the test but returns the text
// unchanged, so a typo in a table row is reported with the text that was looked for instead of
// quietly testing the unmodified record.
std::string Replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST_F(BulletinFile, ComponentFieldTable)
{
    const std::string relative =
        "<relativePath secureDownload=\"true\">tools/c1.tar</relativePath>";
    // An empty from keeps the component as it is, and then only the schema differs: 3.1.0 counts a
    // relative path from the vendor, 3.1.1 from the metadata. Only "true" makes a download secure;
    // "yes" does not. A missing checksumType means no checksum, while an empty one, another
    // algorithm or upper case means unknown. Sizes are read from their leading digits: "12kB"
    // gives 12, "about 5" gives 0, and a number too large for 32 bits stops at UINT32_MAX.
    struct Case {
        const char *schema;
        std::string from, to;
        CdsPathType pathType;
        bool secure;
        CdsChecksumType checksumType;
        uint32 packedSize;
    } cases[] = {
        {"3.1.0", "", "", CDS_PATH_RELATIVE_VENDOR, true, CDS_CHECKSUM_SHA256, 1200},
        {"3.1.1", "", "", CDS_PATH_RELATIVE_METADATA, true, CDS_CHECKSUM_SHA256, 1200},
        {"3.2.0", relative, "<relativePath secureDownload=\"yes\">a</relativePath>",
         CDS_PATH_RELATIVE_METADATA, false, CDS_CHECKSUM_SHA256, 1200},
        {"3.2.0", relative, "<absolutePath>https://server.example/c1.tar</absolutePath>",
         CDS_PATH_ABSOLUTE, false, CDS_CHECKSUM_SHA256, 1200},
        {"3.2.0", "<checksumType>sha256</checksumType>", "<checksumType>sha1</checksumType>",
         CDS_PATH_RELATIVE_METADATA, true, CDS_CHECKSUM_SHA1, 1200},
        {"3.2.0", "<checksumType>sha256</checksumType>", "<checksumType>MD5</checksumType>",
         CDS_PATH_RELATIVE_METADATA, true, CDS_CHECKSUM_UNKNOWN, 1200},
        {"3.2.0", "<checksumType>sha256</checksumType>", "<checksumType>SHA256</checksumType>",
         CDS_PATH_RELATIVE_METADATA, true, CDS_CHECKSUM_UNKNOWN, 1200},
        {"3.2.0", "<checksumType>sha256</checksumType>", "<checksumType/>",
         CDS_PATH_RELATIVE_METADATA, true, CDS_CHECKSUM_UNKNOWN, 1200},
        {"3.2.0", "<checksumType>sha256</checksumType>", "", CDS_PATH_RELATIVE_METADATA, true,
         CDS_CHECKSUM_NONE, 1200},
        {"3.2.0", "<packedSize>1200</packedSize>", "<packedSize>12kB</packedSize>",
         CDS_PATH_RELATIVE_METADATA, true, CDS_CHECKSUM_SHA256, 12},
        {"3.2.0", "<packedSize>1200</packedSize>", "<packedSize>about 5</packedSize>",
         CDS_PATH_RELATIVE_METADATA, true, CDS_CHECKSUM_SHA256, 0},
        {"3.2.0", "<packedSize>1200</packedSize>",
         "<packedSize>99999999999999999999999999999999999999</packedSize>",
         CDS_PATH_RELATIVE_METADATA, true, CDS_CHECKSUM_SHA256, UINT32_MAX},
    };
    for (const Case &c : cases) {
        std::string component = c.from.empty() ? kComponent : Replaced(kComponent, c.from, c.to);
        ASSERT_EQ(CDS_SUCCESS, Parse(Document(Bulletin("b1", component), c.schema))) << c.to;
        // Has to stop the test on failure, since the next line follows First() without checking
        // it.
        ASSERT_EQ(1u, g_list_length(found_)) << c.to;
        CdsComponent *got = (CdsComponent *)First()->location->components->data;
        EXPECT_EQ(c.pathType, got->pathType) << c.schema << " " << c.to;
        // The double negation turns the Bool into a plain bool, so that any nonzero value compares
        // equal to true.
        EXPECT_EQ(c.secure, !!got->secureDownload) << c.to;
        EXPECT_EQ(c.checksumType, got->checksumType) << c.to;
        EXPECT_EQ(c.packedSize, got->packedSize) << c.to;
    }
}

// The broken bulletin comes first and a good one follows it, so the test also shows that reading
// goes on after a drop. The document as a whole still succeeds; only the list and the log tell
// that something was left out.
TEST_F(BulletinFile, OneBadPartDropsOnlyItsBulletin)
{
    const std::string product =
        "<product><productId>ombrix</productId><version>1.2.3</version>"
        "<arch>x86_64</arch></product>";
    // Logged for a faulty component whatever the cause, in addition to the specific message where
    // there is one. Faults of the bulletin itself, such as a missing summary, do not log it.
    const std::string componentBad = "Found component with bad XML - ignoring";
    // Blank text counts as missing, as the payload and summary rows show. A product needs an arch,
    // and one unreadable version spoils it even when a good version came before. 4294967296 is
    // 2^32, one more than a 32-bit version part can hold. Install keys are refused when their ver
    // attribute is "2" or not a number. One bad product drops the bulletin although the product
    // before it is fine, and a list without any product element is refused too.
    struct Case {
        std::string bad;      // the first bulletin of the file
        std::string message;  // logged at ERROR; "" for none
        bool componentFault;  // also logs componentBad at DEBUG
    } cases[] = {
        {Bulletin("bad", Replaced(kComponent, "<componentID>c1</componentID>", "")),
         "No ID for component", true},
        {Bulletin("bad",
                  Replaced(kComponent, "<payload>tools.pkg</payload>", "<payload> </payload>")),
         "No payload for component c1", true},
        {Bulletin("bad",
                  Replaced(kComponent, "<componentContent>ombrix/mac-pkg</componentContent>", "")),
         "No contentType for component c1", true},
        {Bulletin("bad", Replaced(kComponent, "<componentFormat>tar</componentFormat>",
                                  "<componentFormat>zip</componentFormat>")),
         "Unknown format zip for component c1", true},
        {Bulletin("bad", Replaced(kComponent, "<componentFormat>tar</componentFormat>", "")),
         "Unknown format (none) for component c1", true},
        // An element named as a format other than tar ends the component at once.
        {Bulletin("bad", Replaced(kComponent, "<componentFormat>tar</componentFormat>",
                                  "<componentFormat>cpio</componentFormat><cpio/>")),
         "", true},
        {Bulletin(
             "bad",
             Replaced(kComponent,
                      "<relativePath secureDownload=\"true\">tools/c1.tar</relativePath>", "")),
         "No remote path for component c1", true},
        {Bulletin("bad", Replaced(kComponent, "<version>1.2.3</version><arch>x86_64</arch>",
                                  "<version>1.2.3</version>")),
         "", true},
        {Bulletin("bad", Replaced(kComponent, "<buildNumber>77</buildNumber>",
                                  "<buildNumber>77</buildNumber><version>x</version>")),
         "", true},
        {Bulletin("bad", Replaced(kComponent, "<arch>x86_64</arch>",
                                  "<arch>x86_64</arch><version>4294967296</version>")),
         "", true},
        {Bulletin("bad", Replaced(Replaced(kComponent, "<product>", "<notProduct>"), "</product>",
                                  "</notProduct>")),
         "No product specification for component c1", true},
        {Bulletin("bad", Replaced(kComponent, "<macPkg ver=\"1\">", "<macPkg ver=\"2\">")), "",
         true},
        {Bulletin("bad", Replaced(kComponent, "<rpm>", "<rpm ver=\"one\">")), "", true},
        {Bulletin("bad", "", product + "<product><version>1.0</version></product>"), "", false},
        {Bulletin("bad", "", "<notAProduct/>"), "No products for bulletin bad", false},
        {Bulletin("", ""), "No ID for bulletin", false},
        {Replaced(Bulletin("bad", ""), "<en>Tools update</en>", "<en>  </en>"),
         "No summary for bulletin bad", false},
        {Replaced(Bulletin("bad", ""), "<description default=\"en\"><en>Fixes</en></description>",
                  ""),
         "No description for bulletin bad", false},
    };
    for (const Case &c : cases) {
        size_t linesBefore = client_.lines().size();
        // Parse must succeed for every row: a dropped bulletin is not an error of the file.
        ASSERT_EQ(CDS_SUCCESS, Parse(Document(c.bad + Bulletin("good")))) << c.bad;
        EXPECT_EQ(std::vector<std::string>{"good"}, Ids(found_)) << c.bad;
        // Exactly the one message: the checks stop at the first failure.
        EXPECT_EQ(c.message.empty() ? 0 : 1, CountAt(CDS_LOG_ERROR, "", linesBefore)) << c.bad;
        if (!c.message.empty()) {
            EXPECT_EQ(1, CountAt(CDS_LOG_ERROR, c.message, linesBefore)) << c.message;
        }
        // Exactly one line for a component fault. A second one would mean that the reader went on
        // with a bulletin it had already given up.
        EXPECT_EQ(c.componentFault ? 1 : 0, CountAt(CDS_LOG_DEBUG, componentBad, linesBefore))
            << c.bad;
    }
}

TEST_F(BulletinFile, ValidEdgesOfProductsAndComponents)
{
    // Contrast these with the rows above: a version or arch that is present but blank is accepted,
    // while a missing arch is not. A build number that cannot be read becomes 0 and does not drop
    // the product.
    std::string products =
        "<product><version> </version><arch> </arch></product>"  // 0.0.0, empty arch
        "<product><productId>p</productId><version>2.0</version><arch>arm64</arch>"
        "<buildNumber>x</buildNumber></product>";
    // Without the ver attribute the key is accepted, whereas ver="2" drops the bulletin.
    std::string twoKeys = Replaced(kComponent, "<macPkg ver=\"1\">", "<macPkg>");
    ASSERT_EQ(CDS_SUCCESS,
              Parse(Document(Bulletin("info", "", products) + Bulletin("keys", twoKeys))));
    ASSERT_EQ((std::vector<std::string>{"info", "keys"}), Ids(found_));
    CdsBulletin *info = First();
    // A bulletin without components is valid. Its location still exists, with an empty component
    // list, so callers can follow the pointer without checking for this case.
    EXPECT_EQ(0u, info->componentCount);
    EXPECT_EQ(0u, info->totalSize);
    EXPECT_EQ(nullptr, info->location->components);
    ASSERT_EQ(2u, g_list_length(info->products));
    CdsProductSpec *blank = (CdsProductSpec *)info->products->data;
    EXPECT_STREQ("0.0.0", CdsVersion_ToString(blank->version));
    EXPECT_STREQ("", blank->arch);
    // The product id is optional: when the element is missing the field is NULL, not an empty
    // string.
    EXPECT_EQ(nullptr, blank->productId);
    EXPECT_EQ(0u, ((CdsProductSpec *)info->products->next->data)->build);
}

TEST_F(BulletinFile, RepeatedElementsReplaceAndBulletinsAreFoundDepthFirst)
{
    // Adds a second id and a second product list to the same bulletin. The later element wins in
    // both cases: the id "first" becomes "renamed", and the old products are replaced, not
    // extended.
    std::string repeated = Replaced(
        Bulletin("first", ""), "</productList>",
        "</productList><id>renamed</id><productList><product><version>9</version><arch>a</arch>"
        "</product></productList>");
    // Puts "inner" inside "outer", and "outer" inside an element the reader has no use for. The
    // search for bulletins goes down through such elements but stops at a bulletin. The inner id
    // must not replace the outer one either.
    std::string nested =
        "<group>" + Replaced(Bulletin("outer"), "</bulletin>", Bulletin("inner") + "</bulletin>") +
        "</group>";
    std::string document = Document(repeated + nested + "<more>" + Bulletin("deep") + "</more>");
    ASSERT_EQ(CDS_SUCCESS, Parse(document));
    // The bulletin inside "outer" is part of it, not one of the file's.
    EXPECT_EQ((std::vector<std::string>{"renamed", "outer", "deep"}), Ids(found_));
    CdsBulletin *renamed = First();
    // One product, not two: the list written by Bulletin is gone, and arch "a" comes from the
    // second list.
    ASSERT_EQ(1u, g_list_length(renamed->products));
    EXPECT_STREQ("a", ((CdsProductSpec *)renamed->products->data)->arch);
}

TEST_F(BulletinFile, EntitiesAreNeitherExpandedNorFetched)
{
    std::string secret = cdstest::WriteTestFile(client_.tmpDir() + "/secret", "top secret");
    // Builds nine levels of entities, each made of ten references to the level below: lol1 is ten
    // times lol, lol2 ten times lol1. Fully expanded, lol9 would be 10^9 copies of "lol", about 3
    // GB of text. The reader has to refuse the document instead of building that.
    std::string laughs = "<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; i++) {
        // Level 1 refers to the base entity, which has no number; each later level refers to the
        // one before it.
        std::string previous = i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
        std::string ten;
        for (int j = 0; j < 10; j++) {
            ten += previous;
        }
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + ten + "\">";
    }
    // The nested entities make the whole document fail. The external entity is only left out: the
    // id becomes "b", without the text of the secret file, and the bulletin stays valid.
    struct Case {
        std::string entities;
        std::string id;
        CdsResult result;
        std::vector<std::string> ids;
    } cases[] = {
        {laughs, "b&lol9;", CDS_BULLETIN_XML_ERROR, {}},
        {"<!ENTITY file SYSTEM \"file://" + secret + "\">", "b&file;", CDS_SUCCESS, {"b"}},
    };
    for (const Case &c : cases) {
        // A DOCTYPE has to stand after the XML declaration and before the root element, so it is
        // put in front of the root's start tag.
        std::string document = Replaced(Document(Bulletin(c.id)), "<metadataResponse>",
                                        "<!DOCTYPE metadataResponse [" + c.entities +
                                            "]>"
                                            "<metadataResponse>");
        EXPECT_EQ(c.result, Parse(document)) << c.id;
        // Comparing the whole id is what shows that the file was not read: its content would have
        // appeared after the "b".
        EXPECT_EQ(c.ids, Ids(found_)) << c.id;
    }
}

// Localized texts read straight from an element.
struct LocalizedCase {
    const char *element;
    const char *locale;
    const char *expected;  // NULL: no text
};

TEST(CdsXmlLocalizedText, ChoosesByLocaleThenLanguageThenDefault)
{
    const char *plain = "<summary default=\"en\"><de>Hallo</de><en>Hello</en></summary>";
    // The full locale is tried first, then its language, then the default attribute. So de_DE
    // takes "Servus" where de_DE exists and "Hallo" where only de does, and fr_FR falls back to
    // the default or, without one, to no text. Of two entries for one language the later wins.
    // Plain text ignores child elements, while xhtml returns the first child element with its
    // markup and drops the text before it. An unknown datatype gives no text.
    LocalizedCase cases[] = {
        {plain, "de_DE", "Hallo"},
        {plain, "fr_FR", "Hello"},
        {plain, "de", "Hallo"},
        {plain, NULL, "Hello"},
        {"<s default=\"en\"><de>Hallo</de><de_DE>Servus</de_DE><en>Hi</en></s>", "de_DE", "Servus"},
        {"<s><de>Hallo</de></s>", "fr_FR", NULL},
        {"<s default=\"de\"><de>eins</de><de>zwei</de></s>", "fr_FR", "zwei"},
        {"<s default=\"en\"><en>  spaced\n </en></s>", "en", "spaced"},
        {"<s default=\"en\"><en><b>bold</b></en></s>", "en", NULL},
        {"<s datatype=\"plaintext\" default=\"en\"><en>x</en></s>", "en", "x"},
        {"<s datatype=\"rtf\" default=\"en\"><en>x</en></s>", "en", NULL},
        {"<s datatype=\"xhtml\" default=\"en\"><en>text <p>Hi <b>you</b></p><p>two</p></en></s>",
         "en", "<p>Hi <b>you</b></p>"},
        {"<s datatype=\"xhtml\" default=\"en\"><en>only text</en></s>", "en", NULL},
    };
    for (const LocalizedCase &c : cases) {
        xmlDoc *doc =
            xmlReadMemory(c.element, (int)strlen(c.element), "case.xml", NULL, XML_PARSE_NONET);
        // On failure this ends the test at once, because the next call needs the root element of a
        // parsed document.
        ASSERT_NE(nullptr, doc) << c.element;
        char *text = CdsXmlGetLocalizedText(xmlDocGetRootElement(doc), c.locale);
        if (c.expected == NULL) {
            EXPECT_EQ(nullptr, text) << c.element << " " << c.locale;
        } else {
            EXPECT_STREQ(c.expected, text) << c.element << " " << (c.locale ? c.locale : "");
        }
        // The caller owns the returned text. For the rows without text this is g_free(NULL), which
        // does nothing.
        g_free(text);
        xmlFreeDoc(doc);
    }
}

TEST(CdsXmlText, TrimsWithoutDisturbingSharedTexts)
{
    // Blank and short texts may share one copy inside the document.
    const char xml[] = "<r><a> </a><b> </b><c> x </c><d> x </d></r>";
    // The size leaves out the terminating zero of the array, which is not part of the document.
    xmlDoc *doc = xmlReadMemory(xml, sizeof xml - 1, "t.xml", NULL, XML_PARSE_NONET);
    ASSERT_NE(nullptr, doc);
    xmlNode *a = CdsXmlFirstElementChild(xmlDocGetRootElement(doc));
    // Stepping by next reaches the elements directly because the XML has no blanks between them; a
    // line break there would add text nodes in between.
    xmlNode *b = a->next, *c = b->next, *d = c->next;
    EXPECT_STREQ("", CdsXmlGetText(a));
    // Trimming a to "" must leave the equal blank text of b alone. The check on d does the same
    // for " x " after c has been trimmed.
    EXPECT_STREQ(" ", (const char *)b->children->content);
    EXPECT_STREQ("x", CdsXmlGetText(c));
    EXPECT_STREQ(" x ", (const char *)d->children->content);
    // Reading c again after it was trimmed has to give the same text.
    EXPECT_STREQ("x", CdsXmlGetText(c));
    xmlFreeDoc(doc);
}

// The search ---------------------------------------------------------------------------------

std::string Product(const char *productId, const char *version, int build, const char *arch)
{
    // Puts buildNumber before arch, the other way round than kComponent does. The reader has to
    // accept both orders.
    return std::string("<product><productId>") + productId + "</productId><version>" + version +
           "</version><buildNumber>" + std::to_string(build) + "</buildNumber><arch>" + arch +
           "</arch></product>";
}

// Moves the parsed list into the client, where the search looks for it. The list then has one
// owner, and this class's destructor frees it. That destructor runs before the one of
// BulletinFile, while client_ is still alive.
class BulletinSearch : public BulletinFile {
protected:
    void Load(const std::string &bulletins)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. The client then
        // has no bulletins, and the searches that follow would fail as well.
        ASSERT_EQ(CDS_SUCCESS, Parse(Document(bulletins)));
        client_.get()->bulletins = found_;
        // Without this the base destructor would free the same bulletins a second time.
        found_ = NULL;
    }

    ~BulletinSearch() override { FreeBulletins(client_.get()->bulletins); }

    std::vector<std::string> Find(const char *productId, const char *version, uint32 build,
                                  const char *arch, CdsResult expected = CDS_SUCCESS)
    {
        GList *list = NULL;
        EXPECT_EQ(expected,
                  CdsClient_FindBulletins(client_.get(), productId, version, build, arch, &list));
        std::vector<std::string> ids = Ids(list);
        // Frees the nodes only: the bulletins found still belong to the client and are searched
        // again by the next call.
        g_list_free(list);
        return ids;
    }
};

TEST_F(BulletinSearch, FiltersAndLatestTable)
{
    // "multi" holds two products, and a bulletin matches when one of them does. It therefore
    // appears for p through its second product, and for x86_64 through r.
    Load(Bulletin("p5", "", Product("p", "1.0.0", 5, "x86_64")) +
         Bulletin("q", "", Product("q", "1.0.0", 1, "x86_64")) +
         Bulletin("p7", "", Product("p", "1.0.0", 7, "x86_64")) +
         Bulletin("p6arm", "", Product("p", "1.0.0", 6, "arm64")) +
         Bulletin("pOld", "", Product("p", "0.9.0", 99, "x86_64")) +
         Bulletin("multi", "",
                  Product("r", "3.0", 1, "x86_64") + Product("p", "2.0.0", 1, "arm64")));
    using Ids = std::vector<std::string>;
    // NULL and "" both switch a filter off, as does build 0, and "1.0" equals 1.0.0. With "latest"
    // each pair of product and arch keeps one bulletin. For p with any arch, p7 beats p5 on build
    // for x86_64, and multi with 2.0.0 beats p6arm for arm64.
    struct Case {
        const char *productId, *version;
        uint32 build;
        const char *arch;
        // Inside this test Ids is the vector type and hides the helper function of that name.
        Ids expected;
    } cases[] = {
        {NULL, NULL, 0, NULL, {"p5", "q", "p7", "p6arm", "pOld", "multi"}},
        {"", "", 0, "", {"p5", "q", "p7", "p6arm", "pOld", "multi"}},
        {"p", "1.0.0", 0, "x86_64", {"p5", "p7"}},
        {"p", "1.0", 0, NULL, {"p5", "p7", "p6arm"}},
        {"p", NULL, 7, NULL, {"p7"}},
        {"p", NULL, 0, "arm64", {"p6arm", "multi"}},
        {"p", "latest", 0, "x86_64", {"p7"}},
        // Newest per product and arch; pOld has the higher build, but the version decides first.
        {"p", "latest", 0, NULL, {"p7", "multi"}},
        {NULL, "latest", 0, "x86_64", {"q", "p7", "multi"}},
        {"q", "latest", 0, NULL, {"q"}},
        {"none", NULL, 0, NULL, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, Find(c.productId, c.version, c.build, c.arch))
            << (c.productId ? c.productId : "-") << " " << (c.version ? c.version : "-") << " "
            << c.build << " " << (c.arch ? c.arch : "-");
    }
    // A filter that is switched off is logged as "(all)", but the build appears as the number 0.
    EXPECT_TRUE(client_.Logged("Searching for product=p version=latest build=0 arch=x86_64"));
    EXPECT_TRUE(client_.Logged("Searching for product=(all) version=(all) build=0 arch=(all)"));
}

TEST_F(BulletinSearch, LatestKeepsTheNewerWhicheverComesFirst)
{
    // The search meets b7 first, ignores the older b5 and ends with v2, because version 2.0.0
    // outweighs build 7.
    Load(Bulletin("b7", "", Product("p", "1.0.0", 7, "x86_64")) +
         Bulletin("other", "", Product("o", "1.0.0", 1, "x86_64")) +
         Bulletin("b5", "", Product("p", "1.0.0", 5, "x86_64")) +
         Bulletin("b7again", "", Product("p", "1.0.0", 7, "x86_64")) +
         Bulletin("v2", "", Product("p", "2.0.0", 1, "x86_64")));
    // The newer one replaces the entry and goes to the end.
    EXPECT_EQ((std::vector<std::string>{"other", "v2"}), Find(NULL, "latest", 0, "x86_64"));
    // The build filter applies before the newest is chosen, so v2 with build 1 is out. b7 and
    // b7again are equal, and the earlier one stays.
    EXPECT_EQ((std::vector<std::string>{"b7"}), Find("p", "latest", 7, NULL));
}

TEST_F(BulletinSearch, RefusalsMakeNoList)
{
    Load(Bulletin("b", ""));
    // Neither text is a version: one has a letter, the other a part that does not fit 32 bits.
    // Both are refused before the search begins, so no "Searching" line is logged.
    EXPECT_TRUE(Find(NULL, "x1", 0, NULL, CDS_ARGUMENT_ERROR).empty());
    EXPECT_TRUE(Find(NULL, "99999999999.0", 0, NULL, CDS_ARGUMENT_ERROR).empty());
    EXPECT_EQ(0, client_.CountContaining("Searching"));
    // A client in a failed state returns that state as the result of the search.
    client_.get()->state = CDS_CLIENT_NOT_CONNECTED_ERROR;
    EXPECT_TRUE(Find(NULL, NULL, 0, NULL, CDS_CLIENT_NOT_CONNECTED_ERROR).empty());
    // Restored so that the last call is refused for its missing list pointer and not for the
    // state.
    client_.get()->state = CDS_SUCCESS;
    GList *list = NULL;
    EXPECT_EQ(CDS_ARGUMENT_ERROR, CdsClient_FindBulletins(NULL, NULL, NULL, 0, NULL, &list));
    EXPECT_EQ(CDS_ARGUMENT_ERROR,
              CdsClient_FindBulletins(client_.get(), NULL, NULL, 0, NULL, NULL));
}

}  // namespace
