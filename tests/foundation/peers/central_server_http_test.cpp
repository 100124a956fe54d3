// The central application server's client: payloads, answers, the file
// update in parts, the SQL service and the development-machine check,
// against a fake central server on 127.0.0.1.
#include "foundation/peers/central_server_http.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "foundation/database/database.h"
#include "foundation/peers/central_server.h"
#include "foundation/process/version.h"
#include "foundation/text/hashes.h"
#include "foundation/text/jose.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/pe_fixture.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using test::FakePeer;
using test::PeerReply;
using test::RecordedRequest;

// Method names are appended straight to this prefix, so the trailing slash has to stay. The SQL
// service lives under a different class path and does not use it.
const std::string kClientPrefix = "/datasnap/rest/TWqClienteServer/";

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parent folders are created first, so a test can write to a nested path in one step. The
// temporary stream closes at the end of its statement, so the text is on disk before the client
// reads it.
void writeAll(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Each character passes through unsigned char because std::toupper is undefined for negative
// values.
std::string hex(std::string_view bytes) {
  std::string out = jose::toHex(bytes);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Checked in both directions. A payload travels as one segment of a URL path, so a "/" from the
// Base64 alphabet would split it in two; "!wq!" stands in its place.
TEST(CentralPayload, Base64WithSlashesWrittenAsWq) {
  const struct {
    std::string text, payload;
  } cases[] = {
      {"\\S4\\InstallWq.exe", "XFM0XEluc3RhbGxXcS5leGU="},
      {"???", "Pz8!wq!"},  // "Pz8/" once encoded
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WqCentral::encodePayload(c.text), c.payload) << c.text;
    EXPECT_EQ(WqCentral::decodePayload(c.payload), c.text) << c.payload;
  }
}

// Answers are read leniently: the surrounding envelope, blanks, line ends and the case of the
// "result" key must not change the value that comes out.
TEST(CentralAnswers, ResultsPropertiesAndParts) {
  EXPECT_EQ(WqCentral::resultText(R"({"result":[" ABC123 "]})"), "ABC123");
  EXPECT_EQ(WqCentral::resultText(R"({"result":["ABC"]})" "\r\n"), "ABC");
  EXPECT_EQ(WqCentral::resultText("{}"), "");

  struct PropCase {
    std::string answer;
    bool found;
    double date;  // 0: none
    int64_t parts;
  };
  const double jan2 = encodeDateTime(2024, 1, 2, 3, 4, 5).value;
  // Absent and unusable are different outcomes. Ten digits with nothing after them give no
  // properties at all, while fourteen digits with a bad month or a bad count give properties with
  // both fields zero: "20241302030405;3" loses its 3 as well.
  const PropCase props[] = {
      {R"({"result":["20240102030405;3"]})", true, jan2, 3},
      {R"("20240102030405;12")", true, jan2, 12},  // bare text, quotes dropped
      {R"({"result":["2024010203"]})", false, 0, 0},
      {R"({"result":["20241302030405;3"]})", true, 0, 0},  // month 13
      {R"({"result":["20240102030405;x"]})", true, 0, 0},
      {R"({"result":["20240102030405"]})", true, 0, 0},  // no count
  };
  for (const auto& c : props) {
    auto p = WqCentral::parseProperties(c.answer);
    // The assertion stops the test when presence differs from the expectation, and the next line
    // skips the agreed empty case, so the optional is dereferenced only when it holds a value.
    ASSERT_EQ(p.has_value(), c.found) << c.answer;
    if (!p) continue;
    EXPECT_DOUBLE_EQ(p->date.value, c.date) << c.answer;
    EXPECT_EQ(p->parts, c.parts) << c.answer;
  }

  // Both spellings end in the same envelope: bare hexadecimal is wrapped, and an answer already
  // wrapped under "RESULT" is rewritten with the lower-case key and without its line end.
  EXPECT_EQ(WqCentral::wrapPart("4142"), R"({"result":["4142"]})");
  EXPECT_EQ(WqCentral::wrapPart(R"({"RESULT":["4142"]})" "\n"), R"({"result":["4142"]})");
  // A pair that is not hexadecimal repeats the byte before it, across parts;
  // with none before it is 0. A failed (empty) part adds nothing.
  EXPECT_EQ(WqCentral::decodeParts({WqCentral::wrapPart("41ZZ42"), "", WqCentral::wrapPart("4x43")}), "AABBC");
  // The explicit length 2 is needed because a plain C string would end at the leading NUL. "ZZ"
  // has no byte before it and becomes 0, then 41 becomes "A".
  EXPECT_EQ(WqCentral::decodeParts({WqCentral::wrapPart("ZZ41")}), std::string("\0A", 2));
}

// The serial is the first eight characters of the id in upper case. An id that is not hexadecimal
// and a file that is missing both give an empty text rather than an error.
TEST(CentralAnswers, VolumeSerialFromTheMachineId) {
  const fs::path f = fs::temp_directory_path() / ("ov-machine-id-" + std::to_string(::getpid()));
  writeAll(f, "0a1b2c3d4e5f60718293a4b5c6d7e8f9\n");
  EXPECT_EQ(WqCentral::volumeSerial(f.string()), "0A1B2C3D");
  writeAll(f, "zz\n");
  EXPECT_EQ(WqCentral::volumeSerial(f.string()), "");
  EXPECT_EQ(WqCentral::volumeSerial((f.string() + ".missing")), "");
  fs::remove(f);
}

// The four numbers come back joined by dots. A missing version resource, a file that is not an
// image and a missing file all answer with an empty text, so a caller cannot tell them apart.
TEST(PeVersion, FixedFileInformationOfTheVersionResource) {
  const fs::path f = fs::temp_directory_path() / ("ov-pe-" + std::to_string(::getpid()) + ".exe");
  writeAll(f, test::peImageWithVersion(1, 0, 10, 0));
  EXPECT_EQ(GetPeFileVersion(f.string()), "1.0.10.0");
  std::string damaged = test::peImageWithVersion(2, 5, 0, 7);
  damaged[0x200 + 16] = 3;  // the only resource type is no longer "version"
  writeAll(f, damaged);
  EXPECT_EQ(GetPeFileVersion(f.string()), "");
  writeAll(f, "MZ not an image");
  EXPECT_EQ(GetPeFileVersion(f.string()), "");
  EXPECT_EQ(GetPeFileVersion(f.string() + ".missing"), "");
  fs::remove(f);
}

// A programs folder whose "path.ini" names the fake central server.
class CentralServer : public ::testing::Test {
 protected:
  // The peer is a member and already has its port here, which lets path.ini name it. The default
  // handler reads the fixture's fields when a request arrives, so a test may change digest,
  // properties or parts between two calls without registering anything again.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ov-central-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id and test name may have left behind.
    fs::remove_all(dir);
    ::setenv("OMBRIAL_PROGRAMS_DIR", dir.c_str(), 1);
    writeAll(dir / "Tolvera" / "Utilitarios" / "path.ini",
             "[SISTEMA]\r\nIP=127.0.0.1\r\nPORTA=" + std::to_string(peer.port()) + "\r\n");
    peer.setDefault([this](const RecordedRequest& r) { return answer(r); });
  }
  void TearDown() override {
    ::unsetenv("OMBRIAL_PROGRAMS_DIR");
    fs::remove_all(dir);
  }

  // The central server's copy of "\S4\InstallWq.exe", in `parts` parts.
  PeerReply answer(const RecordedRequest& r) {
    // The payload carries a leading backslash although the tests pass "S4\InstallWq.exe" without
    // one; the client has to add it, or no path below matches and the answer is 404.
    const std::string payload = WqCentral::encodePayload("\\S4\\InstallWq.exe");
    auto is = [&](const std::string& method) { return r.path == kClientPrefix + method + "/" + payload + "/"; };
    if (is("Md5Arquivo")) return {200, {}, R"({"result":[")" + digest + R"("]})"};
    if (is("PropertsFile")) return {200, {}, R"({"result":[")" + properties + R"("]})"};
    // Parts are numbered from 1 on the wire and from 0 in the vector, so parts[0] answers
    // "GetFile/1/...".
    for (size_t i = 0; i < parts.size(); ++i)
      if (is("GetFile/" + std::to_string(i + 1))) return {200, {}, parts[i]};
    return {404, {}, "{}"};
  }

  // Sets digest, properties and parts together so that they describe the same content. Tests that
  // need a disagreement overwrite one of them afterwards. partCount must be at least 1, since it
  // is a divisor.
  void serve(const std::string& content, size_t partCount, const std::string& date = "20240102030405") {
    const fs::path tmp = dir / "server-copy";
    writeAll(tmp, content);
    digest = TLibFunctions::GetMd5File(tmp.string());
    properties = date + ";" + std::to_string(partCount);
    parts.clear();
    // Rounds up so that the last bytes are not dropped: 10 bytes in 2 parts give (10 + 1) / 2 = 5
    // per part, and 5000 in 4 give 5003 / 4 = 1250.
    const size_t size = (content.size() + partCount - 1) / partCount;
    // The offset is clamped because substr throws when it starts past the end. With 5 bytes in 4
    // parts the size is 2 and the last offset 6 becomes 5, which yields an empty part.
    for (size_t i = 0; i < partCount; ++i)
      parts.push_back(R"({"result":[")" + hex(content.substr(std::min(content.size(), i * size), size)) + R"("]})");
  }

  // A data method of the central server: GET only, with the product's
  // time-stamped credential, answering {"result":[["<payload>"]]}.
  void serveData(const std::string& path, const std::string& data) {
    // The data is captured by value because the handler runs after this function has returned.
    peer.on("GET " + kClientPrefix + path + "/", [data](const RecordedRequest& r) {
      const std::string auth = r.header("Authorization");
      const std::string pair = auth.rfind("Basic ", 0) == 0 ? jose::base64Decode(auth.substr(6)) : "";
      // 14 is the 13-character product id plus the colon, and 47 is the length of the stamp. Any
      // other user or length gets 401, so a test that receives its data has also proved the
      // credential.
      if (pair.substr(0, pair.find(':')) != "OMBRIAL_VORLA" || pair.size() != 14 + 47) return PeerReply{401, {}, "{}"};
      return PeerReply{200, {}, R"({"result":[[")" + data + R"("]]})"};
    });
  }

  // Matches by prefix: "GetFile" collects the requests for every part, and an empty result means
  // that the method was not called. "GetFile/1" would also match part 10, so numbered checks suit
  // fewer than ten parts.
  std::string requestsOf(const std::string& method) {
    std::string list;
    for (const auto& r : peer.requests())
      if (r.path.rfind(kClientPrefix + method, 0) == 0) list += r.path + "\n";
    return list;
  }

  FakePeer peer{test::contracts::centralServer()};
  fs::path dir;
  std::string digest, properties;
  std::vector<std::string> parts;
};

