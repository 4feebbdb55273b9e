// Boot-time update: before the scheduler starts, load the updater stage named by the bundle's
// manifest from the card, check it and start it from SRAM. Nothing is logged (the log is not up
// yet); any failure ends the attempt and the caller resets into a normal boot (the boot mode was
// cleared before the attempt, so a failing bundle is not tried again).

#include "update_boot.h"

#include <core/check.h>
#include <fat/diskio.h>
#include <fat/fat.h>
#include <quon_hal_cortex.h>
#include <quon_hal_host.h>
#include <quon_hal_sd.h>
#include <toolbox/crc32_calc.h>
#include <update_lib/update_config.h>
#include <update_lib/update_manifest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kCardTimeoutMs = 10000;
constexpr uint32_t kSectorSize = 512;
constexpr uint64_t kStageMaxSize = 2U * 1024U * 1024U;

// Both volumes are partitions of the one card: the unit number is not needed.
FatDiskStatus card_initialize(void*, uint8_t) {
    return 0;
}

FatDiskStatus card_status(void*, uint8_t) {
    return quon_hal_sd_alive() ? 0 : FAT_STA_NOINIT;
}

FatDiskResult card_read(void*, uint8_t, uint8_t* buf, uint64_t sector, uint32_t count) {
    if(sector + count > UINT32_MAX) return FAT_RES_PARERR;
    return quon_hal_sdmmc_read_blocks(buf, uint32_t(sector), count, kCardTimeoutMs) ? FAT_RES_OK : FAT_RES_ERROR;
}

FatDiskResult card_write(void*, uint8_t, const uint8_t*, uint64_t, uint32_t) {
    return FAT_RES_WRPRT; // the boot code only reads
}

FatDiskResult card_ioctl(void*, uint8_t, uint8_t cmd, void* buf) {
    QuonHalSdInfo info{};
    switch(cmd) {
    case FAT_CTRL_SYNC: return FAT_RES_OK;
    case FAT_GET_SECTOR_COUNT:
        if(!quon_hal_sdmmc_get_card_info(&info)) return FAT_RES_ERROR;
        *static_cast<uint64_t*>(buf) = info.logical_block_count;
        return FAT_RES_OK;
    case FAT_GET_SECTOR_SIZE: *static_cast<uint16_t*>(buf) = uint16_t(kSectorSize); return FAT_RES_OK;
    case FAT_GET_BLOCK_SIZE: *static_cast<uint32_t*>(buf) = kSectorSize; return FAT_RES_OK;
    default: return FAT_RES_PARERR;
    }
}

const FatDiskOps kCardOps = {card_initialize, card_status, card_read, card_write, card_ioctl};
const FatDiskDriver kCardDriver = {&kCardOps, nullptr};

// The two volumes, mounted for the attempt and released whatever its end.
class Volumes {
public:
    bool mount() {
        if(!quon_hal_sdmmc_init_card()) return false;
        if(fat_link_driver(&kCardDriver, 0, bkp_) != 0 || fat_link_driver(&kCardDriver, 1, ext_) != 0) return false;
        for(int i = 0; i < 2; i++) {
            const char* path = i == 0 ? bkp_ : ext_;
            if(fat_mount(&volumes_[i], path, 1) != FR_OK) return false;
            mounted_[i] = true;
            uint32_t free_clusters = 0;
            FatVolume* volume = nullptr;
            if(fat_getfree(path, &free_clusters, &volume) != FR_OK) return false;
        }
        return true;
    }

    ~Volumes() {
        for(int i = 0; i < 2; i++) {
            const char* path = i == 0 ? bkp_ : ext_;
            if(mounted_[i]) fat_unmount(path);
            if(path[0] != 0) fat_unlink_driver(path);
        }
    }

    const char* ext() const { return ext_; }

private:
    char bkp_[4] = {};
    char ext_[4] = {};
    FatVolume volumes_[2] = {};
    bool mounted_[2] = {false, false};
};

// A whole file of `min`..`max` bytes, or false.
bool read_whole(const std::string& path, uint64_t min, uint64_t max, std::vector<uint8_t>* out) {
    auto file = std::make_unique<FatFile>();
    if(fat_open(file.get(), path.c_str(), FAT_READ | FAT_OPEN_EXISTING) != FR_OK) return false;
    const uint64_t size = fat_size(file.get());
    bool ok = size >= min && size <= max;
    if(ok) {
        out->resize(size_t(size));
        uint32_t got = 0;
        ok = fat_read(file.get(), out->data(), uint32_t(size), &got) == FR_OK && got == size;
    }
    fat_close(file.get());
    return ok;
}

// Storage paths become volume paths: "/ext..." on "1:/", "/bkp..." on "0:/" (the doubled separator
// that results is ignored by the FAT layer).
std::string volume_path(const std::string& path) {
    if(path.rfind("/ext", 0) == 0) return "1:/" + path.substr(4);
    if(path.rfind("/bkp", 0) == 0) return "0:/" + path.substr(4);
    return path;
}

bool load_stage(std::vector<uint8_t>* stage) {
    Volumes volumes;
    if(!volumes.mount()) return false;

    std::vector<uint8_t> pointer;
    if(!read_whole(std::string(volumes.ext()) + ".sys_update.txt", 1, UPDATE_POINTER_MAX_SIZE, &pointer)) return false;
    const std::string manifest_path = volume_path(std::string(pointer.begin(), pointer.end()));

    std::vector<uint8_t> json;
    if(!read_whole(manifest_path, 1, UPDATE_MANIFEST_MAX_SIZE, &json)) return false;
    UpdateManifest* manifest = updater_manifest_alloc();
    bool ok = updater_manifest_init_from_memory(manifest, json.data(), json.size());
    if(ok) {
        const size_t slash = manifest_path.rfind('/');
        updater_manifest_prefix_paths(manifest,
                                      manifest_path.substr(0, slash == std::string::npos ? 0 : slash).c_str());
        const std::string stage_path = updater_manifest_get_path(manifest, UpdateManifestPathStage);
        ok = !stage_path.empty() && read_whole(stage_path, 1, kStageMaxSize, stage) &&
             crc32_calc_buffer(0, stage->data(), stage->size()) == updater_manifest_get_stage_crc(manifest);
    }
    updater_manifest_free(manifest);
    return ok;
}

} // namespace

void platform_boot_to_update(void) {
    std::vector<uint8_t> stage;
    if(!load_stage(&stage)) return;
    // The stage takes over the processor: copy it to the start of SRAM and start it there.
    quon_check(stage.size() <= QUON_HAL_HOST_SRAM_SIZE);
    std::memcpy(quon_hal_host_sram(), stage.data(), stage.size());
    quon_hal_cortex_jump(QuonHalCortexJumpSRAM);
}
