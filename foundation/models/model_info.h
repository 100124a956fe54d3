#pragma once
// Table-mapping declarations of model classes. A model declares its table and
// its fields once, in one table, inside its class body:
//
//   class TEsfingeConfigModelClass : public ov::TModelBase {
//    public:
//     int32_t Fcod_ug = 0;
//     std::string Fnome;
//     OV_MODEL(TEsfingeConfigModelClass, ov::TModelBase,
//       ov::TTableName("ESFINGE_CONFIG", false), ov::TTableMatching("COD_UG"),
//       OV_FIELD(Fcod_ug, "codUg", ov::TPropertyFields(true, false, true, ov::fstInteger, "", true, false, true)),
//       OV_FIELD(Fnome, "nome", ov::TPropertyFields(false, false, false, ov::fstString, "", true, false, true)))
//   };
//
// The column of a field is its name less the first letter, case kept. Fields
// are visited own first, then inherited. Everything generic (SQL lists, JSON
// in and out, row filling, required checks, lookups by name) reads this table.
// Plain classes used as nested JSON objects declare themselves with
// OV_PLAIN_MODEL(Class, fields...).
//
// An OV_MODEL class is also registered by name (foundation/models/model_registry.h),
// so the by-name operations of TLibRtti can create it; a method it lists
// with OV_METHOD(name) can be called by name. Nothing else is reachable by
// name.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/datetime.h"
#include "platform/core/json.h"
#include "platform/core/value.h"

namespace ov {

class TModelBase;

enum TFieldSubType : uint8_t { fstInteger, fstDouble, fstTTime, fstDate, fstString, fstDateTime, fstBoolean };
enum TKindFileds : uint8_t {
  kfAll, kfPK, kfFK, kfRqueried, kfInternalSequence, kfSimple, kfContainJson, kfSWagProp
};
enum TCastJson : uint8_t { tcString, tcJson };
enum TTypeCastJson : uint8_t { tcjString, tcjJson };

// Kind of a field's type, as the filter language and callers ask for it.
enum class TTypeKind : uint8_t { tkUnknown, tkInteger, tkInt64, tkFloat, tkString, tkEnumeration, tkClass, tkDynArray };

// How a field's value is held in the object.
enum class TFieldStorage : uint8_t { Int32, Int64, Double, DateTime, String, Bool, Json, Object, ObjectArray };

struct TTableName {
  std::string_view FTableName;
  bool FParseJSONBody = false;
  constexpr TTableName(std::string_view ATableName, bool AParseJSONBody)
      : FTableName(ATableName), FParseJSONBody(AParseJSONBody) {}
};

struct TTableMatching {
  std::string_view FMatching;
  constexpr explicit TTableMatching(std::string_view AMatching) : FMatching(AMatching) {}
};

// Arguments in the order key, foreign key, required; stored foreign key,
// required, key.
struct TPropertyFields {
  bool FFK = false;
  bool FRequired = false;
  bool FPK = false;
  TFieldSubType FFieldSubType = fstString;
  std::string_view FFriendlyName;
  bool FPersistField = true;
  bool FInternalSequence = false;
  bool FSelectField = true;
  constexpr TPropertyFields(bool APK, bool AFK, bool ARequired, TFieldSubType AFieldSubType,
                            std::string_view AFriendlyName, bool APersistField, bool AInternalSequence,
                            bool ASelectField)
      : FFK(AFK), FRequired(ARequired), FPK(APK), FFieldSubType(AFieldSubType), FFriendlyName(AFriendlyName),
        FPersistField(APersistField), FInternalSequence(AInternalSequence), FSelectField(ASelectField) {}
};

// Marks a date-time field whose zero value travels as "" in JSON.
struct SuppressZero {};

// Marks a field that is never written to JSON and never saved from the
// model's own JSON; a body fills it only under an explicit JSON name. Its
// column stays in the selects and in row filling.
struct NotMarshalled {};

// Marks a text field holding a secret (password, key, client secret): JSON
// out carries kWriteOnlyMask in place of a value that is not empty, and a
// body that leaves the member out or sends the mask keeps the stored value.
// The column cannot be filtered or ordered on. Rows read by the server
// itself (row filling) carry the clear value.
struct WriteOnly {};
inline constexpr std::string_view kWriteOnlyMask = "********";

struct TModelInfo;

// A method a class lets be called by name (TLibRtti::ExecuteAwayMethod).
struct TMethodInfo {
  std::string name;
  bool isStatic = false;
  // Calls the method on `obj`, an object of the declaring class (ignored for
  // a static method), with the arguments converted to its parameter types.
  Value (*invoke)(void* obj, const std::vector<Value>& args) = nullptr;
};

// One declared field. `addr` answers the member inside an object of the
// declaring class (passed as void*).
struct TFieldInfo {
  std::string name;      // "Fcod_ug"
  std::string column;    // "cod_ug"
  std::string jsonName;  // the JSON-name attribute, or the default name
  bool explicitJsonName = false;
  bool hasProps = false;
  TPropertyFields props{false, false, false, fstString, "", true, false, true};
  bool suppressZero = false;
  bool notMarshalled = false;
  bool writeOnly = false;
  TFieldStorage storage = TFieldStorage::String;
  void* (*addr)(void* obj) = nullptr;
  // Object and ObjectArray fields: the element's declaration and array access.
  const TModelInfo& (*nestedInfo)() = nullptr;
  size_t (*arraySize)(const void* vec) = nullptr;
  // The entry at i; nullptr for an absent entry of a list that holds them.
  void* (*arrayAt)(void* vec, size_t i) = nullptr;
  void* (*arrayAppend)(void* vec) = nullptr;
  // Appends an absent entry; nullptr for lists whose entries are values
  // (a JSON null is then passed over).
  void (*arrayAppendAbsent)(void* vec) = nullptr;
  void (*arrayClear)(void* vec) = nullptr;
  // Object fields: the nested object inside the member (nullptr when an
  // optional one is absent) and the same made present.
  void* (*objectAt)(void* member) = nullptr;
  void* (*objectEnsure)(void* member) = nullptr;
  const void* nested(const void* member) const { return objectAt(const_cast<void*>(member)); }

