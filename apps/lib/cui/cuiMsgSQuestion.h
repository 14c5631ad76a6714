// A question with the check box that offers not to show it again; a suppressed one is
// answered with its default at once and shows nothing.
#pragma once

#include "cuiMsgQuestion.h"
#include "cuiSuppressible.h"

namespace cui {

class MsgSQuestion : public MsgQuestion, public Suppressible {
public:
    MsgSQuestion(const utf::string &path, VM *vm);

    // Button 0 with the box ticked first records the hint as suppressed.
    int GetChoice(bool useDefault) override;
    // OK and Cancel.
    void Show() override;

private:
    bool mAsk = false;
};

}  // namespace cui
