#include "vmSettingsOutlineDictionary.h"

#include "appKitWindow.h"
#include "foundationError.h"
#include "foundationNumberFormatter.h"

namespace {

const char kValueColumn[] = "value";

NSDictionary *Node(id item)
{
    return item != nullptr && item->isKindOfClass(NSDictionary::Class())
               ? static_cast<NSDictionary *>(item)
               : nullptr;
}

NSArray *ArrayFor(NSDictionary *node, const char *key)
{
    id value = node != nullptr ? node->objectForKey(key) : nullptr;
    return value != nullptr && value->isKindOfClass(NSArray::Class())
               ? static_cast<NSArray *>(value)
               : nullptr;
}

std::string StringFor(NSDictionary *node, const char *key)
{
    id value = node != nullptr ? node->objectForKey(key) : nullptr;
    return value != nullptr && value->isKindOfClass(NSString::Class())
               ? static_cast<NSString *>(value)->UTF8String()
               : std::string();
}

long IntegerOf(id value)
{
    return value != nullptr && value->isKindOfClass(NSNumber::Class())
               ? static_cast<NSNumber *>(value)->intValue()
               : 0;
}

template <class T>
T *Argument(NSInvocation &invocation, size_t index)
{
    return static_cast<T *>(invocation.arguments().at(index).object);
}

}  // namespace

const NSClassInfo &VMSettingsOutlineDictionary::Class()
{
    using Self = VMSettingsOutlineDictionary;
    static const NSClassInfo info(
        "VMSettingsOutlineDictionary", &NSObject::Class(),
        {{"outlineView:numberOfChildrenOfItem:", "q@:@@",
          [](id self, NSInvocation &inv) {
              return NSArgument::Integer(
                  static_cast<Self *>(self)->numberOfChildrenOfItem(inv.arguments().at(1).object));
          }},
         {"outlineView:isItemExpandable:", "c@:@@",
          [](id self, NSInvocation &inv) {
              return NSArgument::Integer(
                  static_cast<Self *>(self)->isItemExpandable(inv.arguments().at(1).object));
          }},
         {"outlineView:child:ofItem:", "@@:@q@",
          [](id self, NSInvocation &inv) {
              return NSArgument::Object(static_cast<Self *>(self)->childOfItem(
                  (long)inv.arguments().at(1).integer, inv.arguments().at(2).object));
          }},
         {"outlineView:objectValueForTableColumn:byItem:", "@@:@@@",
          [](id self, NSInvocation &inv) {
              return NSArgument::Object(static_cast<Self *>(self)->objectValueForTableColumn(
                  Argument<NSTableColumn>(inv, 1), inv.arguments().at(2).object));
          }},
         {"outlineView:setObjectValue:forTableColumn:byItem:", "v@:@@@@",
          [](id self, NSInvocation &inv) {
              static_cast<Self *>(self)->setObjectValue(
                  inv.arguments().at(1).object, Argument<NSTableColumn>(inv, 2),
                  inv.arguments().at(3).object, Argument<NSOutlineView>(inv, 0));
              return NSArgument();
          }},
         {"outlineView:dataCellForTableColumn:item:", "@@:@@@",
          [](id self, NSInvocation &inv) {
              return NSArgument::Object(static_cast<Self *>(self)->dataCellForTableColumn(
                  Argument<NSTableColumn>(inv, 1), inv.arguments().at(2).object,
                  Argument<NSOutlineView>(inv, 0)));
          }},
         {"outlineViewSelectionDidChange:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<Self *>(self)->outlineViewSelectionDidChange(
                  Argument<NSOutlineView>(inv, 0));
              return NSArgument();
          }}});
    return info;
}

VMSettingsOutlineDictionary *VMSettingsOutlineDictionary::initWithDictionary(
    NSDictionary *dictionary, id target)
{
    NSMutableDictionary *root = NSMutableDictionary::dictionary();
    if (id children = dictionary != nullptr ? dictionary->objectForKey("children") : nullptr) {
        root->setAnyObject(children, "children");
    }
    setRoot(root);
    setTarget(target);

    auto *checkbox = static_cast<NSButtonCell *>((new NSButtonCell)->initTextCell(""));
    checkbox->setButtonType(NSSwitchButton);
    checkbox_ = NSHolder<NSButtonCell>::Adopt(checkbox);

    auto *popup = (new NSPopUpButtonCell)->initTextCell("", false);
    popup->setBordered(false);
    popupButton_ = NSHolder<NSPopUpButtonCell>::Adopt(popup);

    auto textCell = [](NSTextFieldCell *cell) {
        cell->initTextCell("");
        cell->setBezeled(true);
        cell->setEditable(true);
        cell->setBezelStyle(NSTextFieldSquareBezel);
        return cell;
    };
    standardTextField_ = NSHolder<NSTextFieldCell>::Adopt(textCell(new NSTextFieldCell));
    secureTextField_ = NSHolder<NSSecureTextFieldCell>::Adopt(
        static_cast<NSSecureTextFieldCell *>(textCell(new NSSecureTextFieldCell)));
    numberTextField_ = NSHolder<NSTextFieldCell>::Adopt(textCell(new NSTextFieldCell));
    const auto formatter = NSAdopt(new NSNumberFormatter);
    formatter->setFormatterBehavior(NSNumberFormatterBehavior10_4);
    numberTextField_->setFormatter(formatter.get());
    return this;
}

