/*
 * Answers requests under "/swagger/doc/" with the API document, an HTML page that shows it, and
 * the page's script, style and icons. pagesMiddleware builds one file cache and returns a callback
 * that shares it; the callback matches the path from top to bottom and either answers and returns
 * or calls next(). The HTML page is built on each request, while its files come from disk once and
 * from memory afterwards. The folder name must end in "/" because file names are appended to it
 * directly.
 */
#include "server/swagger_pages.h"

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/process/system.h"
#include "platform/os/program_folder.h"

namespace ov::swagger {
namespace {

struct UiFile {
  const char* name;
  const char* contentType;
};

// The only files served: names are compared whole, so a request can never
// reach any other file.
constexpr std::array<UiFile, 4> kUiFiles{{
    {"swagger-ui-bundle.js", "application/javascript; charset=UTF-8"},
    {"swagger-ui.css", "text/css; charset=UTF-8"},
    {"favicon-32x32.png", "image/png"},
    {"favicon-16x16.png", "image/png"},
}};

// The single quote passes unchanged, so the result suits element text and double-quoted attributes
// only. "A&B <1>" becomes "A&amp;B &lt;1&gt;".
std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The files of the page, read once each; a missing file is looked for again
// on the next request, so installing the package needs no restart.
class UiFiles {
 public:
  explicit UiFiles(std::string folder) : folder_(std::move(folder)) {}

  // The lock stays held during the disk read, so simultaneous first requests for a file read it
  // once and the others wait. Returns null when the file cannot be opened and caches nothing then.
  // A file changed on disk after its first read keeps being served in its old form for as long as
  // this object lives.
  std::shared_ptr<const std::string> get(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(name); it != cache_.end()) return it->second;
    std::ifstream in(folder_ + name, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream ss;
    ss << in.rdbuf();
    auto text = std::make_shared<const std::string>(ss.str());
    cache_[name] = text;
    return text;
  }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const std::string>> cache_;
};

// Sends the whole 503 answer, so the caller must return right after it.
void sendMissing(web::Response& res, const UiFiles& files) {
  TLibFunctions::PrintLogs(Tlogs{"[swagger.pages]", "swagger-ui files not found in " + files.folder()}, true);
  res.setContentType("text/plain; charset=UTF-8");
  res.send("Os arquivos da pagina de documentacao (swagger-ui-dist) nao estao instalados no servidor.", 503);
}

}  // namespace

std::string uiFolder() {
  // Setting "SwaggerUiDir": folder of the files of the npm package
  // swagger-ui-dist; default "swagger-ui" beside the program.
  std::string dir = Settings::get("SwaggerUiDir", "");
  if (dir.empty()) dir = programFolder() + "swagger-ui";
  // dir cannot be empty here, which back() requires.
  if (dir.back() != '/') dir += '/';
  return dir;
}

// The error_code overload makes a file system error count as "not installed" instead of throwing.
bool uiFilesInstalled(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(folder + "swagger-ui-bundle.js", ec);
}

std::string pageHtml(const std::string& title, const std::string& docExpansion) {
  const std::string t = htmlEscape(title);
  // docExpansion is one of our own fixed words; kept to letters all the same.
  std::string mode;
  // The word lands inside a quoted script string, so a quote or backslash must not get through:
  // a"b becomes ab. The cast is needed because isalpha is undefined for negative char values.
  for (char c : docExpansion)
    if (std::isalpha(static_cast<unsigned char>(c))) mode += c;
  return "<!DOCTYPE html>\n"
         "<html lang=\"pt-BR\">\n"
         "<head>\n"
         "<meta charset=\"UTF-8\">\n"
         "<title>" + t + "</title>\n"
         "<link rel=\"stylesheet\" href=\"ui/swagger-ui.css\">\n"
         "<link rel=\"icon\" type=\"image/png\" href=\"ui/favicon-32x32.png\" sizes=\"32x32\">\n"
         "<link rel=\"icon\" type=\"image/png\" href=\"ui/favicon-16x16.png\" sizes=\"16x16\">\n"
         "<style>html{box-sizing:border-box;overflow-y:scroll}*,*:before,*:after{box-sizing:inherit}"
         "body{margin:0;background:#fafafa}</style>\n"
         "</head>\n"
         "<body>\n"
         "<div id=\"swagger-ui\"></div>\n"
         "<script src=\"ui/swagger-ui-bundle.js\"></script>\n"
         "<script>\n"
         "window.onload = function () {\n"
         "  window.ui = SwaggerUIBundle({\n"
         "    url: \"json\",\n"
         "    dom_id: \"#swagger-ui\",\n"
         "    docExpansion: \"" + mode + "\",\n"
         "    deepLinking: true,\n"
         // No outside validator badge: the page must not reach the internet.
         "    validatorUrl: null,\n"
         "    presets: [SwaggerUIBundle.presets.apis],\n"
         "    layout: \"BaseLayout\"\n"
         "  });\n"
         "};\n"
         "</script>\n"
         "</body>\n"
         "</html>\n";
}

web::Callback pagesMiddleware(Document& doc, std::string folder) {
  // Runs once, when the middleware is built, whereas the page title reads ProductId on each
  // request.
  doc.setInfo(ServerConfig().ProductId, TLibFunctions::GetExeVersion(""));
  if (!folder.empty() && folder.back() != '/') folder += '/';
  auto files = std::make_shared<UiFiles>(std::move(folder));
  const std::string uiPrefix = kUiPrefix;
  // doc is held by reference and must outlive the callback; copies of the callback share one cache
  // through files.
  return [&doc, files, uiPrefix](web::Request& req, web::Response& res, web::Next next) {
    if (req.method != "GET" || req.path.rfind("/swagger/doc/", 0) != 0) {
      next();
      return;
    }
    if (req.path == kJsonPath) {
      res.setContentType("application/json; charset=UTF-8");
      res.headers.set("Cache-Control", "no-cache");
      res.send(doc.text(), 200);
      return;
    }
    if (req.path == kHtmlPath) {
      // Only the script decides whether the page is sent. This call also caches it, so the
      // browser's request for it that follows is answered from memory.
      if (!files->get("swagger-ui-bundle.js")) {
        sendMissing(res, *files);
        return;
      }
      res.setContentType("text/html; charset=UTF-8");
      res.headers.set("Cache-Control", "no-cache");
      res.send(pageHtml(ServerConfig().ProductId, doc.docExpansion()), 200);
      return;
    }
    // With the trailing slash, "ui/swagger-ui.css" would resolve to
    // "/swagger/doc/html/ui/swagger-ui.css", which no branch here serves. "../html" leads back to
    // "/swagger/doc/html".
    if (req.path == "/swagger/doc/html/") {
      // The page's addresses are relative to "/swagger/doc/html".
      res.headers.set("Location", "../html");
      res.send("", 301);
      return;
    }
    if (req.path.rfind(uiPrefix, 0) == 0) {
      // "/swagger/doc/ui/swagger-ui.css" leaves "swagger-ui.css". A remainder such as "../x"
      // equals no listed name and ends in the 404 below.
      const std::string name = req.path.substr(uiPrefix.size());
      for (const auto& f : kUiFiles) {
        if (name != f.name) continue;
        auto text = files->get(name);
        if (!text) {
          sendMissing(res, *files);
          return;
        }
        res.setContentType(f.contentType);
        res.headers.set("Cache-Control", "public, max-age=3600");
        res.send(*text, 200);
        return;
      }
      res.send("Not Found", 404);
      return;
    }
    // Other paths under "/swagger/doc/" go on down the chain.
    next();
  };
}

}  // namespace ov::swagger
