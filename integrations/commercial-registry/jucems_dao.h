#pragma once
// Data access of the commercial-registry synchronisation: history of the
// day per taxpayer, the identifier queue, the registry settings and the
// company writer. It runs on the connection and the request it is given;
// no operation opens a transaction of its own: the caller's transaction
// (one per batch of companies while writing) holds them.
//
// Keys computed as the largest stored value plus one are only taken while
// WriteLock() is held, inside the caller's transaction, so two writers never
// compute the same key.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/database/database.h"
#include "foundation/requests/request_ref.h"
#include "integrations/commercial-registry/jucems_records.h"

namespace ov {

struct TrecDadosConvenioJucems {
  std::string CHAVE_ACESSO;
  std::string SENHA_ACESSO;
  std::string URL_ACESSO;
  std::string COD_MUNICIPIO;
  // Key, secret and address all non-blank.
  bool configured() const;
};

enum class TipoContribuintePessoa { tcpJuridica, tcpFisica };
enum class TipoEndereco { teLogradouro, teBairro, teCidade };
enum class TipoRetEndereco { treDescricao, treCodigo };

inline constexpr const char* kTituloHistorico = "SINCRONIZAÇÃO JUCEMS";

class IJucemsDAO {
 public:
  virtual ~IJucemsDAO() = default;
  virtual IConnection& Connection() = 0;
  // A result whose first row holds column aField of the first row of
  // aTableName under aWhere (empty: where aField = 0), as the writer's
  // transaction sees it now. Valid until the next call.
  virtual const TMemTable& StoredRow(std::string_view aTableName, std::string_view aWhere,
                                     std::string_view aField) = 0;

  virtual TrecDadosConvenioJucems LoadCredenciais() = 0;
  virtual bool SetHistoricoContribuinte(const std::string& aCob_Codigo, const TregistroRedesim* aDadosRedeSim,
                                        const std::string& aObs, bool aConcatenaObs) = 0;
  virtual std::string SetUpdateIdentificadores(const std::string& aCNPJ, const std::string& aIdentificador,
                                               const std::string& aEmpresa, const std::string& aCod_Municipio) = 0;
  virtual std::string GetIDHistoricoEmpresa(const std::string& aCob_Codigo) = 0;
  virtual std::string GetDescricaoHistoricoEmp(const std::string& aId) = 0;
  virtual std::string GetListaIdentificadoresNaoValidos(const std::string& aCod_Municipio) = 0;
  virtual std::vector<std::string> GetIdentificadoresPendentes(const std::string& aCod_Municipio) = 0;
  virtual std::vector<std::string> GetIdentificadoresRecebidos(const std::string& aCod_Municipio) = 0;
  virtual void SetFimSincIdentificadores() = 0;
  // Writes a batch in one transaction under WriteLock(), each company inside
  // a savepoint: a failing company is rolled back whole and stops the batch;
  // the companies before it are committed.
  virtual int32_t UpDateEstabelecimentoJSON(RequestRef req, const TRetornoRedesim& ADadosJucems,
                                            const std::string& aCod_Municipio) = 0;
};
using IJucemsDAOPtr = std::shared_ptr<IJucemsDAO>;

class TJucemsDAO : public IJucemsDAO {
 public:
  TJucemsDAO(IConnectionPtr Aconnection, RequestRef AReq);

  // The one process-wide lock of registry writers.
  static std::mutex& WriteLock();

  IConnection& Connection() override { return *Fconnection; }
  const TMemTable& StoredRow(std::string_view aTableName, std::string_view aWhere, std::string_view aField) override;
  RequestRef Request() const { return Freq; }

  TrecDadosConvenioJucems LoadCredenciais() override;
  bool SetHistoricoContribuinte(const std::string& aCob_Codigo, const TregistroRedesim* aDadosRedeSim,
                                const std::string& aObs, bool aConcatenaObs) override;
  std::string SetUpdateIdentificadores(const std::string& aCNPJ, const std::string& aIdentificador,
                                       const std::string& aEmpresa, const std::string& aCod_Municipio) override;
  std::string GetIDHistoricoEmpresa(const std::string& aCob_Codigo) override;
  std::string GetDescricaoHistoricoEmp(const std::string& aId) override;
  std::string GetModuloHistorico(const std::string& aCob_Codigo);
  std::string GetListaIdentificadoresNaoValidos(const std::string& aCod_Municipio) override;
  std::vector<std::string> GetIdentificadoresPendentes(const std::string& aCod_Municipio) override;
  std::vector<std::string> GetIdentificadoresRecebidos(const std::string& aCod_Municipio) override;
  void SetFimSincIdentificadores() override;
  int32_t UpDateEstabelecimentoJSON(RequestRef req, const TRetornoRedesim& ADadosJucems,
                                    const std::string& aCod_Municipio) override;

