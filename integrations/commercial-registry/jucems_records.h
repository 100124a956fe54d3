/*
 * Holds one registry answer as a tree of plain records, from the root's status texts down to the
 * companies and their partners, representatives and accountant. A company is reached through
 * TRetornoRedesim, TregistrosRedesim, TregistroRedesim and then TdadosRedesim. Optional nested
 * records are owned by unique_ptr and stay null when the JSON has no object there, so each pointer
 * needs a test before use. Those pointers also make the records that hold them movable but not
 * copyable, so they are passed by reference or pointer. One fields() template per record serves
 * both directions, the visitor deciding whether members are filled or written.
 */
#pragma once
// The commercial registry's answer tree. Every operation of the registry
// answers one TRetornoRedesim; the company records below it are what the
// writer copies into the taxpayer tables.
//
// Each record lists its members once, in wire order, in fields(): reading
// matches JSON keys to them in any letter case and ignores unknown keys;
// writing uses the listed names in that order. A member the JSON does not
// carry, or carries with a value of the wrong type, keeps its initial value
// (numeric text in an integer member reads as its number).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/datetime.h"
#include "platform/core/json.h"

namespace ov {

// Shared by the company, its responsible person, partners, representatives and accountant, so a
// change to these keys alters the JSON of all of them.
struct Tendereco {
  std::string Fcep, Flogradouro, FcodTipoLogradouro, FnumLogradouro, Fbairro;
  // The initial value is needed because reading assigns only when it finds a usable number; 0
  // therefore stands for a missing or unreadable code, and it is written back as 0.
  int32_t FcodMunicipio = 0;
  std::string Fuf;
  template <class V>
  void fields(V& v) {
    v("cep", Fcep);
    v("logradouro", Flogradouro);
    v("codTipoLogradouro", FcodTipoLogradouro);
    v("numLogradouro", FnumLogradouro);
    v("bairro", Fbairro);
    v("codMunicipio", FcodMunicipio);
    v("uf", Fuf);
  }
};

// Area code and number stay apart, as text, so leading zeros in JSON text survive.
struct Tcontato {
  std::string FdddTelefone1, Ftelefone1, FcorreioEletronico;
  template <class V>
  void fields(V& v) {
    v("dddTelefone1", FdddTelefone1);
    v("telefone1", Ftelefone1);
    v("correioEletronico", FcorreioEletronico);
  }
};

// A separate type from Tcontato because it has no e-mail key: one sent for a partner is ignored on
// reading and does not appear on writing.
struct TcontatoSocio {
  std::string FdddTelefone1, Ftelefone1;
  template <class V>
  void fields(V& v) {
    v("dddTelefone1", FdddTelefone1);
    v("telefone1", Ftelefone1);
  }
};

// TsituacaoCadastralRFB, TtipoNatureza and TtipoOrgaoRegistro.
struct TCodigoDescricao {
  // The code is text here, so "01" keeps its zero, whereas TformaAtuacao reads its code into an
  // integer.
  std::string Fcodigo, Fdescricao;
  template <class V>
  void fields(V& v) {
    v("codigo", Fcodigo);
    v("descricao", Fdescricao);
  }
};
using TsituacaoCadastralRFB = TCodigoDescricao;
using TtipoNatureza = TCodigoDescricao;
using TtipoOrgaoRegistro = TCodigoDescricao;

// Cannot share TCodigoDescricao, because the second key is "nome" and not "descricao".
struct TtipoRegiaoAdministrativa {
  std::string Fcodigo, Fnome;
  template <class V>
  void fields(V& v) {
    v("codigo", Fcodigo);
    v("nome", Fnome);
  }
};

// The date stays the text received; nothing here parses or checks it.
struct Tperiodo {
  std::string FdataInclusao;
  template <class V>
  void fields(V& v) {
    v("dataInclusao", FdataInclusao);
  }
};

// TperiodosSimplesNacional and TperiodosMei.
struct Tperiodos {
  // Filled only from a JSON array; a single object under "periodo" is ignored and the list stays
  // empty. An empty list is written as [], while a missing Tperiodos as a whole is written as
  // null.
  std::vector<Tperiodo> Fperiodo;
  template <class V>
  void fields(V& v) {
    v("periodo", Fperiodo);
  }
};
using TperiodosSimplesNacional = Tperiodos;
using TperiodosMei = Tperiodos;

// A code sent as the text "3" is read as 3 and written back as the number 3, so a round trip can
// change the JSON type.
struct TformaAtuacao {
  int32_t Fcodigo = 0;
  std::string Fdescricao;
  template <class V>
  void fields(V& v) {
    v("codigo", Fcodigo);
    v("descricao", Fdescricao);
  }
};

// Mirrors a wrapper object on the wire: {"formasAtuacao": {"formaAtuacao": [...]}}. An array
// placed directly under the outer key would not be read, since a nested record needs an object.
struct TformasAtuacao {
  std::vector<TformaAtuacao> FformaAtuacao;
  template <class V>
  void fields(V& v) {
    v("formaAtuacao", FformaAtuacao);
  }
};

// Carries its own TformasAtuacao, apart from the one directly in TdadosRedesim; the two are read
// independently and never merged here.
struct TtipoUnidadeRFB {
  std::unique_ptr<TformasAtuacao> FformasAtuacao;
  template <class V>
  void fields(V& v) {
    v("formasAtuacao", FformasAtuacao);
  }
};

// Address and contact may each be null even when the person is present, so test them separately.
struct TresponsavelPeranteCnpj {
  std::string FnomeResponsavel, FcpfResponsavel, FcodQualificResponsavel;
  std::unique_ptr<Tendereco> FenderecoResponsavel;
  std::unique_ptr<Tcontato> Fcontato;
  template <class V>
  void fields(V& v) {
    v("nomeResponsavel", FnomeResponsavel);
    v("cpfResponsavel", FcpfResponsavel);
    v("codQualificResponsavel", FcodQualificResponsavel);
    v("enderecoResponsavel", FenderecoResponsavel);
    v("contato", Fcontato);
  }
};

struct TocupacaoMei {
  std::string FcodOcupacaoPrincipal;
  // A list of plain strings, not of records, so it goes to the visitors' string list overload;
  // that one takes text elements only and drops numbers.
  std::vector<std::string> FcodOcupacaoSecundaria;
  template <class V>
  void fields(V& v) {
    v("codOcupacaoPrincipal", FcodOcupacaoPrincipal);
    v("codOcupacaoSecundaria", FcodOcupacaoSecundaria);
  }
};

// TcnaeFiscal and TcnaeSecundaria.
struct Tcnae {
  // Each activity is an object such as {"codigo": "..."}; a bare string in the list of secondary
  // activities is skipped.
  std::string Fcodigo;
  template <class V>
  void fields(V& v) {
    v("codigo", Fcodigo);
  }
};
using TcnaeFiscal = Tcnae;
using TcnaeSecundaria = Tcnae;

// Wrapper around the list, so the codes lie two levels down: cnaesSecundarias, then
// cnaeSecundaria.
struct TcnaesSecundarias {
  std::vector<TcnaeSecundaria> FcnaeSecundaria;
  template <class V>
  void fields(V& v) {
    v("cnaeSecundaria", FcnaeSecundaria);
  }
};

// The main activity and the wrapper of the secondary ones are independent: either may be null, and
// a non-null wrapper may still hold an empty list.
struct TatividadesEconomica {
  std::unique_ptr<TcnaeFiscal> FcnaeFiscal;
  std::unique_ptr<TcnaesSecundarias> FcnaesSecundarias;
  std::string FobjetoSocial;
  template <class V>
  void fields(V& v) {
    v("cnaeFiscal", FcnaeFiscal);
    v("cnaesSecundarias", FcnaesSecundarias);
    v("objetoSocial", FobjetoSocial);
  }
};

struct TSocio {
  // Capital and dates are text too, so converting them is left to whoever uses the record. A
  // capital sent as the JSON number 1000.50 arrives as "1000.5"; sent as text it keeps its exact
  // form.
  std::string FidentificadorTipoSocio, FcnpjCpfSocio, FcapitalSocialSocio, FcodQualificacaoSocio, Fnome, FnomeMae,
      Fnacionalidade, Fsexo, FdataNascimento, Fidentidade, ForgaoEmissor, FufOrgaoEmissor, FdataInclusao;
  std::unique_ptr<Tendereco> FenderecoSocio;
  std::unique_ptr<TcontatoSocio> FcontatoSocio;
  template <class V>
  void fields(V& v) {
    v("identificadorTipoSocio", FidentificadorTipoSocio);
    v("cnpjCpfSocio", FcnpjCpfSocio);
    v("capitalSocialSocio", FcapitalSocialSocio);
    v("codQualificacaoSocio", FcodQualificacaoSocio);
    v("nome", Fnome);
    v("nomeMae", FnomeMae);
    v("nacionalidade", Fnacionalidade);
    v("sexo", Fsexo);
    v("dataNascimento", FdataNascimento);
    v("identidade", Fidentidade);
    v("orgaoEmissor", ForgaoEmissor);
    v("ufOrgaoEmissor", FufOrgaoEmissor);
    v("dataInclusao", FdataInclusao);
    v("enderecoSocio", FenderecoSocio);
    v("contatoSocio", FcontatoSocio);
  }
};
using TSocioArray = std::vector<TSocio>;

// The partners sit under "socio" inside "socios"; the DAO's SetSocios() takes the inner list, so
// the wrapper has to be tested for null first.
struct Tsocios {
  TSocioArray Fsocio;
  template <class V>
  void fields(V& v) {
    v("socio", Fsocio);
  }
};

// One opening interval of a day. The hours are unparsed text, and nothing here rejects a repeated
// day or an end before the start.
struct TTipoHorarioFuncionamento {
  std::string Fdia, FhoraInicio, FhoraFim;
  template <class V>
  void fields(V& v) {
    v("dia", Fdia);
    v("horaInicio", FhoraInicio);
    v("horaFim", FhoraFim);
  }
};
using TTipoHorariosFuncionamentoArray = std::vector<TTipoHorarioFuncionamento>;

// The names differ by little: this is the wrapper found under "horariosFuncionamento", while the
// Array alias is the list inside it, which SetTipoHorariosFuncionamento() takes.
struct TTipoHorariosFuncionamento {
  TTipoHorariosFuncionamentoArray FtipoHorariosFuncionamento;
  template <class V>
  void fields(V& v) {
    v("tipoHorariosFuncionamento", FtipoHorariosFuncionamento);
  }
};

// Holds much the same data as TSocio under other keys, such as "cpf" for "cnpjCpfSocio" and
// "endereco" for "enderecoSocio", so the two cannot share one fields(). Its contact is the full
// Tcontato, e-mail included.
struct TRepresentanteLegal {
  std::string Fnome, Fcpf, Fidentidade, ForgaoEmissor, FufOrgaoEmissor, FdataNascimento, Fsexo, Fnacionalidade,
      Fprofissao, FdataInclusao;
  std::unique_ptr<Tendereco> Fendereco;
  std::unique_ptr<Tcontato> Fcontato;
  template <class V>
  void fields(V& v) {
    v("nome", Fnome);
    v("cpf", Fcpf);
    v("identidade", Fidentidade);
    v("orgaoEmissor", ForgaoEmissor);
    v("ufOrgaoEmissor", FufOrgaoEmissor);
    v("dataNascimento", FdataNascimento);
    v("sexo", Fsexo);
    v("nacionalidade", Fnacionalidade);
    v("profissao", Fprofissao);
    v("dataInclusao", FdataInclusao);
    v("endereco", Fendereco);
    v("contato", Fcontato);
  }
};
using TRepresentantesLegaisArray = std::vector<TRepresentanteLegal>;

// Carries two sets of data side by side: the plain members and those ending in ResponsavelPf, each
// with its own CRC data, address and contact. Nothing here copies one set to the other when one is
// missing.
struct TContador {
  std::string Fcrc, FcrcResponsavelPf, FufCrc, FufCrcResponsavelPf, FcodClassificacaoCrc,
      FcodClassificacaoCrcResponsavelPf, FcodTipoClassificacaoCrc, FcodTipoClassificacaoCrcResponsavelPf,
      FdataRegistroCRC, FcnpjCpf, FcpfReponsavelPf, Fnome, FnomeEmpresaContabil, Fidentidade, ForgaoEmissor,
      FufOrgaoEmissor, FdataEmissaoIdentidade, FsubstitutaTributaria, FidentificadorTipoContador;
  std::unique_ptr<Tendereco> Fendereco, FenderecoResponsavelPf;
  std::unique_ptr<Tcontato> Fcontato, FcontatoResponsavelPf;
  template <class V>
  void fields(V& v) {
    v("crc", Fcrc);
    v("crcResponsavelPf", FcrcResponsavelPf);
    v("ufCrc", FufCrc);
    v("ufCrcResponsavelPf", FufCrcResponsavelPf);
    v("codClassificacaoCrc", FcodClassificacaoCrc);
    v("codClassificacaoCrcResponsavelPf", FcodClassificacaoCrcResponsavelPf);
    v("codTipoClassificacaoCrc", FcodTipoClassificacaoCrc);
    v("codTipoClassificacaoCrcResponsavelPf", FcodTipoClassificacaoCrcResponsavelPf);
    v("dataRegistroCRC", FdataRegistroCRC);
    v("cnpjCpf", FcnpjCpf);
    // Matching forgives letter case but not spelling, so changing this text would change both the
    // key that is read and the key that is written.
    v("cpfReponsavelPf", FcpfReponsavelPf);
    v("nome", Fnome);
    v("nomeEmpresaContabil", FnomeEmpresaContabil);
    v("identidade", Fidentidade);
    v("orgaoEmissor", ForgaoEmissor);
    v("ufOrgaoEmissor", FufOrgaoEmissor);
    v("dataEmissaoIdentidade", FdataEmissaoIdentidade);
    v("substitutaTributaria", FsubstitutaTributaria);
    v("identificadorTipoContador", FidentificadorTipoContador);
    v("endereco", Fendereco);
    v("enderecoResponsavelPf", FenderecoResponsavelPf);
    v("contato", Fcontato);
    v("contatoResponsavelPf", FcontatoResponsavelPf);
  }
};

// The data of one company and the largest record of the tree. Besides being part of an answer it
// can be read and written alone, through jucems_json::read() and jucems_json::write(). Having
// unique_ptr members, it cannot be copied; a duplicate would have to be made by writing it and
// reading the result into a new record.
struct TdadosRedesim {
  std::string Fcnpj, FnumeroOrgaoRegistro, FnomeEmpresarial, FnomeFantasia, FcodTipoOrgaoRegistro,
      FidentificadorMatrizFilial, FcodNaturezaJuridica, FdataAberturaEstabelecimento, FdataAberturaEmpresa;
  std::unique_ptr<TsituacaoCadastralRFB> FsituacaoCadastralRFB;
  std::string FopcaoSimplesNacional;
  std::unique_ptr<TperiodosSimplesNacional> FperiodosSimplesNacional;
  std::string Fporte, FopcaoSimei;
  std::unique_ptr<TperiodosMei> FperiodosMei;
  std::string FtipoUnidade;
  std::unique_ptr<TformasAtuacao> FformasAtuacao;
  std::unique_ptr<TtipoUnidadeRFB> FtipoUnidadeRFB;
  std::string FcapitalSocial, FpermanencialivrosFiscais, FopcaoLivrosEletronicos, FopcaoDocumentosEletronicos,
      FprocessamentoEletronicoDados, FutilizacaoECF, FabrangenciaMunic;
  std::unique_ptr<Tendereco> Fendereco;
  std::unique_ptr<Tcontato> Fcontato;
  std::unique_ptr<TresponsavelPeranteCnpj> FresponsavelPeranteCnpj;
  std::unique_ptr<TocupacaoMei> FocupacaoMei;
  std::unique_ptr<TatividadesEconomica> FatividadesEconomica;
  std::unique_ptr<Tsocios> Fsocios;
  std::string FareaTotalEdificacao, FareaTotalUtilizada, FdataUltimaAnaliseEndereco, FnuinscricaoMunicipal,
      FnuInscricaoEstadual;
  std::unique_ptr<TTipoHorariosFuncionamento> FhorariosFuncionamento;
  std::unique_ptr<TContador> Fcontador;
  std::string Findicadorcontabilista;
  // The one member of the tree parsed into a DateTime, the other dates being text. Text that does
  // not parse as ISO 8601 leaves the default value, which cannot be told apart from a missing key.
  DateTime Fdatadocumentoinaptidao;
  std::string Fnumerodocumentoinaptidao, FindicadorOpcaoRegimeRegular, FindicadorOpcaoSimplesNacionalMat;
  // A bare list with no wrapper record, unlike Fsocios: a missing key simply gives an empty list,
  // which is written as [].
  TRepresentantesLegaisArray FrepresentantesLegais;
  std::string FnuProcessoOrgaoRegistro, FdataAprovacaoProcesso;
  std::unique_ptr<TtipoRegiaoAdministrativa> FregiaoAdministrativa;
  std::unique_ptr<TtipoNatureza> FtipoNatureza;
  std::unique_ptr<TtipoOrgaoRegistro> FtipoOrgaoRegistro;

