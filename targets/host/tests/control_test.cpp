// The board control interface as people and tests use it: through its socket.

#include "board_fixture.h"
#include "led_link_encoder.h"

#include <coproc_supervisor.h>
#include <png_capture.h>

#include <csignal>
#include <cstring>
#include <png.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Starts the powered board from the shared fixture and then connects to its control socket in the
// fixture directory. Each test talks to the board through ask.
class ControlSocket : public PoweredBoard {
protected:
    void SetUp() override {
        PoweredBoard::SetUp();
        connect_socket();
    }
    void connect_socket() {
        // The address is zero-initialised and strncpy copies at most one byte less than sun_path,
        // so the path stays terminated even if it is too long.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = (dir / "control.sock").string();
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    void TearDown() override {
        if(fd >= 0) close(fd);
        PoweredBoard::TearDown();
    }
    std::string ask(const std::string& line) {
        std::string out = line + "\n";
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process.
        EXPECT_EQ(send(fd, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
        // The answer is read one byte at a time up to the newline, so nothing of a later answer is
        // consumed. If the peer closes, the partial answer is returned.
        std::string answer;
        char c;
        while(recv(fd, &c, 1, 0) == 1 && c != '\n') answer.push_back(c);
        return answer;
    }
    int fd = -1;
};

TEST_F(ControlSocket, ControlsChangeTheBoardState) {
    EXPECT_EQ(ask("hold ok"), "OK hold ok");
    EXPECT_TRUE(b->state.get().buttons[0]);
    EXPECT_EQ(ask("release ok"), "OK release ok");
    EXPECT_FALSE(b->state.get().buttons[0]);
    // The position number is echoed with its state, and "switch apps" resolves to position 4.
    EXPECT_EQ(ask("switch 3"), "OK switch 3 off");
    EXPECT_EQ(ask("switch apps"), "OK switch 4 apps");
    EXPECT_EQ(ask("encoder -3"), "OK encoder -3");
    EXPECT_EQ(ask("encoder 5"), "OK encoder 5");
    // Encoder steps accumulate: -3 then 5 leaves 2.
    EXPECT_EQ(b->state.get().encoder_steps, 2);
    EXPECT_EQ(ask("battery voltage 3300"), "OK battery voltage 3300");
    EXPECT_EQ(ask("usb unplug"), "OK usb unplug");
    std::string state = ask("state");
    EXPECT_NE(state.find("switch=4"), std::string::npos) << state;
    EXPECT_NE(state.find("usb=unplugged"), std::string::npos) << state;
    EXPECT_NE(state.find("battery_mv=3300"), std::string::npos) << state;
    EXPECT_EQ(ask("status-light"), "OK unknown");
}

TEST_F(ControlSocket, PowerSourceCommandsAndState) {
    EXPECT_EQ(ask("pd"), "OK pd: none; caps 5000:3000,9000:3000; attached; hard resets sent 0");
    EXPECT_EQ(ask("pd caps 5000:3000,pps:3300-11000:3000"), "OK pd caps 5000:3000,pps:3300-11000:3000");
    EXPECT_EQ(ask("pd none 1500"), "OK pd none 1500");
    uint8_t cc1 = 0, cc2 = 0;
    b->typec.cc_levels(&cc1, &cc2);
    // With no PD source attached, the current given to pd none is advertised on CC1 as level 2.
    EXPECT_EQ(cc1, 2) << "1.5 A advertised on CC1";
    EXPECT_EQ(ask("pd hardreset"), "ERR no PD source on an attached cable");
    EXPECT_EQ(ask("pd sinkcaps").rfind("ERR ", 0), 0u) << "no contract to ask on";
    EXPECT_EQ(ask("usb plug cc2"), "OK usb plug cc2");
    b->typec.cc_levels(&cc1, &cc2);
    EXPECT_EQ(cc2, 2);
    EXPECT_EQ(ask("battery capacity 5"), "OK battery capacity 5");
    EXPECT_EQ(ask("battery voltage 2100"), "OK battery voltage 2100");
    std::string state = ask("state");
    // " battery_mv=2" matches the 2100 mV set above by prefix. The spaces around the other parts
    // keep each key from matching inside another.
    for(const char* part :
        {" usb=plugged usb_cc=2 ", " battery_mv=2", " battery_capacity_mah=5 ", " vbus_mv=5000 ", " pd=none"})
        EXPECT_NE(state.find(part), std::string::npos) << part << " in " << state;

    // Each line must be refused with an ERR prefix. For example, battery voltage 1999 fails while
    // 2100 above succeeds, and the eight-entry caps list fails too.
    for(const char* bad :
        {"pd caps", "pd caps 5000", "pd caps 5001:3000", "pd caps pps:9000-5000:3000",
         "pd caps 5000:3000,5000:3000,5000:3000,5000:3000,5000:3000,5000:3000,5000:3000,5000:3000", "pd none 2000",
         "pd frob", "pd rev 4", "usb plug cc3", "battery capacity 0", "battery voltage 1999"}) {
        std::string answer = ask(bad);
        EXPECT_EQ(answer.rfind("ERR ", 0), 0u) << "'" << bad << "' -> " << answer;
    }
}

TEST_F(ControlSocket, AmbientLightReachesTheSensorDriver) {
    EXPECT_EQ(ask("light 1000"), "OK light 1000");
    ASSERT_TRUE(quon_hal_light_sensor_init(&quon_hal_i2c_handle_main));
    float lux = 0;
    ASSERT_TRUE(quon_hal_light_sensor_read_lux(&quon_hal_i2c_handle_main, &lux));
    EXPECT_NEAR(lux, 1000, 10);
}

TEST_F(ControlSocket, BadInputGetsAClearErrorAndTheBoardKeepsAnswering) {
    for(const char* bad : {"", "press", "press elbow", "switch 0", "switch 6", "switch 1.5", "encoder 0", "encoder abc",
                           "encoder 99999999999", "light -1", "light nan", "usb maybe", "battery voltage 10",
                           "capture side x.png", "capture front x.png 0", "frobnicate"}) {
        std::string answer = ask(bad);
        EXPECT_EQ(answer.rfind("ERR ", 0), 0u) << "'" << bad << "' -> " << answer;
    }
    std::string long_line(5000, 'x');
    // A 5000-character line gets its own error. The test then reconnects before asking help, so
    // the board must still accept new connections.
    EXPECT_EQ(ask(long_line), "ERR line too long");
    close(fd);
    connect_socket();
    EXPECT_EQ(ask("help").rfind("OK ", 0), 0u);
}

TEST_F(ControlSocket, CapturesOfBothDisplaysArePngFiles) {
    quon_hal_display_power_pin_init();
    // light one OLED pixel pair and one LED by feeding the chip models as the drivers would
    b->oled.set_supply(true);
    // These commands turn the panel on and open the full window. The single data byte 0xFF lights
    // the first two pixels at full level.
    const uint8_t cmds[] = {0xAF, 0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
    b->oled.spi_bytes(cmds, sizeof(cmds), false);
    const uint8_t white_pair = 0xFF;
    b->oled.spi_bytes(&white_pair, 1, true);
    auto enable = led_link::register_write(12, 0, 0, 0);
    b->leds.feed_link(enable.data(), enable.size());
    std::vector<uint8_t> frame(72 * 16 * 3, 0);
    frame[1] = 255; // green at (0, 0)
    auto stream = led_link::encode_frame(frame.data(), led_link::gamma_table(100));
    b->leds.feed_link(stream.data(), stream.size());
    const uint8_t rows_on[1] = {0x11};
    b->leds.set_scan_table(rows_on, 1);
    // A bare file name is resolved inside the fixture directory, and the reply gives the full
    // path.
    EXPECT_EQ(ask("capture front front.png"), "OK " + (dir / "front.png").string());
    EXPECT_EQ(ask("capture back " + (dir / "back.png").string() + " 4"), "OK " + (dir / "back.png").string());
    // 576 by 128 is 8 times the 72 by 16 LEDs. 640 by 320 is the 160 by 80 back panel at the
    // requested scale 4.
    for(auto [name, w, h] : {std::tuple{"front.png", 576u, 128u}, std::tuple{"back.png", 640u, 320u}}) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / name).c_str())) << name;
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
        image.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
        // The green byte of the first RGB pixel must be full in both images, and the centre
        // pixel's green byte must be 0.
        EXPECT_EQ(rgb[1], 255) << name << ": the lit pixel at the top left";
        EXPECT_EQ(rgb[(h / 2 * w + w / 2) * 3 + 1], 0) << name << ": dark elsewhere";
    }
    EXPECT_EQ(ask("capture back /nonexistent-dir/x.png").rfind("ERR ", 0), 0u);
}

} // namespace
