/*
 * Keeps the access list of a policy whose auth type is "ad", along with the edits made since it
 * was loaded. Load replaces the entries with those in the server state; AddEntry and RemoveEntry
 * then track changes through each entry's state, and GetEntries picks entries out by that state.
 * Save writes only the auth type, not the entries.
 */
#include "cuiAdBackend.h"

#include "cuiPolicySet.h"
#include "cuiText.h"
#include "vm_assert.h"

namespace cui::policy {

ADBackend::ADBackend(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    // Virtual dispatch in a constructor stops at this class, so an override in a subclass would
    // not run; the qualified call makes that plain.
    ADBackend::Load();
}

ADBackend::~ADBackend() = default;

void ADBackend::SetAD()
{
    if (mType != "ad") {
        mType = "ad";
    }
}

void ADBackend::Load()
{
    // Cleared before the type is checked, so a reload drops pending edits and another auth type
    // leaves the list empty.
    mEntries.clear();
    if (mCtx["auth/"] != "ad") {
        return;
    }
    SetAD();
    const utf::string list = mSet->GetServerPolicyStatePath() + "accessList/#/";
    for (dudo::ChildIterator it(mCtx, list); it.IsValid(); ++it) {
        const utf::string element = *it;
        Entry entry;
        entry.isGroup = mCtx[element + "type/"] == "group";
        entry.name = mCtx[element + "name/"];
        entry.data = mCtx[element + "data/"];
        mEntries.push_back(entry);
    }
}

void ADBackend::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    if (IsAD()) {
        cmd.In(prefix + "auth/") = "ad";
    }
}

utf::string ADBackend::GetSummary()
{
    return cui::GetLocalString("@&!*@*@(msg.cui.policy.adBackend.summary)Users and groups");
}

ADBackend::Entries::iterator ADBackend::FindEntry(const utf::string &name, const utf::string &data,
                                                  bool isGroup)
{
    for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
        if (it->name == name && it->data == data && it->isGroup == isGroup) {
            return it;
        }
    }
    return mEntries.end();
}

// Returns whether anything changed. Adding back an entry marked REMOVED makes it PRESENT, not
// ADDED, so removing and re-adding it leaves no pending edit.
bool ADBackend::AddEntry(const utf::string &name, const utf::string &data, bool isGroup)
{
    auto it = FindEntry(name, data, isGroup);
    if (it == mEntries.end()) {
        mEntries.push_back({name, data, isGroup, ADDED});
        return true;
    }
    switch (it->state) {
        case PRESENT:
        case ADDED:
            return false;
        case REMOVED:
            it->state = PRESENT;
            return true;
    }
    NOT_REACHED();
}

ADBackend::Entries::iterator ADBackend::RemoveEntry(const utf::string &name,
                                                    const utf::string &data, bool isGroup)
{
    auto it = FindEntry(name, data, isGroup);
    if (it == mEntries.end()) {
        return it;
    }
    switch (it->state) {
        case ADDED:
            // An entry that was only ADDED disappears outright, so the iterator returned is the
            // one after it, possibly the end. In the other cases it points at the entry itself.
            return mEntries.erase(it);
        case PRESENT:
            it->state = REMOVED;
            return it;
        case REMOVED:
            return it;
    }
    NOT_REACHED();
}

ADBackend::Entries ADBackend::GetEntries(int mask) const
{
    Entries chosen;
    for (const Entry &entry : mEntries) {
        // The mask combines states as bits: ADDED | REMOVED picks the pending edits.
        if ((entry.state & mask) != 0) {
            chosen.push_back(entry);
        }
    }
    return chosen;
}

}  // namespace cui::policy
