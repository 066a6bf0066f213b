// Where the tests find their fixtures and the camera corpus.
#pragma once

#include <string>

inline std::string FixturePath(const std::string& Name) {
  return std::string(LUMIREX_FIXTURES_DIR) + "/" + Name;
}

inline std::string CorpusPath(const std::string& Name) {
  return std::string(LUMIREX_CORPUS_DIR) + "/" + Name;
}
