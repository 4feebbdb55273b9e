// Power cut at any disk write: a fixed workload of creates, appends, overwrites, truncates,
// deletes, renames and folder changes runs on a disk that stops at its N-th write (that write and
// every later one fail). After each cut the image must pass the real fsck with nothing worse than
// lost clusters, and every file closed before the cut must read back unchanged; the operation
// that was running may show its old state or its new one (and a rename both names).
//
// FAT_CRASH_CUTS=N runs N cut points per file-system type (default 300), FAT_CRASH_CUTS=all
// every write of the workload.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <unordered_map>

#include "fat_test_util.h"

using namespace fattest;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- a disk image held as an unchanging base plus the sectors written since, which can stop
// taking writes at a chosen one.
struct CutDisk {
    const Bytes* base = nullptr;
    std::unordered_map<uint64_t, std::array<uint8_t, 512>> written;
    uint64_t writes = 0;
    uint64_t cut_at = UINT64_MAX; // this write and all later ones fail
    bool read_only = false;
};

FatDiskStatus cut_status(void* c, uint8_t) {
    return static_cast<CutDisk*>(c)->read_only ? FAT_STA_PROTECT : 0;
}
FatDiskResult cut_read(void* c, uint8_t, uint8_t* buf, uint64_t sector, uint32_t count) {
    auto* d = static_cast<CutDisk*>(c);
    if((sector + count) * 512 > d->base->size()) return FAT_RES_ERROR;
    for(uint32_t i = 0; i < count; i++) {
        auto it = d->written.find(sector + i);
        memcpy(buf + 512 * i, it != d->written.end() ? it->second.data() : d->base->data() + (sector + i) * 512, 512);
    }
    return FAT_RES_OK;
}
FatDiskResult cut_write(void* c, uint8_t, const uint8_t* buf, uint64_t sector, uint32_t count) {
    auto* d = static_cast<CutDisk*>(c);
    if(d->read_only) return FAT_RES_WRPRT;
    if((sector + count) * 512 > d->base->size()) return FAT_RES_ERROR;
    if(++d->writes >= d->cut_at) return FAT_RES_ERROR;
    for(uint32_t i = 0; i < count; i++) memcpy(d->written[sector + i].data(), buf + 512 * i, 512);
    return FAT_RES_OK;
}
FatDiskResult cut_ioctl(void* c, uint8_t, uint8_t cmd, void* buf) {
    auto* d = static_cast<CutDisk*>(c);
    switch(cmd) {
    case FAT_CTRL_SYNC: return FAT_RES_OK;
    case FAT_GET_SECTOR_COUNT: *(uint64_t*)buf = d->base->size() / 512; return FAT_RES_OK;
    case FAT_GET_SECTOR_SIZE: *(uint16_t*)buf = 512; return FAT_RES_OK;
    default: return FAT_RES_PARERR;
    }
}
const FatDiskOps kCutOps = {cut_status, cut_status, cut_read, cut_write, cut_ioctl};

// ---- the workload and its model
struct Tree {
    std::map<std::string, Bytes> files; // "/dir/name" -> content
    std::set<std::string> dirs;         // "/dir" (the root is not listed)
    bool operator==(const Tree& o) const { return files == o.files && dirs == o.dirs; }
};

enum class Kind { Create, Replace, Append, Overwrite, Truncate, Delete, Rename, Mkdir, Rmdir, RenameDir };
const char* kKindNames[] = {"create", "replace", "append", "overwrite", "truncate",
                            "delete", "rename",  "mkdir",  "rmdir",     "rename-dir"};

struct Op {
    Kind kind;
    std::string a, b; // path, and the new path of a rename
    Bytes data;       // written bytes
    uint64_t pos = 0; // overwrite offset or truncate length
    uint32_t chunk = 0;
};

std::string parent_of(const std::string& p) {
    return p.substr(0, p.rfind('/'));
}
bool under(const std::string& p, const std::string& dir) {
    return p.size() > dir.size() && !p.compare(0, dir.size(), dir) && p[dir.size()] == '/';
}

