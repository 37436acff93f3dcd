// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/window_utils.h"

QCoro::Task<> WindowUtils::exitFullScreen()
{
    co_return;
}
