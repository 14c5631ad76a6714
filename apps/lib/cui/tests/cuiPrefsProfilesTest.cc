// Keyboard-and-mouse profiles over the host services: the map loaded from what the mapping
// read, the element lookups, the setters' map updates and signals, and the file afterwards.
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "cuiPrefsFileKeys.h"
#include "cuiPrefsFixture.h"

namespace {

using Profile = cui::Prefs::KeyboardAndMouseProfile;
using Mapping = cui::Prefs::KeyboardAndMouseMapping;

// Tree path of the stored profile array. Tests append an element and a field, such as
// "#40/profileName". The paths that the Find...Path lookups return start at "val/", without the
// "/user/prefState/" part, so the two forms can't be compared directly.
const char kProfileArray[] = "/user/prefState/val/vmui/keyboardAndMouse/profile/";

// The conversion goes through c_str(), so text after a NUL byte would be dropped. The texts in
// these tests have none.
utf::string U(const std::string &text)
{
    return utf::string(text.c_str());
}

// Fills the key, the name and the mappings only. The language and the switches keep whatever a new
// Profile holds, so a test that needs them sets them on the result, as the thousand-mappings test
// does with selectedLanguage.
Profile MakeProfile(const std::string &key, const std::string &name,
                    const std::vector<Mapping> &mappings)
{
    Profile p;
    p.profileKey = U(key);
    p.profileName = U(name);
    for (const Mapping &m : mappings) {
        // The map key is taken from the mapping itself, so the two can't disagree. If a key is
        // given twice, the later mapping replaces the earlier.
        p.mappings[m.mappingKey] = m;
    }
    return p;
}

class CuiPrefsProfilesTest : public CuiPrefsTest {
protected:
    // "p" with mappings 1 and 2, then "q"; "p" is the default.
    std::string InitialFile() override
    {
        // The names and hosts are chosen to differ from the keys and from each other: a search for
        // the bare value "Pname" or "host1" can only hit the field it came from. "q" has no
        // mappings, so it still stands after "p" is removed without sharing a value with it.
        return "pref.keyboardAndMouse.defaultProfileKey = \"p\"\n"
               "pref.keyboardAndMouse.maxProfiles = \"2\"\n"
               "pref.keyboardAndMouse.profile0.profileKey = \"p\"\n"
               "pref.keyboardAndMouse.profile0.profileName = \"Pname\"\n"
               "pref.keyboardAndMouse.profile0.maxMappings = \"2\"\n"
               "pref.keyboardAndMouse.profile0.mapping0.mappingKey = \"1\"\n"
               "pref.keyboardAndMouse.profile0.mapping0.fromHost = \"host1\"\n"
               "pref.keyboardAndMouse.profile0.mapping1.mappingKey = \"2\"\n"
               "pref.keyboardAndMouse.profile0.mapping1.fromHost = \"host2\"\n"
               "pref.keyboardAndMouse.profile1.profileKey = \"q\"\n"
               "pref.keyboardAndMouse.profile1.profileName = \"Qname\"\n";
    }
    // The base SetUp must run first, because prefs is used right after it. The signals are
    // connected after the load, so the counters show only what the test body causes.
    void SetUp() override
    {
        CuiPrefsTest::SetUp();
        prefs->LoadKeyboardAndMouseProfiles();
        prefs->keyboardAndMouseProfilesChanged.connect([this] { profileSignals++; });
        // The signal's two arguments are ignored. The tests check how often it fires, not which
        // mapping it names.
        prefs->keyboardAndMouseMappingChanged.connect(
            [this](const utf::string &, int) { mappingSignals++; });
        prefs->defaultKeyboardAndMouseProfileChanged.connect([this] { defaultSignals++; });
    }
    // A key of the file ending in suffix holds value.
    bool FileHasValue(const std::string &suffix, const std::string &value)
    {
        // The file is read anew on each call, which lets RunUntil poll this function while a write
        // is still on its way. Matching by suffix leaves the element numbers open: ".fromHost"
        // fits both "profile0.mapping0.fromHost" and "profile1.mapping3.fromHost".
        for (const auto &entry : LoadFileKeys(PrefsFile())) {
            const std::string &key = entry.first;
            // The length test has to come first. With a key shorter than the suffix the unsigned
            // subtraction would wrap, and compare() throws when its start lies beyond the end of
            // the string.
            if (key.size() >= suffix.size() &&
                key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                entry.second == value) {
                return true;
            }
        }
        return false;
    }
    // Compares whole values under any key. After "host1" is changed to "host1b", a search for
    // "host1" therefore finds nothing, which the setter table relies on for its goneValues.
    bool FileHoldsValue(const std::string &value)
    {
        for (const auto &entry : LoadFileKeys(PrefsFile())) {
            if (entry.second == value) {
                return true;
            }
        }
        return false;
    }

