// The audio service's steps on a virtual board: the storage service runs on the board's card, the
// SAI and amplifier are the board's models. The tests play the interrupt's part themselves (the
// SAI's own callback is detached), so each half-buffer boundary happens exactly when a test says.

#include "../audio_i.h"

#include <storage_card.h>
#include <storages/sd_block_device.h>
#include <toolbox/json_config.h>

#include <board.h>
#include <quon_hal.h>
#include <virtual_board.h>

#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <quon_test/log_capture.h>
#include <quon_test/runtime.h>
#include <card_fixture.h>

#include <gtest/gtest.h>

#include <atomic>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The virtual board, set once by BoardWithCard::SetUp and shared by every test; tests read its SAI
// and amplifier models to see whether output runs, whether the amplifier is on and how many
// samples have played.
board::VirtualBoard* g_board = nullptr;
Storage* g_storage = nullptr;
// Collects log output from SetUp onward; tests call take_log once to discard older lines and again
// to search only what one step logged.
quon_test::LogCapture g_log;

std::string take_log() {
    return g_log.take();
}

// One powered board, its card and the storage service for the whole program: services never end.
class BoardWithCard : public ::testing::Environment {
public:
    // The order matters: the runtime comes up before the board, the HAL is initialised early and
    // then fully before storage mounts "sd.img" in the board's folder, and capture starts last, so
    // the board's start-up lines never reach a test's log. An ASSERT here ends SetUp early and
    // leaves the later pointers null.
    void SetUp() override {
        quon_test::runtime_start();
        g_board = card_board_power_on("audio_test", &dir_);
        ASSERT_NE(g_board, nullptr);
        quon_hal_init_early();
        quon_hal_init();
        g_storage = card_storage_start(dir_ / "sd.img");
        ASSERT_NE(g_storage, nullptr);
        g_log.start();
    }
    // Undoes SetUp in reverse: capture stops before power-off, and the folder with the card image
    // is removed only after the board is off.
    void TearDown() override {
        g_log.stop();
        board_power_off();
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path dir_;
};

// Registration runs during static initialisation, before any test; googletest takes ownership of
// the environment and calls SetUp once before the first test.
[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new BoardWithCard);

/// Runs `body` in a runtime thread whose "/data" is the audio service's folder.
void as_audio_service(std::function<void()> body) {
    // The application id "audio" is what makes "/data" in body resolve to the service's own
    // folder, so test and service see the same volume file.
    runtime_test::run_as_app("audio", std::move(body), "AudioTest");
}

// "/data" of the test threads (application id "audio"): the service's own folder, created on use
constexpr const char* kVolumeFile = "/data/audio.json";

void write_file(const char* path, const void* data, size_t size) {
    storage_test_write(g_storage, path, data, size);
}

void write_text(const char* path, const std::string& text) {
    storage_test_write_text(g_storage, path, text);
}

/// Samples covering both extremes and odd values (where halving has to round).
std::vector<int16_t> test_samples(size_t count) {
    std::vector<int16_t> samples(count);
    uint32_t x = 12345;
    for(size_t i = 0; i < count; i++) {
        x = x * 1103515245u + 12345u;
        samples[i] = static_cast<int16_t>(x >> 16);
    }
    if(count > 2) {
        samples[0] = INT16_MIN;
        samples[1] = INT16_MAX;
        samples[2] = -3;
    }
    return samples;
}

std::vector<int16_t> scaled(std::vector<int16_t> samples, float volume) {
    // Reference scaling in double with lround, which rounds halves away from zero: 3 × 0.5 = 1.5
    // gives 2, and -3 × 0.5 = -1.5 gives -2.
    for(auto& s : samples) s = static_cast<int16_t>(std::lround(double(s) * double(volume)));
    return samples;
}

// Copies count samples starting at first; the caller keeps first + count within
// AUDIO_BUFFER_SAMPLES, since nothing here checks the range.
std::vector<int16_t> part_of(const Audio* audio, size_t first, size_t count) {
    return std::vector<int16_t>(audio->buffer + first, audio->buffer + first + count);
}

// An empty range (count 0) counts as all zero.
bool all_zero(const Audio* audio, size_t first, size_t count) {
    for(size_t i = first; i < first + count; i++)
        if(audio->buffer[i] != 0) return false;
    return true;
}

class AudioService : public ::testing::Test {
protected:
    // Removing the volume file gives every test the default volume 1.0 unless it writes its own;
    // take_log drops what earlier tests logged.
    void SetUp() override {
        as_audio_service([] { storage_simply_remove(g_storage, kVolumeFile); });
        take_log();
    }

