// Nodes named by indexing a context handle with a path: ctx["name/"] reads by conversion,
// writes by assignment, compares, watches and iterates the node through its context.
#pragma once

#include "dudoContext.h"

namespace dudo {

class ProxyContext;
class ChildIterator;

// A value handle on a shared context.
class Ctx {
public:
    Ctx() = default;
    Ctx(const Glib::RefPtr<Context> &ctx) : mCtx(ctx) {}

    Context *operator->() const { return mCtx.operator->(); }
    DudoCtxH GetDudoCtx() const { return mCtx->GetDudoCtx(); }
    ProxyContext operator[](const utf::string &path) const;

private:
    Glib::RefPtr<Context> mCtx;
};

// A transaction for the length of a scope: it ends with commit after Commit, else (an
// exception left the scope) without. With joinOpen, a transaction already open on the context
// is its owner's: this one neither begins nor ends it.
class ScopedTransaction {
public:
    explicit ScopedTransaction(const Ctx &ctx, bool joinOpen = false)
        : mCtx(ctx), mOpen(!joinOpen || !ctx->InTransaction())
    {
        if (mOpen) {
            mCtx->BeginTransaction();
        }
    }
    ~ScopedTransaction()
    {
        if (mOpen) {
            mCtx->EndTransaction(false, {}, {});
        }
    }
    ScopedTransaction(const ScopedTransaction &) = delete;
    ScopedTransaction &operator=(const ScopedTransaction &) = delete;
    void Commit()
    {
        if (mOpen) {
            mOpen = false;
            mCtx->EndTransaction(true, {}, {});
        }
    }

private:
    Ctx mCtx;
    bool mOpen;
};

// One node: a context and a path, absolute or resolved against the context's current path
// at each use. Every read, write and comparison goes through Get, Set and Equals.
class ProxyContext {
public:
    ProxyContext(const Glib::RefPtr<Context> &ctx, const utf::string &path);
    // A copy names the same node.
    ProxyContext(const ProxyContext &other) = default;
    virtual ~ProxyContext();

    virtual bool Equals(const Value &v) const;
    virtual void Set(const Value &v);
    virtual Value Get() const;

    ProxyContext &operator=(const Value &v);
    // Copies the other node's value into this node.
    ProxyContext &operator=(const ProxyContext &other);

    operator utf::string() const;
    utf::string operator+(const utf::string &s) const;
    utf::string operator+(const char *s) const;

    bool operator==(const char *s) const { return Equals(Value(s)); }
    bool operator==(const utf::string &s) const { return Equals(Value(s)); }
    bool operator==(int n) const { return Equals(Value(n)); }
    bool operator==(bool b) const { return Equals(Value(b)); }
    bool operator!=(const char *s) const { return !Equals(Value(s)); }
    bool operator!=(const utf::string &s) const { return !Equals(Value(s)); }
    bool operator!=(int n) const { return !Equals(Value(n)); }
    bool operator!=(bool b) const { return !Equals(Value(b)); }

    operator bool() const;
    bool operator!() const;
    operator int() const;
    operator unsigned int() const;
    // uint64 is unsigned long here: one conversion serves both.
    operator uint64() const;
    operator int64() const;

    utf::string GetAbsPath() const;
    utf::string GetRelPath() const;
    utf::string GetParentPath() const;
    bool IsSet() const;
    int Unset();
    int LocalArrayUnset(bool force);
    // This node is the array.
    utf::string NewArrayIndex();
    int SetBinary(const std::vector<uint8> &bytes);
    int SetBinary(const void *data, size_t size);
    std::vector<uint8> GetBinary() const;
    Context::CallData *Register(sigc::slot<void> slot, bool subtree);
    Context::CallData *RegisterWithArgs(const Context::UpdateSlot &slot, bool subtree);
    // Null: every registration on this path.
    void Unregister(Context::CallData *registration);
    ChildIterator Iterate() const;

protected:
    Context &context() const { return *mContext.operator->(); }
    const utf::string &path() const { return mPath; }

private:
    Glib::RefPtr<Context> mContext;
    utf::string mPath;
};

// Walks the elements of an array node ("list/#/") forward; each is a path relative to the
// context's current path.
class ChildIterator {
public:
    ChildIterator(const Ctx &ctx, const utf::string &arrayPath);

    ChildIterator &operator++();
    utf::string operator*() const { return mCurrent; }
    bool IsValid() const { return !mCurrent.empty(); }

private:
    Ctx mCtx;
    utf::string mArrayPath;
    utf::string mCurrent;
};

}  // namespace dudo
