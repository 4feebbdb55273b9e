// StorageBenchmark: each measurement (one block size: write the file, then read it back) runs
// in one custom-event callback of the application's loop and posts the next, so a short Back
// (or the loader's stop signal) ends the tool between two measurements. The storage calls wait
// for the storage service; they run in this thread, never in the GUI thread.

#include "storage_benchmark.h"
#include "storage_benchmark_rate.h"

#include <gui.h>
#include <gui_addons/gui_theme.h>
#include <modules/label.h>
#include <storage.h>

#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TAG "StorageBenchmark"

namespace {

// Separate bits, so a Back that arrives in the same events word as a Step stops the loop without
// measuring.
enum : uint32_t {
    BenchEventBack = 1U << 0,
    BenchEventStep = 1U << 1,
};

// Every block size divides this evenly (2048, 256 and 32 blocks), so each pass moves exactly
// kFileSize bytes.
constexpr uint64_t kFileSize = 1024 * 1024;
// Measured in this order, one size per step. The last entry is the largest, and it sizes the
// shared buffer.
constexpr size_t kBlockSizes[] = {512, 4096, 32768};
constexpr size_t kSteps = sizeof(kBlockSizes) / sizeof(kBlockSizes[0]);
// Each back-panel line is cut to 71 characters plus its terminator by snprintf.
constexpr size_t kLineSize = 72;

// The caller zero-initialises it, and a figure is stored only when its pass succeeded.
struct BenchResult {
    uint32_t write_kib_s;
    uint32_t read_kib_s;
};

// Allocated with calloc, so step starts at 0 and every line starts empty.
struct StorageBenchmark {
    QuonEventLoop* event_loop;
    Storage* storage;
    Gui* gui;
    // A single buffer, refilled for each block of every measurement.
    uint8_t* buffer; // the largest block
    // Index into kBlockSizes of the next measurement. It is also the index of that measurement's
    // line.
    size_t step;
    Label* front_write;
    Label* front_read;
    Label* back_title;
    Label* back_lines;
    // One line per block size, plus a status line at index kSteps. A line whose first byte is 0 is
    // left out of the panel text.
    char lines[kSteps + 1][kLineSize];
};

// Writes the whole file in `block`-sized writes and syncs it, then reads it back and checks
// every block. Fills `result` and returns NULL, or returns what went wrong.
const char* storage_benchmark_measure(StorageBenchmark* bench, size_t block, BenchResult* result) {
    // The same File handle serves the write pass and the read pass. It is freed at the end
    // whatever failed.
    File* file = storage_file_alloc(bench->storage);
    const char* failure = nullptr;

    // The write time covers the open, every write, the sync and the close, so it includes flushing
    // to the card.
    uint32_t start = quon_get_tick();
    if(!storage_file_open(file, STORAGE_BENCHMARK_FILE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        failure = "Cannot create the file";
    }
    for(uint64_t offset = 0; !failure && offset < kFileSize; offset += block) {
        // Each block carries its own offset in the stamp, so the buffer is refilled for every
        // block.
        storage_benchmark_fill_block(bench->buffer, block, offset);
        // A short write counts as a failure and ends the loop.
        if(storage_file_write(file, bench->buffer, block) != block) failure = "Write failed";
    }
    if(!failure && !storage_file_sync(file)) failure = "Sync failed";
    // The file's error description is taken before the close.
    if(failure) QUON_LOG_E(TAG, "%s: %s", failure, storage_file_get_error_desc(file));
    storage_file_close(file);
    uint32_t end = quon_get_tick();
    // 1 MiB in 250 ms gives 4096 KiB/s.
    if(!failure) result->write_kib_s = storage_benchmark_rate_kib_per_s(kFileSize, start, end);

    if(!failure) {
        // The read pass runs only after a good write, because otherwise the file's contents are
        // not known.
        start = quon_get_tick();
        if(!storage_file_open(file, STORAGE_BENCHMARK_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
            failure = "Cannot open the file";
        }
        for(uint64_t offset = 0; !failure && offset < kFileSize; offset += block) {
            if(storage_file_read(file, bench->buffer, block) != block) {
                failure = "Read failed";
            } else if(!storage_benchmark_check_block(bench->buffer, block, offset)) {
                failure = "Data read back differs";
            }
        }
        if(failure) QUON_LOG_E(TAG, "%s: %s", failure, storage_file_get_error_desc(file));
        storage_file_close(file);
        end = quon_get_tick();
        if(!failure) result->read_kib_s = storage_benchmark_rate_kib_per_s(kFileSize, start, end);
    }

    storage_file_free(file);
    // The file is removed after success and after failure alike. The result of the remove is not
    // checked.
    storage_common_remove(bench->storage, STORAGE_BENCHMARK_FILE_PATH);
    return failure;
}

// Lock held.
void storage_benchmark_show_lines(StorageBenchmark* bench) {
    // Sized for every line: four lines of at most 71 characters, three newlines and the terminator
    // make 288, which is 4 * 72. Each strncat is also bounded by the space left.
    char text[(kSteps + 1) * kLineSize] = "";
    for(const char* line : bench->lines) {
        if(!line[0]) continue;
        // The newline goes only between two shown lines, so skipped lines leave no blank rows.
        if(text[0]) strncat(text, "\n", sizeof(text) - strlen(text) - 1);
        strncat(text, line, sizeof(text) - strlen(text) - 1);
    }
    label_set_text(bench->back_lines, text);
}

void storage_benchmark_step(StorageBenchmark* bench) {
    // Requires step < kSteps. This holds because a step is posted only at start and while the run
    // is not done.
    const size_t block = kBlockSizes[bench->step];
    BenchResult result = {};
    const char* failure = storage_benchmark_measure(bench, block, &result);

    char write_text[24];
    char read_text[24];
    storage_benchmark_rate_format(write_text, sizeof(write_text), result.write_kib_s);
    storage_benchmark_rate_format(read_text, sizeof(read_text), result.read_kib_s);
    if(failure) {
        // The block size is padded to five columns: "  512 B: Write failed".
        snprintf(bench->lines[bench->step], kLineSize, "%5lu B: %s", static_cast<unsigned long>(block), failure);
        QUON_LOG_E(TAG, "Block %lu: %s", static_cast<unsigned long>(block), failure);
    } else {
        // The table on the back, in MiB/s (its heading says so), to fit the panel's width.
        const uint32_t write_tenths = storage_benchmark_rate_mib_tenths(result.write_kib_s);
        const uint32_t read_tenths = storage_benchmark_rate_mib_tenths(result.read_kib_s);
        // For example: " 4096 B  W 3.5  R 12.3".
        snprintf(bench->lines[bench->step], kLineSize, "%5lu B  W %lu.%lu  R %lu.%lu",
                 static_cast<unsigned long>(block), static_cast<unsigned long>(write_tenths / 10),
                 static_cast<unsigned long>(write_tenths % 10), static_cast<unsigned long>(read_tenths / 10),
                 static_cast<unsigned long>(read_tenths % 10));
        QUON_LOG_I(TAG, "Block %lu: write %s, read %s", static_cast<unsigned long>(block), write_text, read_text);
    }
    // Advanced before the done test, so after the third measurement step equals kSteps.
    bench->step++;
    // Any failure ends the run. The remaining sizes are not measured, and the status line reads
    // "Stopped".
    const bool done = failure || bench->step == kSteps;
    if(done) snprintf(bench->lines[kSteps], kLineSize, "%s", failure ? "Stopped" : "Done");

    // This runs in the loop's thread, so it takes the GUI lock before touching the labels.
    gui_lock(bench->gui);
    storage_benchmark_show_lines(bench);
    if(failure) {
        label_set_text(bench->front_write, "FAILED");
        label_set_text(bench->front_read, failure);
    } else {
        label_set_text_fmt(bench->front_write, "W %s", write_text);
        label_set_text_fmt(bench->front_read, "R %s", read_text);
    }
    gui_unlock(bench->gui);

    // Posting the next step, instead of looping here, returns to the event loop between
    // measurements. That is where a short Back can end the tool.
    if(!done) quon_event_loop_set_custom_event(bench->event_loop, BenchEventStep);
}

void storage_benchmark_custom_event(uint32_t events, void* context) {
    StorageBenchmark* bench = static_cast<StorageBenchmark*>(context);
    if(events & BenchEventBack) {
        quon_event_loop_stop(bench->event_loop);
        return;
    }
    if(events & BenchEventStep) storage_benchmark_step(bench);
}

// GUI thread, lock held.
bool storage_benchmark_input(const InputEvent* event, void* context) {
    StorageBenchmark* bench = static_cast<StorageBenchmark*>(context);
    // Only a short Back is consumed; every other key is passed on.
    if(event->type == InputTypeShort && event->key == InputKeyBack) {
        quon_event_loop_set_custom_event(bench->event_loop, BenchEventBack);
        return true;
    }
    return false;
}

// Must be called with the GUI lock held, as every caller here does.
Label* storage_benchmark_label(Widget* parent, Align align, const char* text) {
    Label* label = label_alloc(parent);
    widget_set_align(label_get_base(label), align);
    label_set_text(label, text);
    return label;
}

} // namespace

extern "C" int32_t storage_benchmark(void* context) {
    (void)context;
    StorageBenchmark* bench = static_cast<StorageBenchmark*>(calloc(1, sizeof(StorageBenchmark)));
    // The largest block size (32768), so every measurement fits in this buffer.
    bench->buffer = static_cast<uint8_t*>(malloc(kBlockSizes[kSteps - 1]));
    bench->event_loop = quon_event_loop_alloc();
    quon_event_loop_set_custom_event_callback(bench->event_loop, storage_benchmark_custom_event, bench);
    bench->storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    bench->gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));

