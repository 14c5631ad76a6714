// The recently used lists over the host services: the readers on what the tree holds, every
// change carried into the preferences file and read back by host services restarted on it.
#include <functional>
#include <string>
#include <vector>

#include "cuiPrefsFixture.h"
#include "dictionary.h"

namespace {

// Ends in a slash, as the list names in ReadCase do, so paths come from plain concatenation:
// kPrefs, "mruDest/" and "item" give /user/prefState/val/vmui/mruDest/item.
const std::string kPrefs = "/user/prefState/val/vmui/";

// The text our own dictionary loader finds at key in the file ("<unset>" without one).
std::string Loaded(const std::string &path, const std::string &key)
{
    // A fresh dictionary on each call means the answer comes from the file on disk and not from
    // the tree. A file that does not load gives "<unreadable>", so the comparison in the test
    // fails with a text that tells the reason apart from a missing key.
    Dictionary *dict = Dictionary_Create();
    std::string value = "<unreadable>";
    if (Dictionary_Load(dict, path.c_str(), 0)) {
        const char *text = Dictionary_GetAsString(dict, key.c_str());
        // The text is copied into value before the dictionary is freed, so the result does not
        // depend on the dictionary's memory.
        value = text != NULL ? text : "<unset>";
    }
    Dictionary_Free(dict);
    return value;
}

// The comma depends on whether any text has been gathered yet, not on the position. An empty first
// part therefore leaves no trace: {"", "a"} gives "a", and a list of one empty part reads like an
// empty list.
std::string Join(const std::vector<std::string> &parts)
{
    std::string text;
    for (const std::string &p : parts) {
        text += (text.empty() ? "" : ",") + p;
    }
    return text;
}

// Keeps the order in which the reader returns the paths, since that order is what the cases check.
std::string ISOs(const cui::Prefs &prefs)
{
    std::vector<std::string> parts;
    for (const utf::string &s : prefs.GetMRUISOs()) {
        parts.push_back(s.c_str());
    }
    return Join(parts);
}

// Gives path=name for each entry. VMFile uses one text for both fields, hence "/c=/c" in the
// change cases, while the read cases give each VM the name "n".
std::string VMs(const cui::Prefs &prefs)
{
    std::vector<std::string> parts;
    for (const auto &e : prefs.GetMRUVMs()) {
        parts.push_back(std::string(e.filename.c_str()) + "=" + e.displayname.c_str());
    }
    return Join(parts);
}

// The "@" is written even when the user is empty, so a lost user shows up in the comparison.
std::string Dests(const cui::Prefs &prefs)
{
    std::vector<std::string> parts;
    for (const auto &e : prefs.GetMRUDests()) {
        parts.push_back(std::string(e.destString.c_str()) + "@" + e.user.c_str());
    }
    return Join(parts);
}

// host:port, "s" when secure, then user and domain.
std::string Servers(const cui::Prefs &prefs)
{
    // A secure entry on port 443 for ann in corp reads "a.server.example:443s/ann/corp". Both
    // slashes stay when user or domain is empty, so the fields cannot be confused.
    std::vector<std::string> parts;
    for (const auto &e : prefs.GetMRUATS()) {
        parts.push_back(std::string(e.atsString.c_str()) + ":" + std::to_string(e.port) +
                        (e.secure ? "s" : "") + "/" + e.user.c_str() + "/" + e.domain.c_str());
    }
    return Join(parts);
}

// Nodes of one element of an array, written straight into the tree.
struct Item {
    // Name of the element below "item/", such as "#1". It is separate from the "index" node, which
    // decides the place in the list. These are bare pointers, so the texts must outlive the case;
    // the table passes literals.
    const char *name;
    std::vector<std::pair<const char *, const char *>> nodes;
};

struct ReadCase {
    const char *name;
    const char *list;  // below kPrefs, e.g. "mruATS/"
    // Kept as text because it is written as a node value, which also lets a row give "-1".
    const char *maxItems;
    std::vector<Item> items;
    // Taking the reader as a function lets one table and one loop cover four lists with different
    // entry types.
    std::function<std::string(const cui::Prefs &)> read;
    const char *expected;
};

}  // namespace

