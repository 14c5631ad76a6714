// Full-screen requests of a VM's console and the VM's one movie capture.
#include "cuiVM.h"

#include <sigc++/adaptors/track_obj.h>

#include "cuiConfirm.h"
#include "cuiDlg.h"
#include "cuiGlobal.h"
#include "cuiMks.h"
#include "cuiMovie.h"
#include "cuiPrefs.h"
#include "cuiText.h"
#include "log.h"

namespace cui {

namespace {

const char kNoFullScreenWhilePaused[] =
    "@&!*@*@(msg.cui.VM.noExclusiveWhilePaused)You cannot enter exclusive mode while the "
    "virtual machine is paused.";
const char kEnterFullScreen[] = "@&!*@*@(msg.cui.VM.hint.enterFullScreen)Enter %s?\n\n";
const char kLeaveByKey[] =
    "@&!*@*@(msg.cui.VM.hint.leaveFullScreenKey)To leave %s, press the %s key.";
const char kLeaveByCombination[] =
    "@&!*@*@(msg.cui.VM.hint.leaveFullScreenKeyCombination)To leave %s, press the %s key "
    "combination.";
const char kEscape[] = "@&!*@*@(msg.cui.escape)Escape";
const char kFullScreenName[] = "@&!*@*@(msg.cui.VM.fullScreenName)Full Screen mode";
const char kExclusiveModeName[] = "@&!*@*@(msg.cui.VM.exclusiveModeName)Exclusive mode";
const char kEnterFullScreenButton[] = "@&!*@*@(button.enterFullScreen)_Enter Full Screen";
const char kEnterExclusiveButton[] = "@&!*@*@(button.enterExclusiveMode)_Enter Exclusive Mode";
const char kCancelButton[] = "@&!*@*@(button.cancel)Cancel";

int CountDown(const Prefs::HotKeyModifiers &mods)
{
    const int down = 1;
    return (mods.ctrl == down) + (mods.shift == down) + (mods.alt == down) + (mods.gui == down);
}

// The question's text and its enter button for the user's full-screen flavour.
utf::string FullScreenQuestion(const Prefs *prefs, const char **enterButton)
{
    const bool v5 = prefs != nullptr && prefs->GetFullScreenV5();
    const utf::string mode = GetLocalString(v5 ? kFullScreenName : kExclusiveModeName);
    *enterButton = v5 ? kEnterFullScreenButton : kEnterExclusiveButton;
    const int held = prefs != nullptr ? CountDown(prefs->GetHotKeyModifiers()) : 0;
    const utf::string keys = held == 0 ? GetLocalString(kEscape) : prefs->GetHotKeySequence();
    const char *leave = held >= 2 ? kLeaveByCombination : kLeaveByKey;
    return Format(GetLocalString(kEnterFullScreen).c_str(), mode.c_str()) +
           Format(GetLocalString(leave).c_str(), mode.c_str(), keys.c_str());
}

}  // namespace

void VM::RequestFullScreen(bool enter)
{
    if (!enter) {
        SetFullScreen(false);
        return;
    }
    try {
        if (mMKS != nullptr && mMKS->IsFullScreen()) {
            return;
        }
    } catch (const dudo::Error &) {
    }
    if (GetIsPaused()) {
        GetDlgMgr()->NewError(GetLocalString(kNoFullScreenWhilePaused), utf::string());
        return;
    }
    const char *enterButton = nullptr;
    const utf::string text = FullScreenQuestion(GetPrefs(), &enterButton);
    if (mFullScreenConfirm) {
        mFullScreenConfirm->Close();
    }
    Confirm *confirm =
        new Confirm("leaveFullScreen", GetDlgMgr(), text,
                    Confirm::MakeButtons(LazyString(enterButton), LazyString(kCancelButton)), 0, 0);
    mFullScreenConfirm.Reset(confirm, confirm->destroyed.connect(sigc::track_obj(
                                          [this] { mFullScreenConfirm.Reset(); }, *this)));
    confirm->accepted.connect(sigc::mem_fun(*this, &VM::OnFullScreenConfirmed));
    confirm->Show();
}

void VM::OnFullScreenConfirmed()
{
    if (mFullScreenConfirm) {
        mFullScreenConfirm->destroyed.connect(
            sigc::bind(sigc::mem_fun(*this, &VM::SetFullScreen), true));
    }
}

void VM::SetFullScreen(bool fullScreen)
{
    if (mMKS == nullptr) {
        Log("VM::SetFullScreen: no console\n");
        return;
    }
    mMKS->SetWindowState(fullScreen,
                         sigc::bind(sigc::mem_fun(*this, &VM::OnFullscreenError), fullScreen),
                         DoneSlot());
}

void VM::SetMovie(Movie *movie)
{
    mMovie.reset(movie);
    if (movie != nullptr) {
        movie->stopped.connect(sigc::mem_fun(*this, &VM::OnMovieStopped));
        movie->statusChanged.connect(sigc::mem_fun(stateChanged, &sigc::signal<void>::emit));
    }
    stateChanged.emit();
    movieChanged.emit();
}

bool VM::AttachMovie()
{
    if (mMKS == nullptr) {
        return false;
    }
    auto movie = std::make_unique<Movie>(mMKS);
    // A recording that stopped before the movie could hear it would keep the movie forever.
    if (movie->GetIndex().empty() || movie->GetState() == MovieStateStopped) {
        return false;
    }
    SetMovie(movie.release());
    return true;
}

void VM::NewMovie(const utf::string &fileName, MovieQuality quality, bool encodeEmptyFrames)
{
    SetMovie(new Movie(fileName, mMKS, quality, encodeEmptyFrames));
}

// Runs inside the movie's own stopped signal: the movie is kept, and freed with the next
// one that stops or with the VM, so the signal is not destroyed while it emits.
void VM::OnMovieStopped()
{
    mStoppedMovie = std::move(mMovie);
    SetMovie(nullptr);
}

}  // namespace cui
