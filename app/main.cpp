#include "server/tserver.h"

int main(int argc, char** argv) { return ov::Tserver::runApplication(argc, argv); }
