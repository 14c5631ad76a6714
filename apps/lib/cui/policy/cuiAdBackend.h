// The authentication back-end "ad": the directory users and groups allowed in, read from the
// server policy state's access list. Edits are kept as entry states; Save writes only the type.
#pragma once

#include <list>

#include "cuiPolicy.h"

namespace cui::policy {

class ADBackend : public virtual Policy {
public:
    // States are bits, so that a mask chooses several.
    enum State { PRESENT = 1, ADDED = 2, REMOVED = 4 };
    struct Entry {
        utf::string name;
        utf::string data;
        bool isGroup = false;
        int state = PRESENT;
    };
    using Entries = std::list<Entry>;

    ADBackend(PolicySet *set, const utf::string &path);

    void Load() override;
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;
    ~ADBackend() override;

    bool IsAD() const { return mType == "ad"; }
    void SetAD();

    Entries::iterator FindEntry(const utf::string &name, const utf::string &data, bool isGroup);
    // Whether the list changed: a new entry is added, a removed one comes back.
    bool AddEntry(const utf::string &name, const utf::string &data, bool isGroup);
    // An added entry is erased (the position after it), a loaded one marked removed.
    Entries::iterator RemoveEntry(const utf::string &name, const utf::string &data, bool isGroup);
    // Copies of the entries whose state shares a bit with mask, in list order.
    Entries GetEntries(int mask) const;
    Entries::iterator End() { return mEntries.end(); }

private:
    Entries mEntries;
};

}  // namespace cui::policy
