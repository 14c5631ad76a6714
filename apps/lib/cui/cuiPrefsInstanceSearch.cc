// Saved instance searches: one list across all management servers, each present item placed
// by its "index/" in its server's list, 0 the most recently saved.
#include <algorithm>

#include "cuiPrefs.h"

#include "dudoLayoutMgr.h"
#include "dudoLayoutReq.h"
#include "dudovmcfg.h"
#include "vm_assert.h"

namespace cui {

namespace {

const char kSearches[] = "val/vmui/instanceSearch/item/#/";

// The record's fields after name and server, in declaration order: a text or a flag each.
struct SearchField {
    const char *key;
    utf::string Prefs::InstanceSearch::*text;
    bool Prefs::InstanceSearch::*flag;
};

using S = Prefs::InstanceSearch;
const SearchField kSearchFields[] = {
    {"owner/", &S::owner, nullptr},
    {"ownerExact/", nullptr, &S::ownerExact},
    {"koruMaster/", &S::koruMaster, nullptr},
    {"koruMasterExact/", nullptr, &S::koruMasterExact},
    {"package/", &S::package, nullptr},
    {"packageExact/", nullptr, &S::packageExact},
    {"hostName/", &S::hostName, nullptr},
    {"hostNameExact/", nullptr, &S::hostNameExact},
    {"hostIPMin/", &S::hostIPMin, nullptr},
    {"hostIPMax/", &S::hostIPMax, nullptr},
    {"guestName/", &S::guestName, nullptr},
    {"guestNameExact/", nullptr, &S::guestNameExact},
    {"guestIPMin/", &S::guestIPMin, nullptr},
    {"guestIPMax/", &S::guestIPMax, nullptr},
    {"guestMACMin/", &S::guestMACMin, nullptr},
    {"guestMACMax/", &S::guestMACMax, nullptr},
    {"custom1/", &S::custom1, nullptr},
    {"custom1Exact/", nullptr, &S::custom1Exact},
    {"custom2/", &S::custom2, nullptr},
    {"custom2Exact/", nullptr, &S::custom2Exact},
    {"custom3/", &S::custom3, nullptr},
    {"custom3Exact/", nullptr, &S::custom3Exact},
    {"custom4/", &S::custom4, nullptr},
    {"custom4Exact/", nullptr, &S::custom4Exact},
    {"custom5/", &S::custom5, nullptr},
    {"custom5Exact/", nullptr, &S::custom5Exact},
    {"custom6/", &S::custom6, nullptr},
    {"custom6Exact/", nullptr, &S::custom6Exact},
    {"custom7/", &S::custom7, nullptr},
    {"custom7Exact/", nullptr, &S::custom7Exact},
    {"custom8/", &S::custom8, nullptr},
    {"custom8Exact/", nullptr, &S::custom8Exact},
    {"custom9/", &S::custom9, nullptr},
    {"custom9Exact/", nullptr, &S::custom9Exact},
};

}  // namespace

// An index below 0 or at the mapping's list bound and above places nothing: the file could
// not hold it, and the list would grow to its size.
std::vector<utf::string> Prefs::GetInstanceSearchNames(const utf::string &server) const
{
    std::vector<utf::string> names;
    for (dudo::ChildIterator it(mCtx, kSearches); it.IsValid(); ++it) {
        if (!ReadBool((*it + "present/").c_str(), false) ||
            ReadText((*it + "server/").c_str()) != server) {
            continue;
        }
        int index = ReadInt((*it + "index/").c_str(), -1);
        if (index < 0 || index >= DUDOVMCFG_MAX_LIST_COUNT) {
            continue;
        }
        if (static_cast<size_t>(index) >= names.size()) {
            names.resize(index + 1);
        }
        names[index] = ReadText((*it + "name/").c_str());
    }
    return names;
}

bool Prefs::GetInstanceSearch(const utf::string &name, const utf::string &server,
                              InstanceSearch &out) const
{
    for (dudo::ChildIterator it(mCtx, kSearches); it.IsValid(); ++it) {
        if (!ReadBool((*it + "present/").c_str(), false) ||
            ReadText((*it + "name/").c_str()) != name ||
            ReadText((*it + "server/").c_str()) != server) {
            continue;
        }
        out.name = ReadText((*it + "name/").c_str());
        out.server = ReadText((*it + "server/").c_str());
        for (const SearchField &field : kSearchFields) {
            utf::string key = *it + field.key;
            if (field.text != nullptr) {
                out.*field.text = ReadText(key.c_str());
            } else {
                out.*field.flag = ReadBool(key.c_str(), false);
            }
        }
        return true;
    }
    return false;
}

bool Prefs::HasInstanceSearch(const utf::string &name, const utf::string &server) const
{
    for (dudo::ChildIterator it(mCtx, kSearches); it.IsValid(); ++it) {
        if (ReadText((*it + "name/").c_str()) == name &&
            ReadText((*it + "server/").c_str()) == server) {
            return true;
        }
    }
    return false;
}

// The saved search becomes index 0; the present searches before it move down by one.
void Prefs::SetInstanceSearch(const InstanceSearch &search, const utf::string &oldName)
{
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        utf::string target;
        int pivot = -1;
        for (dudo::ChildIterator it = req.In(kSearches).Iterate(); it.IsValid(); ++it) {
            if (!bool(req.In(*it + "present/"))) {
                continue;
            }
            int index = req.In(*it + "index/");
            utf::string name = req.In(*it + "name/");
            if (utf::string(req.In(*it + "server/")) == search.server &&
                (name == search.name || name == oldName)) {
                target = *it;
                pivot = index;
                break;
            }
            pivot = std::max(pivot, index);
        }
        if (target.empty()) {
            target = req.In(kSearches).NewArrayIndex();
            pivot++;
        }
        for (dudo::ChildIterator it = req.In(kSearches).Iterate(); it.IsValid(); ++it) {
            int index = req.In(*it + "index/");
            if (bool(req.In(*it + "present/")) && index < pivot) {
                req.In(*it + "index/") = index + 1;
            }
        }
        req.In(target + "present/") = true;
        req.In(target + "index/") = 0;
        req.In(target + "name/") = search.name;
        req.In(target + "server/") = search.server;
        for (const SearchField &field : kSearchFields) {
            if (field.text != nullptr) {
                req.In(target + field.key) = search.*field.text;
            } else {
                req.In(target + field.key) = search.*field.flag;
            }
        }
        req->ConnectDone(sigc::mem_fun(instanceSearchChanged, &sigc::signal<void>::emit));
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetInstanceSearch), search, oldName));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

// Removed items are matched and renumbered too; the gap in the present indexes closes.
void Prefs::RemoveInstanceSearch(const utf::string &name, const utf::string &server)
{
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        int removed = -1;
        for (dudo::ChildIterator it = req.In(kSearches).Iterate(); it.IsValid(); ++it) {
            if (utf::string(req.In(*it + "name/")) == name &&
                utf::string(req.In(*it + "server/")) == server) {
                removed = req.In(*it + "index/");
                req.In(*it + "present/") = false;
                break;
            }
        }
        if (removed >= 0) {
            for (dudo::ChildIterator it = req.In(kSearches).Iterate(); it.IsValid(); ++it) {
                int index = req.In(*it + "index/");
                if (index > removed) {
                    req.In(*it + "index/") = index - 1;
                }
            }
        }
        req->ConnectDone(sigc::mem_fun(instanceSearchRemoved, &sigc::signal<void>::emit));
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::RemoveInstanceSearch), name, server));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

}  // namespace cui
