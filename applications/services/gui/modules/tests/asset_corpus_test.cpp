// Replays the asset fuzz corpus through the fuzz target's code in the normal and sanitizer
// builds: every input runs without a fault, and the hand-made seeds read as their names say.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

bool asset_fuzz_run(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AssetCorpus, EveryInputRunsAndTheSeedsReadAsNamed) {
    size_t inputs = 0;
    for(const auto& entry : std::filesystem::directory_iterator(GUI_MODULES_FUZZ_CORPUS)) {
        const std::string name = entry.path().filename().string();
        const std::vector<uint8_t> data = read_file(entry.path());
        const bool loaded = asset_fuzz_run(data.data(), data.size());
        inputs++;
        if(name.find("_found_") != std::string::npos) continue; // whatever the fuzzer made
        // Hand-made seeds: all good files but the animation one byte too long.
        EXPECT_EQ(loaded, name != "anim_one_byte_long") << name;
    }
    EXPECT_GT(inputs, 12u);
}

} // namespace
