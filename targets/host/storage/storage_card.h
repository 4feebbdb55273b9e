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

#ifdef __cplusplus
}
#endif
