/*
 * Turns the filter and order values of a query into SQL text for a WHERE condition and an ORDER
 * BY. getFilter resolves a key to a column, learns from the model or the database catalogue
 * whether it holds text or dates, and calls MakeFilter, which cleans and splits the value and
 * passes it to operatorRow; a value without an operator word ends in listForm. MakeOrder builds
 * the order part. Because the result is pasted into a statement, operands are checked as numbers,
 * dates or quoted literals, and refuse throws on bad input. FilterNeedsFieldTypes runs the same
 * path as a trial, linked to catalogueType by a thread-local pointer.
 */
#include "foundation/models/filter_language.h"

#include <optional>
#include <stdexcept>

#include "foundation/database/field_types.h"
#include "foundation/database/runtime_vars.h"
#include "foundation/models/reflection.h"
#include "foundation/process/server_config.h"
#include "foundation/text/sql_literals.h"
#include "platform/db/marked_sql.h"

namespace ov::TLibFunctionsDatabase {
namespace {

using TLibFunctions::QuotedStr;
using TLibFunctions::TrimView;
using TLibRtti::toUpperAscii;

std::string trimmed(std::string_view s) { return std::string(TrimView(s)); }

[[noreturn]] void refuse() { throw std::runtime_error(std::string(kInvalidParameters)); }

// A secret column answers no condition and no order: either would tell its
// value apart, one comparison at a time.
void refuseWriteOnly(const TModelInfo& Aclass, std::string_view column) {
  // Throwing here fails the whole filter or order; dropping just the condition would return more
  // rows than were asked for.
  const TFieldRef* ref = Aclass.findByColumn(column);
  if (ref && ref->field->writeOnly) refuse();
}

bool startsWithCI(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && TLibRtti::iequalsAscii(s.substr(0, prefix.size()), prefix);
}

// Every occurrence of `what` (ASCII letters in any case) replaced, one pass
// from left to right.
std::string replaceAllCI(std::string_view s, std::string_view what, std::string_view with) {
  // An empty pattern would match at every position without moving forward, and the loop would not
  // end.
  if (what.empty()) return std::string(s);
  // Hits are found in the upper-case copies and applied to the original text, which relies on
  // toUpperAscii keeping the length and the byte positions.
  const std::string us = toUpperAscii(s);
  const std::string uw = toUpperAscii(what);
  std::string r;
  r.reserve(s.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = us.find(uw, pos);
    if (hit == std::string::npos) break;
    r.append(s, pos, hit - pos);
    r += with;
    pos = hit + what.size();
  }
  r.append(s, pos, std::string_view::npos);
  return r;
}

std::string removeAllCI(std::string_view s, std::string_view what) { return replaceAllCI(s, what, ""); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// -?digits[.digits]
bool isNumber(std::string_view t) {
  // Accepts "-5", "3.25" and blanks around them; refuses the empty text, "5.", ".5", "+5" and
  // "1e3". Callers paste accepted text into SQL without quotes, so widening this rule widens what
  // reaches the statement.
  t = TrimView(t);
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  size_t i = 0;
  while (i < t.size() && isDigit(t[i])) ++i;
  if (i == 0) return false;
  if (i == t.size()) return true;
  if (t[i] != '.') return false;
  const size_t f = ++i;
  while (i < t.size() && isDigit(t[i])) ++i;
  return i > f && i == t.size();
}

// One single-quoted literal with every quote inside doubled.
bool isQuotedLiteral(std::string_view t) {
  // The size test keeps a lone quote from serving as both the opening and the closing one. An
  // empty literal of two quotes passes, while 'a'b' fails because its inner quote is not doubled.
  if (t.size() < 2 || t.front() != '\'' || t.back() != '\'') return false;
  const auto inner = t.substr(1, t.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\'') continue;
    if (i + 1 >= inner.size() || inner[i + 1] != '\'') return false;
    ++i;
  }
  return true;
}

// Expects text that isQuotedLiteral has accepted: the first and last character are cut off unseen,
// and the character after each inner quote is skipped. 'O''Neil' gives O'Neil.
std::string unquoteLiteral(std::string_view t) {
  std::string r;
  const auto inner = t.substr(1, t.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    r.push_back(inner[i]);
    if (inner[i] == '\'') ++i;
  }
  return r;
}

// Q(x): a text operand as a literal. Plain text is quoted; text that opens a
// quote must be exactly one well-formed literal.
std::string Q(std::string_view x) {
  if (!x.empty() && x.front() == '\'') {
    if (!isQuotedLiteral(x)) refuse();
    // The literal is unquoted first so that its inner quotes are not doubled a second time.
    return db::markValue(QuotedStr(unquoteLiteral(x)));
  }
  return db::markValue(QuotedStr(x));
}

// A number or a quoted literal (re-quoted), as CONTAINING and STARTING WITH take it.
std::string textOrNumberOperand(std::string_view inner) {
  inner = TrimView(inner);
  // An empty operand is refused here, because Q would turn it into an empty literal.
  if (inner.empty()) refuse();
  if (isNumber(inner)) return db::markValue(std::string(inner));
  return Q(inner);
}

// "(n, n, ...)" with numbers only.
bool isNumberList(std::string_view t) {
  t = TrimView(t);
  if (t.size() < 2 || t.front() != '(' || t.back() != ')') return false;
  auto inner = t.substr(1, t.size() - 2);
  // An empty element fails isNumber, so "()" and "(1,)" are refused while "(1, 2.5)" passes. For
  // the last element comma is npos and substr takes all that is left.
  while (true) {
    const auto comma = inner.find(',');
    if (!isNumber(inner.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    inner.remove_prefix(comma + 1);
  }
}

// Operand of the comparison words: a number, a quoted literal or a list of
// numbers, each optionally in one pair of parentheses.
bool isComparisonOperand(std::string_view t) {
  t = TrimView(t);
  if (isNumber(t) || isQuotedLiteral(t) || isNumberList(t)) return true;
  // One pair of parentheses is looked through and no more: "(5)" passes, "((5))" does not.
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
    const auto inner = TrimView(t.substr(1, t.size() - 2));
    return isNumber(inner) || isQuotedLiteral(inner);
  }
  return false;
}

// WORD(operand): the word as written and the operand, or refusal.
struct Call {
  std::string_view word;
  std::string_view inner;
};
// The word must open the text and the closing parenthesis must end it. What lies between is not
// checked here; callers pass it to textOrNumberOperand. Both members are views into c, so c has to
// outlive the result.
Call parseCall(std::string_view c, std::string_view word) {
  const auto t = TrimView(c);
  if (!startsWithCI(t, word)) refuse();
  const auto rest = TrimView(t.substr(word.size()));
  if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') refuse();
  return {t.substr(0, word.size()), rest.substr(1, rest.size() - 2)};
}

// A date operand as a literal; refused when it is no date.
std::string dateLiteral(std::string_view v, bool raise) {
  const std::string d = TLibFunctions::DateToFBDate(v, false, raise);
  // A comparison with null matches no row in SQL, so a value that is no date is reported as an
  // error and not as an empty result.
  if (d == "null") refuse();
  return db::markValue(d);
}

// The joining words go together with the blanks around them, so "A OR B" becomes "AB". The last
// step turns the encoded colon back, so "10%3a30" is read as 10:30.
std::string cleanFilterContent(std::string_view content) {
  std::string s = removeAllCI(content, ")OR(");
  s = removeAllCI(s, " OR ");
  s = removeAllCI(s, ")AND(");
  s = removeAllCI(s, " AND ");
  return replaceAllCI(s, "%3a", ":");
}

// The words are looked for anywhere in the text, also inside longer words and quoted values, so
// "updated" is refused as well.
void keywordGuard(std::string_view content) {
  static constexpr std::string_view kWords[] = {"INSERT", "DELETE", "UPDATE", "EXECUTE", "DROP", "ALTER", "CREATE"};
  const std::string u = toUpperAscii(content);
  for (auto w : kWords)
    if (u.find(w) != std::string::npos) refuse();
}

// Reads a list in which ";" separates items, "*" excludes an item and "-" makes a range. For
// column ID, "1;3;5-9;*7" gives, apart from marks and blanks, (ID IN ('1','3') OR ID BETWEEN 5 AND
// 9) AND NOT ID IN ('7').
std::string listForm(std::string_view F, std::string c, bool isDate) {
  // Nothing left after cleaning: no condition.
  if (TrimView(c).empty()) return {};
  if (isDate && c.find('-') == std::string::npos) return std::string(F) + "=" + dateLiteral(c, true);
  // One trailing sign is dropped, so "5-" is the plain value 5 and not a range without an upper
  // bound.
  if (!c.empty() && (c.back() == '*' || c.back() == '-')) c.pop_back();
  if (c.empty()) return {};
  // The closing separator guarantees that the find in the loop succeeds, also for the last item.
  if (c.back() != ';') c.push_back(';');

  std::string in, notIn, ranges, excludedRanges;
  size_t pos = 0;
  while (pos < c.size()) {
    size_t semi = c.find(';', pos);
    std::string item = c.substr(pos, semi - pos);
    pos = semi + 1;
    const bool excluded = item.find('*') != std::string::npos;
    if (excluded) std::erase(item, '*');
    const size_t dash = item.find('-');
    // A dash in first place is a minus sign, so "-1" is a plain value; "1--3" splits at its first
    // dash into 1 and -3.
    if (dash != std::string::npos && dash != 0) {
      std::string_view a = TrimView(std::string_view(item).substr(0, dash));
      std::string_view b = TrimView(std::string_view(item).substr(dash + 1));
      // Bounds are pasted unquoted: numbers only.
      if (!isNumber(a) || !isNumber(b)) refuse();
      int64_t na = 0, nb = 0;
      // BETWEEN matches nothing when its bounds are reversed, so "9-5" becomes 5 and 9. Decimals
      // and a bound of -1 keep the order in which they were written.
      if (TLibFunctions::TryParseInt64(a, na) && TLibFunctions::TryParseInt64(b, nb) && na != -1 && nb != -1 &&
          na > nb)
        std::swap(a, b);
      std::string range = " " + std::string(F) + (excluded ? " NOT" : "") + " BETWEEN " +
                          db::markValue(std::string(a)) + " AND " + db::markValue(std::string(b));
      if (excluded) {
        // A row must lie outside all excluded ranges, hence AND; lying inside one of the included
        // ranges is enough, hence OR below.
        if (!excludedRanges.empty()) excludedRanges += " AND ";
        excludedRanges += range;
      } else {
        if (!ranges.empty()) ranges += " OR ";
        ranges += range;
      }
    } else {
      std::string& list = excluded ? notIn : in;
      if (!list.empty()) list += ",";
      list += Q(item);
    }
  }
  std::string r;
  if (!in.empty()) r = " " + std::string(F) + " IN (" + in + ")";
  if (!ranges.empty()) r += (r.empty() ? "" : " OR ") + ranges;
  // AND binds tighter than OR, so without these parentheses the exclusions added below would apply
  // to the last included range alone.
  if (!r.empty()) r = "(" + r + ")";
  if (!notIn.empty()) r += (r.empty() ? "" : " AND ") + (" NOT " + std::string(F) + " IN (" + notIn + ")");
  if (!excludedRanges.empty()) r += (r.empty() ? "" : " AND ") + excludedRanges;
  return r;
}

// The value of a date operator: C less "WORD(" and less every ")".
std::string operatorValue(std::string_view c, std::string_view word) {
  // "LESS_DATE(01/02/2024)" gives "01/02/2024".
  return removeAllCI(removeAllCI(c, std::string(word) + "("), ")");
}

// Recognises the operator by looking for its word anywhere in the upper-cased text, and the first
// hit wins. A word that contains another must therefore be tested earlier: NUMBER_CONTAINING
// before CONTAINING, DATE_TIME before DATE, NOT_EQUALS before EQUALS. A new operator has to be
// placed by the same rule. Text without an operator word falls through to listForm.
std::string operatorRow(std::string_view F, const std::string& c, bool noCollate, bool isDate, int version) {
  const std::string u = toUpperAscii(c);
  const bool fb2 = version <= 2;
  const std::string f(F);
  auto has = [&](std::string_view w) { return u.find(w) != std::string::npos; };

  if (has("IS_NOT_EMPTY")) return "(" + f + " IS NOT NULL)";
  if (has("NUMBER_CONTAINING")) {
    // The search accepts the word at any position, but parseCall then demands it at the start, so
    // "x NUMBER_CONTAINING(5)" is refused.
    const auto call = parseCall(c, "NUMBER_CONTAINING");
    return f + " CONTAINING(" + textOrNumberOperand(call.inner) + ")";
  }
  if (has("CONTAINING")) {
    const auto call = parseCall(c, "CONTAINING");
    const std::string rebuilt = std::string(call.word) + "(" + textOrNumberOperand(call.inner) + ")";
    // A date is compared as day/month/year text with day and month padded to two digits, so 5
    // March 2024 reads 05/03/2024 and is found by "03/2024".
    if (isDate) {
      return " LPAD(EXTRACT(DAY FROM " + f + "),2,'0')||'/'||LPAD(EXTRACT(MONTH FROM " + f +
             "),2,'0')||'/'||EXTRACT(YEAR FROM " + f + ") " + rebuilt;
    }
    // For versions up to 2, both sides are upper-cased to ignore case; later versions leave the
    // comparison to the collation.
    if (fb2) return " UPPER(" + f + " ) " + toUpperAscii(rebuilt);
    // MakeFilter removes the exact text "COLLATE PT_BR" when no collation is wanted, so the places
    // that write it must keep this spelling.
    return f + " COLLATE PT_BR " + rebuilt;
  }
  if (has("LESS_EQUALS_DATE_NULL")) {
    const std::string v = operatorValue(c, "LESS_EQUALS_DATE_NULL");
    std::string operand;
    if (isDate) {
      operand = dateLiteral(v, false);
    } else {
      if (!isNumber(v) && !isQuotedLiteral(TrimView(v))) refuse();
      operand = v;
    }
    return "((" + f + " IS NULL) OR (" + f + " <= " + operand + "))";
  }
  struct DateRow {
    std::string_view word, op;
    bool orNull;
  };
  // GREATER_DATE_NULL and GREATER_DATE_EQUALS contain GREATER_DATE and must stand before it.
  // LESS_EQUALS_DATE_NULL contains the first word of this table, which is why it is handled above.
  static constexpr DateRow kDateRows[] = {
      {"LESS_EQUALS_DATE", " <= ", false}, {"LESS_DATE", " < ", false},     {"GREATER_DATE_NULL", " > ", true},
      {"GREATER_DATE_EQUALS", " >= ", false}, {"GREATER_DATE", " > ", false},
  };
  for (const auto& row : kDateRows) {
    if (!has(row.word)) continue;
    const std::string v = operatorValue(c, row.word);
    const std::string operand = isDate ? dateLiteral(v, false) : Q(v);
    if (row.orNull) return "((" + f + " IS NULL) OR (" + f + std::string(row.op) + operand + "))";
    return f + std::string(row.op) + operand;
  }
  // Must come after the longer words that end in DATE_NULL, or a comparison with a date would
  // shrink to a bare null test.
  if (has("DATE_NULL")) return f + " IS NULL ";
  if (has("NUMBER_NULL")) {
    const std::string v = operatorValue(c, "NUMBER_NULL");
    if (!isNumber(v)) refuse();
    // NUMBER_NULL(0) matches rows holding null or 0; with any other number, null rows still match
    // through the first half.
    return "((" + f + " IS NULL) OR (COALESCE(" + f + ", 0) = " + db::markValue(v) + "))";
  }
  if (has("DATE_TIME")) return f + " =" + dateLiteral(operatorValue(c, "DATE_TIME"), true);
  if (has("DATE")) {
    std::string v = operatorValue(c, "DATE");
    // "DATE(05.03.2024)" is thus read as 05/03/2024.
    for (auto& ch : v)
      if (ch == '.') ch = '/';
    return f + " =" + dateLiteral(v, true);
  }
  if (has("STARTING_WITH")) {
    // Both longer words contain STARTING_WITH; parseCall would refuse them below, because the text
    // does not begin with the short word.
    if (has("NUMBER_STARTING_WITH")) {
      const auto call = parseCall(c, "NUMBER_STARTING_WITH");
      return f + " STARTING WITH (" + textOrNumberOperand(call.inner) + ")";
    }
    if (has("NOT_STARTING_WITH")) {
      const auto call = parseCall(c, "NOT_STARTING_WITH");
      return f + " NOT STARTING WITH (" + textOrNumberOperand(call.inner) + ")";
    }
    const auto call = parseCall(c, "STARTING_WITH");
    const std::string s = "STARTING WITH (" + textOrNumberOperand(call.inner) + ")";
    if (fb2) return " UPPER(" + f + " ) " + toUpperAscii(s);
    return f + " COLLATE PT_BR " + s;
  }
  struct CompareRow {
    std::string_view word, op;
  };
  // LESS_EQUALS and GREATER_EQUALS precede the shorter words they contain, and the whole table
  // precedes the test for plain EQUALS.
  static constexpr CompareRow kCompareRows[] = {
      {"LESS_EQUALS", " <= "}, {"LESS", " < "}, {"GREATER_EQUALS", " >= "}, {"GREATER", " > "},
      {"NUMBER_EQUALS", " = "},
  };
  for (const auto& row : kCompareRows) {
    if (!has(row.word)) continue;
    // Only the word is removed, so the operand keeps its parentheses: "GREATER(5)" leaves "(5)".
    // The mark is then put inside them, around the value alone.
    std::string operand = removeAllCI(c, row.word);
    if (!isComparisonOperand(operand)) refuse();
    if (operand.size() > 2 && operand.front() == '(' && operand.back() == ')')
      operand = "(" + db::markValue(operand.substr(1, operand.size() - 2)) + ")";
    else
      operand = db::markValue(std::move(operand));
    return f + std::string(row.op) + operand;
  }
  for (std::string_view word : {std::string_view("NOT_EQUALS"), std::string_view("EQUALS")}) {
    if (!has(word)) continue;
    std::string eText = trimmed(removeAllCI(c, word));
    // One parenthesis is taken from each end, so "EQUALS(a(b))" keeps its inner pair and yields
    // "a(b)".
    if (!eText.empty() && eText.front() == '(') eText.erase(0, 1);
    if (!eText.empty() && eText.back() == ')') eText.pop_back();
    const bool notEquals = word == "NOT_EQUALS";
    if (isDate) {
      // The clients write day/month/year; the engine would read a text
      // operand month first (and UPPER of a date never equals it).
      std::string v(TrimView(eText));
      // A quoted date is unwrapped first, so that it is read in the same way as one sent without
      // quotes.
      if (isQuotedLiteral(v)) v = unquoteLiteral(v);
      return f + (notEquals ? " <> " : " = ") + dateLiteral(v, true);
    }
    const std::string literal = Q(TrimView(eText));
    if (fb2) return "UPPER(" + f + (notEquals ? ") <> " : ") = ") + toUpperAscii(literal);
    return f + (notEquals ? " COLLATE PT_BR <>" : " COLLATE PT_BR =") + literal;
  }
  // COALESCE turns null into the empty text, so null and empty rows both match.
  if (has("IS_EMPTY")) return " COALESCE(" + f + ", '')=''";
  if (has("NUMBER_IN")) {
    const std::string list = removeAllCI(c, "NUMBER_IN");
    // The list goes into the statement as written, so it has to consist of numbers alone.
    if (!isNumberList(list)) refuse();
    return f + " IN " + list;
  }
  (void)noCollate;
  return listForm(F, c, isDate);
}

std::string makeFilterExpressions(const std::vector<std::string>& parts, std::string_view F, bool noCollate,
                                  bool isDate, int version) {
  // Each part goes back through MakeFilter as a single expression. The recursion ends because a
  // part has no comma left outside quotes and parentheses. For column ID, "GREATER(1),LESS(9)"
  // gives ((ID > (1)) AND (ID < (9))), apart from marks.
  std::string r;
  for (const auto& p : parts) {
    const std::string made = MakeFilter(F, p, noCollate, isDate, false, version);
    const auto c = TrimView(made);
    if (c.empty()) continue;
    if (!r.empty()) r += " AND ";
    r += "(";
    r += c;
    r += ")";
  }
  if (!TrimView(r).empty()) r = "(" + r + ")";
  return r;
}

// Set while FilterNeedsFieldTypes runs the filter on this thread: the
// catalogue is then only asked about, not waited for.
thread_local bool* tNeedsFieldTypes = nullptr;

// The catalogue's type of a column. Where the model's declaration leaves
// open what the column holds (a text field may lie over a date column; a
// column or a field without properties says nothing) the catalogue is
// needed, and waited for when it is not loaded yet.
std::optional<std::string> catalogueType(const TModelInfo& Aclass, std::string_view column) {
  const TFieldRef* ref = Aclass.findByColumn(column);
  if (!ref || !ref->field->hasProps || ref->field->props.FFieldSubType == fstString) {
    // During a trial run the need is noted and the lookup goes on without waiting; otherwise
    // RequireFieldTypes is called before Find. Model fields declared with another subtype skip
    // this step.
    if (tNeedsFieldTypes)
      *tNeedsFieldTypes = true;
    else
      TVars::RequireFieldTypes();
  }
  return TFieldTypes::Find(Aclass.tableName, column);
}

// The text collation applies to text columns only (on any other column the
// engine refuses it). The database's catalogue decides for the columns it
// knows; otherwise the model's declaration does: a text field that carries
// no date, time or number. A column known to neither keeps the collation.
bool isTextColumn(const TModelInfo& Aclass, std::string_view column) {
  // The catalogue's answer is final when there is one, so a model text field over a date column
  // gets no collation.
  if (const auto type = catalogueType(Aclass, column)) return *type == "String" || *type == "Char";
  const TFieldRef* ref = Aclass.findByColumn(column);
  if (!ref) return true;
  const TFieldInfo& f = *ref->field;
  if (f.typeKind() != TTypeKind::tkString) return false;
  return !f.hasProps || f.props.FFieldSubType == fstString;
}

// A column the catalogue knows as a date or timestamp is filtered as a date
// even where the model carries it as plain text; otherwise the model decides.
bool isDateColumn(const TModelInfo& Aclass, std::string_view column) {
  // The model is asked first, so a field it already declares as a date needs no catalogue.
  // GetFieldIsDate is given the column name with a leading "F".
  if (TLibRtti::GetFieldIsDate(Aclass, "F" + std::string(column))) return true;
  const auto type = catalogueType(Aclass, column);
  return type && (*type == "TDate" || *type == "TDateTime");
}

bool isIdentifier(std::string_view s) {
  // The name is pasted into SQL without quotes, hence the narrow rule: 1 to 63 characters, a
  // letter or underscore first, then also digits and "$".
  if (s.empty() || s.size() > 63) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !isDigit(c) && c != '$') return false;
  return true;
}

// ASC or DESC, optionally followed by NULLS FIRST or NULLS LAST.
bool isDirection(std::string_view d) {
  const std::string u = toUpperAscii(TrimView(d));
  std::vector<std::string_view> words;
  std::string_view rest = u;
  // Repeated blanks yield empty words, which are skipped.
  while (!rest.empty()) {
    const auto sp = rest.find(' ');
    const auto w = rest.substr(0, sp);
    if (!w.empty()) words.push_back(w);
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  // An empty direction is accepted, so an item such as "name+" sorts in the default order.
  if (words.empty()) return TrimView(d).empty();
  if (words[0] != "ASC" && words[0] != "DESC" && words[0] != "ASCENDING" && words[0] != "DESCENDING") return false;
  if (words.size() == 1) return true;
  // The NULLS part must be complete: "DESC NULLS LAST" passes, "DESC NULLS" does not.
  return words.size() == 3 && words[1] == "NULLS" && (words[2] == "FIRST" || words[2] == "LAST");
}

// Order items: split at commas; an item opening with a double quote runs to
// the closing one and loses both.
std::vector<std::string> splitOrderItems(std::string_view s) {
  std::vector<std::string> items;
  size_t i = 0;
  // The bound includes s.size(), so text ending in a comma yields one more, empty item; MakeOrder
  // skips empty items.
  while (i <= s.size()) {
    std::string item;
    if (i < s.size() && s[i] == '"') {
      const size_t close = s.find('"', i + 1);
      if (close == std::string_view::npos) {
        item.assign(s.substr(i + 1));
        i = s.size();
      } else {
        item.assign(s.substr(i + 1, close - i - 1));
        i = close + 1;
      }
      // The search for the comma starts after the closing quote, so a comma between the quotes
      // does not split the item, and text after the quote, such as a direction, is appended to it.
      const size_t comma = s.find(',', i);
      if (comma == std::string_view::npos) {
        item.append(s.substr(i));
        items.push_back(std::move(item));
        break;
      }
      item.append(s.substr(i, comma - i));
      items.push_back(std::move(item));
      i = comma + 1;
    } else {
      const size_t comma = s.find(',', i);
      if (comma == std::string_view::npos) {
        items.emplace_back(s.substr(i));
        break;
      }
      items.emplace_back(s.substr(i, comma - i));
      i = comma + 1;
    }
  }
  return items;
}

}  // namespace

int FirebirdVersion() { return ServerConfig().FirebirdVersion.load(); }

std::vector<std::string> SplitFilterExpressions(std::string_view AContent) {
  std::vector<std::string> parts;
  std::string cur;
  bool quoted = false;
  int depth = 0;
  auto flush = [&]() {
    const auto t = TrimView(cur);
    if (!t.empty()) parts.emplace_back(t);
    cur.clear();
  };
  for (char ch : AContent) {
    if (ch == '\'') {
      // A doubled quote inside a literal flips the state twice and leaves it unchanged.
      quoted = !quoted;
    } else if (!quoted) {
      if (ch == '(') {
        ++depth;
      } else if (ch == ')') {
        // A stray closing parenthesis must not take the depth below zero, or later commas would
        // not be seen at depth 0 and the parts would run together.
        if (depth > 0) --depth;
      } else if (ch == ',' && depth == 0) {
        flush();
        continue;
      }
    }
    cur.push_back(ch);
  }
  // The last part has no comma after it; flush drops parts that are blank.
  flush();
  return parts;
}

// MakeFilter uses this to choose what commas mean: with an operator word they separate conditions,
// without one they separate list values. The word may stand anywhere, also inside a value.
bool IsFilterExpression(std::string_view AContent) {
  static constexpr std::string_view kWords[] = {"EMPTY", "CONTAINING", "DATE",    "NULL",     "STARTING_WITH",
                                                "EQUALS", "LESS",      "GREATER", "NUMBER_IN"};
  const std::string u = toUpperAscii(AContent);
  for (auto w : kWords)
    if (u.find(w) != std::string::npos) return true;
  return false;
}

std::string MakeFilter(std::string_view AField, std::string_view AContent, bool AWithOutCollate,
                       bool AFieldIsdate, bool AAddAnd) {
  return MakeFilter(AField, AContent, AWithOutCollate, AFieldIsdate, AAddAnd, FirebirdVersion());
}

std::string MakeFilter(std::string_view AField, std::string_view AContent, bool AWithOutCollate,
                       bool AFieldIsdate, bool AAddAnd, int version) {
  std::string result;
  std::string content(AContent);
  // The word "undefined" in any case is treated as the value -1, which listForm reads as a plain
  // value because its dash comes first.
  if (toUpperAscii(TrimView(content)) == "UNDEFINED") content = "-1";
  if (!TrimView(content).empty()) {
    content = cleanFilterContent(content);
    // The guard must see the cleaned text, because cleaning can join letters: "DR OR OP" becomes
    // "DROP".
    keywordGuard(content);
    const auto parts = SplitFilterExpressions(content);
    bool done = false;
    if (parts.size() > 1) {
      if (IsFilterExpression(content)) {
        result = makeFilterExpressions(parts, AField, AWithOutCollate, AFieldIsdate, version);
        done = true;
      } else {
        // "1,2,3" is rewritten as "1;2;3", the form listForm reads.
        content.clear();
        for (size_t i = 0; i < parts.size(); ++i) {
          if (i) content += ';';
          content += parts[i];
        }
      }
    }
    if (!done) result = operatorRow(AField, content, AWithOutCollate, AFieldIsdate, version);
  }
  if (AWithOutCollate) result = removeAllCI(result, "COLLATE PT_BR");
  if (AAddAnd) {
    // The prefix is added to a non-empty condition that does not already begin with "and", so an
    // empty filter leaves no dangling AND.
    const auto t = TrimView(result);
    if (!t.empty() && !startsWithCI(t, "and")) result = " AND " + result;
  }
  return result;
}

std::string MakeOrder(const TModelInfo& Aclass, std::string_view AContent, bool AWithOutCollate) {
  return MakeOrder(Aclass, AContent, AWithOutCollate, FirebirdVersion());
}

std::string MakeOrder(const TModelInfo& Aclass, std::string_view AContent, bool, int version) {
  std::string result;
  for (const auto& raw : splitOrderItems(AContent)) {
    const std::string_view item = TrimView(raw);
    std::vector<std::string_view> parts;
    if (!item.empty()) {
      // A "+" anywhere in the item makes it the separator, so "name+DESC NULLS LAST" keeps its
      // three direction words together in the second part.
      const char sep = item.find('+') != std::string_view::npos ? '+' : ' ';
      std::string_view rest = item;
      while (true) {
        const auto p = rest.find(sep);
        parts.push_back(rest.substr(0, p));
        if (p == std::string_view::npos) break;
        rest.remove_prefix(p + 1);
      }
    }
    if (parts.empty()) continue;
    const std::string column = trimmed(TLibRtti::GetFieldNameFromAttribute(Aclass, parts[0]));
    // An item whose name leads to no column is left out, and the others still count.
    if (column.empty()) continue;
    refuseWriteOnly(Aclass, column);
    std::string collate;
    // The collation belongs to the column expression and has to stand before the direction, which
    // is appended below.
    if (version > 2 && isTextColumn(Aclass, column)) collate = " COLLATE PT_BR ";
    std::string next = result;
    if (!next.empty()) next += ",";
    next += column;
    result = std::string(TrimView(next)) + collate;
    if (parts.size() > 1) {
      // The direction is pasted as the client wrote it, so anything beyond the accepted words is
      // refused.
      if (!isDirection(parts[1])) refuse();
      result += " ";
      result += parts[1];
    }
    if (!result.empty() && result.back() == ',') result.pop_back();
  }
  // When no item is left the result is empty, since a bare ORDER BY would break the statement.
  if (TrimView(result).empty()) return {};
  return " ORDER BY " + result;
}

std::string getFilter(const TModelInfo& Aclass, const TQueryFilter* Aquery, bool AsetOrder) {
  return getFilter(Aclass, Aquery, AsetOrder, FirebirdVersion());
}

std::string getFilter(const TModelInfo& Aclass, const TQueryFilter* Aquery, bool AsetOrder, int version) {
  if (!Aquery || Aquery->empty()) return {};
  std::string result;
  // The presence of the key switches the mode; its value is not read.
  const bool custom = Aquery->has("AllowCustomField") || Aquery->has("allowcustomfield");
  Aquery->forEach([&](std::string_view key, std::string_view value) {
    // The name ends at the first dash, so "id-1" and "id-2" put two conditions on the same column.
    const auto keyPart = key.substr(0, key.find('-'));
    std::string column;
    if (custom) {
      // A custom key names a column itself: only a real column of the table.
      if (!isIdentifier(keyPart)) return;
      // The catalogue is asked only when the model does not know the column, which spares a
      // possible wait.
      if (!Aclass.findByColumn(keyPart) && !catalogueType(Aclass, keyPart)) return;
      column = std::string(keyPart);
    } else {
      column = TLibRtti::GetFieldNameFromAttribute(Aclass, keyPart);
    }
    if (column.empty()) return;
    refuseWriteOnly(Aclass, column);
    // For versions up to 2 the collation is off in any case, and the short circuit also saves the
    // catalogue lookup.
    const bool noCollate = version <= 2 || !isTextColumn(Aclass, column);
    const bool isDate = isDateColumn(Aclass, column);
    const std::string cond = MakeFilter(column, value, noCollate, isDate, false, version);
    if (cond.empty()) return;
    // The conditions are joined without parentheses of their own, so a condition with an OR at its
    // top level must arrive already wrapped, as operatorRow and listForm do.
    if (!result.empty()) result += " and ";
    result += cond;
  });
  if (AsetOrder) {
    for (std::string_view key : {std::string_view("orderBy"), std::string_view("orderby")}) {
      const auto v = Aquery->find(key);
      if (!v) continue;
      const std::string order = MakeOrder(Aclass, *v, false, version);
      // Without conditions "1=1" stands in, so a caller can put the result after WHERE even when
      // it holds nothing but an order.
      result = result + (result.empty() ? "1=1" : "") + order + " ";
    }
  }
  return result;
}

bool FilterNeedsFieldTypes(const TModelInfo& Aclass, const TQueryFilter* Aquery) {
  // Once the catalogue is loaded nobody has to wait for it, so the trial run is skipped.
  if (TFieldTypes::Loaded() || !Aquery || Aquery->empty()) return false;
  bool needs = false;
  tNeedsFieldTypes = &needs;
  try {
    // The text is thrown away; what counts is whether catalogueType sets the flag. The order is
    // included because MakeOrder asks for column types too.
    getFilter(Aclass, Aquery, true);
  } catch (const std::exception&) {
    // A refused filter is refused again where it is used.
  }
  // Reached after success and after a refused filter alike. Left set, the pointer would outlive
  // needs, and the next lookup on this thread would write through it and skip the wait.
  tNeedsFieldTypes = nullptr;
  return needs;
}

std::string MakeFilterFromField(const TQueryFilter& Aquery, std::string_view AField, std::string_view AAlias,
                                bool AWithOutCollate, bool AFieldIsdate) {
  // AField is the key looked up in the query, while AAlias is the column text written into the
  // condition. A missing key gives an empty condition.
  const auto v = Aquery.find(AField);
  if (!v) return {};
  return MakeFilter(AAlias, *v, AWithOutCollate, AFieldIsdate, false);
}

std::string getFieldsName(const TModelInfo&) { return {}; }

}  // namespace ov::TLibFunctionsDatabase
