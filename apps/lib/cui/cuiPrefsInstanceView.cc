// The instance view's column layout, one stored element per management server.
#include <algorithm>

#include "cuiPrefs.h"

#include "dudoLayoutMgr.h"
#include "dudoLayoutReq.h"
#include "dudovmcfg.h"
#include "vm_assert.h"

namespace cui {

namespace {

const char kServers[] = "val/vmui/instanceView2/item/#/";
const char kServerCount[] = "val/vmui/instanceView2/count/";
const int kDefaultColumnWidth = 150;

std::vector<Prefs::InstanceViewColumn> DefaultLayout()
{
    const Prefs::InstanceColumnType order[] = {
        Prefs::InstanceColumnHostName,   Prefs::InstanceColumnOwner,
        Prefs::InstanceColumnKoruMaster, Prefs::InstanceColumnPackage,
        Prefs::InstanceColumnGuestName,  Prefs::InstanceColumnGuestIP,
        Prefs::InstanceColumnGuestMAC,   Prefs::InstanceColumnHostIP,
    };
    std::vector<Prefs::InstanceViewColumn> columns;
    for (Prefs::InstanceColumnType type : order) {
        columns.push_back({type, kDefaultColumnWidth});
    }
    return columns;
}

}  // namespace

// A count never written (-1) gives the default layout; a column outside 0..count-1 has no
// place and is skipped, and the count is held to the mapping's list bound.
std::vector<Prefs::InstanceViewColumn> Prefs::GetInstanceViewColumns(
    const utf::string &serverID) const
{
    if (serverID.empty()) {
        return {};
    }
    for (dudo::ChildIterator it(mCtx, kServers); it.IsValid(); ++it) {
        if (ReadText((*it + "serverID/").c_str()) != serverID) {
            continue;
        }
        int count = ReadInt((*it + "column/count/").c_str(), -1);
        if (count < 0) {
            return DefaultLayout();
        }
        std::vector<InstanceViewColumn> columns(std::min(count, DUDOVMCFG_MAX_LIST_COUNT));
        for (dudo::ChildIterator c(mCtx, *it + "column/item/#/"); c.IsValid(); ++c) {
            if (!ReadBool((*c + "present/").c_str(), false)) {
                continue;
            }
            int index = ReadInt((*c + "index/").c_str(), 0);
            if (index < 0 || static_cast<size_t>(index) >= columns.size()) {
                continue;
            }
            columns[index].type = static_cast<InstanceColumnType>(
                StringToInstanceColumn(ReadText((*c + "type/").c_str())));
            columns[index].width = ReadInt((*c + "width/").c_str(), 0);
        }
        return columns;
    }
    return DefaultLayout();
}

// Old columns are marked not present and the new ones appended after them.
void Prefs::SetInstanceViewColumns(const utf::string &serverID,
                                   const std::vector<InstanceViewColumn> &columns)
{
    if (serverID.empty()) {
        return;
    }
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        utf::string target;
        for (dudo::ChildIterator it = req.In(kServers).Iterate(); it.IsValid(); ++it) {
            if (utf::string(req.In(*it + "serverID/")) == serverID) {
                target = *it;
                break;
            }
        }
        if (target.empty()) {
            target = req.In(kServers).NewArrayIndex();
            req.In(kServerCount) = int(req.In(kServerCount)) + 1;
        }
        req.In(target + "serverID/") = serverID;
        for (dudo::ChildIterator it = req.In(target + "column/item/#/").Iterate(); it.IsValid();
             ++it) {
            req.In(*it + "present/") = false;
        }
        for (size_t i = 0; i < columns.size(); i++) {
            utf::string column = req.In(target + "column/item/#/").NewArrayIndex();
            req.In(column + "present/") = true;
            req.In(column + "type/") = InstanceColumnToString(columns[i].type);
            req.In(column + "index/") = static_cast<unsigned int>(i);
            req.In(column + "width/") = columns[i].width;
        }
        req.In(target + "column/count/") = static_cast<unsigned int>(columns.size());
        Submit(req,
               sigc::bind(sigc::mem_fun(*this, &Prefs::SetInstanceViewColumns), serverID, columns));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

}  // namespace cui
