#include "cuiProgressMgr.h"

namespace cui::progress {

ProgressMgr::ProgressMgr() = default;

ProgressMgr::~ProgressMgr()
{
    for (auto &[entry, connection] : mFinishedConnections) {
        connection.disconnect();
    }
}

void ProgressMgr::AddProgress(const Progress::Ref &progress)
{
    if (progress->IsDone()) {
        return;
    }
    mProgresses.push_front(progress);
    Entry entry = mProgresses.begin();
    mFinishedConnections[&*entry] = progress->finished.connect(
        sigc::bind(sigc::mem_fun(*this, &ProgressMgr::OnProgressFinished), entry));
    progressAdded.emit(progress);
}

void ProgressMgr::OnProgressFinished(Entry entry)
{
    auto connection = mFinishedConnections.find(&*entry);
    connection->second.disconnect();
    mFinishedConnections.erase(connection);
    // May drop the last reference to the progress, which holds one itself while it emits.
    mProgresses.erase(entry);
}

}  // namespace cui::progress
