// The lockout and warning texts an administrator types, over settings of every kind (units
// and counts the setters take unchecked, stored numbers past any range): the automatic part
// and one blank come off the front, nothing else changes, and nothing may stop the program.
//
// Input: five setting bytes, a flag byte, then the text. With the flag's low bit the text's
// first three lines are first stored as the interval, lifetime and warning period and loaded.
#include <glib.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "cuiUpdateFrequency.h"
#include "dudoError.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

using cui::policy::UpdateFrequency;

const std::string kSet = "/vm/#abc/mvmt/policy/policyState/val/policySet/";
const size_t kSettingBytes = 6;

void StoreAndLoad(ombrix::test::CuiTestDb &db, UpdateFrequency &uf, const std::string &text)
{
    const char *const keys[] = {"updateFrequency", "policyCache/lifetime",
                                "policyCache/warningPeriod"};
    size_t pos = 0;
    for (const char *key : keys) {
        size_t end = text.find('\n', pos);
        db.Set(kSet + key, text.substr(pos, end == std::string::npos ? end : end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    try {
        uf.Load();
    } catch (const dudo::Error &) {
    }
    uf.GetSummary();
    uf.Validate();
}

void Apply(UpdateFrequency &uf, const uint8_t *settings)
{
    uf.SetCacheType(settings[0] % 3);
    uf.SetLifetimeCount(static_cast<int8_t>(settings[1]));
    uf.SetLifetimeUnit(settings[2] % 4);
    uf.SetWarningCount(static_cast<int8_t>(settings[3]));
    uf.SetWarningUnit(settings[4] % 4);
}

bool StartsWith(const utf::string &text, const utf::string &start)
{
    return text.compare(0, start.length(), start) == 0;
}

// setText and getText are the expire or the warning pair.
template <class Set, class Get>
void Check(const utf::string &text, const utf::string &automatic, Set setText, Get getText)
{
    utf::string shown, own;
    setText(text);
    getText(shown, own);
    if (shown != automatic + ' ') {
        abort();
    }
    if (!StartsWith(text, automatic) && own != text) {
        abort();
    }
    // What the editor shows, with the text typed after it, gives the typed text back.
    setText(shown + text);
    getText(shown, own);
    if (own != text) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    if (size < kSettingBytes) {
        return 0;
    }
    std::string bytes(reinterpret_cast<const char *>(data + kSettingBytes), size - kSettingBytes);
    if (bytes.find('\0') != std::string::npos || !g_utf8_validate(bytes.data(), -1, NULL)) {
        return 0;
    }
    static auto *shared = new cuifuzz::SharedDb();
    ombrix::test::CuiTestDb &db = shared->Db();
    cuifuzz::SharedDb::Input use(*shared, {"/vm/#abc/"});
    UpdateFrequency uf(nullptr, kSet.c_str());
    if (data[5] & 1) {
        StoreAndLoad(db, uf, bytes);
    }
    Apply(uf, data);
    const utf::string text(bytes.c_str());
    Check(
        text, uf.GetLockoutMessage(), [&](const utf::string &t) { uf.SetExpireText(t); },
        [&](utf::string &a, utf::string &o) { uf.GetExpireText(a, o); });
    Check(
        text, uf.GetWarningMessage(), [&](const utf::string &t) { uf.SetWarningText(t); },
        [&](utf::string &a, utf::string &o) { uf.GetWarningText(a, o); });
    return 0;
}
