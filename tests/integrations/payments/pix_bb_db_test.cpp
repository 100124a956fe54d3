// A PIX batch run over a fresh embedded database: however the run ends, its
// request-protocol record ends in a final status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/lib_functions_database.h"
#include "foundation/server_config.h"
#include "integrations/payments/pix/pix_bb.h"
#include "server/request_protocol.h"
#include "tests/support/firebird_test_db.h"

namespace ov::payments {
namespace {

TEST(PixBBLoteDb, ARunThatCannotWorkEndsItsRecordAsFailed) {
  ServerConfig().DatabaseLocation = test::freshEmbeddedDatabase();
  ServerConfig().FirebirdVersion = 3;
  ServerConfig().UsePool = false;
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

}  // namespace
}  // namespace ov::payments
