#include "foundation/lib_functions_database_paging.h"

#include <initializer_list>
#include <limits>
#include <string_view>
#include <vector>

#include "foundation/lib_functions_database_filter.h"
#include "foundation/lib_literals.h"
#include "foundation/lib_rtti.h"

namespace ov::TLibFunctionsDatabase {

namespace {

// A word of a statement outside quotes and comments.
struct Word {
  size_t pos = 0;
  std::string upper;
  int depth = 0;       // parentheses around it
  bool call = false;   // "(" follows it
};

bool wordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// False for a text the count cannot be derived from safely: a quote or
// comment left open, unbalanced parentheses, a ";" outside parentheses.
bool wordsOf(std::string_view sql, std::vector<Word>& out) {
  int depth = 0;
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      const size_t end = sql.find(c, i + 1);
      if (end == std::string_view::npos) return false;
      i = end + 1;  // a doubled quote reads as two literals side by side
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? n : end + 1;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 2;
    } else if (c == '(') {
      ++depth;
      ++i;
    } else if (c == ')') {
      if (--depth < 0) return false;
      ++i;
    } else if (c == ';' && depth == 0) {
      return false;
    } else if (wordChar(c) && !(c >= '0' && c <= '9')) {
      Word w;
      w.pos = i;
      w.depth = depth;
      for (; i < n && wordChar(sql[i]); ++i)
        w.upper.push_back(sql[i] >= 'a' && sql[i] <= 'z' ? static_cast<char>(sql[i] - 32) : sql[i]);
      size_t j = i;
      while (j < n && (sql[j] == ' ' || sql[j] == '\t' || sql[j] == '\r' || sql[j] == '\n')) ++j;
      w.call = j < n && sql[j] == '(';
      out.push_back(std::move(w));
    } else if (wordChar(c)) {
      while (i < n && wordChar(sql[i])) ++i;  // a number
    } else {
      ++i;
    }
  }
  return depth == 0;
}

bool isAggregate(const std::string& w) {
  static const char* const kNames[] = {"COUNT",      "SUM",       "AVG",        "MIN",        "MAX",
                                       "LIST",       "CORR",      "COVAR_POP",  "COVAR_SAMP", "STDDEV_POP",
                                       "STDDEV_SAMP", "VAR_POP",  "VAR_SAMP"};
  for (const char* k : kNames)
    if (w == k) return true;
  return w.rfind("REGR_", 0) == 0;
}

bool oneOf(const std::string& w, std::initializer_list<const char*> names) {
  for (const char* k : names)
    if (w == k) return true;
  return false;
}

// ASelect's FROM and WHERE, trimmed; empty when its count must not drop the rest.
std::string fromAndWhere(std::string_view sql) {
  std::vector<Word> words;
  if (!wordsOf(sql, words)) return {};
  size_t select = words.size(), from = words.size();
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].depth != 0) continue;
    if (select == words.size()) {
      if (words[i].upper != "SELECT") return {};
      select = i;
    } else if (words[i].upper == "FROM") {
      from = i;
      break;
    }
  }
  if (from == words.size()) return {};
  // The select list: the rows it yields must be those of FROM and WHERE.
  for (size_t i = select + 1; i < from; ++i) {
    const Word& w = words[i];
    if (w.depth == 0 && oneOf(w.upper, {"FIRST", "SKIP", "DISTINCT"})) return {};
    if (w.call && isAggregate(w.upper)) return {};
  }
  size_t end = sql.size();
  bool ordering = false;
  for (size_t i = from + 1; i < words.size(); ++i) {
    const Word& w = words[i];
    if (w.depth != 0) continue;
    const std::string& next = i + 1 < words.size() ? words[i + 1].upper : std::string();
    if (oneOf(w.upper, {"UNION", "ROWS", "OFFSET", "FETCH", "PLAN"})) return {};
    if ((w.upper == "FOR" && next == "UPDATE") || (w.upper == "WITH" && next == "LOCK")) return {};
    if (ordering) continue;
    if (oneOf(w.upper, {"GROUP", "HAVING", "WINDOW", "INTERSECT", "EXCEPT"})) return {};
    if (w.upper == "ORDER" && next == "BY") {
      end = w.pos;
      ordering = true;
    }
  }
  return std::string(TLibFunctions::TrimView(sql.substr(words[from].pos, end - words[from].pos)));
}

}  // namespace

