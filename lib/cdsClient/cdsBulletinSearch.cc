#include <string.h>

#include "cdsBulletin.h"

namespace {

bool Any(const char *text)
{
    return text == NULL || *text == '\0';
}

bool SameText(const char *a, const char *b)
{
    return a != NULL && b != NULL && strcmp(a, b) == 0;
}

struct Query {
    const char *productId;
    const CdsVersion *version;  // NULL: any
    uint32 build;
    const char *arch;
};

bool Matches(const Query &query, const CdsProductSpec *spec)
{
    return (Any(query.productId) || SameText(query.productId, spec->productId)) &&
           (query.version == NULL ||
            CdsVersion_Compare(query.version, spec->version, CDS_VERSION_ALL) == 0) &&
           (query.build == 0 || query.build == spec->build) &&
           (Any(query.arch) || SameText(query.arch, spec->arch));
}

const CdsProductSpec *FirstMatch(const Query &query, const CdsBulletin *bulletin)
{
    for (GList *l = bulletin->products; l != NULL; l = l->next) {
        const CdsProductSpec *spec = (const CdsProductSpec *)l->data;
        if (Matches(query, spec)) {
            return spec;
        }
    }
    return NULL;
}

// Version first; the build decides between equal versions.
int CompareRelease(const CdsProductSpec *a, const CdsProductSpec *b)
{
    int result = CdsVersion_Compare(a->version, b->version, CDS_VERSION_ALL);
    if (result == 0 && a->build != b->build) {
        result = a->build < b->build ? -1 : 1;
    }
    return result;
}

// A spec of the same product and arch as matched; an empty field of matched is not compared.
bool SameProduct(const CdsProductSpec *matched, const CdsProductSpec *other)
{
    return (Any(matched->productId) || SameText(matched->productId, other->productId)) &&
           (Any(matched->arch) || SameText(matched->arch, other->arch));
}

// The first entry of found with a spec of the same product, and that spec.
GList *FindCompetitor(GList *found, const CdsProductSpec *matched,
                      const CdsProductSpec **competitor)
{
    for (GList *entry = found; entry != NULL; entry = entry->next) {
        for (GList *l = ((CdsBulletin *)entry->data)->products; l != NULL; l = l->next) {
            *competitor = (const CdsProductSpec *)l->data;
            if (SameProduct(matched, *competitor)) {
                return entry;
            }
        }
    }
    return NULL;
}

// Keeps bulletin only when it is newer than the bulletin found for the same product.
GList *KeepLatest(GList *found, CdsBulletin *bulletin, const CdsProductSpec *matched)
{
    const CdsProductSpec *competitor = NULL;
    GList *entry = FindCompetitor(found, matched, &competitor);
    if (entry == NULL) {
        return g_list_append(found, bulletin);
    }
    if (CompareRelease(competitor, matched) < 0) {
        found = g_list_delete_link(found, entry);
        return g_list_append(found, bulletin);
    }
    return found;
}

}  // namespace

CdsResult CdsClient_FindBulletins(CdsClient *client, const char *productId, const char *version,
                                  uint32 build, const char *arch, GList **found)
{
    if (client == NULL || found == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    *found = NULL;
    if (client->state != CDS_SUCCESS) {
        return client->state;
    }
    bool latest = SameText(version, "latest");
    CdsVersion *wanted = NULL;
    if (!Any(version) && !latest && (wanted = CdsVersion_Parse(version, NULL)) == NULL) {
        return CDS_ARGUMENT_ERROR;
    }
    CdsClientLog(client->log, CDS_LOG_INFO, "Searching for product=%s version=%s build=%u arch=%s",
                 Any(productId) ? "(all)" : productId, Any(version) ? "(all)" : version, build,
                 Any(arch) ? "(all)" : arch);
    Query query = {productId, wanted, build, arch};
    for (GList *l = client->bulletins; l != NULL; l = l->next) {
        CdsBulletin *bulletin = (CdsBulletin *)l->data;
        const CdsProductSpec *matched = FirstMatch(query, bulletin);
        if (matched == NULL) {
            continue;
        }
        *found = latest ? KeepLatest(*found, bulletin, matched) : g_list_append(*found, bulletin);
    }
    CdsVersion_Free(wanted);
    return CDS_SUCCESS;
}