  // Company writer steps (each runs inside the caller's transaction).
  static int32_t GetPorteEmpresa(const std::string& aValue);
  std::string GetCidade(const std::string& aCodMunicipio);
  std::string GetEndereco(const Tendereco* aEndereco, TipoEndereco aTipoEndereco, TipoRetEndereco aRetornoEnd);
  std::string SetLogradouro(const std::string& aLogDescricao);
  std::string SetBairro(const std::string& aBaiDescricao);
  std::string SetCidade(const std::string& aCidDescricao);
  std::string GetNacionalidade(int32_t aCodigo);
  std::string GetCodContribuinteByCPF_CNPJ(const std::string& aCnpjCPF, TipoContribuintePessoa aTipo);
  int32_t SetContribuinte(const TdadosRedesim& aObjRedeSim, const std::string& aCob_Codigo,
                          const std::string& aNmEmpresa);
  int32_t SetContribuinte(const TresponsavelPeranteCnpj* aContribuinte, const std::string& aCob_Codigo,
                          const std::string& aNmEmpresa);
  int32_t SetContribuinte(const TSocio& aContribuinte, const std::string& aCob_Codigo, const std::string& aNmEmpresa);
  bool SetSocios(const std::string& aCob_Codigo, const TSocioArray& aSocios);
  bool SetResponsaveis(const std::string& aCob_Codigo, const TRepresentantesLegaisArray& aRepresentantes);
  int32_t SetContador(const std::string& aCob_Codigo, const TContador& aContador);
  // The stored number, or the next one (aEmitido set) when none is stored.
  std::string GetJurInscMunicipal(const std::string& aCob_Codigo, bool* aEmitido = nullptr);
  bool SetAtividadeEconomica(const std::string& aCob_Codigo, const TatividadesEconomica& aAtividadesEconomica);
  bool SetTipoHorariosFuncionamento(const std::string& aCob_Codigo,
                                    const TTipoHorariosFuncionamentoArray& aTipoHorariosFuncionamento);

  // Asked before each company of a batch: true makes the writer stop there
  // (the companies before it stay written).
  void SetStopCheck(std::function<bool()> AStopRequested) { FStopRequested = std::move(AStopRequested); }

  // The user id written into USUARIO columns.
  std::string UserId() const;

 protected:
  // A taxpayer or row code as it may enter SQL: the decimal number, or a
  // failure when the text is not a whole number.
  static std::string Codigo(const std::string& aCodigo);
  std::vector<std::string> identificadores(const std::string& sql);

  // Every statement of the DAO runs through these two, so that a write (any
  // statement but a SELECT) makes the row kept for the column checks stale.
  IDataSetPtr openSql(const std::string& sql);
  int32_t runSql(const std::string& sql, const std::vector<Value>& params = {});
  // The first row's text of `column` from `sql`.
  std::string firstText(const std::string& sql, const char* column);
  // Inserts a street, district or city (kind as TipoEndereco) with the next
  // code; its code, or empty.
  std::string inserirLocal(int kind, const std::string& descricao);
  // The code an INSERT/UPDATE ... RETURNING(COB_CODIGO) gives, or -1.
  int32_t returnedCode(const std::string& sql);

  // One establishment, steps 3 to 13, inside the caller's transaction.
  int32_t gravarEstabelecimento(RequestRef req, const TregistroRedesim& AEntry);
  std::string compared(const std::string& aField, const std::string& aWhere, const std::string& aValue,
                       bool aDate = false);
  std::string linhaSincronizacao(const char* aInicio) const;

  struct Local {
    std::string codigo;
    std::string descricao;
  };
  // Streets, districts and cities already resolved for the batch in hand,
  // by kind and searched text; cleared with every batch.
  std::map<std::pair<int, std::string>, Local> locais_;
  std::map<int32_t, std::string> cidades_;

  // While a company is written (every write then goes through the DAO) the
  // column checks of one row read its checked columns at once; the row is
  // kept until the DAO writes anything (writes_ counts the writes).
  bool keepRows_ = false;
  struct KeptRow {
    std::string key;  // table and where
    uint64_t writes = 0;
    TMemTable row;
  };
  KeptRow keptRow_;

  // While a company is written, the lines of one taxpayer's history entry of
  // the day that follow one another are gathered and written at once, before
  // the DAO's next write or read of the history (and at the end of the
  // company), leaving the entry as writing each line would.
  struct PendingHistory {
    bool active = false;
    std::string codigo;
    bool stored = false;  // the entry exists: an update, else an insert
    std::string id;
    std::string descricao;
    bool dados = false;  // the registry record and identifier are written too
    std::string dadosJson;
    Value identificador;
  };
  PendingHistory history_;
  void flushHistory();
  TMemTable single_;
  uint64_t writes_ = 0;

  IConnectionPtr Fconnection;
  RequestRef Freq;
  std::function<bool()> FStopRequested;
};

}  // namespace ov
