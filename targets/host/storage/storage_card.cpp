// Provisioning drives the SD back end directly on an image: the same disk driver, partitioning
// and file-system creation the device uses, without the storage thread.

#include "storage_card.h"

#include "sd_image_device.h"

#include <storages/sd_block_device.h>
#include <storages/storage_ext.h>

#include <core/log.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

// Tag for this file's log lines.
#define TAG "StorageCard"

namespace {

// Links both drives to the image for the duration of one job and restores everything after.
class ImageSession {
public:
    // Remembers the current block device, opens the image and makes it current, then links the
    // storage driver as drive 0 (backup) and drive 1 (external), which fills bkp_ and ext_ with
    // their drive paths. ok() is false when the image did not open or either link failed; the
    // destructor undoes whatever did succeed.
    ImageSession(const char* image_path, uint64_t sectors_if_new)
        : previous_(storage_block_device_get()), device_(storage_block_device_image_open(image_path, sectors_if_new)) {
        if(!device_) return;
        storage_block_device_set(device_);
        linked_ = fat_link_driver(storage_ext_disk_driver(), 0, bkp_) == 0 &&
                  fat_link_driver(storage_ext_disk_driver(), 1, ext_) == 0;
    }
    // Unlinks only the drives whose paths were filled, closes the image, and then reinstates the
    // earlier device. If the earlier device was the HAL's, null is set instead.
    ~ImageSession() {
        if(bkp_[0]) fat_unlink_driver(bkp_);
        if(ext_[0]) fat_unlink_driver(ext_);
        if(device_) {
            storage_block_device_image_close(device_);
            storage_block_device_set(previous_ == storage_block_device_hal() ? nullptr : previous_);
        }
    }
    bool ok() const { return device_ && linked_; }
    const char* bkp() const { return bkp_; }
    const char* ext() const { return ext_; }

private:
    const StorageBlockDevice* previous_;
    StorageBlockDevice* device_;
    bool linked_ = false;
    char bkp_[4] = {};
    char ext_[4] = {};
};

// Mounts the drive immediately (mode 1), which also proves the new file system mounts. The label
// carries the drive letter so fat_setlabel targets that drive: drive "1:/" gives "1:Korvane SD".
bool label_volume(const char* drive) {
    auto volume = std::make_unique<FatVolume>();
    if(fat_mount(volume.get(), drive, 1) != FR_OK) return false;
    char label[16];
    std::snprintf(label, sizeof(label), "%c:Korvane SD", drive[0]);
    const bool ok = fat_setlabel(label) == FR_OK;
    fat_unmount(drive);
    return ok;
}

} // namespace

extern "C" bool storage_card_provision_layout(const char* image_path, uint64_t sectors_if_new) {
    ImageSession session(image_path, sectors_if_new);
    if(!session.ok()) {
        QUON_LOG_E(TAG, "Cannot use card image %s (missing, or the storage service owns the card)", image_path);
        return false;
    }
    // Partitions the current block device, which the session has just made the image.
    if(storage_ext_mk_partitions() != FSE_OK) return false;
    // The external partition is labelled only if the backup one was.
    return label_volume(session.bkp()) && label_volume(session.ext());
}

extern "C" bool storage_card_has_layout(const char* image_path) {
    // Passes 0 sectors, so a missing image is never created and simply reads as having no layout.
    ImageSession session(image_path, 0);
    if(!session.ok()) return false;
    auto volume = std::make_unique<FatVolume>();
    // Only the backup partition is checked; a mount failure there means no layout.
    const bool ok = fat_mount(volume.get(), session.bkp(), 1) == FR_OK;
    fat_unmount(session.bkp());
    return ok;
}