VMSettingsOutlineDictionary::~VMSettingsOutlineDictionary() = default;

long VMSettingsOutlineDictionary::numberOfChildrenOfItem(id item) const
{
    NSDictionary *node = item == nullptr ? root_.get() : Node(item);
    NSArray *children = ArrayFor(node, "children");
    return children != nullptr ? (long)children->count() : 0;
}

bool VMSettingsOutlineDictionary::isItemExpandable(id item) const
{
    NSArray *children = ArrayFor(Node(item), "children");
    return children != nullptr && children->count() > 0;
}

id VMSettingsOutlineDictionary::childOfItem(long index, id item) const
{
    NSDictionary *node = item == nullptr ? root_.get() : Node(item);
    NSArray *children = ArrayFor(node, "children");
    return children != nullptr ? children->objectAtIndex(index) : nullptr;
}

id VMSettingsOutlineDictionary::objectValueForTableColumn(NSTableColumn *column, id item) const
{
    NSDictionary *node = Node(item);
    return node != nullptr && column != nullptr ? node->objectForKey(column->identifier().c_str())
                                                : nullptr;
}

void VMSettingsOutlineDictionary::setObjectValue(id value, NSTableColumn *column, id item,
                                                 NSOutlineView *outlineView)
{
    NSDictionary *node = Node(item);
    if (node == nullptr || column == nullptr || column->identifier() != kValueColumn) {
        return;
    }
    const std::string key = StringFor(node, "kvcName");
    if (!validateObjectValue(&value, key, outlineView)) {
        return;
    }
    if (node->isKindOfClass(NSMutableDictionary::Class())) {
        static_cast<NSMutableDictionary *>(node)->setAnyObject(value, "value");
    }
    if (target_) {
        target_->setValueForKey(value, key);
    }
}

bool VMSettingsOutlineDictionary::validateObjectValue(id *value, const std::string &key,
                                                      NSOutlineView *outlineView)
{
    if (!target_) {
        return true;
    }
    NSError *error = nullptr;
    if (target_->validateValueForKey(value, key, &error)) {
        return true;
    }
    if (error != nullptr) {
        NSWindow *window = outlineView != nullptr ? outlineView->window() : nullptr;
        NSAlert::alertWithError(error)->beginSheetModalForWindow(window, nullptr, nullptr, nullptr);
    }
    return false;
}

NSCell *VMSettingsOutlineDictionary::dataCellForTableColumn(NSTableColumn *column, id item,
                                                            NSOutlineView *outlineView)
{
    NSDictionary *node = Node(item);
    if (column == nullptr) {
        return nullptr;
    }
    if (node == nullptr || column->identifier() != kValueColumn) {
        return column->dataCellForRow(outlineView != nullptr ? outlineView->rowForItem(item) : -1);
    }
    const std::string type = StringFor(node, "type");
    id value = node->objectForKey("value");
    if (type == "bool") {
        checkbox_->setState((int)IntegerOf(value));
        return checkbox_.get();
    }
    if (type == "enum") {
        NSPopUpButtonCell *popup = popupButton_.get();
        popup->removeAllItems();
        popup->setAutoenablesItems(false);
        NSArray *titles = ArrayFor(node, "values");
        const long count = titles != nullptr ? (long)titles->count() : 0;
        for (long i = 0; i < count; i++) {
            id title = titles->objectAtIndex(i);
            popup->addItemWithTitle(title != nullptr ? title->description() : std::string());
        }
        const long chosen = IntegerOf(value);
        const std::string custom = StringFor(node, "custom");
        if (!custom.empty() && chosen >= count) {
            popup->addItemWithTitle(custom);
            popup->lastItem()->setEnabled(false);
        }
        popup->selectItemAtIndex(chosen < 0 || chosen >= count ? 0 : chosen);
        if (NSArray *disabled = ArrayFor(node, "enumDisabledValues")) {
            for (CFIndex i = 0; i < disabled->count(); i++) {
                const long index = IntegerOf(disabled->objectAtIndex(i));
                if (index >= 0 && index < count) {
                    popup->itemAtIndex(index)->setEnabled(false);
                }
            }
        }
        return popup;
    }
    if (type == "secureString") {
        const std::string hasValueKey = StringFor(node, "kvcHasValue");
        const bool stored =
            !hasValueKey.empty() && target_ && IntegerOf(target_->valueForKey(hasValueKey)) != 0;
        secureTextField_->setPlaceholderString(
            stored ? "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022" : "");
        return secureTextField_.get();
    }
    if (type == "int") {
        return numberTextField_.get();
    }
    return standardTextField_.get();
}

void VMSettingsOutlineDictionary::outlineViewSelectionDidChange(NSOutlineView *outlineView)
{
    if (outlineView == nullptr) {
        return;
    }
    outlineView->editColumn(outlineView->columnWithIdentifier(kValueColumn),
                            outlineView->selectedRow(), nullptr, true);
}
