#include "cuiDUDOCmdRow.h"

#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "vm_assert.h"

namespace cui {

void IssueDUDOCmd(const utf::string &base, const DUDOCmdRow &row,
                  std::initializer_list<dudo::Value> values, const DUDOCmdDoneSlot &done,
                  const AbortSlot &abort, const DUDOCmdPrepare &prepare)
{
    VERIFY(values.size() == row.inputs.size());
    try {
        dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(base + row.array, row.op);
        const dudo::Value *value = values.begin();
        for (const char *input : row.inputs) {
            cmd.In(input) = *value++;
        }
        cmd->mDoneSignal.connect(done);
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        if (!prepare || prepare(cmd)) {
            cmd->Invoke();
        }
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

}  // namespace cui