namespace {

// Writes one host file to the card path `target` ("1:/apps_assets/..."), replacing what is there.
bool copy_file_to_card(const std::filesystem::path& host, const std::string& target) {
    std::ifstream in(host, std::ios::binary);
    if(!in) {
        QUON_LOG_E(TAG, "Cannot read %s", host.c_str());
        return false;
    }
    auto file = std::make_unique<FatFile>();
    FatResult result = fat_open(file.get(), target.c_str(), FAT_WRITE | FAT_CREATE_ALWAYS);
    if(result != FR_OK) {
        QUON_LOG_E(TAG, "Cannot create %s: error %d", target.c_str(), int(result));
        return false;
    }
    std::vector<char> buffer(1 << 16);
    // Reads 64 KiB chunks until end of input or a write error. At end of file gcount can be 0, and
    // the write is then skipped.
    while(result == FR_OK && in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        const auto got = uint32_t(in.gcount());
        uint32_t written = 0;
        if(got) result = fat_write(file.get(), buffer.data(), got, &written);
        // A short write with no error code is treated as a full volume and reported as FR_DENIED.
        if(result == FR_OK && written != got) result = FR_DENIED; // the volume is full
    }
    // Closes the file even after a failure so it is released; a close error is reported only when
    // nothing failed earlier.
    const FatResult closed = fat_close(file.get());
    if(result == FR_OK) result = closed;
    if(result != FR_OK) QUON_LOG_E(TAG, "Cannot write %s: error %d", target.c_str(), int(result));
    return result == FR_OK;
}

} // namespace

extern "C" bool storage_card_install_assets(const char* image_path, const char* assets_dir) {
    namespace fs = std::filesystem;
    std::error_code error;
    // The error_code form does not throw, so a missing path simply gives false.
    if(!fs::is_directory(assets_dir, error)) {
        QUON_LOG_E(TAG, "No asset folder at %s", assets_dir);
        return false;
    }
    ImageSession session(image_path, 0);
    if(!session.ok()) {
        QUON_LOG_E(TAG, "Cannot use card image %s (missing, or the storage service owns the card)", image_path);
        return false;
    }
    auto volume = std::make_unique<FatVolume>();
    if(fat_mount(volume.get(), session.ext(), 1) != FR_OK) {
        QUON_LOG_E(TAG, "Card image %s has no external partition (lay it out first)", image_path);
        return false;
    }
    const std::string root = session.ext(); // "N:/"
    bool ok = true;
    size_t files = 0;
    // Every filesystem call in the walk uses the error_code form, so problems end the loop through
    // `error` instead of throwing. ok ends it at the first failed folder or file.
    fs::recursive_directory_iterator walk(assets_dir, error), end;
    for(; ok && !error && walk != end; walk.increment(error)) {
        // Paths are made relative to the asset root with forward slashes and appended to the drive
        // root: img/a.png under "N:/" becomes "N:/img/a.png".
        const std::string relative = fs::relative(walk->path(), assets_dir, error).generic_string();
        const std::string target = root + relative;
        // The recursive walk yields each directory before its contents, so a folder exists on the
        // card before its files are copied.
        if(walk->is_directory(error)) {
            const FatResult made = fat_mkdir(target.c_str());
            // An existing folder is accepted, so installing again over the same card succeeds.
            if(made != FR_OK && made != FR_EXIST) {
                QUON_LOG_E(TAG, "Cannot create folder %s: error %d", target.c_str(), int(made));
                ok = false;
            }
        } else {
            ok = copy_file_to_card(walk->path(), target);
            files++;
        }
    }
    // Reports errors from the walk's increment as well as from relative and is_directory.
    if(error) {
        QUON_LOG_E(TAG, "Cannot read the asset folder %s: %s", assets_dir, error.message().c_str());
        ok = false;
    }
    fat_unmount(session.ext());
    if(ok) QUON_LOG_I(TAG, "Put %zu asset files from %s on the card", files, assets_dir);
    return ok;
}

extern "C" const char* storage_card_default_assets_dir(void) {
#ifdef KIVO_CARD_ASSETS_DIR
    std::error_code error;
    // Returns the compiled-in path only when that directory exists now; without the macro the
    // result is always null.
    if(std::filesystem::is_directory(KIVO_CARD_ASSETS_DIR, error)) return KIVO_CARD_ASSETS_DIR;
#endif
    return nullptr;
}
