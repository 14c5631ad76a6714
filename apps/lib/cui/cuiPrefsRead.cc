/*
 * Each typed reader fetches the node as text through Text and hands it to the matching
 * cuiPrefsValue conversion. A refused text leads to a log line and the caller's default, so the
 * caller cannot tell a bad value from a stored one equal to the default. Errors raised by the tree
 * itself do not become defaults.
 */
#include "cuiPrefsRead.h"

#include "cuiPrefsValue.h"
#include "log.h"
#include "vm_assert.h"

namespace cui::prefsread {

namespace {

void LogUnusable(const char *key)
{
    Log("Prefs: the value of %s is not usable; the default applies\n", key);
}

}  // namespace

utf::string Text(const dudo::Ctx &ctx, const char *key)
{
    try {
        return ctx[key];
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

bool Bool(const dudo::Ctx &ctx, const char *key, bool def)
{
    bool value = def;
    if (!prefsvalue::ParseBool(Text(ctx, key), value)) {
        LogUnusable(key);
        return def;
    }
    return value;
}

int Int(const dudo::Ctx &ctx, const char *key, int def)
{
    int value = def;
    if (!prefsvalue::ParseInt(Text(ctx, key), value)) {
        LogUnusable(key);
        return def;
    }
    return value;
}

unsigned int Unsigned(const dudo::Ctx &ctx, const char *key, unsigned int def)
{
    unsigned int value = def;
    if (!prefsvalue::ParseUnsigned(Text(ctx, key), value)) {
        LogUnusable(key);
        return def;
    }
    return value;
}

int Tag(const dudo::Ctx &ctx, const char *key, const char *const *tags, int def)
{
    int index = prefsvalue::FindTag(Text(ctx, key), tags);
    // Index 0 is a valid answer, so only a negative result means that no tag matched.
    if (index < 0) {
        LogUnusable(key);
        return def;
    }
    return index;
}

}  // namespace cui::prefsread
