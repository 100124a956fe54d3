#pragma once
// The accounting revenue lots: a lot ("IPC_LOTE") groups revenue items
// ("IPC_ITEM"), an item is split by tax into detail lines
// ("IPC_ITEM_DETALHE"). One model per table, one list per table (the rows of
// one query) and three nesting classes that put the levels together:
//
//   TIpcLoteDetalheClass {"paginacao", "ipcLoteDetalheArray"}
//     TIpcLoteDetalhe      lot keys + "paginacao", "ipcItemDetalheClassArray"
//       TIpcItemDetalheClass item keys + "paginacao", "ipcItemDetalheArray"
//         TIpcItemDetalhe    detail keys
//
// The models carry no table declaration: their SQL is written by hand in
// ipc_lote_dao.h. A field's column is its name less "F" (row filling); its
// JSON key is the name given below. Dates are texts. "paginacao" is null
// unless a caller assigns a paging block.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/models/model_base.h"
#include "foundation/models/model_list.h"
#include "platform/core/json.h"

namespace ov {

// The name of a tax kind code (CIPIMPOSTO, CIPIMPOSTOORIGEM,
// CIPIMPOSTODETALHE); nullptr for a code without one.
const char* NomeTipoImposto(int32_t ACodigo);

// What the hand-written lists answer to any reader of model lists.
class IModelSearchList {
 public:
  virtual ~IModelSearchList() = default;
  // The element at a 0-based position within Count.
  virtual TModelBase* Model(int Aindex) const = 0;
  virtual int Count() const = 0;
  // The paging block's total; 0 without one.
  virtual int TotalPage() const = 0;
};

// A date column read as text and written back through the date rule; the
// declaration makes query filters on it compare dates.
#define OV_IPC_DATE(member, json) \
  OV_FIELD(member, json, ::ov::TPropertyFields(false, false, false, ::ov::fstDate, "", false, false, true))

class TIpcLote : public TModelBase {
 public:
  int32_t Fano = 0;
  int32_t Fcdlote = 0;  // 0 or less: not yet stored
  std::string Fdatamod;
  std::string Fdtfim;
  std::string Fdtinicio;
  int32_t Fidsistema = 0;
  int32_t Fqtdtotal = 0;
  int32_t Fsituacao = 0;
  int32_t Ftplote = 0;
  int32_t Fusuario = 0;
  double Fvltotal = 0;
  // Computed by the lot listing.
  std::string Fchave;
  std::string Ftipolote;
  int32_t Fent_codigo = 0;
  std::string Fcontabilizado;

  OV_MODEL(TIpcLote, TModelBase, OV_FIELD(Fano, "ano"), OV_FIELD(Fcdlote, "cdlote"), OV_IPC_DATE(Fdatamod, "datamod"),
           OV_IPC_DATE(Fdtfim, "dtfim"), OV_IPC_DATE(Fdtinicio, "dtinicio"), OV_FIELD(Fidsistema, "idsistema"),
           OV_FIELD(Fqtdtotal, "qtdtotal"), OV_FIELD(Fsituacao, "situacao"), OV_FIELD(Ftplote, "tplote"),
           OV_FIELD(Fusuario, "usuario"), OV_FIELD(Fvltotal, "vltotal"), OV_FIELD(Fchave, "chave"),
           OV_FIELD(Ftipolote, "tipolote"), OV_FIELD(Fent_codigo, "entCodigo"),
           OV_FIELD(Fcontabilizado, "contabilizado"))
};

class TIpcItem : public TModelBase {
 public:
  int32_t Fano = 0;
  int32_t Fanoimposto = 0;
  int32_t Fcdcontacorrente = 0;
  int32_t Fcdentidadecontabil = 0;
  int32_t Fcdimposto = 0;
  int32_t Fcdimpostoorigem = 0;
  int32_t Fcditem = 0;  // 0 or less: not yet stored
  int32_t Fcdlote = 0;
  int32_t Fcdoutros = 0;
  int32_t Fcdrubrica = 0;
  // No kind until one is given: 0 is a kind of its own.
  int32_t Fcipimposto = kNullSentinel;
  int32_t Fcipimpostoorigem = 0;
  int32_t Fcompetencia = 0;
  std::string Fcontribuinte;
  std::string Fcpf_cnpj;
  std::string Fdtcredito;
  std::string Fdtlancamento;
  int32_t Fidcancelamento = 0;
  int32_t Fidsistema = 0;
  int32_t Fnumeronota = 0;  // no column
  int32_t Fnumeroparcela = 0;
  std::string Fobservacao;
  int32_t Fprincipal = 0;
  std::string Fserienota;  // no column
  int32_t Ftotalparcela = 0;
  int32_t Ftplote = 0;
  double Fvalorbase = 0;
  double Fvalorparcela = 0;
  // The revenue sources of the item's rubric, from the accounting server
  // (full lot view only; no column).
  std::string Ffonte2;
  std::string Ffonte1;
  std::string Ffonte;
  double Fperc_fonte2 = 0;
  double Fperc_fonte1 = 0;
  double Fperc_fonte = 0;
  std::string Frubrica;
  std::string Freo_descricao;
  std::string Ffonte100;
  // Computed by the item listings: the name of the tax kind.
  std::string Fimposto;

