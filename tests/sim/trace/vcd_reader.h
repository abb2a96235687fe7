// Reads back what the trace writer produced: the declared lines and every change, checked for
// the structure a viewer relies on (definitions first, times increasing).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace sim::test {

struct Change {
  uint64_t tick;
  bool level;
  bool operator==(const Change &) const = default;
};

struct VcdContent {
  std::string timescale;
  std::map<std::string, char> code_of;             // line name -> identifier code
  std::map<std::string, bool> initial;             // from $dumpvars
  std::map<std::string, std::vector<Change>> changes;
  uint64_t last_tick = 0;

  const std::vector<Change> &of(const std::string &name) const { return changes.at(name); }
};

// Fails the current test on a malformed file.
inline VcdContent read_vcd(const std::string &path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << "cannot open " << path;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream words(text);
  VcdContent vcd;
  std::map<char, std::string> name_of;
  std::string word;
  bool definitions_done = false, in_dumpvars = false, have_tick = false;
  uint64_t tick = 0;
  while (words >> word) {
    if (!definitions_done) {
      if (word == "$timescale") {
        std::string number, unit;
        words >> number >> unit;
        vcd.timescale = number + " " + unit;
      } else if (word == "$var") {
        std::string type, width, code, name;
        words >> type >> width >> code >> name;
        EXPECT_EQ(type, "wire");
        EXPECT_EQ(width, "1");
        EXPECT_EQ(code.size(), 1u);
        vcd.code_of[name] = code[0];
        name_of[code[0]] = name;
        vcd.changes[name];
      } else if (word == "$enddefinitions") {
        definitions_done = true;
      }
      continue;
    }
    if (word == "$dumpvars") {
      in_dumpvars = true;
    } else if (word == "$end") {
      in_dumpvars = false;
    } else if (word[0] == '#') {
      uint64_t next = std::stoull(word.substr(1));
      EXPECT_TRUE(!have_tick || next > tick) << "time " << next << " after " << tick;
      tick = next;
      have_tick = true;
      vcd.last_tick = tick;
    } else if ((word[0] == '0' || word[0] == '1') && word.size() == 2) {
      EXPECT_TRUE(have_tick) << "value before any time";
      EXPECT_TRUE(name_of.count(word[1])) << "undeclared code " << word[1];
      const std::string &name = name_of[word[1]];
      if (in_dumpvars) {
        vcd.initial[name] = word[0] == '1';
      } else {
        vcd.changes[name].push_back({tick, word[0] == '1'});
      }
    } else {
      ADD_FAILURE() << "unexpected word '" << word << "'";
    }
  }
  EXPECT_TRUE(definitions_done) << "no $enddefinitions";
  return vcd;
}

}  // namespace sim::test
