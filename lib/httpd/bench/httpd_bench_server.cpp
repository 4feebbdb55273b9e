// The test server of the peer tests as a program of its own, for load generators: prints the
// loopback port that leads to it and the folder it serves under /files, then serves until killed.

#include "test_server.h"

#include <unistd.h>

#include <cstdio>

int main() {
    httpd_test::TestServer& server = httpd_test::test_server();
    printf("port %d root %s\n", server.host_port, server.root.c_str());
    fflush(stdout);
    for(;;) pause();
}