Tree apply(const Tree& t, const Op& op) {
    Tree n = t;
    switch(op.kind) {
    case Kind::Create:
    case Kind::Replace: n.files[op.a] = op.data; break;
    case Kind::Append: n.files[op.a].insert(n.files[op.a].end(), op.data.begin(), op.data.end()); break;
    case Kind::Overwrite: {
        Bytes& f = n.files[op.a];
        if(f.size() < op.pos + op.data.size()) f.resize(op.pos + op.data.size());
        std::copy(op.data.begin(), op.data.end(), f.begin() + (long)op.pos);
        break;
    }
    case Kind::Truncate: n.files[op.a].resize(op.pos); break;
    case Kind::Delete: n.files.erase(op.a); break;
    case Kind::Rename:
        n.files[op.b] = n.files[op.a];
        n.files.erase(op.a);
        break;
    case Kind::Mkdir: n.dirs.insert(op.a); break;
    case Kind::Rmdir: n.dirs.erase(op.a); break;
    case Kind::RenameDir: {
        Tree m;
        auto move = [&](const std::string& p) {
            return p == op.a ? op.b : under(p, op.a) ? op.b + p.substr(op.a.size()) : p;
        };
        for(auto& d : n.dirs) m.dirs.insert(move(d));
        for(auto& f : n.files) m.files[move(f.first)] = f.second;
        n = m;
        break;
    }
    }
    return n;
}

// A fixed, seeded list of operations valid on the model as it goes.
std::vector<Op> make_workload(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    auto rnd = [&](uint64_t n) { return n ? rng() % n : 0; };
    const char* names[] = {"notes.txt",
                           "DATA.BIN",
                           "A long file name for the log.bin",
                           "photo 0001.jpeg",
                           "x",
                           "Mixed Case.Txt",
                           "settings.json",
                           "report-2026.csv",
                           "a.b.c",
                           "SAME PREFIX 1.dat",
                           "same prefix 2.dat"};
    const char* dir_names[] = {"docs", "Media Files", "deep", "TMP", "archive 2026"};
    Tree t;
    std::vector<Op> ops;
    auto size = [&]() -> uint64_t {
        switch(rnd(5)) {
        case 0: return rnd(700);
        case 1: return 4096 + rnd(3) * 512 - 512;
        case 2: return 1000 + rnd(30000);
        default: return 20000 + rnd(180000);
        }
    };
    auto pick = [&](const auto& container) {
        auto it = container.begin();
        std::advance(it, (long)rnd(container.size()));
        return *it;
    };
    auto all_dirs = [&]() {
        std::vector<std::string> v{""};
        v.insert(v.end(), t.dirs.begin(), t.dirs.end());
        return v;
    };
    auto free_name = [&](const std::string& dir, bool folder) -> std::string {
        for(int tries = 0; tries < 20; tries++) {
            std::string p = dir + "/" + (folder ? dir_names[rnd(5)] : names[rnd(11)]);
            if(!t.files.count(p) && !t.dirs.count(p)) return p;
        }
        return "";
    };
    while((int)ops.size() < count) {
        Op op;
        op.kind = (Kind)rnd(10);
        op.chunk = rnd(3) == 0 ? 512 : rnd(2) ? 4096 : 65536;
        std::vector<std::string> files;
        for(auto& f : t.files) files.push_back(f.first);
        if(t.files.size() < 4 && rnd(2)) op.kind = Kind::Create;
        switch(op.kind) {
        case Kind::Create:
            op.a = free_name(pick(all_dirs()), false);
            op.data = pattern(size(), rng());
            break;
        case Kind::Replace:
        case Kind::Append:
        case Kind::Overwrite:
        case Kind::Truncate:
        case Kind::Delete:
        case Kind::Rename:
            if(files.empty()) continue;
            op.a = pick(files);
            if(op.kind == Kind::Replace) op.data = pattern(size(), rng());
            if(op.kind == Kind::Append) op.data = pattern(1 + rnd(60000), rng());
            if(op.kind == Kind::Overwrite) {
                op.pos = rnd(t.files[op.a].size() + 1);
                op.data = pattern(1 + rnd(20000), rng());
            }
            if(op.kind == Kind::Truncate) {
                if(t.files[op.a].empty()) continue;
                op.pos = rnd(t.files[op.a].size());
            }
            if(op.kind == Kind::Rename) op.b = free_name(pick(all_dirs()), false);
            break;
        case Kind::Mkdir: {
            std::string dir = pick(all_dirs());
            if(std::count(dir.begin(), dir.end(), '/') >= 2) continue;
            op.a = free_name(dir, true);
            break;
        }
        case Kind::Rmdir: {
            std::vector<std::string> empty;
            for(auto& d : t.dirs) {
                bool used = false;
                for(auto& f : t.files) used |= under(f.first, d);
                for(auto& e : t.dirs) used |= under(e, d);
                if(!used) empty.push_back(d);
            }
            if(empty.empty()) continue;
            op.a = pick(empty);
            break;
        }
        case Kind::RenameDir: {
            if(t.dirs.empty()) continue;
            op.a = pick(t.dirs);
            std::string to = rnd(2) ? parent_of(op.a) : pick(all_dirs());
            if(to == op.a || under(to, op.a)) continue;
            op.b = free_name(to, true);
            break;
        }
        }
        if(op.a.empty() || ((op.kind == Kind::Rename || op.kind == Kind::RenameDir) && op.b.empty())) continue;
        t = apply(t, op);
        ops.push_back(op);
    }
    return ops;
}

