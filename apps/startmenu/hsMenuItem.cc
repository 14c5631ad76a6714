/*
 * Builds a tree of menu items from nested dictionaries and gives back, for a chosen item, the
 * small dictionary that describes its action. initWithDictionary starts from the defaults of init,
 * overrides what the dictionary supplies and recurses into submenus and the alternate item, with
 * one depth count bounding both. The tree queries walk submenu_ through submenuItems. Icons are
 * not made while the tree is built but on the first call to icon(), which then caches the image.
 */
#include "hsMenuItem.h"

#include <strings.h>

#include "appKitWorkspace.h"
#include "vmImageAdditions.h"

namespace {

// Folders nest no deeper than this; a deeper submenu is left empty.
const int kMaxDepth = 256;

NSString *EmptyString()
{
    return NSString::stringWithUTF8String("");
}

// "'docu'" names a file type code; anything else (a file extension) gets the generic icon.
uint32 FileTypeCode(const std::string &type)
{
    if (type.size() == 6 && type.front() == '\'' && type.back() == '\'') {
        // The four bytes between the quotes are packed first byte highest, so 'docu' gives
        // 0x646F6375. The cast to unsigned char keeps a byte above 0x7F from spreading its sign
        // over the higher bits.
        return (uint32)(unsigned char)type[1] << 24 | (uint32)(unsigned char)type[2] << 16 |
               (uint32)(unsigned char)type[3] << 8 | (uint32)(unsigned char)type[4];
    }
    return 0;
}

}  // namespace

HSMenuItem *HSMenuItem::init()
{
    // Both objects start out non-null, so an item without these keys still has a title and a
    // represented object.
    representedObject_.reset(EmptyString());
    title_.reset(EmptyString());
    enabled_ = true;
    itemState_ = 0;
    return this;
}

HSMenuItem::~HSMenuItem() = default;

HSMenuItem *HSMenuItem::initWithDictionary(NSDictionary *dictionary)
{
    return initWithDictionary(dictionary, 0);
}

HSMenuItem *HSMenuItem::initWithDictionary(NSDictionary *dictionary, int depth)
{
    init();
    // A null dictionary gives a plain enabled item with the defaults. A submenu entry that is not
    // a dictionary ends up here too, so it still takes its place in the list.
    if (dictionary == nullptr) {
        return this;
    }
    // Here and below, a lookup that yields null leaves the default in place.
    if (auto *action = NSDictionary::objectOfClassForKey<NSString>(dictionary, "action")) {
        action_ = action->UTF8String();
    }
    if (auto *tag = NSDictionary::objectOfClassForKey<NSNumber>(dictionary, "tag")) {
        tag_ = tag->intValue();
    }
    // Handed back to the server as it came, whatever value it is.
    if (id object = dictionary->objectForKey("representedObject")) {
        representedObject_.reset(object);
    }
    if (auto *title = NSDictionary::objectOfClassForKey<NSString>(dictionary, "title")) {
        title_.reset(title);
    }
    if (auto *enabled = NSDictionary::objectOfClassForKey<NSNumber>(dictionary, "enabled")) {
        enabled_ = enabled->boolValue();
    }
    if (auto *state = NSDictionary::objectOfClassForKey<NSNumber>(dictionary, "itemState")) {
        itemState_ = state->intValue();
    }
    if (auto *separator =
            NSDictionary::objectOfClassForKey<NSNumber>(dictionary, "separatorItem")) {
        isSeparator_ = separator->boolValue();
    }
    if (auto *hide = NSDictionary::objectOfClassForKey<NSNumber>(dictionary, "hideTriangle")) {
        hideTriangle_ = hide->boolValue();
    }
    if (auto *type = NSDictionary::objectOfClassForKey<NSString>(dictionary, "iconFileType")) {
        iconFileType_.reset(type);
    }
    if (auto *icons = NSDictionary::objectOfClassForKey<NSArray>(dictionary, "rawIcons")) {
        rawIcons_.reset(icons);
    }
    if (auto *children =
            NSDictionary::objectOfClassForKey<NSArray>(dictionary, "submenuInfoArray")) {
        submenu_.reset(NSMutableArray::array());
        // At the depth bound the loop does not run, so the submenu is an empty array and not null.
        // The bound keeps deeply nested input from exhausting the stack.
        for (CFIndex i = 0; depth < kMaxDepth && i < children->count(); i++) {
            NSHolder<HSMenuItem> child = NSAdopt(new HSMenuItem);
            child->initWithDictionary(dynamic_cast<NSDictionary *>(children->objectAtIndex(i)),
                                      depth + 1);
            child->parent_ = this;
            // The array takes its own reference, so the child lives on when the holder ends with
            // this round.
            submenu_->addObject(child.get());
        }
    }
    if (auto *alternate =
            NSDictionary::objectOfClassForKey<NSDictionary>(dictionary, "altMenuItem");
        alternate != nullptr && depth < kMaxDepth) {
        auto *item = new HSMenuItem;
        item->initWithDictionary(alternate, depth + 1);
        altMenuItem_ = NSHolder<HSMenuItem>::Adopt(item);
    }
    return this;
}

