// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

// Runs the calling test program again inside a network namespace of its own, holding only
// loopback and a veth pair with private addresses (and a default route through it, without which
// browsers gather no ICE candidates). Nothing in it reaches any other network. The namespace has
// no name: it lives exactly as long as the processes in it, so a run killed on its time-out
// leaves nothing behind, and the re-run dies with its parent.
//
// Call first thing in main(): returns the exit code of the run inside the namespace, or -1 when
// the caller is already inside one (go on with the tests) or none could be made (then
// netnsUnavailableReason() says why).
int rerunInOwnNetns(int argc, char **argv);
QString netnsUnavailableReason();
