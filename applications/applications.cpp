// The application tables of this build. Rows are added here as their services, applications and
// commands are built; each keeps its fixed position in its table.

#include <firmware_applications/firmware_applications.h>

// Each service's public header declares its entry point, start hook or command, so a row whose
// function has the wrong signature does not compile.
#include <animation_player.h>
#include <apps_menu.h>
#include <audio.h>
#include <back_display.h>
#include <back_display_test.h>
#include <ble_per_test.h>
#include <canvas_app.h>
#include <cli_commands_common.h>
#include <cli_intercom.h>
#include <cli_socket.h>
#include <crypto_backup.h>
#include <desktop.h>
#include <dummy.h>
#include <front_display.h>
#include <front_display_test.h>
#include <gui_test.h>
#include <gui.h>
#include <input.h>
#include <input_test.h>
#include <kivo_app.h>
#include <light_sensor.h>
#include <light_sensor_test.h>
#include <intercom.h>
#include <loader.h>
#include <lottie.h>
#include <lottie_player.h>
#include <message.h>
#include <power.h>
#include <power_test.h>
#include <sound.h>
#include <status_bar.h>
#include <status_lights.h>
#include <storage.h>
#include <storage_benchmark.h>
#include <supervisor.h>
#include <update.h>
#include <usb_network.h>
#include <web_server.h>
#include <wifi.h>
#include <wifi_adaptive_test.h>
#include <wifi_per_test.h>

extern "C" {

// Tables without rows yet hold one empty element (C++ has no empty arrays); their count is 0.
const KorvaneInternalApplication KORVANE_SERVICES[] = {
    {cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048, KorvaneInternalApplicationFlagDefault},    // row 1
    {storage_srv, "StorageSrv", "storage", 8192, KorvaneInternalApplicationFlagDefault},                  // row 2
    {usb_srv, "USBSrv", "usb_srv", 4096, KorvaneInternalApplicationFlagDefault},                          // row 3
    {intercom_srv, "IntercomSrv", "intercom", 2048, KorvaneInternalApplicationFlagDefault},               // row 4
    {web_srv_start, "WebSrv", "web_server", 8192, KorvaneInternalApplicationFlagDefault},                 // row 5
    {supervisor_start, "Supervisor", "supervisor", 4096, KorvaneInternalApplicationFlagDefault},          // row 6
    {desktop_srv, "DesktopSrv", "desktop", 8192, KorvaneInternalApplicationFlagDefault},                  // row 7
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, KorvaneInternalApplicationFlagDefault}, // row 8
    {power_srv_app, "PowerSrv", "power_srv", 2048, KorvaneInternalApplicationFlagDefault},                // row 9
    {light_sensor_srv, "LightSensorSrv", "light_sensor", 1024, KorvaneInternalApplicationFlagDefault},    // row 10
    {audio_srv, "AudioSrv", "audio", 2048, KorvaneInternalApplicationFlagDefault},                        // row 11
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, KorvaneInternalApplicationFlagDefault},    // row 12
    {input_srv, "InputSrv", "input", 1024, KorvaneInternalApplicationFlagDefault},                        // row 13
    {status_bar_srv, "StatusBarSrv", "status_bar", 2048, KorvaneInternalApplicationFlagDefault},          // row 14
    {loader_srv, "LoaderSrv", "loader", 2048, KorvaneInternalApplicationFlagDefault},                     // row 15
    {wifi_srv, "WifiSrv", "wifi", 4096, KorvaneInternalApplicationFlagDefault},                           // row 16
    {status_lights_srv, "StatusLightsSrv", "status_lights", 1024, KorvaneInternalApplicationFlagDefault}, // row 17
    {lottie_srv, "LottieSrv", "lottie", 32768, KorvaneInternalApplicationFlagDefault},                    // row 18
    {gui_srv, "Gui", "gui", 8192, KorvaneInternalApplicationFlagDefault},                                 // row 19
};
// Dividing the whole array's size by one row's size gives the row count, 19 here, so adding or
// removing a row needs no change to this line. In C++ a const object at namespace scope has
// internal linkage unless an extern declaration of it is already visible, and the braced extern
// "C" block does not change that, so every table and count here reaches other files only through
// such declarations.
const size_t KORVANE_SERVICES_COUNT = sizeof(KORVANE_SERVICES) / sizeof(KORVANE_SERVICES[0]);

