#pragma once
// The list of model objects of one kind, with its optional paging block. Its
// JSON is {"paginacao": <block or null>, "modelArray": [...]}.
#include <memory>
#include <vector>

#include "foundation/models/model_base.h"
#include "foundation/models/reflection.h"

namespace ov {

// What the answer builders need of any model list.
class TModelListBase {
 public:
  virtual ~TModelListBase() = default;
  virtual int Count() const = 0;
  virtual TModelBase* modelBase(int Aindex) const = 0;
  virtual Json ToJson() const = 0;
};

template <class T>
class TModelList : public TModelListBase {
 public:
  std::unique_ptr<TPaginacao> Fpaginacao;  // never created by the list itself
  std::vector<std::unique_ptr<T>> FModelArray;
  // While set, the list frees its elements. A caller that keeps elements
  // beyond the list either takes them (take) or clears the flag first.
  bool FownerItens = true;

  TModelList() = default;
  TModelList(const TModelList&) = delete;
  TModelList& operator=(const TModelList&) = delete;
  TModelList(TModelList&&) = default;
  TModelList& operator=(TModelList&&) = default;
  ~TModelList() override {
    if (!FownerItens)
      for (auto& m : FModelArray) (void)m.release();
  }

  int Count() const override { return static_cast<int>(FModelArray.size()); }
  T* model(int Aindex) const { return FModelArray.at(static_cast<size_t>(Aindex)).get(); }
  TModelBase* modelBase(int Aindex) const override { return model(Aindex); }
  // 0 without a paging block.
  int TotalPage() const { return Fpaginacao ? Fpaginacao->Ftotal : 0; }
  TPaginacao* GetPaginacao() const { return Fpaginacao.get(); }
  void setModelArray(std::vector<std::unique_ptr<T>> Value) {
    if (!FownerItens)
      for (auto& m : FModelArray) (void)m.release();
    FModelArray = std::move(Value);
  }
  std::vector<std::unique_ptr<T>>& ModelList() { return FModelArray; }
  // Hands one element over to the caller.
  std::unique_ptr<T> take(int Aindex) { return std::move(FModelArray.at(static_cast<size_t>(Aindex))); }

  Json ToJson() const override {
    Json j = Json::object();
    if (Fpaginacao)
      j["paginacao"] = TLibRtti::objectToJson(TPaginacao::classInfo(), Fpaginacao.get());
    else
      j["paginacao"] = nullptr;
    Json arr = Json::array();
    for (const auto& m : FModelArray) arr.push_back(m ? TLibRtti::castObjectToJson(*m, false) : Json(nullptr));
    j["modelArray"] = std::move(arr);
    return j;
  }
};

}  // namespace ov
