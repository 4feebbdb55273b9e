// The user data's file in the state folder, shared by the model and the board's control commands.

#include "coproc_user_data.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

namespace coproc {

std::string user_data_path(const std::string& state_dir) {
    return state_dir + "/coproc-user-data.bin";
}

bool user_data_load(const std::string& state_dir, std::vector<uint8_t>& data, std::string* error) {
    {
        std::ifstream in(user_data_path(state_dir), std::ios::binary);
        if(in) {
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if(bytes.size() == kUserDataSize) {
                data = std::move(bytes);
                return true;
            }
        }
    }
    // first power-on (or a file nobody could have written): the co-processor's own random data
    std::random_device seed;
    std::mt19937 random(seed());
    data.resize(kUserDataSize);
    for(uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    return state_dir.empty() || user_data_save(state_dir, data, error);
}

bool user_data_save(const std::string& state_dir, const std::vector<uint8_t>& data, std::string* error) {
    if(data.size() != kUserDataSize) {
        if(error) *error = "user data must be " + std::to_string(kUserDataSize) + " bytes";
        return false;
    }
    const std::string path = user_data_path(state_dir);
    // a unique temporary name: the board and the model may both write at once
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if(!out.flush()) {
            if(error) *error = temp + ": cannot write";
            std::remove(temp.c_str());
            return false;
        }
    }
    if(std::rename(temp.c_str(), path.c_str()) != 0) {
        if(error) *error = path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

} // namespace coproc
