// Objects created and methods called by name: only declared model classes
// and the methods they list are reachable.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/models/model_registry.h"
#include "foundation/models/reflection.h"

namespace ovtest::byname {

using namespace ov;

class TRttiPessoa : public TModelBase {
 public:
  int32_t Fcodigo = 0;
  std::string Fnome;
  // Listed: reachable by name.
  std::string Saudacao(const std::string& AQuem, int32_t AVezes) {
    std::string r;
    for (int32_t i = 0; i < AVezes; ++i) r += "Olá " + AQuem + " de " + Fnome + ";";
    return r;
  }
  void Renomeia(const std::string& ANome) { Fnome = ANome; }
  static int64_t Dobro(int64_t A) { return 2 * A; }
  static void Falha() { throw std::runtime_error("falhou por dentro"); }
  // Not listed: no name reaches it.
  void Apaga() { Fnome.clear(); }

  OV_MODEL(TRttiPessoa, TModelBase, TTableName("PESSOA", false), TTableMatching("CODIGO"),
           OV_FIELD(Fcodigo, "codigo", TPropertyFields(true, false, true, fstInteger, "", true, false, true)),
           OV_FIELD(Fnome, "nome", TPropertyFields(false, false, false, fstString, "", true, false, true)),
           OV_METHOD(Saudacao), OV_METHOD(Renomeia), OV_METHOD(Dobro), OV_METHOD(Falha))
};

// Inherits its parent's methods and those of TModelBase.
class TRttiCliente : public TRttiPessoa {
 public:
  std::string Fcpf;
  OV_MODEL(TRttiCliente, TRttiPessoa, OV_FIELD(Fcpf, "cpf"))
};

// Declared, but with no parameterless constructor.
class TRttiSemConstrutor : public TModelBase {
 public:
  explicit TRttiSemConstrutor(int32_t) {}
  OV_MODEL(TRttiSemConstrutor, TModelBase)
};

// A description made by hand is not a declaration: nothing registers it.
class TRttiAvulso : public TModelBase {
 public:
  const TModelInfo& modelInfo() const override {
    static const TModelInfo info = [] {
      TModelInfo i;
      i.className = "TRttiAvulso";
      i.qualifiedName = "ovtest::byname::TRttiAvulso";
      i.finish();
      return i;
    }();
    return info;
  }
};

// Two classes of one name in different namespaces.
namespace a {
class TRttiHomonimo : public TModelBase {
 public:
  OV_MODEL(TRttiHomonimo, TModelBase)
};
}  // namespace a
namespace b {
class TRttiHomonimo : public TModelBase {
 public:
  OV_MODEL(TRttiHomonimo, TModelBase)
};
}  // namespace b

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(ByName, DeclaredClassesAreCreatedByClassQualifiedNameAndType) {
  // Nothing here has touched TRttiCliente: its declaration registered it.
  auto byName = TLibRtti::CreateObject("ovtest::byname::TRttiCliente");
  ASSERT_NE(dynamic_cast<TRttiCliente*>(byName.get()), nullptr);
  EXPECT_EQ(&byName->modelInfo(), &TRttiCliente::classInfo());

  EXPECT_NE(dynamic_cast<TRttiPessoa*>(TLibRtti::CreateObject(TRttiPessoa::classInfo()).get()), nullptr);
  const TRttiModelType* type = ModelRegistry::FindType("ovtest::byname::TRttiPessoa");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->name, "TRttiPessoa");
  EXPECT_NE(dynamic_cast<TRttiPessoa*>(TLibRtti::CreateObject(*type).get()), nullptr);
  EXPECT_EQ(TLibRtti::CreateObject("ov::TModelBase")->modelInfo().className, "TModelBase");

  EXPECT_EQ(TLibRtti::GetPerssitentClass("ovtest::byname::TRttiPessoa"), &TRttiPessoa::classInfo());
  EXPECT_EQ(TLibRtti::GetPerssitentClass("TRttiPessoa"), nullptr);  // the qualified name only
  EXPECT_EQ(TLibRtti::GetPerssitentClass("ovtest::byname::TRttiAvulso"), nullptr);
}