std::string getpaginateHeader(RequestRef req, bool ACountRegisters, bool AuseDistinct) {
  return getpaginateHeader(req, ACountRegisters, AuseDistinct, FirebirdVersion());
}

std::string getpaginateHeader(RequestRef req, bool ACountRegisters, bool AuseDistinct, int version) {
  const TWqpaginate p = getPaginate(req);
  if (!p.Fpaginate) return {};
  std::string r;
  if (p.Foffset > 0) {
    const int64_t skip = (static_cast<int64_t>(p.Fpage) - 1) * p.Foffset;
    r = " first " + std::to_string(p.Foffset) + " skip " + std::to_string(skip);
    if (AuseDistinct) r += " DISTINCT ";
  }
  if (ACountRegisters && version > 2) r += " COUNT(*) OVER() QTD_REGISTROS, ";
  return r;
}

void getpaginateCount(RequestRef req, int64_t ACountRegistros) {
  TWqpaginate p = getPaginate(req);
  if (!p.Fpaginate) return;
  const int64_t n = ACountRegistros < 0 ? 0 : ACountRegistros;
  const int64_t divisor = p.Foffset > 0 ? p.Foffset : 1;
  const int64_t pages = n / divisor + (n % divisor != 0 ? 1 : 0);
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  p.FtotalReg = static_cast<int32_t>(n > kMax ? kMax : n);
  p.Ftotal = static_cast<int32_t>(pages > kMax ? kMax : pages);
  TmakePaginate::SetTotalPage(req, p);
}

void getpaginateCount(RequestRef req, IPaginateCounter& Aconnection, const std::string& ACampo,
                      const std::string& ATabela, const std::string& AWhere) {
  if (!getPaginate(req).Fpaginate) return;
  std::string table = ATabela;
  const std::string head = TLibRtti::toUpperAscii(TLibFunctions::TrimView(ATabela));
  if (head.rfind("SELECT", 0) == 0 || head.rfind("WITH", 0) == 0) table = "( " + ATabela + " )";
  std::string sql = "SELECT COUNT(" + ACampo + ") QTD FROM " + table;
  if (!AWhere.empty()) sql += " WHERE " + AWhere;
  getpaginateCount(req, Aconnection.countQuery(sql));
}

void getpaginateCount(RequestRef req, IPaginateCounter& Aconnection, const std::string& ASQL) {
  if (!getPaginate(req).Fpaginate) return;
  getpaginateCount(req, Aconnection.rowCount(ASQL));
}

std::string getpaginateCountSql(const std::string& ASelect) {
  const std::string from = fromAndWhere(ASelect);
  if (!from.empty()) return "SELECT COUNT(*) QTD " + from;
  return "SELECT COUNT(*) QTD FROM ( " + ASelect + " )";
}

void getpaginateCountOfPage(RequestRef req, IPaginateCounter& Aconnection, const std::string& ASelect,
                            int64_t APageRows, bool ATruncated) {
  const TWqpaginate p = getPaginate(req);
  if (!p.Fpaginate || APageRows <= 0) return;
  if (!ATruncated && (p.Foffset <= 0 || APageRows < p.Foffset)) {
    // The last page: what came before it and its own rows are all there is.
    const int64_t before = p.Foffset > 0 ? (static_cast<int64_t>(p.Fpage) - 1) * p.Foffset : 0;
    getpaginateCount(req, before + APageRows);
    return;
  }
  getpaginateCount(req, Aconnection.countQuery(getpaginateCountSql(ASelect)));
}

}  // namespace ov::TLibFunctionsDatabase
