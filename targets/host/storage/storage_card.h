#pragma once

// Card provisioning on the host, before the firmware runs: gives a card image the device's
// layout (backup partition of 524288 sectors, external partition behind it, exFAT on both,
// volume label "Korvane SD").

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Partitions and formats the image at `image_path` (created sparse with `sectors_if_new`
/// sectors when missing). Must not run while the storage service owns the card. False (with
/// the reason logged) on failure.
bool storage_card_provision_layout(const char* image_path, uint64_t sectors_if_new);

/// True when the image's first partition already mounts with a file system.
bool storage_card_has_layout(const char* image_path);

/// Copies the built asset tree at `assets_dir` (laid out as the external partition's root) onto
/// the external partition of a laid-out image: folders are created as needed and every file is
/// written anew; files on the card that the tree does not hold are left alone. Must not run
/// while the storage service owns the card. False (with the reason logged) on failure.
bool storage_card_install_assets(const char* image_path, const char* assets_dir);

/// The asset tree this build made (its path is compiled in), or NULL when it has not been built.
const char* storage_card_default_assets_dir(void);

#ifdef __cplusplus
}
#endif
