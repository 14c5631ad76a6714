/*
 * Shows the bundle's acknowledgments PDF in one shared help window, with the base class managing
 * the single instance and the load step filling the window with a PDFView.
 */
#include "kxAcknowledgmentsController.h"

#include "appKitPDFView.h"
#include "appKitWindow.h"
#include "foundationFileManager.h"
#include "kxHelpWindow.h"

const NSClassInfo &KXAcknowledgmentsController::Class()
{
    static const NSClassInfo info("KXAcknowledgmentsController",
                                  &VMOneShotWindowController::Class());
    return info;
}

KXAcknowledgmentsController *KXAcknowledgmentsController::instance()
{
    return VMOneShotWindowController::instance<KXAcknowledgmentsController>();
}

void KXAcknowledgmentsController::show()
{
    // The nib name is registered before the base class gets to make the window, so the name is
    // already known as a help window's when loading starts.
    KXRegisterHelpWindow(windowNibName());
    VMOneShotWindowController::show<KXAcknowledgmentsController>();
}

void KXAcknowledgmentsController::windowDidLoad()
{
    auto *view = new PDFView;
    acknowledgmentsView_ = KXAddHelpContentView(window(), view);
    const std::string path = KXMainBundleResource("Acknowledgments", "pdf");
    auto document = NSAdopt(path.empty() ? nullptr : (new PDFDocument)->initWithURL(path));
    view->setDocument(document.get());
}
