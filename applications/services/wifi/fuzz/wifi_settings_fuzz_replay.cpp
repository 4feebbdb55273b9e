// Replays the settings loader's corpus and random variations of it through the fuzz property
// (a standalone driver, so the normal and the ASan build run it without libFuzzer).

#include "wifi_settings_fuzz_target.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> corpus() {
    std::vector<std::string> inputs;
    for(const auto& entry : std::filesystem::directory_iterator(WIFI_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

// Byte flips, cuts, duplicated pieces and JSON punctuation dropped in at random places.
std::string mutate(const std::string& input, std::mt19937& random) {
    static const std::vector<std::string> tokens = {"\"",  "{",        "}",          "[",     "]",  ",",
                                                    ":",   "null",     "true",       "1e400", "-0", "\\u0000",
                                                    "256", "\"WPA2\"", "\"static\"", "\"v6\""};
    std::string out = input;
    const int steps = 1 + int(random() % 4);
    for(int i = 0; i < steps; i++) {
        const size_t at = out.empty() ? 0 : random() % out.size();
        switch(random() % 4) {
        case 0:
            if(!out.empty()) out[at] = char(random());
            break;
        case 1: out.erase(at, random() % 16); break;
        case 2: out.insert(at, out.substr(random() % (out.size() + 1), random() % 32)); break;
        default: out.insert(at, tokens[random() % tokens.size()]); break;
        }
    }
    return out;
}

TEST(WifiSettingsFuzz, CorpusAndVariationsKeepTheLoaderProperty) {
    const std::vector<std::string> inputs = corpus();
    ASSERT_GE(inputs.size(), 5u);
    std::mt19937 random(20240611);
    for(const std::string& input : inputs) {
        wifi_settings_fuzz_one(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        for(int i = 0; i < 3000; i++) {
            const std::string variant = mutate(input, random);
            wifi_settings_fuzz_one(reinterpret_cast<const uint8_t*>(variant.data()), variant.size());
        }
    }
}

} // namespace
