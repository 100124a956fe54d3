// A PIX batch run over a fresh embedded database: however the run ends, its
// request-protocol record ends in a final status; each instalment's charge,
// log row and step of the record are committed together.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "foundation/database/connections.h"
#include "foundation/process/server_config.h"
#include "integrations/payments/pix/pix_bb.h"
#include "server/request_protocol.h"
#include "tests/support/env_settings.h"
#include "tests/support/fake_pix_bank.h"
#include "tests/support/firebird_test_db.h"

namespace ov::payments {
namespace {

TEST(PixBBLoteDb, ARunThatCannotWorkEndsItsRecordAsFailed) {
  test::useFreshEmbeddedDatabase();
  ServerConfig().Ambiente = 0;
  // No bank address: the run fails before its first item.
  for (const char* k : {"OV_PIXOAUTHADDRESS", "OV_PIXAPIADDRESS"}) unsetenv(k);

  TRequestContent req;
  req.Fparams = {{"ano", "2025"}, {"imposto", "1"}, {"tipoimposto", "0"}};
  TTblProtocoloRequisicoes protocolo;
  TStatusProtocolDAO(TLibFunctionsDatabase::newConnection()).AppendEditRecord(protocolo);
  ASSERT_EQ(protocolo.Fstatus, kProtocolNew);

  TPixBB::IptuAll(req, protocolo);

  auto lido = TProtocolRequestController::GetProtocol(protocolo.Fid);
  ASSERT_TRUE(lido);
  EXPECT_EQ(lido->Fstatus, kProtocolError);
  EXPECT_FALSE(lido->Fdata_fim.empty());
  EXPECT_EQ(lido->Fresponse_content,
            "Falha no processo de geração de QrCodes: Endereço do Banco não configurado (PixOAuthAddress).");
}

TEST(PixBBLoteDb, EachInstalmentsChargeLogRowAndStepCommitTogether) {
  test::FakePixBank bank;
  test::useFreshEmbeddedDatabase();
  ServerConfig().Ambiente = 0;
  test::EnvSettings env;
  env.set("PixOAuthAddress", bank.oauthUrl());
  env.set("PixApiAddress", bank.apiUrl());
  env.set("PixBatchWorkers", "4");
  bank.refuseGuide("G3");

  IConnectionPtr db = TLibFunctionsDatabase::newConnection();
  for (const std::string& sql :
       {std::string("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) "
                    "VALUES (1, 'Maria', 1, '52998224725')"),
        std::string("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, CREDENCIAL_DEV_APP_KEY, "
                    "CREDENCIAL_BASIC_AUTHORIZATION) VALUES (1, 'P', 'K', 'Basic dGVzdGU6c2VncmVkbw==')"),
        std::string("INSERT INTO KOV_CONTROLE_IPTU (CIP_ANO, API_NUMERO_CONVENIO, API_CHAVE_PIX) "
                    "VALUES (2025, 100101, 'pix@example.org')"),
        // The log row of instalment 5 cannot be written: its charge is undone
        // alone, the others in its transaction stay.
        std::string("ALTER TABLE KOV_QRCODE_LOG ADD CONSTRAINT CK_TESTE_LOG CHECK (CODIGO_IMPOSTO <> 5)"),
        // Every text the run's record takes, with the transaction that wrote it.
        std::string("CREATE TABLE PASSOS (TX BIGINT, TEXTO VARCHAR(200))"),
        std::string("CREATE TRIGGER PASSOS_AU FOR TBL_PROTOCOLO_REQUISICOES AFTER INSERT OR UPDATE AS "
                    "DECLARE T VARCHAR(200); BEGIN T = CAST(NEW.RESPONSE_CONTENT AS VARCHAR(200)); "
                    "IF (INSERTING OR T IS DISTINCT FROM CAST(OLD.RESPONSE_CONTENT AS VARCHAR(200))) THEN "
                    "INSERT INTO PASSOS VALUES (CURRENT_TRANSACTION, :T); END")})
    db->ExecuteSql(sql);
  for (int i = 1; i <= 8; ++i) {
    const std::string n = std::to_string(i);
    db->ExecuteSql("INSERT INTO KOV_IPTU (IPT_CODIGO, IPT_ANO, COB_CODIGO) VALUES (" + n + ", 2025, 1)");
    db->ExecuteSql("INSERT INTO KOV_IPTU_PARCELAS (IPT_CODIGO, IPT_ANO, IPA_NUMERO, IPA_DTVENCIMENTO, IPA_VTOTAL, "
                   "IPA_CODIGODEBARRAS_S) VALUES (" + n + ", 2025, 1, CURRENT_DATE + 30, 100, 'G" + n + "')");
  }

  TRequestContent req;
  req.Fparams = {{"ano", "2025"}, {"imposto", "1"}, {"tipoimposto", "0"}};
  TTblProtocoloRequisicoes protocolo;
  TStatusProtocolDAO(TLibFunctionsDatabase::newConnection()).AppendEditRecord(protocolo);
  TPixBB::IptuAll(req, protocolo);
  EXPECT_EQ(TProtocolRequestController::GetProtocol(protocolo.Fid)->Fstatus, kProtocolDone);

  auto transacoes = [&](const std::string& sql) {
    std::map<std::string, int64_t> out;
    IDataSetPtr ds = db->GetDataSet(sql, true);
    for (ds->DataSet().First(); !ds->DataSet().Eof(); ds->DataSet().Next())
      out[ds->DataSet().value(0).asText()] = ds->DataSet().value(1).asInt64();
    return out;
  };
  const auto parcelas = transacoes(
      "SELECT IPT_CODIGO, RDB$RECORD_VERSION FROM KOV_IPTU_PARCELAS WHERE PIX_QRCODE IS NOT NULL");
  const auto registros = transacoes("SELECT CODIGO_IMPOSTO, RDB$RECORD_VERSION FROM KOV_QRCODE_LOG");
  const auto passos = transacoes("SELECT TEXTO, TX FROM PASSOS");
  ASSERT_EQ(parcelas.size(), 6u);
  for (const auto& [codigo, tx] : parcelas) {
    SCOPED_TRACE(codigo);
    EXPECT_EQ(registros.at(codigo), tx);
    EXPECT_EQ(passos.at("IPTU - Gerando Registro: " + codigo + " - parcela: 1"), tx);
  }
  // The refused instalment and the one whose log row failed have their
  // failure step and no charge.
  for (const char* codigo : {"3", "5"}) {
    EXPECT_EQ(parcelas.count(codigo), 0u) << codigo;
    EXPECT_EQ(passos.count(std::string("Falha ao atualizar parcela do Registro: ") + codigo + " - parcela: 1"), 1u)
        << codigo;
  }
}

}  // namespace
}  // namespace ov::payments
