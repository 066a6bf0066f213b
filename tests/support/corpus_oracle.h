// exiftool's reading of a corpus file, stored beside it as lines of the form
// "[Group] Tag Name : value" (NAME.exiftool-n.txt).
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct TCorpusOracle {
  // Group -> tag name -> value, the first line of each name.
  std::map<std::string, std::map<std::string, std::string>> Groups;
  // Every value of each name: exiftool lists tags of several blocks under
  // one name (a Canon "Sharpness" of the camera settings and another of the
  // picture style).
  std::map<std::string, std::map<std::string, std::vector<std::string>>> All;
  // The IPTC lines in file order.
  std::vector<std::pair<std::string, std::string>> Iptc;
};

inline TCorpusOracle LoadCorpusOracle(const std::string& File) {
  TCorpusOracle Oracle;
  std::ifstream In(File);
  std::string Line;
  while (std::getline(In, Line)) {
    if (Line.empty() || Line[0] != '[') continue;
    const std::size_t Close = Line.find(']');
    const std::size_t Colon = Line.find(" : ");
    if (Close == std::string::npos || Colon == std::string::npos) continue;
    const std::string Group = Line.substr(1, Close - 1);
    std::string Name = Line.substr(Close + 1, Colon - Close - 1);
    Name.erase(0, Name.find_first_not_of(' '));
    Name.erase(Name.find_last_not_of(' ') + 1);
    const std::string Value = Line.substr(Colon + 3);
    Oracle.Groups[Group].emplace(Name, Value);
    Oracle.All[Group][Name].push_back(Value);
    if (Group == "IPTC") Oracle.Iptc.emplace_back(Name, Value);
  }
  return Oracle;
}