  TTypeKind typeKind() const;
  bool isIntegerLike() const { return storage == TFieldStorage::Int32 || storage == TFieldStorage::Int64; }
  // A write-only field whose member holds the mask: a save leaves its
  // column as stored. Blanks and control characters around the mask count
  // for nothing, as the save would trim them and store the mask itself.
  bool keepsStored(const void* member) const;
};

// A field of a class's full list: the field and how many parent steps lead
// from the object to the class that declares it.
struct TFieldRef {
  const TFieldInfo* field = nullptr;
  int depth = 0;
};

struct TModelInfo {
  TModelInfo() = default;
  TModelInfo(const TModelInfo&) = delete;  // `fields` points into `ownFields`
  TModelInfo(TModelInfo&&) = default;
  TModelInfo& operator=(const TModelInfo&) = delete;

  std::string className;
  std::string qualifiedName;  // with its namespaces: "ov::TTblProtocoloRequisicoes"
  const TModelInfo* parent = nullptr;
  void* (*toParent)(void*) = nullptr;
  bool hasTable = false;
  std::string tableName;  // as declared
  bool parseJSONBody = false;
  std::string matching;   // first non-empty TTableMatching
  std::vector<TFieldInfo> ownFields;
  std::vector<TFieldRef> fields;  // own, then inherited
  std::vector<TMethodInfo> ownMethods;
  // Built once: upper-case lookups and the select column list.
  std::unordered_map<std::string, size_t> byJsonUpper;    // JSON name -> index in fields
  std::unordered_map<std::string, size_t> byColumnUpper;  // column -> index in fields
  std::string selectColumns;                              // kfAll columns joined by ", "
  std::string pkColumns;                                  // kfPK columns joined by ", "
  std::string tableUpper;
  // No two marshalled fields share a JSON name, so an object of this class
  // is written member after member without looking for an earlier one.
  bool distinctJsonNames = false;

  // The member of field `ref` inside `obj` (an object of this class).
  void* fieldPtr(void* obj, const TFieldRef& ref) const {
    const TModelInfo* cur = this;
    for (int i = 0; i < ref.depth; ++i) {
      obj = cur->toParent(obj);
      cur = cur->parent;
    }
    return ref.field->addr(obj);
  }
  const void* fieldPtr(const void* obj, const TFieldRef& ref) const {
    return fieldPtr(const_cast<void*>(obj), ref);
  }
  const TFieldRef* findByJsonUpper(const std::string& upper) const;
  const TFieldRef* findByColumn(std::string_view column) const;  // any case
  // The method of that name (any case), own before inherited, and `obj`
  // moved to the class that declares it; nothing when none.
  const TMethodInfo* findMethod(std::string_view name, void*& obj) const;