FatResult write_all(FatFile* f, const Op& op) {
    for(size_t done = 0; done < op.data.size();) {
        uint32_t n = (uint32_t)std::min<size_t>(op.chunk, op.data.size() - done), bw = 0;
        FatResult r = fat_write(f, op.data.data() + done, n, &bw);
        if(r != FR_OK) return r;
        if(bw != n) return FR_DENIED;
        done += n;
    }
    return FR_OK;
}

FatResult run_op(const Op& op) {
    std::string a = "0:" + op.a, b = "0:" + op.b;
    FatFile f;
    FatResult r;
    auto with_file = [&](uint8_t mode, auto body) {
        if((r = fat_open(&f, a.c_str(), mode)) != FR_OK) return r;
        if((r = body()) != FR_OK) return r;
        return fat_close(&f);
    };
    switch(op.kind) {
    case Kind::Create: return with_file(FAT_WRITE | FAT_CREATE_NEW, [&] { return write_all(&f, op); });
    case Kind::Replace: return with_file(FAT_WRITE | FAT_CREATE_ALWAYS, [&] { return write_all(&f, op); });
    case Kind::Append: return with_file(FAT_WRITE | FAT_OPEN_APPEND, [&] { return write_all(&f, op); });
    case Kind::Overwrite:
        return with_file(FAT_READ | FAT_WRITE,
                         [&] { return (r = fat_lseek(&f, op.pos)) != FR_OK ? r : write_all(&f, op); });
    case Kind::Truncate:
        return with_file(FAT_WRITE, [&] { return (r = fat_lseek(&f, op.pos)) != FR_OK ? r : fat_truncate(&f); });
    case Kind::Delete:
    case Kind::Rmdir: return fat_unlink(a.c_str());
    case Kind::Rename:
    case Kind::RenameDir: return fat_rename(a.c_str(), b.c_str());
    case Kind::Mkdir: return fat_mkdir(a.c_str());
    }
    return FR_INT_ERR;
}