// Adds to the fixture the two steps the list tests share: WriteList puts a list into the tree
// directly, for tests of the readers alone, and Restart rebuilds everything on the written file,
// for tests of what was saved.
class CuiPrefsListsTest : public CuiPrefsTest {
protected:
    // Replaces one list in the tree with the case's items. The ASSERT macros return from this
    // helper only, so after a failed write the calling test still goes on to its own check.
    void WriteList(const ReadCase &c)
    {
        const std::string base = kPrefs + c.list;
        // The rows share one tree, and several use the same list. Without this, "#3" of an earlier
        // row would still be there when a later row writes only "#1" and "#2".
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (base + "item").c_str()));
        ASSERT_EQ(DUDO_S_OK, SetNode(base + "maxItems", c.maxItems));
        for (const Item &item : c.items) {
            for (const auto &[node, value] : item.nodes) {
                ASSERT_EQ(DUDO_S_OK, SetNode(base + "item/" + item.name + "/" + node, value))
                    << c.name << " " << node;
            }
        }
    }
    // Host services started again on the file the first ones wrote.
    void Restart()
    {
        // Objects go in the reverse order of their making: preferences, scheduler, then the
        // services below them. The second half of the method builds them up again from the bottom.
        prefs.reset();
        scheduler.reset();
        // The qualified calls here and below run CuiHostTest's own versions and no override of a
        // derived class, so the second start is of the host services alone; the scheduler and
        // preferences are made by hand.
        CuiHostTest::TearDown();
        // These pointers belong to the services that have just ended, so no old value may be
        // carried into the second start.
        state = NULL;
        ctx = NULL;
        db = NULL;
        poll = NULL;
        CuiHostTest::SetUp();
        scheduler = std::make_unique<ombrix::test::LoopScheduler>();
        prefs = std::make_unique<cui::Prefs>();
    }
};

