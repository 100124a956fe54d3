// The PIX data access without a database: route values that are not whole
// 32-bit numbers are refused before any statement reaches the connection,
// and the bank message models keep the bank's member names.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/models/reflection.h"
#include "integrations/payments/pix/pix_dao.h"
#include "platform/db/marked_sql.h"
#include "tests/support/recording_connection.h"

namespace ov::payments {
namespace {

using test::RecordingConnection;

// Each case replaces one parameter of a request that is otherwise complete, so a refusal can only
// come from that value. The cases run with imposto 1 and with 5, and tipoimposto must be an
// integer under both, although "3.5" only looks relevant to one kind of tax.
TEST(PixDao, RouteValuesThatAreNoIntegersRaiseBeforeAnyStatement) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"codigo", "1 OR 1=1"}, {"codigo", "1;"}, {"codigo", "abc"}, {"parcela", "1)--"},
      {"ano", "2025 "},  // accepted: blanks around a number are not part of it
      {"ano", "99999999999"}, {"usuario", "0x10"}, {"imposto", "1 "}, {"imposto", "um"}, {"tipoimposto", "3.5"},
  };
  for (const Case& c : cases) {
    for (int imposto : {1, 5}) {
      TRequestContent r;
      r.Fparams = {{"ano", "2025"}, {"imposto", std::to_string(imposto)}, {"tipoimposto", "702"},
                   {"codigo", "77"},  {"parcela", "1"},                    {"usuario", "0"}};
      // For the key "imposto" this also replaces the kind set by the loop, so both rounds of those
      // cases send the same request.
      r.Fparams[c.key] = c.value;
      // Accepted values are recognised by their text. A new accepted case has to be added here as
      // well as in the table, or the test will expect it to raise.
      const bool valid = std::string(c.value) == "2025 " || std::string(c.value) == "1 ";
      // A new recorder for each round keeps the statements of an accepted case from counting
      // against the next one.
      auto conn = std::make_shared<RecordingConnection>();
      TPixDAO dao(conn);
      TPixBBModel pix;
      SCOPED_TRACE(std::string(c.key) + "=" + c.value + " kind " + std::to_string(imposto));
      if (valid) {
        // Acceptance is checked through UpdateParcelas because getQrCodeBB also raises when the
        // query answers no rows, which is what this recorder does.
        EXPECT_NO_THROW(dao.UpdateParcelas(r, pix));
        continue;
      }
      const std::string key = c.key;
      // The two reading calls are not expected to refuse a bad usuario, so that key is tried on
      // UpdateParcelas alone.
      if (key != "usuario") {
        EXPECT_THROW(dao.getQrCodeBB(r), std::runtime_error);
        EXPECT_THROW(dao.getParcelas(r), std::runtime_error);
      }
      EXPECT_THROW(dao.UpdateParcelas(r, pix), std::runtime_error);
      if (key == "ano") {
        EXPECT_THROW(dao.GetITPUAll(r), std::runtime_error);
      }
      // All the calls above share this connection, so one check covers them. The message is built
      // only on failure, when the list has an element, so front() is not called on an empty list.
      EXPECT_TRUE(conn->statements.empty()) << conn->statements.front();
    }
  }
}

TEST(PixDao, MessagesNameTheFailingValue) {
  TRequestContent r;
  r.Fparams = {{"imposto", "1"}, {"codigo", "1 OR 1=1"}};
  TPixDAO dao(std::make_shared<RecordingConnection>());
  try {
    dao.getQrCodeBB(r);
    // FAIL returns from the test instead of throwing, so the catch below does not mistake it for
    // the expected exception.
    FAIL();
  } catch (const std::exception& e) {
    // The request lacks parcela too, yet the bad codigo is what gets reported: the first value
    // that fails decides the message.
    EXPECT_STREQ(e.what(), "O parâmetro \"codigo\" deve ser um número inteiro.");
  }
  r.Fparams = {{"imposto", "1"}, {"codigo", "7"}};
  try {
    dao.getQrCodeBB(r);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "O parâmetro \"parcela\" é obrigatório.");
  }
  // For kind 5 an empty, a negative and a non-numeric tipoimposto share one message, not the
  // "número inteiro" text that codigo gets.
  for (const char* tipo : {"", "-1", "x"}) {
    r.Fparams = {{"imposto", "5"}, {"ano", "2025"}, {"codigo", "7"}, {"parcela", "1"}, {"tipoimposto", tipo}};
    try {
      dao.getQrCodeBB(r);
      FAIL() << tipo;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "O código do imposto é obrigatório.");
    }
  }
}

