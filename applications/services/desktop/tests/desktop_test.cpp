// The desktop's answers that the running system cannot reach: a full start queue, and the loader
// statuses that stop the system.

#include "desktop_i.h"

#include <firmware_applications/firmware_applications.h>
#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <string>

// Tests the desktop's request queue and its handling of loader stop statuses without a running
// system. Each test builds a bare Desktop with only the fields it needs. The empty application
// tables satisfy the firmware_applications symbols the test binary links against. Death tests
// check that misuse and unhandled statuses exit with code 99 and the expected message.
QUON_TEST_RUNTIME();

extern "C" {
// Each table holds one value-initialised element with a count of zero, because C++ forbids
// zero-length arrays.
const KorvaneInternalApplication KORVANE_SERVICES[] = {{}};
const size_t KORVANE_SERVICES_COUNT = 0;
const KorvaneInternalApplication KORVANE_APPS[] = {{}};
const size_t KORVANE_APPS_COUNT = 0;
const KorvaneInternalApplication KORVANE_SYSTEM_APPS[] = {{}};
const size_t KORVANE_SYSTEM_APPS_COUNT = 0;
const KorvaneInternalApplication KORVANE_SETTINGS_APPS[] = {{}};
const size_t KORVANE_SETTINGS_APPS_COUNT = 0;
const KorvaneInternalApplication KORVANE_DEBUG_APPS[] = {{}};
const size_t KORVANE_DEBUG_APPS_COUNT = 0;
const KorvaneInternalOnStartHook KORVANE_ON_SYSTEM_START[] = {nullptr};
const size_t KORVANE_ON_SYSTEM_START_COUNT = 0;
const KorvaneInternalCommandApplication KORVANE_CLI_COMMANDS[] = {{}};
const size_t KORVANE_CLI_COMMANDS_COUNT = 0;
const char* const KORVANE_AUTORUN_APP_NAME = "";
}

namespace {

/// A desktop with only its start queue: what desktop_replace_current_app touches.
struct QueueOnlyDesktop {
    // Value-initialised, so every field besides the queue is zero or null.
    Desktop desktop{};
    QueueOnlyDesktop() {
        desktop.start_queue = quon_message_queue_alloc(DESKTOP_START_QUEUE_SIZE, sizeof(DesktopStartRequest*));
    }
    // The queue holds raw pointers, so each leftover request is freed before the queue itself.
    ~QueueOnlyDesktop() {
        DesktopStartRequest* request = nullptr;
        while(quon_message_queue_get(desktop.start_queue, &request, 0) == QuonStatusOk) {
            desktop_start_request_free(request);
        }
        quon_message_queue_free(desktop.start_queue);
    }
    // Zero timeout: returns nullptr at once on an empty queue.
    DesktopStartRequest* take() {
        DesktopStartRequest* request = nullptr;
        return quon_message_queue_get(desktop.start_queue, &request, 0) == QuonStatusOk ? request : nullptr;
    }
};

// Three requests fill the start queue; the fourth shows desktop_replace_current_app returns false
// rather than waiting for room.
TEST(DesktopRequests, FourthRequestBeforeTheDesktopDrainsIsRefused) {
    QueueOnlyDesktop d;
    EXPECT_TRUE(desktop_replace_current_app(&d.desktop, "kivo", nullptr));
    EXPECT_TRUE(desktop_replace_current_app(&d.desktop, "dummy", "Status"));
    EXPECT_TRUE(desktop_replace_current_app(&d.desktop, "apps_menu", ""));
    // The loop below takes exactly three requests, so the refused one never entered the queue.
    EXPECT_FALSE(desktop_replace_current_app(&d.desktop, "message", "dropped"));

    // The three queued requests keep their order, names and arguments (empty means none).
    const std::pair<std::string, std::string> expected[] = {{"kivo", ""}, {"dummy", "Status"}, {"apps_menu", ""}};
    for(const auto& [name, args] : expected) {
        DesktopStartRequest* request = d.take();
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(quon_string_get_cstr(request->name), name);
        EXPECT_EQ(quon_string_get_cstr(request->args), args);
        desktop_start_request_free(request);
    }
    // Room again once the desktop has drained its queue.
    EXPECT_TRUE(desktop_replace_current_app(&d.desktop, "message", "now"));
}

TEST(DesktopRequestsDeathTest, MissingNameIsAProgrammingError) {
    QueueOnlyDesktop d;
    // A null name fails quon_check, which exits with code 99.
    EXPECT_EXIT(desktop_replace_current_app(&d.desktop, nullptr, nullptr), ::testing::ExitedWithCode(99),
                "quon_check failed");
}

// LoaderStatusErrorInternal has its own message; the others share the generic one.
TEST(DesktopStopStatusDeathTest, StatusesTheDesktopCannotHandleStopTheSystem) {
    const struct {
        LoaderStatus status;
        const char* message;
    } cases[] = {
        {LoaderStatusErrorInternal, "Update app to support signals"},
        {LoaderStatusErrorAppStarted, "Unexpected loader status"},
        {LoaderStatusErrorUnknownApp, "Unexpected loader status"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        // A fresh zeroed desktop for each case; EXPECT_EXIT runs the call in a child process.
        Desktop desktop{};
        EXPECT_EXIT(desktop_handle_stop_status(&desktop, c.status), ::testing::ExitedWithCode(99), c.message);
    }
}

} // namespace
