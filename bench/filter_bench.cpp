// Speed of the SQL builders: the filter language on a three-condition query
// and the select of a 150-field model with filters (target: under 20 us).
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/models/filter_language.h"
#include "foundation/models/model_base.h"
#include "foundation/process/server_config.h"

namespace {

// A wide table like the suite's largest ones: 150 columns of four kinds.
class TWideModel : public ov::TModelBase {
 public:
  // The kind of a column follows from its number modulo 4: remainder 1 is an integer, 2 a text, 3
  // a decimal and 0 a date. Column 103, for example, gives 103 % 4 = 3 and is a double. The
  // OV_FIELD list below repeats the same cycle in its fst tags, so a member whose type is changed
  // here needs its tag changed there too.
  int32_t FCAMPO_001 = 0;
  // The text members carry no initializer because std::string starts empty by itself. The int32_t
  // and double members need their "= 0": the benchmarks declare "TWideModel m;", which would
  // otherwise leave the numbers indeterminate, and reading them while building SQL would be
  // undefined behaviour.
  std::string FCAMPO_002;
  double FCAMPO_003 = 0;
  // Dates are held as text, so this member has the same C++ type as FCAMPO_002. What tells the two
  // apart is the tag in the OV_FIELD entry, fstDate here against fstString there.
  // BM_GetDDLSave150Fields relies on this when it assigns a day/month/year string to the member.
  std::string FCAMPO_004;
  // The cycle of four starts again here, since 5 % 4 = 1. Interleaving the kinds means that code
  // walking the fields in order meets a different kind at each step instead of long runs of one
  // type.
  int32_t FCAMPO_005 = 0;
  std::string FCAMPO_006;
  double FCAMPO_007 = 0;
  std::string FCAMPO_008;
  int32_t FCAMPO_009 = 0;
  std::string FCAMPO_010;
  double FCAMPO_011 = 0;
  std::string FCAMPO_012;
  int32_t FCAMPO_013 = 0;
  std::string FCAMPO_014;
  double FCAMPO_015 = 0;
  std::string FCAMPO_016;
  int32_t FCAMPO_017 = 0;
  std::string FCAMPO_018;
  double FCAMPO_019 = 0;
  std::string FCAMPO_020;
  int32_t FCAMPO_021 = 0;
  std::string FCAMPO_022;
  double FCAMPO_023 = 0;
  std::string FCAMPO_024;
  int32_t FCAMPO_025 = 0;
  std::string FCAMPO_026;
  double FCAMPO_027 = 0;
  std::string FCAMPO_028;
  int32_t FCAMPO_029 = 0;
  std::string FCAMPO_030;
  double FCAMPO_031 = 0;
  std::string FCAMPO_032;
  int32_t FCAMPO_033 = 0;
  std::string FCAMPO_034;
  double FCAMPO_035 = 0;
  std::string FCAMPO_036;
  int32_t FCAMPO_037 = 0;
  std::string FCAMPO_038;
  double FCAMPO_039 = 0;
  std::string FCAMPO_040;
  int32_t FCAMPO_041 = 0;
  std::string FCAMPO_042;
  double FCAMPO_043 = 0;
  std::string FCAMPO_044;
  int32_t FCAMPO_045 = 0;
  std::string FCAMPO_046;
  double FCAMPO_047 = 0;
  std::string FCAMPO_048;
  int32_t FCAMPO_049 = 0;
  std::string FCAMPO_050;
  double FCAMPO_051 = 0;
  std::string FCAMPO_052;
  int32_t FCAMPO_053 = 0;
  std::string FCAMPO_054;
  double FCAMPO_055 = 0;
  std::string FCAMPO_056;
  int32_t FCAMPO_057 = 0;
  std::string FCAMPO_058;
  double FCAMPO_059 = 0;
  std::string FCAMPO_060;
  int32_t FCAMPO_061 = 0;
  std::string FCAMPO_062;
  double FCAMPO_063 = 0;
  std::string FCAMPO_064;
  int32_t FCAMPO_065 = 0;
  std::string FCAMPO_066;
  double FCAMPO_067 = 0;
  std::string FCAMPO_068;
  int32_t FCAMPO_069 = 0;
  std::string FCAMPO_070;
  double FCAMPO_071 = 0;
  std::string FCAMPO_072;
  int32_t FCAMPO_073 = 0;
  std::string FCAMPO_074;
  double FCAMPO_075 = 0;
  std::string FCAMPO_076;
  int32_t FCAMPO_077 = 0;
  std::string FCAMPO_078;
  double FCAMPO_079 = 0;
  std::string FCAMPO_080;
  int32_t FCAMPO_081 = 0;
  std::string FCAMPO_082;
  double FCAMPO_083 = 0;
  std::string FCAMPO_084;
  int32_t FCAMPO_085 = 0;
  std::string FCAMPO_086;
  double FCAMPO_087 = 0;
  std::string FCAMPO_088;
  int32_t FCAMPO_089 = 0;
  std::string FCAMPO_090;
  double FCAMPO_091 = 0;
  std::string FCAMPO_092;
  int32_t FCAMPO_093 = 0;
  std::string FCAMPO_094;
  double FCAMPO_095 = 0;
  std::string FCAMPO_096;
  int32_t FCAMPO_097 = 0;
  std::string FCAMPO_098;
  double FCAMPO_099 = 0;
  // The numbers are padded to three digits in the member and in the column name alike, so the
  // names all have the same length. A filter key has to be written with the zeros as well:
  // campo001, not campo1.
  std::string FCAMPO_100;
  int32_t FCAMPO_101 = 0;
  std::string FCAMPO_102;
  double FCAMPO_103 = 0;
  std::string FCAMPO_104;
  int32_t FCAMPO_105 = 0;
  std::string FCAMPO_106;
  double FCAMPO_107 = 0;
  std::string FCAMPO_108;
  int32_t FCAMPO_109 = 0;
  std::string FCAMPO_110;
  double FCAMPO_111 = 0;
  std::string FCAMPO_112;
  int32_t FCAMPO_113 = 0;
  std::string FCAMPO_114;
  double FCAMPO_115 = 0;
  std::string FCAMPO_116;
  int32_t FCAMPO_117 = 0;
  std::string FCAMPO_118;
  double FCAMPO_119 = 0;
  std::string FCAMPO_120;
  int32_t FCAMPO_121 = 0;
  std::string FCAMPO_122;
  double FCAMPO_123 = 0;
  std::string FCAMPO_124;
  int32_t FCAMPO_125 = 0;
  std::string FCAMPO_126;
  double FCAMPO_127 = 0;
  std::string FCAMPO_128;
  int32_t FCAMPO_129 = 0;
  std::string FCAMPO_130;
  double FCAMPO_131 = 0;
  std::string FCAMPO_132;
  int32_t FCAMPO_133 = 0;
  std::string FCAMPO_134;
  double FCAMPO_135 = 0;
  std::string FCAMPO_136;
  int32_t FCAMPO_137 = 0;
  std::string FCAMPO_138;
  double FCAMPO_139 = 0;
  std::string FCAMPO_140;
  int32_t FCAMPO_141 = 0;
  std::string FCAMPO_142;
  double FCAMPO_143 = 0;
  std::string FCAMPO_144;
  int32_t FCAMPO_145 = 0;
  std::string FCAMPO_146;
  double FCAMPO_147 = 0;
  std::string FCAMPO_148;
  int32_t FCAMPO_149 = 0;
  // The last cycle is cut short, as 150 = 37 * 4 + 2. That makes 38 integers, 38 texts, 37
  // decimals and 37 dates, and so 75 of the 150 members are std::string. Two benchmarks carry the
  // count 150 in their names, so adding or removing a column changes what their figures mean and
  // calls for new names.
  std::string FCAMPO_150;
  // Ties each member to its column name and to its field properties, under the table KOV_LARGA. A
  // column needs both the member above and an entry here, and the entries keep the numeric order
  // of the members. Only campo001 passes true as the first property argument; the other 149
  // entries differ from one another in name and kind tag alone. The column names are also the keys
  // that threeConditions() uses, so renaming one of the first three means changing the key there
  // as well.
  OV_MODEL(TWideModel, ov::TModelBase, ov::TTableName("KOV_LARGA", false),
      OV_FIELD(FCAMPO_001, "campo001", ov::TPropertyFields(true, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_002, "campo002", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_003, "campo003", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_004, "campo004", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_005, "campo005", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_006, "campo006", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_007, "campo007", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_008, "campo008", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_009, "campo009", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_010, "campo010", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_011, "campo011", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_012, "campo012", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_013, "campo013", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_014, "campo014", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_015, "campo015", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_016, "campo016", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_017, "campo017", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_018, "campo018", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_019, "campo019", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_020, "campo020", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_021, "campo021", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_022, "campo022", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_023, "campo023", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_024, "campo024", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_025, "campo025", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_026, "campo026", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_027, "campo027", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_028, "campo028", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_029, "campo029", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_030, "campo030", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_031, "campo031", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_032, "campo032", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_033, "campo033", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_034, "campo034", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_035, "campo035", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_036, "campo036", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_037, "campo037", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_038, "campo038", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_039, "campo039", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_040, "campo040", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_041, "campo041", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_042, "campo042", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_043, "campo043", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_044, "campo044", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_045, "campo045", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_046, "campo046", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_047, "campo047", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_048, "campo048", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_049, "campo049", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_050, "campo050", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_051, "campo051", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_052, "campo052", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_053, "campo053", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_054, "campo054", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_055, "campo055", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_056, "campo056", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_057, "campo057", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_058, "campo058", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_059, "campo059", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_060, "campo060", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_061, "campo061", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_062, "campo062", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_063, "campo063", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_064, "campo064", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_065, "campo065", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_066, "campo066", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_067, "campo067", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_068, "campo068", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_069, "campo069", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_070, "campo070", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_071, "campo071", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_072, "campo072", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_073, "campo073", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_074, "campo074", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_075, "campo075", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_076, "campo076", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_077, "campo077", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_078, "campo078", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_079, "campo079", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_080, "campo080", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_081, "campo081", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_082, "campo082", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_083, "campo083", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_084, "campo084", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_085, "campo085", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_086, "campo086", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_087, "campo087", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_088, "campo088", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_089, "campo089", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_090, "campo090", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_091, "campo091", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_092, "campo092", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_093, "campo093", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_094, "campo094", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_095, "campo095", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_096, "campo096", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_097, "campo097", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_098, "campo098", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_099, "campo099", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_100, "campo100", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_101, "campo101", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_102, "campo102", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_103, "campo103", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_104, "campo104", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_105, "campo105", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_106, "campo106", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_107, "campo107", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_108, "campo108", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_109, "campo109", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_110, "campo110", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_111, "campo111", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_112, "campo112", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_113, "campo113", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_114, "campo114", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_115, "campo115", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_116, "campo116", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_117, "campo117", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_118, "campo118", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_119, "campo119", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_120, "campo120", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_121, "campo121", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_122, "campo122", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_123, "campo123", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_124, "campo124", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_125, "campo125", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_126, "campo126", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_127, "campo127", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_128, "campo128", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_129, "campo129", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_130, "campo130", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_131, "campo131", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_132, "campo132", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_133, "campo133", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_134, "campo134", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_135, "campo135", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_136, "campo136", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_137, "campo137", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_138, "campo138", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_139, "campo139", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_140, "campo140", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_141, "campo141", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_142, "campo142", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_143, "campo143", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_144, "campo144", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_145, "campo145", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_146, "campo146", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)),
      OV_FIELD(FCAMPO_147, "campo147", ov::TPropertyFields(false, false, false, ov::fstDouble, "", true, false, true)),
      OV_FIELD(FCAMPO_148, "campo148", ov::TPropertyFields(false, false, false, ov::fstDate, "", true, false, true)),
      OV_FIELD(FCAMPO_149, "campo149", ov::TPropertyFields(false, false, false, ov::fstInteger, "", true, false, true)),
      OV_FIELD(FCAMPO_150, "campo150", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)))
};