// Reads the whole tree back; false with a reason when something cannot be read.
bool read_tree(const std::string& dir, Tree* t, std::string* why) {
    FatDir d;
    FatResult r = fat_opendir(&d, ("0:" + (dir.empty() ? "/" : dir)).c_str());
    if(r != FR_OK) return *why = "opendir " + dir + ": " + std::to_string(r), false;
    FatFileInfo fi;
    std::vector<std::string> subdirs;
    while((r = fat_readdir(&d, &fi)) == FR_OK && fi.fname[0]) {
        std::string p = dir + "/" + fi.fname;
        if(fi.fattrib & FAT_AM_DIR) {
            t->dirs.insert(p);
            subdirs.push_back(p);
        } else {
            Bytes content;
            FatResult rr = read_file("0:" + p, &content);
            if(rr != FR_OK) return *why = "read " + p + ": " + std::to_string(rr), false;
            t->files[p] = content;
        }
    }
    fat_closedir(&d);
    if(r != FR_OK) return *why = "readdir " + dir + ": " + std::to_string(r), false;
    for(auto& s : subdirs)
        if(!read_tree(s, t, why)) return false;
    return true;
}

// The states a cut inside op may leave: before, after, and the op's own in-between states.
bool state_allowed(const Tree& before, const Op& op, const Tree& got, bool* both_names) {
    *both_names = false;
    Tree after = apply(before, op);
    if(got == before || got == after) return true;
    Tree t = before;
    switch(op.kind) {
    case Kind::Create:
    case Kind::Replace: // the entry made or cut to empty, data not yet committed
        t.files[op.a].clear();
        return got == t;
    case Kind::Overwrite: { // size old or new; each byte old or new
        t.files.erase(op.a);
        Tree g = got;
        auto it = g.files.find(op.a);
        if(it == g.files.end()) return false;
        Bytes file = it->second;
        g.files.erase(it);
        if(!(g == t)) return false;
        const Bytes& o = before.files.at(op.a);
        const Bytes& n = after.files.at(op.a);
        if(file.size() != o.size() && file.size() != n.size()) return false;
        for(size_t i = 0; i < file.size(); i++)
            if(!((i < o.size() && file[i] == o[i]) || (i < n.size() && file[i] == n[i]))) return false;
        return true;
    }
    case Kind::Rename:
    case Kind::RenameDir: { // the new name written, the old not yet removed
        for(auto& d : after.dirs) t.dirs.insert(d);
        for(auto& f : after.files) t.files.insert(f);
        *both_names = got == t;
        return *both_names;
    }
    default: return false;
    }
}

// ---- fsck's verdicts: what is left after dropping the lines that describe lost clusters (allocated
// clusters that nothing uses), the one kind of damage a cut may leave. "" = acceptable.
//  - fsck.fat: "Reclaimed N unused cluster(s)", the FSInfo free count behind ("Free cluster summary
//    wrong"), the two FAT copies differing when the cut fell between them ("FATs differ but appear
//    to be intact. Using first FAT."), and a chain longer than its file's size (clusters added by
//    an append whose new size was not written yet): "File size is N bytes, cluster chain length
//    is > M bytes. Truncating file to N bytes." - the file keeps its size and content.
//  - fsck.exfat: reports nothing for clusters marked in the bitmap that nothing uses; only "clean".
// A rename cut between writing the new entry and removing the old one leaves two entries on one
// chain (both_names): fsck.fat reports the pair as sharing clusters, fsck.exfat the second as
// using clusters "already allocated for the other file", and both would cut the second to 0
// bytes, which is what repairing that state means; accepted only in that state.
std::string fsck_verdict(const std::string& image, bool exfat, bool both_names, std::string* raw) {
    CmdResult r = run_cmd(tool(exfat ? "fsck.exfat" : "fsck.vfat") + " -n " + image);
    *raw = r.out;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for(std::string l; std::getline(in, l);)
        if(!l.empty()) lines.push_back(l);
    auto starts = [](const std::string& l, const char* p) { return l.rfind(p, 0) == 0; };
    auto has = [](const std::string& l, const char* p) { return l.find(p) != std::string::npos; };
    std::string bad;
    for(size_t i = 0; i < lines.size(); i++) {
        const std::string& l = lines[i];
        if(exfat) {
            if(starts(l, "exfatprogs version") || has(l, ": clean. directories ")) continue;
            if(both_names && ((starts(l, "ERROR: /") &&
                               has(l, ": cluster is already allocated for the other file. truncated to 0 bytes")) ||
                              has(l, ": corrupted. directories ") || has(l, ": files corrupted 1, files fixed 0")))
                continue;
            bad += l + "\n";
            continue;
        }
        if(starts(l, "fsck.fat ") || has(l, " files, ") ||
           l == "Checking we can access the last sector of the filesystem" || l == "Leaving filesystem unchanged." ||
           (starts(l, "Reclaimed ") && has(l, " unused cluster")) || starts(l, "Free cluster summary wrong") ||
           l == "  Auto-correcting." || l == "FATs differ but appear to be intact." || l == "  Using first FAT.")
            continue;
        unsigned long long size = 0, chain = 0, cut = 0;
        if(both_names && l.size() > 5 && l.compare(l.size() - 5, 5, "  and") == 0 && i + 3 < lines.size() &&
           lines[i + 2] == "  share clusters." && lines[i + 3] == "  Truncating second to 0 bytes.") {
            i += 3;
            if(i + 3 < lines.size() && starts(lines[i + 1], "/") &&
               sscanf(lines[i + 2].c_str(), "  File size is %llu bytes, cluster chain length is 0 bytes.", &size) ==
                   1 &&
               lines[i + 3] == "  Truncating file to 0 bytes.")
                i += 3;
            continue;
        }
        if(starts(l, "/") && i + 2 < lines.size() &&
           sscanf(lines[i + 1].c_str(), "  File size is %llu bytes, cluster chain length is > %llu bytes.", &size,
                  &chain) == 2 &&
           sscanf(lines[i + 2].c_str(), "  Truncating file to %llu bytes.", &cut) == 1 && cut == size &&
           chain >= size) {
            i += 2;
            continue;
        }
        bad += l + "\n";
    }
    return bad;
}