// The local path lies in folders that do not exist yet, so a successful update also shows that the
// client creates them.
TEST_F(CentralServer, AMissingFileIsFetchedInPartsAndDated) {
  std::string content;
  // 7 and 256 share no factor, so the sequence runs through all 256 byte values, NUL and high
  // bytes included, before it repeats. A transfer that treated the content as text would be
  // noticed.
  for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 7 % 256);
  serve(content, 4);
  const fs::path local = dir / "Files" / "S4" / "InstallWq.exe";
  // Doubled backslashes of the server name fold to one.
  EXPECT_TRUE(TWqServer::UpdateFile("S4\\\\InstallWq.exe", local.string(), true, tfNone, true));
  EXPECT_EQ(readAll(local), content);
  // The download is gathered under the ".new" name; after success that file must have taken the
  // place of the target.
  EXPECT_FALSE(fs::exists(local.string() + ".new"));
  struct stat st {};
  ASSERT_EQ(::stat(local.c_str(), &st), 0);
  struct tm t {};
  // The server's stamp 20240102030405 is taken as local time, so the file time is broken down with
  // localtime_r and not as UTC.
  localtime_r(&st.st_mtime, &t);
  EXPECT_EQ(t.tm_year + 1900, 2024);
  EXPECT_EQ(t.tm_mday, 2);
  EXPECT_EQ(t.tm_hour, 3);
  EXPECT_EQ(t.tm_sec, 5);
  for (int i = 1; i <= 4; ++i) EXPECT_NE(requestsOf("GetFile/" + std::to_string(i)), "") << i;

  // Every call carries the product id and its time-stamped password.
  for (const auto& r : peer.requests()) {
    const std::string auth = r.header("Authorization");
    // Asserted rather than expected, because the substr(6) below relies on the prefix being there.
    ASSERT_EQ(auth.rfind("Basic ", 0), 0u) << r.path;
    const std::string pair = jose::base64Decode(auth.substr(6));
    EXPECT_EQ(pair.substr(0, pair.find(':')), "OMBRIAL_VORLA");
    EXPECT_EQ(pair.size() - pair.find(':') - 1, 47u);
  }
}

