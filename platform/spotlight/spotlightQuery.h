// Metadata queries: a predicate over item attributes, answered by walking the configured
// search roots. One gathering pass runs on the run loop of the thread that started the query:
// it posts the start of gathering, then the items found as one progress notice, then the end
// of gathering. Only the content type, the path and the file name of an item are known; the content
// type of a folder comes from its extension (the application's declared package types).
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
extern const char kMDItemFSName[];

// The folders every query walks; empty (the default) means the user's home folder.
void MDQuery_SetSearchRoots(const std::vector<std::string> &roots);
std::vector<std::string> MDQuery_SearchRoots(void);

// The content type of a file or folder by its extension, "" when none is declared.
std::string MDItem_ContentTypeForPath(const std::string &path);

// "ATTRIBUTE == VALUE", "ATTRIBUTE endswith[c] VALUE" (the value ends the attribute's, case
// ignored), or the OR of such predicates: the forms the queries answer.
class NSPredicate : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Autoreleased: format "kMDItemX == %@" or "kMDItemX endswith[c] %@" with the value in
    // place of %@; nil for another form.
    static NSPredicate *predicateWithFormat(const char *format, NSString *value);
    // Autoreleased: true when any of the predicates is; nil when one of them is nil or there
    // are none.
    static NSPredicate *orPredicateWithSubpredicates(const std::vector<NSPredicate *> &predicates);

    // Whether the item at the path matches.
    bool evaluateWithPath(const std::string &path) const;
    std::string description() const override;

private:
    enum class Kind { Equal, EndsWithIgnoringCase, Or };
    NSPredicate(Kind kind, std::string attribute, std::string value)
        : kind_(kind), attribute_(std::move(attribute)), value_(std::move(value))
    {
    }
    Kind kind_;
    std::string attribute_;
    std::string value_;
    std::vector<NSHolder<NSPredicate>> subpredicates_;
};

class NSMetadataItem : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    explicit NSMetadataItem(std::string path);
    // kMDItemPath, kMDItemContentType or kMDItemFSName as an autoreleased string; nil for
    // another attribute.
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
