// Maps device paths onto the directory named by GAMESCHED_ROOT. Applied once,
// where a path is opened; paths kept in members and logs stay device paths.
#pragma once

#include <string>

namespace platform {

// "/x/y" becomes "<root>/x/y" when a root is set; relative paths and an unset
// root leave the path as it is.
std::string MapPath(const std::string& devicePath);
std::string RootPath();

namespace testing {
// Points the mapping at another root (empty: identity). Tests only.
void SetRoot(const std::string& root);
}  // namespace testing

}  // namespace platform
