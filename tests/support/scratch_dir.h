// SPDX-License-Identifier: Apache-2.0
// A scratch directory of a test's own under /tmp, removed with everything in
// it when the object goes.
#ifndef SCRATCH_DIR_H
#define SCRATCH_DIR_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

class ScratchDir {
  public:
    // prefix: the directory's name before its random part
    explicit ScratchDir(const std::string &prefix) {
        std::string tmpl = "/tmp/" + prefix + ".XXXXXX";
        const char *d = mkdtemp(tmpl.data());
        dir_ = (d != nullptr) ? d : "";
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // Writes the file (its bytes as given) and returns its path.
    std::string write(const std::string &name, const std::string &content) const {
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }

  private:
    std::string dir_;
};

#endif