    GuiLayer* layer = gui_get_layer(bench->gui, GuiLayerIdMain);
    gui_lock(bench->gui);
    Widget* front = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    bench->front_write = storage_benchmark_label(front, AlignTopLeft, "Storage");
    bench->front_read = storage_benchmark_label(front, AlignBottomLeft, "testing...");
    Widget* back = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    bench->back_title = storage_benchmark_label(back, AlignTopLeft, "Storage /ext MiB/s");
    bench->back_lines = storage_benchmark_label(back, AlignTopLeft, "Writing and reading 1 MiB...");
    ui_obj_set_style_text_font(widget_get_obj(label_get_base(bench->back_lines)), gui_font_get("tiny5_8"),
                               UI_PART_MAIN);
    // Moves the figures below the title, since both labels are aligned top left.
    widget_set_pos(label_get_base(bench->back_lines), 0, 16);
    gui_layer_add_input_callback(layer, storage_benchmark_input, bench);
    gui_unlock(bench->gui);

    QUON_LOG_I(TAG, "Sequential write and read of %lu KiB on %s", static_cast<unsigned long>(kFileSize / 1024),
               STORAGE_EXT_PATH_PREFIX);
    // The first measurement starts as soon as the loop runs.
    quon_event_loop_set_custom_event(bench->event_loop, BenchEventStep);
    // Runs the measurements, then shows the figures until a short Back or the stop signal.
    quon_event_loop_run(bench->event_loop);

    gui_lock(bench->gui);
    gui_layer_remove_input_callback(layer, storage_benchmark_input);
    label_free(bench->front_write);
    label_free(bench->front_read);
    label_free(bench->back_title);
    label_free(bench->back_lines);
    gui_unlock(bench->gui);
    quon_record_close(RECORD_GUI);
    quon_record_close(RECORD_STORAGE);
    quon_event_loop_free(bench->event_loop);
    // Freed only after the loop is freed and the input callback removed, because both callbacks
    // use bench.
    free(bench->buffer);
    free(bench);
    return 0;
}
