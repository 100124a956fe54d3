/*
 * Maps one taxpayer table to two records of different width and gives each its own list and
 * data-access class. The full record also gets a controller, which puts it behind the shared
 * routes; the summarised one has no controller here and serves nesting and lookups. Both models
 * describe their columns through the same field macro. A column present in both, such as COB_NOME,
 * is declared twice with separate flags, so a change to one model leaves the other as it was.
 */
#pragma once
// The taxpayer table "KOV_CONTRIBUINTES": one row per taxpayer, person or
// company, keyed by the taxpayer code. Served by the generic list, save and
// delete routes under "api/v2/ombrial/vorla/kov_contribuintes".
//
// Beside the full record lives a summarised one (13 columns of the same
// table) that assessment details nest; its data-access class also finds the
// tax configured for ISS Simples Nacional debts and an active taxpayer by
// CPF or CNPJ. Both lookups run on the object's connection, so inside the
// caller's transaction.
#include <cstdint>
#include <string>
#include <string_view>

#include "api/tax-registry/base_controller.h"
#include "api/tax-registry/base_dao.h"
#include "foundation/database/database.h"
#include "foundation/models/model_base.h"
#include "foundation/models/model_list.h"
#include "platform/core/datetime.h"

// Fixes the flags the columns share and takes the key, foreign-key and required flags and the type
// as arguments. Anything after the type is passed on to OV_FIELD as a further argument: __VA_OPT__
// emits the comma only when there is something to pass, so a plain field expands to three
// arguments and Fcob_senhaweb, with WriteOnly{}, to four.
#define OV_COB_FIELD(member, json, pk, fk, required, sub, ...) \
  OV_FIELD(member, json, ::ov::TPropertyFields(pk, fk, required, ::ov::sub, "", true, false, true) \
               __VA_OPT__(, ) __VA_ARGS__)

