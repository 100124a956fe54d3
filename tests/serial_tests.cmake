# Read by CTest after the discovered tests (tests/CMakeLists.txt).
set_tests_properties(
  GreedyClientsE2e.IdleConnectionsOfOneClientNeverRefuseAnother
  GreedyClientsE2e.IdleConnectionsOfManyAddressesGiveWayToOneThatSendsAtOnce
  GreedyClientsE2e.ABurstOfWholeRequestsPastTheCapIsAnsweredEveryOne
  PROPERTIES RUN_SERIAL TRUE)
