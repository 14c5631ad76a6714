#include "cuiKoruInstanceQuery.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "cuiText.h"

namespace cui {

namespace {

struct SortKey {
    int column;
    KoruScInstanceSortOrder order;
};

const SortKey kSortKeys[] = {
    {0, KORUSC_INST_UNSORTED},
    {1, KORUSC_INST_SORT_BY_CREATOR_NAME},
    {2, KORUSC_INST_SORT_BY_KORU_NAME},
    {3, KORUSC_INST_SORT_BY_PACKAGE_NAME},
    {5, KORUSC_INST_SORT_BY_REVOCATION_DATE},
    {8, KORUSC_INST_SORT_BY_GUEST_MACHINE_NAME},
    {9, KORUSC_INST_SORT_BY_GUEST_IP},
    {10, KORUSC_INST_SORT_BY_GUEST_MAC_ADDRESS},
    {11, KORUSC_INST_SORT_BY_HOST_IP},
    {12, KORUSC_INST_SORT_BY_HOST_NAME},
};
const int kFirstCustomColumn = 13;
const int kCustomFields = 9;

KoruScInstanceSortOrder SortOrderOf(int column)
{
    if (column >= kFirstCustomColumn && column < kFirstCustomColumn + kCustomFields) {
        return static_cast<KoruScInstanceSortOrder>(KORUSC_INST_SORT_BY_CUSTOM_1 + column -
                                                    kFirstCustomColumn);
    }
    for (const SortKey &key : kSortKeys) {
        if (key.column == column) {
            return key.order;
        }
    }
    return KORUSC_INST_UNSORTED;
}

const char *Copy(const utf::string &text)
{
    return strdup(text.c_str());
}

void SetText(KoruScStringClause &clause, const utf::string &text, bool exact)
{
    if (exact) {
        clause = {KORUSC_CLAUSE_EQUALS, Copy(text), nullptr};
    } else if (!text.empty()) {
        std::string pattern = "%" + std::string(KoruServerEscapePattern(text).c_str()) + "%";
        clause = {KORUSC_CLAUSE_LIKE, strdup(pattern.c_str()), nullptr};
    }
}

void SetRange(KoruScStringClause &clause, const utf::string &from, const utf::string &to)
{
    if (!from.empty() && !to.empty()) {
        clause = {KORUSC_CLAUSE_INTERVAL_INCLUSIVE, Copy(from), Copy(to)};
    } else if (!from.empty()) {
        clause = {KORUSC_CLAUSE_GREATER_OR_EQUAL, Copy(from), nullptr};
    } else if (!to.empty()) {
        clause = {KORUSC_CLAUSE_LESS_OR_EQUAL, nullptr, Copy(to)};
    }
}

// The upper bound alone goes into val0, unlike the text ranges.
void SetDateRange(KoruScTimeClause &clause, int64 from, int64 to)
{
    if (from != 0 && to != 0) {
        clause = {KORUSC_CLAUSE_INTERVAL_INCLUSIVE, from, to};
    } else if (from != 0) {
        clause = {KORUSC_CLAUSE_GREATER_OR_EQUAL, from, 0};
    } else if (to != 0) {
        clause = {KORUSC_CLAUSE_LESS_OR_EQUAL, to, 0};
    }
}

void FreeClause(KoruScStringClause &clause)
{
    free(const_cast<char *>(clause.val0));
    free(const_cast<char *>(clause.val1));
    clause.val0 = nullptr;
    clause.val1 = nullptr;
}

// Looked up once; kept for the life of the process.
const std::string &SpecialChars()
{
    static const std::string *chars =
        new std::string(GetLocalString("@&!*@*@(msg.cui.querySpecialChars)%_[\\").c_str());
    return *chars;
}

const std::string &EscapeText()
{
    static const std::string *escape =
        new std::string(GetLocalString("@&!*@*@(msg.cui.queryEscChar)\\").c_str());
    return *escape;
}

}  // namespace

utf::string KoruServerEscapePattern(const utf::string &text)
{
    const std::string &special = SpecialChars();
    const std::string &escape = EscapeText();
    std::string out;
    for (char c : std::string(text.c_str())) {
        if (special.find(c) != std::string::npos) {
            out += escape;
        }
        out += c;
    }
    return out.c_str();
}

KoruScInstanceQuery KoruServerBuildInstanceQuery(const KORUServer::InstanceQuery &query)
{
    KoruScInstanceQuery out;
    memset(&out, 0, sizeof out);
    out.sortOrder1 = SortOrderOf(query.sortColumn);
    out.sortDescending1 = query.sortDescending ? 1 : 0;
    out.limit = query.limit;
    out.offset = query.offset;
    SetText(out.creatorNameClause, query.creatorName, query.creatorNameExact);
    SetText(out.koruNameClause, query.koruName, query.koruNameExact);
    SetText(out.koruUuidClause, query.koruUuid, query.koruUuidExact);
    SetText(out.packageNameClause, query.packageName, query.packageNameExact);
    SetText(out.hostNameClause, query.hostName, query.hostNameExact);
    SetText(out.guestMachineNameClause, query.guestMachineName, query.guestMachineNameExact);
    for (size_t i = 0; i < query.customFields.size() && i < kCustomFields; i++) {
        SetText(out.customClause[i], query.customFields[i].text, query.customFields[i].exact);
    }
    SetRange(out.hostIpClause, query.hostIpFrom, query.hostIpTo);
    SetRange(out.guestIPClause, query.guestIpFrom, query.guestIpTo);
    SetRange(out.guestMacAddressClause, query.guestMacFrom, query.guestMacTo);
    SetDateRange(out.revocationDateClause, query.revokedFrom, query.revokedTo);
    return out;
}

void KoruServerFreeInstanceQuery(KoruScInstanceQuery &query)
{
    KoruScStringClause *clauses[] = {
        &query.creatorNameClause, &query.koruNameClause,        &query.koruUuidClause,
        &query.packageNameClause, &query.hostNameClause,        &query.guestMachineNameClause,
        &query.hostIpClause,      &query.guestMacAddressClause, &query.guestIPClause,
    };
    for (KoruScStringClause *clause : clauses) {
        FreeClause(*clause);
    }
    for (KoruScStringClause &clause : query.customClause) {
        FreeClause(clause);
    }
}

}  // namespace cui
