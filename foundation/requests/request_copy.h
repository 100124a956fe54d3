#pragma once
// The request copy: a detached snapshot of a web request for work that
// outlives it (background jobs, protocol and audit records, sibling calls).
#include <map>
#include <string>

namespace ov {
namespace web {
class Request;
}

// Text keys to text values, case-sensitive lookups; the copy stores its keys
// in lower case.
using TRequestValue = std::map<std::string, std::string>;

class TRequestContent {
 public:
  TRequestValue Fparams;
  std::string Fbody;
  TRequestValue Fheader;
  TRequestValue Fquery;
  bool FFreeHashCode = true;
  std::string FPathInfo;
  web::Request* FRequestReference = nullptr;  // not owned; null once detached
  std::string FClienteIP;
  std::string FRota;
  std::string FMethod;  // "PUT", "POST" or "DELETE"; empty otherwise

  void DetachRequest() { FRequestReference = nullptr; }
};

}  // namespace ov
