/*
 * Keeps persistent board storage in small files. read_exact_file accepts a file only when its size
 * matches exactly. Writes go to a temporary file that is then renamed over the target. NvmBlock,
 * UniqueId and OtpArea each load an in-memory copy at open and rewrite their whole file on every
 * change, treating a missing or wrong-sized file as blank.
 */
#include "state_files.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace board {

// Any size mismatch, including an empty file, fails, so the caller falls back to its blank
// contents.
bool read_exact_file(const std::string& path, void* data, size_t size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if(fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) == size &&
              ::pread(fd, data, size, 0) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
}

// Writes through a temporary file renamed over the target, so a crash never leaves half a file.
bool write_whole_file_via(const char* path, const char* temp, const void* data, size_t size) {
    int fd = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(fd < 0) return false;
    bool ok = ::write(fd, data, size) == static_cast<ssize_t>(size);
    // The close result counts as well, since a write error may only be reported there.
    ok = (::close(fd) == 0) && ok;
    if(ok) ok = ::rename(temp, path) == 0;
    // On any failure the temporary file is removed and the target is left as it was.
    if(!ok) ::unlink(temp);
    return ok;
}

bool write_whole_file(const std::string& path, const void* data, size_t size) {
    const std::string temp = path + ".tmp";
    return write_whole_file_via(path.c_str(), temp.c_str(), data, size);
}

bool NvmBlock::open(const std::string& path, bool cold_start) {
    path_ = path;
    temp_path_ = path + ".tmp";
    words_.fill(0);
    // After a failed read the buffer may hold partial bytes, so it is cleared again before being
    // stored.
    if(cold_start || !read_exact_file(path, words_.data(), sizeof(words_))) {
        words_.fill(0);
        store();
    }
    // store reports nothing, so reading the file back confirms that it now exists with the right
    // size.
    return read_exact_file(path, words_.data(), sizeof(words_));
}

uint32_t NvmBlock::read(size_t index) const {
    return index < kWords ? words_[index] : 0;
}

void NvmBlock::write(size_t index, uint32_t value) {
    // Out-of-range indexes are ignored, just as read returns 0 for them.
    if(index >= kWords) return;
    words_[index] = value;
    store();
}

void NvmBlock::store() const {
    // Before open the path is empty, so nothing is written.
    if(!path_.empty()) write_whole_file_via(path_.c_str(), temp_path_.c_str(), words_.data(), sizeof(words_));
}

bool UniqueId::open(const std::string& path) {
    // An existing ID is kept, so the same state folder always yields the same words.
    if(read_exact_file(path, words_.data(), sizeof(words_))) return true;
    std::random_device random;
    for(auto& word : words_) word = random();
    return write_whole_file(path, words_.data(), sizeof(words_));
}

bool OtpArea::open(const std::string& path) {
    path_ = path;
    if(read_exact_file(path, bytes_.data(), bytes_.size())) return true;
    // A missing or wrong-sized file becomes a fully erased area.
    bytes_.fill(0xFF);
    return store();
}

bool OtpArea::program(size_t offset, const uint8_t* data, size_t length) {
    // Testing length > kSize - offset after offset ≤ kSize avoids the overflow that offset +
    // length could hit.
    if(data == nullptr || length == 0 || offset % kDoubleword != 0 || offset > kSize || length > kSize - offset) {
        return false;
    }
    // Rounds up to whole doublewords: offset 8 with length 5 gives end 16. Because offset is
    // aligned and kSize is a multiple of 8, end never passes kSize.
    size_t end = offset + (length + kDoubleword - 1) / kDoubleword * kDoubleword;
    for(size_t i = offset; i < end; i++) {
        if(bytes_[i] != 0xFF) return false;
    }
    // Only length bytes are copied; the rest of the last doubleword was just checked to be 0xFF
    // and stays so.
    std::memcpy(&bytes_[offset], data, length);
    return store();
}

bool OtpArea::store() const {
    return write_whole_file(path_, bytes_.data(), bytes_.size());
}

} // namespace board
