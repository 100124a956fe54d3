#pragma once
// What the notary-protest integration reads from the database, shaped like
// the inputs of the SOAP client's operations: the municipality as creditor
// with its active bank accounts, the debt groups not yet sent to the notary
// with their debtor and their two documents (CDA and DAM, PDF files below the
// repository folder), the debt rows for operations on titles, and the
// protest control mark written on debt rows.
//
// A debt group (KOV_DATIVA_AGRUPAMENTO, number AGRUP_ID, year AGRUP_ANO) is
// the debt row of KOV_DATIVA whose DAT_CODIGO and DAT_ANO are that number and
// year.
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/database/database.h"
#include "platform/core/json.h"

namespace ov {

class TProTestoMSDAO {
 public:
  explicit TProTestoMSDAO(IConnectionPtr Aconnection) : Fconnection(std::move(Aconnection)) {}

  // The municipality (first row) as creditor, its address nested in
  // "endereco", with "dadosBancario" when it has active accounts.
  std::optional<Json> getCedente();
  // The distinct active accounts linked to taxes of the latest fiscal year.
  std::optional<Json> getDadosBancarioCedente();
  // The first unsent group matching the arguments (each applies when above
  // 0) as a title to send; the creditor's address at the top level, as the
  // title's envelope reads it.
  std::optional<Json> getDadosEnvioTitulo(int32_t AGruCodigo, int32_t AGruAno, int32_t ACobCodigo);
  // Every unsent group matching the arguments: {"alteracao", "divida",
  // "_datCodigo", "_datAno"}; an empty array when none.
  Json getTitulosParaEnvio(int32_t AGruCodigo, int32_t AGruAno, int32_t ACobCodigo);
  // The debt row as one operation item (with "operacao" and "autoriza" for
  // the envelope); nothing when there is no such row.
  std::optional<Json> getOperacaoTitulo(int32_t ADatCodigo, int32_t ADatAno, const std::string& ATipoBaixa,
                                        const std::string& AMotivoBaixa);
  // The debt row as one query item.
  std::optional<Json> getConsultaTitulos(int32_t ADatCodigo, int32_t ADatAno);
  // The protest control mark of a debt row: the control number, "BAIXADO:"
  // and the number, or NULL.
  void marcarTituloEnviado(int32_t ADatCodigo, int32_t ADatAno, const std::string& ANrControle);
  void marcarTituloBaixado(int32_t ADatCodigo, int32_t ADatAno, const std::string& ANrControle);
  void marcarTituloCancelado(int32_t ADatCodigo, int32_t ADatAno);

  // The file of a group's document (name "CDA.pdf" or "DAM.pdf") for a
  // taxpayer, inside the repository folder; raises "O Arquivo informado não
  // é válido" when the path would leave it.
  static std::string caminhoDocumento(const std::string& ARepositorio, const std::string& ACobNome,
                                      const std::string& ACobCodigo, const std::string& AArquivo);

 private:
  IConnectionPtr Fconnection;
};

}  // namespace ov