// Writes lists straight into the tree and reads them through one preferences object, so the
// readers are checked apart from the code that adds and removes entries.
TEST_F(CuiPrefsListsTest, ReadersPlaceItemsByIndexBelowTheBound)
{
    auto iso = [](const char *index, const char *location) {
        return std::vector<std::pair<const char *, const char *>>{{"index", index},
                                                                  {"isoLocation", location}};
    };
    // The display name is fixed, so the rows vary only in index and file name and each listed VM
    // reads "=n" at its end.
    auto vm = [](const char *index, const char *file) {
        return std::vector<std::pair<const char *, const char *>>{
            {"index", index}, {"filename", file}, {"displayname", "n"}};
    };
    // "present" is a parameter because one row needs a closed server. The other fields are fixed,
    // so each listed server ends in ":443s/ann/corp".
    auto ats = [](const char *present, const char *index, const char *host) {
        return std::vector<std::pair<const char *, const char *>>{
            {"present", present}, {"index", index}, {"atsString", host}, {"port", "443"},
            {"secure", "1"},      {"user", "ann"},  {"domain", "corp"}};
    };
    auto dest = [](const char *index, const char *text) {
        return std::vector<std::pair<const char *, const char *>>{
            {"present", "1"}, {"index", index}, {"destString", text}, {"user", "u"}};
    };
    // The index must lie from 0 to one below the bound, and unused positions close up. With bound
    // 10, indexes 2, 15 and 0 leave 0 and 2, giving "/a.iso,/c.iso"; with bound 2, of -1, 2 and 1
    // only 1 is kept. A bound of -1 read as unsigned is so large that index 4000000 passes, so a
    // reader must not reserve space by the bound.
    const ReadCase cases[] = {
        {"empty ISO list", "vmWizard/mruISO/", "10", {}, ISOs, ""},
        {"empty VM list", "vmdrover/mruVM/", "99", {}, VMs, ""},
        {"empty destination list", "mruDest/", "8", {}, Dests, ""},
        {"empty server list", "mruATS/", "8", {}, Servers, ""},
        {"ISO gap closes, 15 is beyond 10",
         "vmWizard/mruISO/",
         "10",
         {{"#1", iso("2", "/c.iso")}, {"#2", iso("15", "/x.iso")}, {"#3", iso("0", "/a.iso")}},
         ISOs,
         "/a.iso,/c.iso"},
        {"ISO index -1 is never listed",
         "vmWizard/mruISO/",
         "10",
         {{"#1", iso("-1", "/x.iso")}, {"#2", iso("1", "/b.iso")}},
         ISOs,
         "/b.iso"},
        {"ISO duplicate index: the later wins",
         "vmWizard/mruISO/",
         "10",
         {{"#1", iso("0", "/a.iso")}, {"#2", iso("0", "/b.iso")}},
         ISOs,
         "/b.iso"},
        {"ISO bound -1 reads as unsigned, no allocation by it",
         "vmWizard/mruISO/",
         "-1",
         {{"#1", iso("4000000", "/far.iso")}},
         ISOs,
         "/far.iso"},
        {"VM index -1 is never listed",
         "vmdrover/mruVM/",
         "99",
         {{"#1", vm("-1", "/x.rux")}, {"#2", vm("3", "/b.rux")}, {"#3", vm("1", "/a.rux")}},
         VMs,
         "/a.rux=n,/b.rux=n"},
        {"VM empty file name is a free position",
         "vmdrover/mruVM/",
         "99",
         {{"#1", vm("0", "")}, {"#2", vm("1", "/b.rux")}},
         VMs,
         "/b.rux=n"},
        {"servers 0 and 3: both kept in index order",
         "mruATS/",
         "8",
         {{"#1", ats("1", "3", "d.server.example")}, {"#2", ats("1", "0", "a.server.example")}},
         Servers,
         "a.server.example:443s/ann/corp,d.server.example:443s/ann/corp"},
        {"a closed server is left out and does not count against the bound",
         "mruATS/",
         "1",
         {{"#1", ats("0", "0", "gone.server.example")}, {"#2", ats("1", "0", "a.server.example")}},
         Servers,
         "a.server.example:443s/ann/corp"},
        {"server indexes -1 and beyond the bound are skipped",
         "mruATS/",
         "2",
         {{"#1", ats("1", "-1", "x.server.example")},
          {"#2", ats("1", "2", "y.server.example")},
          {"#3", ats("1", "1", "b.server.example")}},
         Servers,
         "b.server.example:443s/ann/corp"},
        {"destinations out of order come back by index",
         "mruDest/",
         "8",
         {{"#1", dest("5", "f")}, {"#2", dest("1", "b")}, {"#3", dest("0", "a")}},
         Dests,
         "a@u,b@u,f@u"},
    };
    for (const ReadCase &c : cases) {
        WriteList(c);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name
        // tells which row it was.
        EXPECT_EQ(c.expected, c.read(*prefs)) << c.name;
    }
}

// A list file, a change, what the readers give then and a line of the file it must hold.
struct ChangeCase {
    const char *name;
    // The whole text of the preferences file the host services first start on, not an addition to
    // some default.
    std::string file;
    // May only start a request; the test waits for it to settle before it looks at any result.
    std::function<void(cui::Prefs &)> change;
    std::function<std::string(const cui::Prefs &)> read;
    // Must hold twice, right after the change and after a restart, so it describes what a load of
    // the file gives.
    const char *expected;
    // Must have the exact form key = "value", because the test cuts the key and the value out of
    // this text by position.
    const char *fileLine;
};

