// The recently used lists: ISO images, drover VMs, destinations and management servers.
// Each change is computed from a fresh read and rewrites the list through one request.
// Positions come from the tree, which a preferences file fills: the readers place items by
// their index in a map, so a bound or an index from the file never sizes an allocation.
#include "cuiPrefs.h"

#include <algorithm>
#include <functional>

#include "cuiError.h"
#include "cuiKoruServerMgr.h"
#include "cuiPrefsValue.h"
#include "cuiText.h"
#include "dudoLayoutMgr.h"
#include "vm_assert.h"

namespace cui {

namespace {

using dudoLayout::rpc::Req;

const char kISOMax[] = "val/vmui/vmWizard/mruISO/maxItems/";
const char kISOItems[] = "val/vmui/vmWizard/mruISO/item/#/";
const char kVMMax[] = "val/vmui/vmdrover/mruVM/maxItems/";
const char kVMItems[] = "val/vmui/vmdrover/mruVM/item/#/";
const char kDestMax[] = "val/vmui/mruDest/maxItems/";
const char kDestItems[] = "val/vmui/mruDest/item/#/";
const char kATSMax[] = "val/vmui/mruATS/maxItems/";
const char kATSItems[] = "val/vmui/mruATS/item/#/";

utf::string Dir(utf::string path)
{
    return path.empty() || path.c_str()[path.bytes() - 1] == '/' ? path : path + "/";
}

// A node read through a request; a text the conversion refuses reads as def.
int ReqInt(const Req &req, const utf::string &key, int def)
{
    int value = def;
    return prefsvalue::ParseInt(req.In(key), value) ? value : def;
}

bool ReqBool(const Req &req, const utf::string &key)
{
    bool value = false;
    return prefsvalue::ParseBool(req.In(key), value) && value;
}

// Nodes of the present-flag lists besides index.
const char *const kDestFields[] = {"present/", "destString/", "user/", nullptr};
const char *const kATSFields[] = {"present/", "atsString/", "domain/",    "user/",
                                  "secure/",  "port/",      "connected/", nullptr};

// A new index for an element of a present-flag list. An element the request writes holds
// only what the request gives it, so its other nodes are carried over first.
void Renumber(const Req &req, const utf::string &item, const char *const *fields, int index)
{
    for (const char *const *f = fields; *f != nullptr; ++f) {
        req.In(item + *f) = req.In(item + *f);
    }
    req.In(item + "index/") = index;
}

// A new element of the list through the request.
utf::string NewItem(const Req &req, const char *items)
{
    return Dir(req.In(items).NewArrayIndex());
}

// Rewrites the elements of items in child order as the first entries of list; the elements
// past its end get empty texts. Adds elements for entries past the last element.
template <typename Entry>
void RewriteList(const dudo::Ctx &ctx, const Req &req, const char *items,
                 const std::vector<Entry> &list, bool grow,
                 void (*write)(const Req &, const utf::string &, const Entry *))
{
    size_t k = 0;
    for (dudo::ChildIterator it(ctx, items); it.IsValid(); ++it, ++k) {
        req.In(*it + "index/") = static_cast<int>(k);
        write(req, *it, k < list.size() ? &list[k] : nullptr);
    }
    for (; grow && k < list.size(); ++k) {
        utf::string item = Dir(ctx[items].NewArrayIndex());
        req.In(item + "index/") = static_cast<int>(k);
        write(req, item, &list[k]);
    }
}

void WriteISO(const Req &req, const utf::string &item, const utf::string *location)
{
    req.In(item + "isoLocation/") = location != nullptr ? *location : utf::string();
}

void WriteVM(const Req &req, const utf::string &item, const Prefs::MRUVMEntry *entry)
{
    req.In(item + "filename/") = entry != nullptr ? entry->filename : utf::string();
    req.In(item + "displayname/") = entry != nullptr ? entry->displayname : utf::string();
}

}  // namespace

std::vector<utf::string> Prefs::GetMRUISOs() const
{
    const unsigned int bound = static_cast<unsigned int>(ReadInt(kISOMax, 10));
    std::map<unsigned int, utf::string> slots;
    try {
        for (dudo::ChildIterator it(mCtx, kISOItems); it.IsValid(); ++it) {
            unsigned int index = static_cast<unsigned int>(ReadInt((*it + "index/").c_str(), -1));
            if (index < bound) {
                slots[index] = ReadText((*it + "isoLocation/").c_str());
            }
        }
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
    std::vector<utf::string> list;
    for (const auto &[index, location] : slots) {
        if (!location.empty()) {
            list.push_back(location);
        }
    }
    return list;
}

std::vector<Prefs::MRUVMEntry> Prefs::GetMRUVMs() const
{
    const unsigned int bound = static_cast<unsigned int>(ReadInt(kVMMax, 99));
    std::map<unsigned int, MRUVMEntry> slots;
    try {
        for (dudo::ChildIterator it(mCtx, kVMItems); it.IsValid(); ++it) {
            unsigned int index = static_cast<unsigned int>(ReadInt((*it + "index/").c_str(), -1));
            if (index < bound) {
                slots[index] = {ReadText((*it + "filename/").c_str()),
                                ReadText((*it + "displayname/").c_str())};
            }
        }
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
    std::vector<MRUVMEntry> list;
    for (const auto &[index, entry] : slots) {
        if (!entry.filename.empty()) {
            list.push_back(entry);
        }
    }
    return list;
}

// Present entries below the bound, in index order; a later item of the same index wins.
template <typename Entry, typename Fill>
static std::vector<Entry> ReadPresentList(const dudo::Ctx &ctx, unsigned int bound,
                                          const char *items, const Fill &fill)
{
    std::map<unsigned int, Entry> slots;
    try {
        for (dudo::ChildIterator it(ctx, items); it.IsValid(); ++it) {
            bool present = false;
            int index = 0;
            if (!prefsvalue::ParseBool(ctx[*it + "present/"], present) || !present ||
                !prefsvalue::ParseInt(ctx[*it + "index/"], index) ||
                static_cast<unsigned int>(index) >= bound) {
                continue;
            }
            fill(*it, slots[static_cast<unsigned int>(index)]);
        }
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
    std::vector<Entry> list;
    for (auto &[index, entry] : slots) {
        list.push_back(std::move(entry));
    }
    return list;
}

std::vector<Prefs::MRUDestEntry> Prefs::GetMRUDests() const
{
    const unsigned int bound = static_cast<unsigned int>(ReadInt(kDestMax, 8));
    return ReadPresentList<MRUDestEntry>(
        mCtx, bound, kDestItems, [this](const utf::string &item, MRUDestEntry &entry) {
            entry.destString = ReadText((item + "destString/").c_str());
            entry.user = ReadText((item + "user/").c_str());
        });
}

std::vector<Prefs::MRUATSEntry> Prefs::GetMRUATS() const
{
    const unsigned int bound = static_cast<unsigned int>(ReadInt(kATSMax, 8));
    return ReadPresentList<MRUATSEntry>(
        mCtx, bound, kATSItems, [this](const utf::string &item, MRUATSEntry &entry) {
            entry.atsString = ReadText((item + "atsString/").c_str());
            entry.user = ReadText((item + "user/").c_str());
            entry.domain = ReadText((item + "domain/").c_str());
            entry.port = ReadInt((item + "port/").c_str(), 0);
            entry.secure = ReadBool((item + "secure/").c_str(), false);
        });
}

void Prefs::AddMRUISO(const utf::string &location)
{
    const unsigned int bound = static_cast<unsigned int>(ReadInt(kISOMax, 10));
    try {
        Req req = NewPrefsReq();
        std::vector<utf::string> list{location};
        for (const utf::string &old : GetMRUISOs()) {
            if (list.size() >= bound) {
                break;
            }
            if (old != location) {
                list.push_back(old);
            }
        }
        RewriteList(mCtx, req, kISOItems, list, true, WriteISO);
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::AddMRUISO), location));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

// The VM list rewritten through the request, with the caller's slots; grow allows a new
// element for an entry past the last one.
static void FillVMList(const dudo::Ctx &ctx, const Req &req,
                       const std::vector<Prefs::MRUVMEntry> &list, bool grow,
                       const AbortSlot &abort, const DoneSlot &done)
{
    RewriteList(ctx, req, kVMItems, list, grow, WriteVM);
    req->ConnectDone(done);
    req->ConnectAbort(abort);
}

void Prefs::RenameMRUVMEntry(const utf::string &filename, const utf::string &displayname,
                             const AbortSlot &abort, const DoneSlot &done)
{
    std::vector<MRUVMEntry> list = GetMRUVMs();
    auto entry = std::find_if(list.begin(), list.end(),
                              [&](const MRUVMEntry &e) { return e.filename == filename; });
    if (entry == list.end()) {
        abort(false, Error(Format(GetLocalString("@&!*@*@(msg.cui.prefs.renameMRUVMEntry)\"%s\" "
                                                 "is not in the list of recently used virtual "
                                                 "machines.")
                                      .c_str(),
                                  filename.c_str())));
        return;
    }
    entry->displayname = displayname;
    try {
        Req req = NewPrefsReq();
        FillVMList(mCtx, req, list, false, abort, done);
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::RenameMRUVMEntry), filename,
                               displayname, abort, done));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

void Prefs::AddMRUVM(const utf::string &filename, const utf::string &displayname,
                     const AbortSlot &abort, const DoneSlot &done)
{
    // A bound of 0 would leave no place for the new entry: it is kept alone.
    const unsigned int bound = std::max(1u, static_cast<unsigned int>(ReadInt(kVMMax, 99)));
    std::vector<MRUVMEntry> list{{filename, displayname}};
    for (const MRUVMEntry &old : GetMRUVMs()) {
        if (list.size() >= bound) {
            break;
        }
        if (old.filename != filename) {
            list.push_back(old);
        }
    }
    try {
        Req req = NewPrefsReq();
        FillVMList(mCtx, req, list, true, abort, done);
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::AddMRUVM), filename, displayname, abort,
                               done));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

void Prefs::RemoveMRUVM(const utf::string &filename, const AbortSlot &abort, const DoneSlot &done)
{
    std::vector<MRUVMEntry> list = GetMRUVMs();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const MRUVMEntry &e) { return e.filename == filename; }),
               list.end());
    try {
        Req req = NewPrefsReq();
        FillVMList(mCtx, req, list, false, abort, done);
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::RemoveMRUVM), filename, abort, done));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

