/*
 * Binds list, save and delete for the plain assessment and for its detail to two controllers under
 * one shared path group.
 */
#include "api/tax-registry/kov_out_lanc.h"

#include "api/tax-registry/kov_out_lanc_detalhe.h"

namespace ov {

void TKovOutLancControllerClass::Registry() {
  using Detalhe = TKovOutLancDetalheControllerClass;
  // Both sets of paths hang off this base path, so changing getBasePath() moves the detail routes
  // too.
  auto group = Horse().group(getBasePath());
  group.get("/", [](web::Request& req, web::Response& res) { instance().doList(req, res); });
  group.post("/", [](web::Request& req, web::Response& res) { instance().doSave(req, res); });
  group.del("/", [](web::Request& req, web::Response& res) { instance().doDelete(req, res); });
  // The detail save adds the taxpayer and first instalment through its BeforeSave and AfterSave.
  group.get("/detalhe", [](web::Request& req, web::Response& res) { Detalhe::instance().doList(req, res); });
  group.post("/detalhe", [](web::Request& req, web::Response& res) { Detalhe::instance().doSave(req, res); });
  group.del("/detalhe", [](web::Request& req, web::Response& res) { Detalhe::instance().doDelete(req, res); });
}

}  // namespace ov