// Numbers the entries from 0 in the order given, with the number directly behind the stem: the
// second file becomes pref.mruVM1.filename. Names are pasted in unescaped, so they must be plain
// texts without quotes.
std::string VMFile(int maxItems, const std::vector<std::string> &files)
{
    std::string text = "pref.mruVM.maxItems = \"" + std::to_string(maxItems) + "\"\n";
    for (size_t i = 0; i < files.size(); i++) {
        text += "pref.mruVM" + std::to_string(i) + ".filename = \"" + files[i] + "\"\n";
        text += "pref.mruVM" + std::to_string(i) + ".displayname = \"" + files[i] + "\"\n";
    }
    return text;
}

// Same numbering as VMFile, but under the stem vmWizard.mruISO and with a single field for each
// entry.
std::string ISOFile(int maxItems, const std::vector<std::string> &files)
{
    std::string text = "vmWizard.mruISO.maxItems = \"" + std::to_string(maxItems) + "\"\n";
    for (size_t i = 0; i < files.size(); i++) {
        text += "vmWizard.mruISO" + std::to_string(i) + ".isoLocation = \"" + files[i] + "\"\n";
    }
    return text;
}

// stem "pref.mruDest" or "pref.mruATS"; entries at the positions given, with their fields.
std::string PresentFile(const std::string &stem, int maxItems,
                        const std::vector<std::pair<int, std::string>> &entries)
{
    // Positions come from the caller instead of a counter, so a list with gaps can be written:
    // entries 0, 1 and 5 give pref.mruDest0, pref.mruDest1 and pref.mruDest5.
    std::string text = stem + ".maxItems = \"" + std::to_string(maxItems) + "\"\n";
    for (const auto &[n, fields] : entries) {
        std::string prefix = stem + std::to_string(n) + ".";
        text += prefix + "present = \"TRUE\"\n";
        size_t start = 0;
        // Cuts fields at each ";". For "destString=a;user=u" the first pass takes characters 0 to
        // 11 and goes on at 13; the second finds no ";", so it takes the rest up to the end.
        while (start < fields.size()) {
            size_t end = fields.find(';', start);
            end = end == std::string::npos ? fields.size() : end;
            std::string field = fields.substr(start, end - start);
            // Splits at the first "=", so a value may contain another one, but not a ";". Each
            // field needs an "=": without it eq + 1 wraps round to 0 and the whole field would be
            // used as both key and value.
            size_t eq = field.find('=');
            text += prefix + field.substr(0, eq) + " = \"" + field.substr(eq + 1) + "\"\n";
            // Steps over the separator. After the last field this is one past the length, which
            // ends the loop.
            start = end + 1;
        }
    }
    return text;
}

// Packs the fields in the "name=value;name=value" form that PresentFile takes apart.
std::string Dest(const std::string &text, const std::string &user)
{
    return "destString=" + text + ";user=" + user;
}

std::string Server(const std::string &host, const std::string &user)
{
    return "atsString=" + host + ";user=" + user + ";domain=corp;secure=FALSE;port=902";
}

// Starts an add or a removal for which no refusal is expected. On an add the file also serves as
// display name, to match the entries of VMFile. The done slot is empty because callers wait with
// SettleRequests.
void NoSlots(cui::Prefs &prefs, const char *file, bool add)
{
    // Records a failure without stopping, so the test still shows what the list looks like
    // afterwards.
    auto abort = [](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); };
    if (add) {
        prefs.AddMRUVM(file, file, abort, [] {});
    } else {
        prefs.RemoveMRUVM(file, abort, [] {});
    }
}