HSMenuItem *HSMenuItem::initWithSubmenu(const std::vector<HSMenuItem *> &items)
{
    init();
    submenu_.reset(NSMutableArray::array());
    for (HSMenuItem *item : items) {
        // Unlike in initWithDictionary, the items' parent_ is left as it was.
        submenu_->addObject(item);
    }
    return this;
}

HSMenuItem *HSMenuItem::separatorItem()
{
    auto *item = (new HSMenuItem)->init();
    item->isSeparator_ = true;
    // The caller gets an item it does not own and must hold it to keep it, as a row does in
    // setMenuItem.
    item->autorelease();
    return item;
}

HSMenuItem *HSMenuItem::flexibleSpaceItem()
{
    auto *item = (new HSMenuItem)->init();
    item->isFlexibleSpace_ = true;
    item->autorelease();
    return item;
}

SEL HSMenuItem::action() const
{
    // Registering a name succeeds whether or not some class implements it, so a selector from here
    // does not prove that the target responds.
    return action_.empty() ? nullptr : sel_registerName(action_.c_str());
}

NSMutableDictionary *HSMenuItem::sendActionInfo() const
{
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    if (!action_.empty()) {
        info->setObject(NSString::stringWithUTF8String(action_.c_str()), "action");
    }
    // A tag of 0 is left out, so a reader must take a missing tag as 0.
    if (tag_ != 0) {
        info->setObject(NSNumber::numberWithInt(tag_), "tag");
    }
    if (representedObject_) {
        info->setObject(representedObject_.get(), "representedObject");
    }
    return info;
}

std::vector<HSMenuItem *> HSMenuItem::submenuItems() const
{
    // A new list is made on each call. Its pointers are not retained and are good only while the
    // submenu keeps the items.
    std::vector<HSMenuItem *> items;
    for (CFIndex i = 0; submenu_ && i < submenu_->count(); i++) {
        if (auto *item = dynamic_cast<HSMenuItem *>(submenu_->objectAtIndex(i))) {
            items.push_back(item);
        }
    }
    return items;
}

bool HSMenuItem::hasChildItem(const HSMenuItem *other) const
{
    // An item counts as its own child. addMenuButtons relies on this: the expanded folder itself
    // must pass the test for its children to show. A null argument matches nothing and gives
    // false.
    if (other == this) {
        return true;
    }
    for (HSMenuItem *child : submenuItems()) {
        if (child->hasChildItem(other)) {
            return true;
        }
    }
    return false;
}

bool HSMenuItem::submenuHasCheckmark() const
{
    // Looks at direct children only, and any state but 0 counts, the dash included.
    for (HSMenuItem *child : submenuItems()) {
        if (child->itemState() != 0) {
            return true;
        }
    }
    return false;
}

void HSMenuItem::setIcon(NSImage *icon)
{
    icon_.reset(icon);
}

NSImage *HSMenuItem::icon()
{
    if (icon_) {
        return icon_.get();
    }
    // Raw icons win over the file type. Each source is dropped after one try, so a failed attempt
    // is not repeated whenever the row is drawn.
    if (rawIcons_) {
        icon_.reset(NSImageVMAppKitAdditions::imageWithRawIcons(rawIcons_.get()));
        rawIcons_.reset();
    } else if (iconFileType_ && !iconFileType_->UTF8String().empty()) {
        icon_.reset(NSWorkspace::sharedWorkspace()->iconForFileType(
            FileTypeCode(iconFileType_->UTF8String())));
        iconFileType_.reset();
    }
    if (icon_) {
        // Rows are flipped views, and DrawIcon's mirroring counts on this mark. An image given
        // through setIcon returns earlier and is used as it came.
        icon_->setFlipped(true);
    }
    return icon_.get();
}

int HSMenuItem::titleCompare(const HSMenuItem *other) const
{
    const std::string mine = title_ ? title_->UTF8String() : std::string();
    const std::string theirs =
        other != nullptr && other->title_ ? other->title_->UTF8String() : std::string();
    // Case is ignored, so "Mail" and "mail" are equal and "apple" comes before "Banana". A null
    // item compares like an empty title. Only the sign of the result is defined, hence the
    // reduction to -1, 0 or 1.
    int order = strcasecmp(mine.c_str(), theirs.c_str());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

const NSClassInfo &HSMenuItem::Class()
{
    // These two getters can be called by selector name, without the caller knowing the C++ class.
    static const NSClassInfo info(
        "HSMenuItem", &NSObject::Class(),
        {{"representedObject", "@@:",
          [](id o, NSInvocation &) {
              return NSArgument::Object(static_cast<HSMenuItem *>(o)->representedObject());
          }},
         {"tag", "i@:", [](id o, NSInvocation &) {
              return NSArgument::Integer(static_cast<HSMenuItem *>(o)->tag());
          }}});
    return info;
}
NS_REGISTER_CLASS(HSMenuItem);