  OV_MODEL(TIpcItem, TModelBase, OV_FIELD(Fano, "ano"), OV_FIELD(Fanoimposto, "anoimposto"),
           OV_FIELD(Fcdcontacorrente, "cdcontacorrente"), OV_FIELD(Fcdentidadecontabil, "cdentidadecontabil"),
           OV_FIELD(Fcdimposto, "cdimposto"), OV_FIELD(Fcdimpostoorigem, "cdimpostoorigem"),
           OV_FIELD(Fcditem, "cditem"), OV_FIELD(Fcdlote, "cdlote"), OV_FIELD(Fcdoutros, "cdoutros"),
           OV_FIELD(Fcdrubrica, "cdrubrica"), OV_FIELD(Fcipimposto, "cipimposto"),
           OV_FIELD(Fcipimpostoorigem, "cipimpostoorigem"), OV_FIELD(Fcompetencia, "competencia"),
           OV_FIELD(Fcontribuinte, "contribuinte"), OV_FIELD(Fcpf_cnpj, "cpfCnpj"),
           OV_IPC_DATE(Fdtcredito, "dtcredito"), OV_IPC_DATE(Fdtlancamento, "dtlancamento"),
           OV_FIELD(Fidcancelamento, "idcancelamento"), OV_FIELD(Fidsistema, "idsistema"),
           OV_FIELD(Fnumeronota, "numeronota"), OV_FIELD(Fnumeroparcela, "numeroparcela"),
           OV_FIELD(Fobservacao, "observacao"), OV_FIELD(Fprincipal, "principal"), OV_FIELD(Fserienota, "serienota"),
           OV_FIELD(Ftotalparcela, "totalparcela"), OV_FIELD(Ftplote, "tplote"), OV_FIELD(Fvalorbase, "valorbase"),
           OV_FIELD(Fvalorparcela, "valorparcela"), OV_FIELD(Ffonte2, "fonte2"), OV_FIELD(Ffonte1, "fonte1"),
           OV_FIELD(Ffonte, "fonte"), OV_FIELD(Fperc_fonte2, "percFonte2"), OV_FIELD(Fperc_fonte1, "percFonte1"),
           OV_FIELD(Fperc_fonte, "percFonte"), OV_FIELD(Frubrica, "rubrica"),
           OV_FIELD(Freo_descricao, "reoDescricao"), OV_FIELD(Ffonte100, "fonte100"), OV_FIELD(Fimposto, "imposto"))
};

class TIpcItemDetalhe : public TModelBase {
 public:
  int32_t Fano = 0;
  int32_t Fanoimpostodetalhe = 0;
  int32_t Fcditem = 0;
  int32_t Fcditemdetalhe = 0;
  int32_t Fcdlote = 0;
  // No kind until one is given: 0 is a kind of its own.
  int32_t Fcipimpostodetalhe = kNullSentinel;
  int32_t Fidsistema = 0;
  int32_t Ftplote = 0;
  double Fvalorparceladetalhe = 0;
  // Computed by the detail listing: the name of the tax kind.
  std::string Fimpostodetalhe;
  // Only the month count per lot fills it.
  int32_t Fcompetencia = 0;

  OV_MODEL(TIpcItemDetalhe, TModelBase, OV_FIELD(Fano, "ano"), OV_FIELD(Fanoimpostodetalhe, "anoimpostodetalhe"),
           OV_FIELD(Fcditem, "cditem"), OV_FIELD(Fcditemdetalhe, "cditemdetalhe"), OV_FIELD(Fcdlote, "cdlote"),
           OV_FIELD(Fcipimpostodetalhe, "cipimpostodetalhe"), OV_FIELD(Fidsistema, "idsistema"),
           OV_FIELD(Ftplote, "tplote"), OV_FIELD(Fvalorparceladetalhe, "valorparceladetalhe"),
           OV_FIELD(Fimpostodetalhe, "impostodetalhe"), OV_FIELD(Fcompetencia, "competencia"))
};

#undef OV_IPC_DATE

// The rows of one query: {"paginacao": null or the block, <ArrayKey>: [...]}.
template <class T, const char* ArrayKey>
class TIpcArrayList : public TModelList<T>, public IModelSearchList {
 public:
  TModelBase* Model(int Aindex) const override { return this->model(Aindex); }
  int Count() const override { return TModelList<T>::Count(); }
  int TotalPage() const override { return TModelList<T>::TotalPage(); }
  TPaginacao* getPaginacao() const { return this->GetPaginacao(); }

