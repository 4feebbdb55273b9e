// libFuzzer entry for the Wi-Fi settings loader (clang, -DWIFI_FUZZ=ON).

#include "wifi_settings_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wifi_settings_fuzz_one(data, size);
    return 0;
}