TEST_F(CentralServer, NothingIsFetchedWhenTheLocalCopyServes) {
  serve("new installer", 1);
  const fs::path local = dir / "InstallWq.exe";
  writeAll(local, "old installer");

  // Without the date check a present file is kept without asking.
  EXPECT_FALSE(TWqServer::UpdateFile("S4\\InstallWq.exe", local.string(), false, tfNone, true));
  EXPECT_EQ(peer.requestCount(), 0u);

  // A server copy that differs but is not newer than the local file.
  properties = "20000101000000;1";
  // The digest still belongs to "new installer", so the copies differ and the date alone decides.
  // The local file was written a moment ago and is newer than the year 2000.
  EXPECT_FALSE(TWqServer::UpdateFile("S4\\InstallWq.exe", local.string(), true, tfNone, true));
  EXPECT_EQ(readAll(local), "old installer");
  EXPECT_EQ(requestsOf("GetFile"), "");

  // Not on the server at all.
  properties = "";
  EXPECT_FALSE(TWqServer::UpdateFile("S4\\InstallWq.exe", local.string(), true, tfNone, true));
  EXPECT_EQ(requestsOf("GetFile"), "");

  // A server name that names a folder.
  peer.clearRequests();
  // The request log was cleared just before, so the zero below speaks for this call alone.
  EXPECT_FALSE(TWqServer::UpdateFile("S4\\", local.string(), true, tfNone, true));
  EXPECT_EQ(peer.requestCount(), 0u);
}

