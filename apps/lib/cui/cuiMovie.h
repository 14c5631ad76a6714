// A movie capture of one VM's console: one element of "recordings/" under the console's node.
// The movie starts a recording through "beginRecording" or attaches to the first one that
// exists, follows its "status/" and ends it through "endRecording". Failures reach the
// caller's abort slot only; success shows as status changes.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class MKS;

enum MovieQuality : int { MovieQualityLow = 0, MovieQualityMedium = 1, MovieQualityHigh = 2 };

enum MovieState { MovieStateRecording = 0, MovieStateStopped = 1, MovieStateNone = 2 };

class Movie : public virtual sigc::trackable {
public:
    // Nothing is sent until StartRecording.
    Movie(const utf::string &fileName, MKS *mks, MovieQuality quality, bool encodeEmptyFrames);
    // Follows the console's first recording, if it has one. A recording that has stopped
    // already reports so (statusChanged, then stopped) before the constructor returns.
    explicit Movie(MKS *mks);
    Movie(const Movie &) = delete;
    Movie &operator=(const Movie &) = delete;
    virtual ~Movie() = default;

    MKS *GetMKS() const { return mMKS; }
    const utf::string &GetFileName() const { return mFileName; }
    // Empty while no recording is attached.
    const utf::string &GetIndex() const { return mIndex; }
    // None while unattached, for a status other than "recording" or "stopped", and when the
    // status cannot be read.
    MovieState GetState();
    void StartRecording(const AbortSlot &abort);
    void StopRecording(const AbortSlot &abort);

    // A recording's index names one element of "recordings/": "#" and a key without "/",
    // then "/".
    static bool IsRecordingIndex(const utf::string &index);
    static const char *QualityToString(MovieQuality quality);

    sigc::signal<void> statusChanged;
    sigc::signal<void> stopped;

private:
    using CmdRef = dudoLayout::rpc::CmdImpl::Ref;

    void OnRecordingStarted(CmdRef cmd, AbortSlot abort);
    void AttachStatus();
    void OnStatusChanged();

    utf::string mFileName;
    MKS *mMKS;
    MovieQuality mQuality = MovieQualityHigh;
    bool mEncodeEmptyFrames = false;
    dudo::Ctx mCtx;
    utf::string mIndex;
    utf::string mMKSPath;
    dudo::Context::CallData *mStatusWatch = nullptr;
};

}  // namespace cui
