// SPDX-License-Identifier: Apache-2.0
// Captures what is written to a file descriptor (stdout or stderr) into a
// string, through a temporary file behind the descriptor.
#ifndef APP_CAPTURE_H
#define APP_CAPTURE_H

#include <string>

class FdCapture {
  public:
    explicit FdCapture(int fd);
    ~FdCapture();
    // Restores the descriptor and returns everything written meanwhile.
    std::string finish();

  private:
    int fd_;
    int saved_ = -1;
    int file_ = -1;
    std::string text_;
};

#endif
