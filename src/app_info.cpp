// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app_info.h"

namespace glimmora {

QString version()
{
    return QStringLiteral(GLIMMORA_VERSION);
}

} // namespace glimmora
