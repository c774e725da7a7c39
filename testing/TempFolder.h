// A folder of a test's own under the system's temporary folder, removed with everything in it
// when the holder goes.
#pragma once

#include <string>

namespace zultest {

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "zul-test"); // throws when none can be made
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    // The path of `name` inside the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace zultest
