#include "cuiVMSnapshotDummy.h"

#include "log.h"

namespace cui {

VMSnapshotDummy::~VMSnapshotDummy() = default;

void VMSnapshotDummy::LogMisuse(const char *what) const
{
    Log("VMSnapshotDummy: %s asked of the %s entry\n", what,
        mKind == KIND_ROOT ? "root" : "you-are-here");
}

utf::string VMSnapshotDummy::GetDisplayName()
{
    LogMisuse("display name");
    return utf::string();
}

utf::string VMSnapshotDummy::GetDescription()
{
    LogMisuse("description");
    return utf::string();
}

int VMSnapshotDummy::GetCreateTime()
{
    LogMisuse("creation time");
    return 0;
}

int VMSnapshotDummy::GetPowerState()
{
    LogMisuse("power state");
    return POWER_UNDEFINED;
}

std::vector<utf::string> VMSnapshotDummy::GetClones()
{
    LogMisuse("clones");
    return {};
}

bool VMSnapshotDummy::HasClones()
{
    LogMisuse("clones");
    return false;
}

bool VMSnapshotDummy::HasIndependentDisks()
{
    LogMisuse("independent disks");
    return false;
}

int VMSnapshotDummy::GetType()
{
    LogMisuse("type");
    return TYPE_NORMAL;
}

unsigned VMSnapshotDummy::GetClientFlags()
{
    LogMisuse("client flags");
    return 0;
}

std::list<unsigned> VMSnapshotDummy::GetTiers()
{
    LogMisuse("tiers");
    return {};
}

std::vector<utf::string> VMSnapshotDummy::GetFilenames()
{
    LogMisuse("file names");
    return {};
}

}  // namespace cui
