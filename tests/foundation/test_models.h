#pragma once
// Small model classes shared by the foundation tests.
#include <memory>
#include <string>
#include <vector>

#include "foundation/models/model_base.h"

namespace ovtest {

using namespace ov;

// The reporting-service configuration table.
class TEsfingeConfigModelClass : public TModelBase {
 public:
  int32_t Fcod_ug = 0;
  std::string Fnome;
  std::string Fdata_inicio;
  std::string Ftoken_producao;

  OV_MODEL(TEsfingeConfigModelClass, TModelBase, TTableName("ESFINGE_CONFIG", false), TTableMatching("COD_UG"),
           OV_FIELD(Fcod_ug, "codUg", TPropertyFields(true, false, true, fstInteger, "", true, false, true)),
           OV_FIELD(Fnome, "nome", TPropertyFields(false, false, false, fstString, "", true, false, true)),
           OV_FIELD(Fdata_inicio, "dataInicio",
                    TPropertyFields(false, false, false, fstDate, "", true, false, true)),
           OV_FIELD(Ftoken_producao, "tokenProducao",
                    TPropertyFields(false, false, true, fstString, "", true, false, true)))
};

// The same table read from request bodies: absent fields become markers.
class TEsfingeConfigBody : public TEsfingeConfigModelClass {
 public:
  OV_MODEL(TEsfingeConfigBody, TEsfingeConfigModelClass, TTableName("ESFINGE_CONFIG", true),
           TTableMatching("COD_UG"))
};

// A table with every kind of column, upper-case columns.
class TPessoaModel : public TModelBase {
 public:
  int32_t FCODIGO = 0;
  std::string FNOME;
  double FVALOR = 0;
  DateTime FDATA;
  std::string FDATA_TEXTO;
  int64_t FGRANDE = 0;
  bool FATIVO = false;
  std::string FOBS;
  int32_t FSEQ = 0;
  std::string FCALCULADO;

  OV_MODEL(TPessoaModel, TModelBase, TTableName("PESSOA", true),
           OV_FIELD(FCODIGO, "codigo", TPropertyFields(true, false, false, fstInteger, "", true, false, true)),
           OV_FIELD(FNOME, "nome", TPropertyFields(false, false, true, fstString, "Nome da pessoa", true, false, true)),
           OV_FIELD(FVALOR, "valor", TPropertyFields(false, false, false, fstDouble, "", true, false, true)),
           OV_FIELD(FDATA, "data", TPropertyFields(false, false, false, fstDateTime, "", true, false, true)),
           OV_FIELD(FDATA_TEXTO, "dataTexto", TPropertyFields(false, true, false, fstDate, "", true, false, true)),
           OV_FIELD(FGRANDE, "grande", TPropertyFields(false, false, false, fstInteger, "", true, false, true)),
           OV_FIELD(FATIVO, "ativo", TPropertyFields(false, false, false, fstBoolean, "", true, false, true)),
           OV_FIELD(FOBS, "obs", TPropertyFields(false, false, false, fstString, "", true, false, false)),
           OV_FIELD(FSEQ, "seq", TPropertyFields(false, false, false, fstInteger, "", true, true, true)),
           OV_FIELD(FCALCULADO, "calculado", TPropertyFields(false, false, false, fstString, "", false, false, true)))
};

// A table with a secret: a required write-only column.
class TCredencialModel : public TModelBase {
 public:
  int32_t FCODIGO = 0;
  std::string FNOME;
  std::string FSENHA;

  OV_MODEL(TCredencialModel, TModelBase, TTableName("CREDENCIAL", false),
           OV_FIELD(FCODIGO, "codigo", TPropertyFields(true, false, false, fstInteger, "", true, false, true)),
           OV_FIELD(FNOME, "nome", TPropertyFields(false, false, false, fstString, "", true, false, true)),
           OV_FIELD(FSENHA, "senha", TPropertyFields(false, false, true, fstString, "", true, false, true),
                    WriteOnly{}))
};

// Fields left out of JSON: one without a JSON name (only its column is
// used), one that a body fills under its name.
class TMarcadoModel : public TModelBase {
 public:
  int32_t FCODIGO = 0;
  std::string FINTERNO;
  int32_t FANO = 0;
  std::string FNOME;

  OV_MODEL(TMarcadoModel, TModelBase, TTableName("MARCADO", false),
           OV_FIELD(FCODIGO, "codigo", TPropertyFields(true, false, false, fstInteger, "", true, false, true)),
           OV_FIELD(FINTERNO, "", TPropertyFields(false, false, false, fstString, "", true, false, true),
                    NotMarshalled{}),
           OV_FIELD(FANO, "ano", TPropertyFields(false, false, false, fstInteger, "", true, false, true),
                    NotMarshalled{}),
           OV_FIELD(FNOME, "nome", TPropertyFields(false, false, false, fstString, "", true, false, true)))
};

// A subclass declaring a JSON name its parent has too.
class TMarcadoRenomeado : public TMarcadoModel {
 public:
  std::string FAPELIDO;
  OV_MODEL(TMarcadoRenomeado, TMarcadoModel, OV_FIELD(FAPELIDO, "nome"))
};

// A wire class: JSON names only, a nested block and a list of blocks.
class TLogBloco {
 public:
  std::string FAcao;
  int32_t FTotal = 0;
  OV_PLAIN_MODEL(TLogBloco, OV_FIELD(FAcao, ""), OV_FIELD(FTotal, ""))
};

// A list whose entries may be absent beside one that holds values.
class TListaComAusentes : public TModelBase {
 public:
  std::vector<std::unique_ptr<TLogBloco>> FBlocos;
  std::vector<TLogBloco> FValores;
  OV_MODEL(TListaComAusentes, TModelBase, OV_FIELD(FBlocos, "blocos"), OV_FIELD(FValores, "valores"))
};

class TAuthWire : public TModelBase {
 public:
  std::string FChave;
  TLogBloco FLogInfo;
  std::vector<TLogBloco> FHistorico;
  DateTime FQuando;
  OV_MODEL(TAuthWire, TModelBase, OV_FIELD(FChave, ""), OV_FIELD(FLogInfo, ""), OV_FIELD(FHistorico, "historico"),
           OV_FIELD(FQuando, "quando", SuppressZero{}))
};

}  // namespace ovtest