namespace ov {

// The full taxpayer record. The class keeps no request body, so every save
// writes all 152 columns: a client that updates a taxpayer sends the whole
// record.
class TKovContribuintesModelClass : public TModelBase {
 public:
  // The table's own key, marked pk without fk and required. It is also the code that
  // getCobCodigoByDocument returns; since 0 is that method's answer for nobody found, the default
  // 0 here cannot stand for a taxpayer in that exchange.
  int32_t Fcob_codigo = 0;
  // Required in this record but optional in the summarised one, where the key alone is required.
  std::string Fcob_nome;
  std::string Fcob_rua;
  std::string Fcob_complemento;
  std::string Fcob_bairro;
  std::string Fcob_cidade;
  std::string Fcob_estado;
  std::string Fcob_cep;
  std::string Fcob_telefone;
  // Required. The tax BI statements read this column as 0 for JURIDICA and any other value for
  // FISICA, so a record left at the default 0 is counted there as a company.
  int32_t Fcob_pessoa = 0;
  // A date held as text: the mapping marks it fstDate while the member stays a std::string that
  // starts empty. The other date columns of this record follow the same pattern.
  std::string Fcob_dtcadastro;
  // The lookup by document accepts only rows where this is 1. A new object starts at 0, so a
  // taxpayer saved with the default is not found by CPF or CNPJ.
  int32_t Fcob_ativo = 0;
  // Required here and optional in the summarised record. Unlike Fadv_codigo and Fcon_codigo it is
  // mapped as a plain column, neither pk nor fk.
  int32_t Fpre_codigo = 0;
  // An integer, so a number with a letter, such as 12A, does not fit here.
  int32_t Fcob_num = 0;
  std::string Fjur_fantasia;
  std::string Fjur_inicioatividade;
  int32_t Fjur_nfuncionarios = 0;
  std::string Fjur_atividade;
  // This, Fjur_area, Fcob_issestimativo and Fcob_vlcapital are the record's double members. A
  // double holds most decimal fractions only approximately (0.10 has no exact binary form), so
  // compare them with a tolerance rather than for equality.
  double Fjur_lucro = 0;
  double Fjur_area = 0;
  // Four numbered slots, each paired by its number with a CPF slot below: Fjur_socio2 belongs with
  // Fjur_socio2_cpf. There is no slot for a fifth, and only the first has an RG member, declared
  // further down.
  std::string Fjur_socio1;
  std::string Fjur_socio2;
  std::string Fjur_socio3;
  std::string Fjur_socio4;
  std::string Fjur_socio1_cpf;
  std::string Fjur_socio2_cpf;
  std::string Fjur_socio3_cpf;
  std::string Fjur_socio4_cpf;
  // The lookup by document falls back to this column when FIS_CPF is NULL. It compares the text as
  // stored, so a number kept with dots and dashes is not matched by its bare digits.
  std::string Fjur_cnpj;
  std::string Fjur_horario;
  std::string Fjur_ramo;
  std::string Fjur_insc_municipal;
  std::string Fjur_insc_estadual;
  // This and Fcon_codigo are marked both pk and fk in the mapping and are not required, which sets
  // them apart from the taxpayer code, marked pk alone. They hold 0 until set.
  int32_t Fadv_codigo = 0;
  int32_t Fcon_codigo = 0;
  // The members for persons sit beside those for companies in one record. Nothing in this class
  // ties either group to Fcob_pessoa, so both groups are written whatever kind the taxpayer is.
  std::string Ffis_dtnascimento;
  std::string Ffis_cidadenasc;
  std::string Ffis_estadonasc;
  std::string Ffis_sexo;
  std::string Ffis_rg;
  // Takes precedence over Fjur_cnpj in the lookup by document: with CPF A and CNPJ B stored, A
  // finds the row and B does not; with the CPF NULL, B finds it.
  std::string Ffis_cpf;
  std::string Ffis_rg_orgao;
  // An integer, while the matching document and the two period dates are separate text members
  // further down.
  int32_t Fjur_substituto = 0;
  // Seven numbered slots here against six in the Fcob_cod_atv group below, so the two groups
  // cannot be paired slot by slot to the end.
  std::string Fcob_cae_1;
  std::string Fcob_cae_2;
  std::string Fcob_cae_3;
  std::string Fcob_cae_4;
  std::string Fcob_cae_5;
  std::string Fcob_cae_6;
  std::string Fcob_cae_7;
  std::string Fcob_cod_atv_1;
  std::string Fcob_cod_atv_2;
  std::string Fcob_cod_atv_3;
  std::string Fcob_cod_atv_4;
  std::string Fcob_cod_atv_5;
  std::string Fcob_cod_atv_6;
  std::string Fjur_juntacomercial;
  // Independent of Fcob_ativo: the lookup by document tests only COB_ATIVO, so filling in this
  // date does not by itself take the taxpayer out of the results.
  std::string Fcob_encerramento_data;
  std::string Fcob_encerramento_nprotocolo;
  // Mapped as a plain integer, without the pk and fk marks that the codes starting at Flog_codigo
  // carry.
  int32_t Fram_codigo = 0;
  std::string Fjur_socio1_rg;
  std::string Ffis_cei;
  std::string Fjur_horarioespecial;
  std::string Ffis_pispasep;
  std::string Ffis_estadocivil;
  std::string Ffis_nacionalidade;
  std::string Fcob_nomepai;
  std::string Fcob_nomemae;
  std::string Fcob_cnh;
  // These three codes are stored beside the address texts Fcob_rua, Fcob_bairro and Fcob_cidade.
  // Nothing in this class keeps code and text in step, so a change of address has to set both. All
  // three are marked pk and fk and are not required.
  int32_t Flog_codigo = 0;
  int32_t Fbai_codigo = 0;
  int32_t Fcid_codigo = 0;
  double Fcob_issestimativo = 0;
  std::string Fcob_dtencalvara;
  // From here to Fcob_ambulante the members are free text as far as this class goes: no set of
  // allowed values is declared, and an unset one is an empty string.
  std::string Fcob_regime;
  std::string Fcob_resptrib;
  std::string Fcob_atividade;
  std::string Fcob_empresa;
  std::string Fcob_escolaridade;
  std::string Fcob_solo;
  std::string Fcob_estabelecido;
  std::string Fcob_ambulante;
  double Fcob_vlcapital = 0;
  std::string Fcob_rgconselho;
  std::string Fcob_cadeconomico;
  std::string Fcon_reg_conselho;
  // Text, whereas Fjur_micro_empresa further down is an integer, so the two need different
  // comparisons.
  std::string Fcob_supersimples;
  std::string Fcob_rgobs;
  // The four pre_cadastro members do not share a type: the first two are integers, the last two
  // text.
  int32_t Fpre_cadastro_tp_alvara = 0;
  int32_t Fpre_cadastro_cat_alvara = 0;
  std::string Fpre_cadastro_alv_cat_secund;
  std::string Fpre_cadastro_alv_isento;
  // This and Fdatamod are ordinary mapped fields. The class does not fill them in itself; they
  // carry what the object was given.
  int32_t Fusuario = 0;
  std::string Fdatamod;
  std::string Fcob_email;
  int32_t Fjur_micro_empresa = 0;
  int32_t Fisento_inscricao = 0;
  int32_t Fcob_tipo = 0;
  int32_t Fcob_variascateg = 0;
  std::string Fjur_doc_substituto;
  // Start and end are two independent date texts; this class does not check that the first comes
  // before the second.
  std::string Fjur_dtinicio_sub;
  std::string Fjur_dtfinal_sub;
  std::string Fexterior;
  // Marked pk and fk like the address codes. The second address, from Fjur_rua on, has no country
  // member of its own.
  int32_t Fcob_pais = 0;
  std::string Ffis_cbo;
  std::string Fcodigo_sistema_anterior;
  std::string Fcob_crc;
  std::string Fjur_insc_municipal_externa;
  // Held as text and separate from the date that follows; setting one does not set the other.
  std::string Fcob_falecido;
  std::string Fcob_data_falecimento;
  std::string Fcob_velorio_local;
  std::string Fcob_velorio_data;
  // This and Fcob_velorio_fim are the DateTime members of the record, mapped as fstTTime. The day
  // has its own column, Fcob_velorio_data, mapped as fstDate and held as text, so a full moment
  // takes both members.
  DateTime Fcob_velorio_inicio;
  DateTime Fcob_velorio_fim;
  // A stored number, not computed here from the birth and death dates, so correcting either date
  // leaves it as it was.
  int32_t Fcob_idade_falecimento = 0;
  // Starts a second address that repeats the shape of the cob one: street, number, complement,
  // district, city, state, postal code, telephone and three codes. The codes Fjur_log_codigo,
  // Fjur_bai_codigo and Fjur_cid_codigo carry the same pk and fk marks as their cob counterparts.
  std::string Fjur_rua;
  int32_t Fjur_num = 0;
  std::string Fjur_complemento;
  std::string Fjur_bairro;
  std::string Fjur_cidade;
  std::string Fjur_estado;
  std::string Fjur_cep;
  std::string Fjur_telefone;
  int32_t Fjur_log_codigo = 0;
  int32_t Fjur_bai_codigo = 0;
  int32_t Fjur_cid_codigo = 0;
  std::string Fjur_protocolo_inicio_ativ;
  // Three more telephone numbers beside Fcob_telefone, each in its own column and each text, which
  // keeps leading zeros and punctuation.
  std::string Fcob_telefone_celular;
  std::string Fcob_telefone_recado;
  std::string Fcob_telefone_outro;
  // The one field mapped with an extra attribute, WriteOnly{}; the optional argument of
  // OV_COB_FIELD exists in this header for it. Dropping the attribute from the mapping line still
  // compiles, so the loss would go unnoticed by the compiler.
  std::string Fcob_senhaweb;
  // Stored apart from Fcob_nome and not derived from it in this class, so a renamed taxpayer keeps
  // the old value unless a new one is given.
  std::string Fcob_nome_fonetico;
  std::string Fcob_classificacao_atividades;
  // From here to the end the members are all text, numbers and codes included. Three of them are
  // mapped as fstDate: Fjuc_opcao_simei_dt_inc, Fjuc_data_aprovacao and Fjuc_opcao_simei_dt_fim.
  std::string Fjuc_identificador;
  std::string Fjuc_objetosocial;
  std::string Fjuc_opcao_simei;
  // The matching end date, Fjuc_opcao_simei_dt_fim, is declared well below, near the end of the
  // record.
  std::string Fjuc_opcao_simei_dt_inc;
  std::string Fjuc_numero_registro;
  std::string Fjuc_tipo_orgao_registro;
  std::string Fjuc_tipo_matriz;
  std::string Fjuc_natureza_juridica;
  std::string Fjuc_baixa_rfb;
  std::string Fjuc_numero_processo;
  std::string Fjuc_data_aprovacao;
  std::string Fjuc_cnpj_sucessora;
  std::string Fjuc_forma_atuacao;
  std::string Fjuc_codregiao_adm;
  std::string Fjuc_nmregiao_adm;
  std::string Fjuc_natureza_localizacao;
  std::string Fjuc_opcao_simei_dt_fim;
  std::string Fjuc_simei_cancelado;
  std::string Fjuc_numero_simei;