// Sixteen rows. Their comments give zero-based indexes while the other tables count rows from 1,
// so index 15, the power test, is the sixteenth and last row.
const KorvaneInternalApplication KORVANE_APPS[] = {
    {kivo_app, "Kivo", "kivo", 4096, KorvaneInternalApplicationFlagDefault}, // index 0
    {input_test_app, "Input Test", "input_test", 2048, KorvaneInternalApplicationFlagDefault}, // index 1
    {animation_player_app, "AnimationPlayer", "animation_player", 2048, KorvaneInternalApplicationFlagDefault}, // index 2
    {lottie_player_app, "Lottie Player", "lottie_player", 4096, KorvaneInternalApplicationFlagDefault},         // index 3
    {gui_test_app, "Gui Test", "gui_test", 4096, KorvaneInternalApplicationFlagDefault}, // index 4
    {light_sensor_test_app, "LightSensorTest", "light_sensor_test", 2048, KorvaneInternalApplicationFlagDefault}, // index 5
    {front_display_test_app, "FrontDisplayTest", "front_display_test", 2048, KorvaneInternalApplicationFlagDefault}, // index 6
    {back_display_test, "BackDisplayTest", "back_display_test", 4096, KorvaneInternalApplicationFlagDefault}, // index 7
    {canvas_app, "Canvas", "canvas", 2048, KorvaneInternalApplicationFlagDefault}, // index 8
    {dummy_app, "Dummy", "dummy", 2048, KorvaneInternalApplicationFlagDefault}, // index 9
    {sound_app, "Sound", "sound", 2048, KorvaneInternalApplicationFlagDefault}, // index 10
    {storage_benchmark, "StorageBenchmark", "storage_benchmark", 4096, KorvaneInternalApplicationFlagDefault}, // index 11
    {ble_per_test_app, "Ble PER Test", "ble_per_test", 2048, KorvaneInternalApplicationFlagDefault}, // index 12
    {wifi_per_test_app, "WiFi PER Test", "wifi_per_test", 2048, KorvaneInternalApplicationFlagDefault}, // index 13
    {wifi_adaptive_test_app, "WiFi Adaptive Test", "wifi_adaptive_test", 2048, KorvaneInternalApplicationFlagDefault}, // index 14
    {power_test_app, "Power", "power_test", 2048, KorvaneInternalApplicationFlagDefault}, // index 15
};
// 16 by the same division; a loop over KORVANE_APPS from 0 up to this count reaches index 15 last.
const size_t KORVANE_APPS_COUNT = sizeof(KORVANE_APPS) / sizeof(KORVANE_APPS[0]);

// Two rows, the apps menu and the message application, kept in their own table apart from
// KORVANE_APPS.
const KorvaneInternalApplication KORVANE_SYSTEM_APPS[] = {
    {apps_menu_app, "AppsMenu", "apps_menu", 2048, KorvaneInternalApplicationFlagDefault}, // row 1
    {message_app, "Message", "message", 2048, KorvaneInternalApplicationFlagDefault},      // row 2
};
// Evaluates to 2.
const size_t KORVANE_SYSTEM_APPS_COUNT = sizeof(KORVANE_SYSTEM_APPS) / sizeof(KORVANE_SYSTEM_APPS[0]);

// The single {{}} row is value-initialised: its function pointer and string pointers are null and
// its numbers zero. It is a placeholder, not a usable row.
const KorvaneInternalApplication KORVANE_SETTINGS_APPS[] = {{}};
// Set to 0 by hand rather than by the sizeof division, which would give 1 and expose the zeroed
// placeholder to any loop bounded by the count. When a real row replaces the placeholder, this
// line must switch to the division, or the row stays hidden.
const size_t KORVANE_SETTINGS_APPS_COUNT = 0;

// Same placeholder form as the settings table: one zeroed row.
const KorvaneInternalApplication KORVANE_DEBUG_APPS[] = {{}};
// Held at 0 for the same reason as KORVANE_SETTINGS_APPS_COUNT.
const size_t KORVANE_DEBUG_APPS_COUNT = 0;

// Unlike the other tables, these entries are bare function pointers with no name, size or flag;
// two are listed.
const KorvaneInternalOnStartHook KORVANE_ON_SYSTEM_START[] = {
    cli_socket_on_system_start, // entry 1
    cli_on_system_start,        // entry 2
};
// Evaluates to 2.
const size_t KORVANE_ON_SYSTEM_START_COUNT = sizeof(KORVANE_ON_SYSTEM_START) / sizeof(KORVANE_ON_SYSTEM_START[0]);

// Twelve rows, each a command function, its name string, a size value and a flag. crypto_backup is
// the only row with 4096; the rest have 2048.
const KorvaneInternalCommandApplication KORVANE_CLI_COMMANDS[] = {
    {crypto_backup_client_command, "crypto_backup", 4096, CliCommandFlagDefault}, // row 1
    {cli_command_echo, "echo", 2048, CliCommandFlagDefault},                      // row 2
    {cli_command_top, "top", 2048, CliCommandFlagDefault},                        // row 3
    {cli_command_log, "log", 2048, CliCommandFlagDefault},                        // row 4
    {cli_command_free, "free", 2048, CliCommandFlagDefault},                      // row 5
    {cli_command_free_blocks, "free_blocks", 2048, CliCommandFlagDefault},        // row 6
    {power_cli_command, "power", 2048, CliCommandFlagDefault},                    // row 7
    {input_cli_command, "input", 2048, CliCommandFlagDefault},                    // row 8
    {storage_command, "storage", 2048, CliCommandFlagDefault},                    // row 9
    {cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},                  // row 10
    {loader_cli_command, "loader", 2048, CliCommandFlagDefault},                  // row 11
    {update_cli_command, "update", 2048, CliCommandFlagDefault},                  // row 12
};
// Evaluates to 12.
const size_t KORVANE_CLI_COMMANDS_COUNT = sizeof(KORVANE_CLI_COMMANDS) / sizeof(KORVANE_CLI_COMMANDS[0]);

// Both the pointer and the characters it points at are const, so code elsewhere can neither
// repoint nor edit the name.
const char* const KORVANE_AUTORUN_APP_NAME = "";

} // extern "C"