  void finish();  // fills `fields`, lookups and the column lists
};

namespace model_detail {

struct ItemDecl {
  enum Kind { Table, Matching, Field, Method } kind;
  std::optional<TTableName> table;
  std::optional<TTableMatching> matching;
  TFieldInfo field;
  TMethodInfo method;
  ItemDecl(TTableName t) : kind(Table), table(t) {}
  ItemDecl(TTableMatching m) : kind(Matching), matching(m) {}
  ItemDecl(TFieldInfo f) : kind(Field), field(std::move(f)) {}
  ItemDecl(TMethodInfo m) : kind(Method), method(std::move(m)) {}
};

// The name of T with its namespaces, as the compiler spells it
// ("ov::TKovBloquetoModelClass"; "ov::{anonymous}::T" in an unnamed one).
template <class T>
constexpr std::string_view qualifiedTypeName() {
  constexpr std::string_view f = __PRETTY_FUNCTION__;
  constexpr std::string_view mark = "T = ";
  constexpr size_t from = f.find(mark) + mark.size();
  constexpr size_t to = f.find_first_of(";]", from);
  return f.substr(from, to - from);
}

template <class T, class = void>
struct IsDeclaredModel : std::false_type {};
template <class T>
struct IsDeclaredModel<T, std::void_t<decltype(T::classInfo())>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {
  using Elem = T;
};

// A nested object that may be absent: std::unique_ptr<E>.
template <class T>
struct IsUniquePtr : std::false_type {};
template <class E, class D>
struct IsUniquePtr<std::unique_ptr<E, D>> : std::true_type {
  using Elem = E;
};

// A list whose entries may be absent: std::vector<std::unique_ptr<E>>.
template <class T>
struct IsPointerVector : std::false_type {};
template <class E, class D, class A>
struct IsPointerVector<std::vector<std::unique_ptr<E, D>, A>> : std::true_type {
  using Elem = E;
};

std::string defaultJsonName(std::string_view fieldName);

template <class V>
void setStorage(TFieldInfo& f) {
  if constexpr (std::is_same_v<V, int32_t>) f.storage = TFieldStorage::Int32;
  else if constexpr (std::is_same_v<V, int64_t>) f.storage = TFieldStorage::Int64;
  else if constexpr (std::is_same_v<V, double>) f.storage = TFieldStorage::Double;
  else if constexpr (std::is_same_v<V, DateTime>) f.storage = TFieldStorage::DateTime;
  else if constexpr (std::is_same_v<V, std::string>) f.storage = TFieldStorage::String;
  else if constexpr (std::is_same_v<V, bool>) f.storage = TFieldStorage::Bool;
  else if constexpr (std::is_same_v<V, Json>) f.storage = TFieldStorage::Json;
  else if constexpr (IsDeclaredModel<V>::value) {
    f.storage = TFieldStorage::Object;
    f.nestedInfo = +[]() -> const TModelInfo& { return V::classInfo(); };
    f.objectAt = +[](void* m) -> void* { return m; };
    f.objectEnsure = +[](void* m) -> void* { return m; };
  } else if constexpr (IsUniquePtr<V>::value) {
    using E = typename IsUniquePtr<V>::Elem;
    static_assert(IsDeclaredModel<E>::value, "optional objects hold declared models");
    f.storage = TFieldStorage::Object;
    f.nestedInfo = +[]() -> const TModelInfo& { return E::classInfo(); };
    f.objectAt = +[](void* m) -> void* { return static_cast<V*>(m)->get(); };
    f.objectEnsure = +[](void* m) -> void* {
      auto& p = *static_cast<V*>(m);
      if (!p) p = std::make_unique<E>();
      return p.get();
    };
  } else if constexpr (IsPointerVector<V>::value) {
    using E = typename IsPointerVector<V>::Elem;
    static_assert(IsDeclaredModel<E>::value, "arrays hold declared models");
    f.storage = TFieldStorage::ObjectArray;
    f.nestedInfo = +[]() -> const TModelInfo& { return E::classInfo(); };
    f.arraySize = +[](const void* v) { return static_cast<const V*>(v)->size(); };
    f.arrayAt = +[](void* v, size_t i) -> void* { return (*static_cast<V*>(v))[i].get(); };
    f.arrayAppend = +[](void* v) -> void* { return static_cast<V*>(v)->emplace_back(std::make_unique<E>()).get(); };
    f.arrayAppendAbsent = +[](void* v) { static_cast<V*>(v)->emplace_back(); };
    f.arrayClear = +[](void* v) { static_cast<V*>(v)->clear(); };
  } else if constexpr (IsVector<V>::value) {
    using E = typename IsVector<V>::Elem;
    static_assert(IsDeclaredModel<E>::value, "arrays hold declared models");
    f.storage = TFieldStorage::ObjectArray;
    f.nestedInfo = +[]() -> const TModelInfo& { return E::classInfo(); };
    f.arraySize = +[](const void* v) { return static_cast<const V*>(v)->size(); };
    f.arrayAt = +[](void* v, size_t i) -> void* { return &(*static_cast<V*>(v))[i]; };
    f.arrayAppend = +[](void* v) -> void* { return &static_cast<V*>(v)->emplace_back(); };
    f.arrayClear = +[](void* v) { static_cast<V*>(v)->clear(); };
  } else {
    static_assert(sizeof(V) == 0, "unsupported model field type");
  }
}

template <auto MP>
struct MemberTraits;
template <class C, class V, V C::*MP>
struct MemberTraits<MP> {
  using Class = C;
  using Value = V;
  static void* addr(void* obj) { return &(static_cast<C*>(obj)->*MP); }
};

inline void applyOption(TFieldInfo& f, const TPropertyFields& p) {
  f.hasProps = true;
  f.props = p;
}
inline void applyOption(TFieldInfo& f, SuppressZero) { f.suppressZero = true; }
inline void applyOption(TFieldInfo& f, NotMarshalled) { f.notMarshalled = true; }
inline void applyOption(TFieldInfo& f, WriteOnly) { f.writeOnly = true; }

// The part of a field declaration that does not depend on the member,
// compiled once rather than inline for every field of every model.
TFieldInfo fieldInfo(std::string_view name, std::string_view jsonName, void* (*addr)(void*),
                     void (*storage)(TFieldInfo&));

template <auto MP, class... Opts>
TFieldInfo fieldDecl(std::string_view name, std::string_view jsonName, Opts&&... opts) {
  using Tr = MemberTraits<MP>;
  static_assert(!(std::is_same_v<std::decay_t<Opts>, WriteOnly> || ...) ||
                    std::is_same_v<typename Tr::Value, std::string>,
                "write-only fields hold text");
  TFieldInfo f = fieldInfo(name, jsonName, &Tr::addr, &setStorage<typename Tr::Value>);
  (applyOption(f, opts), ...);
  return f;
}

// What a method takes and gives, from its pointer.
template <class F>
struct MethodSig;
template <class C, class R, class... A>
struct MethodSig<R (C::*)(A...)> {
  using Class = C;
  using Ret = R;
  using Args = std::tuple<std::decay_t<A>...>;
  static constexpr bool isStatic = false;
};
template <class C, class R, class... A>
struct MethodSig<R (C::*)(A...) const> : MethodSig<R (C::*)(A...)> {};
template <class R, class... A>
struct MethodSig<R (*)(A...)> {
  using Class = void;
  using Ret = R;
  using Args = std::tuple<std::decay_t<A>...>;
  static constexpr bool isStatic = true;
};

// An argument in the parameter's type; a value that does not convert raises
// std::invalid_argument or std::out_of_range.
template <class T>
T argumentAs(const Value& v) {
  if constexpr (std::is_same_v<T, Value>) return v;
  else if constexpr (std::is_same_v<T, std::string>) return v.asText();
  else if constexpr (std::is_same_v<T, bool>) return v.asBool();
  else if constexpr (std::is_same_v<T, int32_t>) return v.asInt();
  else if constexpr (std::is_same_v<T, int64_t>) return v.asInt64();
  else if constexpr (std::is_same_v<T, double>) return v.asDouble();
  else if constexpr (std::is_same_v<T, DateTime>) return v.asDateTime();
  else static_assert(sizeof(T) == 0, "unsupported parameter type of a method called by name");
}

template <auto MP>
Value invokeMethod(void* obj, const std::vector<Value>& args) {
  using S = MethodSig<decltype(MP)>;
  using Args = typename S::Args;
  constexpr size_t n = std::tuple_size_v<Args>;
  if (args.size() != n) throw std::runtime_error("Parameter count mismatch");
  Args converted = [&]<size_t... I>(std::index_sequence<I...>) {
    try {
      return Args{argumentAs<std::tuple_element_t<I, Args>>(args[I])...};
    } catch (const std::invalid_argument&) {
      throw std::runtime_error("Invalid class typecast");
    } catch (const std::out_of_range&) {
      throw std::runtime_error("Invalid class typecast");
    }
  }(std::make_index_sequence<n>{});
  auto call = [&](auto&&... a) -> typename S::Ret {
    if constexpr (S::isStatic)
      return MP(std::forward<decltype(a)>(a)...);
    else
      return (static_cast<typename S::Class*>(obj)->*MP)(std::forward<decltype(a)>(a)...);
  };
  if constexpr (std::is_void_v<typename S::Ret>) {
    std::apply(call, std::move(converted));
    return Value();
  } else {
    return Value(std::apply(call, std::move(converted)));
  }
}

template <auto MP>
TMethodInfo methodDecl(std::string_view name) {
  using S = MethodSig<decltype(MP)>;
  TMethodInfo m;
  m.name = std::string(name);
  m.isStatic = S::isStatic;
  m.invoke = &invokeMethod<MP>;
  return m;
}

template <class Self, class Parent>
TModelInfo buildInfo(std::string_view className, std::initializer_list<ItemDecl> items) {
  TModelInfo info;
  info.className = std::string(className);
  info.qualifiedName = std::string(qualifiedTypeName<Self>());
  if constexpr (!std::is_void_v<Parent>) {
    info.parent = &Parent::classInfo();
    info.toParent = +[](void* p) -> void* { return static_cast<Parent*>(static_cast<Self*>(p)); };
  }
  for (const auto& it : items) {
    switch (it.kind) {
      case ItemDecl::Table:
        if (!info.hasTable) {
          info.hasTable = true;
          info.tableName = std::string(it.table->FTableName);
          info.parseJSONBody = it.table->FParseJSONBody;
        }
        break;
      case ItemDecl::Matching:
        if (info.matching.empty()) info.matching = std::string(it.matching->FMatching);
        break;
      case ItemDecl::Field: info.ownFields.push_back(it.field); break;
      case ItemDecl::Method: info.ownMethods.push_back(it.method); break;
    }
  }
  info.finish();
  return info;
}

// A new T by its parameterless constructor, for the by-name registry.
template <class T>
std::unique_ptr<TModelBase> newModelObject() {
  if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
    return std::make_unique<T>();
  else
    throw std::runtime_error("Cannot find a propert constructor for " + std::string(qualifiedTypeName<T>()));
}

// Adds a model class to the by-name registry (foundation/models/model_registry.h).
bool registerModelClass(std::string_view AName, std::string_view AQualifiedName, const TModelInfo& (*AClassInfo)(),
                        std::unique_ptr<TModelBase> (*ACreate)());

}  // namespace model_detail

// The class of the model base itself: no fields, no table.
const TModelInfo& modelBaseInfo();

}  // namespace ov

