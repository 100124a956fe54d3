#pragma once
// The documentation pages, a global middleware added only when useSwagger is
// on: GET "/swagger/doc/json" answers the OpenAPI document of
// server/swagger.h, GET "/swagger/doc/html" an interactive page that reads
// it, and GET "/swagger/doc/ui/<file>" the page's own script, style and
// icons. The page's files come from the npm package swagger-ui-dist and are
// served from this machine, so the page works without internet access.
// Every other request passes on untouched.
#include <string>

#include "platform/web/app.h"
#include "server/swagger.h"

namespace ov::swagger {

inline constexpr const char* kHtmlPath = "/swagger/doc/html";
inline constexpr const char* kJsonPath = "/swagger/doc/json";
inline constexpr const char* kUiPrefix = "/swagger/doc/ui/";

// The folder holding the page's files (swagger-ui-bundle.js,
// swagger-ui.css, ...), with a trailing "/": the setting "SwaggerUiDir", or
// "swagger-ui" in the program folder.
std::string uiFolder();

// Whether `folder` holds the page's script; without it the page answers 503.
bool uiFilesInstalled(const std::string& folder = uiFolder());

// The page itself; it loads its files from "ui/" and the document from
// "json", both relative to its own address.
std::string pageHtml(const std::string& title, const std::string& docExpansion);

// The middleware over `doc`, serving the page's files from `folder`; it
// names the document after the product and the program's version.
web::Callback pagesMiddleware(Document& doc = Document::global(), std::string folder = uiFolder());

}  // namespace ov::swagger
