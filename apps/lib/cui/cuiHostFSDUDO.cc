#include "cuiHostFSDUDO.h"

namespace cui {

void HostFSDUDO::Load(const AbortSlot &, const DoneSlot &done)
{
    done();
}

}  // namespace cui
