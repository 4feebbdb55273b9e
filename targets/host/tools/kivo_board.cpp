// kivo-board: command-line client of the board control interface.
//   kivo-board [--state DIR] <command words...>
// Sends the words as one command line to <DIR>/control.sock, prints the answer and exits 0
// for "OK ..." and 1 for "ERR ..." or when the board cannot be reached. Relative file names of
// "capture" are made absolute against the current folder first.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    std::string state = "./sim-state";
    std::vector<std::string> words;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if(arg == "--state" && i + 1 < argc)
            state = argv[++i];
        else if(arg == "--help" || arg == "-h") {
            std::puts("Usage: kivo-board [--state DIR] <command...>   (kivo-board help lists the commands)");
            return 0;
        } else
            words.push_back(arg);
    }
    if(words.empty()) {
        std::fputs("kivo-board: no command (try: kivo-board help)\n", stderr);
        return 2;
    }
    if(words[0] == "capture" && words.size() >= 3 && words[2][0] != '/') {
        char cwd[PATH_MAX];
        if(getcwd(cwd, sizeof(cwd)) != nullptr) words[2] = std::string(cwd) + "/" + words[2];
    }
    std::string line;
    for(auto& w : words) line += (line.empty() ? "" : " ") + w;
    line += "\n";

    std::string path = state + "/control.sock";
    sockaddr_un address{};
    if(path.size() >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "kivo-board: socket path too long: %s\n", path.c_str());
        return 1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if(fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::fprintf(stderr, "kivo-board: cannot reach %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    if(send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return 1;
    std::string answer;
    char c;
    while(recv(fd, &c, 1, 0) == 1 && c != '\n') answer.push_back(c);
    close(fd);
    std::puts(answer.c_str());
    return answer.rfind("OK", 0) == 0 ? 0 : 1;
}