TEST(ByName, MethodsListedByTheDeclarationAreCalledOnTheObject) {
  TRttiCliente c;
  c.Fnome = "Ana";
  EXPECT_EQ(TLibRtti::ExecuteAwayMethod(c, "saudacao", {Value("Rui"), Value("2")}).asText(),
            "Olá Rui de Ana;Olá Rui de Ana;");
  EXPECT_TRUE(TLibRtti::ExecuteAwayMethod(c, "Renomeia", {Value("Bia")}).isNull());
  EXPECT_EQ(c.Fnome, "Bia");
  EXPECT_EQ(TLibRtti::ExecuteAwayMethod(c, "Dobro", {Value(21)}).asInt64(), 42);

  // The statements of the generic data access, as the model builds them.
  c.Fcodigo = 7;
  c.SetJson(R"({"codigo":7,"nome":"Bia"})");
  EXPECT_EQ(TLibRtti::ExecuteAwayMethod(c, "GETDDLSAVE", {Value(""), Value("")}).asText(), c.getDDLSave());
  EXPECT_EQ(TLibRtti::ExecuteAwayMethod(c, "getDDLDelete", {Value("CODIGO = 7")}).asText(),
            c.getDDLDelete("CODIGO = 7"));
}

TEST(ByName, StaticMethodsAreCalledOnTheClassName) {
  EXPECT_EQ(TLibRtti::ExecuteAwayMethod("TRttiPessoa", "dobro", {Value(int64_t{5})}).asInt64(), 10);
  EXPECT_EQ(TLibRtti::ExecuteAwayMethod("TRttiCliente", "Dobro", {Value(1)}).asInt64(), 2);
  EXPECT_TRUE(TLibRtti::ExecuteAwayMethod("TRttiPessoa", "Apaga", {}).isNull());  // not listed: nothing
  EXPECT_TRUE(TLibRtti::ExecuteAwayMethod("TRttiPessoa", "Inexistente", {}).isNull());
}

TEST(ByName, UnknownNamesAndMisuseRaiseTheirTexts) {
  TRttiPessoa p;
  TRttiAvulso avulso;
  const struct {
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {[] { TLibRtti::CreateObject("ovtest::byname::TNada"); },
       "Cannot find RTTI for ovtest::byname::TNada. Hint: Is the specified classtype linked in the module?"},
      {[] { TLibRtti::CreateObject(TRttiSemConstrutor::classInfo()); },
       "Cannot find a propert constructor for ovtest::byname::TRttiSemConstrutor"},
      // A class name two classes share reaches neither by that name.
      {[] { TLibRtti::ExecuteAwayMethod("TRttiHomonimo", "getDDLSave", {}); }, "Class TRttiHomonimo not found"},
      {[] { TLibRtti::ExecuteAwayMethod("TNada", "Dobro", {}); }, "Class TNada not found"},
      {[&] { TLibRtti::ExecuteAwayMethod(p, "Apaga", {}); },
       "Método \"Apaga\" não encontrado na classe TRttiPessoa"},
      {[&] { TLibRtti::ExecuteAwayMethod(avulso, "getDDLSave", {Value(""), Value("")}); },
       "Tipo do objeto \"TRttiAvulso\" não encontrado."},
      {[&] { TLibRtti::ExecuteAwayMethod(p, "Saudacao", {Value("Rui")}); }, "Parameter count mismatch"},
      {[&] { TLibRtti::ExecuteAwayMethod(p, "Saudacao", {Value("Rui"), Value("duas")}); },
       "Invalid class typecast"},
      {[] { TLibRtti::ExecuteAwayMethod("TRttiPessoa", "Renomeia", {Value("x")}); }, "Invalid class typecast"},
      // What the method raises passes through.
      {[] { TLibRtti::ExecuteAwayMethod("TRttiPessoa", "Falha", {}); }, "falhou por dentro"},
      {[] { TLibRtti::CreateFromstring("TRttiNaoRegistrada"); },
       "A classe \"TRttiNaoRegistrada\" não foi encontrada."},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.call), c.error);
  EXPECT_NE(dynamic_cast<a::TRttiHomonimo*>(TLibRtti::CreateObject("ovtest::byname::a::TRttiHomonimo").get()),
            nullptr);
}

TEST(ByName, RegisteredNamesCreateTheirClass) {
  // The registry is the process's and keeps its names: a name of this run's own.
  static int run = 0;
  const std::string name = "pessoa" + std::to_string(++run);
  TLibRtti::RegisterClass(name, TRttiPessoa::classInfo());
  EXPECT_EQ(errorOf([&] { TLibRtti::RegisterClass(name, TRttiCliente::classInfo()); }), "Duplicates not allowed");
  auto p = TLibRtti::CreateFromstring(name);
  ASSERT_NE(dynamic_cast<TRttiPessoa*>(p.get()), nullptr);
  EXPECT_EQ(dynamic_cast<TRttiCliente*>(p.get()), nullptr);
  const std::string upper = "PESSOA" + std::to_string(run);
  EXPECT_EQ(errorOf([&] { TLibRtti::CreateFromstring(upper); }), "A classe \"" + upper + "\" não foi encontrada.");
}

}  // namespace ovtest::byname
