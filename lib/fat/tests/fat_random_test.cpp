// Randomised operations against the library and an in-memory model, side by side, fixed seeds.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "fat_test_util.h"

using namespace fattest;

namespace {

// Lower-cases byte by byte through unsigned char, so bytes above 127 never reach tolower as
// negative values. The model keys every path this way, so names that differ only in case map to
// one object.
std::string lower(std::string s) {
    for(auto& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

struct Model {
    // files maps a lower-cased path to its display path as first created, plus its expected
    // contents. dirs maps a lower-cased path to its display path, with "" standing for the root.
    std::map<std::string, std::pair<std::string, std::vector<uint8_t>>> files; // key: lower-case path
    std::map<std::string, std::string> dirs;                                   // key -> display path
};

struct RandomCase {
    const char* name;
    uint64_t bytes;
    uint8_t fmt;
    bool exfat;
    uint32_t seed;
};

// Each case formats a fresh image of the given size. Only the fat32 and exfat rows force a format
// type; the other two leave the choice to fat_mkfs. The seed fixes the whole sequence of
// operations.
const RandomCase kRandom[] = {
    {"fat12", 3u << 20, FAT_FM_ANY, false, 12},
    {"fat16", 24u << 20, FAT_FM_ANY, false, 16},
    {"fat32", 40u << 20, FAT_FM_FAT32, false, 32},
    {"exfat", 12u << 20, FAT_FM_EXFAT, true, 64},
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const RandomCase& c, std::ostream* os) {
    *os << c.name;
}

class FatRandomTest : public ::testing::TestWithParam<RandomCase> {};

TEST_P(FatRandomTest, ModelMatchesAndFsckIsClean) {
    const RandomCase& c = GetParam();
    // Checked before the run, so a missing tool only skips the final fsck step instead of failing
    // the test.
    const bool fsck = have_tool(c.exfat ? "fsck.exfat" : "fsck.vfat");
    TestImage img(std::string(c.name) + ".img", c.bytes);
    uint8_t work[512];
    FatMkfsParam p{};
    p.fmt = c.fmt;
    ASSERT_EQ(fat_mkfs("0:", &p, work, 512), FR_OK);
    ASSERT_EQ(img.mount(0), FR_OK);
    std::mt19937 rng(c.seed);
    // rnd(n) gives 0 to n-1, and 0 when n is 0, so the size-based ranges used below never take a
    // modulo by zero.
    auto rnd = [&](uint32_t n) { return n ? (uint32_t)(rng() % n) : 0u; };
    Model m;
    // The root is a selectable parent for new files and folders. The rmdir branch skips it because
    // its key is empty.
    m.dirs[""] = "";
    const char* stems[] = {"file",  "File",  "a",     "longer file name", "Report 2024",
                           "x.y.z", "data_", "MiXeD", "same prefix name"};
    const char* exts[] = {"", ".txt", ".TXT", ".bin", ".jpeg", ".c"};
    auto pick_dir = [&]() {
        auto it = m.dirs.begin();
        std::advance(it, rnd((uint32_t)m.dirs.size()));
        return it;
    };
    // Builds names that often collide and differ in case. For example, stem "File", number 7 and
    // ".TXT" give "File7.TXT", which clashes with "file7.txt".
    auto new_name = [&]() {
        return std::string(stems[rnd(9)]) + (rnd(2) ? std::to_string(rnd(30)) : "") + exts[rnd(6)];
    };
    auto verify_file = [&](const std::string& disp, const std::vector<uint8_t>& want) {
        std::vector<uint8_t> got;
        ASSERT_EQ(read_file("0:/" + disp, &got), FR_OK) << disp;
        ASSERT_EQ(got.size(), want.size()) << disp;
        ASSERT_TRUE(got == want) << disp;
    };
    const int steps = 4000;
    // op picks a branch by range: under 25 create, 45 overwrite, 55 truncate, 65 partial read, 73
    // unlink, 80 mkdir, 85 rmdir, 92 rename, and the rest verify. When a branch's guard fails,
    // such as a create with 60 files already present, control falls through to the next branch
    // whose range and guard both fit.
    for(int step = 0; step < steps; step++) {
        uint32_t op = rnd(100);
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
        if(op < 25 && m.files.size() < 60) { // create a file
            auto d = pick_dir();
            std::string disp = (d->second.empty() ? "" : d->second + "/") + new_name();
            std::string key = lower(disp);
            // A name that is already a folder is skipped rather than written.
            if(m.dirs.count(key)) continue;
            // One file in three can be up to 69999 bytes and the rest are under 3000, so both
            // small and multi-cluster files occur.
            auto data = pattern(rnd(3) == 0 ? rnd(70000) : rnd(3000), rng());
            FatResult r = write_file("0:/" + disp, data);
            ASSERT_EQ(r, FR_OK) << disp;
            // Rewriting an existing file under a case variant of its name keeps its first display
            // name in the model.
            if(m.files.count(key)) disp = m.files[key].first;
            m.files[key] = {disp, data};
        } else if(op < 45 && !m.files.empty()) { // overwrite / extend at a position
            auto it = m.files.begin();
            std::advance(it, rnd((uint32_t)m.files.size()));
            auto& data = it->second.second;
            // pos may lie up to 4999 bytes past the end. The model then zero-fills the gap, so the
            // library must read that gap back as zeros.
            uint64_t pos = rnd((uint32_t)data.size() + 5000);
            auto chunk = pattern(rnd(3) ? rnd(2000) : rnd(40000), rng());
            FatFile f;
            ASSERT_EQ(fat_open(&f, ("0:/" + it->second.first).c_str(), FAT_READ | FAT_WRITE), FR_OK);
            ASSERT_EQ(fat_lseek(&f, pos), FR_OK);
            ASSERT_EQ(fat_tell(&f), pos);
            uint32_t bw;
            ASSERT_EQ(fat_write(&f, chunk.data(), (uint32_t)chunk.size(), &bw), FR_OK);
            ASSERT_EQ(bw, chunk.size());
            ASSERT_EQ(fat_close(&f), FR_OK);
            if(data.size() < pos + chunk.size()) data.resize(pos + chunk.size(), 0);
            std::copy(chunk.begin(), chunk.end(), data.begin() + (long)pos);
        } else if(op < 55 && !m.files.empty()) { // truncate
            auto it = m.files.begin();
            std::advance(it, rnd((uint32_t)m.files.size()));
            auto& data = it->second.second;
            // pos runs from 0 to the size inclusive, so truncating exactly at the end is one of
            // the cases.
            uint64_t pos = rnd((uint32_t)data.size() + 1);
            FatFile f;
            ASSERT_EQ(fat_open(&f, ("0:/" + it->second.first).c_str(), FAT_WRITE), FR_OK);
            ASSERT_EQ(fat_lseek(&f, pos), FR_OK);
            ASSERT_EQ(fat_truncate(&f), FR_OK);
            ASSERT_EQ(fat_close(&f), FR_OK);
            data.resize(pos);
        } else if(op < 65 && !m.files.empty()) { // partial read
            auto it = m.files.begin();
            std::advance(it, rnd((uint32_t)m.files.size()));
            auto& data = it->second.second;
            uint64_t pos = rnd((uint32_t)data.size() + 1);
            uint32_t len = rnd(20000);
            FatFile f;
            ASSERT_EQ(fat_open(&f, ("0:/" + it->second.first).c_str(), FAT_READ), FR_OK);
            ASSERT_EQ(fat_lseek(&f, pos), FR_OK);
            std::vector<uint8_t> buf(len);
            uint32_t br;
            ASSERT_EQ(fat_read(&f, buf.data(), len, &br), FR_OK);
            // A read from pos returns at most the bytes left: size 100, pos 90 and len 50 expect
            // 10, and pos equal to the size expects 0.
            uint64_t expect = std::min<uint64_t>(len, data.size() - pos);
            ASSERT_EQ(br, expect);
            ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + br, data.begin() + (long)pos));
            ASSERT_EQ(fat_close(&f), FR_OK);
        } else if(op < 73 && !m.files.empty()) { // unlink
            auto it = m.files.begin();
            std::advance(it, rnd((uint32_t)m.files.size()));
            ASSERT_EQ(fat_unlink(("0:/" + it->second.first).c_str()), FR_OK);
            m.files.erase(it);
        } else if(op < 80 && m.dirs.size() < 12) { // mkdir
            auto d = pick_dir();
            // Each parent has only 20 possible folder names, so repeats are frequent. A name
            // matching an existing folder or file key must give FR_EXIST and leaves the model
            // unchanged.
            std::string disp = (d->second.empty() ? "" : d->second + "/") + "Dir " + std::to_string(rnd(20));
            std::string key = lower(disp);
            FatResult r = fat_mkdir(("0:/" + disp).c_str());
            if(m.dirs.count(key) || m.files.count(key)) {
                ASSERT_EQ(r, FR_EXIST);
            } else {
                ASSERT_EQ(r, FR_OK);
                m.dirs[key] = disp;
            }
        } else if(op < 85 && m.dirs.size() > 1) { // rmdir
            auto d = pick_dir();
            // The root is never removed.
            if(d->first.empty()) continue;
            bool empty = true;
            // rfind(prefix, 0) == 0 tests whether a key starts with the prefix. Any file or folder
            // under d makes d non-empty, and removing it must then be refused with FR_DENIED.
            for(auto& f : m.files)
                if(f.first.rfind(d->first + "/", 0) == 0) empty = false;
            for(auto& x : m.dirs)
                if(x.first.rfind(d->first + "/", 0) == 0) empty = false;
            FatResult r = fat_unlink(("0:/" + d->second).c_str());
            ASSERT_EQ(r, empty ? FR_OK : FR_DENIED);
            if(empty) m.dirs.erase(d);
        } else if(op < 92 && !m.files.empty()) { // rename a file into some directory
            auto it = m.files.begin();
            std::advance(it, rnd((uint32_t)m.files.size()));
            auto d = pick_dir();
            std::string disp = (d->second.empty() ? "" : d->second + "/") + new_name();
            std::string key = lower(disp);
            FatResult r = fat_rename(("0:/" + it->second.first).c_str(), ("0:/" + disp).c_str());
            // An equal key means a rename to a case variant of the file's own name. It must
            // succeed, and only the display path changes.
            if(key == it->first) {
                ASSERT_EQ(r, FR_OK);
                it->second.first = disp;
            } else if(m.files.count(key) || m.dirs.count(key)) {
                ASSERT_EQ(r, FR_EXIST);
            } else {
                ASSERT_EQ(r, FR_OK);
                // The data is copied before erase, because erase invalidates it and the vector it
                // refers to.
                auto data = it->second.second;
                m.files.erase(it);
                m.files[key] = {disp, data};
            }
        } else { // verify everything
            for(auto& f : m.files) {
                verify_file(f.second.first, f.second.second);
                if(HasFatalFailure()) return;
            }
            for(auto& d : m.dirs) {
                auto names = list_dir("0:/" + d.second);
                size_t expect = 0;
                for(auto& f : m.files) {
                    auto slash = f.first.rfind('/');
                    std::string parent = slash == std::string::npos ? "" : f.first.substr(0, slash);
                    if(parent == d.first) expect++;
                }
                for(auto& x : m.dirs) {
                    if(x.first.empty()) continue;
                    auto slash = x.first.rfind('/');
                    std::string parent = slash == std::string::npos ? "" : x.first.substr(0, slash);
                    if(parent == d.first) expect++;
                }
                ASSERT_EQ(names.size(), expect) << "dir " << d.second;
            }
        }
        // An ASSERT inside a lambda returns only from the lambda. Fatal failures are therefore
        // checked here, and after each verify_file call, to stop the test.
        if(HasFatalFailure()) return;
    }
    for(auto& f : m.files) {
        verify_file(f.second.first, f.second.second);
        if(HasFatalFailure()) return;
    }
    printf("random %s: %zu files, %zu dirs at the end\n", c.name, m.files.size(), m.dirs.size());
    // Unmounted before fsck reads the image file.
    img.unmount_all();
    if(fsck) {
        EXPECT_EQ(fsck_image(img.path, c.exfat), "");
    } else {
        printf("fsck tool missing (install dosfstools/exfatprogs): fsck step not run\n");
    }
    // fsck ran with -n, so the image is mounted again and every file is checked once more.
    ASSERT_EQ(img.mount(0), FR_OK);
    for(auto& f : m.files) {
        verify_file(f.second.first, f.second.second);
        if(HasFatalFailure()) return;
    }
}

// Tests are named after each case's name field.
INSTANTIATE_TEST_SUITE_P(Random, FatRandomTest, ::testing::ValuesIn(kRandom),
                         [](const ::testing::TestParamInfo<RandomCase>& i) { return std::string(i.param.name); });

} // namespace