// Builds the request parameters shared by the filter benchmark and the select benchmark, so both
// measure the same three conditions and their times can be set side by side. It returns a fresh
// object on each call, which lets the select benchmark add its ordering without altering what the
// filter benchmark sees. Both callers run it before their timed loop, so filling the parameters is
// not part of either figure.
ov::web::QueryParams threeConditions() {
  ov::web::QueryParams q;
  // Each key is a column name from the OV_FIELD list and each value is text in the filter
  // language, even for numeric columns. This one holds two parts split by a semicolon: 1-9 admits
  // the values 1 to 9 and *8 takes 8 out again, which leaves 1 to 7 and 9.
  q.add("campo001", "1-9;*8");           // integer: range and exclusion
  // The operand is quoted inside the value because it is text, while the decimal operand of the
  // next condition stands bare. Together the three conditions touch the first three kinds of
  // column; no date column is filtered, so the cost of date conditions is not measured here.
  q.add("campo002", "CONTAINING('silva')");  // text
  // The decimal is written with a point. It goes to campo003, the first double column, so the
  // condition meets a field tagged fstDouble.
  q.add("campo003", "GREATER_EQUALS(10.5)");  // decimal
  return q;
}

// Times the text of the conditions alone, without the column list or the ordering. getFilter is
// called on the class and gets the field descriptions from classInfo(), so no TWideModel object is
// created and no field value plays a part. The difference between this figure and that of
// BM_GetSelect150FieldsWithFilters gives an idea of what the rest of the select statement costs.
void BM_GetFilterThreeConditions(benchmark::State& state) {
  // The parameters and the query filter are made once, outside the loop, so their construction
  // stays out of the measurement. q is declared before f and is therefore destroyed after it,
  // which keeps the parameters alive for as long as the filter exists.
  const auto q = threeConditions();
  const ov::TQueryFilter f(q);
  // Google Benchmark starts the clock when this loop is entered, stops it when the loop ends and
  // chooses the number of iterations itself. Anything that should not be timed belongs before the
  // loop. The body must do the same work on every pass, because the reported time is an average
  // over all of them.
  for (auto _ : state) {
    // The filter goes in by address and is reused by each iteration. The last argument is passed
    // directly, so this benchmark does not depend on the ServerConfig() assignment made in the
    // select benchmark and gives the same work whichever of them runs first or alone.
    auto s = ov::TLibFunctionsDatabase::getFilter(TWideModel::classInfo(), &f, true, 3);
    // Makes the compiler treat the result as used. Without it the optimizer would be free to drop
    // work whose result is never read, and the time could come out too low. The string is also
    // released at the end of each pass, so its allocation and its destruction are both inside the
    // measured time.
    benchmark::DoNotOptimize(s);
  }
}
// Registers the function when the program starts; it runs later, from the main that
// BENCHMARK_MAIN() supplies. A benchmark without this line would compile but never be run.
BENCHMARK(BM_GetFilterThreeConditions);

