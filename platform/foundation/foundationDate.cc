#include "foundationDate.h"

#include <chrono>
#include <functional>

const NSClassInfo &NSDate::Class()
{
    static const NSClassInfo info("NSDate", &NSObject::Class());
    return info;
}

NS_REGISTER_CLASS(NSDate);

NSDate *NSDate::date()
{
    using namespace std::chrono;
    auto now = duration<double>(system_clock::now().time_since_epoch()).count();
    return dateWithTimeIntervalSince1970(now);
}

NSDate *NSDate::dateWithTimeIntervalSince1970(double seconds)
{
    auto *date = new NSDate;
    date->seconds_ = seconds;
    return static_cast<NSDate *>(date->autorelease());
}

bool NSDate::isEqual(id other) const
{
    auto *date =
        other != nullptr && other->isKindOfClass(Class()) ? static_cast<NSDate *>(other) : nullptr;
    return date != nullptr && date->seconds_ == seconds_;
}

unsigned long NSDate::hash() const
{
    return std::hash<double>()(seconds_);
}
