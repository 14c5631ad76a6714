// The commands a DUDO back-end issues, as rows: the list a command is queued on, its name and
// its input nodes. One routine makes, connects and invokes each of them.
#pragma once

#include "cuiError.h"
#include "dudoLayoutCmd.h"
#include "dudoValue.h"

#include <functional>
#include <initializer_list>
#include <vector>

namespace cui {

struct DUDOCmdRow {
    // Below the back-end's path: the command list, with or without its closing "/".
    const char *array;
    const char *op;
    // Relative to the command's input; the call gives their values in this order.
    std::vector<const char *> inputs;
};

using DUDOCmdDoneSlot = sigc::slot<void, dudoLayout::rpc::CmdImpl::Ref>;
// Writes what a row cannot say (inputs that depend on the call, session arguments, progress);
// false when it invokes the command later itself.
using DUDOCmdPrepare = std::function<bool(dudoLayout::rpc::Cmd &cmd)>;

// Makes row's command below base with values for its inputs, then connects done and abort,
// lets prepare write the rest and invokes it. A dudo::Error raised on the way reaches abort,
// not cancelled; the command is not invoked then.
void IssueDUDOCmd(const utf::string &base, const DUDOCmdRow &row,
                  std::initializer_list<dudo::Value> values, const DUDOCmdDoneSlot &done,
                  const AbortSlot &abort, const DUDOCmdPrepare &prepare = nullptr);

}  // namespace cui