    // GoogleTest builds a new fixture object for each test, so the counters start at zero without
    // a reset.
    int profileSignals = 0;
    int mappingSignals = 0;
    int defaultSignals = 0;
};

// Two elements per duplicate key, key -1 and the empty key: the map holds the later element,
// the lookups find the earlier.
class CuiPrefsProfilesLoadTest : public CuiPrefsProfilesTest {
protected:
    // Both "beta" elements have a name, which tells them apart, but only the later one sets the
    // shortcuts switch and the language. In "alpha" the host texts of the two mappings with key 5
    // do the same job.
    std::string InitialFile() override
    {
        return "pref.keyboardAndMouse.defaultProfileKey = \"beta\"\n"
               "pref.keyboardAndMouse.maxProfiles = \"3\"\n"
               "pref.keyboardAndMouse.profile0.profileKey = \"beta\"\n"
               "pref.keyboardAndMouse.profile0.profileName = \"Earlier\"\n"
               "pref.keyboardAndMouse.profile1.profileKey = \"beta\"\n"
               "pref.keyboardAndMouse.profile1.profileName = \"Later\"\n"
               "pref.keyboardAndMouse.profile1.enableOSShortcuts = \"FALSE\"\n"
               "pref.keyboardAndMouse.profile1.selectedLanguage = \"de\"\n"
               "pref.keyboardAndMouse.profile2.profileKey = \"alpha\"\n"
               "pref.keyboardAndMouse.profile2.maxMappings = \"3\"\n"
               "pref.keyboardAndMouse.profile2.mapping0.mappingKey = \"5\"\n"
               "pref.keyboardAndMouse.profile2.mapping0.fromHost = \"earlier5\"\n"
               "pref.keyboardAndMouse.profile2.mapping1.mappingKey = \"5\"\n"
               "pref.keyboardAndMouse.profile2.mapping1.fromHost = \"later5\"\n"
               "pref.keyboardAndMouse.profile2.mapping2.mappingKey = \"0\"\n"
               "pref.keyboardAndMouse.profile2.mapping2.enabled = \"FALSE\"\n";
    }
    void SetUp() override
    {
        // Calls the grandparent's SetUp on purpose. The direct parent's would load the profiles at
        // once, before element #40 below is in the tree, and the map would lack the nameless
        // profile.
        CuiPrefsTest::SetUp();
        // The mapping reads neither an empty profile key nor mapping key -1 from the file;
        // an element written without them (as a request may) holds them.
        ASSERT_EQ(DUDO_S_OK, SetNode(std::string(kProfileArray) + "#40/profileName", "Nameless"));
        // This goes under the same element #40, giving the profile with the empty key one mapping
        // without a mappingKey. It is expected back as mapping -1.
        ASSERT_EQ(DUDO_S_OK,
                  SetNode(std::string(kProfileArray) + "#40/mapping/#0/fromHost", "nokey"));
        // Connected before the load, unlike in the parent class, so that a signal sent by the load
        // itself would be counted.
        prefs->keyboardAndMouseProfilesChanged.connect([this] { profileSignals++; });
        prefs->LoadKeyboardAndMouseProfiles();
    }
};

TEST_F(CuiPrefsProfilesLoadTest, TheMapHoldsTheLaterElementAndTheLookupFindsTheEarlier)
{
    // Loading fills the map without announcing a change.
    EXPECT_EQ(0, profileSignals);
    EXPECT_EQ("beta", prefs->GetDefaultKeyboardAndMouseProfileKey());
    // Despite its name the call returns profile keys, not display names like "Later". They come
    // sorted, and "beta" appears once although two elements hold it.
    EXPECT_EQ((std::vector<utf::string>{"", "alpha", "beta"}),
              prefs->GetKeyboardAndMouseProfileNames());

    utf::string text;
    // Starts as true, so the false expected below must have been written by the lookup.
    bool flag = true;
    EXPECT_TRUE(prefs->GetKeyboardAndMouseProfileName("beta", text));
    EXPECT_EQ("Later", text);
    EXPECT_TRUE(prefs->GetKeyboardAndMouseOSShortcutsEnabled("beta", flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(prefs->GetKeyboardAndMouseSelectedLanguage("beta", text));
    EXPECT_EQ("de", text);
    utf::string path;
    EXPECT_TRUE(prefs->FindKeyboardAndMouseProfilePath("beta", path));
    // Element #0 is the one named "Earlier", while the name just read from the map came from #1.
    // Code that combines a map read with a path lookup deals with two different elements when keys
    // repeat.
    EXPECT_EQ("val/vmui/keyboardAndMouse/profile/#0/", path);

    // The three stored mappings have the keys 5, 5 and 0. The repeated 5 collapses and the result
    // is in ascending order, not in file order.
    EXPECT_EQ((std::vector<int>{0, 5}), prefs->GetKeyboardAndMouseMappings("alpha"));
    EXPECT_TRUE(prefs->GetKeyboardAndMouseMappingFromHost("alpha", 5, text));
    EXPECT_EQ("later5", text);
    EXPECT_TRUE(prefs->FindKeyboardAndMouseMapping("alpha", 0, flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(prefs->FindKeyboardAndMouseMappingPath("alpha", 5, path));
    // "#2" is the "alpha" profile and "#0" its first mapping with key 5, whose host is "earlier5".
    // The map answered "later5" for the same key.
    EXPECT_EQ("val/vmui/keyboardAndMouse/profile/#2/mapping/#0/", path);

    // The empty profile key and mapping key -1 are ordinary keys for the map and can be looked up
    // like others.
    EXPECT_EQ((std::vector<int>{-1}), prefs->GetKeyboardAndMouseMappings(""));
    EXPECT_TRUE(prefs->GetKeyboardAndMouseMappingFromHost("", -1, text));
    EXPECT_EQ("nokey", text);
    EXPECT_TRUE(prefs->GetKeyboardAndMouseProfileName("", text));
    EXPECT_EQ("Nameless", text);
}

// What is not in the map answers false and leaves the out-argument alone.
TEST_F(CuiPrefsProfilesLoadTest, MissingProfilesAndMappingsLeaveTheOutArgument)
{
    // One signature for all the lookups: each query gets both out-arguments and uses the one it
    // needs, so the loop can check both afterwards.
    struct Case {
        const char *name;
        std::function<bool(const cui::Prefs &, utf::string &, bool &)> query;
    };
    // No profile has the key "x". "alpha" exists but has no mapping 6, so those rows get past the
    // profile lookup and fail at the mapping.
    const Case cases[] = {
        {"name", [](auto &p, auto &t, auto &) { return p.GetKeyboardAndMouseProfileName("x", t); }},
        {"language",
         [](auto &p, auto &t, auto &) { return p.GetKeyboardAndMouseSelectedLanguage("x", t); }},
        {"shortcuts",
         [](auto &p, auto &, auto &f) { return p.GetKeyboardAndMouseOSShortcutsEnabled("x", f); }},
        {"mappings on",
         [](auto &p, auto &, auto &f) { return p.GetKeyboardAndMouseKeyMappingsEnabled("x", f); }},
        {"language on",
         [](auto &p, auto &, auto &f) {
             return p.GetKeyboardAndMouseLanguageSpecificKeyMappingsEnabled("x", f);
         }},
        {"mapping of a missing profile",
         [](auto &p, auto &, auto &f) { return p.FindKeyboardAndMouseMapping("x", 5, f); }},
        {"missing mapping",
         [](auto &p, auto &, auto &f) { return p.FindKeyboardAndMouseMapping("alpha", 6, f); }},
        {"from host", [](auto &p, auto &t,
                         auto &) { return p.GetKeyboardAndMouseMappingFromHost("alpha", 6, t); }},
        {"to guest",
         [](auto &p, auto &t, auto &) { return p.GetKeyboardAndMouseMappingToGuest("x", 5, t); }},
        {"profile path",
         [](auto &p, auto &t, auto &) { return p.FindKeyboardAndMouseProfilePath("x", t); }},
        {"mapping path",
         [](auto &p, auto &t, auto &) { return p.FindKeyboardAndMouseMappingPath("alpha", 6, t); }},
    };
    for (const Case &c : cases) {
        // The markers are set afresh for each row, so a value overwritten by one query can't
        // affect the check of the next.
        utf::string text = "untouched";
        bool flag = true;
        EXPECT_FALSE(c.query(*prefs, text, flag)) << c.name;
        EXPECT_EQ("untouched", text) << c.name;
        EXPECT_TRUE(flag) << c.name;
    }
    // The lookup of a whole profile takes another out type and is checked apart from the table,
    // with its key as the marker.
    Profile out = MakeProfile("untouched", "", {});
    EXPECT_FALSE(prefs->GetKeyboardAndMouseProfile("x", out));
    EXPECT_EQ("untouched", out.profileKey);
    // This call has no way to report a missing profile: the answer is an empty list, the same as
    // for a profile without mappings.
    EXPECT_TRUE(prefs->GetKeyboardAndMouseMappings("x").empty());
}

// One setter each: the map and the signals right after the call, the file once carried out.
struct SetterCase {
    // Also becomes part of the test's name, so it must be unique in the table and consist of
    // letters, digits or underscores.
    const char *name;
    std::function<void(cui::Prefs &)> act;
    // The three counts are compared before the loop runs again, so they cover only signals sent
    // from inside the call.
    int profileSignals;
    int mappingSignals;
    int defaultSignals;
    std::vector<int> mappingsOfP;  // the map's mapping keys of "p" right after the call
    std::vector<std::pair<std::string, std::string>> fileValues;  // key suffix, value
    std::vector<std::string> goneValues;  // values no key of the file holds any more
};

// Each row runs as a test of its own with a fresh fixture, so a row always starts from the file
// with "p" and "q", whatever the other rows do.
class CuiPrefsProfileSetterTest : public CuiPrefsProfilesTest,
                                  public ::testing::WithParamInterface<SetterCase> {};

TEST_P(CuiPrefsProfileSetterTest, ChangesTheMapAtOnceAndTheFileWhenCarriedOut)
{
    const SetterCase &c = GetParam();
    c.act(*prefs);
    EXPECT_EQ(c.profileSignals, profileSignals);
    EXPECT_EQ(c.mappingSignals, mappingSignals);
    EXPECT_EQ(c.defaultSignals, defaultSignals);
    EXPECT_EQ(c.mappingsOfP, prefs->GetKeyboardAndMouseMappings("p"));
    // Must be read before SettleRequests, which lets the pending request finish.
    bool sent = !Idle();
    // A row that names no file change at all is a row that must not send a request. Leaving both
    // lists empty is thus a check in itself.
    EXPECT_EQ(!c.fileValues.empty() || !c.goneValues.empty(), sent);
    ASSERT_TRUE(SettleRequests());
    // The file is polled even though the requests have settled, so the test doesn't depend on the
    // write being finished at that moment.
    ASSERT_TRUE(RunUntil([&] {
        for (const auto &v : c.fileValues) {
            if (!FileHasValue(v.first, v.second)) {
                return false;
            }
        }
        return true;
    }));
    for (const std::string &value : c.goneValues) {
        EXPECT_FALSE(FileHoldsValue(value)) << value;
    }
}

// Changes to a whole profile raise the profile signal, changes to one mapping the mapping signal,
// and a new default the default signal; no row raises two kinds. The last four rows change nothing
// and expect no signal and no request.
const SetterCase kSetterCases[] = {
    {"Add",
     [](cui::Prefs &p) {
         // The mapping's fields are key, enabled, host side and guest side, in that order. "p"
         // keeps its mappings 1 and 2, as the new one belongs to "n".
         p.AddKeyboardAndMouseProfile(MakeProfile("n", "Nname", {{7, true, "host7", "g7"}}));
     },
     1,
     0,
     0,
     {1, 2},
     {{".profileKey", "n"}, {".fromHost", "host7"}, {".mappingKey", "7"}},
     {}},
    {"SetProfile",
     [](cui::Prefs &p) { p.SetKeyboardAndMouseProfile("p", "Renamed", false, true, false, "fr"); },
     1,
     0,
     0,
     {1, 2},
     {{".profileName", "Renamed"}, {".selectedLanguage", "fr"}, {".fromHost", "host1"}},
     {"Pname"}},
    {"SetMappingNew",
     [](cui::Prefs &p) {
         // Key 3 is new to "p", so it joins 1 and 2. Finding "host1" in the file as well shows
         // that the other mappings were kept.
         p.SetKeyboardAndMouseMappings("p", {3, true, "host3", "g3"});
     },
     0,
     1,
     0,
     {1, 2, 3},
     {{".fromHost", "host3"}, {".fromHost", "host1"}},
     {}},
    {"SetMappingExisting",
     [](cui::Prefs &p) {
         // Key 1 exists, so its mapping is overwritten and the key list stays at 1 and 2.
         p.SetKeyboardAndMouseMappings("p", {1, false, "host1b", ""});
     },
     0,
     1,
     0,
     {1, 2},
     {{".fromHost", "host1b"}},
     {"host1"}},
    {"RemoveMapping",
     [](cui::Prefs &p) { p.RemoveKeyboardAndMouseMapping("p", 1); },
     0,
     1,
     0,
     {2},
     {{".fromHost", "host2"}},
     {"host1"}},
    {"RemoveProfile",
     [](cui::Prefs &p) { p.RemoveKeyboardAndMouseProfile("p"); },
     1,
     0,
     0,
     {},
     {{".profileKey", "q"}},
     {"Pname", "host1", "host2"}},
    {"Replace",
     [](cui::Prefs &p) {
         // A replacement takes the new mapping list as a whole: 1 and 2 go and only 9 remains.
         // Empty slots are accepted when the caller doesn't care about the outcome.
         p.ReplaceKeyboardAndMouseProfile(MakeProfile("p", "P2", {{9, true, "host9", ""}}),
                                          cui::AbortSlot(), cui::DoneSlot());
     },
     1,
     0,
     0,
     {9},
     {{".fromHost", "host9"}, {".profileName", "P2"}},
     {"host1", "host2"}},
    {"ReplaceWithoutMappings",
     [](cui::Prefs &p) {
         // With no new mappings the old ones still go, and the profile itself stays under its new
         // name.
         p.ReplaceKeyboardAndMouseProfile(MakeProfile("p", "P3", {}), cui::AbortSlot(),
                                          cui::DoneSlot());
     },
     1,
     0,
     0,
     {},
     {{".profileName", "P3"}},
     {"host1", "host2"}},
    {"SetDefault",
     [](cui::Prefs &p) { p.SetDefaultKeyboardAndMouseProfile("q"); },
     0,
     0,
     1,
     {1, 2},
     {{"defaultProfileKey", "q"}},
     {}},
    {"SetDefaultUnchanged",
     [](cui::Prefs &p) { p.SetDefaultKeyboardAndMouseProfile("p"); },
     0,
     0,
     0,
     {1, 2},
     {},
     {}},
    {"RemoveProfileNotStored",
     [](cui::Prefs &p) { p.RemoveKeyboardAndMouseProfile("ghost"); },
     0,
     0,
     0,
     {1, 2},
     {},
     {}},
    {"RemoveMappingNotStored",
     [](cui::Prefs &p) { p.RemoveKeyboardAndMouseMapping("p", 4); },
     0,
     0,
     0,
     {1, 2},
     {},
     {}},
    {"SetMappingOfAProfileNotStored",
     [](cui::Prefs &p) {
         // Setting a mapping doesn't create the profile it names.
         p.SetKeyboardAndMouseMappings("ghost", {1, true, "x", "y"});
     },
     0,
     0,
     0,
     {1, 2},
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Setters, CuiPrefsProfileSetterTest, ::testing::ValuesIn(kSetterCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A mapping the tree holds but the map does not: marked removed, and no signal.
TEST_F(CuiPrefsProfilesTest, RemovingAMappingTheMapLacksMarksItAndEmitsNothing)
{
    // Written to the tree after SetUp has loaded the map, so the map still knows only mappings 1
    // and 2.
    ASSERT_EQ(DUDO_S_OK, SetNode(std::string(kProfileArray) + "#0/mapping/#9/mappingKey", "8"));
    prefs->RemoveKeyboardAndMouseMapping("p", 8);
    // A request goes out because the tree has the mapping. Key 4 in the setter table is in neither
    // place and sends none.
    EXPECT_FALSE(Idle());
    ASSERT_TRUE(SettleRequests());
    utf::string path;
    EXPECT_FALSE(prefs->FindKeyboardAndMouseMappingPath("p", 8, path)) << path.c_str();
    EXPECT_EQ(0, mappingSignals);
}

// Added to the map but not yet stored: setting does nothing, replacing reaches abort alone.
TEST_F(CuiPrefsProfilesTest, AProfileNotYetStoredIsNeitherSetNorReplaced)
{
    // No loop pass follows before the next two calls, so the map already has "ghost" while the
    // tree doesn't.
    prefs->AddKeyboardAndMouseProfile(MakeProfile("ghost", "G", {}));
    prefs->SetKeyboardAndMouseProfile("ghost", "Other", true, true, true, "");
    int aborts = 0;
    int dones = 0;
    // Starts as true, so the false checked below must come from the abort slot.
    bool cancelled = true;
    std::string message;
    prefs->ReplaceKeyboardAndMouseProfile(
        MakeProfile("ghost", "Replaced", {{1, true, "a", "b"}}),
        [&](bool c, const cui::Error &e) {
            aborts++;
            cancelled = c;
            message = e.what();
        },
        [&] { dones++; });
    // The one signal belongs to the add. The abort is expected here already, before the loop runs,
    // so it is delivered from within the replace call.
    EXPECT_EQ(1, profileSignals);
    EXPECT_EQ(1, aborts);
    EXPECT_FALSE(cancelled);
    EXPECT_NE(std::string::npos, message.find("ghost")) << message;
    utf::string name;
    ASSERT_TRUE(prefs->GetKeyboardAndMouseProfileName("ghost", name));
    // Neither "Other" nor "Replaced" got into the map.
    EXPECT_EQ("G", name);
    // Lets the pending add finish, then checks that no late done or second abort arrives.
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ(0, dones);
    EXPECT_EQ(1, aborts);
}

TEST_F(CuiPrefsProfilesTest, AReplacementReachesItsDoneSlotOnce)
{
    int dones = 0;
    int aborts = 0;
    prefs->ReplaceKeyboardAndMouseProfile(
        MakeProfile("p", "P", {}), [&](bool, const cui::Error &) { aborts++; }, [&] { dones++; });
    // Waiting for the first call and then settling gives a second call the chance to show up
    // before the count is checked.
    ASSERT_TRUE(RunUntil([&] { return dones == 1; }));
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ(1, dones);
    EXPECT_EQ(0, aborts);
}

// A request that waits for another is issued again; the map has moved on by then, and the
// re-issue still writes what the first try would have.
TEST_F(CuiPrefsProfilesTest, ARequestIssuedAgainWritesWhatTheFirstTryWould)
{
    // Brings the grab preference to TRUE in the file first. Setting it to false below is then a
    // real change whose request the replacement has to wait for.
    prefs->SetGrabOnKeyPress(true);
    prefs->SetDefaultKeyboardAndMouseProfile("q");
    ASSERT_TRUE(RunUntil([&] {
        return FileHas("pref.grabOnKeyPress = \"TRUE\"") && FileHasValue("defaultProfileKey", "q");
    }));

    int dones = 0;
    prefs->SetGrabOnKeyPress(false);
    prefs->ReplaceKeyboardAndMouseProfile(MakeProfile("p", "P9", {{9, true, "host9", ""}}),
                                          cui::AbortSlot(), [&] { dones++; });
    ASSERT_TRUE(RunUntil([&] { return dones == 1 && FileHasValue(".fromHost", "host9"); }));
    ASSERT_TRUE(SettleRequests());
    // By the time of the second try the map holds only mapping 9. The old hosts must still
    // disappear from the file, so the removal can't depend on what the map says then.
    EXPECT_FALSE(FileHoldsValue("host1"));
    EXPECT_FALSE(FileHoldsValue("host2"));
    EXPECT_EQ(1, dones);
}

// Texts with quotes, "#", "|", "=" and line breaks come back byte for byte, from the tree
// and from the file, and the file gains no key of their making.
TEST_F(CuiPrefsProfilesTest, AThousandMappingsOfAnyTextKeepTheirBytes)
{
    // After the line break comes text shaped like a line of the file. Were the break written as it
    // is, a key "f" would appear there.
    const std::string hostile = "a\"b#c|d=e\nf = \"g\"\r\th\xC3\xA9";
    Profile big = MakeProfile("big", hostile, {});
    big.selectedLanguage = U(hostile);
    // The number stands at the end of one text and at the start of the other, so every text is
    // distinct and one cut short at either end would not compare equal. The enabled flag
    // alternates.
    for (int i = 0; i < 1000; i++) {
        big.mappings[i] =
            Mapping{i, i % 2 == 0, U(hostile + std::to_string(i)), U(std::to_string(i) + hostile)};
    }
    prefs->AddKeyboardAndMouseProfile(big);
    ASSERT_TRUE(SettleRequests());
    // 999 is the last key the loop makes.
    ASSERT_TRUE(RunUntil([&] { return FileHasValue(".toGuest", "999" + hostile); }));

    // Lists the keys the profiles may use. regex_match must cover the whole key, so a stray key or
    // one with extra text at either end fails.
    const std::regex own(
        "pref\\.keyboardAndMouse\\.(defaultProfileKey|maxProfiles|profile\\d+\\.("
        "profileKey|profileName|selectedLanguage|enableOSShortcuts|enableKeyMappings|"
        "languageSpecificKeyMappingsEnabled|maxMappings|mapping\\d+\\.(mappingKey|enabled|"
        "fromHost|toGuest)))");
    auto keys = LoadFileKeys(PrefsFile());
    for (const auto &entry : keys) {
        EXPECT_TRUE(std::regex_match(entry.first, own)) << entry.first;
    }
    EXPECT_TRUE(FileHasValue(".fromHost", hostile + "0"));
    EXPECT_TRUE(FileHasValue(".profileName", hostile));

    // A second object has a map of its own, so what it returns was loaded and not left over from
    // the add.
    cui::Prefs reloaded;
    reloaded.LoadKeyboardAndMouseProfiles();
    Profile back;
    ASSERT_TRUE(reloaded.GetKeyboardAndMouseProfile("big", back));
    EXPECT_EQ(U(hostile), back.profileName);
    EXPECT_EQ(U(hostile), back.selectedLanguage);
    // Checked first because operator[] below would insert an empty mapping for a missing key.
    ASSERT_EQ(1000u, back.mappings.size());
    for (const auto &entry : big.mappings) {
        const Mapping &m = back.mappings[entry.first];
        EXPECT_EQ(entry.second.fromHost, m.fromHost) << entry.first;
        EXPECT_EQ(entry.second.toGuest, m.toGuest) << entry.first;
        EXPECT_EQ(entry.second.enabled, m.enabled) << entry.first;
    }
}

}  // namespace
