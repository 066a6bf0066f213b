// A style item's record as a style file stores it, and an item loaded from
// such a record, for the tests of the styles' values.
#pragma once

#include <cstdint>
#include <vector>

#include "vg_streams.h"
#include "vg_typedstream.h"
#include "wactions.h"

inline std::vector<std::uint8_t> Record(TvgActionItem& Item) {
  TMemoryStream S;
  TWriter W(S);
  Item.SaveToWriter(W);
  return S.Data();
}

inline void Load(TvgActionItem& Item, const std::vector<std::uint8_t>& Bytes) {
  TMemoryStream S(Bytes);
  TReader R(S);
  Item.LoadFromReader(R);
}
