// parsocket: two programs joined by a stream socket, each side's port
// seen by the other as if a cable ran between them.
#pragma once
#include "tt.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <netinet/in.h>

#include <cstdio>

struct tt_parsocket {
    TT_DEVICE ttps_base;
    uint8_t ttps_ibyte;            // the data byte last received from the peer
    uint32_t ttps_istat;           // the line word last received from the peer
    int ttps_sockfd;               // listening socket of a server, connection of a client
    int ttps_sockfd2;              // the connection in use, -1 when none
    sockaddr_un ttps_s_unix;       // the address of a local socket ...
    sockaddr_in ttps_s_inet;       // ... or of an internet one
    sockaddr_storage ttps_client;  // the address of the accepted peer
    bool ttps_listening;           // a server with no peer
    char ttps_clserver;            // 'S' server or 'C' client
    std::FILE *ttps_trace;         // where packets are traced; null for none
};

// A client device already connected over fd (one end of a socketpair, say),
// which it owns from now on; packets are traced to `trace`. For the tests and
// the fuzz target, which play the peer themselves.
tt_error_t ttps_adopt(TT_PDEV *pdev, int fd, std::FILE *trace);

// Where a device's packet trace goes (standard error after open).
void ttps_set_trace(TT_PDEV dev, std::FILE *trace);
