#pragma once

#include <QString>

// Runs the calling test program again inside a network namespace of its own, made for this run
// and deleted afterwards, holding only loopback and a veth pair with private addresses (and a
// default route through it, without which browsers gather no ICE candidates). Nothing in it
// reaches any other network.
//
// Call first thing in main(): returns the exit code of the run inside the namespace, or -1 when
// the caller is already inside one (go on with the tests) or none could be made (then
// netnsUnavailableReason() says why).
int rerunInOwnNetns(int argc, char **argv);
QString netnsUnavailableReason();
