// kivo-bundle: makes an update bundle from a firmware image and an updater stage: the bundle
// folder (the manifest "update.json" with the stage's CRC-32, the stage, the firmware image and
// any co-processor images or resources given), the same folder as an uncompressed tar and as a
// heatshrink-compressed ".ths" archive. With --stamp the firmware image carries another version
// text in its version record, so an installed bundle can be told from the running firmware
// without a second build.
//
// kivo-bundle --make-rps FILE makes a co-processor image instead: the ".rps" header the virtual
// co-processor's boot loader checks (kind, length, CRC-32, version) around a payload.

#include <compress/compress.h>
#include <rps_image.h>
#include <tar/microtar.h>
#include <toolbox/crc32_calc.h>

extern "C" {
#include <heatshrink_encoder.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Heatshrink takes window and look-ahead as powers of two: 2^13 = 8192 bytes of window and 2^6 =
// 64 bytes of look-ahead.
constexpr unsigned kDefaultTarget = 7;
constexpr uint8_t kDefaultWindow = 13;
constexpr uint8_t kDefaultLookahead = 6;

// An empty string means the option was not given; an unset stage_crc means the CRC is computed
// from the stage file.
struct Options {
    std::string firmware;
    std::string stage;
    std::string out;
    std::string tar;
    std::string ths;
    std::string resources;
    std::string sil_fw;
    std::string sil_radio_fw;
    std::string name = "update";
    std::optional<std::pair<std::string, std::string>> stamp;
    unsigned target = kDefaultTarget;
    unsigned manifest_version = 1;
    std::optional<uint32_t> stage_crc;
};

// Exits with status 1 for errors; usage() exits with 2.
[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "kivo-bundle: %s\n", text.c_str());
    std::exit(1);
}

void usage() {
    std::fprintf(stderr,
                 "usage: kivo-bundle --firmware IMAGE --stage STAGE --out DIR [options]\n"
                 "  --tar FILE            also write DIR as an uncompressed tar\n"
                 "  --ths FILE            also write DIR as a heatshrink-compressed tar (.ths)\n"
                 "  --stamp OLD:NEW       replace the version text OLD of the image's version record by NEW\n"
                 "                        (NEW no longer than OLD)\n"
                 "  --resources FILE      resources archive for the stage\n"
                 "  --sil-fw FILE         co-processor application image\n"
                 "  --sil-radio-fw FILE   co-processor wireless stack image\n"
                 "  --name TEXT           update name (default \"update\")\n"
                 "  --target N            hardware target (default %u)\n"
                 "  --manifest-version N  manifest format version (default 1)\n"
                 "  --stage-crc N         write this stage CRC instead of the computed one\n"
                 "   or: kivo-bundle --make-rps FILE --kind <app|stack> --version TEXT (--payload FILE | --size N)\n",
                 kDefaultTarget);
    std::exit(2);
}

unsigned parse_number(const char* text) {
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x hex and leading-0 octal: "0x10" gives 16, while "12abc", an empty
    // text or a value above UINT32_MAX ends the program through fail().
    const unsigned long value = std::strtoul(text, &end, 0);
    if(errno != 0 || end == text || *end != '\0' || value > UINT32_MAX) fail(std::string("not a number: ") + text);
    return static_cast<unsigned>(value);
}