TEST_F(CentralServer, ADownloadThatDoesNotMatchItsDigestReplacesNothing) {
  serve("ABCDEFGHIJ", 2);
  // The digest stays that of "ABCDEFGHIJ". The first part gives "ABCDE"; in the second, 4G is no
  // valid pair and repeats the E, then 48 and 49 give H and I, which makes "ABCDEEHI".
  parts[1] = R"({"result":["4G4849"]})";  // a bad pair in the second part
  const fs::path local = dir / "InstallWq.exe";
  writeAll(local, "old installer");
  // Moves the local file thirty years back so that the server's 2024 date is newer. Otherwise the
  // date check would end the update before any download.
  fs::last_write_time(local, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
  EXPECT_FALSE(TWqServer::UpdateFile("S4\\InstallWq.exe", local.string(), true, tfNone, true));
  EXPECT_EQ(readAll(local), "old installer");
  EXPECT_EQ(readAll(local.string() + ".new"), "ABCDEEHI");  // left for a later attempt

  // A failed part makes the file short, with the same outcome.
  serve("ABCDEFGHIJ", 2);
  parts[0] = "";
  peer.on("GET " + kClientPrefix + "GetFile/1/" + WqCentral::encodePayload("\\S4\\InstallWq.exe") + "/",
          PeerReply{.dropConnection = true});
  EXPECT_FALSE(TWqServer::UpdateFile("S4\\InstallWq.exe", local.string(), true, tfNone, true));
  EXPECT_EQ(readAll(local), "old installer");

  // An unreachable server answers false.
  peer.stop();
  // Uses a file that does not exist locally, so the client has a reason to ask the stopped server.
  EXPECT_FALSE(TWqServer::UpdateFile("S4\\InstallWq.exe", (dir / "other.exe").string(), true, tfNone, true));
}

TEST_F(CentralServer, TheSqlServiceAnswersTheEntityGroup) {
  const std::string sql = " SELECT LIST(SE.ENT_CODIGO) AS ENT_CODIGOS FROM JOP_ENTIDADE SE ";
  // The SQL is sent in plain Base64, not in the payload form that the other methods of the central
  // server use.
  const std::string path = "/datasnap/rest/TWqServer/ConsultaSql/json/" + TLibFunctions::EncodeBase64(sql) + "/";
  const std::string host = "127.0.0.1", port = std::to_string(peer.port());
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> codes;
    bool raises;
  };
  // An error status, a body that is not JSON and a row without the column all mean "no codes",
  // even when the 500 body carries some. JSON that holds no result row raises instead, so callers
  // must be ready for both.
  const Case cases[] = {
      {200, R"({"result":[[{"ENT_CODIGOS":"1,12,30"}]]})", "1,12,30", false},
      {201, R"({"result":[[{"OTHER":1}]]})", std::nullopt, false},
      {500, R"({"result":[[{"ENT_CODIGOS":"9"}]]})", std::nullopt, false},
      {200, "not json", std::nullopt, false},
      {200, R"({"result":[]})", std::nullopt, true},
      {200, R"({"error":"x"})", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Registering the same path again replaces the answer of the round before.
    peer.on(path, PeerReply{c.status, {}, c.body});
    if (c.raises) {
      EXPECT_THROW(WqCentral::consultaEntidades(host, port, sql), std::runtime_error) << c.body;
      continue;
    }
    EXPECT_EQ(WqCentral::consultaEntidades(host, port, sql), c.codes) << c.body;
  }
  // The user is the time in Unix seconds, the password its 47-character stamp.
  const auto last = peer.requests().back();
  EXPECT_EQ(last.path, path);
  const std::string pair = jose::base64Decode(last.header("Authorization").substr(6));
  const std::string user = pair.substr(0, pair.find(':'));
  // Needed beside the next check, since an empty user would also contain no character outside the
  // digits.
  EXPECT_FALSE(user.empty());
  EXPECT_EQ(user.find_first_not_of("0123456789"), std::string::npos) << user;
  EXPECT_EQ(pair.size() - user.size() - 1, 47u);

  // A transport failure says what failed without the address that carries the SQL.
  peer.on(path, PeerReply{.dropConnection = true});
  try {
    WqCentral::consultaEntidades(host, port, sql);
    // Records the failure without throwing, so the handler below does not mistake it for the
    // client's own exception.
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).find(TLibFunctions::EncodeBase64(sql)), std::string::npos) << e.what();
  }
}

