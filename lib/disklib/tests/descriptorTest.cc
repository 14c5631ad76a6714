/*
 * Exercises the descriptor text format in both directions: parsing lines into a record, composing
 * a record back into text, and composing the first text of a new disk from creation parameters.
 * Most tests feed memory through a cursor with ParseText and compare the result of Compose; others
 * read through an I/O handle or use images made by qemu-img. Parsing may fill in defaults and mark
 * the record dirty, and composing may change its encoding, so the order of checks matters.
 * Records, keys, rings and lines handed out by the library are released by the test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "descriptor.h"
#include "diskLibInt.h"
#include "dynbuf.h"
#include "createParam.h"
#include "crypto.h"
#include "encryption.h"
#include "sectorCipher.h"
#include "fileIO.h"
#include "keySafe.h"
#include "logCapture.h"
#include "testSupport.h"
#include "unicode.h"

using namespace ombrix::test;

namespace {

// Unicode_Init runs before DiskLib_Init, so conversions are available from the moment the library
// starts. A failed ASSERT in SetUp keeps the test body from running.
class DescriptorTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        ASSERT_TRUE(DiskLib_Init());
    }
    void TearDown() override { DiskLib_Exit(); }
};

struct Parsed {
    DiskLibDescriptor *desc;
    DiskLibError err;
    ~Parsed() { DescriptorFree(desc); }
};

// Parses text held in memory as a descriptor at path.
DiskLibError ParseText(const std::string &text, DiskLibDescriptor **out,
                       const char *path = "/vm/disk.vmdk", uint32 flags = 0,
                       uint64 embeddedOffset = 0)
{
    // The record is handed out through out on failure too, so the caller frees it with
    // DescriptorFree whatever the return value is. Several callers pass a temporary string and use
    // the record afterwards, which relies on the record keeping its own copies.
    DiskLibDescriptor *desc = DescriptorAlloc(path);
    desc->embeddedOffset = embeddedOffset;
    // A non-zero offset makes the text count as embedded in a sparse file, with an area of 20
    // sectors, 20 * 512 = 10240 bytes. With 0 it counts as a stand-alone descriptor.
    desc->embeddedSize = embeddedOffset != 0 ? 10240 : 0;
    // The cursor is a half-open range over the caller's text: its second pointer is one past the
    // last byte, so no terminator is needed.
    DescriptorBufferCursor cursor = {text.data(), text.data() + text.size()};
    DiskLibError err =
        DescriptorParseNormal(DescriptorBufferNextLine, &cursor, desc, flags, NULL, NULL, NULL);
    *out = desc;
    return err;
}

// Returns the text and, if asked, the error. A caller that passes no err sees a failed composition
// just as missing text. Composing can alter desc: a name its encoding cannot hold switches the
// record to UTF-8.
std::string Compose(DiskLibDescriptor *desc, DiskLibError *err = NULL)
{
    DynBuf buf;
    DynBuf_Init(&buf);
    DiskLibError e = DescriptorComposeNormal(desc, &buf);
    if (err != NULL) {
        *err = e;
    }
    // An empty buffer may have a null data pointer, from which a std::string cannot be built, so
    // an empty literal takes its place with size 0.
    std::string text(buf.data == NULL ? "" : buf.data, buf.size);
    DynBuf_Destroy(&buf);
    return text;
}

// Gives "" when parsing fails, after reporting the error with the text. Callers that compare two
// results check for emptiness first or compare with a text known to be good.
std::string ParseAndCompose(const std::string &text)
{
    DiskLibDescriptor *desc;
    DiskLibError err = ParseText(text, &desc);
    EXPECT_EQ(err, 0u) << DiskLib_Err2String(err) << "\n" << text;
    std::string out = err == 0 ? Compose(desc) : "";
    DescriptorFree(desc);
    return out;
}

// A child disk with a parent hint, comment lines and blank lines, but neither an encoding nor a
// native-snapshot line. The geometry, 130 * 16 * 63 = 131040 sectors, is smaller than the extent's
// 131072, which the parser accepts.
const char *const kChild =
    "# Disk DescriptorFile\n"
    "version=1\n"
    "CID=5e1f0c2a\n"
    "parentCID=9abcdef0\n"
    "createType=\"monolithicSparse\"\n"
    "parentFileNameHint=\"base disk.vmdk\"\n"
    "\n"
    "# Extent description\n"
    "RW 131072 SPARSE \"child.vmdk\"\n"
    "\n"
    "# The Disk Data Base \n"
    "#DDB\n"
    "\n"
    "ddb.virtualHWVersion = \"4\"\n"
    "ddb.geometry.cylinders = \"130\"\n"
    "ddb.geometry.heads = \"16\"\n"
    "ddb.geometry.sectors = \"63\"\n"
    "ddb.adapterType = \"ide\"\n";

// Touches what kChild leaves out: the header encoding, the native-snapshot mark, three access
// modes, a ZERO extent without a file, a quoted device name with an offset, the tracking and
// generation paths, and database entries with no heading before them.
const char *const kSplit =
    "# Disk DescriptorFile\n"
    "version=3\n"
    "encoding=\"UTF-8\"\n"
    "CID=fffffffe\n"
    "parentCID=ffffffff\n"
    "isNativeSnapshot=\"yes\"\n"
    "createType=\"twoGbMaxExtentSparse\"\n"
    "# Extent description\n"
    "RW 4192256 SPARSE \"big-s001.vmdk\"\n"
    "RDONLY 4192256 SPARSE \"big-s002.vmdk\"\n"
    "NOACCESS 1024 ZERO \n"
    "RW 8 FLAT \"/dev/disk with blank\" 63\n"
    "changeTrackPath=\"big-ctk.vmdk\"\n"
    "genFilePath=\"big.gen\"\n"
    "ddb.uuid = \"60 00 C2 9a\"\n"
    "ddb.longContentID = \"0123456789abcdef0123456789abcdef\"\n";

// Records that compose to the same text after parse and compose, the disk database in the
// order of the text.
class RoundTrip : public DescriptorTest, public testing::WithParamInterface<const char *> {};

// The second composition is compared with the first and not with the input, because composing adds
// lines the input lacks, such as isNativeSnapshot, and drops blank lines and comments. From then
// on the text has to stay stable.
TEST_P(RoundTrip, ComposedTextParsesBackToTheSameRecord)
{
    std::string first = ParseAndCompose(GetParam());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(ParseAndCompose(first), first);
}

INSTANTIATE_TEST_SUITE_P(Texts, RoundTrip, testing::Values(kChild, kSplit));

TEST_F(DescriptorTest, WriterProducesTheExactText)
{
    DiskLibDescriptor *desc;
    // The path matters: this is a monolithic disk, whose extent name is replaced by the file name
    // of the descriptor. With the default path the extent line would read "disk.vmdk".
    ASSERT_EQ(ParseText(kChild, &desc, "/vm/child.vmdk"), 0u);
    // Compared with the input, isNativeSnapshot="no" has appeared in the header and ddb.encoding
    // at the head of the database, while the other entries keep their order.
    EXPECT_EQ(Compose(desc),
              "# Disk DescriptorFile\n"
              "version=1\n"
              "CID=5e1f0c2a\n"
              "parentCID=9abcdef0\n"
              "isNativeSnapshot=\"no\"\n"
              "createType=\"monolithicSparse\"\n"
              "parentFileNameHint=\"base disk.vmdk\"\n"
              "# Extent description\n"
              "RW 131072 SPARSE \"child.vmdk\"\n"
              "\n# The Disk Data Base \n#DDB\n\n"
              "ddb.encoding = \"UTF-8\"\n"
              "ddb.virtualHWVersion = \"4\"\n"
              "ddb.geometry.cylinders = \"130\"\n"
              "ddb.geometry.heads = \"16\"\n"
              "ddb.geometry.sectors = \"63\"\n"
              "ddb.adapterType = \"ide\"\n");
    DescriptorFree(desc);
}

TEST_F(DescriptorTest, CloneComposesTheSameText)
{
    DiskLibDescriptor *desc, *copy;
    ASSERT_EQ(ParseText(kSplit, &desc), 0u);
    ASSERT_EQ(DescriptorClone(desc, &copy), 0u);
    // Everything but the native-snapshot mark is copied.
    EXPECT_FALSE(copy->isNativeSnapshot);
    // Set by hand so that the two texts can be equal; without it they would differ in the
    // isNativeSnapshot line.
    copy->isNativeSnapshot = desc->isNativeSnapshot;
    EXPECT_EQ(Compose(copy), Compose(desc));
    // Original and copy are both freed, so a clone must not share allocations with its source.
    DescriptorFree(copy);
    DescriptorFree(desc);
}

TEST_F(DescriptorTest, RecordHoldsEveryHeaderField)
{
    DiskLibDescriptor *desc;
    ASSERT_EQ(ParseText(kSplit, &desc), 0u);
    EXPECT_EQ(desc->version, 3);
    EXPECT_TRUE(desc->encodingInHeader);
    EXPECT_EQ(desc->encoding, STRING_ENCODING_UTF8);
    EXPECT_EQ(desc->cid, 0xfffffffeu);
    // The text value ffffffff is the marker for a disk without a parent, not the ID of one.
    EXPECT_EQ(desc->parentCid, DESCRIPTOR_NO_PARENT_CID);
    EXPECT_TRUE(desc->isNativeSnapshot);
    EXPECT_EQ(desc->createType, DISKLIB_CREATETYPE_2GBMAX_SPARSE);
    // This text supplies its create type and uses no older keys, so parsing had nothing to fill in
    // or move and the file needs no rewrite.
    EXPECT_FALSE(desc->dirty);
    EXPECT_STREQ(desc->changeTrackPath, "big-ctk.vmdk");
    EXPECT_STREQ(desc->genFilePath, "big.gen");
    ASSERT_EQ(desc->extentCount, 4);
    EXPECT_EQ(desc->extents[1].access, DESCRIPTOR_ACCESS_RDONLY);
    EXPECT_EQ(desc->extents[2].type, DESCRIPTOR_EXTENT_ZERO);
    EXPECT_EQ(desc->extents[2].access, DESCRIPTOR_ACCESS_NOACCESS);
    // A ZERO extent has no backing file, so code that reads location has to expect null.
    EXPECT_EQ(desc->extents[2].location, nullptr);
    // The location is kept as the rest of the line, quotes and offset included, and is not split
    // into a name and a number.
    EXPECT_STREQ(desc->extents[3].location, "\"/dev/disk with blank\" 63");
    EXPECT_EQ(TakeString(DiskLibDB_Get(desc->ddb, "uuid")), "60 00 C2 9a");
    // A ZERO extent keeps its blank before the line end.
    EXPECT_NE(Compose(desc).find("NOACCESS 1024 ZERO \n"), std::string::npos);
    DescriptorFree(desc);
}

struct BadText {
    const char *name;
    std::string text;
    // The category part of the error, not the complete code.
    uint32 category;
    // The reason expected after the fixed log prefix. An empty string means that nothing may stand
    // between the prefix and the line end.
    const char *message;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadText. It prints the row's name in place of raw bytes, since the generated test names are mere
// indices.
void PrintTo(const BadText &c, std::ostream *os)
{
    *os << c.name;
}

// A valid extent line put before most of the bad lines, so that the parse does not fail for lack
// of extents instead.
const std::string kExtent = "RW 100 FLAT \"f.img\" 0\n";

class ParseFailure : public DescriptorTest, public testing::WithParamInterface<BadText> {};

TEST_P(ParseFailure, GivesTheCategoryAndLogsTheReason)
{
    LogCapture log;
    DiskLibDescriptor *desc;
    DiskLibError err = ParseText(GetParam().text, &desc);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(err), GetParam().category) << DiskLib_Err2String(err);
    // The newline closes the match, so a longer message that merely begins with the expected
    // reason does not pass.
    EXPECT_TRUE(log.contains(std::string("DISKLIB-DSCPTR: Failed to parse descriptor file in "
                                         "normal mode: ") +
                             GetParam().message + "\n"))
        << log.text();
    // Needed after a failed parse as well, because ParseText hands out the record in both cases.
    DescriptorFree(desc);
}

// Repeated CID, version and key ID lines are refused even with equal values, and an older ddb.
// name counts as a repeat of its header key. In "SizesOverflow" the first two sizes add up to 2^64
// - 2, which still fits in 64 unsigned bits; the 9 that follows would wrap the sum to 7.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseFailure,
    testing::Values(
        BadText{"NoEquals", kExtent + "garbage\n", DISKLIB_INVALIDDISK, "Wrong line format."},
        BadText{"SizeNotANumber", "RW 12x FLAT \"f\" 0\n", DISKLIB_INVALIDDISK,
                "Wrong line format."},
        BadText{"UnknownType", "RW 12 DISK \"f\" 0\n", DISKLIB_INVALIDDISK, "Wrong line format."},
        BadText{"NbdIsNeverRead", "RW 12 NBD x\n", DISKLIB_INVALIDDISK, "Wrong line format."},
        BadText{"OpenQuote", kExtent + "a=\"b\n", DISKLIB_INVALIDDISK, "Wrong line format."},
        BadText{"TwoVersions", kExtent + "version=1\nversion=1\n", DISKLIB_INVALIDDISK,
                "Multiple descriptor versions specified."},
        BadText{"VersionText", kExtent + "version=x\n", DISKLIB_INVALIDDISK,
                "Invalid version string."},
        BadText{"VersionFour", kExtent + "version=4\n", DISKLIB_UNSUPPORTEDDISKVERSION,
                "Descriptor version too new."},
        BadText{"TwoEqualCIDs", kExtent + "CID=1\nCID=1\n", DISKLIB_INVALIDDISK,
                "Multiple CIDs specified."},
        BadText{"CIDNotHex", kExtent + "CID=xyz\n", DISKLIB_INVALIDDISK, "CID invalid"},
        BadText{"TwoParentCIDs", kExtent + "parentCID=1\nparentCID=2\n", DISKLIB_INVALIDDISK,
                "Multiple parentCIDs specified."},
        BadText{"ParentCIDNotHex", kExtent + "parentCID=\n", DISKLIB_INVALIDDISK,
                "parent CID invalid"},
        BadText{"TwoCreateTypes", kExtent + "createType=custom\nddb.createType=custom\n",
                DISKLIB_INVALIDDISK, "Multiple create types specified."},
        BadText{"UnknownCreateType", kExtent + "createType=\"round\"\n", DISKLIB_INVALIDDISK,
                "Invalid create type."},
        BadText{"TwoParents", kExtent + "parentFileNameHint=a\nddb.parentFileName=b\n",
                DISKLIB_INVALIDDISK, "Multiple parents specified."},
        BadText{"TwoKeyIDs", kExtent + "keyID=1\nkeyID=1\n", DISKLIB_INVALIDDISK,
                "Multiple key IDs specified."},
        BadText{"BadKeySafe", kExtent + "encryptionKeys=\"not a key safe\"\n", DISKLIB_KEYSAFE,
                "Error parsing encryption keys."},
        BadText{"UnknownEncoding", kExtent + "encoding=\"klingon\"\n", DISKLIB_ENCODING,
                "Invalid encoding tag value in descriptor file."},
        BadText{"BadDDBEncoding", kExtent + "ddb.encoding=\"klingon\"\n", DISKLIB_ENCODING, ""},
        BadText{"NoExtents", "version=1\n", DISKLIB_INVALIDDISK,
                "Descriptor file contains no extents."},
        BadText{"NegativeSize", "RW -5 FLAT \"f\" 0\n", DISKLIB_INVALIDDISK,
                "Invalid extent size."},
        BadText{"SizesOverflow", "RW 9223372036854775807 ZERO\nRW 9223372036854775807 ZERO\n"
                                 "RW 9 ZERO\n",
                DISKLIB_INVALIDDISK, "Invalid extent size."},
        BadText{"ExtentNotInEncoding", "RW 1 FLAT \"\xff\xfe\" 0\n", DISKLIB_ENCODING, ""},
        // Read in two-byte units, a name of an odd number of bytes ends in half a unit.
        BadText{"ExtentOfHalfAUnit", "encoding=\"UTF-16LE\"\nRW 1 FLAT \"abc.img\" 0\n",
                DISKLIB_ENCODING, ""}));

// Unquoted values lose the blanks on both sides. For double quotes the entries c and d agree on
// one rule: the value runs from the first quote to the last one on the line, so text behind it is
// dropped and quotes inside it survive.
TEST_F(DescriptorTest, KeyLinesFollowTheQuoteRules)
{
    DiskLibDescriptor *desc;
    ASSERT_EQ(ParseText(kExtent + "  ddb.a   =   plain value \t\n"
                                  "ddb.b='  padded  '\n"
                                  "ddb.c=\"kept\" and this is dropped\n"
                                  "ddb.d=\"say \"hi\" there\"\n"
                                  "ddb.B=\"case matters\"\n",
                        &desc),
              0u);
    EXPECT_EQ(TakeString(DiskLibDB_Get(desc->ddb, "a")), "plain value");
    // In single quotes the blanks in front are kept, but those at the end are lost.
    EXPECT_EQ(TakeString(DiskLibDB_Get(desc->ddb, "b")), "  padded");
    EXPECT_EQ(TakeString(DiskLibDB_Get(desc->ddb, "c")), "kept");
    EXPECT_EQ(TakeString(DiskLibDB_Get(desc->ddb, "d")), "say \"hi\" there");
    // Keys are case-sensitive: ddb.b and ddb.B live side by side with different values.
    EXPECT_EQ(TakeString(DiskLibDB_Get(desc->ddb, "B")), "case matters");
    // The inner quotes go out unescaped and come back the same.
    EXPECT_NE(Compose(desc).find("ddb.d = \"say \"hi\" there\"\n"), std::string::npos);
    DescriptorFree(desc);
}

// The two older ddb. keys take the place of the missing header lines, an unknown key outside the
// database is logged and dropped, and a repeated isNativeSnapshot is no error.
TEST_F(DescriptorTest, OlderKeysMoveIntoTheHeaderAndUnknownKeysAreDropped)
{
    LogCapture log;
    DiskLibDescriptor *desc;
    ASSERT_EQ(ParseText(kExtent + "ddb.createType=\"monolithicFlat\"\n"
                                  "ddb.parentFileName=\"p.vmdk\"\n"
                                  "colour=blue\n"
                                  "isNativeSnapshot=yes\nisNativeSnapshot=no\n",
                        &desc),
              0u);
    EXPECT_TRUE(log.contains("DISKLIB-DSCPTR: Unrecognized ddb entry. ID='colour' Val='blue'\n"));
    // The moved keys mean the file no longer matches the record, so it is marked for writing.
    EXPECT_TRUE(desc->dirty);
    // The later of the two lines wins, in contrast to version or CID, where a second line is
    // refused.
    EXPECT_FALSE(desc->isNativeSnapshot);
    std::string text = Compose(desc);
    EXPECT_NE(text.find("createType=\"monolithicFlat\"\nparentFileNameHint=\"p.vmdk\"\n"),
              std::string::npos);
    // The older key has to vanish from the database. If it were written next to the header line,
    // the next parse would fail with "Multiple create types specified."
    EXPECT_EQ(text.find("ddb.createType"), std::string::npos);
    EXPECT_EQ(text.find("colour"), std::string::npos);
    DescriptorFree(desc);
}

// The same single line gets a split-disk type as a stand-alone text and the monolithic type when
// its offset is 512. The choice also affects the extent: "other.vmdk" is kept in the first record
// and replaced in the second.
TEST_F(DescriptorTest, MissingCreateTypeDependsOnWhereTheTextLives)
{
    DiskLibDescriptor *standalone, *embedded;
    ASSERT_EQ(ParseText("RW 8 SPARSE \"other.vmdk\"\n", &standalone), 0u);
    EXPECT_EQ(standalone->createType, DISKLIB_CREATETYPE_2GBMAX_SPARSE);
    EXPECT_TRUE(standalone->dirty);
    EXPECT_STREQ(standalone->extents[0].location, "\"other.vmdk\"");
    ASSERT_EQ(ParseText("RW 8 SPARSE \"other.vmdk\"\n", &embedded, "/vm/mono.vmdk", 0, 512), 0u);
    EXPECT_EQ(embedded->createType, DISKLIB_CREATETYPE_MONOLITHIC_SPARSE);
    // A monolithic disk's extent is always the file that holds its descriptor.
    EXPECT_STREQ(embedded->extents[0].location, "\"mono.vmdk\"");
    DescriptorFree(standalone);
    DescriptorFree(embedded);
}

TEST_F(DescriptorTest, MemoryLinesEndAtEveryBreakFormAndAtNul)
{
    // The explicit length, 10 + 11 + 10 + 9 = 40, covers four lines that end in CR, CR LF, LF and
    // nothing.
    std::string text("RW 1 ZERO\rRW 2 ZERO\r\nRW 3 ZERO\nRW 4 ZERO", 40);
    // A length is needed here too, as a construction from the bare literal would stop at its
    // leading NUL and append nothing.
    text += std::string("\0RW 5 ZERO\n", 11);
    DiskLibDescriptor *desc;
    ASSERT_EQ(ParseText(text, &desc), 0u);
    // Four and not five: the line behind the NUL is not read, and CR LF counts as one break.
    ASSERT_EQ(desc->extentCount, 4);
    EXPECT_EQ(desc->extents[3].size, 4u);
    DescriptorFree(desc);
}

TEST_F(DescriptorTest, RawDeviceMappingWritesItsCylindersFromTheExtentSize)
{
    DiskLibDescriptor *desc;
    const char *ddb = "ddb.geometry.heads=255\nddb.geometry.sectors=63\nddb.geometry.cylinders=7\n";
    ASSERT_EQ(ParseText(std::string("RW 1000000000000 ZELDRARDM \"/dev/x\"\n") + ddb, &desc), 0u);
    // 255 * 63 = 16065 sectors per cylinder, and 1000000000000 / 16065 = 62247121, rounded down.
    // The stored 7 is overridden in the text.
    EXPECT_NE(Compose(desc).find("ddb.geometry.cylinders = \"62247121\"\n"), std::string::npos);
    // The database keeps its own value; the recomputed number goes into the composed text alone.
    EXPECT_EQ(TakeString(DiskLibDB_Get(desc->ddb, "geometry.cylinders")), "7");
    DescriptorFree(desc);
    // Above 0x7FFFFFF cylinders the value is capped.
    ASSERT_EQ(ParseText(std::string("RW 3000000000000 ZELDRARDM \"/dev/x\"\n") + ddb, &desc), 0u);
    // 3000000000000 / 16065 = 186741363 is above 0x7FFFFFF = 134217727. The value then written is
    // 2147483647, not the limit itself.
    EXPECT_NE(Compose(desc).find("ddb.geometry.cylinders = \"2147483647\"\n"), std::string::npos);
    DescriptorFree(desc);
    // Without heads the stored value is written.
    LogCapture log;
    // Without heads and sectors there is no divisor, so the computation is skipped and logged,
    // even for a size that would otherwise be capped.
    ASSERT_EQ(ParseText("RW 3000000000000 ZELDRARDM \"/dev/x\"\nddb.geometry.cylinders=7\n", &desc), 0u);
    EXPECT_NE(Compose(desc).find("ddb.geometry.cylinders = \"7\"\n"), std::string::npos);
    EXPECT_TRUE(log.contains("could not recompute geometry for RDM: heads (0), sectors (0).\n"));
    DescriptorFree(desc);
}

// Reading and writing differ for this extent type: TIB maps to the plugin type on the way in, but
// has no line form on the way out, and the refusal leaves no partial text.
TEST_F(DescriptorTest, PluginExtentsParseButAreNeverWritten)
{
    DiskLibDescriptor *desc;
    ASSERT_EQ(ParseText("RW 8 TIB \"image.tib\"\n", &desc), 0u);
    EXPECT_EQ(desc->extents[0].type, DESCRIPTOR_EXTENT_PLUGIN);
    DiskLibError err;
    EXPECT_EQ(Compose(desc, &err), "");
    EXPECT_EQ(err, (DiskLibError)DISKLIB_NOTSUPPORTED);
    DescriptorFree(desc);
}

TEST_F(DescriptorTest, LegacyEncodingIsWrittenInItsBytesOrUpgradedToUtf8)
{
    LogCapture log;
    DiskLibDescriptor *desc;
    ASSERT_EQ(ParseText("encoding=\"ISO-8859-1\"\nRW 1 FLAT \"caf\xe9.img\" 0\n", &desc), 0u);
    // The record holds UTF-8 whatever the file uses: the single byte E9 has become C3 A9.
    // Composing converts it back, so the file keeps its encoding.
    EXPECT_STREQ(desc->extents[0].location, "\"caf\xc3\xa9.img\" 0");
    std::string latin = Compose(desc);
    EXPECT_NE(latin.find("\"caf\xe9.img\" 0\n"), std::string::npos);
    EXPECT_EQ(desc->encoding, Unicode_EncodingNameToEnum("ISO-8859-1"));

    // A name the encoding cannot hold switches the whole text to UTF-8.
    free(desc->parentFileNameHint);
    // The record owns this string and releases it with free, so the replacement has to come from
    // strdup. The name starts with the euro sign, which ISO-8859-1 lacks.
    desc->parentFileNameHint = strdup("\xe2\x82\xac.vmdk");
    std::string utf8 = Compose(desc);
    EXPECT_TRUE(log.contains("DISKLIB-DSCPTR: Upgraded disk encoding to utf-8.\n"));
    // Composing has changed the record itself, so later texts are UTF-8 too. The extent name read
    // as Latin-1 now goes out as two bytes, matching the new encoding line.
    EXPECT_EQ(desc->encoding, STRING_ENCODING_UTF8);
    EXPECT_NE(utf8.find("encoding=\"UTF-8\"\n"), std::string::npos);
    EXPECT_NE(utf8.find("\"caf\xc3\xa9.img\" 0\n"), std::string::npos);
    DescriptorFree(desc);
}

// Builds a real key safe around an empty key list, since the parser has to be able to read it, and
// puts its exported form into a descriptor text. Without a ring the normal parse needs a key,
// while DISKLIB_OPEN_NO_IO parses the same text.
TEST_F(DescriptorTest, EncryptedTextNeedsItsKeyUnlessOpenedWithoutIO)
{
    KeySafeUserRing *ring;
    ASSERT_EQ(KeySafeUserRing_Create(&ring), 0);
    ASSERT_EQ(KeySafeUserRing_AddPassphrase(ring, "secret", "AES-128"), 0);
    DiskLibKeyList *list = DiskLibKeyListCreate();
    KeySafe *ks;
    ASSERT_EQ(DiskLibKeyListSeal(ring, list, &ks), 0u);
    char *exported;
    size_t size;
    ASSERT_EQ(KeySafe_Export(ks, &exported, &size), 0);
    // The export is copied into the string before it is freed, so the key safe can be destroyed
    // before parsing starts.
    std::string text = kExtent + "keyID=1234\nencryptionKeys=\"" + exported + "\"\n";
    free(exported);
    KeySafe_Destroy(ks);

    DiskLibDescriptor *desc;
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(ParseText(text, &desc)), (uint32)DISKLIB_NEEDKEY);
    DescriptorFree(desc);
    ASSERT_EQ(ParseText(text, &desc, "/vm/disk.vmdk", DISKLIB_OPEN_NO_IO), 0u);
    // Key IDs are hexadecimal without a prefix: the text 1234 is 0x1234 and is written back padded
    // to eight digits.
    EXPECT_EQ(desc->keyId, 0x1234u);
    // The key safe is written back as it was read.
    std::string again = Compose(desc);
    EXPECT_NE(again.find("keyID=00001234\nencryptionKeys=\""), std::string::npos);
    DescriptorFree(desc);
    DiskLibKeyListFree(list);
    KeySafeUserRing_Destroy(ring);
}

// Reads lines through an I/O manager handle, as from a descriptor file or embedded area.
class FileLines : public DescriptorTest {
protected:
    // Writes contents to a file and collects the lines the reader returns. Offset 0 with size 0
    // means the entire file; other values limit reading to an embedded area.
    std::vector<std::string> Read(const std::string &contents, uint64 offset = 0, uint64 size = 0)
    {
        std::string path = dir_.write("d.vmdk", contents);
        DiskLibDescriptor *desc = DescriptorAlloc(path.c_str());
        EXPECT_EQ(AIOMgr_Open(&desc->aio, path.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN,
                              "Simple"),
                  0u);
        DescriptorLineReader *reader = DescriptorLineReaderCreate(desc, offset, size);
        std::vector<std::string> lines;
        char *line;
        // The result 2 means a line was delivered. The loop stops at any other value, so the end
        // of the text and a read error look the same here.
        while (DescriptorLineReaderNextLine(reader, &line) == 2) {
            lines.push_back(line);
            // Each line is a separate allocation that the caller frees.
            free(line);
        }
        DescriptorLineReaderFree(reader);
        AIOMgr_Close(desc->aio);
        // The reader works through desc->aio, so it is freed before the handle is closed. Clearing
        // the field keeps a closed handle from reaching DescriptorFree.
        desc->aio = NULL;
        DescriptorFree(desc);
        return lines;
    }
    TempDir dir_;
};

TEST_F(FileLines, LongLinesAreCutOnlyWhenReadFromFiles)
{
    // One byte over the 8192 that the file reader returns at once: the line arrives as 8192 + 1,
    // with the rest as a line of its own and nothing lost.
    std::string longLine(8193, 'x');
    std::vector<std::string> lines = Read(longLine + "\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 8192u);
    EXPECT_EQ(lines[1], "x");

    DescriptorBufferCursor cursor = {longLine.data(), longLine.data() + longLine.size()};
    char *line;
    // The same text through the memory cursor stays whole, even though it ends without a line
    // break.
    ASSERT_EQ(DescriptorBufferNextLine(&cursor, &line), 2);
    EXPECT_EQ(strlen(line), 8193u);
    free(line);
}

TEST_F(FileLines, BreaksAcrossTheReadBufferAndTheNulEnd)
{
    // The CR is the last byte of the first 16 KiB read; its LF opens the second.
    std::string first(16383, 'a');
    // 8000 + 1 + 8382 = 16383 bytes stand before the CR, which makes it byte 16384. The long
    // middle line is cut into 8192 + 190. If the LF in the next read counted as a second break, an
    // empty sixth line would appear before "next".
    std::vector<std::string> lines =
        Read(first.substr(0, 8000) + "\n" + first.substr(0, 8382) + "\r\nnext\rlast" +
             std::string("\0ignored\n", 9));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1].size(), 8192u);
    EXPECT_EQ(lines[2].size(), 190u);
    EXPECT_EQ(lines[3], "next");
    EXPECT_EQ(lines[4], "last");
}

TEST_F(FileLines, AnEmbeddedAreaEndsAtItsSize)
{
    // "header" takes 6 bytes and the first line with its break 10, so the area ends exactly where
    // the second line begins, and that line must not be returned.
    std::vector<std::string> lines = Read("headerRW 1 ZERO\nRW 2 ZERO\n", 6, 10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "RW 1 ZERO");
}

// Descriptors that qemu-img writes parse, compose and parse back to the same record.
class QemuDescriptors : public DescriptorTest {
protected:
    // Changing into the directory first lets args use bare file names, which then appear in the
    // descriptors as relative names.
    void Make(const std::string &args)
    {
        RunTool("cd " + dir_.path() + " && qemu-img create -q -f vmdk " + args);
    }
    TempDir dir_;
};

TEST_F(QemuDescriptors, ReadAndWrittenBackUnchanged)
{
    // The flat disk has to come first, because the child made further down names it as its parent.
    // The child is left out of the loop: its text sits inside a sparse file and cannot be read as
    // a whole.
    Make("-o subformat=monolithicFlat,adapter_type=lsilogic flat.vmdk 10M");
    Make("-o subformat=twoGbMaxExtentFlat split.vmdk 3G");
    Make("-o subformat=twoGbMaxExtentSparse sparse.vmdk 5G");
    Make("-b flat.vmdk -F vmdk child.vmdk");
    for (const char *name : {"flat.vmdk", "split.vmdk", "sparse.vmdk"}) {
        SCOPED_TRACE(name);
        std::string text = ReadFile(dir_.file(name));
        std::string first = ParseAndCompose(text);
        // Two more passes over the composed text have to give the same text, so nothing drifts
        // with repeated rewriting.
        EXPECT_EQ(ParseAndCompose(ParseAndCompose(first)), first);
    }
    DiskLibDescriptor *desc;
    ASSERT_EQ(ParseText(ReadFile(dir_.file("flat.vmdk")), &desc), 0u);
    EXPECT_EQ(desc->createType, DISKLIB_CREATETYPE_MONOLITHIC_FLAT);
    // 10 MiB / 512 = 20480 sectors.
    EXPECT_EQ(desc->extents[0].size, 20480u);
    EXPECT_STREQ(desc->extents[0].location, "\"flat-flat.vmdk\" 0");
    EXPECT_EQ(TakeString(DiskLibDB_Get(desc->ddb, "adapterType")), "lsilogic");
    DescriptorFree(desc);
    ASSERT_EQ(ParseText(ReadFile(dir_.file("split.vmdk")), &desc), 0u);
    // 3 GiB does not fit into one extent of at most 2 GiB, so there are two.
    EXPECT_EQ(desc->extentCount, 2);
    DescriptorFree(desc);

    // The child's descriptor is embedded in its sparse file, at sector 1.
    std::string childPath = dir_.file("child.vmdk");
    desc = DescriptorAlloc(childPath.c_str());
    // Set by hand because DescriptorAlloc does not look into the file. The same 512 and 20 * 512 =
    // 10240 bytes go to the line reader, so record and reader agree about the area.
    desc->embeddedOffset = 512;
    desc->embeddedSize = 20 * 512;
    ASSERT_EQ(AIOMgr_Open(&desc->aio, childPath.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN,
                          "Simple"),
              0u);
    DescriptorLineReader *reader = DescriptorLineReaderCreate(desc, 512, 20 * 512);
    ASSERT_EQ(DescriptorParseNormal(DescriptorLineReaderNextLine, reader, desc, 0, NULL, NULL, NULL),
              0u);
    // Reader, handle and field are taken down in this order, since the reader uses the handle. The
    // parsed record remains usable without them.
    DescriptorLineReaderFree(reader);
    AIOMgr_Close(desc->aio);
    desc->aio = NULL;
    EXPECT_STREQ(desc->extents[0].location, "\"child.vmdk\"");
    EXPECT_STREQ(desc->parentFileNameHint, "flat.vmdk");
    EXPECT_NE(desc->parentCid, DESCRIPTOR_NO_PARENT_CID);
    EXPECT_EQ(desc->createType, DISKLIB_CREATETYPE_MONOLITHIC_SPARSE);
    DiskLibDescriptor *again;
    // Parsed under the default path, which would rename the monolithic extent, so the comparison
    // is confined to the two content IDs.
    ASSERT_EQ(ParseText(Compose(desc), &again), 0u);
    EXPECT_EQ(again->parentCid, desc->parentCid);
    EXPECT_EQ(again->cid, desc->cid);
    DescriptorFree(again);
    DescriptorFree(desc);
}

// A descriptor as a user has it: after one entry changes through the opened disk, the file
// differs in that line only, every entry in its place.
TEST_F(QemuDescriptors, AnOpenedDiskWritesItsDatabaseBackInItsOrder)
{
    // Already in the form the composer writes, down to the header order and blank lines, so that a
    // rewrite can be compared byte for byte.
    const std::string text =
        "# Disk DescriptorFile\n"
        "version=1\n"
        "encoding=\"UTF-8\"\n"
        "CID=5e1f0c2a\n"
        "parentCID=ffffffff\n"
        "isNativeSnapshot=\"no\"\n"
        "createType=\"monolithicFlat\"\n"
        "\n# Extent description\n"
        "RW 2048 FLAT \"field-flat.vmdk\" 0\n"
        "\n# The Disk Data Base \n#DDB\n\n"
        "ddb.virtualHWVersion = \"7\"\n"
        "ddb.longContentID = \"0123456789abcdef0123456789abcdef\"\n"
        "ddb.uuid = \"60 00 C2 9a\"\n"
        "ddb.geometry.cylinders = \"2\"\n"
        "ddb.geometry.heads = \"16\"\n"
        "ddb.geometry.sectors = \"63\"\n"
        "ddb.adapterType = \"lsilogic\"\n"
        "ddb.toolsVersion = \"0\"\n";
    // 2048 sectors of 512 bytes, matching the extent line, so that the disk can be opened.
    dir_.write("field-flat.vmdk", std::string(2048 * 512, '\0'));
    std::string path = dir_.write("field.vmdk", text);
    DiskHandle h = NULL;
    ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(DiskLib_DBSet(h, "toolsVersion", "8194"), (DiskLibError)DISKLIB_SUCCESS);
    // The file is read after the close, by which time the changed database has to be stored.
    DiskLib_Close(h);
    std::string expected = text;
    // The replaced piece is 22 characters long: 16 for the key, 3 for " = " and 3 for the quoted
    // 0. The new value is longer, so the lines would also show a rewrite that failed to allow for
    // growth.
    expected.replace(expected.find("ddb.toolsVersion = \"0\""), 22,
                     "ddb.toolsVersion = \"8194\"");
    EXPECT_EQ(ReadFile(path), expected);
}

// A text written by our composer is read by qemu-img.
TEST_F(QemuDescriptors, OurTextIsReadByQemu)
{
    Make("-o subformat=monolithicFlat flat.vmdk 10M");
    std::string ours = ParseAndCompose(ReadFile(dir_.file("flat.vmdk")));
    // Replaces the descriptor alone; the data file that qemu-img made beside it stays, and the
    // composed text has to keep pointing to it.
    dir_.write("flat.vmdk", ours);
    std::string info = RunTool("qemu-img info --output=json " + dir_.file("flat.vmdk"));
    // 10 * 1024 * 1024 = 10485760 bytes, derived by qemu-img from our extent line.
    EXPECT_NE(info.find("\"virtual-size\": 10485760"), std::string::npos) << info;
}

}  // namespace

namespace {

// Prepares one request with a writable flat extent and a read-only ZERO extent, which the tests
// then vary. param_ points into extents_, so a change to either shows in the next call to Compose.
class CreationText : public DescriptorTest {
protected:
    DiskLibExtentCreateParam extents_[2] = {};
    DiskLibCreateParam param_ = {};
    void SetUp() override
    {
        DescriptorTest::SetUp();
        // The casts drop const because the parameter fields are plain char pointers. The strings
        // are literals, so the code under test must not write through them.
        extents_[0].backingFile = (char *)"/vm/new-flat.vmdk";
        // Permission 2 comes out as RW and 1 as RDONLY; 0 is refused.
        extents_[0].perm = 2;
        extents_[0].length = 2048;
        extents_[0].type = DISKLIB_EXTENT_FLAT;
        extents_[1].perm = 1;
        extents_[1].length = 100;
        extents_[1].type = DISKLIB_EXTENT_ZERO;
        param_.createType = DISKLIB_CREATETYPE_CUSTOM;
        param_.fileName = (char *)"/vm/new.vmdk";
        param_.u.custom.numExtents = 2;
        param_.u.custom.extents = extents_;
        param_.u.custom.encoding = STRING_ENCODING_UTF8;
    }
    // Hides the free function of the same name inside this fixture: it composes from param_ and
    // not from a parsed record, and reports the error through err in each call.
    std::string Compose(SectorCipher *key, const char *gen, const char *ctk, DiskLibError *err)
    {
        DynBuf buf;
        DynBuf_Init(&buf);
        *err = DescriptorComposeFromCreateParam(&param_, key, gen, ctk, &buf);
        std::string text(buf.data == NULL ? "" : buf.data, buf.size);
        DynBuf_Destroy(&buf);
        return text;
    }
};

TEST_F(CreationText, IsTheFirstDescriptorOfANewLink)
{
    DiskLibError err;
    std::string text = Compose(NULL, "/vm/new.gen", "/vm/new-ctk.vmdk", &err);
    ASSERT_EQ(err, 0u);
    // The extent's directory is dropped because the descriptor lies in the same one, while the
    // generation and tracking paths stay complete. The ZERO line has no blank at its end, unlike
    // one composed from a parsed record.
    EXPECT_EQ(text,
              "# Disk Descriptor file\n"
              "version=3\n"
              "# Extent description\n"
              "RW 2048 FLAT \"new-flat.vmdk\" 0\n"
              "RDONLY 100 ZERO\n"
              "\n#Generation File\ngenFilePath=\"/vm/new.gen\"\n"
              "\n# Change Tracking File\nchangeTrackPath=\"/vm/new-ctk.vmdk\"\n"
              "\n# The Disk Data Base \n#DDB\n\n"
              "ddb.encoding = \"UTF-8\"\n");
    DiskLibDescriptor *desc;
    ASSERT_EQ(ParseText(text, &desc, "/vm/new.vmdk"), 0u);
    EXPECT_EQ(desc->extentCount, 2);
    // The creation text has neither a create type nor a CID. Parsing supplies the type and marks
    // the record dirty, and leaves the CID at 0.
    EXPECT_EQ(desc->createType, DISKLIB_CREATETYPE_2GBMAX_SPARSE);
    EXPECT_TRUE(desc->dirty);
    EXPECT_EQ(desc->cid, 0u);
    DescriptorFree(desc);

    // This flag moves the encoding from the database into the header. Without the two extra paths
    // the version also falls from 3 to 1.
    param_.u.custom.flag = TRUE;
    text = Compose(NULL, NULL, NULL, &err);
    std::string head = "# Disk Descriptor file\nversion=1\nencoding=\"UTF-8\"\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.find("ddb.encoding"), std::string::npos);
}

TEST_F(CreationText, EncryptedLinkCarriesItsSealedKey)
{
    KeySafeUserRing *ring;
    ASSERT_EQ(KeySafeUserRing_Create(&ring), 0);
    ASSERT_EQ(KeySafeUserRing_AddPassphrase(ring, "secret", "AES-128"), 0);
    DiskLibEncryptionParams *enc = DiskLib_EncryptionParamsCreate(1);
    DiskLib_EncryptionParamsSetKeySafe(enc, ring);
    param_.encryption = enc;
    CryptoKey *key;
    const CryptoCipher *aes;
    ASSERT_EQ(CryptoCipher_FromString("AES-128", &aes), 0);
    ASSERT_EQ(CryptoKey_Generate(aes, &key), 0);
    uint8 seed[16] = {};
    SectorCipher *dataKey = SectorCipher_Create(key, seed, sizeof seed);
    // The sector cipher is used long after this call, so it must not depend on the caller's key
    // object.
    CryptoKey_Free(key);
    DiskLibError err;
    std::string text = Compose(dataKey, NULL, NULL, &err);
    ASSERT_EQ(err, 0u);
    // An encryption key raises the version to 2, and the key ID follows directly after it.
    EXPECT_NE(text.find("version=2\nkeyID="), std::string::npos);

    // Done without ParseText, which passes neither a ring nor a key list and so could not recover
    // the data key.
    DiskLibDescriptor *desc = DescriptorAlloc("/vm/new.vmdk");
    DescriptorBufferCursor cursor = {text.data(), text.data() + text.size()};
    DiskLibKeyList *list = DiskLibKeyListCreate();
    SectorCipher *found = NULL;
    ASSERT_EQ(DescriptorParseNormal(DescriptorBufferNextLine, &cursor, desc, 0, ring, list, &found), 0u);
    EXPECT_NE(desc->keyId, 0u);
    // The key read back encrypts as the creation's key does.
    ASSERT_NE(found, nullptr);
    uint8 plain[512] = {1, 2, 3}, a[512], b[512];
    // Both ciphers encrypt the same sector under the same number, 42, so a difference in the
    // output could come just from the key or its seed. This compares them without exposing the key
    // itself.
    ASSERT_EQ(SectorCipher_Crypt(TRUE, dataKey, 42, plain, a), 0);
    ASSERT_EQ(SectorCipher_Crypt(TRUE, found, 42, plain, b), 0);
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
    SectorCipher_Release(found);
    DescriptorFree(desc);
    DiskLibKeyListFree(list);
    DiskLib_EncryptionParamsFree(enc);
    SectorCipher_Release(dataKey);
    KeySafeUserRing_Destroy(ring);
}

TEST_F(CreationText, RequestsWithoutALineFormAreRefused)
{
    LogCapture log;
    DiskLibError err;
    // Each step breaks one thing and undoes the one before, so that the refusal has a single
    // cause: no extents, then permission 0, then a type that has no line form here.
    param_.u.custom.numExtents = 0;
    EXPECT_EQ(Compose(NULL, NULL, NULL, &err), "");
    EXPECT_EQ(err, (DiskLibError)DISKLIB_INVAL);
    EXPECT_TRUE(log.contains("DISKLIB-DSCPTR: Failed to compose extent lines.\n"));
    param_.u.custom.numExtents = 2;
    extents_[1].perm = 0;
    EXPECT_EQ(Compose(NULL, NULL, NULL, &err), "");
    EXPECT_EQ(err, (DiskLibError)DISKLIB_INVAL);
    // Any valid permission will do, so this is not the original 1; it leaves the type below as the
    // reason for the refusal.
    extents_[1].perm = 2;
    extents_[1].type = DISKLIB_EXTENT_ZELDRARDM;
    EXPECT_EQ(Compose(NULL, NULL, NULL, &err), "");
    EXPECT_EQ(err, (DiskLibError)DISKLIB_INVAL);
}

}  // namespace
