// The command-line bridge and its commands against the co-processor model's shell, with the
// intercom and the model in this process.

#include <coproc_link_fixture.h>

#include <cli_intercom.h>

#include <cli/cli_registry.h>

namespace {

CliIntercom* bridge() {
    static CliIntercom* bridge = [] {
        Link::get();
        quon_record_create("cli", cli_registry_alloc());
        QuonThread* thread = quon_thread_alloc_service("CliIntercomSrv", 2048, cli_intercom_srv, nullptr);
        quon_thread_start(thread);
        return static_cast<CliIntercom*>(quon_record_open(RECORD_CLI_INTERCOM));
    }();
    return bridge;
}

// Reads whatever arrives until `text` has been seen or `seconds` passed.
std::string read_until(PipeSide* side, const std::string& text, double seconds = 3.0) {
    std::string got;
    eventually(
        [&] {
            size_t n = pipe_bytes_available(side);
            if(n > 0) {
                std::string chunk(n, '\0');
                got.append(chunk.data(), pipe_receive(side, chunk.data(), n));
            }
            return got.find(text) != std::string::npos;
        },
        seconds);
    return got;
}

struct CommandRun {
    void (*command)(PipeSide*, QuonString*, void*);
    PipeSide* pipe;
};

// Runs a shell command on a firmware thread whose standard output is the pipe, as the shell does.
std::string run_command(void (*command)(PipeSide*, QuonString*, void*)) {
    PipeSideBundle pipe = pipe_alloc(1024, 1);
    CommandRun run{command, pipe.alices_side};
    QuonThread* thread = quon_thread_alloc_ex(
        "Cmd", 4096,
        [](void* context) -> int32_t {
            auto* r = static_cast<CommandRun*>(context);
            pipe_install_as_stdio(r->pipe);
            QuonString* args = quon_string_alloc();
            r->command(r->pipe, args, nullptr);
            quon_thread_stdout_flush();
            quon_string_free(args);
            return 0;
        },
        &run);
    quon_thread_start(thread);
    std::string out;
    while(quon_thread_get_state(thread) != QuonThreadStateStopped || pipe_bytes_available(pipe.bobs_side) > 0) {
        size_t n = pipe_bytes_available(pipe.bobs_side);
        if(n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        std::string chunk(n, '\0');
        out.append(chunk.data(), pipe_receive(pipe.bobs_side, chunk.data(), n));
    }
    quon_thread_join(thread);
    quon_thread_free(thread);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
    return out;
}

TEST(CliIntercom, SessionWithTheCoprocessorShellEndsFromItsSide) {
    PipeSideBundle pipe = pipe_alloc(256, 1);
    ASSERT_EQ(cli_intercom_spawn(bridge(), pipe.alices_side), CliIntercomSpawnStatusOk);
    EXPECT_NE(read_until(pipe.bobs_side, "\r\n917>: ").find("\r\n917>: "), std::string::npos);

    // one session at a time; the first one is left alone
    PipeSideBundle other = pipe_alloc(64, 1);
    EXPECT_EQ(cli_intercom_spawn(bridge(), other.alices_side), CliIntercomSpawnStatusChannelTaken);
    pipe_free(other.alices_side);
    pipe_free(other.bobs_side);

    // more than one Data message's worth of typing, echoed in order
    std::string line = "device_info" + std::string(70, ' ') + "\r";
    pipe_send(pipe.bobs_side, line.data(), line.size());
    std::string out = read_until(pipe.bobs_side, "917_firmware_version");
    EXPECT_NE(out.find("device_info" + std::string(70, ' ') + "\r\n917_chip"), std::string::npos) << out;

    pipe_send(pipe.bobs_side, "exit\r", 5);
    EXPECT_TRUE(cli_intercom_join(bridge(), pipe.alices_side)); // returns once the co-processor has disconnected
    EXPECT_NE(read_until(pipe.bobs_side, "Bye").find("Bye"), std::string::npos);
    pipe_free(pipe.bobs_side);
    pipe_free(pipe.alices_side);
}

TEST(CliIntercom, DeviceInfoPrintsTheBoardThenTheCoprocessor) {
    bridge();
    std::string out = run_command(cli_command_device_info);
    EXPECT_NE(out.find("u5_hardware_uid               : "), std::string::npos) << out;
    EXPECT_NE(out.find("917_chip                      : SiWx917"), std::string::npos) << out;
    EXPECT_NE(out.find("sl_intercom_status            : ok\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("917>: "), std::string::npos) << "prompts are not passed on";
}

TEST(CliIntercom, DeviceInfoReportsAnErrorWhenTheCoprocessorStopsAnswering) {
    bridge();
    Link::get().with_model([](coproc::CoprocModel& m) { m.set_silent(true); });
    std::string out = run_command(cli_command_device_info);
    Link::get().with_model([](coproc::CoprocModel& m) { m.set_silent(false); });
    EXPECT_NE(out.find("sl_intercom_status            : error\r\n"), std::string::npos) << out;

    // the bridge is free again, and the link still works
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    out = run_command(cli_command_device_info);
    EXPECT_NE(out.find("sl_intercom_status            : ok\r\n"), std::string::npos) << out;
}

} // namespace
