// Drag and drop between the host and one VM's guest. This form holds the VM's DUDO root;
// the exchange comes with the drag-and-drop model.
#pragma once

#include <sigc++/sigc++.h>

#include "utfString.h"

namespace cui::dnd {

class DnD : public virtual sigc::trackable {
public:
    explicit DnD(const utf::string &vmPath) : mVMPath(vmPath) {}
    virtual ~DnD() = default;

    const utf::string &GetVMPath() const { return mVMPath; }

private:
    utf::string mVMPath;
};

}  // namespace cui::dnd
