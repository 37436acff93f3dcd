// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The program the user starts: it opens the window and hands it to the application library.
#include "host_program.h"

int main(int argc, char **argv)
{
    return runHostProgram(argc, argv);
}