  // The order of these calls is the order in which the keys are written. A member added above
  // without a line here compiles but is silently neither read nor written; one of a new type also
  // needs an overload in both visitors.
  template <class V>
  void fields(V& v) {
    v("cnpj", Fcnpj);
    v("numeroOrgaoRegistro", FnumeroOrgaoRegistro);
    v("nomeEmpresarial", FnomeEmpresarial);
    v("nomeFantasia", FnomeFantasia);
    v("codTipoOrgaoRegistro", FcodTipoOrgaoRegistro);
    v("identificadorMatrizFilial", FidentificadorMatrizFilial);
    v("codNaturezaJuridica", FcodNaturezaJuridica);
    v("dataAberturaEstabelecimento", FdataAberturaEstabelecimento);
    v("dataAberturaEmpresa", FdataAberturaEmpresa);
    v("situacaoCadastralRFB", FsituacaoCadastralRFB);
    v("opcaoSimplesNacional", FopcaoSimplesNacional);
    v("periodosSimplesNacional", FperiodosSimplesNacional);
    v("porte", Fporte);
    v("opcaoSimei", FopcaoSimei);
    v("periodosMei", FperiodosMei);
    v("tipoUnidade", FtipoUnidade);
    v("formasAtuacao", FformasAtuacao);
    v("tipoUnidadeRFB", FtipoUnidadeRFB);
    v("capitalSocial", FcapitalSocial);
    v("permanencialivrosFiscais", FpermanencialivrosFiscais);
    v("opcaoLivrosEletronicos", FopcaoLivrosEletronicos);
    v("opcaoDocumentosEletronicos", FopcaoDocumentosEletronicos);
    v("processamentoEletronicoDados", FprocessamentoEletronicoDados);
    v("utilizacaoECF", FutilizacaoECF);
    v("abrangenciaMunic", FabrangenciaMunic);
    v("endereco", Fendereco);
    v("contato", Fcontato);
    v("responsavelPeranteCnpj", FresponsavelPeranteCnpj);
    v("ocupacaoMei", FocupacaoMei);
    v("atividadesEconomica", FatividadesEconomica);
    v("socios", Fsocios);
    v("areaTotalEdificacao", FareaTotalEdificacao);
    v("areaTotalUtilizada", FareaTotalUtilizada);
    v("dataUltimaAnaliseEndereco", FdataUltimaAnaliseEndereco);
    // The small i shows only in what is written; reading accepts "nuInscricaoMunicipal" just as
    // well.
    v("nuinscricaoMunicipal", FnuinscricaoMunicipal);
    v("nuInscricaoEstadual", FnuInscricaoEstadual);
    v("horariosFuncionamento", FhorariosFuncionamento);
    v("contador", Fcontador);
    v("indicadorcontabilista", Findicadorcontabilista);
    v("datadocumentoinaptidao", Fdatadocumentoinaptidao);
    v("numerodocumentoinaptidao", Fnumerodocumentoinaptidao);
    v("indicadorOpcaoRegimeRegular", FindicadorOpcaoRegimeRegular);
    v("indicadorOpcaoSimplesNacionalMat", FindicadorOpcaoSimplesNacionalMat);
    v("representantesLegais", FrepresentantesLegais);
    v("nuProcessoOrgaoRegistro", FnuProcessoOrgaoRegistro);
    v("dataAprovacaoProcesso", FdataAprovacaoProcesso);
    v("regiaoAdministrativa", FregiaoAdministrativa);
    v("tipoNatureza", FtipoNatureza);
    v("tipoOrgaoRegistro", FtipoOrgaoRegistro);
  }
};

// An event code of 0 means that no usable code was read. The remaining members stay text, the
// dates included.
struct Tevento {
  int32_t FcodEvento = 0;
  std::string FidentificadorTipoSocioEvento, FcnpjCpfSocioEvento, FdataEvento, FdataSaidaSocio;
  template <class V>
  void fields(V& v) {
    v("codEvento", FcodEvento);
    v("identificadorTipoSocioEvento", FidentificadorTipoSocioEvento);
    v("cnpjCpfSocioEvento", FcnpjCpfSocioEvento);
    v("dataEvento", FdataEvento);
    v("dataSaidaSocio", FdataSaidaSocio);
  }
};

struct Teventos {
  std::vector<Tevento> Fevento;
  template <class V>
  void fields(V& v) {
    v("evento", Fevento);
  }
};

// Ties a registry identifier to its events and company data. Both pointers can be null, so an
// entry may hold an identifier alone; test FdadosRedesim before writing the company.
struct TregistroRedesim {
  std::string Fidentificador;
  std::unique_ptr<Teventos> Feventos;
  std::unique_ptr<TdadosRedesim> FdadosRedesim;
  template <class V>
  void fields(V& v) {
    v("identificador", Fidentificador);
    v("eventos", Feventos);
    v("dadosRedesim", FdadosRedesim);
  }
};
using TregistroRedesimArray = std::vector<TregistroRedesim>;

struct TregistrosRedesim {
  TregistroRedesimArray FregistroRedesim;
  template <class V>
  void fields(V& v) {
    v("registroRedesim", FregistroRedesim);
  }
};

// Root of the tree. FregistrosRedesim is null when the answer has no record object, as an answer
// with only a status and a message would, and the status says nothing about it.
struct TRetornoRedesim {
  std::string Fstatus, Fmensagem, Fversao, FultimaVersaoDisponivel;
  std::unique_ptr<TregistrosRedesim> FregistrosRedesim;
  template <class V>
  void fields(V& v) {
    v("status", Fstatus);
    v("mensagem", Fmensagem);
    v("versao", Fversao);
    v("ultimaVersaoDisponivel", FultimaVersaoDisponivel);
    v("registrosRedesim", FregistrosRedesim);
  }

  // Keeps the keys of missing nested records, with null as their value.
  Json ToJson() const;
};

namespace jucems_json {

// Fills r in place: members missing from obj keep what they held, nested records are replaced
// whole and lists are appended to. Pass a fresh record, or reading twice doubles its lists.
void read(TdadosRedesim& r, const Json& obj);
Json write(const TdadosRedesim& r);

// The answer text as a tree: nothing for text that is not JSON (or lies
// past the bounds of outside JSON); "Invalid class typecast" for JSON that
// is not an object.
std::unique_ptr<TRetornoRedesim> parseRetorno(std::string_view text);
std::unique_ptr<TRetornoRedesim> parseRetornoJson(const Json& value);

}  // namespace jucems_json
}  // namespace ov