TEST(PixDao, KeyValuesAbsentOrBlankAreZeroAndOtherCodesRunNothing) {
  auto conn = std::make_shared<RecordingConnection>();
  TPixDAO dao(conn);
  TRequestContent r;
  r.Fparams = {{"imposto", "1"}, {"ano", " "}, {"codigo", "77"}, {"parcela", "1"}};
  EXPECT_THROW(dao.getQrCodeBB(r), std::runtime_error);  // the recorder answers no rows
  // The exception comes after the query ran, so one statement is recorded. ASSERT stops here if
  // there is none, since the next line indexes it.
  ASSERT_EQ(conn->statements.size(), 1u);
  const std::string corpo = db::stripMarks(conn->statements[0]);
  EXPECT_NE(corpo.find("A.IPT_ANO = 0 AND A.IPT_CODIGO = 77 AND A.IPA_NUMERO = 1"), std::string::npos) << corpo;

  conn->statements.clear();
  // Codes outside the handled kinds return false without raising, although ano is still blank. The
  // list was cleared first, so the final emptiness check covers these calls and the ones without
  // imposto.
  for (const char* fora : {"10", "-1"}) {
    r.Fparams["imposto"] = fora;
    EXPECT_FALSE(dao.getQrCodeBB(r));
    EXPECT_FALSE(dao.getParcelas(r));
  }
  r.Fparams.erase("imposto");
  EXPECT_FALSE(dao.getQrCodeBB(r));
  TPixBBModel pix;
  EXPECT_FALSE(dao.UpdateParcelas(r, pix));
  EXPECT_TRUE(conn->statements.empty());
}

TEST(PixMessages, WireNames) {
  TPixBBQrCodeBodyImpostosExtend item;
  item.FchavePix = "chave";
  item.FtxID = "tx";
  item.Fcodigo = 1;
  item.Fano = 2;
  item.Ftipoimposto = 3;
  item.Fparcela = 4;
  // Only the two texts go out, under the bank's names. The four numbers are set to non-zero values
  // so that their absence cannot be put down to a skipped zero.
  const Json j = item.ToJson();
  EXPECT_EQ(j["codigoSolicitacaoBancoCentralBrasil"], "chave");
  EXPECT_EQ(j["codigoConciliacaoSolicitante"], "tx");
  for (const char* ausente : {"chavePix", "txID", "codigo", "ano", "tipoimposto", "parcela"})
    EXPECT_FALSE(j.contains(ausente)) << ausente;

  auto pix = TLibRtti::CreateFromJson<TPixBBModel>(
      R"({"linkQrCode":"l","qrCode":"q","codigoConciliacaoSolicitante":"t","estadoSolicitacao":"ATIVA",
          "timestampCriacaoSolicitacao":"2025-01-02T03:04:05","codigoBarras":"nao","cpfDevedor":"1"})");
  ASSERT_TRUE(pix);
  // The same bank name that FtxID is written under fills it again on reading.
  EXPECT_EQ(pix->FtxID, "t");
  EXPECT_EQ(pix->FpixCriacaoSolicitacao, "2025-01-02T03:04:05");
  EXPECT_EQ(pix->FcodigoBarras, "") << "never read from the bank";
  // The barcode stays out in both directions: a value in the bank's answer is ignored, and the
  // model does not write the member.
  EXPECT_FALSE(pix->ToJson().contains("codigoBarras"));

  auto erro = TLibRtti::CreateFromJson<TPixBBError>(
      R"({"erros":[{"codigo":"4","versao":"1","mensagem":"Convênio inválido","ocorrencia":"X"}]})");
  ASSERT_TRUE(erro);
  ASSERT_EQ(erro->Ferros.size(), 1u);
  EXPECT_EQ(erro->Ferros[0]->Fmensagem, "Convênio inválido");
}

}  // namespace
}  // namespace ov::payments
