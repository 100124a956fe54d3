/*
 * Maps one table onto a model, a list, a data access class and a controller, with nearly all
 * behaviour taken from the shared generic bases. The controller's template arguments tie the four
 * together, and the field table inside the model gives each member its JSON name, its key and
 * required flags and its value type. The only logic added here is the route path and a lookup that
 * returns the first listed row's code.
 */
#pragma once
// The municipality table "KOV_PREFEITURA": the municipality's own record
// (in practice one row) with the access settings of outside services that
// other subsystems read. Served by the generic list, save and delete routes
// under "api/v2/ombrial/vorla/kov_prefeitura".
#include <cstdint>
#include <string>

#include "api/tax-registry/base_controller.h"
#include "api/tax-registry/base_dao.h"
#include "foundation/models/model_base.h"
#include "foundation/models/model_list.h"

namespace ov {

// The members only hold values; the OV_MODEL table below is what describes them to the generic
// code. A new column therefore needs both a member here and an OV_PRE_FIELD entry there, with a
// type constant that fits the member: fstInteger for the int32_t ones, fstString or fstDate for
// the texts.
class TKovPrefeituraModelClass : public TModelBase {
 public:
  // The one field flagged as primary key. It starts at 0, which is also what getFirstID returns
  // when no row is listed, so a caller of that method cannot tell a row coded 0 from no row.
  int32_t Fpre_codigo = 0;
  std::string Fpre_rua;
  std::string Fpre_complemento;
  std::string Fpre_bairro;
  std::string Fpre_cidade;
  std::string Fpre_estado;
  std::string Fpre_cep;
  std::string Fpre_telefone;
  std::string Fpre_nome;
  std::string Fpre_cnpj;
  std::string Fpre_email;
  std::string Fpre_fax;
  std::string Fpre_web;
  int32_t Fpre_numero = 0;
  std::string Fpre_febraban;
  std::string Fpre_slogan;
  std::string Fpre_cmunicipio;
  std::string Fnomeentidadeftp;
  std::string Fpre_bancodms;
  int32_t Fpre_codigopredms = 0;
  int32_t Fusuario = 0;
  // Its table entry says fstDate, the only text member here that is not declared fstString.
  std::string Fdatamod;  // a date column carried as text
  std::string Fpre_orgao;
  std::string Fpre_orgao_relatorio;
  // From here on come access settings, some of which carry WriteOnly{} in the table: the app key,
  // both client secrets, the basic authorization and the jucems key and password. The client ids
  // and URLs do not. The marker is given entry by entry and nothing derives it from a member's
  // name, so a new secret must be given its own.
  std::string Fcredencial_dev_app_key;
  std::string Fcredencial_client_id;
  std::string Fcredencial_client_secret;
  std::string Fcredencial_basic_authorization;
  std::string Fjucems_acesso_url;
  std::string Fjucems_acesso_chave;
  std::string Fjucems_acesso_senha;
  std::string Fpre_whatsapp;
  std::string Fsinter_client_id;
  std::string Fsinter_client_secret;
  std::string Fsinter_ambiente;
  std::string Fsinter_url;
  std::string Fsinter_ibge;
  std::string Fsinter_auto_envio;
  std::string Fsinter_exigencia_especie;

// Fixes the property flags that are the same for the whole table, leaving key, required and type
// to each entry. Further arguments go on to OV_FIELD after the property block, and __VA_OPT__ adds
// the comma only when there are some. So Fpre_rua ends up with TPropertyFields(false, false,
// false, fstString, "", true, false, true) and nothing after it, while Fsinter_client_secret gets
// WriteOnly{} as one more argument.
#define OV_PRE_FIELD(member, json, pk, required, sub, ...) \
  OV_FIELD(member, json, TPropertyFields(pk, false, required, sub, "", true, false, true) __VA_OPT__(, ) \
               __VA_ARGS__)
  // JSON names are written out by hand and are what clients see, so renaming a member leaves the
  // interface alone while editing the string changes it. Only preCodigo and preNome are flagged as
  // required.
  OV_MODEL(TKovPrefeituraModelClass, TModelBase, TTableName("KOV_PREFEITURA", false), TTableMatching(""),
           OV_PRE_FIELD(Fpre_codigo, "preCodigo", true, true, fstInteger),
           OV_PRE_FIELD(Fpre_rua, "preRua", false, false, fstString),
           OV_PRE_FIELD(Fpre_complemento, "preComplemento", false, false, fstString),
           OV_PRE_FIELD(Fpre_bairro, "preBairro", false, false, fstString),
           OV_PRE_FIELD(Fpre_cidade, "preCidade", false, false, fstString),
           OV_PRE_FIELD(Fpre_estado, "preEstado", false, false, fstString),
           OV_PRE_FIELD(Fpre_cep, "preCep", false, false, fstString),
           OV_PRE_FIELD(Fpre_telefone, "preTelefone", false, false, fstString),
           OV_PRE_FIELD(Fpre_nome, "preNome", false, true, fstString),
           OV_PRE_FIELD(Fpre_cnpj, "preCnpj", false, false, fstString),
           OV_PRE_FIELD(Fpre_email, "preEmail", false, false, fstString),
           OV_PRE_FIELD(Fpre_fax, "preFax", false, false, fstString),
           OV_PRE_FIELD(Fpre_web, "preWeb", false, false, fstString),
           OV_PRE_FIELD(Fpre_numero, "preNumero", false, false, fstInteger),
           OV_PRE_FIELD(Fpre_febraban, "preFebraban", false, false, fstString),
           OV_PRE_FIELD(Fpre_slogan, "preSlogan", false, false, fstString),
           OV_PRE_FIELD(Fpre_cmunicipio, "preCmunicipio", false, false, fstString),
           OV_PRE_FIELD(Fnomeentidadeftp, "nomeentidadeftp", false, false, fstString),
           OV_PRE_FIELD(Fpre_bancodms, "preBancodms", false, false, fstString),
           OV_PRE_FIELD(Fpre_codigopredms, "preCodigopredms", false, false, fstInteger),
           OV_PRE_FIELD(Fusuario, "usuario", false, false, fstInteger),
           OV_PRE_FIELD(Fdatamod, "datamod", false, false, fstDate),
           OV_PRE_FIELD(Fpre_orgao, "preOrgao", false, false, fstString),
           OV_PRE_FIELD(Fpre_orgao_relatorio, "preOrgaoRelatorio", false, false, fstString),
           OV_PRE_FIELD(Fcredencial_dev_app_key, "credencialDevAppKey", false, false, fstString, WriteOnly{}),
           OV_PRE_FIELD(Fcredencial_client_id, "credencialClientId", false, false, fstString),
           OV_PRE_FIELD(Fcredencial_client_secret, "credencialClientSecret", false, false, fstString, WriteOnly{}),
           OV_PRE_FIELD(Fcredencial_basic_authorization, "credencialBasicAuthorization", false, false, fstString,
                        WriteOnly{}),
           OV_PRE_FIELD(Fjucems_acesso_url, "jucemsAcessoUrl", false, false, fstString),
           OV_PRE_FIELD(Fjucems_acesso_chave, "jucemsAcessoChave", false, false, fstString, WriteOnly{}),
           OV_PRE_FIELD(Fjucems_acesso_senha, "jucemsAcessoSenha", false, false, fstString, WriteOnly{}),
           OV_PRE_FIELD(Fpre_whatsapp, "preWhatsapp", false, false, fstString),
           OV_PRE_FIELD(Fsinter_client_id, "sinterClientId", false, false, fstString),
           OV_PRE_FIELD(Fsinter_client_secret, "sinterClientSecret", false, false, fstString, WriteOnly{}),
           OV_PRE_FIELD(Fsinter_ambiente, "sinterAmbiente", false, false, fstString),
           OV_PRE_FIELD(Fsinter_url, "sinterUrl", false, false, fstString),
           OV_PRE_FIELD(Fsinter_ibge, "sinterIbge", false, false, fstString),
           OV_PRE_FIELD(Fsinter_auto_envio, "sinterAutoEnvio", false, false, fstString),
           OV_PRE_FIELD(Fsinter_exigencia_especie, "sinterExigenciaEspecie", false, false, fstString))
#undef OV_PRE_FIELD
};

// A distinct type for the DAO and controller templates to name; it adds nothing to TModelList.
class TKovPrefeituraArrayListClass : public TModelList<TKovPrefeituraModelClass> {};

// Overrides no hook, so rows are listed and stored just as TBaseDAO does it for this model.
class TKovPrefeituraDAOClass : public TBaseDAO<TKovPrefeituraModelClass, TKovPrefeituraArrayListClass> {};

// Passes itself as the first template argument, which gives the base the concrete controller type.
// No save hook is overridden here.
class TKovPrefeituraControllerClass
    : public TBaseController<TKovPrefeituraControllerClass, TKovPrefeituraArrayListClass, TKovPrefeituraModelClass,
                             TKovPrefeituraDAOClass> {
 public:
  // Written without a leading slash; installRegistrars passes the same value to registerSwagger,
  // so routes and their documentation share one source.
  static std::string getBasePath() { return "api/v2/ombrial/vorla/kov_prefeitura"; }
  // The municipality code of the first row the request's filters list; 0
  // when none. Listing errors reach the caller.
  static int32_t getFirstID(RequestRef req, IConnectionPtr AConnection);
};

}  // namespace ov