// A destination add shifts positions by one and keeps gaps. Entries at 0, 1 and 5 occupy six
// positions: with a bound of 8, "f" goes from 5 to 6 behind the new one; with a bound of 6 there
// is no room, so the element of "f" is taken for "new" and "b" ends at 2. Where the bound is 0 or
// -1 the readers list nothing after the change, so the file line alone shows that the new entry
// was stored.
const ChangeCase kChangeCases[] = {
    {"a VM third in the list moves to the front", VMFile(5, {"/a", "/b", "/c", "/d"}),
     [](cui::Prefs &p) { NoSlots(p, "/c", true); }, VMs, "/c=/c,/a=/a,/b=/b,/d=/d",
     "pref.mruVM0.filename = \"/c\""},
    {"a VM differing only in case is a second entry", VMFile(5, {"/a"}),
     [](cui::Prefs &p) { NoSlots(p, "/A", true); }, VMs, "/A=/A,/a=/a",
     "pref.mruVM1.filename = \"/a\""},
    {"maxItems 1 keeps the new VM alone", VMFile(1, {"/a"}),
     [](cui::Prefs &p) { NoSlots(p, "/n", true); }, VMs, "/n=/n", "pref.mruVM0.filename = \"/n\""},
    {"maxItems 0 keeps the new VM alone", VMFile(0, {}),
     [](cui::Prefs &p) { NoSlots(p, "/n", true); },
     [](const cui::Prefs &p) { return std::to_string(p.GetMRUVMs().size()); }, "0",
     "pref.mruVM0.filename = \"/n\""},
    {"a full VM list drops the least recent", VMFile(3, {"/a", "/b", "/c"}),
     [](cui::Prefs &p) { NoSlots(p, "/n", true); }, VMs, "/n=/n,/a=/a,/b=/b",
     "pref.mruVM2.filename = \"/b\""},
    {"removing a VM listed twice removes both", VMFile(5, {"/a", "/b", "/a", "/c"}),
     [](cui::Prefs &p) { NoSlots(p, "/a", false); }, VMs, "/b=/b,/c=/c",
     "pref.mruVM1.filename = \"/c\""},
    {"an ISO already listed moves to the head, no second copy",
     ISOFile(10, {"/a.iso", "/b.iso", "/c.iso"}), [](cui::Prefs &p) { p.AddMRUISO("/b.iso"); },
     ISOs, "/b.iso,/a.iso,/c.iso", "vmWizard.mruISO0.isoLocation = \"/b.iso\""},
    {"a full ISO list drops its last entry", ISOFile(2, {"/a.iso", "/b.iso"}),
     [](cui::Prefs &p) { p.AddMRUISO("/n.iso"); }, ISOs, "/n.iso,/a.iso",
     "vmWizard.mruISO1.isoLocation = \"/a.iso\""},
    {"a destination with another user is a new entry",
     PresentFile("pref.mruDest", 8, {{0, Dest("server.example", "ann")}}),
     [](cui::Prefs &p) { p.AddMRUDestination("server.example", "bob"); }, Dests,
     "server.example@bob,server.example@ann", "pref.mruDest1.user = \"ann\""},
    {"eight of eight: the least recent is reused for the new one",
     PresentFile("pref.mruDest", 8,
                 {{0, Dest("d0", "u")},
                  {1, Dest("d1", "u")},
                  {2, Dest("d2", "u")},
                  {3, Dest("d3", "u")},
                  {4, Dest("d4", "u")},
                  {5, Dest("d5", "u")},
                  {6, Dest("d6", "u")},
                  {7, Dest("d7", "u")}}),
     [](cui::Prefs &p) { p.AddMRUDestination("new", "u"); }, Dests,
     "new@u,d0@u,d1@u,d2@u,d3@u,d4@u,d5@u,d6@u", "pref.mruDest7.destString = \"d6\""},
    {"a gap 0, 1, 5 counts as six: with 8 a new element",
     PresentFile("pref.mruDest", 8,
                 {{0, Dest("a", "u")}, {1, Dest("b", "u")}, {5, Dest("f", "u")}}),
     [](cui::Prefs &p) { p.AddMRUDestination("new", "u"); }, Dests, "new@u,a@u,b@u,f@u",
     "pref.mruDest6.destString = \"f\""},
    {"a gap 0, 1, 5 counts as six: with 6 the entry of 5 is reused",
     PresentFile("pref.mruDest", 6,
                 {{0, Dest("a", "u")}, {1, Dest("b", "u")}, {5, Dest("f", "u")}}),
     [](cui::Prefs &p) { p.AddMRUDestination("new", "u"); }, Dests, "new@u,a@u,b@u",
     "pref.mruDest2.destString = \"b\""},
    {"maxItems 0 and no destination: the new one is kept alone", PresentFile("pref.mruDest", 0, {}),
     [](cui::Prefs &p) { p.AddMRUDestination("new", "u"); },
     [](const cui::Prefs &p) { return std::to_string(p.GetMRUDests().size()); }, "0",
     "pref.mruDest0.destString = \"new\""},
    {"a known server and user take the new fields and move to the front",
     PresentFile("pref.mruATS", 8,
                 {{0, Server("a.server.example", "ann")}, {1, Server("b.server.example", "bob")}}),
     [](cui::Prefs &p) { p.AddMRUATS("b.server.example", "bob", "lab", true, 8443); }, Servers,
     "b.server.example:8443s/bob/lab,a.server.example:902/ann/corp",
     "pref.mruATS0.port = \"8443\""},
    {"maxItems -1 and no server: the new one is stored alone (the load reads no entry)",
     PresentFile("pref.mruATS", -1, {}),
     [](cui::Prefs &p) { p.AddMRUATS("a.server.example", "ann", "", false, 902); }, Servers, "",
     "pref.mruATS0.atsString = \"a.server.example\""},
    {"removing a server matches host, port and scheme; the rest close up",
     PresentFile("pref.mruATS", 8,
                 {{0, Server("a.server.example", "ann")},
                  {1, Server("b.server.example", "bob")},
                  {2, Server("c.server.example", "cy")}}),
     [](cui::Prefs &p) { p.RemoveMRUATS("http://b.server.example:902"); }, Servers,
     "a.server.example:902/ann/corp,c.server.example:902/cy/corp",
     "pref.mruATS1.atsString = \"c.server.example\""},
    {"of two equal servers only the first is removed",
     PresentFile("pref.mruATS", 8,
                 {{0, Server("a.server.example", "ann")}, {1, Server("a.server.example", "bob")}}),
     [](cui::Prefs &p) { p.RemoveMRUATS("a.server.example:902"); }, Servers,
     "a.server.example:902/bob/corp", "pref.mruATS0.user = \"bob\""},
    {"the one-entry writer under its other name changes the list as the removal does",
     PresentFile("pref.mruATS", 8,
                 {{0, Server("a.server.example", "ann")},
                  {1, Server("b.server.example", "bob")},
                  {2, Server("c.server.example", "cy")}}),
     [](cui::Prefs &p) { p.UpdateMRUATSItem("a.server.example:902"); }, Servers,
     "b.server.example:902/bob/corp,c.server.example:902/cy/corp",
     "pref.mruATS0.atsString = \"b.server.example\""},
};

