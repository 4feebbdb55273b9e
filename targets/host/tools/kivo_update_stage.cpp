// The virtual board's updater stage. The boot-time update loads it from the card into SRAM and
// starts it there (on the virtual board: runs it in place of the firmware). It reads the bundle's
// manifest through the pointer file, checks every file the manifest names, writes the firmware
// image into the board's flash, leaves a result record and restarts the board into what the flash
// holds. The co-processor's images (application and wireless stack) go first, through the
// co-processor's boot loader, so a bundle updates both processors; a co-processor image that does
// not install fails the update before the flash is touched.
//
// kivo-update-stage --card IMAGE --flash FILE --result FILE -- FIRMWARE-ARGUMENTS...

#include "stage_coproc.h"

#include <fat/diskio.h>
#include <fat/fat.h>

#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kSectorSize = 512;
constexpr size_t kManifestMaxSize = 2047;
constexpr size_t kPointerMaxSize = 255;

int g_card = -1;

FatDiskStatus card_initialize(void*, uint8_t) {
    return 0;
}

FatDiskStatus card_status(void*, uint8_t) {
    return g_card >= 0 ? 0 : FAT_STA_NOINIT;
}

FatDiskResult card_read(void*, uint8_t, uint8_t* buf, uint64_t sector, uint32_t count) {
    const size_t size = size_t(count) * kSectorSize;
    return pread(g_card, buf, size, off_t(sector * kSectorSize)) == ssize_t(size) ? FAT_RES_OK : FAT_RES_ERROR;
}

FatDiskResult card_write(void*, uint8_t, const uint8_t*, uint64_t, uint32_t) {
    return FAT_RES_WRPRT;
}

FatDiskResult card_ioctl(void*, uint8_t, uint8_t cmd, void* buf) {
    struct stat st {};
    switch(cmd) {
    case FAT_CTRL_SYNC: return FAT_RES_OK;
    case FAT_GET_SECTOR_COUNT:
        if(fstat(g_card, &st) != 0) return FAT_RES_ERROR;
        *static_cast<uint64_t*>(buf) = uint64_t(st.st_size) / kSectorSize;
        return FAT_RES_OK;
    case FAT_GET_SECTOR_SIZE: *static_cast<uint16_t*>(buf) = uint16_t(kSectorSize); return FAT_RES_OK;
    case FAT_GET_BLOCK_SIZE: *static_cast<uint32_t*>(buf) = kSectorSize; return FAT_RES_OK;
    default: return FAT_RES_PARERR;
    }
}

const FatDiskOps kCardOps = {card_initialize, card_status, card_read, card_write, card_ioctl};
const FatDiskDriver kCardDriver = {&kCardOps, nullptr};

#ifndef KIVO_COPROC_DEFAULT_PATH
#define KIVO_COPROC_DEFAULT_PATH "kivo-coproc"
#endif

// How long the co-processor's boot loader may take to check and keep an image.
constexpr int kAppInstallTimeoutMs = 15000;
constexpr int kStackInstallTimeoutMs = 30000;

struct Args {
    std::string card;
    std::string flash;
    std::string result;
    std::vector<std::string> firmware_argv;
};

// The co-processor as the firmware's board has it: its model program and state folder come from
// the firmware's own options (and the environment), as the simulator picks them.
struct CoprocSetup {
    bool present = true;
    std::string program;
    std::string state_dir = "./sim-state";
};

CoprocSetup coproc_setup(const Args& args) {
    CoprocSetup setup;
    std::string program;
    const auto& argv = args.firmware_argv;
    for(size_t i = 1; i < argv.size(); i++) {
        if(argv[i] == "--no-coproc")
            setup.present = false;
        else if(argv[i] == "--coproc" && i + 1 < argv.size())
            program = argv[++i];
        else if(argv[i] == "--state" && i + 1 < argv.size())
            setup.state_dir = argv[++i];
    }
    const char* env = std::getenv("KIVO_COPROC");
    setup.program = !program.empty() ? program : env != nullptr ? env : KIVO_COPROC_DEFAULT_PATH;
    return setup;
}

void say(const std::string& text) {
    const std::string line = "[stage] " + text + "\r\n";
    ssize_t ignored = write(STDOUT_FILENO, line.data(), line.size());
    (void)ignored;
}

