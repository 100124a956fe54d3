#pragma once
// Database work of the PIX charges: the charge body of one instalment of any
// of the ten tax kinds, the open instalments of an assessment, recording a
// charge on the instalment and in KOV_QRCODE_LOG, the batch selections, and
// the credential rows (KOV_API_PIX) and the municipality's bank credentials.
//
// Route values ("ano", "imposto", "tipoimposto", "codigo", "parcela",
// "usuario") reach SQL only as integers read whole from the request copy's
// path parameters: a blank or absent key value counts as 0, anything else
// that is not a 32-bit integer raises before any statement runs. Texts (the
// bank's answer, credentials) are bound as statement parameters.
//
// The object never starts, commits or rolls back a transaction: the caller
// owns the connection's transaction.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/database/database.h"
#include "foundation/database/runtime_vars.h"
#include "foundation/requests/request_copy.h"
#include "integrations/payments/pix/pix_models.h"
#include "platform/web/request.h"

namespace ov::payments {

// Tax-kind names ("IPTU", "Outros Impostos", ...); empty outside 0..9.
std::string getNomeImposto(int32_t AImposto);

// The instalment the request copy names, as the charge update finds it (the
// kind and the values of its key, so "tipoimposto" counts only for kind 5
// and the year only where it tells instalments apart); nothing for a kind
// outside 0..9. Raises as the statements do for values that are no integers.
std::optional<std::string> chaveDaParcela(const TRequestContent& req);

namespace pix_params {
// The request value as a 32-bit integer: blank or absent gives ADefault; a
// text that is not a whole 32-bit number raises
// 'O parâmetro "<name>" deve ser um número inteiro.'.
int32_t inteiro(const TRequestValue& AValues, std::string_view AName, int32_t ADefault = 0);
// The same, but blank or absent raises 'O parâmetro "<name>" é obrigatório.'.
int32_t obrigatorio(const TRequestValue& AValues, std::string_view AName);
}  // namespace pix_params

class IPixDAO {
 public:
  virtual ~IPixDAO() = default;
  // The charge body of the instalment the request names; nothing when
  // "imposto" is absent, outside 0..9 or no open instalment matches.
  virtual std::unique_ptr<TPixBBQrCodeBodyImpostos> getQrCodeBB(TRequestContent& req) = 0;
  // The open instalments of the assessment (one column, the kind's
  // instalment number); nothing when "imposto" is absent or outside 0..9.
  virtual IDataSetPtr getParcelas(TRequestContent& req) = 0;
  // Records the charge on the open instalment (true when one changed) and
  // upserts its log row (also when nothing changed).
  virtual bool UpdateParcelas(TRequestContent& req, const TPixBBModel& APix) = 0;
  // Whether the instalment carries an active charge (see the .cpp per kind);
  // false for kind 5.
  virtual bool ExistePix(web::Request& req, const TPixBBModel& APix) = 0;
  virtual TPixBBcfgApi& AppendEditRecord(TPixBBcfgApi& AcfgApiPix, TTipoAcaoGravar ATipoAcaoGravar) = 0;
  virtual bool DeleteRecordById(int32_t Aid) = 0;
  virtual TrecDadosConvenio LoadCredenciais() = 0;
  virtual TPixBBQrCodeBodyImpostosList GetITPUAll(TRequestContent& req) = 0;
  virtual TPixBBQrCodeBodyImpostosList GetOUTROSAll(TRequestContent& req) = 0;
};
using IPixDAOPtr = std::shared_ptr<IPixDAO>;

class TPixDAO : public IPixDAO {
 public:
  explicit TPixDAO(IConnectionPtr Aconnection) : Fconnection(std::move(Aconnection)) {}
  static IPixDAOPtr Create(IConnectionPtr Aconnection) { return std::make_shared<TPixDAO>(std::move(Aconnection)); }

  std::unique_ptr<TPixBBQrCodeBodyImpostos> getQrCodeBB(TRequestContent& req) override;
  IDataSetPtr getParcelas(TRequestContent& req) override;
  bool UpdateParcelas(TRequestContent& req, const TPixBBModel& APix) override;
  bool ExistePix(web::Request& req, const TPixBBModel& APix) override;
  TPixBBcfgApi& AppendEditRecord(TPixBBcfgApi& AcfgApiPix, TTipoAcaoGravar ATipoAcaoGravar) override;
  bool DeleteRecordById(int32_t Aid) override;
  TrecDadosConvenio LoadCredenciais() override;
  TPixBBQrCodeBodyImpostosList GetITPUAll(TRequestContent& req) override;
  TPixBBQrCodeBodyImpostosList GetOUTROSAll(TRequestContent& req) override;

  // The statements, for a request copy (tests read them).
  static std::optional<std::string> SqlCorpo(const TRequestContent& req);
  static std::optional<std::string> SqlParcelas(const TRequestContent& req);
  static std::string SqlITPUAll(const TRequestContent& req);
  static std::string SqlOUTROSAll(const TRequestContent& req);

 private:
  IConnectionPtr Fconnection;
};

}  // namespace ov::payments