Options parse(int argc, char** argv) {
    Options o;
    for(int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // Every option takes a value, so a last option with no value, like an unknown option,
        // shows the usage; a repeated option keeps its last value.
        if(i + 1 >= argc) usage();
        const char* value = argv[++i];
        if(arg == "--firmware")
            o.firmware = value;
        else if(arg == "--stage")
            o.stage = value;
        else if(arg == "--out")
            o.out = value;
        else if(arg == "--tar")
            o.tar = value;
        else if(arg == "--ths")
            o.ths = value;
        else if(arg == "--resources")
            o.resources = value;
        else if(arg == "--sil-fw")
            o.sil_fw = value;
        else if(arg == "--sil-radio-fw")
            o.sil_radio_fw = value;
        else if(arg == "--name")
            o.name = value;
        else if(arg == "--target")
            o.target = parse_number(value);
        else if(arg == "--manifest-version")
            o.manifest_version = parse_number(value);
        else if(arg == "--stage-crc")
            o.stage_crc = parse_number(value);
        else if(arg == "--stamp") {
            const std::string pair = value;
            const size_t colon = pair.find(':');
            // OLD must not be empty, while NEW may be ("OLD:" stamps an empty text).
            if(colon == std::string::npos || colon == 0) usage();
            o.stamp = std::make_pair(pair.substr(0, colon), pair.substr(colon + 1));
        } else {
            usage();
        }
    }
    if(o.firmware.empty() || o.stage.empty() || o.out.empty()) usage();
    return o;
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if(!in) fail("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& data) {
    // The stream state is checked after the write, so a failed open is reported as well as a
    // failed write.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if(!out) fail("cannot write " + path.string());
}

// The version text sits in the image as a string of its own (a terminator before and after). Every
// such occurrence is replaced, the rest of the old text's room filled with terminators.
void stamp_version(Bytes& image, const std::string& from, const std::string& to) {
    // A longer text would not fit in the old text's room.
    if(to.size() > from.size()) fail("the new version text is longer than the old one");
    size_t count = 0;
    // Starting at 1 keeps image[i - 1] in range, and the bound keeps image[i + from.size()] in
    // range. For example, with OLD "1.2.3" and NEW "1.2", the bytes 00 '1' '.' '2' '.' '3' 00
    // become 00 '1' '.' '2' 00 00 00.
    for(size_t i = 1; i + from.size() < image.size(); i++) {
        if(image[i - 1] != 0 || image[i + from.size()] != 0) continue;
        if(std::memcmp(&image[i], from.data(), from.size()) != 0) continue;
        std::memset(&image[i], 0, from.size());
        std::memcpy(&image[i], to.data(), to.size());
        count++;
    }
    if(count == 0) fail("version text '" + from + "' not found in the firmware image");
}

std::string json_text(const std::string& text) {
    std::string out = "\"";
    for(char c : text) {
        if(c == '"' || c == '\\') out += '\\';
        if(static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// microtar writes through the callbacks below into this growing vector; since seeking always
// fails, the archive can only be written from start to end.
struct MemoryTar {
    Bytes data;
};

int memory_write(mtar_t* tar, const void* data, unsigned size) {
    auto* memory = static_cast<MemoryTar*>(tar->stream);
    const auto* bytes = static_cast<const uint8_t*>(data);
    memory->data.insert(memory->data.end(), bytes, bytes + size);
    return MTAR_ESUCCESS;
}

int memory_seek(mtar_t*, unsigned) {
    return MTAR_ESEEKFAIL;
}

int memory_close(mtar_t*) {
    return MTAR_ESUCCESS;
}

// The bundle folder as a tar: the folder's own entry, then its files in name order.
Bytes make_tar(const fs::path& folder) {
    MemoryTar memory;
    mtar_t tar{};
    tar.write = memory_write;
    tar.seek = memory_seek;
    tar.close = memory_close;
    tar.stream = &memory;
    const std::string base = folder.filename().string();
    if(mtar_write_dir_header(&tar, base.c_str()) != MTAR_ESUCCESS) fail("tar: folder name too long");
    std::vector<fs::path> files;
    // Only regular files go in, so subfolders are skipped; sorting makes the entry order
    // independent of the order the folder is listed in.
    for(const auto& entry : fs::directory_iterator(folder))
        if(entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for(const auto& file : files) {
        const Bytes content = read_file(file.string());
        const std::string name = base + "/" + file.filename().string();
        if(mtar_write_file_header(&tar, name.c_str(), static_cast<unsigned>(content.size())) != MTAR_ESUCCESS)
            fail("tar: cannot add " + name);
        if(mtar_write_data(&tar, content.data(), static_cast<unsigned>(content.size())) != MTAR_ESUCCESS)
            fail("tar: cannot add " + name);
    }
    // Finalizing appends the tar's end-of-archive blocks.
    if(mtar_finalize(&tar) != MTAR_ESUCCESS) fail("tar: cannot finish");
    return memory.data;
}

Bytes make_ths(const Bytes& tar, uint8_t window, uint8_t lookahead) {
    // The stream header records the window and look-ahead, so a reader can set up a matching
    // decoder.
    HeatshrinkStreamHeader header{HEATSHRINK_STREAM_MAGIC, 1, window, lookahead};
    Bytes out(HEATSHRINK_STREAM_HEADER_SIZE);
    heatshrink_stream_header_write(&header, out.data());
    heatshrink_encoder* encoder = heatshrink_encoder_alloc(window, lookahead);
    // Allocation fails for window or look-ahead values that heatshrink does not accept.
    if(encoder == nullptr) fail("heatshrink: bad window or look-ahead");
    uint8_t piece[4096];
    // Polls until the encoder has no more output ready, because one sink call can produce more
    // than one 4096-byte piece.
    auto drain = [&]() {
        HSE_poll_res res;
        do {
            size_t produced = 0;
            res = heatshrink_encoder_poll(encoder, piece, sizeof(piece), &produced);
            if(res < 0) fail("heatshrink: encoder failed");
            out.insert(out.end(), piece, piece + produced);
        } while(res == HSER_POLL_MORE);
    };
    size_t offset = 0;
    // The encoder may take only part of the input at once; `taken` moves the offset on, and output
    // is drained after each step so its input buffer has room again.
    while(offset < tar.size()) {
        size_t taken = 0;
        if(heatshrink_encoder_sink(encoder, const_cast<uint8_t*>(&tar[offset]), tar.size() - offset, &taken) < 0)
            fail("heatshrink: encoder refused input");
        offset += taken;
        drain();
    }
    while(heatshrink_encoder_finish(encoder) == HSER_FINISH_MORE) drain();
    heatshrink_encoder_free(encoder);
    return out;
}

// --make-rps FILE --kind <app|stack> --version TEXT (--payload FILE | --size N)
int make_rps(int argc, char** argv) {
    std::string out, kind, version, payload_path;
    std::optional<unsigned> size;
    // Options come in pairs starting at argv[1], which is --make-rps itself; an even argc means
    // the last option has no value, which the check below turns down.
    for(int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = argv[i + 1];
        if(arg == "--make-rps")
            out = value;
        else if(arg == "--kind")
            kind = value;
        else if(arg == "--version")
            version = value;
        else if(arg == "--payload")
            payload_path = value;
        else if(arg == "--size")
            size = parse_number(value);
        else
            fail("unknown option for --make-rps: " + arg);
    }
    if(argc % 2 == 0 || out.empty() || (kind != "app" && kind != "stack") || version.empty() ||
       version.size() > coproc::kRpsVersionSize || payload_path.empty() == !size.has_value()) {
        std::fprintf(stderr, "usage: kivo-bundle --make-rps FILE --kind <app|stack> --version TEXT (at most 16 "
                             "characters) (--payload FILE | --size N)\n");
        return 2;
    }
    Bytes payload;
    if(size) {
        // a made-up image: a repeating pattern that covers every byte value
        payload.resize(*size);
        // i = 0 gives 0, i = 1 gives 131, i = 2 gives 262 mod 256 = 6, and i = 256 gives 1,
        // because 256 * 131 is a multiple of 256.
        for(size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    } else {
        payload = read_file(payload_path);
    }
    write_file(out, coproc::rps_make(kind == "app" ? coproc::RpsKind::Application : coproc::RpsKind::WirelessStack,
                                     version, payload));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // --make-rps is only recognised as the first argument.
    if(argc > 1 && std::strcmp(argv[1], "--make-rps") == 0) return make_rps(argc, argv);
    const Options o = parse(argc, argv);
    const fs::path folder = o.out;
    std::error_code error;
    // An existing folder counts as success; only a real error stops the program.
    fs::create_directories(folder, error);
    if(error) fail("cannot create " + o.out + ": " + error.message());

    Bytes firmware = read_file(o.firmware);
    // The stamp goes into the image before it is written, so firmware.bin and both archives carry
    // the new text.
    if(o.stamp) stamp_version(firmware, o.stamp->first, o.stamp->second);
    const Bytes stage = read_file(o.stage);
    write_file(folder / "firmware.bin", firmware);
    write_file(folder / "stage.bin", stage);
    // Optional files keep their own names in the bundle.
    auto copy_optional = [&](const std::string& path) -> std::string {
        if(path.empty()) return "";
        const std::string name = fs::path(path).filename().string();
        write_file(folder / name, read_file(path));
        return name;
    };
    const std::string resources = copy_optional(o.resources);
    const std::string sil_fw = copy_optional(o.sil_fw);
    const std::string sil_radio_fw = copy_optional(o.sil_radio_fw);

    // The CRC-32 is computed over the stage bytes as they were read, starting from 0.
    const uint32_t crc = o.stage_crc ? *o.stage_crc : crc32_calc_buffer(0, stage.data(), stage.size());
    std::string manifest = "{\n";
    manifest += "  \"version\": " + std::to_string(o.manifest_version) + ",\n";
    manifest += "  \"target\": " + std::to_string(o.target) + ",\n";
    manifest += "  \"updater_stage_crc32\": " + std::to_string(crc) + ",\n";
    manifest += "  \"updater_stage\": " + json_text("stage.bin") + ",\n";
    // An option that was not given appears as an empty string in the manifest.
    manifest += "  \"updater_resources\": " + json_text(resources) + ",\n";
    manifest += "  \"updater_sil_fw\": " + json_text(sil_fw) + ",\n";
    manifest += "  \"updater_sil_radio_fw\": " + json_text(sil_radio_fw) + ",\n";
    manifest += "  \"updater_dfu\": " + json_text("firmware.bin") + ",\n";
    manifest += "  \"update_name\": " + json_text(o.name) + "\n}\n";
    write_file(folder / "update.json", Bytes(manifest.begin(), manifest.end()));

    // The tar is built after update.json is written, so it holds the manifest together with every
    // other regular file already in the output folder; the .ths compresses those same tar bytes.
    if(!o.tar.empty() || !o.ths.empty()) {
        const Bytes tar = make_tar(folder);
        if(!o.tar.empty()) write_file(o.tar, tar);
        if(!o.ths.empty()) write_file(o.ths, make_ths(tar, kDefaultWindow, kDefaultLookahead));
    }
    return 0;
}