// Each row runs as a test of its own with fresh host services, so no row sees the file or the tree
// of another.
class CuiPrefsListChangeTest : public CuiPrefsListsTest,
                               public ::testing::WithParamInterface<ChangeCase> {
protected:
    // The row is already available while the fixture is being set up, so the file can be chosen
    // before the host services start.
    std::string InitialFile() override { return GetParam().file; }
};

// Checks one change at four places in turn: the readers, the raw text of the file, the file as the
// dictionary loader understands it, and the readers again after a restart.
TEST_P(CuiPrefsListChangeTest, TheFileHoldsTheNewListAndARestartReadsItBack)
{
    const ChangeCase &c = GetParam();
    c.change(*prefs);
    // The file is compared next, so the request must be finished first; without this wait the old
    // contents could still be there.
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ(c.expected, c.read(*prefs));
    EXPECT_TRUE(FileHas(c.fileLine)) << c.fileLine;
    const std::string line = c.fileLine;
    const size_t eq = line.find(" = \"");
    // The separator is four characters long and a closing quote ends the line. For the key
    // pref.mruVM0.filename with value "/c", eq is 20 and the size 27, so the value starts at 24
    // and is 27 - 20 - 5 = 2 characters long.
    EXPECT_EQ(line.substr(eq + 4, line.size() - eq - 5), Loaded(PrefsFile(), line.substr(0, eq)));
    Restart();
    // Restart has made a new preferences object, so prefs is dereferenced again here; a reference
    // taken before the restart would dangle.
    EXPECT_EQ(c.expected, c.read(*prefs));
}

