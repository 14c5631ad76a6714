/*
 * Checks how gmorel::Error turns a fault object into its message text, which warnings are logged
 * on the way, and how long the error keeps its fault. Faults are built as raw GObjects, wrapped
 * with gmorel::Wrap and cast down to gmorel::Object before an error is made from them. One test
 * walks a table of faults with a fresh log capture for each row; the other drops references until
 * a copied error is what holds the fault.
 */
#include <gtest/gtest.h>

#include <string>

#include "gmorelError.h"
#include "logCapture.h"

namespace {

using ombrix::test::LogCapture;

// The typed parameters matter: g_object_new reads its variable arguments without converting them,
// so an int such as 404 has to become a glong here first. The caller owns the returned reference.
GObject *InvalidResponse(guint errorCode, glong responseCode, const char *responseMessage)
{
    return (GObject *)g_object_new(GMOREL_TYPE_FAULT_INVALID_RESPONSE, "errorCode", errorCode,
                                   "responseCode", responseCode, "responseMessage", responseMessage,
                                   nullptr);
}

TEST(GmorelErrorTest, MessageOfEachKindOfFault)
{
    // These two pointers also serve as tags. The loop compares addresses, not text, so a row has
    // to use the variable and not an equal literal.
    const char *raw404 = "Raw HTTP error code 404 received from server.";
    const char *unannotated = "Un-annotated fault received from server.";
    struct {
        const char *name;
        GObject *fault;
        const char *message;
        const char *warning;  // the one warning logged, or nullptr
    } cases[] = {
        {"no fault", nullptr, "An unexplained error occured", nullptr},
        {"method fault",
         (GObject *)g_object_new(GMOREL_TYPE_FAULT, "message", "No such VM.", nullptr),
         "No such VM.", nullptr},
        {"404 with error code 22", InvalidResponse(22, 404, nullptr), "HTTP error 404", raw404},
        {"404 with another error code", InvalidResponse(7, 404, ""), "HTTP error 404", nullptr},
        {"response message wins over the code", InvalidResponse(22, 503, "Service Unavailable"),
         "Connection error: Service Unavailable", nullptr},
        {"resolve", InvalidResponse(6, 0, nullptr), "The host name could not be resolved", nullptr},
        {"timeout, negative code", InvalidResponse(28, -1, nullptr),
         "No response was received from the host", nullptr},
        {"secure connection", InvalidResponse(35, 0, nullptr),
         "A secure connection to the host could not be established", nullptr},
        {"internal", InvalidResponse(50, 0, nullptr), "An internal error occured", nullptr},
        {"code 0", InvalidResponse(0, 0, nullptr), "Connection error", nullptr},
        {"code outside the table", InvalidResponse(99, 0, nullptr), "Connection error", nullptr},
        {"fault without text", (GObject *)g_object_new(GMOREL_TYPE_FAULT, nullptr),
         "GmorelFault error", unannotated},
        {"cancellation without text",
         (GObject *)g_object_new(TESSEL_TYPE_MOREL_FAULT_REQUEST_CANCELED, nullptr),
         "TesselMorelFaultRequestCanceled error", unannotated},
        {"not a fault at all", (GObject *)g_object_new(TESSEL_TYPE_MOREL_MANAGED_OBJECT, nullptr),
         "TesselMorelManagedObject error", unannotated},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Glib::RefPtr<gmorel::Object> fault =
            Glib::RefPtr<gmorel::Object>::cast_dynamic(gmorel::Wrap(c.fault));
        // An empty handle is right for the null row alone. In the others it would mean that the
        // downcast failed and that the message came from the branch for no fault.
        EXPECT_EQ(bool(fault), c.fault != nullptr);
        gmorel::Error error(fault);
        EXPECT_STREQ(error.what(), c.message);
        EXPECT_EQ(error.GetFault(), fault);
        // Both counts are checked for each row, so a row with nullptr also proves that neither
        // warning appeared: a 404 with code 22 logs one, a 404 with code 7 logs none.
        EXPECT_EQ(log.count("Raw HTTP error code"), c.warning == raw404 ? 1u : 0u);
        EXPECT_EQ(log.count(unannotated), c.warning == unannotated ? 1u : 0u);
        if (c.fault != nullptr) {
            // Gives back the table's own reference; the handle and the error still hold theirs
            // until the end of the pass.
            g_object_unref(c.fault);
        }
    }
}

TEST(GmorelErrorTest, TheErrorKeepsItsFault)
{
    GObject *raw = InvalidResponse(22, 404, nullptr);
    auto *error = new gmorel::Error(Glib::RefPtr<gmorel::Object>::cast_dynamic(gmorel::Wrap(raw)));
    g_object_unref(raw);  // the error's reference is the only one left
    gmorel::Error copy(*error);
    delete error;
    ASSERT_TRUE(copy.GetFault());
    // Reads the type out of the instance itself, so the fault has to be alive here and not just a
    // pointer that is not null.
    EXPECT_TRUE(
        G_TYPE_CHECK_INSTANCE_TYPE(copy.GetFault()->gobj(), GMOREL_TYPE_FAULT_INVALID_RESPONSE));
    EXPECT_STREQ(copy.what(), "HTTP error 404");
}

}  // namespace
