#pragma once
// The business route registrars, called in a fixed order at start-up. Later
// subsystems cannot be included from here, so each fills its positions
// through setRegistrar before start-up (see app/main.cpp).
#include <functional>

namespace ov::TRegisterRouters {

// Positions of the business registrars, in calling order.
enum Position {
  kVuq = 1,              // people registry
  kPixBB = 2,            // PIX charges
  kCfgApi = 3,           // PIX credentials
  kJucems = 4,           // commercial registry
  kIpcLote = 5,          // accounting lots
  kAcordoDividas = 6,    // debt agreement
  kKovOutLanc = 7,       // other assessments
  kKovContribuintes = 8, // taxpayers
  kKovPrefeitura = 9,    // municipality
  kKovOlaParcelas = 10,  // instalments
  kKovBloqueto = 11,     // payment slips
  kDorvaniBI = 12,       // BI feed
  kDravunelEsfinge = 13, // tax-data submission
  kKovCTMGEO = 14,       // geo cadastre
  kProTestoMS = 15,      // notary protest
  kSinterImovel = 16,    // federal registry, urban
  kSinterImovelRural = 17,
  kPositions = 17
};

using Registrar = std::function<void()>;

void setRegistrar(int position, Registrar registrar);
// The reporting-service registrar runs apart, right after the token check.
void setEsfingeConfigRegistrar(Registrar registrar);
void runEsfingeConfigRegistrar();

// The constants of the configuration values.
void setConfigSystem();
// Calls the registrars that exist, in position order.
void Registry();
// Work that must end before the pool of connections closes (background
// jobs), registered like the route registrars.
void addStopHook(Registrar hook);
void AfterStart();
// Runs the stop hooks, in the order they were added.
void onDestroy();

}  // namespace ov::TRegisterRouters
