// Small byte-string helpers shared by the value streams, the registry, the
// colour names and the metadata tables. Only ASCII letters fold; every other
// byte compares as it is, whatever the locale.
#pragma once

#include <string>
#include <string_view>

inline char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

inline std::string LowerAscii(std::string_view S) {
  std::string R(S);
  for (char& C : R) C = LowerAscii(C);
  return R;
}

// Equal ignoring ASCII letter case.
inline bool SameText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (LowerAscii(A[I]) != LowerAscii(B[I])) return false;
  return true;
}
