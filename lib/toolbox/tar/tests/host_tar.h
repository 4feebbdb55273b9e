/*
 * Tests make a folder with temp_dir, fill it through write_host or sh commands, and read results
 * back with read_host; removing the folder is left to the caller.
 */
#pragma once

// Host-side helpers of the tar tests: a scratch folder, shell commands (GNU tar is the peer),
// whole files.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace host_tar {

using Bytes = std::vector<uint8_t>;

inline std::string temp_dir() {
    char name[] = "/tmp/tar_test_XXXXXX";
    // mkdtemp fills in the XXXXXX of the buffer in place; if no folder can be made the run aborts.
    if(!mkdtemp(name)) std::abort();
    return name;
}

inline int sh(const std::string& command) {
    return std::system(command.c_str());
}

inline Bytes read_host(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_host(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// The same seed always yields the same bytes, and each byte is the low 8 bits of one draw.
inline Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes data(n);
    for(auto& b : data) b = static_cast<uint8_t>(rng());
    return data;
}

} // namespace host_tar
