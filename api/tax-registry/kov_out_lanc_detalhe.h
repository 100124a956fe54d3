#pragma once
// The assessment detail served under ".../kov_out_lanc/detalhe": the
// assessment record plus its summarised taxpayer ("contribuinte") and the
// name of the file it was registered from ("file").
//
// Listing answers each assessment with its taxpayer. Saving records an ISS
// debt of a Simples Nacional taxpayer: the tax configured for such debts is
// looked up, the taxpayer is found by CPF or CNPJ (and inserted when
// missing), the assessment is completed with fixed values and stored, and its
// single instalment is stored after it, all in the save's one transaction.
#include <memory>
#include <string>

#include "api/tax-registry/kov_contribuintes.h"
#include "api/tax-registry/kov_out_lanc.h"
#include "platform/core/json.h"

namespace ov {

class TKovOutLancDetalheModelClass : public TKovOutLancModelClass {
 public:
  // The nested summarised taxpayer as its JSON object; null when absent.
  // Never part of any statement.
  Json FContribuinte;
  // Read from the column ARQUIVO by the listing, never written.
  std::string Farquivo;

  OV_MODEL(TKovOutLancDetalheModelClass, TKovOutLancModelClass, TTableName("KOV_OUT_LANC", false),
           TTableMatching(""), OV_FIELD(FContribuinte, ""),
           OV_FIELD(Farquivo, "file", TPropertyFields(false, false, false, fstString, "", false, false, true)))

  // The taxpayer as a model; nullptr when absent. A value of the wrong shape
  // raises the conversion's message.
  std::unique_ptr<TKovContribuintesResumidoModelClass> contribuinte() const;
  void setContribuinte(const TKovContribuintesResumidoModelClass* AContribuinte);
};

class TKovOutLancDetalheArrayListClass : public TModelList<TKovOutLancDetalheModelClass> {};

class TKovOutLancDetalheDAOClass : public TBaseDAO<TKovOutLancDetalheModelClass, TKovOutLancDetalheArrayListClass> {
 public:
  // Each listed detail with its taxpayer, looked up on the connection.
  void completeRows(TKovOutLancDetalheArrayListClass& AList) override;
  bool completesWithStatements() const override { return true; }
};

class TKovOutLancDetalheControllerClass
    : public TBaseController<TKovOutLancDetalheControllerClass, TKovOutLancDetalheArrayListClass,
                             TKovOutLancDetalheModelClass, TKovOutLancDetalheDAOClass> {
 public:
  using TBaseController::AfterSave;
  using TBaseController::BeforeSave;
  // Resolves the tax and the taxpayer and completes the assessment.
  void BeforeSave(web::Request& req, TKovOutLancDetalheModelClass& AModel,
                  const IConnectionPtr& AConnection) override;
  // Stores instalment 1 of the stored assessment.
  void AfterSave(web::Request& req, TKovOutLancDetalheModelClass& AModel,
                 const IConnectionPtr& AConnection) override;

 private:
  static void SaveContribuintes(web::Request& req, TKovOutLancDetalheModelClass& AModel,
                                const IConnectionPtr& AConnection);
};

}  // namespace ov
