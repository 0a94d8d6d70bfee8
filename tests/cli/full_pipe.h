// A pipe whose buffer is already full, standing for a caller's output that nobody reads yet: a
// blocking write into it waits until the reader reads or goes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "orva/base/unique_fd.h"

namespace orva::testing {

struct FullPipe {
  UniqueFd read, write;
  size_t filler = 0;  // the bytes written to fill it ('x's), which a reader gets first

  FullPipe() {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    read = UniqueFd(p[0]);
    write = UniqueFd(p[1]);
    EXPECT_EQ(::fcntl(write.get(), F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    ssize_t n;
    while ((n = ::write(write.get(), block.data(), block.size())) > 0) {
      filler += static_cast<size_t>(n);
    }
    EXPECT_EQ(::fcntl(write.get(), F_SETFL, 0), 0);
  }
};

}  // namespace orva::testing
