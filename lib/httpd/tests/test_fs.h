#pragma once

// The file-system interface over the host's files, for serving a test folder.

#include <httpd/httpd.h>

namespace httpd_test {

const HttpdFs* fs_posix();

} // namespace httpd_test
