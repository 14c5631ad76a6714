// The driver of one import of a foreign VM or a Boot Camp partition: it locates the support
// files, runs the import library on a worker thread of its own and turns each of the
// library's steps into an update of one shared progress record, which its delegate receives
// on the main thread. Steps that need the user's answer hold the worker on a semaphore
// until the interface signals it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <semaphore>
#include <string>

#include "foundationObject.h"
#include "importProgress.h"

class NSDictionary;
class NSError;
class NSString;

// The step's record, shared by the worker and the interface. Phase 0: a step is reported;
// 1: the import ended, convertStatus holds its error or nil; 2: it was cancelled.
class HCProgressInfo : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    HCProgressInfo() = default;

    int phase() const { return phase_; }
    int currentStep() const { return currentStep_; }
    uint32 percentCompleted() const { return percentCompleted_; }
    void *auxData() const { return auxData_; }
    NSError *convertStatus() const { return convertStatus_.get(); }
    NSString *diskName() const { return diskName_.get(); }
    // The step's data as the parsed configuration (step 1), or null.
    const ParsedConfigData *configData() const;
    // The first string slot of the step's data (step 9); nil without data.
    NSString *pathOriginalDisk() const;
    // Heap copies into the step's string slots: the first (step 8), the second (step 9; nil
    // stores null). Nothing without data.
    void setMoreFilesPath(NSString *path);
    void setCorrectedPath(NSString *path);
    void setShouldContinue(bool on) { shouldContinue_ = on; }
    // Releases the worker waiting on a blocking step.
    void signalSemaphore();

    // The worker's side.
    bool shouldContinue() const { return shouldContinue_; }
    void setPhase(int phase) { phase_ = phase; }
    void setCurrentStep(int step) { currentStep_ = step; }
    void setPercentCompleted(uint32 percent) { percentCompleted_ = percent; }
    void setAuxData(void *data) { auxData_ = data; }
    void setConvertStatus(NSError *error);
    void setDiskName(NSString *name);
    // A binary semaphore, initially taken.
    bool createSemaphore();
    void waitOnSemaphore();
    void deleteSemaphore();

protected:
    ~HCProgressInfo() override;

private:
    std::atomic<int> currentStep_{0};
    std::atomic<uint32> percentCompleted_{0};
    std::atomic<void *> auxData_{nullptr};
    std::atomic<int> phase_{0};
    NSHolder<NSError> convertStatus_;
    std::atomic<bool> shouldContinue_{true};
    std::shared_ptr<std::binary_semaphore> semaphore_;
    mutable std::mutex semaphoreLock_;
    NSHolder<NSString> diskName_;
};

// What the delegate answers, on the main thread: updateOperationWithProgressInfo: (a record)
// and buildErrorWithDomain:code: (domain, code). The worker never touches the delegate: it
// hands each report to the main thread, which finds the delegate there.
class KXImportController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    KXImportController() = default;

    // Reads the configuration only: no destination, type 0, no suspended VMs.
    void getFileInfo(NSString *path);
    void convertFile(NSString *source, NSString *destination, int importType, bool allowSuspended);

    // Main thread only. Not retained; a delegate that answers
    // updateOperationWithProgressInfo: gets a fresh record, any other none.
    id delegate() const { return delegate_; }
    void setDelegate(id delegate);
    HCProgressInfo *progressInfo() const;
    // NO while the application's helper VM runs.
    bool canImport() const;
    // Locates the support files of a run into suppInfo; NO, with a warning, at the first
    // one missing, and NO silently without the support folder. Called in a run's turn (the
    // worker holds it: the helper VM is installed afresh).
    bool validateHalvar();
    const ImportSupportInfo &supportInfo() const { return suppInfo_; }

    // The worker's side.
    void conversionWorkerThread(NSDictionary *request);
    bool isApplicationRunning(const std::string &bundleIdentifier) const;
    // The end: code 0 for success, else the delegate's error for it.
    void progressEnded(int code);
    void progressCancelled();
    bool sendMessage(const ImportProgress *progress);
    bool sendSemaphoreMessage(const ImportProgress *progress);

protected:
    ~KXImportController() override;

private:
    // How a report reaches the main thread: Wait returns once it ran (or a stop came);
    // Blocking is answered through the record's semaphore.
    enum class Handover { Async, Wait, Blocking };

    void start(NSDictionary *request);
    // Main thread.
    NSError *errorWithCode(int code);
    // Runs before, then the delegate's update, on the main thread.
    void report(HCProgressInfo *info, Handover handover, std::function<void()> before = {});
    // Main thread: the update to the delegate the record belongs to.
    void deliver(HCProgressInfo *info, bool blocking);
    // From exit: the worker's run ends at its next step or wait.
    void requestStop();

    NSHolder<HCProgressInfo> progressInfo_;  // under lock_
    mutable std::mutex lock_;
    ImportSupportInfo suppInfo_ = {};
    NSObject *delegate_ = nullptr;  // main thread only
    std::atomic<bool> stopping_{false};
    // The worker's waits for the main thread, which a stop ends too.
    std::mutex waitLock_;
    std::condition_variable waitChanged_;
};

// The import library's progress callback; its context is the controller.
bool KXImportProgressCallback(void *controller, const ImportProgress *progress);
