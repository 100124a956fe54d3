/*
 * Carries tax data from database rows to the JSON of a package, and reads a lot's error answer
 * back into objects. Each model class binds its members through a field list, which ties a member
 * to a column on the way in and to a JSON key on the way out. Rows fill the list classes at the
 * end; TESfingeParcialModelClass gathers records through its add operations and owns them from
 * then on. The records keep no link to each other beyond the key values they repeat, such as the
 * year and code of a tax entry. The error classes go the other way, from JSON to members.
 */
#pragma once
// The wire records of a tax data package: ten record kinds, the package that
// holds one list of each, the error records of a lot answer and the list
// classes the dataset extractions fill.
//
// Records are never stored: they are filled from selections by column name
// (the field name less its "F", any case) and written with the model's JSON
// conversion. Integer fields read a NULL column as the NULL sentinel, which
// the conversion writes as null. Firebird refuses identifiers longer than 31
// characters, so a field whose wire name is longer bears the first 31
// characters of it and its JSON name restores the full one.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/models/model_base.h"
#include "foundation/models/model_list.h"

namespace ov {

// The taxpayer record. A member takes part in filling and writing only through its OV_FIELD entry
// below, so a new field needs both the member and the entry.
class TCadastrosContribuintesModelClass : public TModelBase {
 public:
  std::string FdataAtualizacaoCadastral;
  std::string FindicativoCadastroAtivo;
  std::string FnomeCompletoContribuinte;
  // Text, so leading zeros of a document number survive; the registration number below is an int32
  // and cannot hold them.
  std::string FnumeroDocumentoContribuinte;
  int32_t FnumeroMatriculaContribuinte = 0;
  // The name without its F is exactly 31 characters long, the longest the column rule allows, so
  // it needs no shortened form. It is text, unlike FnumeroMatriculaContribuinte.
  std::string FnumeroMatriculaContribuinteNovo;
  int32_t FtipoContribuinte = 0;
  // The column keeps the underscore (indicativo_espolio) while the JSON key is indicativoEspolio,
  // so this is the one field of the record with an explicit JSON name.
  std::string Findicativo_espolio;
  std::string FnomeRepresentante;
  int32_t FtipoRepresentante = 0;
  // An empty second argument makes the member name without its F serve as the JSON key too.
  // Renaming such a member therefore changes both the column it reads and the key it writes.
  OV_MODEL(TCadastrosContribuintesModelClass, TModelBase, OV_FIELD(FdataAtualizacaoCadastral, ""),
           OV_FIELD(FindicativoCadastroAtivo, ""), OV_FIELD(FnomeCompletoContribuinte, ""),
           OV_FIELD(FnumeroDocumentoContribuinte, ""), OV_FIELD(FnumeroMatriculaContribuinte, ""),
           OV_FIELD(FnumeroMatriculaContribuinteNovo, ""), OV_FIELD(FtipoContribuinte, ""),
           OV_FIELD(Findicativo_espolio, "indicativoEspolio"), OV_FIELD(FnomeRepresentante, ""),
           OV_FIELD(FtipoRepresentante, ""))
};

// The property record. Its JSON names are empty throughout, so the member spellings are the wire
// spellings: areaTerritorialToal and numeroIncricaoImobiliariaNovo go out as they stand. Editing a
// spelling here means changing the selection's alias and the receiver's key together.
class TCadastrosImobiliariosModelClass : public TModelBase {
 public:
  // Areas, the ideal fraction and the assessed value are held as text, so this class does no
  // arithmetic or rounding on them; their format is whatever fills the member.
  std::string FareaEdificadaImovel;
  std::string FareaTerritorialToal;
  std::string FbairroImovel;
  // An int32 keeps the number and not its width: 00012345 is held as 12345.
  int32_t FcepImovel = 0;
  std::string FcomplementoEnderecoImovel;
  std::string FdataAtualizacaoCadastral;
  std::string FdescricaoLogradouroImovel;
  std::string FfracaoIdeal;
  std::string FnumeroImovel;
  std::string FnumeroIncricaoImobiliariaNovo;
  std::string FnumeroInscricaoImobiliaria;
  int32_t FtipoImovel = 0;
  int32_t FtipoUtilizacaoImovel = 0;
  std::string FvalorVenalImovel;
  int32_t FfrequenciaColetaLixoDomiciliar = 0;
  int32_t FfrequenciaColetaSeletivaDomiciliar = 0;
  OV_MODEL(TCadastrosImobiliariosModelClass, TModelBase, OV_FIELD(FareaEdificadaImovel, ""),
           OV_FIELD(FareaTerritorialToal, ""), OV_FIELD(FbairroImovel, ""), OV_FIELD(FcepImovel, ""),
           OV_FIELD(FcomplementoEnderecoImovel, ""), OV_FIELD(FdataAtualizacaoCadastral, ""),
           OV_FIELD(FdescricaoLogradouroImovel, ""), OV_FIELD(FfracaoIdeal, ""), OV_FIELD(FnumeroImovel, ""),
           OV_FIELD(FnumeroIncricaoImobiliariaNovo, ""), OV_FIELD(FnumeroInscricaoImobiliaria, ""),
           OV_FIELD(FtipoImovel, ""), OV_FIELD(FtipoUtilizacaoImovel, ""), OV_FIELD(FvalorVenalImovel, ""),
           OV_FIELD(FfrequenciaColetaLixoDomiciliar, ""), OV_FIELD(FfrequenciaColetaSeletivaDomiciliar, ""))
};

// Ties a property to a taxpayer by repeating the keys of the two records above:
// numeroInscricaoImobiliaria as text and numeroMatriculaContribuinte as int32, the same types they
// have there. Keep the types in step when changing either side.
class TCadastrosPropriedadesImobiliariasModelClass : public TModelBase {
 public:
  std::string FdataAlteracaoTitularidade;
  std::string FnumeroInscricaoImobiliaria;
  int32_t FnumeroMatriculaContribuinte = 0;
  int32_t FtipoCondicaoImovelProprietario = 0;
  OV_MODEL(TCadastrosPropriedadesImobiliariasModelClass, TModelBase, OV_FIELD(FdataAlteracaoTitularidade, ""),
           OV_FIELD(FnumeroInscricaoImobiliaria, ""), OV_FIELD(FnumeroMatriculaContribuinte, ""),
           OV_FIELD(FtipoCondicaoImovelProprietario, ""))
};

// The tax entry record. Each sent field has an explicit JSON name, because several members are
// shortened or start with a capital; columns match in any case, but the key is written as spelled
// in the list.
class TLancamentosCreditosTributariosModelClass : public TModelBase {
 public:
  int32_t FAnoLancamentoCredito = 0;
  int32_t FAnoLancamentoCreditoOriginal = 0;
  int32_t FanoMesCompetencia = 0;
  std::string FCodigoLancamentoCredito;
  // The wire names codigoLancamentoCreditoTributario and codigoLancamentoCreditoTributarioOriginal
  // share their first 31 characters, so cutting both would give one column name for two fields.
  // These shorter members keep the columns apart: CodigoLancamentoCredito and
  // CodigoLancamentoOriginal.
  std::string FCodigoLancamentoOriginal;
  std::string FdataLancamento;
  std::string FnumeroInscricaoImobiliaria;
  // Text here, although the taxpayer and ownership records hold the same key as int32. Code that
  // compares them has to convert first.
  std::string FnumeroMatriculaContribuinte;
  std::string FtipoCredito;
  std::string FtipoOperacao;
  std::string FValorLancamentoCredito;
  std::string FdetalhamentoTipoCredito;
  std::string FNumeroCPFResponsavelOperacao;
  std::string FdataVencimento;
  // The row's sequence in its tax table: read for the marking, never sent.
  int32_t FESFINGE_SEQUENCIAL = 0;
  // The sequence field stays in this list although it is not sent: the entry lets the selection
  // fill it, and NotMarshalled keeps it out of the JSON. Dropping the entry would leave it at 0
  // for the marking.
  OV_MODEL(TLancamentosCreditosTributariosModelClass, TModelBase,
           OV_FIELD(FAnoLancamentoCredito, "anoLancamentoCreditoTributario"),
           OV_FIELD(FAnoLancamentoCreditoOriginal, "anoLancamentoCreditoTributarioOriginal"),
           OV_FIELD(FanoMesCompetencia, "anoMesCompetencia"),
           OV_FIELD(FCodigoLancamentoCredito, "codigoLancamentoCreditoTributario"),
           OV_FIELD(FCodigoLancamentoOriginal, "codigoLancamentoCreditoTributarioOriginal"),
           OV_FIELD(FdataLancamento, "dataLancamento"),
           OV_FIELD(FnumeroInscricaoImobiliaria, "numeroInscricaoImobiliaria"),
           OV_FIELD(FnumeroMatriculaContribuinte, "numeroMatriculaContribuinte"),
           OV_FIELD(FtipoCredito, "tipoCredito"), OV_FIELD(FtipoOperacao, "tipoOperacao"),
           OV_FIELD(FValorLancamentoCredito, "valorLancamentoCreditoTributario"),
           OV_FIELD(FdetalhamentoTipoCredito, "detalhamentoTipoCredito"),
           OV_FIELD(FNumeroCPFResponsavelOperacao, "numeroCpfResponsavelOperacao"),
           OV_FIELD(FdataVencimento, "dataVencimento"), OV_FIELD(FESFINGE_SEQUENCIAL, "", NotMarshalled{}))
};

// The write-off record. It names up to two tax entries, each by year and code: the plain pair, and
// a second pair whose JSON names end in DividaAtiva.
class TBaixasCreditosTributariosModelClass : public TModelBase {
 public:
  int32_t FanoLancamentoCreditoTributario = 0;
  int32_t FANOLANCCREDTRIBUDIVIDAATIVA = 0;
  // The wire name codigoLancamentoCreditoTributario has 33 characters; its first 31 end at
  // "Tributar". The selection must use that cut name as its alias, and the JSON name puts the last
  // two letters back.
  std::string FcodigoLancamentoCreditoTributar;
  // Abbreviated, not cut: the first 31 characters of codigoLancamentoCreditoTributarioDividaAtiva
  // are the same as those of the field above, and the two columns would collide. The selection's
  // alias must follow this spelling.
  std::string FCODIGOLANCCREDTRIBDIVIDAATIVA;
  int32_t FcodigoSequencialOperacaoBaixa = 0;
  std::string FdataBaixa;
  std::string FindicativoEstornoBaixa;
  std::string FmotivoBaixa;
  int32_t FtipoBaixa = 0;
  std::string FvalorOperacaoBaixa;
  std::string FNumeroCPFResponsavelOperacao;
  OV_MODEL(TBaixasCreditosTributariosModelClass, TModelBase, OV_FIELD(FanoLancamentoCreditoTributario, ""),
           OV_FIELD(FANOLANCCREDTRIBUDIVIDAATIVA, "anoLancamentoCreditoTributarioDividaAtiva"),
           OV_FIELD(FcodigoLancamentoCreditoTributar, "codigoLancamentoCreditoTributario"),
           OV_FIELD(FCODIGOLANCCREDTRIBDIVIDAATIVA, "codigoLancamentoCreditoTributarioDividaAtiva"),
           OV_FIELD(FcodigoSequencialOperacaoBaixa, ""), OV_FIELD(FdataBaixa, ""),
           OV_FIELD(FindicativoEstornoBaixa, ""), OV_FIELD(FmotivoBaixa, ""), OV_FIELD(FtipoBaixa, ""),
           OV_FIELD(FvalorOperacaoBaixa, ""),
           OV_FIELD(FNumeroCPFResponsavelOperacao, "numeroCpfResponsavelOperacao"))
};

// One journal row. The three selections of the journal (ordinary, debit agreement, active-debt
// agreement) all fill this class, so each of them has to use the same column aliases; a new field
// concerns all three.
class TDiarioGeralArrecadacaoModelClass : public TModelBase {
 public:
  int32_t FanoCodigoSeqOpArrecadacao = 0;
  int32_t FanoLancamentoCreditoTributario = 0;
  std::string FcodigoEspecificacaoReceita;
  std::string FcodigoLancamentoCreditoTributar;
  // Shortened inside the name, since codigoSequencialOperacaoArrecadacao has 35 characters.
  // operacoesEntregues turns delivered operation numbers into int32 values for the marking: 1045
  // is kept, while 12A and 3000000000 (above 2147483647) are left out.
  std::string FcodigoSeqOpArrecadacao;
  std::string FdataOperacao;
  int32_t FtipoArrecadacao = 0;
  std::string FvalorCreditoTributario;
  // Text here but int32 in TCobrancaDividaAtivaModelClass, under the same JSON key; the two
  // members cannot be assigned to each other without conversion.
  std::string FnumeroAnoTipoCobranca;
  int32_t FnumeroParcelas = 0;
  OV_MODEL(TDiarioGeralArrecadacaoModelClass, TModelBase,
           OV_FIELD(FanoCodigoSeqOpArrecadacao, "anoCodigoSequencialOperacaoArrecadacao"),
           OV_FIELD(FanoLancamentoCreditoTributario, "anoLancamentoCreditoTributario"),
           OV_FIELD(FcodigoEspecificacaoReceita, "codigoEspecificacaoReceita"),
           OV_FIELD(FcodigoLancamentoCreditoTributar, "codigoLancamentoCreditoTributario"),
           OV_FIELD(FcodigoSeqOpArrecadacao, "codigoSequencialOperacaoArrecadacao"),
           OV_FIELD(FdataOperacao, "dataOperacao"), OV_FIELD(FtipoArrecadacao, "tipoArrecadacao"),
           OV_FIELD(FvalorCreditoTributario, "valorCreditoTributario"), OV_FIELD(FnumeroAnoTipoCobranca, ""),
           OV_FIELD(FnumeroParcelas, ""))
};

// The reversal of a journal operation, which it names by the operation's year and sequence number.
// The sequence number is an int32 here and text in the journal record.
class TEstornoReceitasDiarioGeralArrecadacaoModelClass : public TModelBase {
 public:
  int32_t FanoCodigoSequencialOperacaoArrecadacao = 0;
  int32_t FcodigoSequencialEstorno = 0;
  int32_t FcodigoSequencialOperacaoArrecadacao = 0;
  std::string FdataEstorno;
  std::string FindicativoEstornoReceita;
  std::string FmotivoEstorno;
  std::string FvalorEstorno;
  OV_MODEL(TEstornoReceitasDiarioGeralArrecadacaoModelClass, TModelBase,
           OV_FIELD(FanoCodigoSequencialOperacaoArrecadacao, ""), OV_FIELD(FcodigoSequencialEstorno, ""),
           OV_FIELD(FcodigoSequencialOperacaoArrecadacao, ""), OV_FIELD(FdataEstorno, ""),
           OV_FIELD(FindicativoEstornoReceita, ""), OV_FIELD(FmotivoEstorno, ""), OV_FIELD(FvalorEstorno, ""))
};

// The revision of a tax entry's value. It points at the entry by year and code and numbers the
// revision itself with its own sequence.
class TRevisaoValorLancamentosCreditosTributariosModelClass : public TModelBase {
 public:
  int32_t FanoLancamentoCreditoTributario = 0;
  std::string FcodigoLancamentoCreditoTributar;
  int32_t FcodigoSequencialRevisao = 0;
  std::string FdataRevisao;
  // indicativoReducaoLancamentoCreditoTributario cut at 31 characters, which falls after "Cred";
  // the JSON name in the list restores the rest.
  std::string FindicativoReducaoLancamentoCred;
  std::string FmotivoRevisao;
  std::string FNumeroCPFResponsavelOperacao;
  int32_t FtipoRevisaoLancamentos = 0;
  std::string FvalorOperacaoRevisao;
  OV_MODEL(TRevisaoValorLancamentosCreditosTributariosModelClass, TModelBase,
           OV_FIELD(FanoLancamentoCreditoTributario, ""),
           OV_FIELD(FcodigoLancamentoCreditoTributar, "codigoLancamentoCreditoTributario"),
           OV_FIELD(FcodigoSequencialRevisao, ""), OV_FIELD(FdataRevisao, ""),
           OV_FIELD(FindicativoReducaoLancamentoCred, "indicativoReducaoLancamentoCreditoTributario"),
           OV_FIELD(FmotivoRevisao, ""),
           OV_FIELD(FNumeroCPFResponsavelOperacao, "numeroCpfResponsavelOperacao"),
           OV_FIELD(FtipoRevisaoLancamentos, ""), OV_FIELD(FvalorOperacaoRevisao, ""))
};

// The active-debt certificate. One year field and one code field each stand for either a tax entry
// or an active-debt registration, as their JSON names say; the record has no field that tells
// which of the two it carries.
class TCertidaoDividaAtivaModelClass : public TModelBase {
 public:
  // The JSON names of this pair run to 58 and 61 characters, far beyond the column limit, so the
  // members use short forms of their own. TCobrancaDividaAtivaModelClass repeats the same two
  // names and keys.
  int32_t FanoLancCreditoOuNumDA = 0;
  int32_t FcodLancCreditoOuNumDA = 0;
  std::string FdataEmissaoCertidaoDividaAtiva;
  int32_t FnumeroAnoCertidaoDividaAtiva = 0;
  OV_MODEL(TCertidaoDividaAtivaModelClass, TModelBase,
           OV_FIELD(FanoLancCreditoOuNumDA, "anoLancamentoCreditoTributarioOuNumeroInscricaoDividaAtiva"),
           OV_FIELD(FcodLancCreditoOuNumDA, "codigoLancamentoCreditoTributarioOuNumeroInscricaoDividaAtiva"),
           OV_FIELD(FdataEmissaoCertidaoDividaAtiva, "dataEmissaoCertidaoDividaAtiva"),
           OV_FIELD(FnumeroAnoCertidaoDividaAtiva, "numeroAnoCertidaoDividaAtiva"))
};

// The collection record of an active debt. It identifies the debt by the same year and code pair
// as the certificate record, so a change to those aliases or keys belongs in both classes.
class TCobrancaDividaAtivaModelClass : public TModelBase {
 public:
  int32_t FanoLancCreditoOuNumDA = 0;
  int32_t FcodLancCreditoOuNumDA = 0;
  std::string FdataCobranca;
  int32_t FlegislacaoParcelamento = 0;
  int32_t FnumeroAnoTipoCobranca = 0;
  int32_t FnumeroParcelas = 0;
  int32_t FtipoCobranca = 0;
  int32_t FtipoParcelamento = 0;
  OV_MODEL(TCobrancaDividaAtivaModelClass, TModelBase,
           OV_FIELD(FanoLancCreditoOuNumDA, "anoLancamentoCreditoTributarioOuNumeroInscricaoDividaAtiva"),
           OV_FIELD(FcodLancCreditoOuNumDA, "codigoLancamentoCreditoTributarioOuNumeroInscricaoDividaAtiva"),
           OV_FIELD(FdataCobranca, "dataCobranca"), OV_FIELD(FlegislacaoParcelamento, "legislacaoParcelamento"),
           OV_FIELD(FnumeroAnoTipoCobranca, "numeroAnoTipoCobranca"), OV_FIELD(FnumeroParcelas, "numeroParcelas"),
           OV_FIELD(FtipoCobranca, "tipoCobranca"), OV_FIELD(FtipoParcelamento, "tipoParcelamento"))
};

// The record an error of a lot answer points at. Names match in any case.
class TobjetoError {
 public:
  // These members are read from JSON and not from a selection, so the 31-character limit does not
  // apply: codigoLancamentoCreditoTributario stands here in full.
  int32_t FnumeroMatriculaContribuinte = 0;
  std::string FnomeCompletoContribuinte;
  std::string FnumeromatriculaImovel;
  std::string FcodigoLancamentoCreditoTributario;
  std::string FcodigoSequencialOperacaoArrecadacao;
  std::string FdetalhamentoTipoCredito;
  OV_PLAIN_MODEL(TobjetoError, OV_FIELD(FnumeroMatriculaContribuinte, ""), OV_FIELD(FnomeCompletoContribuinte, ""),
                 OV_FIELD(FnumeromatriculaImovel, ""), OV_FIELD(FcodigoLancamentoCreditoTributario, ""),
                 OV_FIELD(FcodigoSequencialOperacaoArrecadacao, ""), OV_FIELD(FdetalhamentoTipoCredito, ""))
};

// "objetoErro" may be missing from an answer: absent reads and writes null.
class TErrosModelClass : public TModelBase {
 public:
  std::string FetapaErro;
  int32_t FidCodigoErro = 0;
  int32_t FidRemessaOnline = 0;
  int32_t Fidentificador = 0;
  std::string Fmensagem;
  // Owned by this error and null when the answer has no such object, so test the pointer before
  // reading through it.
  std::unique_ptr<TobjetoError> FobjetoErro;
  OV_MODEL(TErrosModelClass, TModelBase, OV_FIELD(FetapaErro, ""), OV_FIELD(FidCodigoErro, ""),
           OV_FIELD(FidRemessaOnline, ""), OV_FIELD(Fidentificador, ""), OV_FIELD(Fmensagem, ""),
           OV_FIELD(FobjetoErro, ""))
};
using TerrosArray = std::vector<std::unique_ptr<TErrosModelClass>>;

// The whole answer of a lot: a status, a message and the list of single errors. It may also hold
// an objetoErro of its own, separate from those inside the errors, and that one can be null as
// well.
class TRetornoErrosModelClass : public TModelBase {
 public:
  // The key is "erros"; with an empty JSON name it would be "errosArray". The vector owns its
  // errors through unique_ptr, so they are destroyed with the answer.
  TerrosArray FerrosArray;
  std::string Fmensagem;
  std::unique_ptr<TobjetoError> FobjetoErro;
  std::string Fstatus;
  OV_MODEL(TRetornoErrosModelClass, TModelBase, OV_FIELD(FerrosArray, "erros"), OV_FIELD(Fmensagem, ""),
           OV_FIELD(FobjetoErro, ""), OV_FIELD(Fstatus, ""))
};

using TcadastrosContribuintesArray = std::vector<std::unique_ptr<TCadastrosContribuintesModelClass>>;
using TcadastrosImobiliariosArray = std::vector<std::unique_ptr<TCadastrosImobiliariosModelClass>>;
using TcadastrosPropriedadesImobiliariasArray =
    std::vector<std::unique_ptr<TCadastrosPropriedadesImobiliariasModelClass>>;
using TlancamentosCreditosTributariosArray = std::vector<std::unique_ptr<TLancamentosCreditosTributariosModelClass>>;
using TbaixasCreditosTributariosArray = std::vector<std::unique_ptr<TBaixasCreditosTributariosModelClass>>;
using TCertidaoDividaAtivaArray = std::vector<std::unique_ptr<TCertidaoDividaAtivaModelClass>>;
using TdiarioGeralArrecadacaoArray = std::vector<std::unique_ptr<TDiarioGeralArrecadacaoModelClass>>;
using TestornoReceitasDiarioGeralArrecadacaoArray =
    std::vector<std::unique_ptr<TEstornoReceitasDiarioGeralArrecadacaoModelClass>>;
using TrevisaoValorLancamentosCreditosTributariosArray =
    std::vector<std::unique_ptr<TRevisaoValorLancamentosCreditosTributariosModelClass>>;
using TCobrancaDividaAtivaArray = std::vector<std::unique_ptr<TCobrancaDividaAtivaModelClass>>;

// Four operations per list: add a new record, add a given one (the package
// takes it over; answers its position), add a new one by position, count.
#define OV_PARCIAL_LIST_OPS(Name, Field, Record)                                  \
  Record* add##Name() { return Field.emplace_back(std::make_unique<Record>()).get(); } \
  int32_t add##Name(std::unique_ptr<Record> AItem) {                            \
    Field.push_back(std::move(AItem));                                          \
    return static_cast<int32_t>(Field.size()) - 1;                              \
  }                                                                             \
  int32_t add##Name##Index() {                                                  \
    Field.push_back(std::make_unique<Record>());                                \
    return static_cast<int32_t>(Field.size()) - 1;                              \
  }                                                                             \
  int32_t qtd##Name() const { return static_cast<int32_t>(Field.size()); }

