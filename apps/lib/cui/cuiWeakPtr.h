// Non-owning pointers to sigc::trackable objects that become null when the object dies.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"

namespace cui {

template <typename T>
class WeakPtr {
public:
    WeakPtr() = default;
    WeakPtr(T *object) { Track(object); }
    WeakPtr(const WeakPtr &other) { Track(other.mTrackable); }
    WeakPtr &operator=(const WeakPtr &other)
    {
        if (this != &other) {
            Reset(other.mTrackable);
        }
        return *this;
    }
    WeakPtr &operator=(T *object)
    {
        Reset(object);
        return *this;
    }
    ~WeakPtr() { Untrack(); }

    void Reset(T *object = nullptr)
    {
        if (object != mTrackable) {
            Untrack();
            Track(object);
        }
    }
    T *Get() const { return mTrackable; }
    explicit operator bool() const { return mTrackable != nullptr; }
    bool operator==(const T *object) const { return mTrackable == object; }
    // Throws NullPointerError when the object is gone.
    T *operator->() const { return Checked(); }
    T &operator*() const { return *Checked(); }

private:
    T *Checked() const
    {
        if (mTrackable == nullptr) {
            throw NullPointerError();
        }
        return mTrackable;
    }
    void Track(T *object)
    {
        mTrackable = object;
        mBase = object;
        if (mBase != nullptr) {
            mBase->add_destroy_notify_callback(this, &WeakPtr::OnDestroyed);
        }
    }
    void Untrack()
    {
        if (mBase != nullptr) {
            mBase->remove_destroy_notify_callback(this);
        }
        mTrackable = nullptr;
        mBase = nullptr;
    }
    // The object is being destroyed: its callbacks are dropped with it, so only forget it.
    static void *OnDestroyed(void *data)
    {
        auto *self = static_cast<WeakPtr *>(data);
        self->mTrackable = nullptr;
        self->mBase = nullptr;
        return nullptr;
    }

    T *mTrackable = nullptr;
    // Kept apart: a virtual base cannot be reached from an object being destroyed.
    const sigc::trackable *mBase = nullptr;
};

// A weak pointer that also holds one connection (typically to the object's closing signal),
// disconnected whenever the pointer is reset or destroyed.
template <typename T>
class WeakDPtr {
public:
    WeakDPtr() = default;
    WeakDPtr(T *object, const sigc::connection &connection = sigc::connection())
        : mTrackable(object), mConnection(connection)
    {
    }
    WeakDPtr(const WeakDPtr &) = delete;
    WeakDPtr &operator=(const WeakDPtr &) = delete;
    ~WeakDPtr() { mConnection.disconnect(); }

    void Reset(T *object = nullptr, const sigc::connection &connection = sigc::connection())
    {
        mConnection.disconnect();
        mTrackable = object;
        mConnection = connection;
    }
    T *Get() const { return mTrackable.Get(); }
    explicit operator bool() const { return static_cast<bool>(mTrackable); }
    T *operator->() const { return mTrackable.operator->(); }
    const sigc::connection &GetConnection() const { return mConnection; }

private:
    WeakPtr<T> mTrackable;
    sigc::connection mConnection;
};

// The object, or NullPointerError ("Null pointer dereference") when it is gone.
template <typename T>
T *DerefOrThrow(const WeakPtr<T> &ptr)
{
    return ptr.operator->();
}

template <typename T>
T *DerefOrThrow(const WeakDPtr<T> &ptr)
{
    return ptr.operator->();
}

}  // namespace cui
