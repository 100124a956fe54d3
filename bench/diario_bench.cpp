// One month's collections journal on a seeded database (bench/submission_bench.sh
// makes it): loads the month's work tables as a run does, lists the
// ordinary, debit-agreement and debt-agreement collections unpaged through
// their dataset controllers, puts the records into a package and writes its
// JSON, in turn with fb_floor's raw statement of the same text; then times
// each mark committed (re-running the selection, by the delivered operation
// numbers, the clearing), the seed restored after each; last, the peak
// resident memory. Writes each selection's text for the plans.
//   diario_bench --database DB --ano 2025 --mes 3 [--floor-dir DIR] [--runs N]
#include "bench/submission_bench_common.h"
#include "reporting/submission/records/diario_geral_arrecadacao.h"

int main(int argc, char** argv) {
  using namespace ov;
  bench::SubmissionBench b(argc, argv, "diario_bench");
  bench::loadWorkTables(b);

  TDiarioGeralArrecadacaoDAOClass ordinario;
  TDiarioGeralArrecadacaoAcordoDebitoDAOClass debito;
  TDiarioGeralArrecadacaoAcordoDividaDAOClass divida;
  std::vector<bench::Listing<TDiarioGeralArrecadacaoArrayListClass>> listings = {
      bench::listing<TDiarioGeralArrecadacaoController>("diario", "IPC_ITEM", "REMESSA_ID", ordinario, b),
      bench::listing<TDiarioGeralArrecadacaoAcordoDebitoController>("diario_debito", "KOV_ACORDO_RATEIO_PAGAMENTO",
                                                                    "REMESSA_ID", debito, b),
      bench::listing<TDiarioGeralArrecadacaoAcordoDividaController>(
          "diario_divida", "KOV_DATIVA_PARC_DETALHES_ACORDO", "REMESSA_ID", divida, b),
  };
  bench::measureListings(b, listings, &TESfingeParcialModelClass::FdiarioGeralArrecadacaoArray,
                         &submission::operacoesEntregues);
  std::printf("peak resident memory %.1f MB\n", bench::peakResidentMb());
  return 0;
}