// A central server or SQL service without a host is never called: the call
// fails at once with its own text, and the start-up list names the place.
TEST_F(CentralServer, AddressesWithoutAHostFailAtOnceWithTheirOwnText) {
  EXPECT_EQ(WqCentral::centralServerMissing(), std::nullopt);
  const std::string port = std::to_string(peer.port());
  const std::string central = "Servidor central não configurado (path.ini [SISTEMA] IP/PORTA)";
  // In order: an empty host, no port line, a port above 65535, and an empty file. All four must
  // count as missing.
  const std::vector<std::string> inis = {"[SISTEMA]\r\nIP=\r\nPORTA=" + port + "\r\n", "[SISTEMA]\r\nIP=127.0.0.1\r\n",
                                         "[SISTEMA]\r\nIP=127.0.0.1\r\nPORTA=70000\r\n", ""};
  for (const auto& ini : inis) {
    SCOPED_TRACE(ini);
    // The file is rewritten between calls in one process, so this holds only while the client
    // reads the address afresh and does not keep an earlier one.
    writeAll(dir / "Tolvera" / "Utilitarios" / "path.ini", ini);
    EXPECT_EQ(WqCentral::centralServerMissing(), "path.ini [SISTEMA] IP/PORTA");
    try {
      WqCentral::requestClienteServer("getCodigoEntidade");
      ADD_FAILURE() << "called";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), central);
    }
  }
  const std::string sql = "Serviço SQL do servidor central não configurado (WQSCliente.ini WQ_IP/WQ_PortHttp)";
  // A value made of blanks counts as missing, just like an empty one.
  const std::vector<std::pair<std::string, std::string>> services = {{"", port}, {"127.0.0.1", ""}, {" ", " "}};
  for (const auto& [host, p] : services) {
    try {
      WqCentral::consultaEntidades(host, p, "SELECT 1 FROM RDB$DATABASE");
      ADD_FAILURE() << "called " << host << ":" << p;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), sql);
    }
  }
  EXPECT_EQ(peer.requestCount(), 0u);
}

