// The services that a server offers its providers. Any thread may call them; the broker borrows the server.
#pragma once

#include "cmpi/cmpi.h"

namespace zem::server {

class Server;

CMPIBroker makeBroker(Server& server);

} // namespace zem::server