struct FsCase {
    const char* name;
    uint8_t fmt;
    uint32_t au;
    bool exfat;
    uint32_t seed;
};
const FsCase kCases[] = {
    {"fat32", FAT_FM_FAT32, 512, false, 7},
    {"exfat", FAT_FM_EXFAT, 4096, true, 9},
};
void PrintTo(const FsCase& c, std::ostream* os) {
    *os << c.name;
}

class FatCrashTest : public ::testing::TestWithParam<FsCase> {};

TEST_P(FatCrashTest, CutAtAnyWriteLeavesOnlyLostClusters) {
    const FsCase& c = GetParam();
    if(!have_tool(c.exfat ? "fsck.exfat" : "fsck.vfat")) GTEST_SKIP() << "fsck missing (dosfstools, exfatprogs)";
    constexpr uint64_t kBytes = 64ull << 20;
    // The formatted base image, and the same bytes in a file for fsck.
    Bytes base;
    {
        MemDisk md;
        md.data.assign(kBytes, 0);
        FatDiskDriver drv = mem_driver(&md);
        fat_disk_register(0, &drv);
        uint8_t work[512];
        FatMkfsParam p{};
        p.fmt = c.fmt;
        p.au_size = c.au;
        ASSERT_EQ(fat_mkfs("0:", &p, work, sizeof(work)), FR_OK);
        fat_disk_register(0, nullptr);
        base.swap(md.data);
    }
    std::string dir = make_temp_dir();
    std::string image = dir + "/cut.img";
    int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)kBytes), 0);
    static const uint8_t zero[512] = {};
    for(uint64_t s = 0; s < kBytes / 512; s++) {
        if(!memcmp(&base[s * 512], zero, 512)) continue;
        ASSERT_EQ(pwrite(fd, &base[s * 512], 512, (off_t)(s * 512)), 512);
    }

    const std::vector<Op> ops = make_workload(c.seed, 70);
    std::vector<Tree> states{Tree{}}; // states[k]: the tree before op k
    for(auto& op : ops) states.push_back(apply(states.back(), op));

    CutDisk disk;
    disk.base = &base;
    FatDiskDriver drv{&kCutOps, &disk};
    FatVolume vol;
    // Runs the workload until the disk stops; returns the op that was running (ops.size() if none).
    auto run = [&](uint64_t cut_at) -> size_t {
        disk.written.clear();
        disk.writes = 0;
        disk.cut_at = cut_at;
        disk.read_only = false;
        fat_disk_register(0, &drv);
        EXPECT_EQ(fat_mount(&vol, "0:", 1), FR_OK);
        size_t k = 0;
        for(; k < ops.size(); k++) {
            FatResult r = run_op(ops[k]);
            if(r != FR_OK) {
                EXPECT_GE(disk.writes, disk.cut_at) << "op " << k << " (" << kKindNames[(int)ops[k].kind] << " "
                                                    << ops[k].a << ") failed with " << r << " before the cut";
                break;
            }
        }
        fat_mount(nullptr, "0:", 0);
        return k;
    };
    // The uncut run gives the number of writes and must end in the model's final state.
    ASSERT_EQ(run(UINT64_MAX), ops.size());
    const uint64_t total = disk.writes;
    {
        disk.read_only = true;
        ASSERT_EQ(fat_mount(&vol, "0:", 1), FR_OK);
        Tree got;
        std::string why;
        ASSERT_TRUE(read_tree("", &got, &why)) << why;
        EXPECT_TRUE(got == states.back());
        fat_mount(nullptr, "0:", 0);
    }

    const char* env = getenv("FAT_CRASH_CUTS");
    uint64_t cuts = env ? (std::string(env) == "all" ? total : strtoull(env, nullptr, 10)) : 300;
    cuts = std::min(cuts, total);
    int failures = 0, reported = 0, both_seen = 0;
    for(uint64_t i = 0; i < cuts; i++) {
        const uint64_t cut = 1 + i * total / cuts;
        const size_t k = run(cut);
        ASSERT_LT(k, ops.size()) << "the cut at write " << cut << " was not seen";
        const Op& op = ops[k];
        // What the card holds now.
        for(auto& w : disk.written) ASSERT_EQ(pwrite(fd, w.second.data(), 512, (off_t)(w.first * 512)), 512);
        disk.read_only = true;
        fat_disk_register(0, &drv);
        Tree got;
        std::string why, raw;
        bool readable = fat_mount(&vol, "0:", 1) == FR_OK && read_tree("", &got, &why);
        fat_mount(nullptr, "0:", 0);
        bool both = false;
        bool state_ok = readable && state_allowed(states[k], op, got, &both);
        std::string bad = fsck_verdict(image, c.exfat, both, &raw);
        both_seen += both;
        for(auto& w : disk.written) ASSERT_EQ(pwrite(fd, &base[w.first * 512], 512, (off_t)(w.first * 512)), 512);
        if(state_ok && bad.empty()) continue;
        failures++;
        if(reported++ < 8) {
            std::ostringstream msg;
            msg << "cut at write " << cut << "/" << total << " inside op " << k << " " << kKindNames[(int)op.kind]
                << " " << op.a << (op.b.empty() ? "" : " -> " + op.b) << "\n";
            if(!readable) {
                msg << "  unreadable: " << why << "\n";
            } else if(!state_ok) {
                msg << "  state differs:";
                for(auto& f : got.files)
                    if(!states[k].files.count(f.first) || states[k].files.at(f.first) != f.second)
                        msg << " [" << f.first << " " << f.second.size() << "]";
                for(auto& f : states[k].files)
                    if(!got.files.count(f.first)) msg << " [missing " << f.first << "]";
                msg << "\n";
            }
            if(!bad.empty()) msg << "  fsck:\n" << raw;
            ADD_FAILURE() << msg.str();
        }
    }
    close(fd);
    fat_disk_register(0, nullptr);
    run_cmd("rm -rf " + dir);
    printf("[ crash cuts ] %s: %llu cut points over %llu writes, %d failed, %d left both names of a rename\n", c.name,
           (unsigned long long)cuts, (unsigned long long)total, failures, both_seen);
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Types, FatCrashTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FsCase>& i) { return std::string(i.param.name); });

} // namespace
