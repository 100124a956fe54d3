// One month's write-offs and discounts on a seeded database (bench/submission_bench.sh
// makes it): lists each selection unpaged as the run does (the three dataset
// controllers, the active-debt agreement discounts through their data
// access), puts the records into a package and writes its JSON, in turn with
// fb_floor's raw statement of the same text; then times each mark committed:
// re-running the selection, by the delivered sequential numbers, and the
// clearing, the seed restored after each. Writes each selection's text and
// the re-running mark's to a file, for the plans.
//   baixas_bench --database DB --ano 2025 --mes 3 [--floor-dir DIR] [--runs N]
#include "bench/submission_bench_common.h"
#include "reporting/submission/baixas_creditos_tributarios.h"

int main(int argc, char** argv) {
  using namespace ov;
  bench::SubmissionBench b(argc, argv, "baixas_bench");

  TBaixasCreditosTributariosDAOClass cancelamentos;
  TBaixasCreditosTributariosDescontosDAOClass descontos;
  TBaixasCreditosTributariosDescontosAcordoDebitoDAOClass debito;
  TBaixasCreditosTributariosDescontosAcordoDividaDAOClass divida;
  std::vector<bench::Listing<TBaixasCreditosTributariosArrayListClass>> listings = {
      bench::listing<TBaixasCreditosTributariosController>("cancelamentos", "IPC_ITEM", "REMESSA_BAIXA_ID",
                                                           cancelamentos, b),
      bench::listing<TBaixasCreditosTributariosDescontosController>("descontos", "IPC_ITEM", "REMESSA_ID", descontos, b),
      bench::listing<TBaixasCreditosTributariosDescontosDebitoController>(
          "acordo_debito", "KOV_ACORDO_RATEIO_PAGAMENTO", "REMESSA_ID", debito, b),
      bench::listing<TBaixasCreditosTributariosController>("acordo_divida", "KOV_DATIVA_PARC_DETALHES_ACORDO",
                                                           "REMESSA_ID", divida, b, true),
  };
  bench::measureListings(b, listings, &TESfingeParcialModelClass::FbaixasCreditosTributariosArray,
                         &submission::sequenciaisEntregues);
  return 0;
}
