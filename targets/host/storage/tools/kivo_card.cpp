// kivo-card: prepares and inspects the simulator's SD card image (<state>/sd.img) with the
// firmware's own storage service, back end and FAT library.
//
//   kivo-card [--state DIR] [--sectors N] layout            partitions and formats the card
//   kivo-card [--state DIR] assets [BUILT-ASSETS-DIR]       puts the built assets on the card anew
//   kivo-card [--state DIR] put HOSTPATH /ext/PATH          copies a file or folder onto the card
//   kivo-card [--state DIR] get /ext/PATH HOSTPATH          copies a file off the card
//   kivo-card [--state DIR] ls [/ext/PATH]                  lists a folder (recursively with -r)
//   kivo-card [--state DIR] info                            shows both partitions
//
// Names on the card are code-page-437 text (the storage service's form); names on the host and
// on the command line are UTF-8. The tool converts between the two and refuses a name with a
// character that code page 437 cannot hold.

#include <storage_card.h>
#include <storage_host.h>

#include <toolbox/dir_walk.h>

#include <core/record.h>

#include <fat/fat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kDefaultSectors = 7744512; // the simulator's default card

struct Job {
    std::vector<std::string> args;
    bool recursive = false;
    int status = 0;
};

// UTF-8 -> code page 437. False (with a message) when the text is not UTF-8 or holds a
// character the card's names cannot.
bool card_name(const std::string& utf8, std::string* out) {
    out->clear();
    for(size_t i = 0; i < utf8.size();) {
        const auto lead = uint8_t(utf8[i]);
        const size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        uint32_t code = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = len && i + len <= utf8.size();
        for(size_t k = 1; valid && k < len; k++) {
            const auto next = uint8_t(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        if(!valid) {
            std::fprintf(stderr, "%s: not a UTF-8 name\n", utf8.c_str());
            return false;
        }
        const uint8_t c = code < 0x80 ? uint8_t(code) : code <= 0xFFFF ? fat_unicode_to_cp437(uint16_t(code)) : 0;
        if(code && !c) {
            std::fprintf(stderr, "%s: \"%s\" (U+%04X) cannot be stored in a card name (code page 437)\n", utf8.c_str(),
                         utf8.substr(i, len).c_str(), unsigned(code));
            return false;
        }
        out->push_back(char(c));
        i += len;
    }
    return true;
}

// Code page 437 -> UTF-8, for printing card names.
std::string host_name(const char* card) {
    std::string out;
    for(const char* p = card; *p; p++) {
        const uint16_t u = fat_cp437_to_unicode(uint8_t(*p));
        if(u < 0x80) {
            out.push_back(char(u));
        } else if(u < 0x800) {
            out.push_back(char(0xC0 | u >> 6));
            out.push_back(char(0x80 | (u & 0x3F)));
        } else {
            out.push_back(char(0xE0 | u >> 12));
            out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(char(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

int usage() {
    std::fprintf(stderr, "usage: kivo-card [--state DIR] [--sectors N] layout\n"
                         "       kivo-card [--state DIR] assets [BUILT-ASSETS-DIR]\n"
                         "       kivo-card [--state DIR] put HOSTPATH /ext/PATH\n"
                         "       kivo-card [--state DIR] get /ext/PATH HOSTPATH\n"
                         "       kivo-card [--state DIR] ls [-r] [/ext/PATH]\n"
                         "       kivo-card [--state DIR] info\n");
    return 2;
}

bool put_file(Storage* storage, const fs::path& host, const std::string& card) {
    std::ifstream in(host, std::ios::binary);
    if(!in) {
        std::fprintf(stderr, "cannot read %s\n", host.c_str());
        return false;
    }
    std::string name;
    if(!card_name(card, &name)) return false;
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, name.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS);
    std::vector<char> buffer(1 << 16);
    while(ok && in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        const size_t got = size_t(in.gcount());
        if(got && storage_file_write(file, buffer.data(), got) != got) ok = false;
    }
    if(!ok) std::fprintf(stderr, "%s: %s\n", card.c_str(), storage_file_get_error_desc(file));
    storage_file_free(file);
    return ok;
}

bool make_dir(Storage* storage, const std::string& card) {
    std::string name;
    if(!card_name(card, &name)) return false;
    if(storage_simply_mkdir(storage, name.c_str())) return true;
    std::fprintf(stderr, "cannot create %s\n", card.c_str());
    return false;
}

bool make_parents(Storage* storage, const std::string& card) {
    // Every folder below the partition root, one level at a time.
    for(size_t slash = card.find('/', 5); slash != std::string::npos; slash = card.find('/', slash + 1)) {
        if(!make_dir(storage, card.substr(0, slash))) return false;
    }
    return true;
}

bool put(Storage* storage, const fs::path& host, const std::string& card) {
    if(!make_parents(storage, card)) return false;
    if(!fs::is_directory(host)) return put_file(storage, host, card);
    if(!make_dir(storage, card)) return false;
    for(const auto& entry : fs::recursive_directory_iterator(host)) {
        const std::string target = card + "/" + fs::relative(entry.path(), host).generic_string();
        const bool ok = entry.is_directory() ? make_dir(storage, target) : put_file(storage, entry.path(), target);
        if(!ok) return false;
    }
    return true;
}

bool get(Storage* storage, const std::string& card, const fs::path& host) {
    std::string name;
    if(!card_name(card, &name)) return false;
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, name.c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
    std::ofstream out;
    if(ok) {
        out.open(host, std::ios::binary | std::ios::trunc);
        ok = bool(out);
    }
    std::vector<char> buffer(1 << 16);
    while(ok) {
        const size_t got = storage_file_read(file, buffer.data(), buffer.size());
        if(storage_file_get_error(file) != FSE_OK) ok = false;
        if(got == 0) break;
        out.write(buffer.data(), std::streamsize(got));
    }
    if(!ok) std::fprintf(stderr, "%s: %s\n", card.c_str(), storage_file_get_error_desc(file));
    storage_file_free(file);
    return ok && bool(out);
}

bool list(Storage* storage, const std::string& card, bool recursive) {
    std::string name;
    if(!card_name(card, &name)) return false;
    DirWalk* walk = dir_walk_alloc(storage);
    dir_walk_set_recursive(walk, recursive);
    bool ok = dir_walk_open(walk, name.c_str());
    QuonString* path = quon_string_alloc();
    while(ok) {
        FileInfo info{};
        const DirWalkResult result = dir_walk_read(walk, path, &info);
        if(result == DirWalkLast) break;
        if(result == DirWalkError) {
            ok = false;
            break;
        }
        const std::string shown = host_name(quon_string_get_cstr(path));
        if(file_info_is_dir(&info)) {
            std::printf("[D] %s\n", shown.c_str());
        } else {
            std::printf("[F] %s %llu\n", shown.c_str(), (unsigned long long)info.size);
        }
    }
    if(!ok) std::fprintf(stderr, "%s: %s\n", card.c_str(), storage_error_get_desc(dir_walk_get_error(walk)));
    quon_string_free(path);
    dir_walk_close(walk);
    dir_walk_free(walk);
    return ok;
}

bool info(Storage* storage) {
    bool ok = true;
    for(const char* partition : {"/bkp", "/ext"}) {
        SDInfo sd{};
        const FS_Error error = storage_sd_info(storage, partition, &sd);
        if(error != FSE_OK) {
            std::printf("%s: %s\n", partition, storage_error_get_desc(error));
            ok = false;
            continue;
        }
        std::printf("%s: %s, label \"%s\", %lu KiB total, %lu KiB free, cluster %u sectors\n", partition,
                    sd_api_get_fs_type_text(sd.fs_type), sd.label, (unsigned long)sd.kb_total,
                    (unsigned long)sd.kb_free, unsigned(sd.cluster_size));
    }
    return ok;
}

int32_t run_job(void* context) {
    auto* job = static_cast<Job*>(context);
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    const std::vector<std::string>& a = job->args;
    bool ok = false;
    if(a[0] == "put" && a.size() == 3) {
        // Provisioning may fill the backup partition too; the device keeps it read-only.
        storage_backup_set_readonly(storage, false);
        ok = put(storage, a[1], a[2]);
        storage_backup_set_readonly(storage, true);
    } else if(a[0] == "get" && a.size() == 3) {
        ok = get(storage, a[1], a[2]);
    } else if(a[0] == "ls" && a.size() <= 2) {
        ok = list(storage, a.size() == 2 ? a[1] : "/ext", job->recursive);
    } else if(a[0] == "info" && a.size() == 1) {
        ok = info(storage);
    } else {
        job->status = usage();
        return 0;
    }
    job->status = ok ? 0 : 1;
    // Let go of both volumes so every cached sector is on the image before the process ends.
    storage_backup_set_readonly(storage, false);
    storage_sd_unmount(storage, "/ext");
    storage_sd_unmount(storage, "/bkp");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string state = "./sim-state";
    uint64_t sectors = kDefaultSectors;
    Job job;
    for(int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if(arg == "--state" && i + 1 < argc) {
            state = argv[++i];
        } else if(arg == "--sectors" && i + 1 < argc) {
            sectors = std::strtoull(argv[++i], nullptr, 10);
        } else if(arg == "-r") {
            job.recursive = true;
        } else if(arg == "-h" || arg == "--help") {
            usage();
            return 0;
        } else {
            job.args.push_back(arg);
        }
    }
    if(job.args.empty()) return usage();
    std::error_code error;
    fs::create_directories(state, error);
    const std::string image = state + "/sd.img";

    if(job.args[0] == "layout") {
        if(job.args.size() != 1) return usage();
        storage_host_runtime_init();
        bool ok = storage_card_provision_layout(image.c_str(), sectors);
        // A new card gets this build's assets, as the simulator's --card-layout gives them.
        const char* built = storage_card_default_assets_dir();
        if(ok && built) ok = storage_card_install_assets(image.c_str(), built);
        std::printf("%s: %s\n", image.c_str(), ok ? "layout written" : "failed");
        return ok ? 0 : 1;
    }
    if(job.args[0] == "assets") {
        // Like the layout, straight on the image without the storage service.
        const char* built = job.args.size() == 2 ? job.args[1].c_str() : storage_card_default_assets_dir();
        if(job.args.size() > 2 || !built) return usage();
        if(!fs::exists(image)) {
            std::fprintf(stderr, "no card image at %s (run: kivo-card --state %s layout)\n", image.c_str(),
                         state.c_str());
            return 1;
        }
        storage_host_runtime_init();
        const bool ok = storage_card_install_assets(image.c_str(), built);
        std::printf("%s: %s\n", image.c_str(), ok ? "assets written" : "failed");
        return ok ? 0 : 1;
    }
    if(!fs::exists(image)) {
        std::fprintf(stderr, "no card image at %s (run: kivo-card --state %s layout)\n", image.c_str(), state.c_str());
        return 1;
    }
    storage_host_start(image.c_str(), 0);
    storage_host_run("kivo_card", run_job, &job);
    std::fflush(stdout);
    // The service thread runs for ever; the image is written through on every request.
    std::_Exit(job.status);
}