  // Each line ties a member to its JSON name and flags, in the order pk, fk, required, so a new
  // column needs both a member above and a line here. Four fields are required: cobCodigo,
  // cobNome, cobPessoa and preCodigo. The type argument has to suit the member: text goes with
  // fstString or fstDate, int32_t with fstInteger, double with fstDouble and DateTime with
  // fstTTime.
  OV_MODEL(TKovContribuintesModelClass, TModelBase, TTableName("KOV_CONTRIBUINTES", false), TTableMatching(""),
           OV_COB_FIELD(Fcob_codigo, "cobCodigo", true, false, true, fstInteger),
           OV_COB_FIELD(Fcob_nome, "cobNome", false, false, true, fstString),
           OV_COB_FIELD(Fcob_rua, "cobRua", false, false, false, fstString),
           OV_COB_FIELD(Fcob_complemento, "cobComplemento", false, false, false, fstString),
           OV_COB_FIELD(Fcob_bairro, "cobBairro", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cidade, "cobCidade", false, false, false, fstString),
           OV_COB_FIELD(Fcob_estado, "cobEstado", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cep, "cobCep", false, false, false, fstString),
           OV_COB_FIELD(Fcob_telefone, "cobTelefone", false, false, false, fstString),
           OV_COB_FIELD(Fcob_pessoa, "cobPessoa", false, false, true, fstInteger),
           OV_COB_FIELD(Fcob_dtcadastro, "cobDtcadastro", false, false, false, fstDate),
           OV_COB_FIELD(Fcob_ativo, "cobAtivo", false, false, false, fstInteger),
           OV_COB_FIELD(Fpre_codigo, "preCodigo", false, false, true, fstInteger),
           OV_COB_FIELD(Fcob_num, "cobNum", false, false, false, fstInteger),
           OV_COB_FIELD(Fjur_fantasia, "jurFantasia", false, false, false, fstString),
           OV_COB_FIELD(Fjur_inicioatividade, "jurInicioatividade", false, false, false, fstDate),
           OV_COB_FIELD(Fjur_nfuncionarios, "jurNfuncionarios", false, false, false, fstInteger),
           OV_COB_FIELD(Fjur_atividade, "jurAtividade", false, false, false, fstString),
           OV_COB_FIELD(Fjur_lucro, "jurLucro", false, false, false, fstDouble),
           OV_COB_FIELD(Fjur_area, "jurArea", false, false, false, fstDouble),
           OV_COB_FIELD(Fjur_socio1, "jurSocio1", false, false, false, fstString),
           OV_COB_FIELD(Fjur_socio2, "jurSocio2", false, false, false, fstString),
           OV_COB_FIELD(Fjur_socio3, "jurSocio3", false, false, false, fstString),
           OV_COB_FIELD(Fjur_socio4, "jurSocio4", false, false, false, fstString),
           OV_COB_FIELD(Fjur_socio1_cpf, "jurSocio1Cpf", false, false, false, fstString),
           OV_COB_FIELD(Fjur_socio2_cpf, "jurSocio2Cpf", false, false, false, fstString),
           OV_COB_FIELD(Fjur_socio3_cpf, "jurSocio3Cpf", false, false, false, fstString),
           OV_COB_FIELD(Fjur_socio4_cpf, "jurSocio4Cpf", false, false, false, fstString),
           OV_COB_FIELD(Fjur_cnpj, "jurCnpj", false, false, false, fstString),
           OV_COB_FIELD(Fjur_horario, "jurHorario", false, false, false, fstString),
           OV_COB_FIELD(Fjur_ramo, "jurRamo", false, false, false, fstString),
           OV_COB_FIELD(Fjur_insc_municipal, "jurInscMunicipal", false, false, false, fstString),
           OV_COB_FIELD(Fjur_insc_estadual, "jurInscEstadual", false, false, false, fstString),
           OV_COB_FIELD(Fadv_codigo, "advCodigo", true, true, false, fstInteger),
           OV_COB_FIELD(Fcon_codigo, "conCodigo", true, true, false, fstInteger),
           OV_COB_FIELD(Ffis_dtnascimento, "fisDtnascimento", false, false, false, fstDate),
           OV_COB_FIELD(Ffis_cidadenasc, "fisCidadenasc", false, false, false, fstString),
           OV_COB_FIELD(Ffis_estadonasc, "fisEstadonasc", false, false, false, fstString),
           OV_COB_FIELD(Ffis_sexo, "fisSexo", false, false, false, fstString),
           OV_COB_FIELD(Ffis_rg, "fisRg", false, false, false, fstString),
           OV_COB_FIELD(Ffis_cpf, "fisCpf", false, false, false, fstString),
           OV_COB_FIELD(Ffis_rg_orgao, "fisRgOrgao", false, false, false, fstString),
           OV_COB_FIELD(Fjur_substituto, "jurSubstituto", false, false, false, fstInteger),
           OV_COB_FIELD(Fcob_cae_1, "cobCae1", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cae_2, "cobCae2", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cae_3, "cobCae3", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cae_4, "cobCae4", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cae_5, "cobCae5", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cae_6, "cobCae6", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cae_7, "cobCae7", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cod_atv_1, "cobCodAtv1", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cod_atv_2, "cobCodAtv2", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cod_atv_3, "cobCodAtv3", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cod_atv_4, "cobCodAtv4", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cod_atv_5, "cobCodAtv5", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cod_atv_6, "cobCodAtv6", false, false, false, fstString),
           OV_COB_FIELD(Fjur_juntacomercial, "jurJuntacomercial", false, false, false, fstString),
           OV_COB_FIELD(Fcob_encerramento_data, "cobEncerramentoData", false, false, false, fstDate),
           OV_COB_FIELD(Fcob_encerramento_nprotocolo, "cobEncerramentoNprotocolo", false, false, false, fstString),
           OV_COB_FIELD(Fram_codigo, "ramCodigo", false, false, false, fstInteger),
           OV_COB_FIELD(Fjur_socio1_rg, "jurSocio1Rg", false, false, false, fstString),
           OV_COB_FIELD(Ffis_cei, "fisCei", false, false, false, fstString),
           OV_COB_FIELD(Fjur_horarioespecial, "jurHorarioespecial", false, false, false, fstString),
           OV_COB_FIELD(Ffis_pispasep, "fisPispasep", false, false, false, fstString),
           OV_COB_FIELD(Ffis_estadocivil, "fisEstadocivil", false, false, false, fstString),
           OV_COB_FIELD(Ffis_nacionalidade, "fisNacionalidade", false, false, false, fstString),
           OV_COB_FIELD(Fcob_nomepai, "cobNomepai", false, false, false, fstString),
           OV_COB_FIELD(Fcob_nomemae, "cobNomemae", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cnh, "cobCnh", false, false, false, fstString),
           OV_COB_FIELD(Flog_codigo, "logCodigo", true, true, false, fstInteger),
           OV_COB_FIELD(Fbai_codigo, "baiCodigo", true, true, false, fstInteger),
           OV_COB_FIELD(Fcid_codigo, "cidCodigo", true, true, false, fstInteger),
           OV_COB_FIELD(Fcob_issestimativo, "cobIssestimativo", false, false, false, fstDouble),
           OV_COB_FIELD(Fcob_dtencalvara, "cobDtencalvara", false, false, false, fstDate),
           OV_COB_FIELD(Fcob_regime, "cobRegime", false, false, false, fstString),
           OV_COB_FIELD(Fcob_resptrib, "cobResptrib", false, false, false, fstString),
           OV_COB_FIELD(Fcob_atividade, "cobAtividade", false, false, false, fstString),
           OV_COB_FIELD(Fcob_empresa, "cobEmpresa", false, false, false, fstString),
           OV_COB_FIELD(Fcob_escolaridade, "cobEscolaridade", false, false, false, fstString),
           OV_COB_FIELD(Fcob_solo, "cobSolo", false, false, false, fstString),
           OV_COB_FIELD(Fcob_estabelecido, "cobEstabelecido", false, false, false, fstString),
           OV_COB_FIELD(Fcob_ambulante, "cobAmbulante", false, false, false, fstString),
           OV_COB_FIELD(Fcob_vlcapital, "cobVlcapital", false, false, false, fstDouble),
           OV_COB_FIELD(Fcob_rgconselho, "cobRgconselho", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cadeconomico, "cobCadeconomico", false, false, false, fstString),
           OV_COB_FIELD(Fcon_reg_conselho, "conRegConselho", false, false, false, fstString),
           OV_COB_FIELD(Fcob_supersimples, "cobSupersimples", false, false, false, fstString),
           OV_COB_FIELD(Fcob_rgobs, "cobRgobs", false, false, false, fstString),
           OV_COB_FIELD(Fpre_cadastro_tp_alvara, "preCadastroTpAlvara", false, false, false, fstInteger),
           OV_COB_FIELD(Fpre_cadastro_cat_alvara, "preCadastroCatAlvara", false, false, false, fstInteger),
           OV_COB_FIELD(Fpre_cadastro_alv_cat_secund, "preCadastroAlvCatSecund", false, false, false, fstString),
           OV_COB_FIELD(Fpre_cadastro_alv_isento, "preCadastroAlvIsento", false, false, false, fstString),
           OV_COB_FIELD(Fusuario, "usuario", false, false, false, fstInteger),
           OV_COB_FIELD(Fdatamod, "datamod", false, false, false, fstDate),
           OV_COB_FIELD(Fcob_email, "cobEmail", false, false, false, fstString),
           OV_COB_FIELD(Fjur_micro_empresa, "jurMicroEmpresa", false, false, false, fstInteger),
           OV_COB_FIELD(Fisento_inscricao, "isentoInscricao", false, false, false, fstInteger),
           OV_COB_FIELD(Fcob_tipo, "cobTipo", false, false, false, fstInteger),
           OV_COB_FIELD(Fcob_variascateg, "cobVariascateg", false, false, false, fstInteger),
           OV_COB_FIELD(Fjur_doc_substituto, "jurDocSubstituto", false, false, false, fstString),
           OV_COB_FIELD(Fjur_dtinicio_sub, "jurDtinicioSub", false, false, false, fstDate),
           OV_COB_FIELD(Fjur_dtfinal_sub, "jurDtfinalSub", false, false, false, fstDate),
           OV_COB_FIELD(Fexterior, "exterior", false, false, false, fstString),
           OV_COB_FIELD(Fcob_pais, "cobPais", true, true, false, fstInteger),
           OV_COB_FIELD(Ffis_cbo, "fisCbo", false, false, false, fstString),
           OV_COB_FIELD(Fcodigo_sistema_anterior, "codigoSistemaAnterior", false, false, false, fstString),
           OV_COB_FIELD(Fcob_crc, "cobCrc", false, false, false, fstString),
           OV_COB_FIELD(Fjur_insc_municipal_externa, "jurInscMunicipalExterna", false, false, false, fstString),
           OV_COB_FIELD(Fcob_falecido, "cobFalecido", false, false, false, fstString),
           OV_COB_FIELD(Fcob_data_falecimento, "cobDataFalecimento", false, false, false, fstDate),
           OV_COB_FIELD(Fcob_velorio_local, "cobVelorioLocal", false, false, false, fstString),
           OV_COB_FIELD(Fcob_velorio_data, "cobVelorioData", false, false, false, fstDate),
           OV_COB_FIELD(Fcob_velorio_inicio, "cobVelorioInicio", false, false, false, fstTTime),
           OV_COB_FIELD(Fcob_velorio_fim, "cobVelorioFim", false, false, false, fstTTime),
           OV_COB_FIELD(Fcob_idade_falecimento, "cobIdadeFalecimento", false, false, false, fstInteger),
           OV_COB_FIELD(Fjur_rua, "jurRua", false, false, false, fstString),
           OV_COB_FIELD(Fjur_num, "jurNum", false, false, false, fstInteger),
           OV_COB_FIELD(Fjur_complemento, "jurComplemento", false, false, false, fstString),
           OV_COB_FIELD(Fjur_bairro, "jurBairro", false, false, false, fstString),
           OV_COB_FIELD(Fjur_cidade, "jurCidade", false, false, false, fstString),
           OV_COB_FIELD(Fjur_estado, "jurEstado", false, false, false, fstString),
           OV_COB_FIELD(Fjur_cep, "jurCep", false, false, false, fstString),
           OV_COB_FIELD(Fjur_telefone, "jurTelefone", false, false, false, fstString),
           OV_COB_FIELD(Fjur_log_codigo, "jurLogCodigo", true, true, false, fstInteger),
           OV_COB_FIELD(Fjur_bai_codigo, "jurBaiCodigo", true, true, false, fstInteger),
           OV_COB_FIELD(Fjur_cid_codigo, "jurCidCodigo", true, true, false, fstInteger),
           OV_COB_FIELD(Fjur_protocolo_inicio_ativ, "jurProtocoloInicioAtiv", false, false, false, fstString),
           OV_COB_FIELD(Fcob_telefone_celular, "cobTelefoneCelular", false, false, false, fstString),
           OV_COB_FIELD(Fcob_telefone_recado, "cobTelefoneRecado", false, false, false, fstString),
           OV_COB_FIELD(Fcob_telefone_outro, "cobTelefoneOutro", false, false, false, fstString),
           OV_COB_FIELD(Fcob_senhaweb, "cobSenhaweb", false, false, false, fstString, WriteOnly{}),
           OV_COB_FIELD(Fcob_nome_fonetico, "cobNomeFonetico", false, false, false, fstString),
           OV_COB_FIELD(Fcob_classificacao_atividades, "cobClassificacaoAtividades", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_identificador, "jucIdentificador", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_objetosocial, "jucObjetosocial", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_opcao_simei, "jucOpcaoSimei", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_opcao_simei_dt_inc, "jucOpcaoSimeiDtInc", false, false, false, fstDate),
           OV_COB_FIELD(Fjuc_numero_registro, "jucNumeroRegistro", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_tipo_orgao_registro, "jucTipoOrgaoRegistro", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_tipo_matriz, "jucTipoMatriz", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_natureza_juridica, "jucNaturezaJuridica", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_baixa_rfb, "jucBaixaRfb", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_numero_processo, "jucNumeroProcesso", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_data_aprovacao, "jucDataAprovacao", false, false, false, fstDate),
           OV_COB_FIELD(Fjuc_cnpj_sucessora, "jucCnpjSucessora", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_forma_atuacao, "jucFormaAtuacao", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_codregiao_adm, "jucCodregiaoAdm", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_nmregiao_adm, "jucNmregiaoAdm", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_natureza_localizacao, "jucNaturezaLocalizacao", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_opcao_simei_dt_fim, "jucOpcaoSimeiDtFim", false, false, false, fstDate),
           OV_COB_FIELD(Fjuc_simei_cancelado, "jucSimeiCancelado", false, false, false, fstString),
           OV_COB_FIELD(Fjuc_numero_simei, "jucNumeroSimei", false, false, false, fstString))
};

// Gives the list of full records a name of its own, which the data-access and controller templates
// take as an argument.
class TKovContribuintesArrayListClass : public TModelList<TKovContribuintesModelClass> {};

// Adds nothing to the base; the two lookups live in the summarised data-access class, so code that
// needs them has to create that one.
class TKovContribuintesDAOClass : public TBaseDAO<TKovContribuintesModelClass, TKovContribuintesArrayListClass> {};

// Hands its own type to the base as the first argument, followed by list, model and data-access
// class in that order. The base can thereby reach the static path below without a virtual call.
class TKovContribuintesControllerClass
    : public TBaseController<TKovContribuintesControllerClass, TKovContribuintesArrayListClass,
                             TKovContribuintesModelClass, TKovContribuintesDAOClass> {
 public:
  static std::string getBasePath() { return "api/v2/ombrial/vorla/kov_contribuintes"; }
};

// The summarised taxpayer nested in an assessment detail ("contribuinte").
// Only the key is required. JUR_OBS is a column the full record does not carry.
class TKovContribuintesResumidoModelClass : public TModelBase {
 public:
  // The same key as in the full record, and the one required member here.
  int32_t Fcob_codigo = 0;
  std::string Fcob_bairro;
  std::string Fcob_cidade;
  std::string Fcob_complemento;
  std::string Fcob_estado;
  std::string Fcob_nome;
  int32_t Fcob_num = 0;
  // Not required here, though the full record requires it. An object whose value was never set
  // holds 0, which the tax BI statements would read as JURIDICA.
  int32_t Fcob_pessoa = 0;
  std::string Fcob_rua;
  // Both document columns are carried, so a reader of the nested record can apply the same rule as
  // the lookup: the CPF, or the CNPJ where the CPF is NULL.
  std::string Fjur_cnpj;
  std::string Ffis_cpf;
  int32_t Fpre_codigo = 0;
  // Spelled in capitals unlike the other members, while its JSON name "jurObs" follows the usual
  // form.
  std::string FJUR_OBS;