  Json ToJson() const override {
    Json generic = TModelList<T>::ToJson();
    Json j = Json::object();
    j["paginacao"] = std::move(generic["paginacao"]);
    j[ArrayKey] = std::move(generic["modelArray"]);
    return j;
  }
};

namespace ipc_lote_detail {
inline constexpr char kLoteArray[] = "ipcLoteArray";
inline constexpr char kItemArray[] = "ipcItemArray";
inline constexpr char kItemDetalheArray[] = "ipcItemDetalheArray";
// The total of a paging block held as JSON; 0 without one.
int totalOf(const Json& APaginacao);
}  // namespace ipc_lote_detail

class TIpcLoteArrayList : public TIpcArrayList<TIpcLote, ipc_lote_detail::kLoteArray> {
 public:
  std::vector<std::unique_ptr<TIpcLote>>& GetIpcLoteArray() { return this->FModelArray; }
  void SetIpcLoteArray(std::vector<std::unique_ptr<TIpcLote>> Value) { this->setModelArray(std::move(Value)); }
};
class TIpcItemArrayList : public TIpcArrayList<TIpcItem, ipc_lote_detail::kItemArray> {
 public:
  std::vector<std::unique_ptr<TIpcItem>>& GetIpcItemArray() { return this->FModelArray; }
  void SetIpcItemArray(std::vector<std::unique_ptr<TIpcItem>> Value) { this->setModelArray(std::move(Value)); }
};
class TIpcItemDetalheArrayList : public TIpcArrayList<TIpcItemDetalhe, ipc_lote_detail::kItemDetalheArray> {
 public:
  std::vector<std::unique_ptr<TIpcItemDetalhe>>& GetIpcItemDetalheArray() { return this->FModelArray; }
  void SetIpcItemDetalheArray(std::vector<std::unique_ptr<TIpcItemDetalhe>> Value) {
    this->setModelArray(std::move(Value));
  }
};

// An item with its detail lines.
class TIpcItemDetalheClass : public TIpcItem {
 public:
  Json Fpaginacao;
  std::vector<TIpcItemDetalhe> FipcItemDetalheArray;

  OV_MODEL(TIpcItemDetalheClass, TIpcItem, OV_FIELD(Fpaginacao, ""), OV_FIELD(FipcItemDetalheArray, ""))

  // Appends an empty detail line; answers its position.
  int addIpcItemDetalheArray();
  void clearIpcItemDetalheArray() { FipcItemDetalheArray.clear(); }
  const Json& getPaginacao() const { return Fpaginacao; }
};

// A lot with its items.
class TIpcLoteDetalhe : public TIpcLote {
 public:
  Json Fpaginacao;
  std::vector<TIpcItemDetalheClass> FipcItemDetalheClassArray;

  OV_MODEL(TIpcLoteDetalhe, TIpcLote, OV_FIELD(Fpaginacao, ""), OV_FIELD(FipcItemDetalheClassArray, ""))

  // Appends an empty item; answers its position.
  int addIpcItemDetalheArray();
  void clearIpcItemDetalheArray() { FipcItemDetalheClassArray.clear(); }
  const Json& getPaginacao() const { return Fpaginacao; }
};

// Lots with their items: the data of the full lot view.
class TIpcLoteDetalheClass : public TModelBase {
 public:
  Json Fpaginacao;
  std::vector<TIpcLoteDetalhe> FipcLoteDetalheArray;

  OV_MODEL(TIpcLoteDetalheClass, TModelBase, OV_FIELD(Fpaginacao, ""), OV_FIELD(FipcLoteDetalheArray, ""))

  // Appends an empty lot; answers its position.
  int addIpcLoteDetalheArray();
  void clearIpcLoteDetalheArray() { FipcLoteDetalheArray.clear(); }
  int Count() const { return static_cast<int>(FipcLoteDetalheArray.size()); }
  TIpcLoteDetalhe* Model(int Aindex) { return &FipcLoteDetalheArray.at(static_cast<size_t>(Aindex)); }
  int TotalPage() const { return ipc_lote_detail::totalOf(Fpaginacao); }
  const Json& getPaginacao() const { return Fpaginacao; }
};

}  // namespace ov