// Lists a method (own or static) that may be called by name:
// OV_METHOD(name). Its parameters and result are text, whole numbers,
// doubles, Booleans, date-times or Value; an overloaded name cannot be listed.
#define OV_METHOD(name) ::ov::model_detail::methodDecl<&OvSelf::name>(#name)

// Declares a table field:
// OV_FIELD(member, "jsonName"[, TPropertyFields(...)][, SuppressZero{}][, NotMarshalled{}][, WriteOnly{}]).
// An empty JSON name means none: the default name (field name less "F", first
// letter in lower case) is used for JSON output.
#define OV_FIELD(member, json, ...) \
  ::ov::model_detail::fieldDecl<&OvSelf::member>(#member, json __VA_OPT__(, ) __VA_ARGS__)

#define OV_MODEL(Class, Parent, ...)                                                             \
 public:                                                                                         \
  using OvSelf = Class;                                                                          \
  static const ::ov::TModelInfo& classInfo() {                                                   \
    static const ::ov::TModelInfo info =                                                         \
        ::ov::model_detail::buildInfo<Class, Parent>(#Class, {__VA_ARGS__});                     \
    return info;                                                                                 \
  }                                                                                              \
  const ::ov::TModelInfo& modelInfo() const override { return classInfo(); }                    \
  void* modelSelf() override { return this; }                                                   \
  const void* modelSelf() const override { return this; }                                       \
  /* Declared, so reachable by name. */                                                          \
  static inline const bool ovRegisteredByName = ::ov::model_detail::registerModelClass(          \
      #Class, ::ov::model_detail::qualifiedTypeName<Class>(), &Class::classInfo,                 \
      &::ov::model_detail::newModelObject<Class>);

#define OV_PLAIN_MODEL(Class, ...)                                                               \
 public:                                                                                         \
  using OvSelf = Class;                                                                          \
  static const ::ov::TModelInfo& classInfo() {                                                   \
    static const ::ov::TModelInfo info =                                                         \
        ::ov::model_detail::buildInfo<Class, void>(#Class, {__VA_ARGS__});                       \
    return info;                                                                                 \
  }