  // Points at the same table as the full model but lists 13 columns, with flags of its own. The
  // JSON names of the shared columns agree with the full record, so a client reads "cobNome" or
  // "fisCpf" the same way in both.
  OV_MODEL(TKovContribuintesResumidoModelClass, TModelBase, TTableName("KOV_CONTRIBUINTES", false),
           TTableMatching(""),
           OV_COB_FIELD(Fcob_codigo, "cobCodigo", true, false, true, fstInteger),
           OV_COB_FIELD(Fcob_bairro, "cobBairro", false, false, false, fstString),
           OV_COB_FIELD(Fcob_cidade, "cobCidade", false, false, false, fstString),
           OV_COB_FIELD(Fcob_complemento, "cobComplemento", false, false, false, fstString),
           OV_COB_FIELD(Fcob_estado, "cobEstado", false, false, false, fstString),
           OV_COB_FIELD(Fcob_nome, "cobNome", false, false, false, fstString),
           OV_COB_FIELD(Fcob_num, "cobNum", false, false, false, fstInteger),
           OV_COB_FIELD(Fcob_pessoa, "cobPessoa", false, false, false, fstInteger),
           OV_COB_FIELD(Fcob_rua, "cobRua", false, false, false, fstString),
           OV_COB_FIELD(Fjur_cnpj, "jurCnpj", false, false, false, fstString),
           OV_COB_FIELD(Ffis_cpf, "fisCpf", false, false, false, fstString),
           OV_COB_FIELD(Fpre_codigo, "preCodigo", false, false, false, fstInteger),
           OV_COB_FIELD(FJUR_OBS, "jurObs", false, false, false, fstString))
};

// The list type for summarised records, separate from the full list because the element types are
// unrelated classes.
class TKovContribuintesResumidoArrayListClass : public TModelList<TKovContribuintesResumidoModelClass> {};

// Extends the base with two queries that run on the inherited connection. The document lookup
// trims first and quotes second, so a document given as " 123 " is compared as '123'. It answers 0
// as well when no data set comes back or the code found is NULL, so callers should test for 0
// before using the result as a key.
class TKovContribuintesResumidoDAOClass
    : public TBaseDAO<TKovContribuintesResumidoModelClass, TKovContribuintesResumidoArrayListClass> {
 public:
  // Every row of "KOV_OUTROS" whose CIP_CERTIDAO is 13 (the tax of ISS
  // Simples Nacional debts), all columns, opened; empty when none. Database
  // failures reach the caller.
  IDataSetPtr getCipCodigo();
  // The code of an active taxpayer (COB_ATIVO = 1) whose CPF, or CNPJ when
  // the CPF is NULL, is exactly ADocument with the blanks and control
  // characters around it removed; 0 when none or when the document is
  // blank. Database failures reach the caller.
  int32_t getCobCodigoByDocument(std::string_view ADocument);
};

}  // namespace ov

#undef OV_COB_FIELD
