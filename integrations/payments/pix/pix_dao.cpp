/*
 * Builds and runs the SQL that ties PIX charges to municipal tax instalments, for ten tax kinds
 * that differ mainly in table and column names. A request's route values are read as integers into
 * a Chave, the kind's row of kEspecies supplies the names, and origem() or chaveUpdate() turns
 * both into joins and key conditions. The static Sql functions only compose text, while the
 * TPixDAO operations run it on the shared connection and fill the models. The kind number indexes
 * kEspecies directly, so it has to pass valido() first. Saving and loading bank credentials is
 * separate from this path.
 */
#include "integrations/payments/pix/pix_dao.h"

#include <limits>
#include <stdexcept>
#include <vector>

#include "foundation/logging/logs.h"
#include "foundation/models/row_filling.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/process/utilities.h"
#include "foundation/text/sql_literals.h"
#include "platform/core/ascii.h"
#include "platform/db/marked_sql.h"

namespace ov::payments {

// ---------------------------------------------------------------- route values

namespace pix_params {

// The text is parsed as 64 bits and range-checked before narrowing, so 2147483648 raises instead
// of wrapping to a negative number.
int32_t inteiro(const TRequestValue& AValues, std::string_view AName, int32_t ADefault) {
  auto it = AValues.find(std::string(AName));
  if (it == AValues.end() || trimView(it->second).empty()) return ADefault;
  const std::optional<int64_t> n = parseInteger(it->second);
  if (!n || *n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max())
    throw std::runtime_error("O parâmetro \"" + std::string(AName) + "\" deve ser um número inteiro.");
  return static_cast<int32_t>(*n);
}

// Presence is tested here because inteiro would quietly turn a blank into 0. A written "0" counts
// as present and is returned.
int32_t obrigatorio(const TRequestValue& AValues, std::string_view AName) {
  auto it = AValues.find(std::string(AName));
  if (it == AValues.end() || trimView(it->second).empty())
    throw std::runtime_error("O parâmetro \"" + std::string(AName) + "\" é obrigatório.");
  return inteiro(AValues, AName);
}

}  // namespace pix_params

namespace {

using pix_params::inteiro;
using pix_params::obrigatorio;

// One message for every way tipoOutros can refuse a code: absent, blank, unreadable or -1.
constexpr const char* kImpostoObrigatorio = "O código do imposto é obrigatório.";

// Read from the configuration on every call, so each statement follows the environment set at the
// moment it is built.
bool homologacao() { return ServerConfig().Ambiente.load() == 1; }

// The test account's keys: the e-mail key of every kind but 5, and its
// random key for kind 5.
std::string chaveHomologacao() { return TLibFunctions::QuotedStr(Settings::get("PixTestPixKey", "")); }
std::string chaveHomologacaoOutros() { return TLibFunctions::QuotedStr(Settings::get("PixTestPixKeyOutros", "")); }

// Integers are the only request values written into statement text, and they go through here or
// val(); digits and a sign need no quoting.
std::string num(int64_t n) { return std::to_string(n); }
// A key value of a statement run for every instalment: marked, so the
// statement is prepared once per attachment and the value bound.
std::string val(int64_t n) { return db::markValue(num(n)); }

// The values a statement reads, all integers.
struct Chave {
  // Stays 0 when the request leaves it out. Kinds 7 and 9 use it only to choose the control row,
  // not to find the instalment.
  int32_t ano = 0;
  // Enters key conditions only for kind 5, but UpdateParcelas writes it to the log row for
  // whatever kind was asked.
  int32_t tipo = 0;
  int32_t codigo = 0;
  // In SqlParcelas 0 or less means every open instalment; the other statements compare it as it
  // stands.
  int32_t parcela = 0;
};

// The initializers run in field order, so the first bad value in the order ano, tipoimposto,
// codigo, parcela is the one reported. All four are read for every kind: an unreadable
// "tipoimposto" raises even for kind 1, which does not use it.
Chave chaveDe(const TRequestValue& p) {
  return Chave{inteiro(p, "ano"), inteiro(p, "tipoimposto"), inteiro(p, "codigo"), inteiro(p, "parcela")};
}

// "imposto": nothing when absent; raises for a text that is no integer.
std::optional<int32_t> impostoDe(const TRequestValue& p) {
  if (p.find("imposto") == p.end()) return std::nullopt;
  // A present but blank value reads as 0, which is a kind of its own; only an absent one gives
  // nothing.
  return inteiro(p, "imposto");
}

// Kind 5's other-revenue code: required, and -1 is no code.
int32_t tipoOutros(const TRequestValue& p) {
  auto it = p.find("tipoimposto");
  if (it == p.end() || trimView(it->second).empty()) throw std::runtime_error(kImpostoObrigatorio);
  // Starts at the refused value, so nothing but a successful read can get past the test below.
  int32_t tipo = -1;
  try {
    tipo = inteiro(p, "tipoimposto");
  } catch (const std::exception&) {
    // Replaces inteiro's message about the parameter with the one about the tax code.
    throw std::runtime_error(kImpostoObrigatorio);
  }
  if (tipo == -1) throw std::runtime_error(kImpostoObrigatorio);
  return tipo;
}

// What tells the ten kinds apart.
struct Especie {
  // Plain ASCII spelling, used for logs and getNomeImposto; descricao carries the accents and goes
  // into the charge's description.
  const char* nome;
  const char* descricao;
  const char* tabela;
  // NULL in this column is what makes an instalment open; the body, the list and the update all
  // test it.
  const char* pagamento;   // paid-date column
  const char* barras;      // barcode column
  const char* total;
  const char* vencimento;
  const char* parcela;     // instalment number column
  const char* codigo;      // assessment column
  // Null for kinds 0, 7, 8 and 9. Those kinds need their own branch wherever SQL is composed,
  // because appending a null pointer to a string is undefined behaviour.
  const char* ano;         // year column of the instalment, or null
};

// Order: the tax-kind code.
const Especie kEspecies[10] = {
    {"Contribuicao de Melhoria", "Contribuição de Melhoria", "KOV_CTL_PARCELAS", "CTP_DTPAGAMENTO",
     "CTP_CODIGODEBARRAS_S", "CTP_VTOTAL", "CTP_DTVENCIMENTO", "CTP_NUMERO", "CTM_CODIGO", nullptr},
    {"IPTU", "IPTU", "KOV_IPTU_PARCELAS", "IPA_DTPAGAMENTO", "IPA_CODIGODEBARRAS_S", "IPA_VTOTAL", "IPA_DTVENCIMENTO",
     "IPA_NUMERO", "IPT_CODIGO", "IPT_ANO"},
    {"ITBI", "ITBI", "KOV_ITBI_PARCELAS", "ITPA_DTPAGAMENTO", "ITPA_CODIGODEBARRAS_S", "ITPA_VTOTAL",
     "ITPA_DTVENCIMENTO", "ITPA_NUMERO", "ITBI_CODIGO", "ITBI_ANO"},
    {"ISS", "ISS", "KOV_ISS_PARCELAS", "ISPA_DTPAGAMENTO", "ISPA_CODIGODEBARRAS_S", "ISPA_VTOTAL",
     "ISPA_DTVENCIMENTO", "ISPA_NUMERO", "ISS_CODIGO", "ISS_ANO"},
    {"Alvara", "Alvara", "KOV_ALVARA_PARCELAS", "ALP_DTPAGAMENTO", "ALP_CODIGODEBARRAS_S", "ALP_VTOTAL",
     "ALP_DTVENCIMENTO", "ALP_NUMERO", "ALV_CODIGO", "ALV_ANO"},
    {"Outros Impostos", "Outros Impostos", "KOV_OLA_PARCELAS", "OLP_DTPAGAMENTO", "OLP_CODIGODEBARRAS_S",
     "OLP_VTOTAL", "OLP_DTVENCIMENTO", "OLP_NUMERO", "OLA_CODIGO", "CIP_ANO"},
    {"Divida Ativa", "Dívida Ativa", "KOV_DATIVA_PARCELAS", "DPA_DTPAGAMENTO", "DPA_CODIGODEBARRAS_S", "DPA_VTOTAL",
     "DPA_DTVENCIMENTO", "DPA_NUMERO", "DAT_CODIGO", "DAT_ANO"},
    {"Acordo de Divida", "Acordo de Dívida", "KOV_DATIVA_GRUPO_PARCELAS", "GPA_DTPAGAMENTO", "GPA_CODIGODEBARRAS_S",
     "GPA_VTOTAL", "GPA_DTVENCIMENTO", "GPA_NPARCELA", "GRU_CODIGO", nullptr},
    {"ISS Retroativo", "ISS Retroativo", "KOV_RETROATIVO_PARCELAS", "RPA_DTPAGAMENTO", "RPA_CODIGODEBARRAS_2",
     "RPA_VTOTAL", "RPA_DTVENCIMENTO", "RPA_NUMERO", "RET_CODIGO", nullptr},
    {"Acordo de Debitos", "Acordo de Débitos", "KOV_ACORDO_DEBITO_PARCELAS", "ACP_DTPAGAMENTO",
     "ACP_CODIGODEBARRAS_S", "ACP_VTOTAL", "ACP_DTVENCIMENTO", "ACP_NUMERO", "ACR_CODIGO", nullptr},
};

// Guards the index into kEspecies, so the bounds must move together with the table's size.
bool valido(int32_t AImposto) { return AImposto >= 0 && AImposto <= 9; }

// The first seventeen columns of a charge body; convenio and chave are
// expressions, debtor the debtor's alias.
std::string colunasCorpo(const Especie& e, const std::string& convenio, const std::string& chave,
                         const char* debtor, const std::string& nome) {
  // The instalment table must carry the alias A in the caller's FROM. The text ends without a
  // comma, so a caller adds further columns starting with one.
  std::string s;
  s.reserve(900);
  s.append(convenio).append(" AS NUMEROCONVENIO, 'S' AS INDICADORCODIGOBARRAS, A.").append(e.barras);
  s.append(" AS CODIGOGUIARECEBIMENTO, ").append(debtor).append(".COB_EMAIL AS EMAILDEVEDOR, ");
  s.append("NULL AS CODIGOPAISTELEFONEDEVEDOR, NULL AS DDDTELEFONEDEVEDOR, NULL AS NUMEROTELEFONEDEVEDOR, ");
  // Goes in as raw SQL: a column, a parenthesised subselect or an already quoted literal,
  // depending on the kind and the environment.
  s.append(chave).append(" AS CHAVEPIX, ");
  s.append(TLibFunctions::QuotedStr(std::string("ARRECADACAO INTEGRADA PIX - ") + e.descricao));
  s.append(" AS DESCRICAOSOLICITACAOPAGAMENTO, A.").append(e.total).append(" AS VALORORIGINALSOLICITACAO, ");
  s.append(debtor).append(".FIS_CPF AS CPFDEVEDOR, ").append(debtor).append(".JUR_CNPJ AS CNPJDEVEDOR, ");
  s.append(nome).append(" AS NOMEDEVEDOR, 86400 AS QUANTIDADESEGUNDOEXPIRACAO, A.").append(e.vencimento);
  s.append(" AS DATAVENCIMENTOSOLICITACAO, 0 AS QUANTIDADEINFORMACAOADICIONAL, A.PIX_IDCONCILIACAO AS TXID");
  return s;
}

// FROM, joins and the control source of a kind, and the key conditions of
// its charge body.
struct Origem {
  // Ends in a space, so WHERE can be appended directly.
  std::string from;
  // A complete SQL expression, either a column of a joined control table or a subselect; chave
  // below has the same form.
  std::string convenio;
  std::string chave;
  // Alias of the taxpayer table in from. It has no default, so each case of origem must set it.
  const char* debtor;
  // Holds no WHERE keyword. SqlITPUAll leaves it unused and writes its own conditions.
  std::string condicoes;
};

// The charge body's sources for kinds 0..9 (kind 5 needs its other-revenue
// code, read before).
Origem origem(int32_t k, const Chave& c) {
  // The index is not checked here; SqlCorpo passes a kind that valido() accepted and SqlITPUAll
  // passes 1.
  const Especie& e = kEspecies[k];
  Origem o;
  o.from = std::string("FROM ") + e.tabela + " A ";
  const std::string paga = std::string("(A.") + e.pagamento + " IS NULL)";
  // For the kinds whose control table is already joined in from, under the given alias.
  auto conv = [&](const char* alias) {
    o.convenio = std::string(alias) + ".API_NUMERO_CONVENIO";
    o.chave = std::string(alias) + ".API_CHAVE_PIX";
  };
  // Kinds 7 and 9 read the active-debt control of the request's year.
  auto dativa = [&](const char* alias) {
    // The final parenthesis closes the "(SELECT" opened by both expressions below. With alias E
    // the result is (SELECT E.API_NUMERO_CONVENIO FROM KOV_CONTROLE_DATIVA E WHERE E.ANO = the
    // request's year). The alias must differ from those the case has joined, hence E for kind 7
    // and D for kind 9.
    const std::string where = std::string(" FROM KOV_CONTROLE_DATIVA ") + alias + " WHERE " + alias + ".ANO = " +
                              val(c.ano) + ")";
    o.convenio = std::string("(SELECT ") + alias + ".API_NUMERO_CONVENIO" + where;
    o.chave = std::string("(SELECT ") + alias + ".API_CHAVE_PIX" + where;
  };
  switch (k) {
    case 0:
      o.from += "LEFT JOIN KOV_CT_MELHORIA B ON (B.CTM_CODIGO = A.CTM_CODIGO) "
                "LEFT JOIN KOV_CT_LANCAMENTOS C ON (C.CTM_CODIGO = B.CTM_CODIGO) "
                "LEFT JOIN KOV_IMOVEL I ON (I.IMO_CODIGO = C.IMO_CODIGO) "
                "LEFT JOIN KOV_CONTRIBUINTES D ON (D.COB_CODIGO = I.COB_CODIGO) "
                "LEFT JOIN KOV_CONTROLE_CTM E ON (E.CIP_ANO = B.CTM_ANO) ";
      conv("E");
      o.debtor = "D";
      // The year is tested on the assessment B, since the kind has no year column of its own in
      // kEspecies. An instalment whose B row is missing therefore does not match, despite the LEFT
      // JOIN.
      o.condicoes = paga + " AND A.CTM_CODIGO = " + val(c.codigo) + " AND A.CTP_NUMERO = " + val(c.parcela) +
                    " AND B.CTM_ANO = " + val(c.ano);
      break;
    case 1:
    case 2:
    case 3:
    case 4:
    case 6: {
      // Both arrays are indexed by the kind; the null entries at 0 and 5 are never reached because
      // those kinds have their own cases.
      static const char* const assessments[] = {nullptr, "KOV_IPTU", "KOV_ITBI", "KOV_ISS", "KOV_ALVARA", nullptr,
                                                "KOV_DATIVA"};
      static const char* const controls[] = {nullptr, "KOV_CONTROLE_IPTU", "KOV_CONTROLE_ITBI", "KOV_CONTROLE_ISS",
                                             "KOV_CONTROLE_ALVARA", nullptr, "KOV_CONTROLE_DATIVA"};
      const std::string code = e.codigo, year = e.ano;
      // For kind 1 this gives LEFT JOIN KOV_IPTU B ON (B.IPT_CODIGO = A.IPT_CODIGO AND B.IPT_ANO =
      // A.IPT_ANO). Code and year are joined together because the instalment is keyed by both.
      o.from.append("LEFT JOIN ").append(assessments[k]).append(" B ON (B.").append(code).append(" = A.");
      o.from.append(code).append(" AND B.").append(year).append(" = A.").append(year).append(") ");
      o.from.append("LEFT JOIN KOV_CONTRIBUINTES C ON (C.COB_CODIGO = B.");
      // Kind 2 reaches its debtor through ITBI_ADQUIRINTE; the other kinds here use COB_CODIGO.
      o.from.append(k == 2 ? "ITBI_ADQUIRINTE" : "COB_CODIGO").append(") ");
      // The control table of kind 6 names its year ANO where the other four have CIP_ANO.
      o.from.append("LEFT JOIN ").append(controls[k]).append(" D ON (D.").append(k == 6 ? "ANO" : "CIP_ANO");
      o.from.append(" = A.").append(year).append(") ");
      conv("D");
      o.debtor = "C";
      o.condicoes = paga + " AND A." + year + " = " + val(c.ano) + " AND A." + code + " = " + val(c.codigo) +
                    " AND A." + e.parcela + " = " + val(c.parcela);
      break;
    }
    case 5: {
      // An assessment of this kind is identified by three columns, so all three must take part in
      // the join; OLA_CODIGO alone would mix revenue codes and years.
      o.from += "LEFT JOIN KOV_OUT_LANC B ON (B.OLA_CODIGO = A.OLA_CODIGO AND B.CIP_CODIGO = A.CIP_CODIGO AND "
                "B.CIP_ANO = A.CIP_ANO) "
                "LEFT JOIN KOV_CONTRIBUINTES D ON (D.COB_CODIGO = B.COB_CODIGO) ";
      // The most recent year of the kind that has an agreement.
      const std::string recente = " FROM KOV_OUTROS O WHERE O.API_NUMERO_CONVENIO IS NOT NULL AND O.CIP_CODIGO = " +
                                  val(c.tipo) + " ORDER BY O.CIP_ANO DESC)";
      // The request's year plays no part here: with agreements in 2021 and 2023, an instalment of
      // 2022 gets the one of 2023. Both subselects share filter and order, so the PIX key is
      // picked by the same rule as the agreement, even if that row's key is NULL.
      o.convenio = "(SELECT FIRST 1 O.API_NUMERO_CONVENIO" + recente;
      o.chave = "(SELECT FIRST 1 O.API_CHAVE_PIX" + recente;
      o.debtor = "D";
      o.condicoes = "(A.OLP_DTPAGAMENTO IS NULL) AND A.CIP_ANO = " + val(c.ano) + " AND A.CIP_CODIGO = " +
                    val(c.tipo) + " AND A.OLA_CODIGO = " + val(c.codigo) + " AND A.OLP_NUMERO = " + val(c.parcela);
      break;
    }
    case 7:
      o.from += "LEFT JOIN KOV_DATIVA_GRUPO_DATIVA B ON (B.GRU_CODIGO = A.GRU_CODIGO) "
                "LEFT JOIN KOV_DATIVA_GRUPO C ON (C.GRU_CODIGO = B.GRU_CODIGO) "
                "LEFT JOIN KOV_CONTRIBUINTES D ON (D.COB_CODIGO = C.COB_CODIGO) ";
      dativa("E");
      o.debtor = "D";
      // The year is absent from the key; it only selects the control row read by dativa.
      o.condicoes = paga + " AND A.GRU_CODIGO = " + val(c.codigo) + " AND A.GPA_NPARCELA = " + val(c.parcela);
      break;
    case 8:
      o.from += "LEFT JOIN KOV_RETROATIVO B ON (B.RET_NUMERO = A.RET_CODIGO) "
                "LEFT JOIN KOV_CONTRIBUINTES C ON (C.COB_CODIGO = B.COB_CODIGO) "
                "LEFT JOIN KOV_CONTROLE_RETROATIVO D ON (D.CIP_ANO = A.IPT_ANO) ";
      conv("D");
      o.debtor = "C";
      // Testing the year on D makes the LEFT JOIN act as an inner one: an instalment with no
      // control row for its year is not found.
      o.condicoes = paga + " AND D.CIP_ANO = " + val(c.ano) + " AND A.RET_CODIGO = " + val(c.codigo) +
                    " AND A.RPA_NUMERO = " + val(c.parcela);
      break;
    case 9:
      o.from += "LEFT JOIN KOV_ACORDO_DEBITO B ON (B.ACR_CODIGO = A.ACR_CODIGO) "
                "LEFT JOIN KOV_CONTRIBUINTES C ON (C.COB_CODIGO = B.COB_CODIGO) ";
      dativa("D");
      o.debtor = "C";
      o.condicoes = paga + " AND A.ACR_CODIGO = " + val(c.codigo) + " AND A.ACP_NUMERO = " + val(c.parcela);
      break;
  }
  // Runs after the switch so that it overrides whatever key the case chose. The agreement number
  // still comes from the tables.
  if (homologacao()) o.chave = k == 5 ? chaveHomologacaoOutros() : chaveHomologacao();
  return o;
}

// The batch selections' row limit and QR filter.
std::string primeiros(const TRequestContent& req) {
  auto it = req.Fquery.find("limite");
  if (it == req.Fquery.end()) return {};
  const std::optional<int64_t> n = parseInteger(it->second);
  // An absent, unreadable, zero or negative limit means no limit and does not raise, unlike the
  // path parameters. "50" gives "FIRST 50 " and 3000000000 is capped to "FIRST 2147483647 ".
  if (!n || *n <= 0) return {};
  return "FIRST " + num(std::min<int64_t>(*n, std::numeric_limits<int32_t>::max())) + " ";
}

// By default only instalments without a stored QR code are selected. Any non-blank "forceqr" lifts
// the filter, even "0" or "false", because the value itself is not interpreted.
std::string filtroQr(const TRequestContent& req) {
  auto it = req.Fquery.find("forceqr");
  if (it == req.Fquery.end() || trimView(it->second).empty()) return " AND A.PIX_QRCODE IS NULL ";
  return {};
}

// The bank's creation time as a timestamp (now when it does not read).
Value criacao(const TPixBBModel& APix) { return Value(TLibFunctions::JSONDate_To_Datetime(APix.FpixCriacaoSolicitacao)); }

// Key conditions of the instalment update (unqualified columns), their
// values appended to AValues in order.
std::string chaveUpdate(int32_t k, const Chave& c, std::vector<Value>& AValues) {
  const Especie& e = kEspecies[k];
  // Column and value stay paired so that the placeholders and the bound values cannot get out of
  // step.
  std::vector<std::pair<const char*, int32_t>> chave;
  switch (k) {
    // No year here: it lives in KOV_CT_MELHORIA, which the UPDATE does not join.
    case 0: chave = {{"CTM_CODIGO", c.codigo}, {"CTP_NUMERO", c.parcela}}; break;
    case 5: chave = {{"CIP_ANO", c.ano}, {"CIP_CODIGO", c.tipo}, {"OLA_CODIGO", c.codigo}, {"OLP_NUMERO", c.parcela}}; break;
    case 7:
    case 8:
    case 9: chave = {{e.codigo, c.codigo}, {e.parcela, c.parcela}}; break;
    // Kinds 1, 2, 3, 4 and 6. For kind 1 the result is IPT_ANO = ? AND IPT_CODIGO = ? AND
    // IPA_NUMERO = ?, with year, code and instalment appended in that order.
    default: chave = {{e.ano, c.ano}, {e.codigo, c.codigo}, {e.parcela, c.parcela}};
  }
  std::string sql;
  for (const auto& [coluna, valor] : chave) {
    if (!sql.empty()) sql += " AND ";
    sql.append(coluna).append(" = ?");
    // Appended after whatever the caller already put in, so the text returned here must follow the
    // caller's own placeholders.
    AValues.emplace_back(valor);
  }
  return sql;
}

}  // namespace

std::string getNomeImposto(int32_t AImposto) { return valido(AImposto) ? kEspecies[AImposto].nome : std::string(); }

// Runs chaveUpdate for its values alone and drops the SQL, which keeps this key in step with the
// rows the update touches. Kind 1, year 2024, code 15, instalment 3 gives "1/2024/15/3"; kind 0
// with the same values gives "0/15/3".
std::optional<std::string> chaveDaParcela(const TRequestContent& req) {
  const std::optional<int32_t> imposto = impostoDe(req.Fparams);
  if (!imposto || !valido(*imposto)) return std::nullopt;
  std::vector<Value> valores;
  chaveUpdate(*imposto, chaveDe(req.Fparams), valores);
  std::string chave = num(*imposto);
  for (const Value& v : valores) chave.append("/").append(v.asText());
  return chave;
}

// ---------------------------------------------------------------- statements

std::optional<std::string> TPixDAO::SqlCorpo(const TRequestContent& req) {
  const std::optional<int32_t> imposto = impostoDe(req.Fparams);
  if (!imposto || !valido(*imposto)) return std::nullopt;
  Chave c;
  // Kind 5 insists on all four values; for the other kinds a missing year is accepted and counts
  // as 0.
  if (*imposto == 5) {
    c.tipo = tipoOutros(req.Fparams);
    c.ano = obrigatorio(req.Fparams, "ano");
    c.codigo = obrigatorio(req.Fparams, "codigo");
    c.parcela = obrigatorio(req.Fparams, "parcela");
  } else {
    c = chaveDe(req.Fparams);
    // The instalment is named by both; neither may be missing.
    obrigatorio(req.Fparams, "codigo");
    obrigatorio(req.Fparams, "parcela");
  }
  const Origem o = origem(*imposto, c);
  std::string sql = "SELECT ";
  sql.append(colunasCorpo(kEspecies[*imposto], o.convenio, o.chave, o.debtor, std::string(o.debtor) + ".COB_NOME"));
  // Keeps the creation time of a charge already recorded on the instalment and falls back to the
  // database clock for a first one.
  sql.append(", COALESCE(A.PIX_CRIACAO_SOLICITACAO , CURRENT_TIMESTAMP) AS PIX_CRIACAO_SOLICITACAO ");
  sql.append(o.from).append("WHERE ").append(o.condicoes);
  return sql;
}

std::optional<std::string> TPixDAO::SqlParcelas(const TRequestContent& req) {
  const std::optional<int32_t> imposto = impostoDe(req.Fparams);
  if (!imposto || !valido(*imposto)) return std::nullopt;
  const int32_t k = *imposto;
  const Especie& e = kEspecies[k];
  // Read leniently, because a missing instalment number asks for the whole assessment.
  const int32_t parcela = inteiro(req.Fparams, "parcela");
  std::string sql;
  if (k == 5) {
    const int32_t tipo = tipoOutros(req.Fparams);
    // Written out separately because the revenue code is a fourth key part, which the general form
    // below has no place for.
    sql = "SELECT P.OLP_NUMERO FROM KOV_OLA_PARCELAS P WHERE (P.OLP_DTPAGAMENTO IS NULL) AND P.CIP_ANO = " +
          num(obrigatorio(req.Fparams, "ano")) + " AND P.CIP_CODIGO = " + num(tipo) +
          " AND P.OLA_CODIGO = " + num(obrigatorio(req.Fparams, "codigo"));
    if (parcela > 0) sql += " AND P.OLP_NUMERO = " + num(parcela);
    return sql;
  }
  // Unlike SqlCorpo, a missing code is not refused here; it is compared as 0.
  const Chave c = chaveDe(req.Fparams);
  sql = std::string("SELECT A.") + e.parcela + " FROM " + e.tabela + " A ";
  std::string chave;
  switch (k) {
    case 0:
      // Joined only to test the year, which the instalment table does not supply for this kind.
      sql += "LEFT JOIN KOV_CT_MELHORIA B ON (B.CTM_CODIGO = A.CTM_CODIGO) ";
      chave = " AND A.CTM_CODIGO = " + num(c.codigo) + " AND B.CTM_ANO = " + num(c.ano);
      break;
    case 7:
    case 9: chave = std::string(" AND A.") + e.codigo + " = " + num(c.codigo); break;
    case 8:
      // Serves only the year condition; as in the charge body, an instalment without a control row
      // for its year drops out.
      sql += "LEFT JOIN KOV_CONTROLE_RETROATIVO D ON (D.CIP_ANO = A.IPT_ANO) ";
      chave = " AND D.CIP_ANO = " + num(c.ano) + " AND A.RET_CODIGO = " + num(c.codigo);
      break;
    default:
      chave = std::string(" AND A.") + e.ano + " = " + num(c.ano) + " AND A." + e.codigo + " = " + num(c.codigo);
  }
  // Every chave built above starts with " AND ", since this test always comes first.
  sql.append("WHERE (A.").append(e.pagamento).append(" IS NULL)").append(chave);
  if (parcela > 0) sql.append(" AND A.").append(e.parcela).append(" = ").append(num(parcela));
  return sql;
}

std::string TPixDAO::SqlITPUAll(const TRequestContent& req) {
  // Code and instalment stay 0 because they would reach only the key conditions, which this
  // statement does not use. From origem it takes the joins, the agreement and the PIX key.
  const Chave c{inteiro(req.Fparams, "ano"), 0, 0, 0};
  Origem o = origem(1, c);
  std::string sql = "SELECT ";
  // Firebird expects FIRST n directly after SELECT, so this must come before the column list.
  sql.append(primeiros(req));
  // Names keep no Delphi tab escapes ('#9#9') nor tab characters.
  sql.append(colunasCorpo(kEspecies[1], o.convenio, o.chave, "C",
                          "REPLACE(REPLACE(C.COB_NOME, '''#9#9''', ''), ASCII_CHAR(9), '')"));
  // These two columns tell lerLista which instalment each charge body belongs to.
  sql.append(", A.IPT_CODIGO AS CODIGO, A.IPA_NUMERO AS PARCELA ");
  sql.append(o.from);
  sql.append("WHERE (A.IPA_DTPAGAMENTO IS NULL)  AND A.IPT_ANO = ").append(num(c.ano));
  // Instalments with a zero, negative or NULL total are left out, as there is nothing to charge.
  sql.append(" AND A.IPA_VTOTAL > 0 ").append(filtroQr(req));
  // The fixed order decides which instalments a row limit keeps: the lowest codes first, then the
  // lowest instalment numbers.
  sql.append(" ORDER BY A.IPT_CODIGO, A.IPA_NUMERO");
  return sql;
}

std::string TPixDAO::SqlOUTROSAll(const TRequestContent& req) {
  // A missing year counts as 0, while a missing revenue code raises on the next line.
  const int32_t ano = inteiro(req.Fparams, "ano");
  const int32_t tipo = obrigatorio(req.Fparams, "tipoimposto");
  const std::string chave = homologacao() ? chaveHomologacao() : "C.API_CHAVE_PIX";
  std::string sql = "SELECT ";
  sql.append(primeiros(req));
  sql.append(colunasCorpo(kEspecies[5], "C.API_NUMERO_CONVENIO", chave, "D", "D.COB_NOME"));
  // Code and year are the same for every row and are selected as constants, so that lerLista can
  // copy them into each item.
  sql.append(", A.OLA_CODIGO AS CODIGO, A.OLP_NUMERO AS PARCELA, ").append(num(tipo)).append(" AS TIPOIMPOSTO, ");
  sql.append(num(ano)).append(" AS ANO ");
  sql.append("FROM KOV_OLA_PARCELAS A ");
  sql.append("LEFT JOIN KOV_OUT_LANC B ON (B.OLA_CODIGO = A.OLA_CODIGO AND B.CIP_CODIGO = A.CIP_CODIGO AND "
             "B.CIP_ANO = A.CIP_ANO) ");
  // The agreement is the one of the assessment's own year. This differs from origem, where a
  // single charge takes the most recent year that has one; without a row for the year the columns
  // are NULL here.
  sql.append("LEFT JOIN KOV_OUTROS C ON (C.CIP_CODIGO = B.CIP_CODIGO AND C.CIP_ANO = B.CIP_ANO) ");
  sql.append("LEFT JOIN KOV_CONTRIBUINTES D ON (D.COB_CODIGO = B.COB_CODIGO) ");
  sql.append("WHERE A.OLP_DTPAGAMENTO IS NULL   AND A.CIP_ANO = ").append(num(ano));
  sql.append("  AND A.CIP_CODIGO = ").append(num(tipo)).append("  AND A.OLP_VTOTAL > 0 ").append(filtroQr(req));
  sql.append(" ORDER BY A.OLA_CODIGO, A.OLP_NUMERO");
  return sql;
}

// ---------------------------------------------------------------- operations

std::unique_ptr<TPixBBQrCodeBodyImpostos> TPixDAO::getQrCodeBB(TRequestContent& req) {
  const std::optional<int32_t> imposto = impostoDe(req.Fparams);
  std::optional<std::string> sql;
  {
    // Covers only the building of the statement, when val() marks the key values; its scope ends
    // before the query runs.
    db::MarkValues marking;
    sql = SqlCorpo(req);
  }
  std::unique_ptr<TPixBBQrCodeBodyImpostos> corpo;
  if (sql) {
    IDataSetPtr ds = Fconnection->GetDataSet(*sql, true);
    TMemTable& t = ds->DataSet();
    if (!t.IsEmpty()) {
      // Only the first row is used, even if the joins return several for one instalment.
      t.First();
      corpo = std::make_unique<TPixBBQrCodeBodyImpostos>();
      TDAOFunctions::FillRecord(*corpo, t);
    }
  }
  auto valor = [&](const char* k) {
    auto it = req.Fparams.find(k);
    return it == req.Fparams.end() ? std::string() : it->second;
  };
  // Written whether or not a body was found. An absent kind becomes -1, for which getNomeImposto
  // gives an empty name.
  TLibFunctions::PrintLogs(Tlogs{"[TPixDAO.getQrCodeBB ]", getNomeImposto(imposto.value_or(-1)), "codigo:",
                                 valor("codigo"), "parcela:", valor("parcela")},
                           true);
  return corpo;
}

IDataSetPtr TPixDAO::getParcelas(TRequestContent& req) {
  const std::optional<std::string> sql = SqlParcelas(req);
  // A null pointer means the kind is unknown; a known kind with nothing open gives a data set
  // without rows instead. Callers have to tell the two apart.
  if (!sql) return nullptr;
  return Fconnection->GetDataSet(*sql, true);
}

bool TPixDAO::UpdateParcelas(TRequestContent& req, const TPixBBModel& APix) {
  const std::optional<int32_t> imposto = impostoDe(req.Fparams);
  // Without a kind nothing is written, not even the log row; a kind outside 0..9 skips the update
  // but is still logged.
  if (!imposto) return false;
  // Every value is read before any statement runs.
  const Chave c = chaveDe(req.Fparams);
  const int32_t usuario = inteiro(req.Fparams, "usuario");
  // The order is shared by the SET list and by the log columns, so a change here must be made in
  // both statements.
  const std::vector<Value> pix = {criacao(APix), Value(APix.FestadoSolicitacao), Value(APix.FtxID),
                                  Value(APix.FlinkQrCode), Value(APix.FqrCode)};
  // Every value is bound: the two statements are prepared once per
  // attachment however many instalments go through it.
  bool alterou = false;
  if (valido(*imposto)) {
    const Especie& e = kEspecies[*imposto];
    // A copy, because chaveUpdate appends the key values and the log row needs the five charge
    // values alone. For kind 1 the statement ends up with 5 + 3 = 8 values, for kind 5 with 5 + 4
    // = 9.
    std::vector<Value> valores = pix;
    std::string sql;
    try {
      sql = std::string("UPDATE ") + e.tabela +
            " SET DATAMOD = CURRENT_DATE, PIX_CRIACAO_SOLICITACAO = ?, PIX_ESTADO_SOLICITACAO = ?, "
            "PIX_IDCONCILIACAO = ?, PIX_LINKQRCODE = ?, PIX_QRCODE = ? WHERE " +
            chaveUpdate(*imposto, c, valores) + " AND (" + e.pagamento + " IS NULL)";
    } catch (const std::exception&) {
      if (*imposto == 1) throw std::runtime_error("error - TPixDAO.setIPTU");
      throw;
    }
    // A paid instalment fails the paid-date test and changes no row, so the result is false
    // although the log is still written.
    alterou = Fconnection->ExecuteSql(sql, valores) > 0;
  }
  // The log row, identified by the instalment, its barcode and the charge.
  std::vector<Value> log = {Value(c.ano), Value(*imposto), Value(c.tipo), Value(c.codigo), Value(c.parcela),
                            Value(APix.FcodigoBarras)};
  log.insert(log.end(), pix.begin(), pix.end());
  log.emplace_back(usuario);
  // Twelve values are bound: six that identify the instalment and its barcode, five of the charge
  // and the user. Saving the same charge again refreshes its row, while a new PIX_IDCONCILIACAO
  // for the same instalment adds another, so earlier charges stay in the log.
  Fconnection->ExecuteSql(
      "UPDATE OR INSERT INTO KOV_QRCODE_LOG (ANO, IMPOSTO, TIPO_IMPOSTO, CODIGO_IMPOSTO, PARCELA, CODIGO_BARRAS, "
      "PIX_CRIACAO_SOLICITACAO, PIX_ESTADO_SOLICITACAO, PIX_IDCONCILIACAO, PIX_LINKQRCODE, PIX_QRCODE, USUARIO, "
      "DATAMOD) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_DATE) "
      "MATCHING (ANO,IMPOSTO,TIPO_IMPOSTO,CODIGO_IMPOSTO,PARCELA,CODIGO_BARRAS,PIX_IDCONCILIACAO)",
      log);
  return alterou;
}

bool TPixDAO::ExistePix(web::Request& req, const TPixBBModel& APix) {
  // Copied into the container type that impostoDe and chaveDe read.
  TRequestValue p(req.params.begin(), req.params.end());
  const std::optional<int32_t> imposto = impostoDe(p);
  // Kind 5 has no check of its own: no charge is reported.
  if (!imposto || !valido(*imposto) || *imposto == 5) return false;
  const int32_t k = *imposto;
  const Especie& e = kEspecies[k];
  const Chave c = chaveDe(p);
  std::string sql = std::string("SELECT COUNT(*) AS TOTAL FROM ") + e.tabela + " P ";
  // Needed only for the year test of kind 0 below.
  if (k == 0) sql += "LEFT JOIN KOV_CT_MELHORIA M ON (M.CTM_CODIGO = P.CTM_CODIGO) ";
  sql += "WHERE P.PIX_ESTADO_SOLICITACAO = 'ATIVA'";
  // Kind 1 asks whether the very charge in APix is active on the instalment; the other kinds ask
  // whether a different one is. Either branch has exactly one placeholder, so the single value
  // bound below fits both.
  if (k == 1)
    sql += " AND P.PIX_IDCONCILIACAO IS NOT NULL AND P.PIX_IDCONCILIACAO = ?";
  else
    sql += " AND P.PIX_IDCONCILIACAO <> ? AND NOT P.PIX_IDCONCILIACAO IS NULL";
  switch (k) {
    case 0:
      sql += " AND M.CTM_ANO = " + num(c.ano) + " AND P.CTM_CODIGO = " + num(c.codigo) +
             " AND P.CTP_NUMERO = " + num(c.parcela);
      break;
    case 7:
    case 9: sql += std::string(" AND P.") + e.codigo + " = " + num(c.codigo) + " AND P." + e.parcela + " = " + num(c.parcela); break;
    case 8:
      // The retroactive instalment names its year in IPT_ANO.
      sql += " AND P.IPT_ANO = " + num(c.ano) + " AND P.RET_CODIGO = " + num(c.codigo) +
             " AND P.RPA_NUMERO = " + num(c.parcela);
      break;
    default:
      sql += std::string(" AND P.") + e.ano + " = " + num(c.ano) + " AND P." + e.codigo + " = " + num(c.codigo) +
             " AND P." + e.parcela + " = " + num(c.parcela);
  }
  const db::ResultTable t = Fconnection->connection().query(sql, {Value(APix.FtxID)});
  // COUNT(*) returns one row even when nothing matches, so the number decides; the row test only
  // guards the access.
  return t.rowCount() > 0 && t.at(0, 0).asInt64() > 0;
}

// ---------------------------------------------------------------- credentials

TPixBBcfgApi& TPixDAO::AppendEditRecord(TPixBBcfgApi& AcfgApiPix, TTipoAcaoGravar ATipoAcaoGravar) {
  // Overwrites whatever the caller sent; there is one municipality row, the same code
  // LoadCredenciais reads.
  AcfgApiPix.Fpre_codigo = 1;
  // The order must match the four credential columns in colunas, since the values are bound by
  // position.
  std::string* credenciais[] = {&AcfgApiPix.Fcredencial_dev_app_key, &AcfgApiPix.Fcredencial_client_id,
                                &AcfgApiPix.Fcredencial_client_secret, &AcfgApiPix.Fcredencial_basic_authorization};
  // The PIX key comes first and is bound as it is; only the four credentials get the NULL
  // treatment. Together they fill the five placeholders in resto.
  std::vector<Value> valores = {Value(AcfgApiPix.Fchave_pix)};
  // An empty credential is answered as "NULL" and stored as NULL.
  for (std::string* c : credenciais) {
    // Changes the caller's object, which is also what is returned. Text "NULL" sent back in a
    // later save is stored as NULL again.
    if (c->empty()) *c = "NULL";
    if (*c == "NULL")
      valores.emplace_back();
    else
      valores.emplace_back(*c);
  }
  const std::string colunas =
      "(API_CODIGO, PRE_CODIGO, CIP_CODIGO, NUMERO_CONVENIO, CHAVE_PIX, CREDENCIAL_DEV_APP_KEY, "
      "CREDENCIAL_CLIENT_ID, CREDENCIAL_CLIENT_SECRET, CREDENCIAL_BASIC_AUTHORIZATION, USUARIO, DATAMOD) ";
  // Continues right after the API_CODIGO value and closes the VALUES list, so both statements can
  // share it and differ only in how the key is given.
  const std::string resto = ", " + num(AcfgApiPix.Fpre_codigo) + ", " + num(AcfgApiPix.Fcip_codigo) + ", " +
                            num(AcfgApiPix.Fnumero_convenio) + ", ?, ?, ?, ?, ?, " + num(AcfgApiPix.Fusuario) +
                            ", CURRENT_DATE)";
  // An update with an unknown key creates the row under that key; every other action takes a new
  // key below.
  if (ATipoAcaoGravar == tpPut) {
    const db::ResultTable t = Fconnection->connection().query(
        "UPDATE OR INSERT INTO KOV_API_PIX " + colunas + "VALUES (" + num(AcfgApiPix.Fapi_codigo) + resto +
            " MATCHING (API_CODIGO) RETURNING API_CODIGO",
        valores);
    if (t.rowCount() > 0) AcfgApiPix.Fapi_codigo = static_cast<int32_t>(t.at(0, 0).asInt64());
    return AcfgApiPix;
  }
  // A new row takes the next key; a save that took the same key at the same
  // time (refused by the primary key) tries the next one.
  const std::string insert = "INSERT INTO KOV_API_PIX " + colunas +
                             "VALUES ((SELECT COALESCE(MAX(API_CODIGO), 0) + 1 FROM KOV_API_PIX)" + resto +
                             " RETURNING API_CODIGO";
  // With 7 as the highest stored code the subselect proposes 8. The loop ends only by returning or
  // throwing.
  for (int tentativa = 1;; ++tentativa) {
    try {
      const db::ResultTable t = Fconnection->connection().query(insert, valores);
      if (t.rowCount() > 0) AcfgApiPix.Fapi_codigo = static_cast<int32_t>(t.at(0, 0).asInt64());
      return AcfgApiPix;
    } catch (const std::exception& e) {
      const std::string m = e.what();
      // The conflict is recognised from the error text, so renaming the primary key constraint
      // affects the first test.
      const bool conflito = m.find("PK_KOV_API_PIX") != std::string::npos ||
                            m.find("violation of PRIMARY") != std::string::npos;
      // Other errors leave at once; a conflict is given up at the hundredth attempt.
      if (!conflito || tentativa >= 100) throw;
    }
  }
}

bool TPixDAO::DeleteRecordById(int32_t Aid) {
  try {
    // False means no row had this code; that is not an error.
    return Fconnection->ExecuteSql("DELETE FROM KOV_API_PIX WHERE API_CODIGO = " + num(Aid)) > 0;
  } catch (const std::exception& e) {
    // Passes on only the message, so callers see a plain runtime_error whatever type the database
    // layer threw.
    throw std::runtime_error(e.what());
  }
}

TrecDadosConvenio TPixDAO::LoadCredenciais() {
  // Reads the municipality's own row, not KOV_API_PIX, so what AppendEditRecord saves does not
  // show up here.
  IDataSetPtr ds = Fconnection->GetDataSet(
      "SELECT P.CREDENCIAL_DEV_APP_KEY, P.CREDENCIAL_CLIENT_ID, P.CREDENCIAL_CLIENT_SECRET, "
      "P.CREDENCIAL_BASIC_AUTHORIZATION FROM KOV_PREFEITURA P WHERE P.PRE_CODIGO = 1",
      true);
  TrecDadosConvenio r;
  TMemTable& t = ds->DataSet();
  // A missing row gives a default record rather than an exception; the caller has to check for
  // empty credentials.
  if (t.IsEmpty()) return r;
  t.First();
  r.DEV_APP_KEY = t.FieldByName("CREDENCIAL_DEV_APP_KEY").asText();
  r.CREDENCIAL_CLIENT_ID = t.FieldByName("CREDENCIAL_CLIENT_ID").asText();
  r.CREDENCIAL_CLIENT_SECRET = t.FieldByName("CREDENCIAL_CLIENT_SECRET").asText();
  r.TOKEN_BB_AUTH = t.FieldByName("CREDENCIAL_BASIC_AUTHORIZATION").asText();
  return r;
}

// ---------------------------------------------------------------- batch selections

namespace {

// AOutros must agree with the statement: only SqlOUTROSAll selects TIPOIMPOSTO and ANO, and
// reading them from the other result would use columns that are not there.
TPixBBQrCodeBodyImpostosList lerLista(IConnection& AConnection, const std::string& ASql, bool AOutros) {
  IDataSetPtr ds = AConnection.GetDataSet(ASql, true);
  TMemTable& t = ds->DataSet();
  TPixBBQrCodeBodyImpostosList lista;
  lista.reserve(static_cast<size_t>(t.RecordCount()));
  // Looked up once, before the loop, because the positions are the same for every row.
  const int codigo = t.columnIndex("CODIGO"), parcela = t.columnIndex("PARCELA");
  const int tipo = t.columnIndex("TIPOIMPOSTO"), ano = t.columnIndex("ANO");
  std::vector<int> colunas;
  for (t.First(); !t.Eof(); t.Next()) {
    auto item = std::make_unique<TPixBBQrCodeBodyImpostosExtend>();
    // The map needs an item's model information, so it is made with the first row and reused for
    // the rest; an empty result never builds it.
    if (colunas.empty()) colunas = TDAOFunctions::ColumnMap(item->modelInfo(), t);
    TDAOFunctions::FillRecord(*item, t, colunas);
    item->Fcodigo = static_cast<int32_t>(t.value(codigo).asInt64());
    item->Fparcela = static_cast<int32_t>(t.value(parcela).asInt64());
    if (AOutros) {
      item->Ftipoimposto = static_cast<int32_t>(t.value(tipo).asInt64());
      item->Fano = static_cast<int32_t>(t.value(ano).asInt64());
    }
    lista.push_back(std::move(item));
  }
  return lista;
}

}  // namespace

// Takes no notice of "imposto": the statement is fixed to kind 1 and needs only the year.
TPixBBQrCodeBodyImpostosList TPixDAO::GetITPUAll(TRequestContent& req) {
  return lerLista(*Fconnection, SqlITPUAll(req), false);
}

TPixBBQrCodeBodyImpostosList TPixDAO::GetOUTROSAll(TRequestContent& req) {
  // A missing "tipoimposto" raises while the statement is being built, before the database is
  // asked.
  return lerLista(*Fconnection, SqlOUTROSAll(req), true);
}

}  // namespace ov::payments