// Puts the entry that matches at the front of a present-flag list, or a new one: a new
// element while the list is shorter than its bound, else the least recent entry's. A bound
// below 1 counts as 1, so an empty list still gets its element. Answers the element to fill
// with the entry's fields; present and index are written here.
static utf::string PlaceAtFront(const Req &req, const char *items, const char *const *fields,
                                int bound, const std::function<bool(const utf::string &)> &matches)
{
    utf::string chosen;
    int pivot = -1;
    bool matched = false;
    for (dudo::ChildIterator it = req.In(items).Iterate(); it.IsValid(); ++it) {
        if (!ReqBool(req, *it + "present/")) {
            continue;
        }
        int index = ReqInt(req, *it + "index/", 0);
        if (matches(*it)) {
            chosen = *it;
            pivot = index;
            matched = true;
            break;
        }
        if (pivot < index) {
            chosen = *it;
            pivot = index;
        }
    }
    if (!matched && pivot + 1 < std::max(1, bound)) {
        chosen = NewItem(req, items);
        pivot = pivot + 1;
    }
    for (dudo::ChildIterator it = req.In(items).Iterate(); it.IsValid(); ++it) {
        if (!ReqBool(req, *it + "present/")) {
            continue;
        }
        int index = ReqInt(req, *it + "index/", 0);
        if (index < pivot) {
            Renumber(req, *it, fields, index + 1);
        }
    }
    req.In(chosen + "present/") = true;
    req.In(chosen + "index/") = 0;
    return chosen;
}

