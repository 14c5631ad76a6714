/*
 * Checks how a query record is turned into the clause structure sent to the server. Each test
 * fills a Query, translates it through a Translated and compares the clause types and bounds; the
 * tables run one row per case and print the row's input when it fails. No server or session takes
 * part. The texts in a translated query can be read only while its Translated is alive.
 */
#include <gtest/gtest.h>

#include <string>

#include "cuiKoruInstanceQuery.h"

namespace {

using Query = cui::KORUServer::InstanceQuery;

// Makes a null text comparable: building a std::string from a null pointer is undefined, and the
// marker keeps "no bound" apart from an empty bound.
std::string Str(const char *s)
{
    return s != nullptr ? s : "<none>";
}

// A translated query that releases its texts.
struct Translated {
    // The destructor frees the texts, so each translation belongs to one named object and must not
    // be copied.
    explicit Translated(const Query &q) : query(cui::KoruServerBuildInstanceQuery(q)) {}
    ~Translated() { cui::KoruServerFreeInstanceQuery(query); }
    KoruScInstanceQuery query;
};

TEST(CuiKoruInstanceQuery, DefaultRecordSendsNoClause)
{
    // Braces are needed here: with parentheses around Query() the line would declare a function.
    Translated t{Query()};
    KoruScInstanceQuery zero;
    // memcmp also compares padding bytes, so the expected record is cleared with memset before its
    // one nonzero field, the default limit of 50, is set.
    memset(&zero, 0, sizeof zero);
    zero.limit = 50;
    EXPECT_EQ(0, memcmp(&zero, &t.query, sizeof zero));
}

TEST(CuiKoruInstanceQuery, TextsBecomeEqualityOrEscapedPatterns)
{
    // An empty text asks for nothing unless the match is exact, where it asks for an empty value.
    // Exact texts go through unchanged. Other texts are wrapped in percent signs with their own %,
    // _, [ and backslash escaped: 50% becomes %50\%%.
    struct Case {
        const char *text;
        bool exact;
        KoruScClauseType type;
        const char *val0;
    } cases[] = {
        {"", false, KORUSC_CLAUSE_NONE, nullptr},
        {"", true, KORUSC_CLAUSE_EQUALS, ""},
        {"50%_[x]", true, KORUSC_CLAUSE_EQUALS, "50%_[x]"},
        {"web", false, KORUSC_CLAUSE_LIKE, "%web%"},
        {"50%", false, KORUSC_CLAUSE_LIKE, "%50\\%%"},
        {"\\", false, KORUSC_CLAUSE_LIKE, "%\\\\%"},
        {"a_b[c", false, KORUSC_CLAUSE_LIKE, "%a\\_b\\[c%"},
    };
    for (const Case &c : cases) {
        Query q;
        q.creatorName = c.text;
        q.creatorNameExact = c.exact;
        // Slot 8 is the last of the nine custom clauses. Indexing it relies on a new Query already
        // holding at least nine custom fields.
        q.customFields[8] = {c.text, c.exact};
        Translated t(q);
        EXPECT_EQ(c.type, t.query.creatorNameClause.type) << c.text;
        EXPECT_EQ(Str(c.val0), Str(t.query.creatorNameClause.val0)) << c.text;
        EXPECT_EQ(c.type, t.query.customClause[8].type) << c.text;
        EXPECT_EQ(Str(c.val0), Str(t.query.customClause[8].val0)) << c.text;
    }
}

TEST(CuiKoruInstanceQuery, EachTextPairFillsItsOwnClause)
{
    Query q;
    // Every text is different, so two clauses swapped in the translation would show.
    q.koruName = "k";
    q.koruUuid = "u";
    q.packageName = "p";
    q.hostName = "h";
    q.guestMachineName = "g";
    q.customFields[0].text = "c1";
    q.customFields.push_back({"tenth", true});  // beyond the ninth: ignored
    Translated t(q);
    EXPECT_EQ("%k%", Str(t.query.koruNameClause.val0));
    EXPECT_EQ("%u%", Str(t.query.koruUuidClause.val0));
    EXPECT_EQ("%p%", Str(t.query.packageNameClause.val0));
    EXPECT_EQ("%h%", Str(t.query.hostNameClause.val0));
    EXPECT_EQ("%g%", Str(t.query.guestMachineNameClause.val0));
    EXPECT_EQ("%c1%", Str(t.query.customClause[0].val0));
    EXPECT_EQ(KORUSC_CLAUSE_NONE, t.query.creatorNameClause.type);
    EXPECT_EQ(KORUSC_CLAUSE_NONE, t.query.customClause[1].type);

    // A list shorter than nine is allowed: its entries fill clauses 0 and 1, and clause 2 stays
    // empty.
    Query shortList;
    shortList.customFields.resize(2);
    shortList.customFields[1].text = "x";
    Translated s(shortList);
    EXPECT_EQ("%x%", Str(s.query.customClause[1].val0));
    EXPECT_EQ(KORUSC_CLAUSE_NONE, s.query.customClause[2].type);
}

TEST(CuiKoruInstanceQuery, RangesSetTheirBounds)
{
    // An empty string leaves that end open. A lone upper bound stays in val1 and val0 is null.
    struct Case {
        const char *from;
        const char *to;
        KoruScClauseType type;
        const char *val0;
        const char *val1;
    } cases[] = {
        {"", "", KORUSC_CLAUSE_NONE, nullptr, nullptr},
        {"10.0.0.1", "", KORUSC_CLAUSE_GREATER_OR_EQUAL, "10.0.0.1", nullptr},
        {"", "10.0.0.9", KORUSC_CLAUSE_LESS_OR_EQUAL, nullptr, "10.0.0.9"},
        {"10.0.0.1", "10.0.0.9", KORUSC_CLAUSE_INTERVAL_INCLUSIVE, "10.0.0.1", "10.0.0.9"},
        {"1%", "9_", KORUSC_CLAUSE_INTERVAL_INCLUSIVE, "1%", "9_"},  // not escaped
    };
    for (const Case &c : cases) {
        Query q;
        q.hostIpFrom = c.from;
        q.hostIpTo = c.to;
        q.guestIpFrom = c.from;
        q.guestIpTo = c.to;
        q.guestMacFrom = c.from;
        q.guestMacTo = c.to;
        Translated t(q);
        for (const KoruScStringClause *clause :
             {&t.query.hostIpClause, &t.query.guestIPClause, &t.query.guestMacAddressClause}) {
            EXPECT_EQ(c.type, clause->type) << c.from << "-" << c.to;
            EXPECT_EQ(Str(c.val0), Str(clause->val0)) << c.from << "-" << c.to;
            EXPECT_EQ(Str(c.val1), Str(clause->val1)) << c.from << "-" << c.to;
        }
    }
    // Zero leaves an end open. Dates differ from the text ranges above for a lone upper bound: {0,
    // 200} gives val0 200 and val1 0.
    struct DateCase {
        int64 from, to;
        KoruScClauseType type;
        int64 val0, val1;
    } dates[] = {
        {0, 0, KORUSC_CLAUSE_NONE, 0, 0},
        {100, 0, KORUSC_CLAUSE_GREATER_OR_EQUAL, 100, 0},
        {0, 200, KORUSC_CLAUSE_LESS_OR_EQUAL, 200, 0},  // the bound goes into val0
        {100, 200, KORUSC_CLAUSE_INTERVAL_INCLUSIVE, 100, 200},
    };
    for (const DateCase &c : dates) {
        Query q;
        q.revokedFrom = c.from;
        q.revokedTo = c.to;
        Translated t(q);
        EXPECT_EQ(c.type, t.query.revocationDateClause.type) << c.from << "-" << c.to;
        EXPECT_EQ(c.val0, t.query.revocationDateClause.val0) << c.from << "-" << c.to;
        EXPECT_EQ(c.val1, t.query.revocationDateClause.val1) << c.from << "-" << c.to;
    }
}

TEST(CuiKoruInstanceQuery, SortColumnsMapToServerNumbers)
{
    // Columns 13 to 21 are custom fields 1 to 9, the column less 12. Column 4 and numbers outside
    // the range, such as 22 and -1, give an unsorted query, not an error.
    struct Case {
        int column;
        KoruScInstanceSortOrder order;
    } cases[] = {
        {0, KORUSC_INST_UNSORTED},
        {1, KORUSC_INST_SORT_BY_CREATOR_NAME},
        {2, KORUSC_INST_SORT_BY_KORU_NAME},
        {3, KORUSC_INST_SORT_BY_PACKAGE_NAME},
        {4, KORUSC_INST_UNSORTED},
        {5, KORUSC_INST_SORT_BY_REVOCATION_DATE},
        {8, KORUSC_INST_SORT_BY_GUEST_MACHINE_NAME},
        {9, KORUSC_INST_SORT_BY_GUEST_IP},
        {10, KORUSC_INST_SORT_BY_GUEST_MAC_ADDRESS},
        {11, KORUSC_INST_SORT_BY_HOST_IP},
        {12, KORUSC_INST_SORT_BY_HOST_NAME},
        {13, KORUSC_INST_SORT_BY_CUSTOM_1},
        {21, KORUSC_INST_SORT_BY_CUSTOM_9},
        {22, KORUSC_INST_UNSORTED},
        {-1, KORUSC_INST_UNSORTED},
    };
    for (const Case &c : cases) {
        Query q;
        q.sortColumn = c.column;
        q.sortDescending = true;
        q.limit = 7;
        q.offset = 3;
        Translated t(q);
        EXPECT_EQ(c.order, t.query.sortOrder1) << c.column;
        // The direction, limit and offset are passed on even when the column maps to no sort
        // order.
        EXPECT_EQ(1, t.query.sortDescending1);
        EXPECT_EQ(7, t.query.limit);
        EXPECT_EQ(3, t.query.offset);
        EXPECT_EQ(0, t.query.sortOrder2);
        EXPECT_EQ(0, t.query.sortDescending2);
    }
}

}  // namespace
