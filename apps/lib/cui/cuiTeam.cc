#include "cuiTeam.h"

#include "cuiText.h"

namespace cui {

void Team::DeleteVM(VM *, const AbortSlot &abort, const DoneSlot &)
{
    CallAbort(abort, false,
              Error(Format(GetLocalString("@&!*@*@(msg.cui.Team.DeleteVM.unsupported)The virtual "
                                          "machine cannot be deleted while it is a member of "
                                          "the team \"%s\".")
                               .c_str(),
                           GetPath().c_str())));
}

}  // namespace cui