// The two conditions are checked in order: the marker file first, then the service. The second
// fake peer keeps these requests apart from those of the fixture's central server.
TEST_F(CentralServer, DevelopmentMachineNeedsTheMarkerAndTheCheckService) {
  const fs::path marker = dir / "WQ.INI";
  ::setenv("OV_DEVELOPMENTMARKERFILE", marker.c_str(), 1);
  FakePeer check{test::contracts::developmentCheck()};
  ::setenv("OV_DEVELOPMENTCHECKADDRESS", check.baseUrl().c_str(), 1);
  EXPECT_FALSE(WqCentral::checkMaquina());
  EXPECT_EQ(check.requestCount(), 0u);  // no marker, nothing asked

  // An empty file is enough: its presence counts, not its content.
  writeAll(marker, "");
  check.on("POST /checkMaquina", PeerReply{200, {}, "{}"});
  EXPECT_TRUE(WqCentral::checkMaquina());
  ASSERT_EQ(check.requestCount(), 1u);
  const auto r = check.requests()[0];
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  const Json body = r.json();
  // The raw body is compared with one rebuilt from its parsed values. Host name and volume vary by
  // machine, but key order and the blank after the comma and colons are fixed this way.
  EXPECT_EQ(r.body, R"({"hostname":)" + body["hostname"].dump() + R"(, "volume":)" + body["volume"].dump() + "}");

  check.on("POST /checkMaquina", PeerReply{403, {}, "{}"});
  EXPECT_FALSE(WqCentral::checkMaquina());
  ::unsetenv("OV_DEVELOPMENTCHECKADDRESS");
  // The marker is still in place here, so the missing address alone causes the refusal.
  EXPECT_FALSE(WqCentral::checkMaquina());  // no address configured
  ::unsetenv("OV_DEVELOPMENTMARKERFILE");
}

// The second row leaves out CNPJ on purpose: an absent attribute must load as null, not as an
// empty text.
const std::string kCreditorPacket =
    R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)"
    R"(<FIELD attrname="CNPJ" fieldtype="string" WIDTH="14"/><FIELD attrname="CODIGO" fieldtype="i4"/>)"
    R"(</FIELDS><PARAMS/></METADATA><ROWDATA><ROW CNPJ="12345678000190" CODIGO="7"/><ROW CODIGO="8"/>)"
    R"(</ROWDATA></DATAPACKET>)";