// The package: ten lists, each under the key a lot of that kind carries.
class TESfingeParcialModelClass : public TModelBase {
 public:
  // The lists start empty, with a count of 0. Their members end in "Array", which the JSON keys do
  // not, so each list needs its explicit key in the field list below.
  TcadastrosContribuintesArray FcadastrosContribuintesArray;
  TcadastrosImobiliariosArray FcadastrosImobiliariosArray;
  TcadastrosPropriedadesImobiliariasArray FcadastrosPropriedadesImobiliariasArray;
  TlancamentosCreditosTributariosArray FlancamentosCreditosTributariosArray;
  TbaixasCreditosTributariosArray FbaixasCreditosTributariosArray;
  TCertidaoDividaAtivaArray FCertidaoDividaAtivaArray;
  TdiarioGeralArrecadacaoArray FdiarioGeralArrecadacaoArray;
  TestornoReceitasDiarioGeralArrecadacaoArray FestornoReceitasDiarioGeralArrecadacaoArray;
  TrevisaoValorLancamentosCreditosTributariosArray FrevisaoValorLancamentosCreditosTributariosArray;
  TCobrancaDividaAtivaArray FCobrancaDividaAtivaArray;

  // Generates two overloads of addcadastrosContribuintes, plus addcadastrosContribuintesIndex and
  // qtdcadastrosContribuintes. The Index form needs its own name because C++ cannot overload on
  // the return type alone. Positions count from 0, so the third record added answers 2. The raw
  // pointer from the form without arguments stays valid while the list grows, since only the
  // unique_ptr moves, but the package still owns the record. A null unique_ptr handed in is stored
  // and counted like a record.
  OV_PARCIAL_LIST_OPS(cadastrosContribuintes, FcadastrosContribuintesArray, TCadastrosContribuintesModelClass)
  OV_PARCIAL_LIST_OPS(cadastrosImobiliarios, FcadastrosImobiliariosArray, TCadastrosImobiliariosModelClass)
  OV_PARCIAL_LIST_OPS(cadastrosPropriedadesImobiliarias, FcadastrosPropriedadesImobiliariasArray,
                      TCadastrosPropriedadesImobiliariasModelClass)
  OV_PARCIAL_LIST_OPS(lancamentosCreditosTributarios, FlancamentosCreditosTributariosArray,
                      TLancamentosCreditosTributariosModelClass)
  OV_PARCIAL_LIST_OPS(baixasCreditosTributarios, FbaixasCreditosTributariosArray,
                      TBaixasCreditosTributariosModelClass)
  OV_PARCIAL_LIST_OPS(CertidaoDividaAtiva, FCertidaoDividaAtivaArray, TCertidaoDividaAtivaModelClass)
  OV_PARCIAL_LIST_OPS(diarioGeralArrecadacao, FdiarioGeralArrecadacaoArray, TDiarioGeralArrecadacaoModelClass)
  OV_PARCIAL_LIST_OPS(estornoReceitasDiarioGeralArrecadacao, FestornoReceitasDiarioGeralArrecadacaoArray,
                      TEstornoReceitasDiarioGeralArrecadacaoModelClass)
  OV_PARCIAL_LIST_OPS(revisaoValorLancamentosCreditosTributarios,
                      FrevisaoValorLancamentosCreditosTributariosArray,
                      TRevisaoValorLancamentosCreditosTributariosModelClass)
  OV_PARCIAL_LIST_OPS(CobrancaDividaAtiva, FCobrancaDividaAtivaArray, TCobrancaDividaAtivaModelClass)