INSTANTIATE_TEST_SUITE_P(Cases, CuiPrefsListChangeTest, ::testing::ValuesIn(kChangeCases),
                         [](const ::testing::TestParamInfo<ChangeCase> &info) {
                             // Test names may hold only letters, digits and underscores, which the
                             // case names do not keep to. The number is the row's position from 0,
                             // so a row inserted in the middle renumbers those behind it.
                             return "case" + std::to_string(info.index);
                         });

class CuiPrefsLongListsTest : public CuiPrefsListsTest {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        // Single-threaded work the plain tree runs; here the 50,000-key preferences file is
        // slow under the race checker's instrumentation.
        GTEST_SKIP();
#endif
        CuiPrefsListsTest::SetUp();
    }
    void TearDown() override
    {
        // The framework calls TearDown even when SetUp has skipped the test. The base SetUp has
        // not run in that case, so its counterpart must not run either.
        if (!IsSkipped()) {
            CuiPrefsListsTest::TearDown();
        }
    }
    // Builds both lists in one file: 10,000 destinations with three keys each, 10,000 VMs with two
    // keys each, and a maxItems line for either list, 50,002 keys in all. The two stems differ, so
    // the blocks can simply be joined.
    std::string InitialFile() override
    {
        std::vector<std::pair<int, std::string>> dests;
        std::vector<std::string> vms;
        for (int n = 0; n < 10000; n++) {
            dests.emplace_back(n, Dest("d" + std::to_string(n), "u"));
            vms.push_back("/vm" + std::to_string(n));
        }
        return PresentFile("pref.mruDest", 10000, dests) + VMFile(10000, vms);
    }
};

TEST_F(CuiPrefsLongListsTest, TenThousandItemsReadAndChangeWithinTheLoadedBound)
{
    const size_t dests = prefs->GetMRUDests().size();
    const size_t vms = prefs->GetMRUVMs().size();
    // Only a range is checked, since a load may take in fewer entries than the file holds; an
    // empty list would make the rest of the test meaningless.
    EXPECT_LT(0u, dests);
    EXPECT_GE(10000u, dests);
    EXPECT_LT(0u, vms);
    EXPECT_GE(10000u, vms);
    // The file holds more destinations than a list can: the add would push one past the bound,
    // so it is refused and nothing moves.
    const std::string before = Dests(*prefs);
    // A plain refusal adds 1 and a cancellation 100, so a final 1 proves one call of the slot and
    // that it was not a cancellation.
    int refused = 0;
    std::string text;
    // The slot writes to locals by reference, so refused and text have to stay alive until the
    // requests have settled.
    prefs->AddMRUDestination("new", "u", [&](bool cancelled, const cui::Error &e) {
        refused += cancelled ? 100 : 1;
        text = e.what();
    });
    // Started alongside the refused add to show that the VM list still takes its own change;
    // NoSlots would report a refusal here as a failure.
    NoSlots(*prefs, "/new", true);
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ(1, refused);
    EXPECT_NE(std::string::npos, text.find("it holds at most 4096 entries")) << text;
    EXPECT_EQ(before, Dests(*prefs));
    // "/new=/new" is nine characters long. Only the head is compared, because an add may push an
    // entry off the far end of a long list.
    EXPECT_EQ("/new=/new", VMs(*prefs).substr(0, 9));
}
