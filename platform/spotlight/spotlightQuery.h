// Metadata queries: a predicate over item attributes, answered by walking the configured
// search roots. One gathering pass runs on the run loop of the thread that started the query:
// it posts the start of gathering, then the items found as one progress notice, then the end
// of gathering. Only the content type and the path of an item are known; the content type of
// a folder comes from its extension (the application's declared package types).
#pragma once

#include <string>
#include <vector>

#include "foundationValues.h"

extern const char NSMetadataQueryDidStartGatheringNotification[];
extern const char NSMetadataQueryGatheringProgressNotification[];
extern const char NSMetadataQueryDidFinishGatheringNotification[];
extern const char NSMetadataQueryDidUpdateNotification[];

extern const char kMDItemPath[];
extern const char kMDItemContentType[];

// The folders every query walks; empty (the default) means the user's home folder.
void MDQuery_SetSearchRoots(const std::vector<std::string> &roots);
std::vector<std::string> MDQuery_SearchRoots(void);

// The content type of a file or folder by its extension, "" when none is declared.
std::string MDItem_ContentTypeForPath(const std::string &path);

// "ATTRIBUTE == VALUE": the one form of predicate the queries answer.
class NSPredicate : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Autoreleased: format "kMDItemX == %@" with the value in place of %@; nil for another
    // form.
    static NSPredicate *predicateWithFormat(const char *format, NSString *value);
    const std::string &attribute() const { return attribute_; }
    const std::string &value() const { return value_; }
    std::string description() const override { return attribute_ + " == \"" + value_ + "\""; }

private:
    NSPredicate(std::string attribute, std::string value)
        : attribute_(std::move(attribute)), value_(std::move(value))
    {
    }
    std::string attribute_;
    std::string value_;
};

class NSMetadataItem : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    explicit NSMetadataItem(std::string path);
    // kMDItemPath or kMDItemContentType as an autoreleased string; nil for another attribute.
    id valueForAttribute(const char *attribute) const;

private:
    std::string path_;
};

class NSMetadataQuery : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    NSPredicate *predicate() const { return predicate_.get(); }
    void setPredicate(NSPredicate *predicate) { predicate_.reset(predicate); }
    // Not retained.
    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; }

    // Starts one gathering pass on the current run loop; a running query starts over (what it
    // found is dropped). FALSE without a predicate.
    bool startQuery();
    // Ends the query: nothing more is posted; the results stay.
    void stopQuery();
    bool isStarted() const { return started_; }
    bool isGathering() const { return gathering_; }
    bool isStopped() const { return !started_; }

    CFIndex resultCount() const { return (CFIndex)results_.size(); }
    NSMetadataItem *resultAtIndex(CFIndex index) const;

protected:
    ~NSMetadataQuery() override;

private:
    void gather(unsigned generation);
    NSHolder<NSPredicate> predicate_;
    id delegate_ = nullptr;
    bool started_ = false;
    bool gathering_ = false;
    unsigned generation_ = 0;
    std::vector<NSHolder<NSMetadataItem>> results_;
};