  OV_MODEL(TESfingeParcialModelClass, TModelBase,
           OV_FIELD(FcadastrosContribuintesArray, "cadastrosContribuintes"),
           OV_FIELD(FcadastrosImobiliariosArray, "cadastrosImobiliarios"),
           OV_FIELD(FcadastrosPropriedadesImobiliariasArray, "cadastrosPropriedadesImobiliarias"),
           OV_FIELD(FlancamentosCreditosTributariosArray, "lancamentosCreditosTributarios"),
           OV_FIELD(FbaixasCreditosTributariosArray, "baixasCreditosTributarios"),
           OV_FIELD(FCertidaoDividaAtivaArray, "certidaoDividaAtiva"),
           OV_FIELD(FdiarioGeralArrecadacaoArray, "diarioGeralArrecadacao"),
           OV_FIELD(FestornoReceitasDiarioGeralArrecadacaoArray, "estornoReceitasDiarioGeralArrecadacao"),
           OV_FIELD(FrevisaoValorLancamentosCreditosTributariosArray, "revisaoValorLancamentosCreditosTributarios"),
           OV_FIELD(FCobrancaDividaAtivaArray, "cobrancaDividaAtiva"))
};

#undef OV_PARCIAL_LIST_OPS

// The list classes add nothing to TModelList; each gives the list of one record kind a name of its
// own, to be used as a template argument by data-access and controller classes.
class TCadastrosContribuintesArrayListClass : public TModelList<TCadastrosContribuintesModelClass> {};
class TCadastrosImobiliariosArrayListClass : public TModelList<TCadastrosImobiliariosModelClass> {};
class TCadastrosPropriedadesImobiliariasArrayListClass
    : public TModelList<TCadastrosPropriedadesImobiliariasModelClass> {};
class TLancamentosCreditosTributariosArrayListClass : public TModelList<TLancamentosCreditosTributariosModelClass> {};
class TBaixasCreditosTributariosArrayListClass : public TModelList<TBaixasCreditosTributariosModelClass> {};
// Shared by the three journal data-access classes and their controllers, and the type
// operacoesEntregues takes, so rows from each of the three selections can be handled alike.
class TDiarioGeralArrecadacaoArrayListClass : public TModelList<TDiarioGeralArrecadacaoModelClass> {};
// A list of whole packages, not of records: each element holds its own ten lists.
class TESfingeParcialArrayListClass : public TModelList<TESfingeParcialModelClass> {};

}  // namespace ov
