#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Brings the translations in i18n/ up to date with the texts in src/ (tr(), QT_TR_NOOP,
# QCoreApplication::translate in C++, qsTr in QML): new texts come in unfinished, texts that are
# gone leave. Translate the unfinished ones (Qt Linguist: linguist i18n/glimmora_en.ts) and commit.
# The same as `cmake --build build --target update_translations`.
#   update-translations.sh [file.ts ...]     default: every i18n/*.ts
set -euo pipefail
cd "$(dirname "$0")/.."
lupdate=$(command -v lupdate6 || true)
[[ -n "$lupdate" ]] || lupdate=/usr/lib/qt6/bin/lupdate
files=("$@")
((${#files[@]})) || files=(i18n/*.ts)
"$lupdate" -locations none -no-obsolete -extensions cpp,h,qml src -ts "${files[@]}"
