#pragma once

#include <string>

namespace core {

// The directory that holds the running program, or empty text when the
// system does not say.
std::string executable_dir();

// True when the process runs with administrator rights: shell32 IsUserAnAdmin
// on Windows, the real user id 0 elsewhere (an effective-only root is not one).
bool is_admin();

}  // namespace core
