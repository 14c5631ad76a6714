/*
 * Holds the parts of the dialog model that need no drawing: a dialog's end and its answer, the
 * order of question buttons, helpers for errors and progress, and the file-chooser filters. The UI
 * layer records an answer and calls EmitResponse, whose result says whether the dialog stays,
 * hides or goes; deleting it emits destroyed. The helpers reach the screen only through the
 * manager's virtual factory methods. The filters are constants built at load.
 */
#include "cuiDlg.h"

#include <initializer_list>

#include "cuiDlgProgress.h"
#include "cuiText.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

Dlg::~Dlg()
{
    // The derived parts are already gone here, so a slot may drop its pointer to the dialog but
    // must not call the dialog's interface.
    destroyed.emit();
    destroyed.clear();
}

void Dlg::Close()
{
    // The dialog must come from new, and the caller must not touch it after this call.
    delete this;
}

void Dlg::Hide()
{
    NOT_IMPLEMENTED();
}

void Dlg::Show()
{
    NOT_IMPLEMENTED();
}

int Dlg::EmitResponse()
{
    // An emission without slots would return 0, which is KEEP, and the dialog would stay up with
    // nobody to answer to.
    if (response.empty()) {
        return DESTROY;
    }
    return response.emit();
}

void DlgFileBrowser::Run() {}

// With three labels, cancel 0 and default 2, the order becomes 2, 0, 1. When both indices are 1 of
// two labels, the order is 1, 0 and escapeChoice stays -1.
QuestionButtons ArrangeQuestionButtons(int labelCount, int cancelIndex, int defaultIndex)
{
    auto isButton = [labelCount](int index) { return index >= 0 && index < labelCount; };
    QuestionButtons buttons;
    if (isButton(defaultIndex)) {
        buttons.defaultChoice = defaultIndex;
        buttons.order.push_back(defaultIndex);
    }
    if (isButton(cancelIndex) && cancelIndex != buttons.defaultChoice) {
        buttons.escapeChoice = cancelIndex;
        buttons.order.push_back(cancelIndex);
    }
    for (int i = 0; i < labelCount; i++) {
        if (i != buttons.defaultChoice && i != buttons.escapeChoice) {
            buttons.order.push_back(i);
        }
    }
    return buttons;
}

DlgMgr::~DlgMgr() = default;

DlgChangePassword *DlgMgr::NewChangePassword(const utf::string &)
{
    return nullptr;
}

DlgServerLogin *DlgMgr::NewServerLogin(bool, const utf::string &, const utf::string &)
{
    return nullptr;
}

AbortSlot DlgMgr::MakeErrorSlot(DlgMgr *mgr, const utf::string &format)
{
    if (mgr == nullptr) {
        // No window to show it in: the error still reaches the log.
        return [format](bool cancelled, const Error &error) {
            if (!cancelled) {
                Warning("%s\n", Format(format.c_str(), error.what()).c_str());
            }
        };
    }
    // The signal passes the first two arguments and bind adds its own copy of format as the third.
    // Since the manager is trackable, its destruction empties the slot.
    return sigc::bind(sigc::mem_fun(*mgr, &DlgMgr::ShowOperationError), format);
}

DlgProgress *DlgMgr::ShowProgress(DlgMgr *mgr, const Glib::RefPtr<progress::Progress> &progress)
{
    DlgProgress *dlg = mgr->NewProgress(progress->GetText());
    // The dialog opens with the text of this moment; SetProgress then connects it to later
    // changes.
    if (dlg != nullptr) {
        dlg->SetProgress(progress);
    }
    return dlg;
}

void DlgMgr::ShowOperationError(bool cancelled, const Error &error, const utf::string &format)
{
    if (!cancelled) {
        NewError(Format(format.c_str(), error.what()), utf::string());
    }
}

namespace filters {

namespace {

using Filter = DlgFileBrowser::Filter;

Filter Make(const char *id, const char *text, std::initializer_list<const char *> patterns)
{
    Filter filter;
    filter.label = utf::string("@&!*@*@(msg.cui.filter.") + id + ")" + text;
    for (const char *pattern : patterns) {
        filter.patterns.push_back(pattern);
    }
    return filter;
}

// The members are defined above the combination, so they are built first.
Filter Combine(const char *id, const char *text, std::initializer_list<const Filter *> members)
{
    // Starts with no patterns and appends each member's in list order, so AllImages ends up with 2
    // + 4 + 2 + 2 = 10.
    Filter filter = Make(id, text, {});
    for (const Filter *member : members) {
        filter.patterns.insert(filter.patterns.end(), member->patterns.begin(),
                               member->patterns.end());
    }
    return filter;
}

}  // namespace

// Extensions are listed in lower and upper case because shell patterns normally tell the two
// apart. Initialisers in other source files must not read these filters, as the order of
// construction between files is not fixed.
const Filter AllFiles = Make("AllFiles", "All Files", {"*"});
const Filter AllDirectories = Make("AllDirectories", "All Folders", {"*"});
const Filter VMs = Make("VMs", "Virtual Machines (*.rux)", {"*.rux", "*.RUX"});
const Filter LegacyVMs = Make("LegacyVMs", "Legacy Virtual Machines (*.cfg)", {"*.cfg", "*.CFG"});
const Filter XmlVMs =
    Make("XmlVMs", "Virtual Machine Metadata Files (*.ruxf)", {"*.ruxf", "*.RUXF"});
const Filter Teams = Make("Teams", "Teams (*.vmtm)", {"*.vmtm", "*.VMTM"});
const Filter Snapshots = Make("Snapshots", "Snapshots (*.vmsn)", {"*.vmsn", "*.VMSN"});
const Filter Disks = Make("Disks", "Virtual Disks (*.vmdk)", {"*.vmdk", "*.VMDK"});
const Filter ISOImages = Make("ISOImages", "ISO Images (*.iso)", {"*.iso", "*.ISO"});
const Filter OutputFiles = Make("OutputFiles", "Output Files (*.txt)", {"*.txt", "*.TXT"});
const Filter FloppyImages =
    Make("FloppyImages", "Floppy Images (*.flp, *.img)", {"*.flp", "*.FLP", "*.img", "*.IMG"});
const Filter MovieAVI = Make("MovieAVI", "AVI Movies (*.avi)", {"*.avi", "*.AVI"});
const Filter ImagePNG = Make("ImagePNG", "PNG Files (*.png)", {"*.png", "*.PNG"});
const Filter ImageJPEG =
    Make("ImageJPEG", "JPEG Files (*.jpg, *.jpeg)", {"*.jpg", "*.JPG", "*.jpeg", "*.JPEG"});
const Filter ImageGIF = Make("ImageGIF", "GIF Files (*.gif)", {"*.gif", "*.GIF"});
const Filter ImageBMP = Make("ImageBMP", "BMP Files (*.bmp)", {"*.bmp", "*.BMP"});
const Filter AllImages =
    Combine("AllImages", "All Image Files", {&ImagePNG, &ImageJPEG, &ImageGIF, &ImageBMP});
const Filter VMsAndTeams = Combine("VMsAndTeams", "Virtual Machines and Teams", {&VMs, &Teams});

}  // namespace filters

}  // namespace cui
