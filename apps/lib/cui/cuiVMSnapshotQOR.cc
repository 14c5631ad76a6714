// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMSnapshotQOR.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "cuiSnapshot.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"

namespace cui {

namespace {

GObject *Raw(const Glib::RefPtr<Glib::Object> &object)
{
    return object ? object->gobj() : nullptr;
}

}  // namespace

VMSnapshotQOR::VMSnapshotQOR(const Glib::RefPtr<Glib::Object> &entry)
    : mName(gmorel::GetStringProperty(Raw(entry), "name")),
      mDescription(gmorel::GetStringProperty(Raw(entry), "description")),
      mCreateTime(gmorel::GetIntProperty(Raw(entry), "createTime")),
      mPowerState(PowerStateFromServer(gmorel::GetIntProperty(Raw(entry), "state"))),
      mObject(gmorel::GetObjectProperty(Raw(entry), "snapshot"))
{
}

VMSnapshotQOR::~VMSnapshotQOR() = default;

int VMSnapshotQOR::PowerStateFromServer(int state)
{
    switch (state) {
        case 0:
            return POWER_OFF;
        case 1:
            return POWER_ON;
        case 2:
            return POWER_SUSPENDED;
        default:
            Log("VMSnapshotQOR: snapshot power state %d is not understood; read as powered off\n",
                state);
            return POWER_OFF;
    }
}

void VMSnapshotQOR::SetInfo(const utf::string &name, const utf::string &description, unsigned,
                            const std::list<unsigned> &)
{
    mName = name;
    mDescription = description;
}

int VMSnapshotQOR::UIDFromObject(const Glib::RefPtr<Glib::Object> &object)
{
    if (!object) {
        return 0;
    }
    const char *reference = gmorel_managed_object_get_id(object->gobj());
    const char *hyphen = strrchr(reference, '-');
    const char *number = hyphen != nullptr ? hyphen + 1 : reference;
    // As a stream reads an int: white space and a sign first, digits up to the first other
    // character.
    errno = 0;
    char *end = nullptr;
    long long value = strtoll(number, &end, 10);
    if (end == number || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return 0;
    }
    return (int)value;
}

void VMSnapshotQOR::Adopt(Snapshot *node)
{
    // One level only: a long run of entries sharing a uid must not nest destructors.
    if (auto *record = dynamic_cast<VMSnapshotQOR *>(node->GetBackEnd())) {
        for (auto &adopted : record->mAdopted) {
            mAdopted.push_back(std::move(adopted));
        }
        record->mAdopted.clear();
    }
    mAdopted.emplace_back(node);
}

}  // namespace cui
