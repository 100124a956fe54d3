#pragma once
// Statements that fill a fresh database with the rows of large lists, one
// EXECUTE BLOCK each, for the db tests (embedded) and the e2e tests
// (ServerWithDatabase), and the count of rows a list's answer holds.
#include <cstddef>
#include <string>

namespace ov::test {

// `rows` assessment details (KOV_OUT_LANC: tax 7 of 2024, codes 1 to
// `rows`), about 1 KB each in the detail list's answer, and their taxpayers
// (KOV_CONTRIBUINTES, one for every four details, codes 1 up); every detail
// names one that exists.
std::string assessmentDetailsSql(int rows);

// `rows` urban properties (KOV_IMOVEL, codes 1 to `rows`), about 2 KB each
// in the property list's answer: each with its land row, three units (none
// for every fourth) and a detail document (empty for every fifth, no JSON
// for every seventh), of taxpayers 1 to 200, in one district, sector,
// street, neighbourhood, allotment and building. Needs none of them there.
std::string geoPropertiesSql(int rows);

// The rows of a list's answer, in either form of the envelope; 0 when it
// is not one (an error, or an answer cut short).
size_t rowsOf(const std::string& body);

}  // namespace ov::test
