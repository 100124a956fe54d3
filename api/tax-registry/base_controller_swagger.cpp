/*
 * Builds the documentation of a controller's GET, POST and DELETE routes from its model and
 * ready-made example answers, and adds it to a swagger document. The filter parameters come from
 * the model, by two paths: the field table for the listing, a generated column list for the
 * delete. Each operation is filled in completely and then moved into the document, so the order of
 * the steps matters. Nothing here handles a request.
 */
#include "api/tax-registry/base_controller_swagger.h"

#include <array>

namespace ov::generic_routes_doc {
namespace {

// A blank string returns early because substr at npos would throw. Only spaces and tabs are cut,
// so a line break stays.
std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Trailing slashes go first, so "api/v2/kov_x/" gives "kov_x" rather than an empty tag. A path
// without a slash is returned whole, and one made only of slashes gives an empty string.
std::string lastSegment(const std::string& path) {
  std::string p = path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  const auto at = p.rfind('/');
  return at == std::string::npos ? p : p.substr(at + 1);
}

// The error entry list the failure examples carry as data.
std::string errorEntries() {
  // No model or field name is attached, just the text. The string comes from error(), as in the
  // save route's own 400 answers, so the example has their format.
  TReturnError e = TReturnError::New();
  e.add(nullptr, "", "Especificação do erro");
  return e.error();
}

}  // namespace

std::string SwaggerDescriptionQueryList() {
  // The size must match the number of entries: an extra one does not compile, while a missing one
  // leaves a null pointer that the appending loop below would read. The empty third entry sets the
  // introduction apart from the operators.
  static const std::array<const char*, 23> kLines{
      "Listagem Geral",
      "Você pode utilizar a busca para filtrar por <br>intervalos, sequência ou ambos.<br><br>as buscas devem ser "
      "separadas por ';'  <br>(ponto-e-vírgula).<br><br>Para uma sequência, utilize '-' (hífen), <b>ex: 1-3.</b><br>"
      "Para itens fora de sequência, utilize o ponto-e-<br>vírgula, <b>ex: 1;5;9.</b><br>Para excluir apenas um item "
      "do filtro, utilize o '&#42;' (asterisco), <strong>ex: 1-9;&#42;8.</strong><br>",
      "",
      "todos que não são nulos. ex: field=IS_NOT_EMPTY('valor')",
      "contém o número. ex: field=NUMBER_CONTAINING('valor')",
      "contém o texto. ex: field=CONTAINING('valor')",
      "data menor ou igual ou nulo. ex: field=LESS_EQUALS_DATE_NULL('valor')",
      "data menor ou igual. ex: field=LESS_EQUALS_DATE('valor')",
      "data menor que. ex: field=LESS_DATE('valor')",
      "data maior ou nulo. ex: field=GREATER_DATE_NULL('valor')",
      "data maior que. ex: field=GREATER_DATE('valor')",
      "data nula. ex: field=DATE_NULL('valor')",
      "data igual. ex: field=DATE('valor')",
      "texto que inicia com. ex: field=STARTING_WITH('valor')",
      "texto que não inicia com. ex: field=NOT_STARTING_WITH('valor')",
      "texto ou número, menor ou igual. ex: field=LESS_EQUALS(valor)",
      "texto ou número, menor. ex: field=LESS(valor)",
      "texto ou número, maior. ou igual ex: field=GREATER_EQUALS(valor)",
      "texto ou número, maior. ex: field=GREATER(valor)",
      "número igual. ex: field=NUMBER_EQUALS('valor')",
      "texto diferente de. ex: field=NOT_EQUALS('valor')",
      "texto igual. ex: field=EQUALS('valor')",
      "número entre. ex: field=NUMBER_IN(valor1,valor2)",
  };
  std::string text;
  for (size_t i = 0; i < kLines.size(); ++i) {
    if (i > 0) text += "\n\r";  // the separator clients of this page have always seen
    text += kLines[i];
  }
  return text;
}

void SwaggerPupulateQueryFilter(swagger::Operation& APathMethod, const TModelBase& AModel, TKindFileds AKindFields) {
  if (AKindFields == kfSWagProp) {
    // The listing filters on any field, so every documented field is listed;
    // but a secret, which no filter may name.
    for (const auto& ref : AModel.modelInfo().fields) {
      const TFieldInfo& f = *ref.field;
      if (f.hasProps && !f.jsonName.empty() && !f.writeOnly) APathMethod.query(f.jsonName, "");
    }
    return;
  }
  const std::string columns = TLibRtti::getFieldsToSQL(AModel, "", AKindFields, false).Fields;
  // Splits the column list at its commas. For "ID, NAME" the first pass takes "ID" and sets start
  // to 3; the second finds no comma, takes the rest up to 8 and sets start to 9, which ends the
  // loop. An empty list makes one pass and adds nothing.
  size_t start = 0;
  while (start <= columns.size()) {
    size_t comma = columns.find(',', start);
    if (comma == std::string::npos) comma = columns.size();
    const std::string column = trim(columns.substr(start, comma - start));
    if (!column.empty()) {
      // The lookup goes by member name, the column with an F before it: column ID is sought as
      // FID. A column without a match is documented under its own name.
      std::string name = TLibRtti::GetAttributeFromFieldName(AModel, "F" + column);
      if (name.empty()) name = column;
      APathMethod.query(name, "");
    }
    start = comma + 1;
  }
}

void documentGenericRoutes(const std::string& ABasePath, const TModelBase& AModel, const Json& listExample,
                           const Json& singleExample, const GetHook& SwagCustomHeaderGet,
                           const PathHook& SwaggerPathMehotd, swagger::Document& doc) {
  const std::string errors = errorEntries();
  const Json getFailure = TReturnDefault::getReturn(false, errors, "Falha ao Atualizar o registro");
  const Json postFailure = TReturnDefault::getReturn(false, errors, "Falha ao inserir o registro");
  const Json deleteFailure = TReturnDefault::getReturn(false, errors, "Falha ao exluir o registro");
  const Json deleted = TReturnDefault::getReturn(true, "Registro excluido com sucesso.");

  doc.setDocExpansion("list");
  doc.addModelSchema(AModel.modelInfo());
  const std::string tag = lastSegment(ABasePath);

  swagger::Operation get("GET", tag);
  get.summary = "Listagem";
  get.description = SwaggerDescriptionQueryList();
  // Documentation only: a request without these headers is not paged.
  get.header("WQ-Paginate", "usa paginacao", "true")
      .header("offset", "quantidade por pagina ", "50")
      .header("page", "pagina atual", "1");
  SwaggerPupulateQueryFilter(get, AModel, kfSWagProp);
  get.query("[r0]",
            "indica quais colunas serão retornada no response, \"Zero\" é o incremental por campo. "
            "ex: [r0]=field1&[r1]=field2")
      .query("orderBy", "indica como será a ordenação da listagem. ex: orderBy=(field1,field2)");
  get.response(200, "successful operation", listExample).response(400, "fail operation", getFailure);
  // The hook must run before the move below, since later changes to get would not reach the
  // document. An empty hook is skipped because calling it would throw.
  if (SwagCustomHeaderGet) SwagCustomHeaderGet(get);
  doc.add(ABasePath, std::move(get));

  swagger::Operation post("POST", tag);
  post.summary = "inserir ou alterar";
  post.description = "insere ou altera conforme o valor das chaves primarias";
  post.body("multiplos Records", listExample).body("Single Records", singleExample);
  post.response(200, "successful operation", listExample).response(400, "fail operation", postFailure);
  doc.add(ABasePath, std::move(post));

  swagger::Operation del("DELETE", tag);
  del.summary = "Delete";
  del.description = "Deletando um item";
  // Key fields alone are offered here, unlike the listing, which offers its documented fields.
  SwaggerPupulateQueryFilter(del, AModel, kfPK);
  del.response(200, "successful operation", deleted).response(400, "fail operation", deleteFailure);
  doc.add(ABasePath, std::move(del));

  // Runs last, once the three routes are in the document. It gets no argument, so it has to reach
  // the document by itself.
  if (SwaggerPathMehotd) SwaggerPathMehotd();
}

}  // namespace ov::generic_routes_doc
