#pragma once
// The start-up's side of the suite's client configuration and central
// application server: the development-machine flag and the entity-group
// providers before the options are read, the entity code taken without ever
// holding up the listener, and the reconfiguration after listening.
namespace ov::Tserver {

// DevelopmentMachine from TWqServer::IsMaquinaTolvera, and the token
// service's entity facts from the client configuration.
void prepareClientConfiguration();

// EntityCode from TWqServer::getCodigoEntidade. A code kept in the client
// configuration is taken at once; one that needs the central server is
// asked on a thread of its own, again after a failure (setting
// "CentralServerRetrySeconds", doubled after each failure up to 30 minutes),
// together with an entity group that could not be completed at load.
void startEntityCodeLookup();
// Ends that thread (the stop sequence).
void stopEntityCodeLookup();

// Joins this server's own outside services to the start-up list (log store,
// message hub, audit gateway, central server, the suite gateway of the
// sibling servers), then logs one line per listed service whose address is
// not usable.
void reportOutsidePeers();

// One line naming the database the server uses (host, port and path, or a
// local path; never a password), or saying that the client configuration
// names none; then, when it does not open for the system user, one line
// with the reason. Logins refused meanwhile say why in the log as well.
void reportDatabase();

// The runtime libraries (Firebird client, OpenSSL) come from the system's
// packages, so nothing is fetched or loaded here: one log line, then the
// database location read again (ACustomPath: the current one only split).
void reconfigRuntime(bool ACustomPath);

}  // namespace ov::Tserver
