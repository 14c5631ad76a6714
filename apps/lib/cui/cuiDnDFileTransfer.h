// The issuer of one VM's file-transfer commands, shared by copy/paste and drag and drop.
// This form holds the VM; the commands come with the drag-and-drop model.
#pragma once

#include <sigc++/sigc++.h>

namespace cui {
class VM;
}

class DnDFileTransfer : public sigc::trackable {
public:
    explicit DnDFileTransfer(cui::VM *vm) : mVM(vm) {}
    virtual ~DnDFileTransfer() = default;

    cui::VM *GetVM() const { return mVM; }

private:
    cui::VM *mVM;
};