bool read_whole(const std::string& path, size_t max, std::vector<uint8_t>* out) {
    auto file = std::make_unique<FatFile>();
    if(fat_open(file.get(), path.c_str(), FAT_READ | FAT_OPEN_EXISTING) != FR_OK) return false;
    const uint64_t size = fat_size(file.get());
    bool ok = size >= 1 && size <= max;
    if(ok) {
        out->resize(size_t(size));
        uint32_t got = 0;
        ok = fat_read(file.get(), out->data(), uint32_t(size), &got) == FR_OK && got == size;
    }
    fat_close(file.get());
    return ok;
}

std::string volume_path(const std::string& path) {
    if(path.rfind("/ext", 0) == 0) return "1:/" + path.substr(4);
    if(path.rfind("/bkp", 0) == 0) return "0:/" + path.substr(4);
    return path;
}

std::string text_of(const cJSON* manifest, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(manifest, key);
    return cJSON_IsString(item) && item->valuestring ? item->valuestring : "";
}

bool write_file(const std::string& path, const uint8_t* data, size_t size, mode_t mode) {
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if(fd < 0) return false;
    bool ok = write(fd, data, size) == ssize_t(size) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // Renamed only when complete, so a broken write never leaves a partial image to boot.
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if(!ok) unlink(temporary.c_str());
    return ok;
}

