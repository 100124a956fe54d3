// The geo cadastre's pure pieces: the detail text as a document, the
// units of a body and the fields a body never reaches.
#include <gtest/gtest.h>

#include "foundation/models/reflection.h"
#include "integrations/cadastre/ctmgeo_model.h"

namespace ov {
namespace {

TEST(CtmgeoDetalhe, ReadsObjectsAndDefaultsEverythingElse) {
  const Json padrao = CTMGEODetalhePadrao();
  ASSERT_EQ(padrao.size(), 58u);
  EXPECT_EQ(padrao.begin().key(), "zona");
  struct Caso {
    const char* texto;
    Json esperado;
  };
  const Caso casos[] = {
      {"", padrao},
      {"   \r\n", padrao},
      {"[]", padrao},
      {"x", padrao},
      {"42", padrao},
      {R"( {"b":1,"a":"\u00E7"} )", Json::parse(R"({"b":1,"a":"ç"})")},
  };
  for (const auto& c : casos) {
    const auto doc = parseCTMGEODetalhe(c.texto);
    ASSERT_TRUE(doc.has_value()) << c.texto;
    EXPECT_EQ(*doc, c.esperado) << c.texto;
  }
  // Key order of a stored document is kept.
  EXPECT_EQ(parseCTMGEODetalhe(R"({"b":1,"a":2})")->begin().key(), "b");
}

TEST(CtmgeoUnidade, ReadsAllKeysWritesOnlyNumberAndArea) {
  auto imovel = TLibRtti::CreateFromJson<TCTMGEOImovelModel>(
      R"({"imovelCodigo":8,"unidades":[{"unidade":2,"area":50.5,"anoConstrucao":2010,)"
      R"("inicioConstrucao":"01/02/2010","fimConstrucao":"03/04/2011","cor":"x"}],"dadosAdicionais":{"a":1}})");
  ASSERT_TRUE(imovel);
  ASSERT_EQ(imovel->Funidades.size(), 1u);
  const auto& u = *imovel->Funidades[0];
  EXPECT_EQ(u.FPRD_UNIDADE, 2);
  EXPECT_EQ(u.FPRD_ANOCONSTRUCAO, 2010);
  EXPECT_EQ(u.FDTCONSTRUCAO_INICIO, "01/02/2010");
  EXPECT_EQ(u.FDTCONSTRUCAO_FINAL, "03/04/2011");
  EXPECT_EQ(unidadeToJSON(u), Json::parse(R"({"unidade":2,"area":50.5})"));
  // The detail document is no field the body fills.
  EXPECT_FALSE(imovel->FdadosAdicionais.has_value());
  EXPECT_TRUE(imovel->Fctmgeo_detalhe.empty());
}

TEST(CtmgeoImovel, HiddenFieldsNeitherReadFromBodiesNorSaved) {
  auto imovel = TLibRtti::CreateFromJson<TCTMGEOImovelModel>(
      R"({"imovelCodigo":8,"ctmgeo_detalhe":"x","codigo_externo":"y","sinter_cib":"z","distrito":"d",)"
      R"("inscricao":"I"})");
  ASSERT_TRUE(imovel);
  EXPECT_TRUE(imovel->Fctmgeo_detalhe.empty());
  EXPECT_TRUE(imovel->Fcodigo_externo.empty());
  EXPECT_TRUE(imovel->Fsinter_cib.empty());
  // Nor are they in the model's own JSON, whatever they hold.
  imovel->Fcodigo_externo = "y";
  const Json j = imovel->ToJson();
  EXPECT_EQ(j["inscricao"], "I");
  for (const char* k : {"ctmgeo_detalhe", "codigo_externo", "sinter_cib", "sinter_status", "sinter_enviado_em"})
    EXPECT_FALSE(j.contains(k)) << k;
  // Only the key and the persisted fields the body names are written.
  const std::string ddl = imovel->getDDLSave();
  EXPECT_NE(ddl.find("imo_inscricao"), std::string::npos) << ddl;
  EXPECT_EQ(ddl.find("ctmgeo_detalhe"), std::string::npos) << ddl;
  EXPECT_EQ(ddl.find("distrito"), std::string::npos) << ddl;
  EXPECT_EQ(ddl.find("codigo_externo"), std::string::npos) << ddl;
}

}  // namespace
}  // namespace ov