// Times the full statement for the wide table: the 150 columns, the three conditions and a two-key
// ordering. getSelect() takes no arguments, so its inputs are placed beforehand in the server
// configuration and in the model's query filter. Only the building of the text is measured; the
// function opens no connection and executes no statement.
void BM_GetSelect150FieldsWithFilters(benchmark::State& state) {
  // Must come before the loop, so that the first timed call already runs under this setting. The
  // assignment changes an object that outlives the function, so the value stays in force for the
  // benchmarks that run afterwards in the same process.
  ov::ServerConfig().FirebirdVersion = 3;
  auto q = threeConditions();
  // The ordering travels in the same parameters as the conditions, under a key that is not a
  // column of the model. It names two columns separated by a comma: campo002 descending first,
  // then campo001 with no direction given. This is why q is not const here, unlike in the filter
  // benchmark.
  q.add("orderBy", "campo002 desc,campo001");
  TWideModel m;
  // Attaches the filter to the model once, so the loop measures getSelect() and not the making of
  // the filter. It has to follow the orderBy line: the filter is constructed from q as it stands
  // at this point. q itself stays alive until the function ends, beyond the last use of the model.
  m.SetQueryFilter(ov::TQueryFilter(q));
  for (auto _ : state) {
    // The model is not changed between passes, so each call starts from the same filter and the
    // same default field values.
    auto s = m.getSelect();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_GetSelect150FieldsWithFilters);

// Times the text of the save statement for one record of the wide table. Unlike the two benchmarks
// above, this one depends on the values held by the object, since a save has to express them. No
// filter is attached, and nothing is sent to a database.
void BM_GetDDLSave150Fields(benchmark::State& state) {
  TWideModel m;
  // Gives a value to campo001, the one column whose first property argument is true. The three
  // assignments cover an integer, a text and a date; the decimals keep their zero. The other 147
  // members keep their defaults, 0 or an empty string, so the figure describes a sparsely filled
  // record and would change if more members were given values.
  m.FCAMPO_001 = 7;
  m.FCAMPO_002 = "texto";
  // A date is assigned as day/month/year text, because the member is a std::string. The day 25
  // leaves no doubt about which part is the month.
  m.FCAMPO_004 = "25/03/2024";
  for (auto _ : state) {
    // The same object is saved on every pass. Its values are set before the loop, so the
    // assignments are not timed.
    auto s = m.getDDLSave();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_GetDDLSave150Fields);

}  // namespace

// Supplies the program's main, which reads the --benchmark_ options, such as --benchmark_filter to
// pick benchmarks by name, and runs the registered ones. It stands outside the unnamed namespace
// because main has to be a global function.
BENCHMARK_MAIN();
