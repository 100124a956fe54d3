// The count statement of a paged listing's selection (declared in
// foundation/models/paging.h): what decides the rows of a
// selection read from its text, the rest left out. The text is the model's
// own (the filter builder's values are quoted or marked in it), so reading
// it for its clauses needs no more than words, parentheses and literals;
// whatever this reading is not sure of keeps the selection whole.
#include <algorithm>
#include <initializer_list>
#include <set>
#include <string_view>
#include <vector>

#include "foundation/models/paging.h"
#include "foundation/text/sql_literals.h"

namespace ov::TLibFunctionsDatabase {

namespace {

struct Tok {
  enum Kind { Word, Open, Close, Comma, Dot, Equals, Other };
  Kind kind = Other;
  size_t pos = 0, end = 0;
  int depth = 0;      // parentheses around it (for "(" and ")", those outside)
  std::string upper;  // a word in capitals
};

bool wordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// False for a text a count cannot be read from safely: a quote or comment
// left open, unbalanced parentheses, a ";" outside parentheses.
bool tokenize(std::string_view sql, std::vector<Tok>& out) {
  int depth = 0;
  size_t i = 0;
  const size_t n = sql.size();
  auto add = [&](Tok::Kind k, size_t from, size_t to, int d) {
    Tok t;
    t.kind = k;
    t.pos = from;
    t.end = to;
    t.depth = d;
    out.push_back(std::move(t));
  };
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      const size_t end = sql.find(c, i + 1);
      if (end == std::string_view::npos) return false;
      add(Tok::Other, i, end + 1, depth);  // a doubled quote reads as two literals side by side
      i = end + 1;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? n : end + 1;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 2;
    } else if (c == '(') {
      add(Tok::Open, i, i + 1, depth++);
      ++i;
    } else if (c == ')') {
      if (--depth < 0) return false;
      add(Tok::Close, i, i + 1, depth);
      ++i;
    } else if (c == ';' && depth == 0) {
      return false;
    } else if (wordChar(c) && !(c >= '0' && c <= '9')) {
      const size_t from = i;
      std::string upper;
      for (; i < n && wordChar(sql[i]); ++i)
        upper.push_back(sql[i] >= 'a' && sql[i] <= 'z' ? static_cast<char>(sql[i] - 32) : sql[i]);
      add(Tok::Word, from, i, depth);
      out.back().upper = std::move(upper);
    } else if (wordChar(c)) {
      const size_t from = i;
      while (i < n && (wordChar(sql[i]) || sql[i] == '.')) ++i;  // a number
      add(Tok::Other, from, i, depth);
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else {
      add(c == ',' ? Tok::Comma : c == '.' ? Tok::Dot : c == '=' ? Tok::Equals : Tok::Other, i, i + 1, depth);
      ++i;
    }
  }
  return depth == 0;
}

bool oneOf(const std::string& w, std::initializer_list<const char*> names) {
  for (const char* k : names)
    if (w == k) return true;
  return false;
}

bool isAggregate(const std::string& w) {
  return oneOf(w, {"COUNT", "SUM", "AVG", "MIN", "MAX", "LIST", "CORR", "COVAR_POP", "COVAR_SAMP", "STDDEV_POP",
                   "STDDEV_SAMP", "VAR_POP", "VAR_SAMP"}) ||
         w.rfind("REGR_", 0) == 0;
}

using Toks = std::vector<Tok>;

bool isWord(const Toks& t, size_t i, const char* w) { return i < t.size() && t[i].kind == Tok::Word && t[i].upper == w; }
bool callAt(const Toks& t, size_t i) { return i + 1 < t.size() && t[i + 1].kind == Tok::Open; }

// The clauses of one SELECT whose tokens are [b, e), at depth d.
struct Clauses {
  size_t select = 0, from = 0;
  size_t where = 0;  // the WHERE, or (none) the ORDER BY
  size_t order = 0;  // the ORDER BY, or (none) the end
};

// False when anything besides FROM and WHERE decides how many rows the
// SELECT gives (or when its shape is not one this reading knows).
bool clausesOf(const Toks& t, size_t b, size_t e, int d, Clauses& c) {
  if (b >= e || !isWord(t, b, "SELECT") || t[b].depth != d) return false;
  c.select = b;
  c.from = c.where = c.order = e;
  for (size_t i = b + 1; i < e; ++i)
    if (t[i].depth == d && isWord(t, i, "FROM")) {
      c.from = i;
      break;
    }
  if (c.from == e) return false;
  for (size_t i = b + 1; i < c.from; ++i) {
    if (t[i].kind != Tok::Word) continue;
    if (t[i].depth == d && oneOf(t[i].upper, {"FIRST", "SKIP", "DISTINCT"})) return false;
    if (callAt(t, i) && isAggregate(t[i].upper)) return false;
  }
  for (size_t i = c.from + 1; i < e; ++i) {
    if (t[i].depth != d || t[i].kind != Tok::Word) continue;
    const std::string& w = t[i].upper;
    const std::string next = i + 1 < e && t[i + 1].kind == Tok::Word ? t[i + 1].upper : std::string();
    if (oneOf(w, {"UNION", "ROWS", "OFFSET", "FETCH", "PLAN"})) return false;
    if ((w == "FOR" && next == "UPDATE") || (w == "WITH" && next == "LOCK")) return false;
    if (c.order != e) continue;  // in the ORDER BY: NULLS FIRST and the like
    if (oneOf(w, {"GROUP", "HAVING", "WINDOW", "INTERSECT", "EXCEPT"})) return false;
    if (w == "WHERE" && c.where == e) c.where = i;
    if (w == "ORDER" && next == "BY") c.order = i;
  }
  if (c.where == e) c.where = c.order;  // no WHERE: the FROM part runs to the ORDER BY
  return true;
}

// The text of tokens [b, e), as written.
std::string textOf(std::string_view sql, const Toks& t, size_t b, size_t e) {
  if (b >= e) return {};
  return std::string(sql.substr(t[b].pos, t[e - 1].end - t[b].pos));
}

// ---------------------------------------------------------------- lookups
//
// A LEFT JOIN whose ON matches a unique key of its table by equalities
// never repeats a row; when nothing else the count keeps names its alias,
// it changes no count and is left out (the listings of the cadastre join
// ten such lookups to each property).

// Words an expression holds that are not columns.
bool keyword(const std::string& w) {
  static const std::set<std::string> kWords = {
      "AS",        "AND",       "OR",         "NOT",          "NULL",         "IS",         "CASE",
      "WHEN",      "THEN",      "ELSE",       "END",          "IN",           "BETWEEN",    "LIKE",
      "CONTAINING", "STARTING", "WITH",       "COLLATE",      "TRUE",         "FALSE",      "UNKNOWN",
      "DISTINCT",  "FROM",      "FOR",        "LEADING",      "TRAILING",     "BOTH",       "CHARACTER",
      "SET",       "PRECISION", "VARYING",    "SUB_TYPE",     "ESCAPE",       "SIMILAR",    "TO",
      "ALL",       "ANY",       "SOME",       "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
      "CURRENT_USER", "CURRENT_ROLE", "LOCALTIME", "LOCALTIMESTAMP", "YEAR",  "MONTH",      "DAY",
      "HOUR",      "MINUTE",    "SECOND",     "WEEKDAY",      "YEARDAY",      "MILLISECOND", "WEEK",
      "DATE",      "TIME",      "TIMESTAMP",  "INTEGER",      "INT",          "SMALLINT",   "BIGINT",
      "NUMERIC",   "DECIMAL",   "FLOAT",      "DOUBLE",       "REAL",         "CHAR",       "VARCHAR",
      "BLOB",      "BOOLEAN",   "TEXT",       "BINARY",       "ASC",          "DESC",       "NULLS",
      "FIRST",     "LAST"};
  return kWords.count(w) > 0;
}

// The aliases the tokens [b, e) name ("X." before a column); `unsure` when
// they hold a column without an alias, which could be any table's.
void aliasesIn(const Toks& t, size_t b, size_t e, std::set<std::string>& aliases, bool& unsure) {
  for (size_t i = b; i < e; ++i) {
    if (t[i].kind != Tok::Word) continue;
    if (i + 1 < e && t[i + 1].kind == Tok::Dot) {
      aliases.insert(t[i].upper);
    } else if (i > b && t[i - 1].kind == Tok::Dot) {
      // a column after its alias
    } else if (i > b && t[i - 1].kind == Tok::Word && oneOf(t[i - 1].upper, {"COLLATE", "SET"})) {
      // a collation or a character set
    } else if (!callAt(t, i) && !keyword(t[i].upper)) {
      unsure = true;
    }
  }
}

struct Join {
  size_t begin = 0, end = 0;      // its tokens
  size_t on = 0;                  // the ON condition's first token; 0 without ON
  std::string alias, table;       // a LEFT JOIN of a table
  std::vector<std::string> keys;  // the table's columns its ON equals to others: it may go
};

// The columns of `alias` that the condition [b, e) sets equal to something
// without that alias, when the condition is nothing but such equalities
// (AND-ed, in parentheses or not); empty otherwise.
std::vector<std::string> keyEqualities(const Toks& t, size_t b, size_t e, const std::string& alias) {
  while (b + 1 < e && t[b].kind == Tok::Open && t[e - 1].kind == Tok::Close && t[e - 1].depth == t[b].depth) {
    // Strip parentheses only when they enclose the whole condition.
    int level = 0;
    bool whole = true;
    for (size_t i = b; i < e && whole; ++i) {
      if (t[i].kind == Tok::Open) ++level;
      if (t[i].kind == Tok::Close && --level == 0 && i != e - 1) whole = false;
    }
    if (!whole) break;
    ++b;
    --e;
  }
  std::vector<std::string> keys;
  if (b >= e) return {};
  const int d = t[b].depth;
  size_t start = b;
  for (size_t i = b; i <= e; ++i) {
    if (i < e && !(t[i].depth == d && isWord(t, i, "AND"))) {
      if (t[i].depth == d && t[i].kind == Tok::Word && oneOf(t[i].upper, {"OR", "NOT"})) return {};
      continue;
    }
    // One equality: [start, i).
    size_t eq = i;
    for (size_t k = start; k < i; ++k)
      if (t[k].depth == d && t[k].kind == Tok::Equals) {
        if (eq != i) return {};
        eq = k;
      }
    if (eq == i) return {};
    auto isColumnOfAlias = [&](size_t from, size_t to) {
      return to - from == 3 && t[from].kind == Tok::Word && t[from].upper == alias && t[from + 1].kind == Tok::Dot &&
             t[from + 2].kind == Tok::Word;
    };
    // The other side must come from elsewhere: a column without an alias
    // could be the lookup's own, matching any number of its rows.
    auto fromElsewhere = [&](size_t from, size_t to) {
      std::set<std::string> named;
      bool unsure = false;
      aliasesIn(t, from, to, named, unsure);
      return !unsure && !named.count(alias);
    };
    if (isColumnOfAlias(start, eq) && fromElsewhere(eq + 1, i)) keys.push_back(t[eq - 1].upper);
    else if (isColumnOfAlias(eq + 1, i) && fromElsewhere(start, eq)) keys.push_back(t[i - 1].upper);
    else return {};
    start = i + 1;
  }
  return keys;
}

// The joins of the FROM part [b, e) at depth d; false when it holds a
// source list ("FROM A, B") or a join this reading does not know.
bool joinsOf(const Toks& t, size_t b, size_t e, int d, std::vector<Join>& joins) {
  auto joinWord = [&](size_t i) {
    return i < e && t[i].depth == d && t[i].kind == Tok::Word &&
           oneOf(t[i].upper, {"LEFT", "RIGHT", "FULL", "INNER", "OUTER", "JOIN", "CROSS", "NATURAL"});
  };
  auto startsJoin = [&](size_t i) { return joinWord(i) && t[i].upper != "OUTER" && !(i > b && joinWord(i - 1)); };
  for (size_t i = b; i < e; ++i)
    if (t[i].depth == d && t[i].kind == Tok::Comma) return false;
  size_t i = b;
  while (i < e && !startsJoin(i)) ++i;
  while (i < e) {
    Join j;
    j.begin = i;
    size_t k = i + 1;
    while (k < e && !startsJoin(k)) ++k;
    j.end = k;
    for (size_t p = i; p < k; ++p)
      if (t[p].depth == d && isWord(t, p, "ON")) {
        j.on = p + 1;
        break;
      }
    // LEFT [OUTER] JOIN table [[AS] alias] ON condition: a lookup that may go.
    size_t p = i;
    const bool left = isWord(t, p, "LEFT");
    while (p < k && joinWord(p)) ++p;
    if (left && j.on && p < k && t[p].kind == Tok::Word && !callAt(t, p) &&
        !(p + 1 < k && t[p + 1].kind == Tok::Dot)) {
      const std::string table = t[p++].upper;
      if (isWord(t, p, "AS")) ++p;
      j.alias = p < j.on - 1 && t[p].kind == Tok::Word ? t[p].upper : table;
      j.table = table;
      j.keys = keyEqualities(t, j.on, k, j.alias);
    }
    joins.push_back(std::move(j));
    i = k;
  }
  return true;
}

// A select-list item: its name and its expression's tokens.
struct Item {
  std::string name;  // empty when it has none this reading can tell
  size_t begin = 0, end = 0;
  size_t expressionEnd = 0;  // before "[AS] name" when the name is an alias
};

std::vector<Item> itemsOf(const Toks& t, size_t b, size_t e, int d) {
  std::vector<Item> items;
  size_t start = b;
  for (size_t i = b; i <= e; ++i) {
    if (i < e && !(t[i].depth == d && t[i].kind == Tok::Comma)) continue;
    Item it;
    it.begin = start;
    it.end = it.expressionEnd = i;
    if (i > start && t[i - 1].kind == Tok::Word) {
      it.name = t[i - 1].upper;
      // "X.COL" names itself; "expr [AS] NAME" does not.
      if (!(i - 1 > start && t[i - 2].kind == Tok::Dot)) it.expressionEnd = i - 1;
    }
    items.push_back(it);
    start = i + 1;
  }
  return items;
}

std::string withoutLookups(std::string_view sql, const Toks& t, const Clauses& outer, IPaginateCounter& AKeys) {
  // The SELECT whose joins may go: a derived table that is the outer FROM's
  // only source, or the outer SELECT itself.
  Clauses inner = outer;
  int d = 0;
  bool derived = false;
  size_t aliasAt = 0;  // the derived table's alias, when it has one
  if (outer.from + 2 < outer.where && t[outer.from + 1].kind == Tok::Open && isWord(t, outer.from + 2, "SELECT")) {
    size_t close = outer.from + 2;
    while (close < outer.where && !(t[close].kind == Tok::Close && t[close].depth == 0)) ++close;
    if (close >= outer.where) return {};
    size_t p = close + 1;
    if (isWord(t, p, "AS")) ++p;
    if (p < outer.where) {
      if (p + 1 != outer.where || t[p].kind != Tok::Word) return {};
      aliasAt = p;
    }
    d = 1;
    if (!clausesOf(t, outer.from + 2, close, d, inner)) return {};
    derived = true;
  }
  std::vector<Join> joins;
  if (!joinsOf(t, inner.from + 1, inner.where, d, joins) || joins.empty()) return {};

  // What the count keeps names: the WHERE of that SELECT and, for a derived
  // table, the items the outer WHERE names.
  std::set<std::string> needed;
  bool unsure = false;
  if (inner.where < inner.order) aliasesIn(t, inner.where + 1, inner.order, needed, unsure);
  std::vector<Item> kept;
  if (derived) {
    std::set<std::string> words;
    for (size_t i = outer.where; i < outer.order; ++i)
      if (t[i].kind == Tok::Word) words.insert(t[i].upper);
    for (const Item& it : itemsOf(t, inner.select + 1, inner.from, d)) {
      if (it.name.empty()) return {};
      if (!words.count(it.name)) continue;
      kept.push_back(it);
      aliasesIn(t, it.begin, it.expressionEnd, needed, unsure);
    }
  }
  if (unsure) return {};

  std::vector<std::string> tables;
  for (const Join& j : joins)
    if (!j.keys.empty() && !needed.count(j.alias)) tables.push_back(j.table);
  if (tables.empty()) return {};
  const auto unique = AKeys.uniqueKeys(tables);
  auto keyed = [&](const Join& j) {
    auto it = unique.find(j.table);
    if (it == unique.end()) return false;
    for (const auto& key : it->second)
      if (!key.empty() && std::all_of(key.begin(), key.end(), [&](const std::string& c) {
            return std::find(j.keys.begin(), j.keys.end(), c) != j.keys.end();
          }))
        return true;
    return false;
  };
  // Last join first: a join stays when something kept names it, and then
  // what it names stays too.
  std::vector<bool> drop(joins.size(), false);
  for (size_t n = joins.size(); n-- > 0;) {
    const Join& j = joins[n];
    if (!j.keys.empty() && !needed.count(j.alias) && keyed(j)) {
      drop[n] = true;
      continue;
    }
    if (!j.on) return {};  // USING, NATURAL, CROSS: what they name is not read here
    bool ignored = false;
    aliasesIn(t, j.begin, j.on, needed, ignored);  // a procedure's arguments
    aliasesIn(t, j.on, j.end, needed, unsure);
    if (unsure) return {};
  }
  if (std::find(drop.begin(), drop.end(), true) == drop.end()) return {};

  std::string from = textOf(sql, t, inner.from, joins.front().begin);
  for (size_t n = 0; n < joins.size(); ++n)
    if (!drop[n]) from += " " + textOf(sql, t, joins[n].begin, joins[n].end);
  if (inner.where < inner.order) from += " " + textOf(sql, t, inner.where, inner.order);
  if (!derived) return "SELECT COUNT(*) QTD " + from;

  std::string list;
  for (const Item& it : kept) list += (list.empty() ? "" : ", ") + textOf(sql, t, it.begin, it.end);
  if (list.empty()) list = "1 AS OV_LINHA";
  std::string r = "SELECT COUNT(*) QTD FROM (SELECT " + list + " " + from + ")";
  if (aliasAt) r += " " + textOf(sql, t, aliasAt, aliasAt + 1);
  if (outer.where < outer.order) r += " " + textOf(sql, t, outer.where, outer.order);
  return r;
}

std::string countSql(const std::string& ASelect, IPaginateCounter* AKeys) {
  Toks t;
  Clauses c;
  if (!tokenize(ASelect, t) || !clausesOf(t, 0, t.size(), 0, c) || c.select != 0)
    return "SELECT COUNT(*) QTD FROM ( " + ASelect + " )";
  if (AKeys) {
    std::string r = withoutLookups(ASelect, t, c, *AKeys);
    if (!r.empty()) return r;
  }
  return "SELECT COUNT(*) QTD " + textOf(ASelect, t, c.from, c.order);
}

}  // namespace

std::string getpaginateCountSql(const std::string& ASelect) { return countSql(ASelect, nullptr); }

std::string getpaginateCountSql(const std::string& ASelect, IPaginateCounter& AKeys) {
  return countSql(ASelect, &AKeys);
}

}  // namespace ov::TLibFunctionsDatabase
