#pragma once
// JSON that comes from outside (request bodies, answers of outside services,
// messages of the hub, files other programs write) is read within fixed
// bounds, all through parseJsonLimited. Parsing is iterative, but copying,
// dumping and comparing a tree recurse once per level, so a text nested
// deeper than the limit never becomes a tree; and a tree costs many times
// its text ("[[],[],...]" about 25 times), so every tree has a budget too.
#include <cstddef>
#include <string_view>

#include "platform/core/json.h"

namespace ov {

inline constexpr size_t kJsonMaxDepth = 256;
// What the tree of one outside text may cost.
inline constexpr size_t kJsonTreeBudget = 64u * 1024 * 1024;

struct JsonScan {
  bool valid = false;    // JSON, nested no deeper than kJsonMaxDepth
  bool tooDeep = false;  // JSON (as far as it was read) nested deeper
  size_t treeBytes = 0;  // about what its tree would cost in memory
};

// Reads the text through, building nothing.
JsonScan scanJson(std::string_view text);

// The tree of the text; discarded when it is no JSON, is nested deeper than
// kJsonMaxDepth, or its tree would cost more than `budget` (the parse stops
// there, so no more than that is ever spent). Past the bounds a text counts
// as no JSON, so every reader gives it the answer it gives unreadable text.
Json parseJsonLimited(std::string_view text, size_t budget = kJsonTreeBudget);

}  // namespace ov