TEST_F(CentralServer, SourceDataAndCreditorsComeAsPayloads) {
  using WqCentral::encodePayload;
  serveData("GetDadosSource/" + encodePayload("fonte"), encodePayload("dados da fonte"));
  EXPECT_EQ(TWqServer::GetSourceData("fonte"), "dados da fonte");
  serveData("GetDadosSource/" + encodePayload("curta"), "poucos");  // 10 characters or fewer: not a payload
  EXPECT_EQ(TWqServer::GetSourceData("curta"), "poucos");

  const std::string cnpj = "12.345.678/0001-90";
  serveData("consultacredor/4/1/b64/" + encodePayload(cnpj), encodePayload(kCreditorPacket));
  TMemTable cds;
  // The inserting flag becomes the "1" in the path served above; the same query with false asks
  // for "0" instead.
  TWqServer::ConsultaCredor(&cds, true, cnpj);
  ASSERT_EQ(cds.RecordCount(), 2);
  EXPECT_EQ(cds.FieldByName("CNPJ").asText(), "12345678000190");
  cds.Next();
  EXPECT_TRUE(cds.FieldByName("CNPJ").isNull());
  EXPECT_EQ(cds.FieldByName("CODIGO").asInt(), 8);
  // Not inserting asks ".../0/..."; no data there leaves the set empty.
  serveData("consultacredor/4/0/b64/" + encodePayload(cnpj), "");
  TWqServer::ConsultaCredor(&cds, false, cnpj);
  // The two fields loaded by the first query must be gone, so an empty answer clears the set
  // rather than leaving old rows to be read as new ones.
  EXPECT_EQ(cds.Fields().size(), 0u);
  TWqServer::ConsultaCredor(nullptr, true, cnpj);

  serveData("GetDadosSource/" + encodePayload("credores"), encodePayload(kCreditorPacket));
  EXPECT_TRUE(TWqServer::ConsultaSourceXML(&cds, "credores"));
  EXPECT_EQ(cds.RecordCount(), 2);
  // A peer that sends no data packet, or no payload at all: false, nothing kept.
  serveData("GetDadosSource/" + encodePayload("quebrada"), encodePayload("<DATAPACKET><ROWDATA/>"));
  EXPECT_FALSE(TWqServer::ConsultaSourceXML(&cds, "quebrada"));
  // The set held two records from the load before, so zero shows that a failed load also discards
  // the earlier content.
  EXPECT_EQ(cds.RecordCount(), 0);
  serveData("GetDadosSource/" + encodePayload("falsa"), "isto não é Base64");
  EXPECT_FALSE(TWqServer::ConsultaSourceXML(&cds, "falsa"));
  EXPECT_FALSE(TWqServer::ConsultaSourceXML(nullptr, "credores"));

  serveData("postcredor/0/4/" + encodePayload("ana") + "/" + encodePayload(R"({"cnpj":"1"})"), "");
  TWqServer::PostCredor("ana", R"({"cnpj":"1"})");
  // The user and the JSON travel as two encoded segments of a GET path, and the posting must be
  // the last request, with no status query made for it.
  EXPECT_EQ(peer.requests().back().path.rfind(kClientPrefix + "postcredor/0/4/", 0), 0u);
  EXPECT_EQ(requestsOf("checkStatus"), "");
}

TEST_F(CentralServer, StatusNeedsTheConfiguredWordAndATrueStatus) {
  const std::string path = kClientPrefix + "checkStatus";
  std::string status = R"({"status":true})";
  // The status text is captured by reference, so assigning to it changes the next answer without a
  // new registration. The configured word serves as both user and password of the credential.
  peer.on("GET " + path, [&](const RecordedRequest& r) {
    if (r.header("Authorization") != "Basic " + jose::base64Encode("palavra:palavra")) return PeerReply{401, {}, "{}"};
    return PeerReply{200, {}, status};
  });
  EXPECT_FALSE(TWqServer::checkStatus());  // no word: nothing asked
  EXPECT_EQ(peer.requestCount(), 0u);

  ::setenv("OV_CENTRALSERVERSTATUSWORD", "palavra", 1);
  EXPECT_TRUE(TWqServer::checkStatus());
  EXPECT_EQ(peer.requests().back().header("Content-Type"), "application/json");
  // Only the JSON boolean true counts. The text "true", an array, 100000 unclosed brackets and a
  // bare word must all give false, the deep nesting without exhausting the stack.
  for (const std::string& answer : std::vector<std::string>{R"({"status":false})", R"({"status":"true"})", "[true]",
                                                            std::string(100000, '['), "nada"}) {
    status = answer;
    EXPECT_FALSE(TWqServer::checkStatus()) << answer.substr(0, 20);
  }
  ::setenv("OV_CENTRALSERVERSTATUSWORD", "outra", 1);
  status = R"({"status":true})";
  // The server would report true here, so the false comes from the 401 given to the wrong word.
  EXPECT_FALSE(TWqServer::checkStatus());  // refused credential
  ::setenv("OV_CENTRALSERVERSTATUSWORD", "palavra", 1);
  peer.stop();
  EXPECT_FALSE(TWqServer::checkStatus());
  ::unsetenv("OV_CENTRALSERVERSTATUSWORD");
}

}  // namespace
}  // namespace ov
