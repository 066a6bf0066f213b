// Published Boolean properties answered by name, for the effects' triggers
// ("IsMouseOver=true"): an object that has such properties derives from this
// interface besides its TPersistent base.
#pragma once

#include <string>

class TBoolPropertySource {
 public:
  virtual ~TBoolPropertySource() = default;
  // True, with Value set, when Name (compared ignoring ASCII case) is one of
  // the object's published Boolean properties; false for any other name.
  virtual bool GetBoolProperty(const std::string& Name, bool& Value) const = 0;
};

// ASCII case-insensitive comparison of property names.
inline bool SamePropertyName(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}
