#pragma once
// The mapper between model objects, their JSON names and SQL, working from
// each class's field table (foundation/models/model_info.h).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/models/model_base.h"
#include "foundation/models/model_registry.h"
#include "platform/core/json_limits.h"

namespace ov::TLibRtti {

// Table, MATCHING list, columns and literals of the fields the kind selects.
// kfContainJson takes the fields whose JSON names occur in FJSON (the model's
// own JSON when FJSON is blank). A literal that cannot be made raises
// "<field>: <message>".
TSQLData getFieldsToSQL(const TModelBase& AModel, std::string_view AAlias, TKindFileds AkindType,
                        bool APersistField);

// Required-field check: an insert (a key holds the NULL sentinel or is blank)
// checks every required field, an update those named in the body.
TReturnError ValidateRequired(const TModelBase& AModel);

// The members of a request body that a save of the class would store as
// something else, or as nothing: a date field whose text is no date in the
// accepted forms (blanks and date separators alone mean no date), a number
// field whose text is no number or lies beyond the field's range, a time
// field whose text is no time. One entry per field, its JSON name as path,
// as ValidateRequired reports; a body that is no object is the
// conversion's business.
TReturnError ValidateBodyValues(const TModelInfo& AClass, const Json& ABody);

// Whether a save of this body reads the database's column types (a text
// field holding a date in a form the engine would misread over a date
// column) while they are not loaded yet: the caller waits for them before
// it holds a connection, so that the wait holds none.
bool BodyNeedsFieldTypes(const TModelInfo& AClass, const Json& ABody);

// The write-only fields whose stored values a save of AModel keeps (the body
// left them out or sent the mask); the save reads them back from the row.
std::vector<TFieldRef> KeptFields(const TModelBase& AModel);
// After such a save: a required field of AKept that the row holds blank (a
// row the save inserted) is refused as ValidateRequired refuses it.
TReturnError ValidateRequiredKept(const TModelBase& AModel, const std::vector<TFieldRef>& AKept);

// Text fields as the database will hold them (its texts are Latin-1):
// typographic punctuation is rewritten in place in its plain form (’ → ',
// “ ” → ", – — → -, … → ...), so the model shows what is stored; a field
// holding any other character Latin-1 lacks is reported by its JSON name.
TReturnError FitTextsToDatabase(TModelBase& AModel);

// The object as JSON text, dates as UTC ISO 8601, the NULL sentinel as null.
std::string castObjectToJsonString(const TModelBase& ASender, TTypeCastJson ATypeJson);
// The same text appended to AOut (non-ASCII escaped when AEnsureAscii),
// written from the fields without a tree in between.
void appendObjectJson(const TModelBase& ASender, std::string& AOut, bool AEnsureAscii);
// The same text, written by one writer into one string for many objects
// (a list's answer), or a field at a time.
class TJsonText {
 public:
  explicit TJsonText(std::string& AOut);
  ~TJsonText();
  TJsonText(const TJsonText&) = delete;
  TJsonText& operator=(const TJsonText&) = delete;
  void object(const TModelBase& AModel);
  // One field's value (a field of the object's own declaration).
  void field(const TModelBase& AModel, const TFieldRef& AField);
  // A text: quoted and escaped, bad UTF-8 replaced.
  void text(const std::string& AText);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
// The same as a JSON value; `sentinelToNull` false gives the raw marshalling.
Json castObjectToJson(const TModelBase& ASender, bool sentinelToNull = true);
// Marshalling of any declared object (plain nested classes included); fields
// marked NotMarshalled are left out.
Json objectToJson(const TModelInfo& info, const void* obj);

// JSON name of the field named exactly AFieldName ("F..."); empty when none
// or when the field has no JSON-name attribute.
std::string GetAttributeFromFieldName(const TModelBase& AModel, std::string_view AFieldName);
std::string GetAttributeFromFieldName(const TModelInfo& AModel, std::string_view AFieldName);
// Column (at most 50 characters) of the field whose JSON name equals
// AAtributeName in any case; empty when none.
std::string GetFieldNameFromAttribute(const TModelInfo& AModel, std::string_view AAtributeName);
// Type kind of the field whose JSON name equals AAtributeName in any case.
TTypeKind GetFieldPropertyFromAttribute(const TModelInfo& AModel, std::string_view AAtributeName);
// Whether the field named Afiled ("F" + column, any case) holds a date: from
// its declaration, else from the field-type dictionary.
bool GetFieldIsDate(const TModelInfo& AModel, std::string_view Afiled);

// Property access by name (the column, any case).
Value GetProperty(const TModelBase& Obj, std::string_view PropertyName);
void SetProperty(TModelBase& Obj, std::string_view PropertyName, const Value& AValue);
TTypeKind GetPropertyType(const TModelBase& Obj, std::string_view PropertyName);

// By-name reflection. Only classes registered by their declaration
// (foundation/models/model_registry.h) can be created, and only methods listed with
// OV_METHOD called, by name.
//
// A new object of a class, through its qualified name; of a qualified name
// ("Cannot find RTTI for <name>. Hint: Is the specified classtype linked in
// the module?" when no class is registered under it); of a reflection type,
// by its parameterless constructor.
std::unique_ptr<TModelBase> CreateObject(const TModelInfo& AClass);
std::unique_ptr<TModelBase> CreateObject(std::string_view AQualifiedClassName);
std::unique_ptr<TModelBase> CreateObject(const TRttiModelType& ARttiType);
// Calls the method named MethodName (any case, own or inherited) on Aobject
// and answers its result (null for a procedure). Raises "Tipo do objeto
// "<class>" não encontrado." for a class not registered and "Método "<name>"
// não encontrado na classe <class>" for a method not listed; what the method
// raises passes through.
Value ExecuteAwayMethod(TModelBase& Aobject, std::string_view MethodName, const std::vector<Value>& MethosParams);
// The same on the class registered under ClassName ("Class <name> not
// found" when none), for static methods: a name the class does not list
// answers null; a method of objects raises "Invalid class typecast".
Value ExecuteAwayMethod(std::string_view ClassName, std::string_view MethodName, const std::vector<Value>& MethosParams);
// The class registered under that qualified name; null when none.
const TModelInfo* GetPerssitentClass(std::string_view AQualifiedClassName);
// Adds a class to the registry of CreateFromstring under AClassName; a name
// already there raises "Duplicates not allowed".
void RegisterClass(const std::string& AClassName, const TModelInfo& AClass);
// A new object of the class RegisterClass put under AClassName; raises "A
// classe "<name>" não foi encontrada." for any other name.
std::unique_ptr<TModelBase> CreateFromstring(const std::string& AClassName);

// Fills the declared fields of `obj` from a JSON object (keys matched by JSON
// name, else "F" + key in any case for fields without one that are not
// marked NotMarshalled). Raises
// "Invalid class typecast" for a value that is not an object and
// "Invalid JSON value for field <name>" for a value of the wrong type.
void unmarshal(const TModelInfo& info, void* obj, const Json& AJson);

// The null-marker pass after a JSON-to-model conversion.
void FillFromJson(TModelBase* AModel, const Json& AJson);
template <class T>
void FillFromJson(T* AModel, const Json& AJson) {
  FillFromJson(static_cast<TModelBase*>(AModel), AJson);
}

// A new T from a JSON object; none for a text that was no JSON (a
// discarded value); any other value that is not an object raises "Invalid
// class typecast".
template <class T>
std::unique_ptr<T> CreateFromJson(const Json& AJson) {
  if (AJson.is_discarded()) return nullptr;
  if (!AJson.is_object()) throw std::runtime_error("Invalid class typecast");
  auto m = std::make_unique<T>();
  unmarshal(T::classInfo(), m->modelSelf(), AJson);
  FillFromJson(static_cast<TModelBase*>(m.get()), AJson);
  return m;
}
// From text: no object (and no failure) for text that is not JSON, within
// the bounds of outside JSON.
template <class T>
std::unique_ptr<T> CreateFromJson(std::string_view AJson) {
  return CreateFromJson<T>(static_cast<const Json&>(parseJsonLimited(AJson)));
}
template <class T>
std::unique_ptr<T> CreateFromJson(const char* AJson) {
  return CreateFromJson<T>(std::string_view(AJson));
}
template <class T>
std::unique_ptr<T> CreateFromJson(const std::string& AJson) {
  return CreateFromJson<T>(std::string_view(AJson));
}

// Helpers shared with the row filler and the filter language.
std::string toUpperAscii(std::string_view s);
bool iequalsAscii(std::string_view a, std::string_view b);
Value readField(const TFieldInfo& f, const void* member);
void writeField(const TModelInfo& owner, const TFieldInfo& f, void* member, const Value& v);

}  // namespace ov::TLibRtti
