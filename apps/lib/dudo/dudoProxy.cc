/*
 * Forwards operations on a node to the shared Context together with the stored path. Conversions
 * and concatenation read through the virtual Get and assignments write through the virtual Set, so
 * a derived class that overrides those two changes them all; the binary, unset and registration
 * calls go straight to the context and bypass such overrides. No value is kept here, so two
 * conversions in a row are two reads and may see different values.
 */
#include "dudoProxy.h"

namespace dudo {

ProxyContext Ctx::operator[](const utf::string &path) const
{
    return ProxyContext(mCtx, path);
}

ProxyContext::ProxyContext(const Glib::RefPtr<Context> &ctx, const utf::string &path)
    : mContext(ctx), mPath(path)
{
}

ProxyContext::~ProxyContext() = default;

bool ProxyContext::Equals(const Value &v) const
{
    return context().TestEqual(mPath, v);
}

void ProxyContext::Set(const Value &v)
{
    context().Set(mPath, v);
}

Value ProxyContext::Get() const
{
    return context().Get(mPath);
}

ProxyContext &ProxyContext::operator=(const Value &v)
{
    Set(v);
    return *this;
}

ProxyContext &ProxyContext::operator=(const ProxyContext &other)
{
    // The other node is read completely before this one is written, so a read that throws leaves
    // this node as it was. A source without a value is copied as empty text, not as an unset node.
    Set(other.Get());
    return *this;
}

ProxyContext::operator utf::string() const
{
    return Get();
}

utf::string ProxyContext::operator+(const utf::string &s) const
{
    return utf::string(Get()) + s;
}

utf::string ProxyContext::operator+(const char *s) const
{
    return utf::string(Get()) + utf::string(s);
}

ProxyContext::operator bool() const
{
    // The text must be a number: "0" is false and "5" is true, but a node without a value reads as
    // empty text and makes this throw instead of giving false.
    return static_cast<bool>(Get());
}

bool ProxyContext::operator!() const
{
    return !static_cast<bool>(Get());
}

ProxyContext::operator int() const
{
    return static_cast<int>(Get());
}

ProxyContext::operator unsigned int() const
{
    return static_cast<unsigned int>(Get());
}

ProxyContext::operator uint64() const
{
    return static_cast<uint64>(Get());
}

ProxyContext::operator int64() const
{
    return static_cast<int64>(Get());
}

utf::string ProxyContext::GetAbsPath() const
{
    return context().GetAbsPath(mPath);
}

utf::string ProxyContext::GetRelPath() const
{
    return context().GetRelPath(mPath);
}

utf::string ProxyContext::GetParentPath() const
{
    return context().GetParentPath(mPath);
}

bool ProxyContext::IsSet() const
{
    return context().IsSet(mPath);
}

int ProxyContext::Unset()
{
    return context().Unset(mPath);
}

int ProxyContext::LocalArrayUnset(bool force)
{
    return context().LocalArrayUnset(mPath, force);
}

utf::string ProxyContext::NewArrayIndex()
{
    return context().NewArrayIndex(mPath);
}

int ProxyContext::SetBinary(const std::vector<uint8> &bytes)
{
    return SetBinary(bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

int ProxyContext::SetBinary(const void *data, size_t size)
{
    return context().SetBinary(mPath, data, size);
}

std::vector<uint8> ProxyContext::GetBinary() const
{
    return context().GetBinary(mPath);
}

Context::CallData *ProxyContext::Register(sigc::slot<void> slot, bool subtree)
{
    return context().Register(mPath, std::move(slot), subtree);
}

Context::CallData *ProxyContext::RegisterWithArgs(const Context::UpdateSlot &slot, bool subtree)
{
    return context().RegisterWithArgs(mPath, slot, subtree);
}

void ProxyContext::Unregister(Context::CallData *registration)
{
    context().Unregister(mPath, registration);
}

ChildIterator ProxyContext::Iterate() const
{
    return ChildIterator(Ctx(mContext), mPath);
}

// Asking for the sibling after the "#" path itself yields the first element, so an empty array
// gives an iterator that is invalid from the start.
ChildIterator::ChildIterator(const Ctx &ctx, const utf::string &arrayPath)
    : mCtx(ctx), mArrayPath(arrayPath), mCurrent(ctx->GetNextSibling(arrayPath))
{
}

ChildIterator &ChildIterator::operator++()
{
    // Past the end stays at the end.
    if (!mCurrent.empty()) {
        mCurrent = mCtx->GetNextSibling(mCurrent);
    }
    return *this;
}

}  // namespace dudo
