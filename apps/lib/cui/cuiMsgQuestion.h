// A question of a VM process: its buttons come from "choiceType/", and the index of the
// button pressed is the choice written back.
#pragma once

#include <vector>

#include "cuiLazyString.h"
#include "cuiMsg.h"

namespace cui {

class MsgQuestion : public Msg {
public:
    using Msg::Msg;

    // "defaultChoice/" when useDefault, else the button pressed.
    int GetChoice(bool useDefault) override;
    void Show() override;
    // The full path of the custom choice whose id is number, or empty.
    utf::string FindCustomChoice(int number);

    static const LazyString kYes, kNo, kOK, kCancel, kRetry, kAbort;

protected:
    int GetDefaultChoice();

private:
    std::vector<utf::string> GetLabels(int cancelIndex);
    std::vector<utf::string> GetCustomLabels(int cancelIndex);
};

}  // namespace cui
