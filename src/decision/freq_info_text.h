// The readable text form of a policy table:
//
//   block default                  the default block comes first
//     tile 0: 100 200              input 0 cut at 100 and 200 (3 tiles)
//     tile 3: 20
//     agent 1 keys 0 3             the map of domain 1 over inputs 0 and 3
//       map 0: 4 5                 one row per tile of the leading key inputs,
//       map 1: 6 7                 the values along the last key input
//       map 2: 8 9
//
//   block game 5 fps 90            a block for game id 5 at 90 fps
//     ...
//
// '#' starts a comment; blank lines and indentation are free. A map row of an
// agent with one key input is written "map: v v v". FreqInfoToText writes
// this layout exactly, so the text of a table read back gives the same text.
#pragma once

#include <string>

#include "decision/freq_info_table.h"

std::string FreqInfoToText(const FreqInfoTable& table);

// Reads the text; on failure error is "line N: what is wrong". The table is
// also checked with FreqInfoValidate.
bool FreqInfoFromText(const std::string& text, FreqInfoTable& table, std::string& error);
