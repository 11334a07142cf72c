// Small file helpers of the tests that run programs: the path of a program of the build, a file's bytes read and
// written whole, and a fresh folder per test that is kept (and named) when the test failed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace telmir_test {

/// A program of the build: in TELMIR_BIN when that is set (ctest sets it), else in the build's bin folder.
inline std::filesystem::path program_path(const std::string& name) {
  const char* env = std::getenv("TELMIR_BIN");
  return std::filesystem::path(env != nullptr ? env : TELMIR_BIN) / name;
}

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

/// A fixture with a fresh folder under /tmp; removed after a test that passed, kept and named after one that failed.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/telmir_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!HasFailure())
      std::filesystem::remove_all(dir_);
    else
      std::printf("kept %s\n", dir_.c_str());
  }
  std::filesystem::path at(const std::string& name) const { return dir_ / name; }

  std::filesystem::path dir_;
};

}  // namespace telmir_test
