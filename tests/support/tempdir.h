// A fresh folder under /tmp for the tests that work on files outside Qt,
// removed with everything in it when the test is done.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <system_error>

struct TTempDir {
  std::filesystem::path P;
  TTempDir() {
    char T[] = "/tmp/lumirex_test_XXXXXX";
    if (const char* Made = mkdtemp(T)) P = Made;
  }
  ~TTempDir() {
    std::error_code Ec;
    if (!P.empty()) std::filesystem::remove_all(P, Ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
};
