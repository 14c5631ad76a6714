// The converter client over the managed-object library: a "/converter" session to the
// converter service on the PC, its queries about the PC, the conversion task it follows and
// the cancellation of that task. Main loop only.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiConverter.h"

#include <glib-object.h>
#include <glibmm/object.h>

#include <memory>
#include <utility>
#include <vector>

namespace gmorel {
class Listener;
}

namespace cui {

class Cnx;

class ConverterMOREL : public Converter {
public:
    ConverterMOREL(const utf::string &serverAddress, const utf::string &serverUser,
                   const utf::string &serverPassword);
    ConverterMOREL(const ConverterMOREL &) = delete;
    ConverterMOREL &operator=(const ConverterMOREL &) = delete;
    ~ConverterMOREL() override;

    // A query while another runs is refused through its own abort slot.
    void QueryPhysicalMachine(const utf::string &address, const utf::string &user,
                              const utf::string &password, const AbortSlot &abort,
                              const QueryDoneSlot &done) override;
    // A conversion while another is followed is refused through its own abort slot.
    void ConvertPhysicalMachine(const utf::string &address, const utf::string &user,
                                const utf::string &password, const utf::string &targetDirectory,
                                const utf::string &vmName, const utf::string &networkUser,
                                const utf::string &networkPassword,
                                const utf::string &productVersion, const AbortSlot &abort,
                                const DoneSlot &done, const ProgressSlot &progress) override;
    void CancelConversion(const AbortSlot &abort, const DoneSlot &done) override;
    utf::string GetClientAddress() override { return mClientAddress; }

private:
    struct Query;
    struct Conversion;
    using Continuation = sigc::slot<void>;

    void RetrieveClientIP();
    void ConnectToServer(const AbortSlot &abort, const Continuation &next);
    void OnConnected(Cnx *cnx, bool made, Continuation next);
    void OnCnxClosed();
    GObject *Session(const AbortSlot &abort);
    Glib::RefPtr<Glib::Object> ServiceObject(const char *name, const AbortSlot &abort);

    void QueryOsInfo();
    void OnOsInfo(gmorel::Listener *listener);
    void OnComputerInfo(gmorel::Listener *listener);
    void EndQuery(bool cancelled, const Error *error);
    void OnQueryFailed(bool cancelled, const Error &error) { EndQuery(cancelled, &error); }

    void CreateConversionTask();
    void OnTaskCreated(gmorel::Listener *listener);
    void OnTaskLoaded();
    void OnTaskInfoChanged();
    void OnTaskProgress();
    void OnTaskTimeRemaining();
    void OnTaskState();
    void OnTaskError();
    void OnTaskEvent(GObject *event);
    void EndConversion(bool cancelled, const Error *error);
    void OnConversionFailed(bool cancelled, const Error &error)
    {
        EndConversion(cancelled, &error);
    }
    utf::string GetFaultMessage() const;
    void Watch(GObject *object, const char *signal, GCallback handler);
    void Unwatch();

    static void OnProbeConnect(struct AsyncSocket *asock, void *self);
    static void OnProbeError(int error, struct AsyncSocket *asock, void *self);
    static void OnTaskNotify(GObject *object, GParamSpec *pspec, gpointer self);
    static void OnTaskArrayNotify(GObject *task, int index, GValue *value, gpointer self);

    utf::string mServerAddress;
    utf::string mServerUser;
    utf::string mServerPassword;
    utf::string mClientAddress;
    struct AsyncSocket *mProbe = nullptr;
    std::unique_ptr<Query> mQuery;  // set while a query runs
    Cnx *mCnx = nullptr;
    std::vector<utf::string> mSourceDisks;
    MachineInfo mMachineInfo;
    std::unique_ptr<Conversion> mConversion;  // the last conversion
    Glib::RefPtr<Glib::Object> mTask;
    Glib::RefPtr<Glib::Object> mTaskInfo;
    // GObject handlers on the task and its info objects, removed with the conversion.
    std::vector<std::pair<Glib::RefPtr<Glib::Object>, gulong>> mWatches;
    utf::string mFaultMessage;
    utf::string mFaultType;
    // Cleared by the destructor, so that code after a caller's slot can tell.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

}  // namespace cui
