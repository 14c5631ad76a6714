// The stand-in for the snapshot library until it is linked into the policy engine.
#include "policyImcSnapshot.h"

namespace {

enum { NOT_AVAILABLE = 1 };

int Create(const char *, KeyLocatorState *, KeySafeUserRing *, const char *, const char *,
           int32 *uid)
{
    *uid = -1;
    return NOT_AVAILABLE;
}

int Revert(const char *, KeyLocatorState *, int32)
{
    return NOT_AVAILABLE;
}

int Remove(const char *, KeyLocatorState *, int32)
{
    return NOT_AVAILABLE;
}

int List(const char *, KeyLocatorState *, KeySafeUserRing *,
         void (*)(const PolicyImcSnapshotEntry *, void *), void *)
{
    return 0;
}

int Consolidate(const char *, KeyLocatorState *)
{
    return NOT_AVAILABLE;
}

const char *ErrorText(int error)
{
    return error == 0 ? "No error" : "The snapshot library is not available";
}

}  // namespace

const PolicyImcSnapshotOps PolicyImcSnapshotStub = {Create, Revert, Remove, List, ErrorText,
                                                    Consolidate};
const PolicyImcSnapshotOps *PolicyImcSnapshots = &PolicyImcSnapshotStub;