void Prefs::AddMRUDestination(const utf::string &dest, const utf::string &user,
                              const AbortSlot &abort)
{
    try {
        Req req = NewPrefsReq();
        utf::string item = PlaceAtFront(
            req, kDestItems, kDestFields, ReadInt(kDestMax, 8), [&](const utf::string &it) {
                return req.In(it + "destString/") == dest && req.In(it + "user/") == user;
            });
        req.In(item + "destString/") = dest;
        req.In(item + "user/") = user;
        req->ConnectAbort(abort);
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::AddMRUDestination), dest, user, abort));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

void Prefs::AddMRUATS(const utf::string &server, const utf::string &user, const utf::string &domain,
                      bool secure, unsigned int port)
{
    try {
        Req req = NewPrefsReq();
        utf::string item = PlaceAtFront(
            req, kATSItems, kATSFields, ReadInt(kATSMax, 8), [&](const utf::string &it) {
                return req.In(it + "atsString/") == server && req.In(it + "user/") == user;
            });
        req.In(item + "atsString/") = server;
        req.In(item + "user/") = user;
        req.In(item + "domain/") = domain;
        req.In(item + "secure/") = secure;
        req.In(item + "port/") = port;
        req->ConnectDone(sigc::mem_fun(*this, &Prefs::EmitMRUATSAdded));
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::AddMRUATS), server, user, domain,
                               secure, port));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

// An address without scheme or port matches an entry that is not secure, or port 0.
void Prefs::RemoveMRUATS(const utf::string &address)
{
    utf::string host;
    int port = 0;
    bool secure = false;
    if (!KoruServerParseAddress(address, host, port, secure).empty()) {
        return;
    }
    try {
        Req req = NewPrefsReq();
        int removed = -1;
        for (dudo::ChildIterator it = req.In(kATSItems).Iterate(); it.IsValid(); ++it) {
            if (req.In(*it + "atsString/") == host && ReqBool(req, *it + "secure/") == secure &&
                ReqInt(req, *it + "port/", 0) == port) {
                removed = ReqInt(req, *it + "index/", 0);
                req.In(*it + "present/") = false;
                break;
            }
        }
        for (dudo::ChildIterator it = req.In(kATSItems).Iterate(); removed >= 0 && it.IsValid();
             ++it) {
            int index = ReqInt(req, *it + "index/", 0);
            if (index > removed) {
                Renumber(req, *it, kATSFields, index - 1);
            }
        }
        req->ConnectDone(sigc::bind(sigc::mem_fun(*this, &Prefs::EmitMRUATSChanged), address));
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::RemoveMRUATS), address));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

void Prefs::UpdateMRUATSItem(const utf::string &address)
{
    RemoveMRUATS(address);
}

}  // namespace cui