    /// An Audio object as the service's start makes it, with the SAI's callback detached.
    void with_audio(const std::function<void(Audio*)>& body) {
        // body runs in the service's context, between audio_alloc and audio_free, so it sees the
        // object exactly as allocation leaves it.
        as_audio_service([&] {
            Audio* audio = audio_alloc();
            // Set after audio_alloc, so no callback stays attached during body; playback then
            // advances only when the test calls audio_halves_done or audio_sai_callback itself.
            quon_hal_sai_set_callback(nullptr, nullptr);
            body(audio);
            audio_free(audio);
        });
    }
};

TEST(AudioVolume, ScalesToTheNearestIntegerAndLeavesFullVolumeBitExact) {
    // Traces: 1 × 0.5 = 0.5 rounds away from zero to 1; 5 × 0.25 = 1.25 gives 1; 7 × 0.25 = 1.75
    // gives 2; 32767 × 0.999 ≈ 32734.23 gives 32734; -32768 × 0.999 ≈ -32735.23 gives -32735.
    const struct {
        float volume;
        int16_t in, out;
    } cases[] = {
        {0.5f, 3, 2},           {0.5f, -3, -2},
        {0.5f, 1, 1},           {0.5f, -1, -1},
        {0.5f, 2, 1},           {0.5f, 0, 0},
        {0.5f, 32767, 16384},   {0.5f, -32768, -16384},
        {0.25f, 5, 1},          {0.25f, 7, 2},
        {0.0f, -32768, 0},      {0.0f, 32767, 0},
        {0.999f, 32767, 32734}, {0.999f, -32768, -32735},
    };
    for(const auto& c : cases) {
        int16_t sample = c.in;
        audio_volume_apply(&sample, 1, c.volume);
        EXPECT_EQ(sample, c.out) << c.in << " at volume " << c.volume;
    }
    // Every int16 value from -32768 to 32767, one per index (i - 32768), so volume 1.0 is checked
    // against the whole range.
    std::vector<int16_t> every(65536);
    for(size_t i = 0; i < every.size(); i++) every[i] = static_cast<int16_t>(i - 32768);
    std::vector<int16_t> copy = every;
    audio_volume_apply(copy.data(), copy.size(), 1.0f);
    EXPECT_EQ(copy, every);
}

TEST_F(AudioService, FileOfHundredBytesPlaysFiftySamplesThenSilenceAndStops) {
    // 50 samples are written as 100 bytes, so the whole file fits in the buffer's first 50 slots
    // and the rest must be zero-filled.
    const std::vector<int16_t> samples = test_samples(50);
    as_audio_service([&] { write_file("/ext/short.snd", samples.data(), 100); });
    with_audio([&](Audio* audio) {
        ASSERT_TRUE(audio_handle_play(audio, "/ext/short.snd"));
        EXPECT_TRUE(g_board->sai.running());
        EXPECT_TRUE(g_board->amplifier.enabled());
        EXPECT_EQ(g_board->amplifier.high_pass_hz(), 65u);
        EXPECT_EQ(part_of(audio, 0, 50), samples) << "volume 1.0 plays the file bit-exact";
        EXPECT_TRUE(all_zero(audio, 50, AUDIO_BUFFER_SAMPLES - 50));

        // ping played: its refill finds the end of the file
        std::vector<int16_t> before = part_of(audio, 0, AUDIO_BUFFER_SAMPLES);
        // The ping refill finds no data left, so it only sets should_stop; output keeps running
        // because pong has not played yet.
        audio_halves_done(audio, AudioBufferIndexPing);
        EXPECT_TRUE(audio->should_stop);
        EXPECT_TRUE(g_board->sai.running()) << "pong still plays";
        EXPECT_TRUE(storage_file_is_open(audio->file));
        EXPECT_EQ(part_of(audio, 0, AUDIO_BUFFER_SAMPLES), before) << "nothing read, nothing changed";

        // pong played: output off, file closed
        audio_halves_done(audio, AudioBufferIndexPong);
        EXPECT_FALSE(g_board->sai.running());
        EXPECT_FALSE(g_board->amplifier.enabled());
        EXPECT_FALSE(storage_file_is_open(audio->file));
        // Removal returns FSE_OK only if no handle still holds the file.
        EXPECT_EQ(storage_common_remove(g_storage, "/ext/short.snd"), FSE_OK) << "the file is not held open";
    });
}

TEST_F(AudioService, LongFileIsRefilledHalfByHalfAtTheVolume) {
    // 3 halves plus 100 samples: the first play fills both halves, the first ping refill takes the
    // third half, and the pong refill gets the last 100 samples followed by zeros.
    const std::vector<int16_t> samples = test_samples(3 * AUDIO_HALF_SAMPLES + 100);
    as_audio_service([&] {
        write_file("/ext/long.snd", samples.data(), samples.size() * 2);
        // Written before with_audio, so audio_alloc finds volume 0.5 when it loads the file.
        write_text(kVolumeFile, "{\"volume\": 0.5}");
    });
    const std::vector<int16_t> expected = scaled(samples, 0.5f);
    auto from = [&](size_t first, size_t count) {
        return std::vector<int16_t>(expected.begin() + first, expected.begin() + first + count);
    };
    with_audio([&](Audio* audio) {
        EXPECT_EQ(audio->volume, 0.5f);
        ASSERT_TRUE(audio_handle_play(audio, "/ext/long.snd"));
        EXPECT_EQ(part_of(audio, 0, AUDIO_BUFFER_SAMPLES), from(0, AUDIO_BUFFER_SAMPLES));
        audio_halves_done(audio, AudioBufferIndexPing);
        // After the ping boundary, ping holds file samples 2H..3H-1 (H = AUDIO_HALF_SAMPLES),
        // scaled by 0.5.
        EXPECT_EQ(part_of(audio, 0, AUDIO_HALF_SAMPLES), from(2 * AUDIO_HALF_SAMPLES, AUDIO_HALF_SAMPLES));
        audio_halves_done(audio, AudioBufferIndexPong);
        EXPECT_EQ(part_of(audio, AUDIO_HALF_SAMPLES, 100), from(3 * AUDIO_HALF_SAMPLES, 100));
        EXPECT_TRUE(all_zero(audio, AUDIO_HALF_SAMPLES + 100, AUDIO_HALF_SAMPLES - 100));
        // Data was still read on this refill, so it is not yet the end; should_stop is set only by
        // the next refill, which finds nothing.
        EXPECT_FALSE(audio->should_stop);
        audio_halves_done(audio, AudioBufferIndexPing);
        EXPECT_TRUE(audio->should_stop);
        EXPECT_TRUE(g_board->sai.running());
        audio_halves_done(audio, AudioBufferIndexPong);
        EXPECT_FALSE(g_board->sai.running());
    });
}

TEST_F(AudioService, FilesThatCannotPlayAreRefusedAndLetGo) {
    // 101 bytes: 50 whole samples plus one stray byte. Only the first four bytes are non-zero, so
    // every sample after the first two is zero.
    const uint8_t odd[101] = {0x34, 0x12, 0xcd, 0xab};
    as_audio_service([&] {
        write_file("/ext/empty.snd", "", 0);
        write_file("/ext/odd.snd", odd, sizeof(odd));
    });
    const struct {
        const char* path;
        bool plays;
        const char* log;
    } cases[] = {
        {"/ext/missing.snd", false, "Failed to open file: /ext/missing.snd"},
        {"/ext/empty.snd", false, "Failed to load file data: /ext/empty.snd"},
        {"/ext/odd.snd", true, "File /ext/odd.snd ends in half a sample"},
    };
    with_audio([&](Audio* audio) {
        for(const auto& c : cases) {
            // Emptied before each case, so the search at 236 sees only that case's log.
            take_log();
            EXPECT_EQ(audio_handle_play(audio, c.path), c.plays) << c.path;
            EXPECT_EQ(g_board->sai.running(), c.plays) << c.path;
            EXPECT_NE(take_log().find(c.log), std::string::npos) << c.path;
            // A refused file must leave no handle open. Removing a missing file fails in some
            // other way, so the check rejects only FSE_ALREADY_OPEN instead of expecting FSE_OK.
            if(!c.plays) {
                EXPECT_FALSE(storage_file_is_open(audio->file)) << c.path;
                // the refused file is not held open (which would hold up every writer of that path)
                EXPECT_NE(storage_common_remove(g_storage, c.path), FSE_ALREADY_OPEN) << c.path;
            }
        }
        // the odd file: 50 whole samples, the stray last byte is dropped
        EXPECT_EQ(audio->buffer[0], 0x1234);
        // 0xabcd does not fit in int16_t; the cast makes the expected value the same negative
        // number the buffer holds.
        EXPECT_EQ(audio->buffer[1], static_cast<int16_t>(0xabcd));
        EXPECT_TRUE(all_zero(audio, 2, AUDIO_BUFFER_SAMPLES - 2));
    });
}

TEST_F(AudioService, NewPlayCutsTheOldOneAndIgnoresItsLateInterrupt) {
    const std::vector<int16_t> first = test_samples(3 * AUDIO_BUFFER_SAMPLES);
    std::vector<int16_t> second = test_samples(3 * AUDIO_BUFFER_SAMPLES + 7);
    // test_samples is deterministic, so without dropping the first 7 samples both files would
    // begin alike and a buffer still holding the first file could not be told apart.
    second.erase(second.begin(), second.begin() + 7); // other samples than the first file's
    as_audio_service([&] {
        write_file("/ext/first.snd", first.data(), first.size() * 2);
        write_file("/ext/second.snd", second.data(), second.size() * 2);
    });
    with_audio([&](Audio* audio) {
        ASSERT_TRUE(audio_handle_play(audio, "/ext/first.snd"));
        // the first output's ping ends just as the second play is handled
        audio_sai_callback(QuonHalSaiEventHalfTransfer, audio);
        ASSERT_TRUE(audio_handle_play(audio, "/ext/second.snd"));
        EXPECT_EQ(part_of(audio, 0, AUDIO_BUFFER_SAMPLES),
                  std::vector<int16_t>(second.begin(), second.begin() + AUDIO_BUFFER_SAMPLES));
        // Delivering that stale ping event must leave the freshly loaded start of the second file
        // in place.
        audio_custom_event(AudioBufferIndexPing, audio);
        EXPECT_EQ(part_of(audio, 0, AUDIO_HALF_SAMPLES),
                  std::vector<int16_t>(second.begin(), second.begin() + AUDIO_HALF_SAMPLES))
            << "the new file's start must not be overwritten before it is played";
        EXPECT_EQ(storage_common_remove(g_storage, "/ext/first.snd"), FSE_OK) << "the first file is closed";

        // a real ping boundary of the new output refills the ping with what follows the buffer
        audio_sai_callback(QuonHalSaiEventHalfTransfer, audio);
        audio_custom_event(AudioBufferIndexPing, audio);
        EXPECT_EQ(part_of(audio, 0, AUDIO_HALF_SAMPLES),
                  std::vector<int16_t>(second.begin() + AUDIO_BUFFER_SAMPLES,
                                       second.begin() + AUDIO_BUFFER_SAMPLES + AUDIO_HALF_SAMPLES));
    });
}

TEST_F(AudioService, LateRefillOfBothHalvesRefillsTheOneThatPlaysNextAndGoesOn) {
    const std::vector<int16_t> samples = test_samples(4 * AUDIO_BUFFER_SAMPLES);
    as_audio_service([&] { write_file("/ext/late.snd", samples.data(), samples.size() * 2); });
    with_audio([&](Audio* audio) {
        ASSERT_TRUE(audio_handle_play(audio, "/ext/late.snd"));
        const std::vector<int16_t> ping = part_of(audio, 0, AUDIO_HALF_SAMPLES);
        // Both interrupts arrive before the loop runs, so the loop sees a single event for both
        // halves.
        audio_sai_callback(QuonHalSaiEventHalfTransfer, audio);
        audio_sai_callback(QuonHalSaiEventTransferComplete, audio);
        audio_custom_event(AudioBufferIndexBoth, audio);
        // Only pong is refilled, with the file's next half; ping keeps its old samples, an
        // underrun is logged and playback continues.
        EXPECT_EQ(part_of(audio, AUDIO_HALF_SAMPLES, AUDIO_HALF_SAMPLES),
                  std::vector<int16_t>(samples.begin() + AUDIO_BUFFER_SAMPLES,
                                       samples.begin() + AUDIO_BUFFER_SAMPLES + AUDIO_HALF_SAMPLES));
        EXPECT_EQ(part_of(audio, 0, AUDIO_HALF_SAMPLES), ping);
        EXPECT_TRUE(g_board->sai.running());
        EXPECT_FALSE(audio->should_stop);
        EXPECT_NE(take_log().find("Buffer underrun while playing /ext/late.snd"), std::string::npos);
    });
}

TEST_F(AudioService, StopEndsPlaybackAtTheNextBoundaryAndPlayClearsIt) {
    const std::vector<int16_t> samples = test_samples(4 * AUDIO_BUFFER_SAMPLES);
    as_audio_service([&] { write_file("/ext/stop.snd", samples.data(), samples.size() * 2); });
    with_audio([&](Audio* audio) {
        // With nothing playing, stop only sets should_stop; the play at 306 must clear it, or the
        // first boundary would end the new file.
        audio_handle_stop(audio); // idle: only remembered
        EXPECT_TRUE(audio->should_stop);
        EXPECT_FALSE(g_board->sai.running());
        ASSERT_TRUE(audio_handle_play(audio, "/ext/stop.snd"));
        EXPECT_FALSE(audio->should_stop);
        audio_handle_stop(audio);
        EXPECT_TRUE(g_board->sai.running()) << "stops at the boundary, not at once";
        // The stop takes effect at the first boundary after the request: output off, amplifier
        // off, file closed.
        audio_halves_done(audio, AudioBufferIndexPing);
        EXPECT_FALSE(g_board->sai.running());
        EXPECT_FALSE(g_board->amplifier.enabled());
        EXPECT_FALSE(storage_file_is_open(audio->file));
    });
}

TEST_F(AudioService, VolumeChangeIsSavedPublishedOnceAndAppliedFromTheNextRefill) {
    const std::vector<int16_t> samples = test_samples(4 * AUDIO_BUFFER_SAMPLES);
    as_audio_service([&] { write_file("/ext/vol.snd", samples.data(), samples.size() * 2); });
    with_audio([&](Audio* audio) {
        EXPECT_EQ(audio->volume, 1.0f);
        ASSERT_TRUE(audio_handle_play(audio, "/ext/vol.snd"));
        int published = 0;
        // The capture-free lambda converts to a plain function pointer, and the counter travels
        // through the context pointer. Each message is checked to be a volume update.
        QuonPubSubSubscription* subscription = quon_pubsub_subscribe(
            audio_get_pubsub(audio),
            [](const void* message, void* context) {
                EXPECT_EQ(static_cast<const AudioEvent*>(message)->type, AudioEventVolumeUpdate);
                ++*static_cast<int*>(context);
            },
            &published);
        audio_handle_set_volume(audio, 0.5f);
        // Unsubscribed before the checks, so no later message can touch published, a local of this
        // lambda.
        quon_pubsub_unsubscribe(audio_get_pubsub(audio), subscription);
        EXPECT_EQ(published, 1);
        EXPECT_EQ(audio_volume_load(), 0.5f) << "saved in the volume file";
        // Pong was filled at volume 1.0 before the change and is not redone; only the next refill
        // (ping) uses 0.5.
        EXPECT_EQ(part_of(audio, AUDIO_HALF_SAMPLES, AUDIO_HALF_SAMPLES),
                  std::vector<int16_t>(samples.begin() + AUDIO_HALF_SAMPLES, samples.begin() + AUDIO_BUFFER_SAMPLES))
            << "what is loaded already stays";
        audio_halves_done(audio, AudioBufferIndexPing);
        EXPECT_EQ(part_of(audio, 0, AUDIO_HALF_SAMPLES),
                  scaled(std::vector<int16_t>(samples.begin() + AUDIO_BUFFER_SAMPLES,
                                              samples.begin() + AUDIO_BUFFER_SAMPLES + AUDIO_HALF_SAMPLES),
                         0.5f));
    });
}

TEST_F(AudioService, ClientCallsGoThroughTheQueueAndTheSaiEndsPlaybackItself) {
    const std::vector<int16_t> samples = test_samples(50);
    const std::vector<int16_t> long_sound = test_samples(20 * AUDIO_BUFFER_SAMPLES);
    as_audio_service([&] {
        write_file("/ext/short.snd", samples.data(), 100);
        write_file("/ext/long.snd", long_sound.data(), long_sound.size() * 2);
    });
    // the service as it runs: its loop on its own thread, the SAI's interrupt attached
    std::atomic<Audio*> running{nullptr};
    // Runs on the service thread: allocate, publish the pointer, run the loop until
    // quon_event_loop_stop, then free. Here the SAI callback stays attached, so real interrupts
    // drive the refills.
    std::function<void()> service = [&] {
        Audio* audio = audio_alloc();
        running = audio;
        quon_event_loop_run(audio->event_loop);
        audio_free(audio);
    };
    // The thread function receives the std::function through its context pointer; service must
    // outlive the thread, which the join at 391 ensures.
    QuonThread* thread = quon_thread_alloc_ex(
        "AudioSrv", 16384,
        [](void* context) -> int32_t {
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        &service);
    // Same application id as the test threads, so the service reads and writes the same "/data"
    // folder.
    quon_thread_set_appid(thread, "audio");
    quon_thread_start(thread);
    as_audio_service([&] {
        // An ASSERT inside the lambda ends only the lambda, skipping the rest of this block.
        ASSERT_TRUE(runtime_test::wait_for([&] { return running.load() != nullptr; }));
        Audio* audio = running;
        EXPECT_EQ(audio_get_volume(audio), 1.0f);
        audio_set_volume(audio, 0.25f);
        // The get right after the set returns 0.25 only because both requests are handled in the
        // order they were queued.
        EXPECT_EQ(audio_get_volume(audio), 0.25f) << "requests are handled in order";
        EXPECT_FALSE(audio_play_file(audio, "/ext/missing.snd"));

        // the interrupts of the two halves alone bring the short file to its end
        EXPECT_TRUE(audio_play_file(audio, "/ext/short.snd"));
        EXPECT_TRUE(runtime_test::wait_for([] { return !g_board->sai.running(); }));
        // Polls until no handle holds the file; a successful removal also deletes it.
        EXPECT_TRUE(runtime_test::wait_for(
            [] { return storage_common_remove(g_storage, "/ext/short.snd") != FSE_ALREADY_OPEN; }));
        EXPECT_FALSE(g_board->amplifier.enabled());

        EXPECT_TRUE(audio_play_file(audio, "/ext/long.snd"));
        audio_stop(audio);
        EXPECT_TRUE(runtime_test::wait_for([] { return !g_board->sai.running(); }));
        // 20 buffers of samples; an immediate stop must end output before all of them have played.
        EXPECT_LT(g_board->sai.samples_played(), long_sound.size()) << "stopped before the end";
        // Stopping the loop lets the service thread free the object and return, so the join below
        // can finish.
        quon_event_loop_stop(audio->event_loop);
    });
    quon_thread_join(thread);
    quon_thread_free(thread);
}

// Each case starts from a removed file, writes the given text if any, loads the volume, then
// checks the log and what the file holds afterwards.
TEST_F(AudioService, VolumeFileThatCannotBeUsedGivesFullVolumeAndIsRewritten) {
    const struct {
        const char* text; // nullptr: no file
        float volume;
        const char* log; // nullptr: nothing to report
    } cases[] = {
        {nullptr, 1.0f, nullptr},
        {"{\"volume\": 0.3}", 0.3f, nullptr},
        {"{\"volume\": 0}", 0.0f, nullptr},
        {"{}", 1.0f, "No volume number in /data/audio.json"},
        {"{\"volume\": \"loud\"}", 1.0f, "No volume number in /data/audio.json"},
        {"{\"volume\": 1.5}", 1.0f, "Volume 1.5 in /data/audio.json is outside 0..1"},
        {"{\"volume\": -0.25}", 1.0f, "Volume -0.25 in /data/audio.json is outside 0..1"},
        {"{\"volume\": 1e999}", 1.0f, "is outside 0..1"},
        {"\x01\xff garbage {", 1.0f, "/data/audio.json is not a JSON object"},
        {"[0.5]", 1.0f, "/data/audio.json is not a JSON object"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        as_audio_service([&] {
            storage_simply_remove(g_storage, kVolumeFile);
            if(c.text) write_text(kVolumeFile, c.text);
            take_log();
            EXPECT_EQ(audio_volume_load(), c.volume);
            const std::string log = take_log();
            if(c.log) {
                EXPECT_NE(log.find(c.log), std::string::npos) << log;
            } else {
                // Valid or absent files must log nothing tagged "[Audio]".
                EXPECT_EQ(log.find("[Audio]"), std::string::npos) << log;
            }
            // the file now holds the volume in use, as a number
            JsonConfig* config = json_config_alloc();
            EXPECT_EQ(json_config_open(config, kVolumeFile), JsonConfigStatusOk);
            float saved = -1.0f;
            EXPECT_EQ(json_config_read_number(config, "volume", &saved, nullptr), JsonConfigStatusOk);
            EXPECT_EQ(saved, c.volume);
            json_config_free(config);
        });
    }
}

} // namespace