// Installs the bundle; the record's lines on success, or the reason it failed.
bool install(std::vector<std::string>* record, std::string* failure, const Args& args) {
    char bkp[4] = {};
    char ext[4] = {};
    FatVolume volumes[2] = {};
    if(fat_link_driver(&kCardDriver, 0, bkp) != 0 || fat_link_driver(&kCardDriver, 1, ext) != 0 ||
       fat_mount(&volumes[0], bkp, 1) != FR_OK || fat_mount(&volumes[1], ext, 1) != FR_OK) {
        *failure = "card not readable";
        return false;
    }
    std::vector<uint8_t> pointer;
    if(!read_whole(std::string(ext) + ".sys_update.txt", kPointerMaxSize, &pointer)) {
        *failure = "pointer file missing or too long";
        return false;
    }
    const std::string manifest_path(pointer.begin(), pointer.end());
    std::vector<uint8_t> json;
    if(!read_whole(volume_path(manifest_path), kManifestMaxSize, &json)) {
        *failure = "manifest " + manifest_path + " not readable";
        return false;
    }
    cJSON* manifest = cJSON_ParseWithLength(reinterpret_cast<const char*>(json.data()), json.size());
    if(!cJSON_IsObject(manifest)) {
        cJSON_Delete(manifest);
        *failure = "manifest " + manifest_path + " does not parse";
        return false;
    }
    const std::string folder = manifest_path.substr(0, manifest_path.rfind('/') + 1);
    struct Named {
        const char* key;
        std::string path;
    };
    std::vector<Named> files;
    for(const char* key :
        {"updater_stage", "updater_resources", "updater_sil_fw", "updater_sil_radio_fw", "updater_dfu"}) {
        const std::string name = text_of(manifest, key);
        if(!name.empty()) files.push_back({key, folder + name});
    }
    cJSON_Delete(manifest);

    // Every file first, so a bundle with a missing piece changes nothing.
    for(const auto& file : files) {
        FatFileInfo info{};
        if(fat_stat(volume_path(file.path).c_str(), &info) != FR_OK) {
            *failure = std::string(file.key) + " " + file.path + " missing";
            return false;
        }
    }
    // Everything is read and checked before anything is installed, so a bundle with an unusable
    // piece changes nothing.
    std::vector<uint8_t> image;
    std::string image_path;
    struct CoprocImage {
        const char* what;
        bool stack;
        std::string path;
        std::vector<uint8_t> data;
    };
    std::vector<CoprocImage> coproc_images;
    for(const auto& file : files) {
        const std::string key = file.key;
        if(key == "updater_dfu") {
            if(!read_whole(volume_path(file.path), SIZE_MAX, &image)) {
                *failure = "firmware image " + file.path + " not readable";
                return false;
            }
            // The board runs executables only: anything else in the flash would leave it
            // unable to start, so such an image is refused and the installed one kept.
            if(image.size() < 4 || std::memcmp(image.data(),
                                               "\x7f"
                                               "ELF",
                                               4) != 0) {
                *failure = "firmware image " + file.path + " is not a program for this board";
                return false;
            }
            image_path = file.path;
        } else if(key == "updater_sil_fw" || key == "updater_sil_radio_fw") {
            const bool stack = key == "updater_sil_radio_fw";
            CoprocImage coproc{stack ? "wireless stack" : "application", stack, file.path, {}};
            if(!read_whole(volume_path(file.path), SIZE_MAX, &coproc.data)) {
                *failure = std::string("co-processor ") + coproc.what + " image " + file.path + " not readable";
                return false;
            }
            coproc_images.push_back(std::move(coproc));
        } else if(key == "updater_resources") {
            record->push_back("skipped " + file.path + ": resources are not installed by this stage");
        }
    }
    if(image_path.empty()) {
        *failure = "manifest names no firmware image";
        return false;
    }

    if(!coproc_images.empty()) {
        const CoprocSetup setup = coproc_setup(args);
        if(!setup.present) {
            *failure = "bundle has co-processor images but the board has no co-processor";
            return false;
        }
        stage::StageCoproc coproc(say);
        std::string reason;
        if(!coproc.start(setup.program, setup.state_dir, &reason)) {
            *failure = "co-processor boot loader: " + reason;
            return false;
        }
        for(const auto& coproc_image : coproc_images) {
            say(std::string("installing co-processor ") + coproc_image.what + " image " + coproc_image.path + " (" +
                std::to_string(coproc_image.data.size()) + " bytes)");
            if(!coproc.install(coproc_image.data, coproc_image.stack,
                               coproc_image.stack ? kStackInstallTimeoutMs : kAppInstallTimeoutMs, &reason)) {
                *failure = std::string("co-processor ") + coproc_image.what + " image " + coproc_image.path +
                           " not installed: " + reason;
                return false; // the co-processor is reset back to normal as `coproc` goes
            }
            say(std::string("co-processor ") + coproc_image.what + " image installed");
            record->push_back(std::string("installed co-processor ") + coproc_image.what + " image " +
                              coproc_image.path + " (" + std::to_string(coproc_image.data.size()) + " bytes)");
        }
    }

    if(!write_file(args.flash, image.data(), image.size(), 0755)) {
        *failure = "flash write failed: " + std::string(std::strerror(errno));
        return false;
    }
    record->push_back("flashed " + image_path + " (" + std::to_string(image.size()) + " bytes)");
    fat_unmount(ext);
    fat_unmount(bkp);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Args args;
    int i = 1;
    for(; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        if(i + 1 >= argc) break;
        const std::string option = argv[i];
        if(option == "--card")
            args.card = argv[i + 1];
        else if(option == "--flash")
            args.flash = argv[i + 1];
        else if(option == "--result")
            args.result = argv[i + 1];
    }
    for(i++; i < argc; i++) args.firmware_argv.push_back(argv[i]);
    if(args.card.empty() || args.flash.empty() || args.result.empty() || args.firmware_argv.empty()) {
        std::fprintf(stderr, "usage: kivo-update-stage --card IMAGE --flash FILE --result FILE -- FIRMWARE-ARGS...\n");
        return 2;
    }

    say("updater stage running");
    g_card = open(args.card.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::string> record;
    std::string failure;
    const bool ok = install(&record, &failure, args);
    if(g_card >= 0) close(g_card);
    std::string text = ok ? "OK\n" : "FAILED: " + failure + "\n";
    for(const auto& line : record) text += line + "\n";
    write_file(args.result, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0644);
    say(ok ? "update installed" : "update failed: " + failure);
    for(const auto& line : record) say(line);

    // Reset: the board boots what its flash holds.
    std::vector<char*> firmware_argv;
    for(auto& arg : args.firmware_argv) firmware_argv.push_back(arg.data());
    firmware_argv.push_back(nullptr);
    execv(args.flash.c_str(), firmware_argv.data());
    say("cannot start the flash image: " + std::string(std::strerror(errno)));
    return 1;
}
